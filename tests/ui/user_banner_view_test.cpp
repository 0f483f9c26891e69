#include "ui/dashboard/user_banner_view.h"

#include "core/core_settings.h"
#include "messaging/banners/user_banner_store.h"
#include "tests/support/manual_clock.h"
#include "tests/support/opened_links.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/kit/symbols.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

QVariantMap viewBannerWire(const QString& id, const QString& tone, bool dismissible, const QString& link) {
  QVariantMap wire{{"id", id},          {"campaign", "spring"},      {"tone", tone},
                   {"title", "Offer"},  {"message", "Save 20 %."},   {"ends_at", "2026-02-01T00:00:00.000Z"},
                   {"dismissible", dismissible}};
  if (!link.isEmpty()) {
    wire.insert("cta_label", "See offer");
    wire.insert("cta_url", link);
  }
  return wire;
}

class UserBannerViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    installManualClock();
    CoreSettings::shared().setRemoteConfigPayload(R"({"settings":{"user_banner.allowed_hosts":"www.example.com"}})");
  }

  UserBannerStore& store() { return UserBannerStore::shared(); }

  // The dashboard's content as the window shows it, with a tab page.
  std::unique_ptr<AppShellView> openShell() {
    AppShellView::Options options;
    options.supportChat = &chat;
    auto shell = std::make_unique<AppShellView>(std::move(options));
    shell->resize(960, 640);
    shell->show();
    settle(*shell);
    return shell;
  }

  static void settle(QWidget& widget) {
    TestEnvironment::processEvents();
    if (widget.layout()) widget.layout()->activate();
    TestEnvironment::processEvents();
  }

  static UserBannerView* bannerView(const AppShellView& shell) { return shell.bannerHost()->findChild<UserBannerView*>(); }

  TestService service;
  SupportChatController chat;
};

}  // namespace

TEST_F(UserBannerViewTest, EachToneHasItsSeverityAndSymbol) {
  const struct {
    const char* tone;
    ZovedBannerSeverity severity;
    SymbolName icon;
  } cases[] = {
      {"info", ZovedBannerSeverity::info, "megaphone.fill"},
      {"promo", ZovedBannerSeverity::promo, "gift.fill"},
      {"warning", ZovedBannerSeverity::warning, "exclamationmark.triangle.fill"},
  };
  auto shell = openShell();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tone);
    store().apply(viewBannerWire(QString("b-") + c.tone, c.tone, false, {}), "u-1");
    ZovedBanner* banner = bannerView(*shell)->banner();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->severity(), c.severity);
    EXPECT_EQ(banner->iconTile()->symbol(), c.icon);
    EXPECT_EQ(banner->titleText()->text(), "Offer");
    EXPECT_EQ(banner->messageText()->text(), "Save 20 %.");
  }
  // Without a title only the message shows.
  QVariantMap untitled = viewBannerWire("b-untitled", "info", false, {});
  untitled.remove("title");
  store().apply(untitled, "u-1");
  EXPECT_EQ(bannerView(*shell)->banner()->titleText(), nullptr);
}

// The button appears only for a link that passed the check; it opens the
// link in the browser, reports the click and leaves the banner in place.
TEST_F(UserBannerViewTest, TheButtonOpensOnlyAnAllowedLink) {
  OpenedLinks opened;
  auto shell = openShell();
  store().apply(viewBannerWire("b-refused", "promo", true, "https://shop.example.com/offer"), "u-1");
  ASSERT_NE(bannerView(*shell)->banner(), nullptr);
  EXPECT_EQ(bannerView(*shell)->banner()->primaryButton(), nullptr);

  store().apply(viewBannerWire("b-1", "promo", true, "https://www.example.com/offer?u={user_id}"), "u 1");
  QAbstractButton* button = bannerView(*shell)->banner()->primaryButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "See offer");
  EXPECT_EQ(button->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(opened.urls, QList<QUrl>{QUrl("https://www.example.com/offer?u=u%201")});
  const auto clicks = service.awaitEventProperties("user_banner_cta_clicked", 1);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks.front(), (QJsonObject{{"banner_id", "b-1"}, {"campaign", "spring"}}));
  EXPECT_NE(bannerView(*shell)->banner(), nullptr);
}

// The close button exists only on a dismissible banner; pressing it hides
// the banner and reports the dismissal.
TEST_F(UserBannerViewTest, OnlyADismissibleBannerCloses) {
  auto shell = openShell();
  store().apply(viewBannerWire("b-fixed", "warning", false, {}), "u-1");
  EXPECT_EQ(bannerView(*shell)->banner()->closeButton(), nullptr);

  store().apply(viewBannerWire("b-1", "warning", true, {}), "u-1");
  QAbstractButton* close = bannerView(*shell)->banner()->closeButton();
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->accessibleName(), "Dismiss");
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(bannerView(*shell)->banner(), nullptr);
  EXPECT_FALSE(bannerView(*shell)->isVisible());
  EXPECT_EQ(service.awaitEventProperties("user_banner_dismissed", 1).size(), 1u);
}

// Opening the dashboard twice in a run reports a banner once; another id is
// reported for itself. A banner the store holds while no dashboard is on
// screen is not reported.
TEST_F(UserBannerViewTest, TheShownEventGoesOncePerIdPerRun) {
  store().apply(viewBannerWire("b-1", "info", false, {}), "u-1");
  TestEnvironment::processEvents();
  EXPECT_TRUE(service.awaitEventProperties("user_banner_shown").empty());

  for (int visit = 0; visit < 2; ++visit) {
    auto shell = openShell();
    ASSERT_NE(bannerView(*shell)->banner(), nullptr);
    shell->hide();
    shell->show();
  }
  EXPECT_EQ(service.awaitEventProperties("user_banner_shown", 1).size(), 1u);

  auto shell = openShell();
  store().apply(viewBannerWire("b-2", "info", false, {}), "u-1");
  const auto shown = service.awaitEventProperties("user_banner_shown", 2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].value("banner_id").toString(), "b-2");
}

// Without a banner the host takes no room at all, the banner's outer
// spacing included; with one, the page moves down by the banner and its
// 16 pt top spacing, and the banner keeps 32 pt from each side.
TEST_F(UserBannerViewTest, TheBannerTakesNoRoomWhileHidden) {
  auto shell = openShell();
  EXPECT_EQ(shell->bannerHost()->height(), 0);
  EXPECT_EQ(shell->page()->mapTo(shell.get(), QPoint(0, 0)).y(), 0);

  store().apply(viewBannerWire("b-1", "info", true, {}), "u-1");
  settle(*shell);
  ZovedBanner* banner = bannerView(*shell)->banner();
  ASSERT_NE(banner, nullptr);
  const QRect inShell(banner->mapTo(shell.get(), QPoint(0, 0)), banner->size());
  EXPECT_EQ(inShell.top(), 16);
  EXPECT_EQ(inShell.left() - shell->bannerHost()->mapTo(shell.get(), QPoint(0, 0)).x(), 32);
  EXPECT_EQ(shell->bannerHost()->width() - (inShell.right() + 1 - shell->bannerHost()->x()), 32);
  EXPECT_EQ(shell->page()->mapTo(shell.get(), QPoint(0, 0)).y(), inShell.bottom() + 1);

  store().dismiss();
  settle(*shell);
  EXPECT_EQ(shell->bannerHost()->height(), 0);
  EXPECT_EQ(shell->page()->mapTo(shell.get(), QPoint(0, 0)).y(), 0);
}
