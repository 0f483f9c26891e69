#include "core/error_message_catalog.h"
#include "platform/global_shortcuts_portal.h"
#include "platform/remote_desktop_keys.h"
#include "tests/support/fake_input_portal.h"
#include "tests/support/test_environment.h"
#include "ui/home/home_tab_view.h"
#include "ui/kit/banner.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/settings/settings_view_model.h"

#include <gtest/gtest.h>

namespace {

// The desktop's answer to BindShortcuts, as Settings and Home show it.
bool startPortal(GlobalShortcutsPortal::State until) {
  GlobalShortcutsPortal& portal = GlobalShortcutsPortal::shared();
  portal.start({{"push-to-talk", "Dictate while held", ""}, {"hands-free", "Hands-free", "CTRL+space"},
                {"paste-last", "Paste the last transcript", ""}});
  return TestEnvironment::waitUntil([&] { return portal.state() == until; });
}

TEST(DesktopShortcuts, SettingsShowsTheDesktopsTriggersAndSaysWhatItLeftUnset) {
  SettingsViewModel model;
  // On X11 the key listener's own keys.
  EXPECT_EQ(model.pushToTalkKeyName(), "Right Ctrl");
  EXPECT_TRUE(model.desktopShortcutsNote().isEmpty());

  FakeInputPortal fake({.version = 1, .bindResponse = 0, .triggers = {{"push-to-talk", ""}, {"paste-last", "Ctrl+Alt+V"}}});
  ASSERT_TRUE(fake.isRegistered());
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::bound));
  EXPECT_EQ(model.pushToTalkKeyName(), "Not set in your desktop");
  EXPECT_EQ(model.handsFreeKeyName(), "CTRL+space");
  EXPECT_EQ(model.pasteLastTranscriptShortcutDisplay(), "Ctrl+Alt+V");
  EXPECT_EQ(model.desktopShortcutsNote(), ErrorMessageCatalog::shared().message("shortcut_unset"));

  HomeTabView home;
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
  EXPECT_TRUE(model.desktopShortcutsNote().isEmpty());
  model.changeHandsFreeKey();
  EXPECT_EQ(model.desktopShortcutsNote(), ErrorMessageCatalog::shared().message("shortcuts_change_in_desktop"));
  EXPECT_EQ(fake.configureCalls(), 0);
}

TEST(DesktopShortcuts, ADeclinedBindingIsSaidInSettingsAndHomeAndAChangeOpensTheDesktopsDialog) {
  FakeInputPortal fake({.version = 2, .bindResponse = 1, .triggers = {}});
  ASSERT_TRUE(fake.isRegistered());
  SettingsViewModel model;
  HomeTabView home;
  EXPECT_EQ(home.desktopShortcutsBanner(), nullptr);
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::declined));
  const QString declined = ErrorMessageCatalog::shared().message("shortcuts_declined");
  EXPECT_EQ(model.pushToTalkKeyName(), "Declined in your desktop");
  EXPECT_EQ(model.desktopShortcutsNote(), declined);
  ASSERT_NE(home.desktopShortcutsBanner(), nullptr);
  EXPECT_EQ(home.desktopShortcutsBanner()->messageText()->text(), declined);
  EXPECT_FALSE(home.bannerBlock()->isHidden());
}

TEST(DesktopShortcuts, WithTheDesktopsDialogAChangeGoesThere) {
  FakeInputPortal fake({.version = 2, .bindResponse = 0, .triggers = {{"push-to-talk", "Ctrl+Alt+D"}}});
  ASSERT_TRUE(fake.isRegistered());
  SettingsViewModel model;
  ASSERT_TRUE(startPortal(GlobalShortcutsPortal::State::bound));
  EXPECT_EQ(model.pushToTalkKeyName(), "Ctrl+Alt+D");
  EXPECT_TRUE(model.desktopShortcutsNote().isEmpty());
  model.changePushToTalkKey();
  EXPECT_EQ(fake.configureCalls(), 1);
  EXPECT_TRUE(model.desktopShortcutsNote().isEmpty());
}

TEST(DesktopShortcuts, ARefusedKeyboardSessionIsSaidOnHome) {
  FakeInputPortal fake({.version = 2, .bindResponse = 0, .triggers = {}, .startResponse = 1});
  ASSERT_TRUE(fake.isRegistered());
  HomeTabView home;
  EXPECT_EQ(home.remoteDesktopBanner(), nullptr);
  RemoteDesktopSession::shared().start();
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return RemoteDesktopSession::shared().state() == RemoteDesktopSession::State::refused; }));
  ASSERT_NE(home.remoteDesktopBanner(), nullptr);
  EXPECT_EQ(home.remoteDesktopBanner()->messageText()->text(),
            ErrorMessageCatalog::shared().message("remote_desktop_refused"));
}

}  // namespace
