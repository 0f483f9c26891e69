/*
 * Checks the dashboard's tab list, the deep link that carries a tab and an optional item to the
 * shell, the shell's answers to notifications, and the shortcut window's handling of key chords.
 * The deep link is reached through static functions, so a request, its replay and a waiting item
 * pass from one call to the next and outlive the caller. Its rules are written as scripts of
 * steps, which one parameterised body runs against that shared state, comparing a short text after
 * the steps that yield one. The window tests send Qt key events to a focused widget, then read the
 * shell, the field or the clipboard.
 */
#include "core/notification_names.h"
#include "platform/base/notification_center.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "ui/dashboard/app_shell_view_model.h"
#include "ui/dashboard/dashboard_deep_link.h"
#include "ui/dashboard/dashboard_notification_names.h"
#include "ui/dashboard/dashboard_tab.h"
#include "ui/dashboard/keyboard_shortcut_window.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives the optional a text that the tables can compare: the meetings tab becomes "meetings", an
// empty optional "none". No tab has "none" as its raw value, so the two cannot be confused.
QString describe(std::optional<DashboardTab> tab) { return tab ? tab->rawValue() : QStringLiteral("none"); }

// ---- The tab list

TEST(DashboardTabTest, CasesRawValuesAndLabelsInOrder) {
  // The position counts as well as the text, since the loop compares by index: a tab added to or
  // moved in allCases needs the same change at the same place here.
  const std::vector<std::pair<QString, QString>> expected{
      {"home", "Home"},
      {"history", "History"},
      {"meetings", "Meetings"},
      {"transcriber", "Transcriber"},
      {"dictionary", "Dictionary"},
      {"memory", "Memory"},
      {"settings", "Settings"},
      {"account", "Account"},
      {"helpCenter", "Help Center"},
  };
  // An ASSERT, because a difference in size must end the test before the loop indexes allCases by
  // the length of the expected list.
  ASSERT_EQ(DashboardTab::allCases.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const DashboardTab tab = DashboardTab::allCases[i];
    EXPECT_EQ(tab.rawValue(), expected[i].first);
    EXPECT_EQ(tab.id(), expected[i].first);
    EXPECT_EQ(tab.label(), expected[i].second);
    EXPECT_EQ(DashboardTab::fromRawValue(tab.rawValue()), tab);
  }
}

TEST(DashboardTabTest, OnlyExactRawValuesMakeATab) {
  // Near misses of real raw values: other case, another separator, the label in place of the raw
  // value, a leading space, and empty text. Together they hold the parser to neither folding case
  // nor trimming.
  for (const QString raw : {"Home", "HOME", "help_center", "Help Center", " home", ""}) {
    EXPECT_FALSE(DashboardTab::fromRawValue(raw)) << raw.toStdString();
  }
}

// ---- The deep link and the shell's choice of tab

struct Switches {
  // Both are on by default, so a case written with {} runs with both features, and {.meetings =
  // false} still leaves the transcriber on.
  bool meetings = true;
  bool transcriber = true;
};

// One step of a deep-link script and what it must give: a tab's raw value,
// an item's name, "none", or for the shell "<selected tab> applied=<posts>".
struct Step {
  enum Op { request, take, consume, discard, createShell, show, pendingItem };
  Op op;
  // Must be set for request and consume, whose branches dereference it without asking. The other
  // operations do not read it, so the tables write {} in its place.
  std::optional<DashboardTab> tab = std::nullopt;
  QString item = {};  // "X", "Y" or empty
  QString expect = {};
};

// One script with the switches its shell sees. The name becomes part of the test's name through
// the lambda that ends the instantiation, so GoogleTest needs it unique and made of letters,
// digits or underscores.
struct DeepLinkCase {
  const char* name;
  Switches switches;
  std::vector<Step> steps;
};

const QUuid X = QUuid::fromString(QStringLiteral("{6f1c1c9e-0000-4000-8000-000000000001}"));
const QUuid Y = QUuid::fromString(QStringLiteral("{6f1c1c9e-0000-4000-8000-000000000002}"));

// The two known ids come back as their letters and a missing one as "none". An id that is neither
// is printed in full, so a failure shows the stray value.
QString itemName(std::optional<QUuid> id) {
  if (!id) return QStringLiteral("none");
  return *id == X ? QStringLiteral("X") : *id == Y ? QStringLiteral("Y") : id->toString();
}

class DeepLinkTableTest : public ::testing::TestWithParam<DeepLinkCase> {};

