/*
 * Starts the shared shortcut portal and keyboard session, often against a fake portal whose
 * options set its version, replies, triggers and delays, and reads what Settings, Home, onboarding
 * and the tray menu then show. The fake has to be registered before startPortal(), which starts
 * the portal and waits for the state a test expects. Views made before that must follow the
 * answer, views made later must show it at once. Both portal objects are shared by the whole
 * process, so some tests install a new one to begin from a clean state. Other tests describe a
 * desktop by environment variables and check the binding lines or permission texts it gets.
 */
#include "core/error_message_catalog.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/portal/remote_desktop_keys.h"
#include "tests/support/fake_input_portal.h"
#include "platform/desktop_session.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_environment.h"
#include "ui/home/home_tab_view.h"
#include "ui/kit/banner.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/kit/rows.h"
#include "ui/settings/settings_view_model.h"
#include "ui/onboarding/dictation_test_state.h"
#include "ui/onboarding/onboarding_customize_view.h"
#include "ui/onboarding/onboarding_meetings_view.h"
#include "ui/onboarding/permission_state.h"
#include "app/status_bar_controller.h"
#include "account/user_session_manager.h"
#include "keyboard/hotkey_settings.h"
#include "tests/support/stored_session.h"
#include "tests/support/sway_desktop.h"
#include "tests/support/test_service.h"
#include "platform/base/shared_instances.h"
#include "platform/portal/portal_request.h"
#include "keyboard/key_display_name.h"
#include "tests/support/manual_clock.h"

#include <QRegularExpression>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

// The desktop's answer to BindShortcuts, as Settings and Home show it.
bool startPortal(GlobalShortcutsPortal::State until) {
  // Gives false when the state has not come within the time waitUntil() allows, so callers wrap it
  // in ASSERT_TRUE.
  GlobalShortcutsPortal& portal = GlobalShortcutsPortal::shared();
  // The last text of each entry is the trigger asked for. The fake gives it back for a shortcut
  // its own triggers do not list, which is how hands-free comes to show "CTRL+space" in the tests
  // below.
  portal.start({{"push-to-talk", "Dictate while held", ""}, {"hands-free", "Hands-free", "CTRL+space"},
                {"paste-last", "Paste the last transcript", ""}});
  return TestEnvironment::waitUntil([&] { return portal.state() == until; });
}

TEST(DesktopShortcuts, SettingsShowsTheDesktopsTriggersAndSaysWhatItLeftUnset) {
  SettingsViewModel model;
  // On X11 the key listener's own keys.
  EXPECT_EQ(model.pushToTalkKeyName(), "Right Ctrl");
  EXPECT_TRUE(model.desktopShortcutsNote().isEmpty());

  // Three outcomes in one answer: push-to-talk is listed with an empty trigger and shows as not
  // set, paste-last has a trigger other than the one asked for, and hands-free is not listed and
  // keeps the one asked for.
  FakeInputPortal fake({.version = 1, .bindResponse = 0, .triggers = {{"push-to-talk", ""}, {"paste-last", "Ctrl+Alt+V"}}});
  ASSERT_TRUE(fake.isRegistered());
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::bound));
  EXPECT_EQ(model.pushToTalkKeyName(), "Not set in your desktop");
  EXPECT_EQ(model.handsFreeKeyName(), "CTRL+space");
  EXPECT_EQ(model.pasteLastTranscriptShortcutDisplay(), "Ctrl+Alt+V");
  EXPECT_EQ(model.desktopShortcutsNote(), ErrorMessageCatalog::shared().message("shortcut_unset"));

  HomeTabView home;
  // The home view is made after the answer came, so the banner must be there from its construction
  // on. The ASSERT keeps the next line from following a null pointer.
  ASSERT_NE(home.desktopShortcutsBanner(), nullptr);
  EXPECT_EQ(home.desktopShortcutsBanner()->messageText()->text(), ErrorMessageCatalog::shared().message("shortcut_unset"));
  // Version 1 has no dialog of its own: the capture window does not open.
  EXPECT_FALSE(GlobalShortcutsPortal::shared().canConfigure());
}

TEST(DesktopShortcuts, WithoutTheDesktopsDialogAChangeSaysWhereTheDesktopMakesIt) {
  FakeInputPortal fake({.version = 1, .bindResponse = 0, .triggers = {{"push-to-talk", "Ctrl+Alt+D"}}});
  ASSERT_TRUE(fake.isRegistered());
  SettingsViewModel model;
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::bound));
  // Empty before the change, so the note checked below can only come from the change itself.
  EXPECT_TRUE(model.desktopShortcutsNote().isEmpty());
  model.changeHandsFreeKey();
  EXPECT_EQ(model.desktopShortcutsNote(), ErrorMessageCatalog::shared().message("shortcuts_change_in_desktop"));
  // The request must not even be tried with a version 1 portal, which has no call for it.
  EXPECT_EQ(fake.configureCalls(), 0);
}

