#include "core/notification_names.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/mcp/meet_mcp_controller.h"
#include "meetings/mcp/meet_mcp_helper_verifier.h"
#include "meetings/mcp/meet_mcp_settings.h"
#include "platform/base/user_defaults.h"
#include "platform/pasteboard.h"
#include "tests/support/manual_clock.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/opened_links.h"
#include "tests/support/recording_announcer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/ui/recorded_telemetry.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/dashboard/sidebar_view.h"
#include "ui/kit/controls.h"
#include "ui/kit/nav_item.h"
#include "ui/meetings/meetings_tab_view.h"
#include "ui/meetsettings/meet_mcp_settings_card.h"
#include "ui/meetsettings/meet_mcp_settings_view.h"
#include "ui/meetsettings/meet_mcp_setup_memory.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

using McpTestRow = MeetMCPSettingsCard::Row;
using McpTestTab = MeetMCPSettingsCard::Tab;

// Both documents turn the feature on and differ only in default_on, which decides the switch as
// long as the user has stored no choice.
const QByteArray mcpFeatureOn = R"({"feature":{"enabled":true,"meeting_mcp_enabled":true},"mcp":{"default_on":false}})";
const QByteArray mcpFeatureDefaultOn =
    R"({"feature":{"enabled":true,"meeting_mcp_enabled":true},"mcp":{"default_on":true}})";

// The file is closed before it is made executable, so its text is fully written by the time
// anything runs it. A failed ASSERT leaves only this function, not the calling test, and it is
// also why the function returns void.
void mcpTestWriteExecutable(const QString& path, const QString& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text.toUtf8());
  file.close();
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Returns the first text/plain entry found among the clipboard's items, or an empty string if
// there is none.
QString mcpTestClipboardText() {
  for (const PasteboardItem& item : Pasteboard::shared().snapshot()) {
    for (const auto& [type, data] : item.formats) {
      if (type == QStringLiteral("text/plain")) return QString::fromUtf8(data);
    }
  }
  return {};
}

// The scripts end each argument with a newline, so "mcp\nadd\n" splits into "mcp", "add" and an
// empty string. That last one is dropped. A file that cannot be opened gives an empty list.
QStringList mcpTestReadLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Gives app ids with the helper path each was set up with. With nothing stored it gives an empty
// map, so a test can compare the result directly.
QVariantMap mcpTestRememberedPaths() {
  return UserDefaults::standard().dictionary(MeetMCPSetupMemory::key).value_or(QVariantMap());
}

// The base for the tests that show the card. It replaces process-wide settings for the length of
// one test and puts the helper path source back afterwards.
class MeetSettingsMCPTest : public ::testing::Test {
 protected:
  // XDG_DATA_DIRS is pointed at a folder under the test home, so the system-wide applications of
  // the machine running the tests do not count as installed.
  MeetSettingsMCPTest()
      : xdg_(TestEnvironment::homeDir() + QStringLiteral("/xdg")),
        xdgDirs_("XDG_DATA_DIRS", xdg_.toUtf8()),
        announcer_(RecordingAnnouncer::install()) {
    // addDesktopEntry() opens its files directly and does not create folders, so the folder has to
    // exist first.
    QDir().mkpath(xdg_ + QStringLiteral("/applications"));
    // This copy's helper, in a folder whose name a shell would split.
    helperPath_ = TestEnvironment::homeDir() + QStringLiteral("/Zoved's apps/zoved-mcp");
    // The script does nothing because the card only looks at the file: taking away its executable
    // bit is enough to have it reported as missing.
    mcpTestWriteExecutable(helperPath_, QStringLiteral("#!/bin/sh\nexit 0\n"));
    // The source is a process-wide function and this lambda captures the fixture, so it must not
    // outlive it. The destructor replaces it.
    MeetMCPSettingsCard::helperPathSource() = [this] { return helperPath_; };
    TestEnvironment::useTestService(service_);
  }
  // The order matters: the sheet goes first, while the helper path source still points at a living
  // fixture, then pending events run, and only then is the normal source restored. If a test has
  // already closed the sheet, the pointer is null and the delete does nothing.
  ~MeetSettingsMCPTest() override {
    delete sheet_.data();
    processEvents();
    MeetMCPSettingsCard::helperPathSource() = [] { return MeetMCPHelperVerifier::installedHelperPath(); };
  }

  void useConfig(const QByteArray& document) { MeetConfigDocuments::useCached(document); }