// Runs a script in order on the shared deep link. Steps that yield something set got and leave the
// switch for the comparison; request and discard use continue, which moves the for loop on, so an
// expect written for them would not be looked at. A show step reads the shell, so createShell has
// to come before it in the script.
TEST_P(DeepLinkTableTest, Runs) {
  const DeepLinkCase& c = GetParam();
  const Switches switches = c.switches;
  // Counting starts before the shell exists, because the shell can apply a waiting request while
  // it is being constructed: that is the "applied=1" expected straight after createShell.
  PostCounter applied(NotificationName::dashboardDeepLinkApplied);
  std::unique_ptr<AppShellViewModel> shell;
  int index = 0;
  for (const Step& step : c.steps) {
    SCOPED_TRACE(::testing::Message() << "step " << index++);
    // Empty text means a request without an item. Any other text than "X" stands for Y, so a new
    // item name needs a change here.
    const std::optional<QUuid> item =
        step.item.isEmpty() ? std::nullopt : std::optional(step.item == "X" ? X : Y);
    QString got;
    switch (step.op) {
      case Step::request:
        DashboardDeepLink::request(*step.tab, item);
        continue;
      case Step::take:
        got = describe(DashboardDeepLink::take());
        break;
      case Step::consume:
        got = itemName(DashboardDeepLink::consumeItemID(*step.tab));
        break;
      case Step::discard:
        DashboardDeepLink::discardItem();
        continue;
      case Step::pendingItem: {
        // Looks without taking: after "meetings X" has been read here, a consume for meetings
        // still gets X.
        const auto pending = DashboardDeepLink::pendingItem();
        got = pending ? pending->tab.rawValue() + " " + itemName(pending->id) : QStringLiteral("none");
        break;
      }
      case Step::createShell:
        shell = std::make_unique<AppShellViewModel>([switches] {
          return DashboardFeatureSwitches{switches.meetings, switches.transcriber};
        });
        got = QStringLiteral("%1 applied=%2").arg(shell->selectedTab().rawValue()).arg(applied.count);
        break;
      case Step::show:
        // The tab and the count are read on the next line with no turn of the event loop, so the
        // test relies on the observers running inside post().
        NotificationCenter::defaultCenter().post(DashboardNotificationName::newDashboardDidShow);
        got = QStringLiteral("%1 applied=%2").arg(shell->selectedTab().rawValue()).arg(applied.count);
        break;
    }
    EXPECT_EQ(got, step.expect);
  }
}