TEST(DesktopShortcuts, ADeclinedBindingIsSaidInSettingsAndHomeAndAChangeOpensTheDesktopsDialog) {
  // A bindResponse of 1 ends in the declined state, as opposed to the 0 of a binding that was
  // made. No triggers come with it.
  FakeInputPortal fake({.version = 2, .bindResponse = 1, .triggers = {}});
  ASSERT_TRUE(fake.isRegistered());
  SettingsViewModel model;
  HomeTabView home;
  // The view exists before the portal is started and has nothing to say yet; the banner has to
  // appear in this same view when the answer arrives.
  EXPECT_EQ(home.desktopShortcutsBanner(), nullptr);
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::declined));
  const QString declined = ErrorMessageCatalog::shared().message("shortcuts_declined");
  EXPECT_EQ(model.pushToTalkKeyName(), "Declined in your desktop");
  EXPECT_EQ(model.desktopShortcutsNote(), declined);
  ASSERT_NE(home.desktopShortcutsBanner(), nullptr);
  EXPECT_EQ(home.desktopShortcutsBanner()->messageText()->text(), declined);
  // The view is not shown in this test, so isVisible() would be false in any case. isHidden()
  // tells whether the block itself is kept hidden.
  EXPECT_FALSE(home.bannerBlock()->isHidden());
}

TEST(DesktopShortcuts, WithTheDesktopsDialogAChangeGoesThere) {
  FakeInputPortal fake({.version = 2, .bindResponse = 0, .triggers = {{"push-to-talk", "Ctrl+Alt+D"}}});
  ASSERT_TRUE(fake.isRegistered());
  SettingsViewModel model;
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::bound));
  EXPECT_EQ(model.pushToTalkKeyName(), "Ctrl+Alt+D");
  EXPECT_TRUE(model.desktopShortcutsNote().isEmpty());
  // The portal is version 2 here, so the change is handed to the desktop's dialog. The call
  // travels over the bus, hence the wait for the fake to have answered it.
  model.changePushToTalkKey();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return fake.answered().contains("ConfigureShortcuts"); }));
  // The condition cannot become true: the line just runs the event loop for 200 ms. The fake has
  // answered by now, but the answer still has to reach the portal object before the missing note
  // means anything.
  TestEnvironment::waitUntil([] { return false; }, std::chrono::milliseconds(200));  // its reply comes back
  EXPECT_EQ(fake.configureCalls(), 1);
  EXPECT_TRUE(model.desktopShortcutsNote().isEmpty()) << "the desktop took it: nothing to say";
}

// A portal that does not answer in time binds nothing: the version read
// gives up after 2 s, a request's call after 5 s, and an answer that comes
// later is not taken. Settings then offers the compositor's lines, as where
// there is no portal.
TEST(DesktopShortcuts, APortalThatDoesNotAnswerInTimeEndsInTheCompositorsLines) {
  ScopedEnv wayland("WAYLAND_DISPLAY", QByteArray("wayland-1"));
  // Makes the session count as sway with a socket nobody answers on, so the lines offered are
  // sway's and no running sway has a part in the result.
  ScopedEnv sway("SWAYSOCK", QByteArray("/nonexistent/sway.sock"));
  using State = GlobalShortcutsPortal::State;
  struct Case {
    const char* method;
    std::chrono::milliseconds delay;
    State ends;
  };
  // Each case stops the start at another step. Without an answer to "Get" there is no version, and
  // the portal counts as unavailable. "CreateSession" is answered after 6000 ms, past the 5 s the
  // call is given, so the state is already failed when the answer comes.
  for (const Case& c : {Case{"Get", FakeInputPortal::never, State::unavailable},
                        Case{"CreateSession", std::chrono::milliseconds(6000), State::failed}}) {
    SCOPED_TRACE(c.method);
    FakeInputPortal fake({.answerDelays = {{c.method, c.delay}}});
    ASSERT_TRUE(fake.isRegistered());
    // The shared portal still holds the end state of the case before; a new one lets each case
    // start afresh. The view model is made after it, so that it works with the new portal.
    SharedInstances::install(std::make_unique<GlobalShortcutsPortal>());
    SettingsViewModel model;
    ASSERT_TRUE(startPortal(c.ends));
    EXPECT_TRUE(model.compositorShortcutLines().startsWith("bindsym ")) << model.compositorShortcutLines().toStdString();
    // A portal that stays silent has no late answer to wait for, so the rest is for the 6 s case
    // alone.
    if (c.delay == FakeInputPortal::never) continue;
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return fake.answered().contains(c.method); }));
    // Leaves the late answer 300 ms to arrive. Had it been taken, the start would have gone on to
    // BindShortcuts, which the last check rules out.
    TestEnvironment::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(GlobalShortcutsPortal::shared().state(), c.ends) << "the late answer is not taken";
    EXPECT_FALSE(fake.calls().contains("BindShortcuts"));
  }
}

