#pragma once

// The account's profile answers and sign-out reach the banner store: each
// answer's "banner" object with the user id goes to UserBannerStore::apply,
// a sign-out to clear. Set at launch, before the session is checked.
namespace UserBannerWiring {

void install();

}  // namespace UserBannerWiring
