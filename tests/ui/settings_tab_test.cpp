/*
 * Drives the real settings tab against doubles for the desktop, the download sheet and telemetry,
 * and checks what its rows show, store and send. Most tests set up stored state first, open the
 * tab, then act by click, key or notification and read the result from the widget, the view model
 * or the settings store. Changes that may arrive through the event loop are polled for with a
 * wait, while direct clicks are checked at once. The fixture builds new doubles for each test, so
 * their counters and event lists start empty.
 */
#include "ui/settings/settings_tab.h"

#include "account/user_session_manager.h"
#include "audio/audio_interruption_manager.h"
#include "audio/audio_settings.h"
#include "audio/microphone_routing_manager.h"
#include "core/english_variant.h"
#include "core/error_message_catalog.h"
#include "core/notification_names.h"
#include "history/transcript_history_settings.h"
#include "keyboard/hotkey_settings.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/ui/settings_test_support.h"
#include "ui/kit/controls.h"
#include "ui/kit/rows.h"
#include "ui/settings/settings_tab_settings.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollBar>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using TestEnvironment::waitUntil;

namespace {

// Members are built before SetUp runs and destroyed in reverse order, so the service outlives the
// telemetry double, whose destructor puts the account backend back.
class SettingsTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    // The routing service reports its first device scan itself, at launch.
    MicrophoneRoutingManager::shared();
    // Drops whatever creating the routing manager sent, so that a test can compare the whole event
    // list with exactly what the tab itself caused.
    telemetry.events.clear();
  }

  // The caller owns the tab. Whatever a test wants the rows to show at first, such as a refused
  // grant or a stored choice, has to be set before this call.
  std::unique_ptr<SettingsTabView> open() {
    auto tab = std::make_unique<SettingsTabView>();
    tab->resize(760, 1400);
    tab->show();
    return tab;
  }

  // Gives a null string when the row has no key chip, so a comparison with an expected label fails
  // instead of crashing. The row itself must exist.
  static QString chipText(SettingsTabView& tab, const QString& row) {
    auto* chip = tab.row(row)->control()->findChild<ZovedKeyChip*>();
    return chip ? chip->label() : QString();
  }
  // Finds the widget of type T that a row is built around: the row's control if it is a T itself,
  // otherwise the first T below it, or null. Hidden children are found too, which is how a test
  // can get hold of both the picker and the Grant button of the microphone row.
  template <class T>
  static T* control(SettingsTabView& tab, const QString& row) {
    QWidget* c = tab.row(row)->control();
    if (auto* direct = qobject_cast<T*>(c)) return direct;
    return c->findChild<T*>();
  }

  TestService service;
  RecordingTelemetry telemetry;
  // The shared instance registry owns both doubles; the fixture keeps only references for setting
  // answers and reading counters.
  DesktopDouble& desktop = DesktopDouble::install();
  PresenterDouble& presenter = PresenterDouble::install();
};

TEST_F(SettingsTabTest, SectionsAndRowsInOrder) {
  auto tab = open();
  EXPECT_EQ(tab->sectionTitles(), (QStringList{"Voice input", "Transcription", "Integrations", "General"}));
  EXPECT_EQ(tab->rowTitles("Voice input"), (QStringList{"Push-to-talk", "Hands-free mode", "Live dictation", "Microphone"}));
  EXPECT_EQ(tab->rowTitles("Transcription"),
            (QStringList{"Primary language", "Dictation engine", "AI text formatting", "English spelling",
                         "Paste last transcript", "Save transcript history", "Spoken punctuation"}));
  EXPECT_EQ(tab->rowTitles("Integrations"), QStringList{"IDE extension"});
  // Not an administrator: four rows, three dividers, none after the last.
  EXPECT_EQ(tab->rowTitles("General"),
            (QStringList{"Mute Zoved", "Music interruption", "Hide from taskbar", "Share usage data"}));
  // The count covers the group around the named row, not its whole section: Voice input has four
  // rows, yet there are 2 dividers by Push-to-talk and 0 by Microphone.
  EXPECT_EQ(tab->visibleDividers("Mute Zoved"), 3);
  EXPECT_EQ(tab->visibleDividers("Push-to-talk"), 2);
  EXPECT_EQ(tab->visibleDividers("Microphone"), 0);

  // Typographic apostrophes, and learn-more links only where they belong.
  EXPECT_EQ(tab->row("Paste last transcript")->descriptionText()->plainText(),
            QString::fromUtf8("Global shortcut if dictation didn\u2019t insert into the app you\u2019re using. Use two "
                              "modifiers plus a letter"));
  EXPECT_TRUE(tab->row("Dictation engine")->descriptionText()->url().has_value());
  EXPECT_TRUE(tab->row("AI text formatting")->descriptionText()->url().has_value());
  EXPECT_FALSE(tab->row("Primary language")->descriptionText()->url().has_value());
  EXPECT_TRUE(telemetry.events.empty()) << "opening the tab sends nothing";
}

