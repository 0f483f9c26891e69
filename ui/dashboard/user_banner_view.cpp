/*
 * Turns the store's current banner and link into one ZovedBanner child and tells the store when
 * that child is on screen. Each change signal leads to render(), which removes, keeps or rebuilds
 * the child and then reports. showEvent() reports as well, for a banner that was built before the
 * view became visible. With fixed content store_ stays null, so nothing is reported and the button
 * actions find no store.
 */
#include "ui/dashboard/user_banner_view.h"

#include "messaging/banners/user_banner_store.h"
#include "ui/kit/tokens.h"

#include <QShowEvent>
#include <QVBoxLayout>

UserBannerView::UserBannerView(QWidget* parent) : UserBannerView(UserBannerStore::shared(), parent) {}

UserBannerView::UserBannerView(UserBannerStore& store, QWidget* parent) : QWidget(parent), store_(&store) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Spacing::contentH, Spacing::lg, Spacing::contentH, 0);
  layout->setSpacing(0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  // With `this` as context the connection ends with the view. The lambda runs only on the store's
  // own signal, so store_ is set there.
  connect(&store, &UserBannerStore::changed, this,
          [this] { render(store_->visibleBanner(), store_->visibleCTAURL()); });
  render(store.visibleBanner(), store.visibleCTAURL());
}

UserBannerView::UserBannerView(const UserBanner& banner, std::optional<QUrl> link, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Spacing::contentH, Spacing::lg, Spacing::contentH, 0);
  layout->setSpacing(0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  render(banner, link);
}

ZovedBannerSeverity UserBannerView::severity(UserBannerTone tone) {
  switch (tone) {
    case UserBannerTone::info: return ZovedBannerSeverity::info;
    case UserBannerTone::promo: return ZovedBannerSeverity::promo;
    case UserBannerTone::warning: return ZovedBannerSeverity::warning;
  }
  // Reached only by a value outside the enum, which is treated as info.
  return ZovedBannerSeverity::info;
}

SymbolName UserBannerView::icon(UserBannerTone tone) {
  switch (tone) {
    case UserBannerTone::info: return "megaphone.fill";
    case UserBannerTone::promo: return "gift.fill";
    case UserBannerTone::warning: return "exclamationmark.triangle.fill";
  }
  return "megaphone.fill";
}

void UserBannerView::render(const std::optional<UserBanner>& banner, const std::optional<QUrl>& link) {
  // Compare before the two fields below are overwritten, or every banner would look unchanged.
  const bool sameBanner = banner == rendered_ && link == renderedLink_;
  rendered_ = banner;
  renderedLink_ = link;
  if (!banner) {
    if (banner_) {
      banner_->hide();
      // The change can come from a click on this banner's own button, so it must outlive the
      // current call; hide() takes it off the screen meanwhile.
      banner_->deleteLater();
      banner_ = nullptr;
    }
    hide();
    return;
  }
  if (!sameBanner || !banner_) {
    if (banner_) {
      banner_->hide();
      banner_->deleteLater();
    }
    ZovedBanner::Content content;
    content.severity = severity(banner->tone());
    content.icon = icon(banner->tone());
    content.title = banner->title();
    content.message = banner->message();
    QPointer<UserBannerStore> store = store_;
    // The button needs both parts: a link without a label, or a label without a link, gives none.
    if (link && banner->ctaLabel()) {
      content.primaryTitle = *banner->ctaLabel();
      content.primaryAction = [store] {
        if (store) store->openCTA();
      };
    }
    if (banner->dismissible()) {
      content.onDismiss = [store] {
        if (store) store->dismiss();
      };
    }
    banner_ = new ZovedBanner(std::move(content), this);
    banner_->setAccessibleName(banner->title().value_or(banner->message()));
    if (QAbstractButton* close = banner_->closeButton()) close->setAccessibleName(tr("Dismiss"));
    layout()->addWidget(banner_);
  }
  // A view of its own (no parent) is shown by its owner.
  if (parentWidget()) show();
  reportShown();
}

void UserBannerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  reportShown();
}

// Both render() and showEvent() end here, so noteShown() can run more than once for the same
// banner.
void UserBannerView::reportShown() {
  // Only what is on screen counts: a view in a window not shown reports nothing.
  if (store_ && banner_ && isVisible()) store_->noteShown();
}