  // The name serves both as the file's base name and as its Name key. The default command is a
  // harmless one, for tests that only need the application to be present.
  void addDesktopEntry(const QString& name, const QString& exec = QStringLiteral("true")) {
    QFile file(xdg_ + QStringLiteral("/applications/") + name + QStringLiteral(".desktop"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n").arg(name, exec).toUtf8());
  }

  // The pointer does not own the sheet, so a test that opens a second one has to close or delete
  // the first, or the fixture loses track of it.
  MeetMCPSettingsCard* open() {
    sheet_ = new MeetMCPSettingsView;
    sheet_->show();
    processEvents();
    return sheet_->card();
  }

  // A card with the switch on and the given tab.
  MeetMCPSettingsCard* openOn(McpTestTab tab) {
    // The choice is stored before the card is built, so the card comes up switched on and no
    // consent question is asked.
    UserDefaults::standard().setBool(MeetMCPSettings::enabledKey, true);
    MeetMCPSettingsCard* card = open();
    card->setTab(tab);
    processEvents();
    return card;
  }

  // A null widget is reported as a failure instead of crashing, but the ASSERT ends only this
  // helper and the test goes on. Tests therefore often assert the pointer themselves first.
  static void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    processEvents();
  }

  // Members are initialised in the order they are declared, and the environment variable below is
  // built from this path, so it has to stay ahead of it.
  QString xdg_;
  ScopedEnv xdgDirs_;
  RecordingAnnouncer& announcer_;
  QString helperPath_;
  TestService service_;
  RecordedTelemetry telemetry_;
  // Becomes null by itself when the sheet is deleted, which is how the closing tests notice that
  // it is gone.
  QPointer<MeetMCPSettingsView> sheet_;
};

TEST_F(MeetSettingsMCPTest, SwitchingOnAsksFirstAndTheServerFollowsTheStoredSwitch) {
  useConfig(mcpFeatureOn);
  // The controller is one shared object that does not read the card's helper path source, so it is
  // given the path itself, before it starts.
  MeetMCPController::shared().setHelperPath(helperPath_);
  MeetMCPController::shared().start();
  MeetMCPSettingsCard* card = open();
  ASSERT_FALSE(card->switchOn());
  EXPECT_EQ(card->toggle()->accessibleName(), QStringLiteral("Let AI apps use your meetings"));
  EXPECT_EQ(card->tabPicker(), nullptr);

  // On: a question, and the switch stays off.
  click(card->toggle());
  // The question does not block: the click has returned while the alert is still open, so the test
  // can read it and press its buttons.
  ASSERT_NE(card->consentAlert(), nullptr);
  EXPECT_EQ(card->consentAlert()->text(), QStringLiteral("Turn on Zoved Meeting MCP?"));
  EXPECT_TRUE(card->consentAlert()->informativeText().endsWith(
      QStringLiteral("Anyone who uses this login on this computer can use this too.")));
  EXPECT_TRUE(card->askingConsent());
  EXPECT_FALSE(card->toggle()->isChecked());
  EXPECT_FALSE(card->switchOn());

  // Cancel keeps nothing and says nothing.
  click(card->consentAlert()->findChild<QPushButton*>(QStringLiteral("cancel")));
  ASSERT_TRUE(waitUntil([&] { return card->consentAlert() == nullptr; }));
  EXPECT_FALSE(card->askingConsent());
  // The key must be absent, not false. A stored false would be a choice of the user's and would
  // stop the configuration's default from applying.
  EXPECT_FALSE(UserDefaults::standard().contains(MeetMCPSettings::enabledKey));
  EXPECT_TRUE(telemetry_.names().isEmpty());
  EXPECT_FALSE(MeetMCPController::shared().isServing());

  // Turn on: stored, served on a private socket, reported, tabs shown.
  click(card->toggle());
  ASSERT_NE(card->consentAlert(), nullptr);
  click(card->consentAlert()->findChild<QPushButton*>(QStringLiteral("turnOn")));
  EXPECT_TRUE(card->switchOn());
  EXPECT_TRUE(card->toggle()->isChecked());
  EXPECT_EQ(UserDefaults::standard().storedBool(MeetMCPSettings::enabledKey), true);
  // The test never tells the controller to serve. It follows the stored value on its own, a little
  // later, hence the wait for the socket file.
  ASSERT_TRUE(waitUntil([] { return QFileInfo::exists(MeetMCPController::socketPath()); }));
  struct stat socketStat {};
  ASSERT_EQ(::stat(QFile::encodeName(MeetMCPController::socketPath()).constData(), &socketStat), 0);
  // The mask drops the file type bits from the mode. What remains must be 0600, so only the owning
  // user can read or write the socket.
  EXPECT_EQ(socketStat.st_mode & 0777, 0600u);
  ASSERT_EQ(telemetry_.named("meeting_mcp_toggled").size(), 1u);
  EXPECT_EQ(telemetry_.named("meeting_mcp_toggled")[0], (QVariantMap{{"enabled", true}}));
  EXPECT_NE(card->tabPicker(), nullptr);
  // Only the first 27 characters are compared, which ends one letter into a word. The rest of the
  // note may change without breaking this test.
  EXPECT_EQ(card->shownText("privacy").value_or(QString()).left(27), QStringLiteral("Apps you connect can read y"));

  // Off: no question; the socket goes.
  click(card->toggle());
  EXPECT_EQ(card->consentAlert(), nullptr);
  EXPECT_FALSE(card->switchOn());
  // Switching off stores false rather than removing the key, so a configuration that defaults to
  // on will not turn it back on.
  EXPECT_EQ(UserDefaults::standard().storedBool(MeetMCPSettings::enabledKey), false);
  EXPECT_TRUE(waitUntil([] { return !QFileInfo::exists(MeetMCPController::socketPath()); }));
  ASSERT_EQ(telemetry_.named("meeting_mcp_toggled").size(), 2u);
  EXPECT_EQ(telemetry_.named("meeting_mcp_toggled")[1], (QVariantMap{{"enabled", false}}));
  EXPECT_EQ(card->tabPicker(), nullptr);
  EXPECT_EQ(card->shownText("privacy"), std::nullopt);
  // The controller is shared by the whole process, so it is stopped here and does not run on into
  // later tests.
  MeetMCPController::shared().shutdown();
}

TEST_F(MeetSettingsMCPTest, AnUntouchedSwitchShowsAndFollowsTheConfigurationsDefault) {
  useConfig(mcpFeatureDefaultOn);
  MeetMCPSettingsCard* card = open();
  // Nothing is stored at this point, so the true in default_on is what turns the switch on,
  // without a question.
  EXPECT_TRUE(card->switchOn());
  EXPECT_TRUE(card->toggle()->isChecked());

  service_.script("GET", "/zoved/meet-config", ScriptedAnswer::json(200, mcpFeatureOn));
  // The counter has to exist before the refresh, or it could miss the notification it is waiting
  // for.
  PostCounter changes(NotificationName::meetConfigDidChange);
  MeetConfigStore::shared().refresh();
  ASSERT_TRUE(waitUntil([&] { return changes.count > 0; }));
  EXPECT_TRUE(waitUntil([&] { return !card->switchOn(); }));
  EXPECT_FALSE(card->toggle()->isChecked());
  EXPECT_EQ(card->tabPicker(), nullptr);
  // The switch moved because the configuration did, not because the user clicked, so no toggle is
  // reported.
  EXPECT_TRUE(telemetry_.named("meeting_mcp_toggled").empty());
}

TEST_F(MeetSettingsMCPTest, ThePickerStartsOnTheFirstApplicationPresent) {
  useConfig(mcpFeatureOn);
  // No desktop entry exists yet, so this is the fallback when no application is found.
  EXPECT_EQ(MeetMCPSettingsCard::firstInstalled(), McpTestTab::claudeDesktop);
  addDesktopEntry(QStringLiteral("chatgpt"));
  EXPECT_EQ(MeetMCPSettingsCard::firstInstalled(), McpTestTab::chatgpt);
  MeetMCPSettingsCard* card = openOn(McpTestTab::chatgpt);
  card->setTab(MeetMCPSettingsCard::firstInstalled());
  ASSERT_NE(card->tabPicker(), nullptr);
  EXPECT_EQ(card->tabPicker()->selection(), McpTestTab::chatgpt);
  // Present: full colour and "On this computer"; absent: dimmed, still working.
  QWidget* title = card->part(QStringLiteral("appTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->toolTip(), QStringLiteral("On this computer"));
  card->setTab(McpTestTab::cursor);
  // Changing the tab builds a new panel, so the title has to be looked up again and the earlier
  // pointer must not be used.
  title = card->part(QStringLiteral("appTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->toolTip(), QStringLiteral("Not on this computer"));
  EXPECT_TRUE(card->actionButton()->isEnabled());
  EXPECT_EQ(card->actionButton()->accessibleName(), QStringLiteral("Add to Cursor, opens Cursor, for Cursor"));

  // A new card starts over on the first present one.
  delete sheet_.data();
  // This goes through open() and not openOn(), so no tab is set and the one found below is the
  // card's own choice.
  card = open();
  EXPECT_EQ(card->tab(), McpTestTab::chatgpt);
}

TEST_F(MeetSettingsMCPTest, AMissingHelperReplacesTheTabsButKeepsTheNoteAndLines) {
  useConfig(mcpFeatureOn);
  installManualClock();
  QFile::setPermissions(helperPath_, QFile::ReadOwner | QFile::WriteOwner);  // not executable
  MeetMCPSettingsCard* card = openOn(McpTestTab::claudeDesktop);
  EXPECT_EQ(card->shownText("missing"),
            QStringLiteral("This copy of Zoved is missing a file AI apps need. Reinstall Zoved to fix it."));
  EXPECT_EQ(card->tabPicker(), nullptr);
  EXPECT_EQ(card->actionButton(), nullptr);
  // The privacy note and the last-use line do not depend on the helper, so they stay when the tabs
  // are replaced.
  EXPECT_TRUE(card->shownText("privacy").has_value());
  EXPECT_EQ(card->shownText("lastUsed"), QStringLiteral("No AI app has read your meetings yet."));

  // The helper comes back: the tabs are there at the next redraw.
  QFile::setPermissions(helperPath_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Changing a file's permissions tells the card nothing. This notification makes it redraw, and
  // it checks the helper again as it does.
  NotificationCenter::defaultCenter().post(NotificationName::meetingSettingsDidChange);
  EXPECT_TRUE(waitUntil([&] { return card->tabPicker() != nullptr; }));
  EXPECT_EQ(card->shownText("missing"), std::nullopt);
}

TEST_F(MeetSettingsMCPTest, TheLastUseLineCountsNothingAtOrBelowZero) {
  ManualClock& clock = installManualClock();
  // Taken from the manual clock and passed to lastUsedLine(), so every age below is exact: 300
  // seconds gives 5 minutes, 3600 gives 1 hour and 3 * 86400 gives 3 days.
  const QDateTime now = clock.now();
  struct Case {
    // An empty value means the key is removed, which is a different case from a stored zero
    // although both give the same line.
    std::optional<double> stored;
    QString line;
  };
  const Case cases[] = {
      {std::nullopt, QStringLiteral("No AI app has read your meetings yet.")},
      {0.0, QStringLiteral("No AI app has read your meetings yet.")},
      {-5.0, QStringLiteral("No AI app has read your meetings yet.")},
      {now.toSecsSinceEpoch() - 300.0, QStringLiteral("An AI app last read your meetings 5 minutes ago.")},
      {now.toSecsSinceEpoch() - 3600.0, QStringLiteral("An AI app last read your meetings 1 hour ago.")},
      {now.toSecsSinceEpoch() - 3 * 86400.0, QStringLiteral("An AI app last read your meetings 3 days ago.")},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      UserDefaults::standard().setDouble(MeetMCPSettings::lastUsedKey, *c.stored);
    } else {
      UserDefaults::standard().remove(MeetMCPSettings::lastUsedKey);
    }
    // The -1 only labels a failure of the case with nothing stored. It is not a value under test.
    EXPECT_EQ(MeetMCPSettingsCard::lastUsedLine(now), c.line) << c.stored.value_or(-1);
  }
}

TEST_F(MeetSettingsMCPTest, CopyingPutsTheCommandOnTheClipboardRemembersAndShowsCopiedForTwoSeconds) {
  useConfig(mcpFeatureOn);
  ManualClock& clock = installManualClock();
  MeetMCPSettingsCard* card = openOn(McpTestTab::claudeCode);
  ASSERT_NE(card->actionButton(), nullptr);
  EXPECT_EQ(card->actionButton()->text(), QStringLiteral("Copy command"));
  EXPECT_EQ(card->actionButton()->accessibleName(),
            QStringLiteral("Copy command, copies the command, for Claude Code"));

  // In single quotes a shell takes everything literally except the quote itself. So the path's
  // apostrophe is written as '\'', which closes the quotes, adds an escaped apostrophe and opens
  // them again, and the space in "Zoved's apps" does not split the path.
  click(card->actionButton());
  // The quote inside the path keeps it one word.
  EXPECT_EQ(mcpTestClipboardText(), QStringLiteral("claude mcp add --scope user zoved -- '") +
                                        TestEnvironment::homeDir() + QStringLiteral("/Zoved'\\''s apps/zoved-mcp'"));
  // Copying counts as setting the app up. The path is remembered as it is, without the shell
  // quoting.
  EXPECT_EQ(mcpTestRememberedPaths(), (QVariantMap{{"claude_code", helperPath_}}));
  EXPECT_EQ(telemetry_.named("meeting_mcp_setup"), (std::vector<QVariantMap>{{{"app", "claude_code"}}}));
  EXPECT_EQ(announcer_.texts, QStringList{"Copied"});
  EXPECT_EQ(card->copiedRow(), McpTestRow::claudeCode);
  EXPECT_EQ(card->actionButton()->text(), QStringLiteral("Copied"));
  // The accessible name keeps saying what the button does while its text reads "Copied". The
  // change itself reaches screen readers through the announcement.
  EXPECT_EQ(card->actionButton()->accessibleName(),
            QStringLiteral("Copy command, copies the command, for Claude Code"));

  // A second copy one second later takes the mark; the first reset leaves it.
  clock.advance(std::chrono::milliseconds(1000));
  card->setTab(McpTestTab::chatgpt);
  click(card->actionButton());
  // "Copy path" gives the bare path, as it is meant for a settings field and not for a shell.
  EXPECT_EQ(mcpTestClipboardText(), helperPath_);
  EXPECT_EQ(card->copiedRow(), McpTestRow::chatgpt);
  EXPECT_EQ(card->actionButton()->text(), QStringLiteral("Copied"));
  // Two seconds after the first copy its reset is due, but the mark now belongs to the ChatGPT
  // row, so it stays. The second copy's reset comes at three seconds and clears it.
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(card->copiedRow(), McpTestRow::chatgpt);
  EXPECT_EQ(card->actionButton()->text(), QStringLiteral("Copied"));
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(card->copiedRow(), std::nullopt);
  EXPECT_EQ(card->actionButton()->text(), QStringLiteral("Copy path"));
  EXPECT_EQ(mcpTestRememberedPaths(), (QVariantMap{{"claude_code", helperPath_}, {"chatgpt", helperPath_}}));

  // The same row twice, a second apart: cleared two seconds after the first.
  click(card->actionButton());
  // The first copy's reset checks only which row is marked, not which copy marked it. With copies
  // at 0 s and 1 s it fires at 2 s, finds its own row and clears the mark, although the second
  // copy is just one second old.
  clock.advance(std::chrono::milliseconds(1000));
  click(card->actionButton());
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(card->copiedRow(), std::nullopt);

  // The More list's rows copy too.
  card->setTab(McpTestTab::more);
  click(card->moreButton(McpTestRow::gemini));
  EXPECT_EQ(mcpTestClipboardText(), QStringLiteral("gemini mcp add zoved '") + TestEnvironment::homeDir() +
                                        QStringLiteral("/Zoved'\\''s apps/zoved-mcp'"));
  EXPECT_EQ(card->moreButton(McpTestRow::gemini)->text(), QStringLiteral("Copied"));
  // The mark belongs to a single row, so the neighbouring button keeps its usual text.
  EXPECT_EQ(card->moreButton(McpTestRow::other)->text(), QStringLiteral("Copy path"));
  EXPECT_EQ(card->moreButton(McpTestRow::other)->accessibleName(),
            QStringLiteral("Copy path, copies the helper path, for Any other AI app"));
}

TEST_F(MeetSettingsMCPTest, AMovedCopyNamesTheApplicationsToConnectAgain) {
  useConfig(mcpFeatureOn);
  // Records the links opened with these two schemes, so the test can follow them without the real
  // applications.
  OpenedLinks links({QStringLiteral("cursor"), QStringLiteral("raycast")});
  const QString old = QStringLiteral("/opt/old place/zoved-mcp");
  MeetMCPSetupMemory::remember(QStringLiteral("cursor"), old);
  MeetMCPSetupMemory::remember(QStringLiteral("claude_code"), old);
  // An id this card has no row for. It stands for settings that another version of the application
  // may have written.
  MeetMCPSetupMemory::remember(QStringLiteral("from_a_later_version"), old);
  MeetMCPSettingsCard* card = openOn(McpTestTab::claudeCode);
  // Cursor was remembered first but is named second, so the order does not follow the time of
  // setup.
  EXPECT_EQ(card->shownText("moved"), QStringLiteral("Zoved has moved since you connected it to Claude Code, Cursor. "
                                                     "Connect it again below so those apps can find it."));
  EXPECT_NE(card->tabPicker(), nullptr);

  // Connecting again overwrites the old path with the present one, which takes Claude Code off the
  // list. Doing the same for Cursor leaves only the unknown id.
  click(card->actionButton());
  card->setTab(McpTestTab::cursor);
  click(card->actionButton());
  // The unknown id still counts, but names nothing.
  EXPECT_EQ(
      card->shownText("moved"),
      QStringLiteral("Zoved has moved since you connected it to . Connect it again below so those apps can find it."));
  MeetMCPSetupMemory::remember(QStringLiteral("from_a_later_version"), helperPath_);
  // The memory was written behind the card's back, so a tab change is used to make it read the
  // paths again.
  card->setTab(McpTestTab::more);
  EXPECT_EQ(card->shownText("moved"), std::nullopt);
}

TEST_F(MeetSettingsMCPTest, InstallLinksOpenOnceRememberAndShowTheirNoteUntilTheTabChanges) {
  useConfig(mcpFeatureOn);
  OpenedLinks links({QStringLiteral("cursor"), QStringLiteral("raycast")});
  MeetMCPSettingsCard* card = openOn(McpTestTab::cursor);
  EXPECT_EQ(card->shownText("opened"), std::nullopt);
  click(card->actionButton());
  // One click opens exactly one link. The list keeps growing, so the Raycast link further down is
  // the second entry.
  ASSERT_EQ(links.urls.size(), 1);
  EXPECT_EQ(links.urls[0].scheme(), QStringLiteral("cursor"));
  EXPECT_EQ(links.urls[0].path(), QStringLiteral("/mcp/install"));
  EXPECT_EQ(QUrlQuery(links.urls[0]).queryItemValue(QStringLiteral("name")), QStringLiteral("zoved"));
  EXPECT_EQ(mcpTestRememberedPaths(), (QVariantMap{{"cursor", helperPath_}}));
  EXPECT_EQ(telemetry_.named("meeting_mcp_setup"), (std::vector<QVariantMap>{{{"app", "cursor"}}}));
  EXPECT_EQ(card->openedRow(), McpTestRow::cursor);
  EXPECT_EQ(card->shownText("opened"), QStringLiteral("Finish in Cursor by clicking \u201cInstall\u201d."));
  EXPECT_EQ(card->actionButton()->text(), QStringLiteral("Add to Cursor"));

  // The note belongs to the visit to the tab, so going away and coming back is enough to drop it.
  card->setTab(McpTestTab::claudeCode);
  card->setTab(McpTestTab::cursor);
  EXPECT_EQ(card->openedRow(), std::nullopt);
  EXPECT_EQ(card->shownText("opened"), std::nullopt);

  // Raycast's line in the More list turns into its note.
  card->setTab(McpTestTab::more);
  EXPECT_EQ(card->shownText("detail.raycast"), QStringLiteral("Opens Raycast, which asks you to install Zoved."));
  click(card->moreButton(McpTestRow::raycast));
  ASSERT_EQ(links.urls.size(), 2);
  EXPECT_EQ(links.urls[1].scheme(), QStringLiteral("raycast"));
  EXPECT_EQ(card->shownText("detail.raycast"), QStringLiteral("Finish in Raycast by confirming the install."));
  EXPECT_EQ(card->shownText("detail.other"),
            QStringLiteral("For apps that support local MCP servers. Add a server named zoved, with this path as its "
                           "command."));
  // Only this entry is checked, as the map still holds the one for Cursor from earlier in the
  // test.
  EXPECT_EQ(mcpTestRememberedPaths().value("raycast"), helperPath_);
}

TEST_F(MeetSettingsMCPTest, ClaudeDesktopWithThePackageInstallsInOneClickAndRemembersNothing) {
  useConfig(mcpFeatureOn);
  const QString package = TestEnvironment::resourcesDir() + QStringLiteral("/zoved.mcpb");
  // The content does not matter: the card goes by the file being there and hands over its path.
  mcpTestWriteExecutable(package, QStringLiteral("package"));
  const QString record = TestEnvironment::homeDir() + QStringLiteral("/claude-args.txt");
  const QString claude = TestEnvironment::homeDir() + QStringLiteral("/claude-desktop");
  // The arguments go into a ".part" file that is then renamed. A rename within one folder happens
  // in one step, so once the record exists it is complete and the test cannot read half of it.
  mcpTestWriteExecutable(
      claude, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part'\nmv '%1.part' '%1'\n").arg(record));
  // %U is the desktop entry standard's placeholder for the files or links to open. The launcher
  // has to put the package's path in its place, which is what the script then records.
  addDesktopEntry(QStringLiteral("claude-desktop"), claude + QStringLiteral(" %U"));

  MeetMCPSettingsCard* card = openOn(McpTestTab::claudeDesktop);
  ASSERT_NE(card->actionButton(), nullptr);
  EXPECT_EQ(card->actionButton()->text(), QStringLiteral("Add to Claude"));
  QStringList steps;
  for (QLabel* step : card->labels(QStringLiteral("stepText"))) steps << step->text();
  EXPECT_EQ(steps, (QStringList{"Click \u201cAdd to Claude\u201d. Claude opens.",
                                "Claude shows Zoved Meeting MCP. Click \u201cInstall\u201d.",
                                "Done. Claude can now use your meetings."}));
  click(card->actionButton());
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }));
  // The package arrives as a single argument, with no leftover %U beside it.
  EXPECT_EQ(mcpTestReadLines(record), QStringList{package});
  // Nothing is remembered for an install by package, so Claude Desktop will not be named in the
  // "has moved" line later.
  EXPECT_TRUE(mcpTestRememberedPaths().isEmpty());
  EXPECT_EQ(telemetry_.named("meeting_mcp_setup"), (std::vector<QVariantMap>{{{"app", "claude_desktop"}}}));
  EXPECT_TRUE(card->shownText("opened").value_or(QString()).startsWith(QStringLiteral("Finish in Claude")));

  // Without Claude Desktop: the settings file, and where to get Claude.
  QFile::remove(xdg_ + QStringLiteral("/applications/claude-desktop.desktop"));
  // The panel looks for the application and the package when it is built, so leaving the tab and
  // returning is what makes it notice the removed file.
  card->setTab(McpTestTab::more);
  card->setTab(McpTestTab::claudeDesktop);
  EXPECT_EQ(card->actionButton()->text(), QStringLiteral("Copy setup"));
  steps.clear();
  for (QLabel* step : card->labels(QStringLiteral("stepText"))) steps << step->text();
  // With the package but no Claude Desktop there are two steps, the first being where to get it.
  // With neither of them there are three, checked at the end.
  ASSERT_EQ(steps.size(), 2);
  EXPECT_TRUE(steps[0].startsWith(QStringLiteral("Claude Desktop is not on this computer. Get it from https://")));
  click(card->actionButton());
  EXPECT_TRUE(mcpTestClipboardText().contains(QStringLiteral("\"mcpServers\"")));
  // The copied setup contains the helper's path, so this way of connecting is remembered, unlike
  // the install by package.
  EXPECT_EQ(mcpTestRememberedPaths(), (QVariantMap{{"claude_desktop", helperPath_}}));

  // Without the package either: the three settings-file steps.
  QFile::remove(package);
  card->setTab(McpTestTab::more);
  card->setTab(McpTestTab::claudeDesktop);
  EXPECT_EQ(card->labels(QStringLiteral("stepText")).size(), 3);
}

// Adds a pretend codex tool to the surroundings of the base fixture. A test chooses how the tool
// ends.
class MeetSettingsCodexTest : public MeetSettingsMCPTest {
 protected:
  // Places the script in the home folder's .local/bin, where the card finds it. The arguments are
  // recorded before the ending runs, so they can be read whether the tool succeeds, fails or
  // hangs.
  void fakeCodex(const QString& ending) {
    record_ = TestEnvironment::homeDir() + QStringLiteral("/codex-args.txt");
    mcpTestWriteExecutable(
        TestEnvironment::homeDir() + QStringLiteral("/.local/bin/codex"),
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part'\nmv '%1.part' '%1'\n%2\n").arg(record_, ending));
  }
  // The helper path is one plain argument here, without quotes: no shell comes in between, so its
  // space and apostrophe need no care. The "--" ends the options of codex itself.
  QStringList expectedArgs() const { return {"mcp", "add", "zoved", "--", helperPath_}; }

  QString record_;
};

TEST_F(MeetSettingsCodexTest, TheOfferShowsOnlyInTheChatGPTPanelWithTheTool) {
  useConfig(mcpFeatureOn);
  MeetMCPSettingsCard* card = openOn(McpTestTab::chatgpt);
  // The tool does not exist yet, so the ChatGPT panel makes no offer. It is looked for again when
  // the panel is next built.
  EXPECT_EQ(card->codexButton(), nullptr);
  fakeCodex(QStringLiteral("exit 0"));
  card->setTab(McpTestTab::claudeCode);
  EXPECT_EQ(card->codexButton(), nullptr);
  card->setTab(McpTestTab::chatgpt);
  ASSERT_NE(card->codexButton(), nullptr);
  EXPECT_EQ(card->codexButton()->accessibleName(), QStringLiteral("Add to Codex, runs codex mcp add"));
}

TEST_F(MeetSettingsCodexTest, CodexGetsTheArgumentsAndEitherExitIsAnnouncedAndRemembered) {
  useConfig(mcpFeatureOn);
  installManualClock();
  struct Case {
    const char* ending;
    QString announced;
  };
  const Case cases[] = {
      {"exit 0", QStringLiteral("Added to Codex. Quit and reopen ChatGPT or Codex.")},
      {"exit 1", QStringLiteral("Codex couldn't add Zoved. Use \u201cCopy path\u201d instead.")},
  };
  for (const Case& c : cases) {
    // Both cases run in one test, so what the previous one remembered, announced and recorded is
    // cleared first. Otherwise the wait below could end at once on an old announcement.
    UserDefaults::standard().remove(MeetMCPSetupMemory::key);
    announcer_.texts.clear();
    fakeCodex(QString::fromLatin1(c.ending));
    QFile::remove(record_);
    MeetMCPSettingsCard* card = openOn(McpTestTab::chatgpt);
    click(card->codexButton());
    ASSERT_TRUE(waitUntil([&] { return !announcer_.texts.isEmpty(); })) << c.ending;
    EXPECT_EQ(announcer_.texts, QStringList{c.announced});
    EXPECT_EQ(mcpTestReadLines(record_), expectedArgs());
    // The path is remembered after exit 1 too: it is enough that Codex ran.
    EXPECT_EQ(mcpTestRememberedPaths(), (QVariantMap{{"chatgpt", helperPath_}}));
    EXPECT_EQ(card->openedRow(), McpTestRow::chatgpt);
    // Each case opens its own sheet, so this one is deleted before the pointer is overwritten.
    delete sheet_.data();
  }
  // The telemetry is not cleared between the cases, so it holds one entry for each of them, the
  // failed one included.
  EXPECT_EQ(telemetry_.named("meeting_mcp_setup"),
            (std::vector<QVariantMap>{{{"app", "chatgpt"}}, {{"app", "chatgpt"}}}));
}

TEST_F(MeetSettingsCodexTest, ACodexThatNeverEndsIsKilledAtTheTimeOutAndAnnouncedAsFailed) {
  useConfig(mcpFeatureOn);
  ManualClock& clock = installManualClock();
  // With exec the sleep takes the place of the shell, so killing the process ends the sleep itself
  // and leaves no child behind.
  fakeCodex(QStringLiteral("exec sleep 600"));
  MeetMCPSettingsCard* card = openOn(McpTestTab::chatgpt);
  click(card->codexButton());
  // The window keeps answering while Codex runs.
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(record_); }));
  card->setTab(McpTestTab::claudeCode);
  EXPECT_EQ(card->tab(), McpTestTab::claudeCode);
  EXPECT_TRUE(announcer_.texts.isEmpty());
  EXPECT_TRUE(mcpTestRememberedPaths().isEmpty());

  // One millisecond short of the limit nothing may have happened yet. The next single millisecond
  // reaches it, so the limit is tested exactly and without real waiting.
  clock.advance(MeetMCPSettingsCard::codexTimeout - std::chrono::milliseconds(1));
  processEvents();
  EXPECT_TRUE(announcer_.texts.isEmpty());
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return !announcer_.texts.isEmpty(); }));
  EXPECT_EQ(announcer_.texts,
            QStringList{QStringLiteral("Codex couldn't add Zoved. Use \u201cCopy path\u201d instead.")});
  // Running out of time is treated like a failing exit: the tool was started, so the path is
  // remembered.
  EXPECT_EQ(mcpTestRememberedPaths(), (QVariantMap{{"chatgpt", helperPath_}}));
}