// One tab stays open through all the cases, and they run in list order with their changes left in
// place, so a new case has to allow for the state the earlier ones leave behind.
TEST_F(SettingsTabTest, EachNotificationRefreshesItsRow) {
  auto tab = open();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  struct Case {
    const char* what;
    std::function<void()> changeElsewhere;
    std::function<void()> notify;
    std::function<bool()> shown;
    bool changeNotifies = false;  // the change posts the notification itself
  };
  // A case with an empty first step makes its change inside the notify step instead; the check in
  // between then proves that the row did not already show the expected state.
  const std::vector<Case> cases = {
      {"hotkey changed in another window",
       [] { HotkeySettings::shared().setDescription(HotkeyRole::pushToTalk, "Right Alt"); },
       [&] { center.post(NotificationName::keyBindingDidChange); },
       [&] { return chipText(*tab, "Push-to-talk") == "Right Alt"; }, true},
      {"hotkey changed while inactive",
       // Stored while we were in the background, with nobody told.
       [] { UserDefaults::standard().setString("zoved.stickyKeyDescription", "F8"); },
       [] { Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive); },
       [&] { return chipText(*tab, "Hands-free mode") == "F8"; }},
      {"paste-last shortcut off",
       [] {
         // Starts from the current shortcut so that only the enabled flag differs and the keys
         // stay as they were.
         PasteLastShortcut off = HotkeySettings::pasteLastShortcut();
         off.enabled = false;
         HotkeySettings::shared().setPasteLastShortcut(off);
       },
       [&] { center.post(NotificationName::pasteLastTranscriptShortcutDidChange); },
       [&] { return chipText(*tab, "Paste last transcript") == "Off"; }},
      {"microphone routing", [] {},
       [&] {
         // The routing manager posts its own notification when the choice changes.
         MicrophoneRoutingManager::shared().setSavedSelection(MicrophoneSelection::specific("unplugged"));
         center.post(NotificationName::microphoneRoutingStateDidChange);
       },
       [&] {
         // The picker is expected to list the saved but absent device as its last item and to show
         // that item's name as its label.
         auto* picker = control<SettingsMenuPicker>(*tab, "Microphone");
         return picker->label() == picker->items().back().name;
       }},
      {"permission", [&] { desktop.microphoneGranted = false; },
       [&] { center.post(NotificationName::permissionStateChanged); },
       [&] { return control<SettingsMenuPicker>(*tab, "Microphone")->isHidden(); }},
      {"history switched elsewhere", [] {},
       [] { TranscriptHistorySettings::shared().setStorageEnabled(false); },
       [&] { return !control<ZovedSwitch>(*tab, "Save transcript history")->isChecked(); }},
      {"administrator after a settings change", [] { UserSessionManager::shared().updateUserRole(UserRole::admin); },
       [&] { center.post(NotificationName::appSettingsDidChange); },
       [&] { return tab->rowTitles("General").contains("Log session content (admin)"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.changeElsewhere();
    // Events are processed first so that a refresh already queued would be noticed here. Where the
    // change posts its own notification the row may rightly be up to date by now, so the check is
    // left out.
    if (!c.changeNotifies) {
      TestEnvironment::processEvents();
      EXPECT_FALSE(c.shown()) << "shown before the notification";
    }
    c.notify();
    // The refresh may come through the event loop after the post returns, hence the wait.
    EXPECT_TRUE(waitUntil(c.shown));
  }
  // The role change posts a notification and the case posts another, so only a lower bound holds
  // for the tick. The administrator row makes five rows in General, and so four dividers.
  EXPECT_GE(tab->adminVisibilityTick(), 1);
  EXPECT_EQ(tab->visibleDividers("Mute Zoved"), 4);
}

// Both widgets are looked up once, before the grant, and the same pointers are read after it. The
// row must therefore keep the two and switch which one is hidden; building the row anew would
// leave these pointers dangling.
TEST_F(SettingsTabTest, GrantSwapsForTheMicrophoneMenuWithoutReopening) {
  desktop.microphoneGranted = false;
  auto tab = open();
  auto* picker = control<SettingsMenuPicker>(*tab, "Microphone");
  auto* grant = control<SettingsSecondaryButton>(*tab, "Microphone");
  EXPECT_TRUE(picker->isHidden());
  EXPECT_FALSE(grant->isHidden());
  EXPECT_EQ(grant->text(), "Grant");

  desktop.microphoneGranted = true;
  NotificationCenter::defaultCenter().post(NotificationName::permissionStateChanged);
  EXPECT_TRUE(waitUntil([&] { return !picker->isHidden(); }));
  EXPECT_TRUE(grant->isHidden());
}

TEST_F(SettingsTabTest, RefusedPauseKeepsTheSegmentAndNotNowChangesNothingElse) {
  AudioInterruptionManager::setMode(AudioInterruptionMode::mute);
  desktop.systemAudioGranted = false;
  auto tab = open();
  // The lookup goes through the plain base class because a class template cannot carry Qt's
  // meta-object data, which findChild and qobject_cast need. The cast then gives access to the
  // typed selection.
  auto* segments = dynamic_cast<ZovedSegmented<QString>*>(control<SegmentedControl>(*tab, "Music interruption"));
  ASSERT_NE(segments, nullptr);
  ASSERT_EQ(segments->title(2), "Pause");
  EXPECT_EQ(segments->selection(), "mute");

  // The desktop double answers the recording request inside the call, so the refusal is already
  // handled when the click returns and no wait is needed before the checks.
  QTest::mouseClick(segments, Qt::LeftButton, {}, segments->segmentRect(2).center().toPoint());
  EXPECT_EQ(segments->selection(), "mute");
  ASSERT_NE(tab->permissionAlert(), nullptr);
  EXPECT_EQ(tab->permissionAlert()->windowTitle(), SettingsTabView::permissionAlertTitle);
  EXPECT_TRUE(tab->permissionAlert()->text().contains("\n\n"));
  EXPECT_EQ(AudioInterruptionManager::mode(), AudioInterruptionMode::mute);

  QAbstractButton* notNow = nullptr;
  // The button is found by its text, so a change to that wording makes the assertion below fail.
  for (QAbstractButton* b : tab->permissionAlert()->buttons())
    if (b->text() == "Not Now") notNow = b;
  ASSERT_NE(notNow, nullptr);
  notNow->click();
  // The alert may go away only after the click has returned. The checks that follow make sure that
  // declining clears the model's flag, keeps "mute" and never opens the system settings.
  EXPECT_TRUE(waitUntil([&] { return tab->permissionAlert() == nullptr; }));
  EXPECT_FALSE(tab->viewModel().isAudioPermissionAlertPresented());
  EXPECT_EQ(segments->selection(), "mute");
  EXPECT_EQ(desktop.settingsOpened, 0);
}

// Takes the test service's model config and turns its processor entry into one that recommends the
// cloud only, so the tab behaves as on a computer that cannot run local models.
TEST_F(SettingsTabTest, EngineMenuWhereOnDeviceModelsCannotRun) {
  QJsonObject doc = QJsonDocument::fromJson(TestService::modelConfigJson()).object();
  QJsonObject processor = doc["processors"].toObject()["unknown"].toObject();
  processor["recommend"] = "cloudOnly";
  // The entry is stored under the key detected for this machine as well as under "unknown", so the
  // result is the same on whatever hardware the test runs.
  doc["processors"] = QJsonObject{{ModelManager::detectHardwareProcessorKey(), processor}, {"unknown", processor}};
  RecognitionSettings::setModelConfigCache(QJsonDocument(doc).toJson(QJsonDocument::Compact));
  // The order matters: the cache is written first, then a new store replaces the shared one, and
  // only then does the tab open and build its row from the changed config.
  SharedInstances::install(std::make_unique<ModelConfigStore>());

  auto tab = open();
  EXPECT_TRUE(tab->row("Dictation engine")->descriptionText()->plainText().startsWith("This computer can't run"));
  auto* engine = control<SettingsMenuPicker>(*tab, "Dictation engine");
  // The menu is made without a parent, so the test has to own it. It is never shown; triggering an
  // action is enough to make the choice.
  std::unique_ptr<QMenu> menu(engine->makeMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_FALSE(menu->actions()[0]->isEnabled());
  EXPECT_TRUE(menu->actions()[1]->isEnabled());
  menu->actions()[1]->trigger();
  EXPECT_EQ(engine->label(), "Cloud");
  EXPECT_TRUE(RecognitionSettings::cloudWhisperEnabled());
}

// The disabled id "z" matches neither item, so both stay enabled. Choosing the item named "A" must
// hand its id "a" to the callback, not its name.
TEST_F(SettingsTabTest, MenuPickerIgnoresDisabledIdsItDoesNotList) {
  std::vector<QString> chosen;
  SettingsMenuPicker picker("B", {{"a", "A"}, {"b", "B"}}, {"z"}, [&](const QString& id) { chosen.push_back(id); });
  std::unique_ptr<QMenu> menu(picker.makeMenu(nullptr));
  for (QAction* action : menu->actions()) {
    EXPECT_TRUE(action->isEnabled());
    EXPECT_FALSE(action->isCheckable()) << "the choice shows only in the label";
  }
  menu->actions()[0]->trigger();
  EXPECT_EQ(chosen, std::vector<QString>{"a"});
}

TEST_F(SettingsTabTest, EnglishMenuShowsAutomaticForAnIdItNoLongerLists) {
  // The unknown id is stored before the tab opens, so the picker has to cope with it while it is
  // being built.
  EnglishVariant::select("klingon");
  auto tab = open();
  auto* english = control<SettingsMenuPicker>(*tab, "English spelling");
  EXPECT_EQ(english->label(), QString(EnglishVariant::autoLabel));
  std::unique_ptr<QMenu> menu(english->makeMenu(nullptr));
  // Picking the last entry replaces the stale id: the label takes the action's text, and the
  // stored id is the one the action carries as its data.
  menu->actions().back()->trigger();
  EXPECT_EQ(english->label(), menu->actions().back()->text());
  EXPECT_EQ(EnglishVariant::selectedId(), menu->actions().back()->data().toString());
}

TEST_F(SettingsTabTest, SwitchesWriteThroughTheModel) {
  auto tab = open();
  auto* mute = control<ZovedSwitch>(*tab, "Mute Zoved");
  EXPECT_FALSE(mute->isChecked());
  QTest::mouseClick(mute, Qt::LeftButton);
  EXPECT_TRUE(AudioSettings::shared().soundsMuted());
  // The comparison covers the whole list, so it also fails if opening the tab or the click sends
  // anything more. As it stops the test on failure, reading the last event further down is never
  // done on an empty list.
  ASSERT_EQ(telemetry.names(), std::vector<QString>{"setting_mute_toggled"});

  control<SettingsSecondaryButton>(*tab, "IDE extension")->click();
  EXPECT_EQ(telemetry.events.back().name, "ide_extension_prompt_shown");
  EXPECT_EQ(telemetry.events.back().properties, (QVariantMap{{"trigger", "dashboard"}}));
}

}  // namespace

namespace {

// What a keyboard or screen-reader user can act on: anything that takes
// focus, and every button, picker and segmented control whether it does or not.
bool isInteractive(QWidget* widget) {
  // Asking for the focus policy alone would skip a button that has lost its focus, and the test
  // below would then pass without looking at it.
  return widget->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton*>(widget) ||
         qobject_cast<SettingsMenuPicker*>(widget) || qobject_cast<SegmentedControl*>(widget);
}

}  // namespace

// Every control of the tab is named in the accessibility tree with a
// role, takes keyboard focus, and Tab reaches it.
TEST_F(SettingsTabTest, EveryControlIsNamedFocusableAndReachedByTab) {
  desktop.accessibilityGranted = false;  // the Grant row shows too
  auto tab = open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));

  QList<QWidget*> controls;
  for (QWidget* widget : tab->findChildren<QWidget*>()) {
    // Controls that are hidden for now, such as the Grant button beside a usable microphone menu,
    // are left out because Tab cannot reach them.
    if (!widget->isVisibleTo(tab.get()) || !isInteractive(widget)) continue;
    // A QScrollArea's own frame and bars are not the tab's controls.
    if (qobject_cast<QScrollBar*>(widget) || qobject_cast<QAbstractScrollArea*>(widget)) continue;
    controls << widget;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(node, nullptr) << widget->metaObject()->className();
    const QString label = node->text(QAccessible::Name);
    SCOPED_TRACE(QStringLiteral("%1 \"%2\"").arg(widget->metaObject()->className(), label).toStdString());
    EXPECT_FALSE(label.trimmed().isEmpty());
    EXPECT_NE(node->role(), QAccessible::NoRole);
    // Client is the role Qt reports for a plain widget that has none of its own, so it tells a
    // screen reader no more than having no role.
    EXPECT_NE(node->role(), QAccessible::Client);
    EXPECT_TRUE(node->state().focusable);
  }
  // Each kind of control is among them.
  for (const char* kind : {"SettingsMenuPicker", "SegmentedControl", "ZovedSwitch", "ZovedChangeButton",
                           "SettingsSecondaryButton", "LearnMoreLabel"}) {
    // Keeps the loop above from passing on a tab where one kind of control is missing or was
    // filtered out. The kinds are matched by class name, so renaming a class means changing this
    // list.
    EXPECT_TRUE(std::any_of(controls.begin(), controls.end(), [kind](QWidget* w) { return w->inherits(kind); }))
        << kind;
  }
  const auto roleOf = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->role(); };
  EXPECT_EQ(roleOf(control<SettingsMenuPicker>(*tab, "Primary language")), QAccessible::ComboBox);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(control<SettingsMenuPicker>(*tab, "Primary language"))
                ->text(QAccessible::Name),
            "Primary language");
  EXPECT_EQ(roleOf(control<ZovedSwitch>(*tab, "Mute Zoved")), QAccessible::CheckBox);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(control<ZovedSwitch>(*tab, "Mute Zoved"))->text(QAccessible::Name),
            "Mute Zoved");

  // Tab from the first control goes round all of them.
  tab->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
  controls.front()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == controls.front(); }));
  QSet<QWidget*> reached;
  // Two rounds are the limit, for instance 24 presses for 12 controls, so a widget that holds on
  // to Tab cannot hang the test. It ends sooner once as many different widgets as there are
  // controls have had the focus.
  for (int i = 0; i < controls.size() * 2 && reached.size() < controls.size(); ++i) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    reached.insert(focused);
    QTest::keyClick(focused, Qt::Key_Tab);
  }
  for (QWidget* widget : controls)
    EXPECT_TRUE(reached.contains(widget)) << widget->metaObject()->className() << " "
                                          << widget->accessibleName().toStdString();
}