TEST(DesktopShortcuts, ADesktopDialogThatNeverOpensSaysWhereTheDesktopMakesTheChange) {
  // Binding works as usual and just the call for the dialog stays unanswered, so the note below
  // can be put down to that call.
  FakeInputPortal fake({.version = 2, .triggers = {{"push-to-talk", "Ctrl+Alt+D"}},
                        .answerDelays = {{"ConfigureShortcuts", FakeInputPortal::never}}});
  ASSERT_TRUE(fake.isRegistered());
  SettingsViewModel model;
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::bound));
  model.changePushToTalkKey();
  EXPECT_TRUE(model.desktopShortcutsNote().isEmpty()) << "said once the call has had its time";
  // The note comes when the call's time runs out, with no further action by the user. It is the
  // same text as for a desktop that has no dialog.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !model.desktopShortcutsNote().isEmpty(); }));
  EXPECT_EQ(model.desktopShortcutsNote(), ErrorMessageCatalog::shared().message("shortcuts_change_in_desktop"));
}

TEST(DesktopShortcuts, ARefusedKeyboardSessionIsSaidOnHome) {
  // A startResponse of 1 makes the fake turn down the keyboard session. Shortcuts have no part
  // here: the test starts the remote desktop session alone.
  FakeInputPortal fake({.version = 2, .bindResponse = 0, .triggers = {}, .startResponse = 1});
  ASSERT_TRUE(fake.isRegistered());
  HomeTabView home;
  // Nothing is said before the session has been tried; the banner then has to appear in the view
  // that already exists.
  EXPECT_EQ(home.remoteDesktopBanner(), nullptr);
  RemoteDesktopSession::shared().start();
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return RemoteDesktopSession::shared().state() == RemoteDesktopSession::State::refused; }));
  ASSERT_NE(home.remoteDesktopBanner(), nullptr);
  EXPECT_EQ(home.remoteDesktopBanner()->messageText()->text(),
            ErrorMessageCatalog::shared().message("remote_desktop_refused"));
}

// Outside Settings too: onboarding's key rows and practice, its meetings
// screen and the tray menu name the keys the desktop bound, and follow its
// answer when it comes after they were made.
TEST(DesktopShortcuts, OnboardingAndTheTrayMenuShowTheDesktopsTriggers) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the keyring of scripts/test";
  TestService service;
  TestEnvironment::useTestService(service);
  ASSERT_TRUE(StoredSession::store());
  // A double tap stored for hands-free: the desktop's trigger is pressed once.
  HotkeySettings::shared().setBinding(HotkeyRole::handsFree, {62, 0, QStringLiteral("Right Ctrl")});
  // Makes sure the stored binding really counts as a double tap. Without that, the later check
  // that the prompt asks for no double tap would hold for the wrong reason.
  ASSERT_TRUE(HotkeySettings::isDoubleTapBinding(HotkeyRole::handsFree));
  // The onboarding views, both practice states and the tray are made before the fake portal
  // exists, so each has to replace the listener's names when the desktop's answer comes.
  auto customize = std::make_unique<OnboardingCustomizeView>(std::make_shared<OnboardingViewModel>());
  customize->permissionState().startPolling();
  DictationTestState pushToTalk(DictationTestMode::pushToTalk);
  pushToTalk.startListening();
  DictationTestState handsFree(DictationTestMode::handsFree);
  handsFree.startListening();
  StatusBarController tray;
  const auto pasteItem = [&] {
    for (const StatusMenuItem& item : tray.menuItems()) {
      if (item.title == "Paste Last Transcript") return item;
    }
    return StatusMenuItem{};
  };
  // Before the desktop answers: the listener's keys.
  EXPECT_EQ(customize->permissionState().hotkeyName(), "Right Ctrl");
  EXPECT_EQ(handsFree.hotkeyChipDisplay(), "Right Ctrl + Right Ctrl");
  EXPECT_EQ(pasteItem().keyEquivalent, "v");

  // Hands-free is left out on purpose and gets the trigger asked for, "CTRL+space". "meeting" is
  // listed although startPortal() does not ask for it; its empty trigger is what the meetings
  // screen shows as not set.
  FakeInputPortal fake({.version = 2, .bindResponse = 0,
                        .triggers = {{"push-to-talk", "Ctrl+Alt+D"}, {"paste-last", "Ctrl+Alt+V"}, {"meeting", ""}}});
  ASSERT_TRUE(fake.isRegistered());
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::bound));
  // Gives queued work a turn before the widgets are read, as the search for chips below finds
  // whatever chips exist at that moment.
  TestEnvironment::processEvents();
  EXPECT_EQ(customize->permissionState().hotkeyName(), "Ctrl+Alt+D");
  EXPECT_EQ(customize->permissionState().stickyKeyName(), "CTRL+space");
  QStringList chips;
  for (ZovedKeyChip* chip : customize->findChildren<ZovedKeyChip*>()) chips << chip->label();
  // findChildren() follows the widget tree, so sorting takes the layout out of the comparison.
  // "CTRL+space" comes first because the sort minds case and 'T' stands before 't'.
  chips.sort();
  EXPECT_EQ(chips, QStringList({"CTRL+space", "Ctrl+Alt+D"}));
  EXPECT_EQ(pushToTalk.hotkeyName(), "Ctrl+Alt+D");
  EXPECT_EQ(handsFree.hotkeyChipDisplay(), "CTRL+space");
  // The double tap is still in the settings, but a desktop trigger is pressed once, so the prompt
  // must not follow the stored binding.
  EXPECT_FALSE(handsFree.handsFreePromptUsesDoubleTap());
  EXPECT_EQ(OnboardingMeetingsView::meetingHotkeyLabel(), "Not set in your desktop");
  const StatusMenuItem paste = pasteItem();
  EXPECT_EQ(paste.shortcutText, "Ctrl+Alt+V");
  EXPECT_TRUE(paste.keyEquivalent.isEmpty()) << "the listener's shortcut is not the one that works";
  // The stored session and the account behind it are shared, so the test signs out before the next
  // one begins.
  UserSessionManager::shared().logout();
}

