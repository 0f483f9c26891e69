/*
 * Sets the two shared account hooks; an absent banner is passed on too, as an empty optional, so
 * apply handles that case.
 */
#include "app/user_banner_wiring.h"

#include "account/account_hooks.h"
#include "messaging/banners/user_banner_store.h"

namespace UserBannerWiring {

void install() {
  AccountHooks& hooks = AccountHooks::shared();
  hooks.profileReceived = [](const std::optional<QVariantMap>& banner, const QString& userId) {
    UserBannerStore::shared().apply(banner, userId);
  };
  hooks.signedOut = [] { UserBannerStore::shared().clear(); };
}

}  // namespace UserBannerWiring