using S = Step;
// The rows together give the lifetimes. A request waits until it is taken, and one more take gives
// the same tab again: request memory, take "memory", take "memory", take "none". The item waits
// apart from it, until its own tab consumes it, it is discarded, or a later request is taken; a
// later request that is still waiting leaves it alone. A request for a switched-off tab opens
// home, posts nothing and leaves no item.
INSTANTIATE_TEST_SUITE_P(
    DashboardDeepLink, DeepLinkTableTest,
    ::testing::Values(
        // A request taken by the new window is taken again by its first show,
        // so the tab view created then also hears of it; the item goes once.
        DeepLinkCase{"MeetingsRequestWithTheFeatureOn",
                     {.meetings = true},
                     {{S::request, DashboardTab::meetings, "X"},
                      {S::createShell, {}, {}, "meetings applied=1"},
                      {S::show, {}, {}, "meetings applied=2"},
                      {S::take, {}, {}, "none"},
                      {S::consume, DashboardTab::meetings, {}, "X"},
                      {S::consume, DashboardTab::meetings, {}, "none"}}},
        DeepLinkCase{"MeetingsRequestWithTheFeatureOff",
                     {.meetings = false},
                     {{S::request, DashboardTab::meetings, "X"},
                      {S::createShell, {}, {}, "home applied=0"},
                      {S::pendingItem, {}, {}, "none"},
                      {S::consume, DashboardTab::meetings, {}, "none"}}},
        DeepLinkCase{"TakingARequestWithoutItemDropsAnUnconsumedItem",
                     {},
                     {{S::request, DashboardTab::meetings, "X"},
                      {S::take, {}, {}, "meetings"},
                      {S::pendingItem, {}, {}, "meetings X"},
                      {S::request, DashboardTab::history},
                      {S::take, {}, {}, "history"},
                      {S::pendingItem, {}, {}, "none"}}},
        DeepLinkCase{"AnItemIsNeverGivenToAnotherTab",
                     {},
                     {{S::request, DashboardTab::meetings, "X"},
                      {S::take, {}, {}, "meetings"},
                      {S::consume, DashboardTab::transcriber, {}, "none"},
                      {S::pendingItem, {}, {}, "meetings X"},
                      {S::consume, DashboardTab::meetings, {}, "X"}}},
        // The rest of the lifetime rules.
        DeepLinkCase{"ANewRequestReplacesThePendingOneAndTheReplay",
                     {},
                     {{S::request, DashboardTab::meetings, "X"},
                      {S::request, DashboardTab::transcriber, "Y"},
                      {S::take, {}, {}, "transcriber"},
                      {S::request, DashboardTab::memory},
                      {S::take, {}, {}, "memory"},
                      {S::take, {}, {}, "memory"},
                      {S::take, {}, {}, "none"}}},
        DeepLinkCase{"ARequestKeepsTheWaitingItemUntilTaken",
                     {},
                     {{S::request, DashboardTab::meetings, "X"},
                      {S::take, {}, {}, "meetings"},
                      {S::request, DashboardTab::transcriber, "Y"},
                      {S::pendingItem, {}, {}, "meetings X"},
                      {S::discard},
                      {S::pendingItem, {}, {}, "none"}}},
        DeepLinkCase{"TranscriberOffOpensHomeAndDropsAnOlderItem",
                     {.meetings = true, .transcriber = false},
                     {{S::request, DashboardTab::meetings, "X"},
                      {S::take, {}, {}, "meetings"},
                      {S::take, {}, {}, "meetings"},
                      {S::createShell, {}, {}, "home applied=0"},
                      {S::request, DashboardTab::transcriber, "Y"},
                      {S::show, {}, {}, "home applied=0"},
                      {S::pendingItem, {}, {}, "none"}}},
        DeepLinkCase{"EveryShowWithoutARequestOpensHome",
                     {},
                     {{S::request, DashboardTab::settings},
                      {S::createShell, {}, {}, "settings applied=1"},
                      {S::show, {}, {}, "settings applied=2"},
                      {S::show, {}, {}, "home applied=2"},
                      {S::request, DashboardTab::account},
                      {S::show, {}, {}, "account applied=3"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The shell's other ways of changing tabs

AppShellViewModel::SwitchesReader allOn() {
  return [] { return DashboardFeatureSwitches{true, true}; };
}

// Every row starts on memory, so a refused notice, which leaves memory, can be told from a fall
// back to home. The "transcriber" row is a proper raw value and is refused because this shell's
// reader has that feature off.
TEST(AppShellViewModelTest, SelectTabNoticeTakesOnlyAUsableRawValue) {
  struct Row {
    const char* name;
    QVariantMap userInfo;
    QString expect;
  };
  const std::vector<Row> rows{
      {"settings", {{"tab", "settings"}}, "settings"},
      {"no user info", {}, "memory"},
      {"no tab", {{"other", "settings"}}, "memory"},
      {"not text", {{"tab", 6}}, "memory"},
      {"unknown raw value", {{"tab", "Settings"}}, "memory"},
      {"switched off", {{"tab", "transcriber"}}, "memory"},
  };
  for (const Row& row : rows) {
    AppShellViewModel shell([] { return DashboardFeatureSwitches{true, false}; });
    shell.setSelectedTab(DashboardTab::memory);
    // Made after the shell on purpose: the take that ends one row leaves a replay behind, which
    // the next row's new shell may apply during construction. Neither that post nor that tab may
    // count, hence the reset to memory first.
    PostCounter applied(NotificationName::dashboardDeepLinkApplied);
    DashboardDeepLink::request(DashboardTab::history, X);
    NotificationCenter::defaultCenter().post(DashboardNotificationName::dashboardSelectTab, nullptr, row.userInfo);
    EXPECT_EQ(shell.selectedTab().rawValue(), row.expect) << row.name;
    EXPECT_EQ(applied.count, 0) << row.name;
    // The deep link is left for the next show.
    EXPECT_EQ(describe(DashboardDeepLink::take()), "history") << row.name;
  }
}

TEST(AppShellViewModelTest, LeavingTheHelpCentreHidesTheSupportChat) {
  AppShellViewModel shell(allOn());
  int hides = 0;
  int changes = 0;
  // Called on each change to a tab other than the help centre, not just on leaving it: entering
  // helpCenter gives 0, settings 1, and settings to home 2.
  shell.hideSupportChat = [&] { ++hides; };
  QObject::connect(&shell, &AppShellViewModel::selectedTabChanged, [&] { ++changes; });

  shell.setSelectedTab(DashboardTab::helpCenter);
  EXPECT_EQ(hides, 0);
  shell.setSelectedTab(DashboardTab::helpCenter);  // no change, no notice
  EXPECT_EQ(changes, 1);
  shell.setSelectedTab(DashboardTab::settings);
  EXPECT_EQ(hides, 1);
  shell.setSelectedTab(DashboardTab::home);  // any change away from the help centre
  EXPECT_EQ(hides, 2);
  EXPECT_EQ(changes, 3);
}

// ---- The window's own key handling

class KeyboardShortcutWindowTest : public ::testing::Test {
 protected:
  // Focus in Qt belongs to the active window, so the field can report hasFocus() only once the
  // window is active. If that wait fails, the fatal assertion here keeps the test body from
  // running.
  void SetUp() override {
    window.resize(KeyboardShortcutWindow::standardSize);
    auto* layout = new QVBoxLayout(&window);
    field = new QLineEdit(&window);
    layout->addWidget(field);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
  }

  KeyboardShortcutWindow window;
  // Owned by the window as its child widget, so the fixture does not delete it.
  QLineEdit* field = nullptr;
};

// The shell is not handed to the window, so the selection has to travel through something both
// share, such as the notification centre. The unchanged "draft" shows that the chord typed nothing
// on its way.
TEST_F(KeyboardShortcutWindowTest, ControlCommaSelectsSettingsWhileAFieldHasFocus) {
  AppShellViewModel shell(allOn());
  field->setText("draft");
  QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(shell.selectedTab(), DashboardTab::settings);
  EXPECT_EQ(field->text(), "draft");
  EXPECT_TRUE(field->hasFocus());

  // Each press selects it again; a plain comma is typing.
  shell.setSelectedTab(DashboardTab::home);
  QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(shell.selectedTab(), DashboardTab::settings);
  shell.setSelectedTab(DashboardTab::home);
  QTest::keyClick(field, Qt::Key_Comma);
  EXPECT_EQ(shell.selectedTab(), DashboardTab::home);
  EXPECT_EQ(field->text(), "draft,");
}

TEST_F(KeyboardShortcutWindowTest, EditingChordsStillReachTheField) {
  PostCounter selects(DashboardNotificationName::dashboardSelectTab);
  QGuiApplication::clipboard()->setText("pasted");
  field->setText("one ");
  // Puts the cursor at the end with nothing selected, so the paste adds to the text: "one " and
  // "pasted" give "one pasted".
  field->end(false);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field->text(), "one pasted");  // once, not also by the window

  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(field->selectedText(), "one pasted");
  // Cut needs the selection made by the chord before it. It also replaces "pasted" on the
  // clipboard, which the check after next reads.
  QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "one pasted");
  EXPECT_EQ(selects.count, 0);
}

// A view that has the editing commands as slots but leaves the chords to
// the window, as a custom view would.
class CommandViewHost : public QWidget {
  Q_OBJECT
 public:
  explicit CommandViewHost(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
  QStringList ran;
 public Q_SLOTS:
  // The slot's name is what counts: the window is given no pointer of this type, so it has to find
  // the command through the meta-object, which needs Q_OBJECT and the slots section.
  void paste() { ran << "paste"; }
  void selectAll() { ran << "selectAll"; }
};

TEST_F(KeyboardShortcutWindowTest, ChordsNoWidgetHandledGoToTheFocusChain) {
  auto* host = new CommandViewHost(&window);
  auto* inner = new QWidget(host);
  inner->setFocusPolicy(Qt::StrongFocus);
  window.layout()->addWidget(host);
  // The focused widget has no command slots of its own, so a command can run only by climbing from
  // it to its parent. Ctrl+V gives "paste" and Ctrl+Alt+A "selectAll"; the two chords after them
  // add nothing to the list.
  inner->setFocus();
  ASSERT_TRUE(inner->hasFocus());

  QTest::keyClick(inner, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(inner, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
  QTest::keyClick(inner, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);  // upper case: none
  QTest::keyClick(inner, Qt::Key_C, Qt::ControlModifier);  // no copy slot anywhere
  EXPECT_EQ(host->ran, (QStringList{"paste", "selectAll"}));
}

}  // namespace

#include "dashboard_test.moc"