// A shortcut the user binds or changes in the desktop (its settings, or
// the dialog ConfigureShortcuts opens) reaches every window at once, and
// Home's unset banner goes.
TEST(DesktopShortcuts, ShortcutsChangedInTheDesktopAreShownEverywhere) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the keyring of scripts/test";
  TestService service;
  TestEnvironment::useTestService(service);
  ASSERT_TRUE(StoredSession::store());  // the tray menu has its paste item
  FakeInputPortal fake({.version = 2, .bindResponse = 0, .triggers = {{"push-to-talk", ""}, {"paste-last", "Ctrl+Alt+V"}}});
  ASSERT_TRUE(fake.isRegistered());
  SettingsViewModel model;
  HomeTabView home;
  StatusBarController tray;
  // Goes through the menu at each call, since the text changes during the test; without a paste
  // item it gives a null string.
  const auto pasteShortcut = [&] {
    for (const StatusMenuItem& item : tray.menuItems()) {
      if (item.title == "Paste Last Transcript") return item.shortcutText;
    }
    return QString();
  };
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::bound));
  EXPECT_EQ(model.pushToTalkKeyName(), "Not set in your desktop");
  ASSERT_NE(home.desktopShortcutsBanner(), nullptr);

  // The list replaces the earlier one as a whole. Hands-free had "CTRL+space" until now and is
  // missing from this list, so it becomes unset.
  fake.changeShortcuts({{"push-to-talk", "Ctrl+Alt+D"}, {"paste-last", "Ctrl+Alt+B"}});
  // The one wait in this step. The checks after it follow at once, so Settings, the tray and Home
  // must have been brought up to date by the same change.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return model.pushToTalkKeyName() == "Ctrl+Alt+D"; }));
  EXPECT_EQ(model.pasteLastTranscriptShortcutDisplay(), "Ctrl+Alt+B");
  EXPECT_EQ(model.handsFreeKeyName(), "Not set in your desktop") << "the desktop's list is the whole list";
  EXPECT_EQ(KeyDisplayName::shownKey(HotkeyRole::pushToTalk), "Ctrl+Alt+D");
  EXPECT_EQ(pasteShortcut(), "Ctrl+Alt+B");
  // Hands-free is unset at this point, yet there is neither a banner nor a note: its missing
  // trigger alone does not raise them. The missing push-to-talk trigger does, as the next step
  // shows.
  EXPECT_EQ(home.desktopShortcutsBanner(), nullptr);
  EXPECT_TRUE(model.desktopShortcutsNote().isEmpty());

  // Unset again in the desktop: said again.
  fake.changeShortcuts({{"paste-last", "Ctrl+Alt+B"}});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return home.desktopShortcutsBanner() != nullptr; }));
  EXPECT_EQ(model.pushToTalkKeyName(), "Not set in your desktop");
  UserSessionManager::shared().logout();
}

