#pragma once

#include "messaging/banners/user_banner.h"
#include "ui/kit/banner.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class UserBannerStore;

// The server banner above every dashboard tab: the store's visible banner
// as a ZovedBanner, with the call-to-action button only for a link that
// passed the store's check and the close button only for a dismissible
// banner. Hidden, and so taking no room (its margins included), while no
// banner is visible. Tells the store each time it shows a banner. Made with
// its parent, so showing a banner never opens a window of its own.
class UserBannerView : public QWidget {
  Q_OBJECT

 public:
  // Over the shared store.
  explicit UserBannerView(QWidget* parent = nullptr);
  explicit UserBannerView(UserBannerStore& store, QWidget* parent = nullptr);
  // Fixed content without a store (snapshot scenes): the buttons do nothing.
  UserBannerView(const UserBanner& banner, std::optional<QUrl> link, QWidget* parent = nullptr);

  // The banner on show; null while hidden.
  ZovedBanner* banner() const { return banner_; }

  static ZovedBannerSeverity severity(UserBannerTone tone);
  static SymbolName icon(UserBannerTone tone);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render(const std::optional<UserBanner>& banner, const std::optional<QUrl>& link);
  void reportShown();

  QPointer<UserBannerStore> store_;
  ZovedBanner* banner_ = nullptr;
  // What banner_ was built from, so an unchanged banner is not rebuilt.
  std::optional<UserBanner> rendered_;
  std::optional<QUrl> renderedLink_;
};