TEST_F(MeetSettingsCodexTest, ACodexThatCannotStartIsAnnouncedAndRemembersNothing) {
  useConfig(mcpFeatureOn);
  // The working tool is only here to make the offer appear. The path passed below leads to no
  // file, so the start itself fails.
  fakeCodex(QStringLiteral("exit 0"));
  MeetMCPSettingsCard* card = openOn(McpTestTab::chatgpt);
  ASSERT_NE(card->codexButton(), nullptr);
  card->addToCodex(TestEnvironment::homeDir() + QStringLiteral("/no-such-codex"));
  ASSERT_TRUE(waitUntil([&] { return !announcer_.texts.isEmpty(); }));
  EXPECT_EQ(announcer_.texts,
            QStringList{QStringLiteral("Codex couldn't add Zoved. Use \u201cCopy path\u201d instead.")});
  // This is the one failure that leaves no trace in the memory, because Codex never ran.
  EXPECT_TRUE(mcpTestRememberedPaths().isEmpty());
}

TEST_F(MeetSettingsMCPTest, TheSheetKeepsItsDoneBarBelowTheScrollingCardAndReturnClosesIt) {
  useConfig(mcpFeatureOn);
  MeetMCPSettingsCard* card = openOn(McpTestTab::chatgpt);
  EXPECT_EQ(sheet_->size(), QSize(760, 680));
  QScrollArea* scroll = sheet_->scrollArea();
  QAbstractButton* done = sheet_->doneButton();
  EXPECT_TRUE(done->isVisible());
  // The bar lies below the scrolling area, inside the sheet.
  const QRect doneInSheet(done->mapTo(sheet_.data(), QPoint(0, 0)), done->size());
  // QRect::bottom() is the last row inside the rectangle, one less than top plus height, so a bar
  // directly below the area passes.
  EXPECT_GE(doneInSheet.top(), scroll->geometry().bottom());
  EXPECT_LE(doneInSheet.bottom(), sheet_->height());
  // The card is taller than the area, which scrolls it.
  EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height());

  // Return closes it wherever the focus is, a panel's button included.
  card->actionButton()->setFocus();
  // The focused button would normally be a candidate for the key. The empty telemetry below shows
  // that it was not pressed and that closing the sheet reports nothing.
  QTest::keyClick(card->actionButton(), Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return sheet_.isNull(); }));
  EXPECT_TRUE(telemetry_.names().isEmpty());

  // A click on "Done" closes it the same way.
  open();
  click(sheet_->doneButton());
  EXPECT_TRUE(waitUntil([&] { return sheet_.isNull(); }));
}