// Declined at first, bound later in the desktop's own dialog.
TEST(DesktopShortcuts, ShortcutsBoundInTheDesktopAfterADeclineAreFollowed) {
  FakeInputPortal fake({.version = 2, .bindResponse = 1, .triggers = {}});
  ASSERT_TRUE(fake.isRegistered());
  SettingsViewModel model;
  HomeTabView home;
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::declined));
  ASSERT_NE(home.desktopShortcutsBanner(), nullptr);
  // The portal is not started a second time. The desktop's notice of a change is enough to move it
  // from declined to bound, and the banner has to go with it.
  fake.changeShortcuts({{"push-to-talk", "Ctrl+Alt+D"}});
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return GlobalShortcutsPortal::shared().state() == GlobalShortcutsPortal::State::bound; }));
  EXPECT_EQ(model.pushToTalkKeyName(), "Ctrl+Alt+D");
  EXPECT_EQ(home.desktopShortcutsBanner(), nullptr);
}

// Home says why keys did not or may not have gone: a keyboard session
// whose keys the desktop stopped taking (until the next one's are taken),
// and requests the desktop left unanswered past their time limit.
TEST(DesktopShortcuts, HomeSaysWhenTheDesktopStoppedTakingKeysOrLeftARequestUnanswered) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the keyring of scripts/test";
  const ErrorMessageCatalog& catalog = ErrorMessageCatalog::shared();
  // A missing banner reads as an empty string, so a check on it fails with a message instead of
  // following a null pointer.
  const auto bannerText = [](ZovedBanner* banner) { return banner ? banner->messageText()->text() : QString(); };
  {
    // The fake lives in this inner block so that it is gone before the second half registers
    // another one with other options.
    FakeInputPortal fake({});
    ASSERT_TRUE(fake.isRegistered());
    HomeTabView home;
    RemoteDesktopSession& session = RemoteDesktopSession::shared();
    session.start();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return session.state() == RemoteDesktopSession::State::started; }));
    RemoteDesktopKeys keys(session, GlobalShortcutsPortal::shared());
    fake.failKeysOfLastSession();
    // The paste reports success because the call itself went out. That the desktop did not take
    // the keys is learnt later, and shown by the banner.
    ASSERT_TRUE(keys.postPaste(false).has_value());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return home.remoteDesktopBanner() != nullptr; }));
    EXPECT_EQ(bannerText(home.remoteDesktopBanner()), catalog.message("remote_desktop_keys_lost"));
    // The session comes back by itself, without a call from the test. That alone must not clear
    // the banner, for no keys have been taken yet; the text typed next goes through and does.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return session.state() == RemoteDesktopSession::State::started; }));
    EXPECT_EQ(bannerText(home.remoteDesktopBanner()), catalog.message("remote_desktop_keys_lost"))
        << "said until keys go again";
    ASSERT_TRUE(keys.typeText("ok").has_value());
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return home.remoteDesktopBanner() == nullptr; }));
  }
  // A new session object, so that neither the lost keys nor the started state of the first half is
  // carried into the second.
  SharedInstances::install(std::make_unique<RemoteDesktopSession>());
  // In place before the requests start, so that their time limits run on this clock and pass by
  // advance() instead of real waiting.
  ManualClock& clock = installManualClock();
  FakeInputPortal fake({.withheldResponses = {"BindShortcuts", "Start"}});
  ASSERT_TRUE(fake.isRegistered());
  HomeTabView home;
  // Counts timers that still have more than the response limit less one second to run. Shorter
  // timers, such as that of a call, stay out of the count.
  const auto waiting = [&] {
    return clock.activeOneShotTimerCountDueAfter(PortalRequest::responseTimeout - std::chrono::seconds(1));
  };
  // Timers of that length that have nothing to do with the two requests are counted first and
  // taken as the base.
  const std::size_t others = waiting();
  GlobalShortcutsPortal::shared().start({{"push-to-talk", "Dictate while held", ""}});
  RemoteDesktopSession::shared().start();
  // Both requests were taken and wait for the desktop (its dialog is open).
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return waiting() == others + 2; }));
  // Stops one second short of the limit, where both requests must still be open. The next second
  // reaches the limit exactly, and that must be enough to end them.
  clock.advance(PortalRequest::responseTimeout - std::chrono::seconds(1));
  EXPECT_EQ(GlobalShortcutsPortal::shared().state(), GlobalShortcutsPortal::State::binding);
  EXPECT_EQ(RemoteDesktopSession::shared().state(), RemoteDesktopSession::State::starting);
  EXPECT_EQ(home.remoteDesktopBanner(), nullptr);
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(GlobalShortcutsPortal::shared().unanswered());
  // The state is the same as after a refusal, but the banner has its own text for a missing
  // answer, so the state alone does not choose the message.
  EXPECT_EQ(RemoteDesktopSession::shared().state(), RemoteDesktopSession::State::refused);
  EXPECT_EQ(bannerText(home.desktopShortcutsBanner()), catalog.message("shortcuts_no_answer"));
  EXPECT_EQ(bannerText(home.remoteDesktopBanner()), catalog.message("remote_desktop_no_answer"));
}