// The pickers and segments work from the keyboard alone.
TEST_F(SettingsTabTest, PickersAndSegmentsAreOperatedByKeys) {
  // Starts from a known mode so that Right has to leave it and Left has to bring it back.
  AudioInterruptionManager::setMode(AudioInterruptionMode::none);
  auto tab = open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
  tab->activateWindow();

  auto* english = control<SettingsMenuPicker>(*tab, "English spelling");
  const SettingsOptions options = SettingsViewModel::englishVariantOptions();
  ASSERT_GE(options.size(), 2u);
  english->setFocus(Qt::TabFocusReason);
  QTest::keyClick(english, Qt::Key_Space);
  QMenu* menu = nullptr;
  // The popup may not be up yet when the key press returns, so the test waits for it and keeps the
  // pointer for the keys that follow.
  ASSERT_TRUE(waitUntil([&] {
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu != nullptr;
  }));
  // It opens on the current choice; Down moves to the next, Enter takes it.
  ASSERT_NE(menu->activeAction(), nullptr);
  const int current = menu->actions().indexOf(menu->activeAction());
  EXPECT_EQ(menu->activeAction()->text(), english->label());
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
  // Down on the last entry goes round to the first: with 4 options and current 3, (3 + 1) % 4
  // gives 0. This needs the menu's actions to match the options one for one and in the same order.
  const QString chosen = options[static_cast<std::size_t>(current + 1) % options.size()].id;
  EXPECT_TRUE(waitUntil([&] { return tab->viewModel().englishVariantId() == chosen; }));

  auto* segments = control<SegmentedControl>(*tab, "Music interruption");
  segments->setFocus(Qt::TabFocusReason);
  const int before = segments->selectedIndex();
  QTest::keyClick(segments, Qt::Key_Right);
  EXPECT_EQ(segments->selectedIndex(), before + 1);
  EXPECT_NE(tab->viewModel().audioInterruptionMode(), rawValue(AudioInterruptionMode::none));
  QTest::keyClick(segments, Qt::Key_Left);
  EXPECT_EQ(segments->selectedIndex(), before);
  EXPECT_EQ(tab->viewModel().audioInterruptionMode(), rawValue(AudioInterruptionMode::none));

  auto* mute = control<ZovedSwitch>(*tab, "Mute Zoved");
  const bool wasMuted = mute->isChecked();
  mute->setFocus(Qt::TabFocusReason);
  QTest::keyClick(mute, Qt::Key_Space);
  EXPECT_EQ(tab->viewModel().isMuted(), !wasMuted);
}