TEST_F(MeetSettingsMCPTest, TheMeetingsTabsMCPButtonOpensTheSheetOverTheDashboard) {
  useConfig(mcpFeatureOn);
  NewDashboardWindowController dashboard;
  dashboard.window()->show();
  QTest::mouseClick(dashboard.shell()->sidebar()->navItem(DashboardTab::meetings), Qt::LeftButton);
  // The shell's page is the one for the chosen item, so the cast succeeds only if the click on the
  // sidebar really changed the tab.
  auto* tab = qobject_cast<MeetingsTabView*>(dashboard.shell()->page());
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(waitUntil([&] { return tab->mcpButton() && tab->mcpButton()->isVisible(); }));
  // Looks through the application's top-level widgets, since the sheet is a window of its own even
  // though it has the dashboard as its parent. Hidden sheets are passed over.
  const auto openSheet = [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* sheet = qobject_cast<MeetMCPSettingsView*>(top); sheet && sheet->isVisible()) return sheet;
    }
    return static_cast<MeetMCPSettingsView*>(nullptr);
  };

  // The second round shows that closing the sheet leaves the button ready to open a new one.
  for (int time = 0; time < 2; ++time) {
    click(tab->mcpButton());
    ASSERT_TRUE(waitUntil([&] { return openSheet() != nullptr; })) << time;
    QPointer<MeetMCPSettingsView> sheet = openSheet();
    EXPECT_EQ(sheet->parentWidget(), dashboard.window());
    // Window modality blocks the dashboard under the sheet but not other windows of the
    // application.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    QTest::keyClick(sheet.data(), Qt::Key_Return);
    // Closed and gone, and the button opens it again.
    ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); })) << time;
  }
  dashboard.window()->close();
}

}  // namespace