TEST(DesktopShortcuts, WithoutAShortcutPortalSettingsOffersTheCompositorsLinesToCopy) {
  ScopedEnv wayland("WAYLAND_DISPLAY", QByteArray("wayland-1"));
  ScopedEnv sway("SWAYSOCK", QByteArray("/nonexistent/sway.sock"));
  // Made before the portal is started, to see that the lines stay empty as long as it is not known
  // whether there is a portal.
  SettingsViewModel model;
  EXPECT_TRUE(model.compositorShortcutLines().isEmpty()) << "nothing said before the portal answered";
  // No portal on the bus.
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::unavailable));
  const QString lines = model.compositorShortcutLines();
  // The program's path depends on where the tests run, so \S+ stands for it. MultilineOption lets
  // ^ and $ match at each line, which pins the whole line and not a part of it.
  EXPECT_TRUE(lines.contains(QRegularExpression("^bindsym --no-repeat Ctrl\\+Alt\\+d exec \\S+ --dictation start$",
                                                QRegularExpression::MultilineOption)))
      << lines.toStdString();
  EXPECT_TRUE(lines.contains(QRegularExpression("^bindsym --release Ctrl\\+Alt\\+d exec \\S+ --dictation stop$",
                                                QRegularExpression::MultilineOption)));
  // Every press binding is one that does not repeat while held.
  for (const QString& line : lines.split('\n')) {
    EXPECT_TRUE(line.startsWith("bindsym --no-repeat ") || line.startsWith("bindsym --release ")) << line.toStdString();
  }
  EXPECT_EQ(model.typingPathText(), DesktopSession::detect().insertionPathText(true)) << "wtype is installed here";
  // The compositor's binding is the key on sway, whatever the lines say:
  // a sway that cannot be asked leaves it unnamed, in the chips and the
  // practice alike (the real sway's own test names a bound key).
  EXPECT_EQ(model.pushToTalkKeyName(), KeyDisplayName::boundKeysWords);
  EXPECT_EQ(model.handsFreeKeyName(), KeyDisplayName::boundKeysWords);
  EXPECT_EQ(model.pasteLastTranscriptShortcutDisplay(), KeyDisplayName::boundKeysWords);
  DictationTestState pushToTalk(DictationTestMode::pushToTalk);
  // The practice is made after the portal has ended as unavailable, so it has to find the words by
  // itself and not through a change.
  EXPECT_EQ(pushToTalk.hotkeyName(), KeyDisplayName::boundKeysWords);
  EXPECT_FALSE(pushToTalk.namesOneKey());
  DictationTestState handsFree(DictationTestMode::handsFree);
  EXPECT_EQ(handsFree.hotkeyChipDisplay(), KeyDisplayName::boundKeysWords);
  EXPECT_FALSE(handsFree.handsFreePromptUsesDoubleTap()) << "the binding is pressed once";
}

// On sway the copied lines are on the session's own clipboard: the copy
// goes through the clipboard's one owner, as a paste does, not to Qt's
// X11 clipboard beside it.
TEST(DesktopShortcuts, OnSwayTheCopiedLinesAreOnTheSessionsClipboard) {
  if (!SwayDesktop::available()) GTEST_SKIP() << "needs the sway of scripts/test, wtype, wl-clipboard and foot";
  SwayDesktop sway;
  // Puts something else on the session's clipboard first, so that the final comparison cannot be
  // met by what was there before.
  ASSERT_TRUE(sway.copy("the user's copy"));
  SettingsViewModel model;
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::unavailable));
  const QString lines = model.compositorShortcutLines();
  // Must hold before the copy: with no lines, an empty clipboard would match them.
  ASSERT_TRUE(lines.startsWith("bindsym ")) << lines.toStdString();
  model.copyCompositorShortcutLines();
  // Compared as bytes and polled, because the clipboard is served by another process and the copy
  // need not be there when the call returns.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sway.clipboard() == lines.toUtf8(); }))
      << sway.clipboard().toStdString();
}

