/*
 * Drives a SidebarView, and in one test the whole dashboard window, against a scripted test
 * service, and checks what the entries, social icons and footer show and ask for. The fixture
 * gives each sidebar it builds a callback that only records the requested tab, so a click shows up
 * as a new element in the selections vector while the active entry stays where setSelectedTab put
 * it. Tests override single options, such as the feature switches or the social address lookup.
 * Results that arrive later, such as events at the service, are awaited before they are compared.
 */
#include "core/app_config.h"
#include "core/core_settings.h"
#include "platform/base/bundle.h"
#include "platform/base/property_list.h"
#include "platform/base/shared_instances.h"
#include "meetings/config/meet_config_store.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/opened_links.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/dashboard_deep_link.h"
#include "ui/dashboard/dashboard_notification_names.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/dashboard/sidebar_view.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/kit/nav_item.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QDesktopServices>
#include <QFile>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

class SidebarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    // Info events go out, so the click's event can be seen.
    CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
  }

  // The returned sidebar holds a pointer to the fixture's chat and a callback that captures the
  // fixture, so it must not outlive the test; the tests keep it in a local variable. A selectTab
  // passed in by a test is overwritten, while a supportChat passed in is kept.
  std::unique_ptr<SidebarView> make(SidebarView::Options options = {}) {
    if (!options.supportChat) options.supportChat = &chat;
    options.selectTab = [this](DashboardTab tab) { selections.push_back(tab); };
    auto sidebar = std::make_unique<SidebarView>(std::move(options));
    sidebar->resize(SidebarView::kWidth, 640);
    return sidebar;
  }

  // Properties of the "social_link_clicked" events the service received.
  std::vector<QJsonObject> socialEvents() const { return service.eventProperties("social_link_clicked"); }

  TestService service;
  SupportChatController chat;
  std::vector<DashboardTab> selections;
};

TEST_F(SidebarTest, EntriesFollowTheMeetingSwitches) {
  struct Case {
    bool meetings;
    bool transcriber;
    QStringList labels;
  };
  // These five entries follow whatever the switches say. The optional ones sit between History and
  // them, Meetings before Transcriber, so with both switches on the sidebar lists nine labels.
  const QStringList tail{"Dictionary", "Memory", "Settings", "Account", "Help Center"};
  const Case cases[] = {
      {false, false, QStringList{"Home", "History"} + tail},
      {true, false, QStringList{"Home", "History", "Meetings"} + tail},
      {false, true, QStringList{"Home", "History", "Transcriber"} + tail},
      {true, true, QStringList{"Home", "History", "Meetings", "Transcriber"} + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "meetings " << c.meetings << ", transcriber " << c.transcriber);
    SidebarView::Options options;
    DashboardFeatureSwitches switches{c.meetings, c.transcriber};
    // The provider reads the local variable by reference, so assigning to it below changes what
    // the sidebar sees at its next read. The variable is declared before the sidebar and therefore
    // outlives it.
    options.switches = [&switches] { return switches; };
    auto sidebar = make(std::move(options));
    EXPECT_EQ(sidebar->listedLabels(), c.labels);

    // A switch turned over shows at the next refresh.
    switches = {!c.meetings, c.transcriber};
    sidebar->refresh();
    // For the case with meetings off and the transcriber on, Meetings is missing at first and must
    // be listed after the refresh; where meetings start on, it must disappear.
    EXPECT_EQ(sidebar->listedLabels().contains("Meetings"), !c.meetings);
  }
}

TEST_F(SidebarTest, TheDashboardListsTheTabsTheMeetingConfigurationSwitchesOn) {
  // The cached document has to be in place before the dashboard is built, because the first checks
  // read the labels without waiting for any answer.
  MeetConfigDocuments::useCached(MeetConfigDocuments::switches(false, true));
  NewDashboardWindowController dashboard;
  SidebarView* sidebar = dashboard.shell()->sidebar();
  EXPECT_FALSE(sidebar->listedLabels().contains("Meetings"));
  EXPECT_TRUE(sidebar->listedLabels().contains("Transcriber"));
  // Link validation follows the same switches as the list: with meetings off, the Meetings tab
  // yields no target.
  EXPECT_EQ(DashboardDeepLink::validate(DashboardTab::meetings, {false, true}), std::nullopt);

  // The service switches meetings on and the transcriber off: the open
  // sidebar follows.
  service.script("GET", "/zoved/meet-config", ScriptedAnswer::json(200, MeetConfigDocuments::switches(true, false)));
  MeetConfigStore::shared().refresh();
  // The refresh completes later, so the test waits for Meetings to appear. Both switches come in
  // the same answer, which is why Transcriber can be checked next without a second wait.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sidebar->listedLabels().contains("Meetings"); }));
  EXPECT_FALSE(sidebar->listedLabels().contains("Transcriber"));

  // A deep link to the Meetings tab now lands there.
  DashboardDeepLink::request(DashboardTab::meetings);
  // The test posts the notice that the dashboard is showing by itself, as it never shows the
  // window. The selected tab is read straight afterwards, so the pending request must be taken up
  // while the notice is being delivered.
  NotificationCenter::defaultCenter().post(DashboardNotificationName::newDashboardDidShow);
  EXPECT_EQ(dashboard.shell()->viewModel().selectedTab(), DashboardTab::meetings);
}