// A display without the input extensions is no grant to ask for: the row
// says what the session lacks, in the catalogue's words, with no button.
TEST_F(SettingsTabTest, ADisplayWithoutTheInputExtensionsSaysWhatItLacksUntilTheyAreThere) {
  desktop.accessibilityGranted = false;
  auto tab = open();
  // The refusal adds a fifth row below Microphone, which is why that group now has one divider
  // where it otherwise has none.
  EXPECT_EQ(tab->rowTitles("Voice input"),
            (QStringList{"Push-to-talk", "Hands-free mode", "Live dictation", "Microphone", "Keyboard and typing"}));
  EXPECT_EQ(tab->visibleDividers("Microphone"), 1);
  QWidget* row = tab->row("Keyboard and typing");
  ASSERT_NE(row, nullptr);
  // All the row's labels are collected, so the message may stand in whichever of them the row uses
  // for it.
  QStringList texts;
  for (const QLabel* label : row->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(ErrorMessageCatalog::shared().message("no_input_access"))) << texts.join(" | ").toStdString();
  EXPECT_TRUE(row->findChildren<QAbstractButton*>().isEmpty());

  desktop.accessibilityGranted = true;
  NotificationCenter::defaultCenter().post(NotificationName::permissionStateChanged);
  // The row is hidden rather than removed, so looking it up by title still works after the grant,
  // and the divider above it goes away with it.
  EXPECT_TRUE(waitUntil([&] { return tab->row("Keyboard and typing")->isHidden(); }));
  EXPECT_EQ(tab->visibleDividers("Microphone"), 0);
}