TEST(MeetMCPSetupMemoryTest, TheDictionaryIsReadAndWrittenWhole) {
  const QString now = QStringLiteral("/new/zoved-mcp");
  const QString old = QStringLiteral("/old/zoved-mcp");
  EXPECT_TRUE(MeetMCPSetupMemory::movedRows(now).isEmpty());

  MeetMCPSetupMemory::remember(QStringLiteral("cursor"), old);
  MeetMCPSetupMemory::remember(QStringLiteral("claude_code"), old);
  MeetMCPSetupMemory::remember(QStringLiteral("chatgpt"), now);
  // ChatGPT already has the present path, so it is left out. The others come sorted by id, not in
  // the order they were remembered.
  EXPECT_EQ(MeetMCPSetupMemory::movedRows(now), (QStringList{"claude_code", "cursor"}));
  const QVariantMap before = *UserDefaults::standard().dictionary(MeetMCPSetupMemory::key);
  MeetMCPSetupMemory::remember(QStringLiteral("chatgpt"), now);
  // Remembering the same path again changes nothing in the stored map.
  EXPECT_EQ(*UserDefaults::standard().dictionary(MeetMCPSetupMemory::key), before);
  MeetMCPSetupMemory::remember(QStringLiteral("cursor"), now);
  EXPECT_EQ(MeetMCPSetupMemory::movedRows(now), QStringList{"claude_code"});

  // Another shape reads as nothing, and the next write replaces it.
  const QVariant shapes[] = {QVariant(QStringLiteral("a path")), QVariant(QVariantMap{{"cursor", old}, {"x", 3}}),
                             QVariant(QVariantList{old})};
  for (const QVariant& shape : shapes) {
    UserDefaults::standard().set(MeetMCPSetupMemory::key, shape);
    EXPECT_TRUE(MeetMCPSetupMemory::movedRows(now).isEmpty()) << shape.typeName();
    // The new entry is not merged into what was there: after the write the map holds Gemini alone,
    // and Cursor's old path from the second shape is gone.
    MeetMCPSetupMemory::remember(QStringLiteral("gemini"), old);
    EXPECT_EQ(UserDefaults::standard().dictionary(MeetMCPSetupMemory::key), (QVariantMap{{"gemini", old}}));
  }
}