TEST_F(SidebarTest, EntriesMarkTheSelectedTabAndOnlyAskToChangeIt) {
  auto sidebar = make({.switches = [] { return DashboardFeatureSwitches{true, true}; }});
  sidebar->show();
  sidebar->setSelectedTab(DashboardTab::memory);
  for (const DashboardTab tab : DashboardTab::allCases) {
    // Comparing each entry with the expected state, rather than checking Memory alone, also
    // catches a second entry left active.
    EXPECT_EQ(sidebar->navItem(tab)->isActive(), tab == DashboardTab::memory) << tab.rawValue().toStdString();
  }
  QTest::mouseClick(sidebar->navItem(DashboardTab::transcriber), Qt::LeftButton);
  QTest::mouseClick(sidebar->navItem(DashboardTab::helpCenter), Qt::LeftButton);
  // Comparing the whole vector checks the order and that each click asked exactly once.
  EXPECT_EQ(selections, (std::vector<DashboardTab>{DashboardTab::transcriber, DashboardTab::helpCenter}));
  // The binding's owner decides: nothing moved yet, and the chat stays closed.
  EXPECT_TRUE(sidebar->navItem(DashboardTab::memory)->isActive());
  EXPECT_FALSE(sidebar->navItem(DashboardTab::helpCenter)->isActive());
  EXPECT_FALSE(chat.isOpen());
}

// A screen reader or another AT-SPI client switches tabs through the
// entry's accessible action, whatever name it gives that action.
TEST_F(SidebarTest, AnEntrysAccessibleActionAsksForItsTab) {
  auto sidebar = make({.switches = [] { return DashboardFeatureSwitches{true, true}; }});
  sidebar->show();
  sidebar->setSelectedTab(DashboardTab::memory);
  // Qt's accessibility cache owns this interface, so the test does not delete it.
  QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(sidebar->navItem(DashboardTab::transcriber));
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->actionInterface(), nullptr);
  QStringList actions;
  for (const QString& action : entry->actionInterface()->actionNames()) {
    // Other actions an entry may offer, such as taking the focus, need not ask for a tab and are
    // left out.
    if (action == QAccessibleActionInterface::toggleAction() || action == QAccessibleActionInterface::pressAction()) {
      actions << action;
    }
  }
  ASSERT_FALSE(actions.isEmpty());
  for (const QString& action : actions) {
    // The request may arrive after doAction returns, so the size is noted first and the test waits
    // for it to grow by one.
    const size_t before = selections.size();
    entry->actionInterface()->doAction(action);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return selections.size() == before + 1; })) << action.toStdString();
  }
  // One request per action in total: with two matching actions the vector must hold Transcriber
  // exactly twice, so a late duplicate fails here.
  EXPECT_EQ(selections, std::vector<DashboardTab>(size_t(actions.size()), DashboardTab::transcriber));
  // The owner decides what is selected.
  EXPECT_FALSE(sidebar->navItem(DashboardTab::transcriber)->isActive());
  // A checkable Qt button normally flips its own checked state when activated. Here that state has
  // to stay with the owner's selection, so it is checked separately from isActive.
  EXPECT_FALSE(sidebar->navItem(DashboardTab::transcriber)->isChecked());
  EXPECT_TRUE(sidebar->navItem(DashboardTab::memory)->isChecked());
}