TEST(DesktopShortcuts, EachDesktopGetsItsOwnLinesOrSteps) {
  // The environment holds WAYLAND_DISPLAY and the one variable given, so that variable alone
  // decides which desktop is detected.
  const auto linesFor = [](const char* variable, const char* value) {
    QProcessEnvironment environment;
    environment.insert("WAYLAND_DISPLAY", "wayland-0");
    environment.insert(variable, value);
    return SettingsViewModel::compositorShortcutLines(DesktopSession::detect(environment), "zoved");
  };
  const QString hyprland = linesFor("HYPRLAND_INSTANCE_SIGNATURE", "x");
  EXPECT_TRUE(hyprland.contains("bind = CTRL ALT, D, exec, zoved --dictation start"));
  // In Hyprland bindr fires on release, so it forms a pair with the plain bind above: holding the
  // key dictates and letting go stops.
  EXPECT_TRUE(hyprland.contains("bindr = CTRL ALT, D, exec, zoved --dictation stop"));
  // Press-only custom shortcuts: the hands-free toggle stands in.
  EXPECT_TRUE(linesFor("XDG_CURRENT_DESKTOP", "GNOME").contains("\"zoved --hands-free toggle\""));
  EXPECT_FALSE(linesFor("XDG_CURRENT_DESKTOP", "GNOME").contains("--dictation"));
  EXPECT_TRUE(linesFor("XDG_CURRENT_DESKTOP", "KDE").contains("\"zoved --hands-free toggle\""));
  // A session in which nothing was detected gets no lines at all, not those of some default
  // desktop.
  EXPECT_TRUE(SettingsViewModel::compositorShortcutLines(DesktopSession{}, "zoved").isEmpty());
}

// A program outside PATH may sit under a folder with spaces or quotes: each
// desktop's line keeps it one word (sway's config reads a backslash inside
// double quotes as an escape; the real sway runs these in its own test).
TEST(DesktopShortcuts, TheProgramsPathGoesIntoEachLineAsOneWord) {
  const auto linesFor = [](const char* variable, const char* value, const QString& program) {
    QProcessEnvironment environment;
    environment.insert("WAYLAND_DISPLAY", "wayland-0");
    environment.insert(variable, value);
    return SettingsViewModel::compositorShortcutLines(DesktopSession::detect(environment), program);
  };
  // Has a space and a single quote, the two things a shell would split or end the word at.
  const QString program = "/opt/My Apps/zo'ved";
  // Two layers of quoting. For the shell the path stands in single quotes, and its own quote is
  // written '\'' to close, escape and reopen them. For sway the whole command stands in double
  // quotes, where a backslash must be doubled, so zo'ved becomes zo'\\''ved in the config; the C++
  // literal doubles each backslash once more.
  EXPECT_TRUE(linesFor("SWAYSOCK", "/s", program)
                  .contains("bindsym --no-repeat Ctrl+Alt+d exec \"'/opt/My Apps/zo'\\\\''ved' --dictation start\""))
      << linesFor("SWAYSOCK", "/s", program).toStdString();
  // Hyprland's line has the shell's quoting alone, so the backslash stays single. The same holds
  // for the GNOME text below, whose double quotes stand around the command it shows.
  EXPECT_TRUE(linesFor("HYPRLAND_INSTANCE_SIGNATURE", "x", program)
                  .contains("bindr = CTRL ALT, D, exec, '/opt/My Apps/zo'\\''ved' --dictation stop"));
  EXPECT_TRUE(linesFor("XDG_CURRENT_DESKTOP", "GNOME", program)
                  .contains("\"'/opt/My Apps/zo'\\''ved' --hands-free toggle\""));
  // A plain path stays as it is.
  EXPECT_TRUE(linesFor("SWAYSOCK", "/s", "/usr/local/bin/zoved")
                  .contains("bindsym --no-repeat Ctrl+Alt+d exec /usr/local/bin/zoved --dictation start\n"));
  // What no desktop's parser carries: the program by name.
  EXPECT_TRUE(linesFor("SWAYSOCK", "/s", "/opt/a\"b/zoved").contains("exec zoved --dictation start\n"));
  // A # begins a comment in Hyprland's config and would cut the line short, so the path is given
  // up for the bare name, which then has to be found on PATH.
  EXPECT_TRUE(linesFor("HYPRLAND_INSTANCE_SIGNATURE", "x", "/opt/#1/zoved").contains("exec, zoved --dictation start"));
}