TEST_F(SidebarTest, TheHelpCentreShowsTheUnreadDotOnAnyTab) {
  auto sidebar = make();
  ZovedNavItem* help = sidebar->navItem(DashboardTab::helpCenter);
  EXPECT_FALSE(help->showsDot());
  EXPECT_EQ(help->accessibleName(), "Help Center");

  chat.setHasUnread(true);
  // Help Center is among the tabs on purpose: selecting it does not count as reading the reply, so
  // the dot stays until the controller clears it.
  for (const DashboardTab tab : {DashboardTab::home, DashboardTab::settings, DashboardTab::helpCenter}) {
    sidebar->setSelectedTab(tab);
    EXPECT_TRUE(help->showsDot()) << tab.rawValue().toStdString();
    // The accessible name says in words what the dot shows, so both must change together.
    EXPECT_EQ(help->accessibleName(), "Help Center, new reply");
  }
  // No other entry has one.
  EXPECT_FALSE(sidebar->navItem(DashboardTab::home)->showsDot());

  // Nothing but this setter runs before the checks, so the entry must follow the controller
  // directly, without a refresh or a tab change.
  chat.setHasUnread(false);
  EXPECT_FALSE(help->showsDot());
  EXPECT_EQ(help->accessibleName(), "Help Center");
}

TEST_F(SidebarTest, ASocialIconOpensItsAddressAndReportsTheChannel) {
  // The service's own address is written along with the social ones so that the click events still
  // reach the test service.
  TestEnvironment::writeConfigPlist({{"API_BASE_URL", service.baseUrl()},
                                     {"SOCIAL_X_URL", "https://x.test/zoved"},
                                     {"SOCIAL_YOUTUBE_URL", "javascript:alert(1)"}});
  OpenedLinks opened;
  auto sidebar = make();
  sidebar->show();

  QTest::mouseClick(sidebar->socialButton(AppConfig::SocialChannel::x), Qt::LeftButton);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return socialEvents().size() == 1; }));
  EXPECT_EQ(opened.urls, QList<QUrl>({QUrl("https://x.test/zoved")}));
  EXPECT_EQ(socialEvents()[0], QJsonObject({{"channel", "x"}}));

  // A configured address that is not https gives way to the built-in one.
  QTest::mouseClick(sidebar->socialButton(AppConfig::SocialChannel::youtube), Qt::LeftButton);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return socialEvents().size() == 2; }));
  EXPECT_EQ(opened.urls.last(), socialChannelDefaultURL(AppConfig::SocialChannel::youtube));
  EXPECT_EQ(socialEvents()[1], QJsonObject({{"channel", "youtube"}}));
}

TEST_F(SidebarTest, WithoutAnAddressAClickDoesNothing) {
  OpenedLinks opened;
  auto sidebar = make({.socialURL = [](AppConfig::SocialChannel) { return std::optional<QUrl>(); }});
  sidebar->show();
  for (const AppConfig::SocialChannel channel : socialChannelAllCases()) {
    QTest::mouseClick(sidebar->socialButton(channel), Qt::LeftButton);
  }
  // A click that reports would have reached the service by now.
  TestEnvironment::waitUntil([] { return false; }, std::chrono::milliseconds(300));
  // The wait above runs its full 300 ms because its condition is never true; only then does an
  // empty result mean that nothing was sent.
  EXPECT_TRUE(opened.urls.isEmpty());
  EXPECT_TRUE(socialEvents().empty());
}

TEST_F(SidebarTest, TheFooterShowsTheVersionAndAsksForAnUpdateCheck) {
  // A failed ASSERT leaves only this lambda, not the test, and needs a function that returns void.
  auto writeInfo = [](const QVariantMap& info) {
    QFile file(TestEnvironment::resourcesDir() + "/Info.plist");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(PropertyList::write(info));
    // Closing the file flushes it to disk before the new Bundle is set up over the folder.
    // Installing a new Bundle each time keeps values from the previous plist from being seen.
    file.close();
    SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));
  };
  writeInfo({{"CFBundleIdentifier", "com.zoved.radodar"}, {"CFBundleShortVersionString", "2.4.1"}});
  EXPECT_EQ(SidebarView::versionText(), "Version 2.4.1");
  // The invalid variant stands for a missing key and the number 3 for a value that is not text;
  // both must show the dash instead of a version.
  for (const QVariant& version : {QVariant(), QVariant(qint64(3))}) {
    QVariantMap info{{"CFBundleIdentifier", "com.zoved.radodar"}};
    if (version.isValid()) info.insert("CFBundleShortVersionString", version);
    writeInfo(info);
    EXPECT_EQ(SidebarView::versionText(), QString::fromUtf8("Version —"));
  }

  int checks = 0;
  auto sidebar = make({.checkForUpdates = [&checks] { ++checks; }});
  sidebar->show();
  QTest::mouseClick(sidebar->updateButton(), Qt::LeftButton);
  EXPECT_EQ(checks, 1);
}

}  // namespace