// Hyprland's portal binds our shortcuts and names no trigger: its config
// binds them by name, which Settings shows, and the windows name the keys
// Hyprland binds (here no hyprctl answers: unnamed).
TEST(DesktopShortcuts, HyprlandsPortalGetsTheBindsOfItsShortcutsAndTheirKeysAreNamed) {
  ScopedEnv wayland("WAYLAND_DISPLAY", QByteArray("wayland-1"));
  ScopedEnv hyprland("HYPRLAND_INSTANCE_SIGNATURE", QByteArray("abc"));
  // Both shortcuts are bound with empty triggers. Elsewhere that calls for the "not set" note; on
  // Hyprland it is the usual answer, and the binds are shown instead.
  FakeInputPortal fake({.version = 1, .bindResponse = 0, .triggers = {{"push-to-talk", ""}, {"hands-free", ""}}});
  ASSERT_TRUE(fake.isRegistered());
  SettingsViewModel model;
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::bound));
  const QString lines = model.compositorShortcutLines();
  // Each bind calls a shortcut by its name after the colon and carries no command. All four are
  // offered, "meeting" included, although startPortal() asks for three.
  for (const char* bind : {"bind = CTRL ALT, D, global, :push-to-talk", "bind = CTRL ALT, H, global, :hands-free",
                           "bind = CTRL ALT, V, global, :paste-last", "bind = CTRL ALT, M, global, :meeting"}) {
    EXPECT_TRUE(lines.contains(bind)) << bind << "\n" << lines.toStdString();
  }
  EXPECT_EQ(model.pushToTalkKeyName(), KeyDisplayName::boundKeysWords);
  EXPECT_TRUE(model.desktopShortcutsNote().isEmpty()) << "the lines say how: no unset shortcut to report";
  DictationTestState practice(DictationTestMode::pushToTalk);
  EXPECT_EQ(practice.hotkeyName(), KeyDisplayName::boundKeysWords);
}

TEST(DesktopShortcuts, ThePermissionTextsNameTheSessionsPaths) {
  // Builds a session from just the variables listed, so each text can be traced to them and not to
  // the desktop the tests run on.
  const auto session = [](std::vector<std::pair<const char*, const char*>> variables) {
    QProcessEnvironment environment;
    for (const auto& [name, value] : variables) environment.insert(name, value);
    return DesktopSession::detect(environment);
  };
  const DesktopSession x11 = session({{"DISPLAY", ":0"}});
  // The argument tells whether the path for typing is ready. Sway below is asked both ways: with
  // true the text names the tool, with false it says what to install.
  EXPECT_EQ(x11.insertionPathText(false), "Required for Zoved to type text directly into your apps.");
  EXPECT_TRUE(x11.keyPathText().isEmpty());
  const DesktopSession sway = session({{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/s"}});
  EXPECT_TRUE(sway.insertionPathText(true).contains("wtype"));
  // What to do where the path is missing.
  EXPECT_TRUE(sway.insertionPathText(false).startsWith("Install wtype and wl-clipboard"));
  // One text per desktop for the keys, each naming the Settings row that
  // holds its lines by the row's own title; only a desktop that asks is
  // said to ask.
  struct KeyCase {
    std::vector<std::pair<const char*, const char*>> variables;
    bool asks;
  };
  for (const KeyCase& c : {KeyCase{{{"SWAYSOCK", "/s"}}, false},
                           KeyCase{{{"XDG_CURRENT_DESKTOP", "river"}}, false},
                           KeyCase{{{"HYPRLAND_INSTANCE_SIGNATURE", "x"}}, false},
                           KeyCase{{{"XDG_CURRENT_DESKTOP", "KDE"}}, true},
                           KeyCase{{{"XDG_CURRENT_DESKTOP", "GNOME"}}, true},
                           KeyCase{{}, false}}) {
    auto variables = c.variables;
    // Added to each case here, so the last one, with an empty list, is a Wayland session whose
    // desktop is not known; it too must point to the Settings row.
    variables.emplace_back("WAYLAND_DISPLAY", "wayland-1");
    const DesktopSession desktop = session(variables);
    const QString text = desktop.keyPathText();
    // Uses the constant for the row's title, so that the text and the row cannot drift apart when
    // the title changes.
    EXPECT_TRUE(text.contains(DesktopSession::shortcutLinesTitle)) << text.toStdString();
    // Compared as equal and not just checked for true, so a text that mentions a request on a
    // desktop without one fails too.
    EXPECT_EQ(text.contains("shortcut request"), c.asks) << text.toStdString();
  }
  EXPECT_TRUE(session({{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}})
                  .insertionPathText(true)
                  .contains("allow its request"));
  // With no desktop named there is no known way to type, and the text has to say where the words
  // are left.
  EXPECT_TRUE(session({{"WAYLAND_DISPLAY", "wayland-0"}}).insertionPathText(true).contains("stays on the clipboard"));
}

}  // namespace
