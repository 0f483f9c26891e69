/*
 * Puts a constant banner on the dashboard shell, in three tones with a full and a plain form of
 * each. The tone picks the texts, the full flag decides which optional parts are present, and the
 * shell scene calls back with the host widget to create the view. The functions at the end are
 * just the six combinations.
 */
#include "snapshots/user_banner_scenes.h"

#include "snapshots/shell_scenes.h"
#include "ui/dashboard/user_banner_view.h"

namespace {

// Plain pointers are enough here because they refer to string literals, which live as long as the
// program.
struct BannerSceneText {
  const char* title;
  const char* message;
  const char* button;
};

BannerSceneText bannerSceneText(UserBannerTone tone) {
  switch (tone) {
    case UserBannerTone::info:
      return {"Scheduled maintenance", "Transcription may be slower on Sunday between 02:00 and 04:00 UTC.",
              "Details"};
    case UserBannerTone::promo:
      return {"Two months of Pro, on us", "Invite a colleague this week and you both get two months of Pro.",
              "Invite"};
    case UserBannerTone::warning:
      return {"Your plan ends in 3 days", "Renew now to keep meeting notes and cloud transcription.", "Renew"};
  }
  // Reached just for a value outside the three tones. The switch has no default, so a compiler can
  // warn when a new tone is added without a text.
  return {"", "", ""};
}

// A fixed banner on the shell; no store, no settings.
std::unique_ptr<QWidget> bannerShell(UserBannerTone tone, bool full) {
  const BannerSceneText text = bannerSceneText(tone);
  // One flag drives title, button text, link and the last Boolean together, so a plain banner
  // keeps nothing but its message. The message is set in both forms.
  const UserBanner banner(QStringLiteral("scene-banner"), QStringLiteral("scene"), tone,
                          full ? std::optional<QString>(QString::fromUtf8(text.title)) : std::nullopt,
                          QString::fromUtf8(text.message),
                          full ? std::optional<QString>(QString::fromUtf8(text.button)) : std::nullopt,
                          full ? std::optional<QString>(QStringLiteral("https://www.example.com/offer")) : std::nullopt,
                          full, QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
  const std::optional<QUrl> link = full ? std::optional<QUrl>(QUrl(QStringLiteral("https://www.example.com/offer")))
                                        : std::nullopt;
  // Banner and link are captured by value, so the callback does not depend on this function's
  // locals. The view gets the host as its parent, which then owns it.
  return dashboardShellScene([banner, link](QWidget* host) { return new UserBannerView(banner, link, host); });
}

}  // namespace

std::unique_ptr<QWidget> makeUserBannerInfo() { return bannerShell(UserBannerTone::info, true); }
std::unique_ptr<QWidget> makeUserBannerInfoPlain() { return bannerShell(UserBannerTone::info, false); }
std::unique_ptr<QWidget> makeUserBannerPromo() { return bannerShell(UserBannerTone::promo, true); }
std::unique_ptr<QWidget> makeUserBannerPromoPlain() { return bannerShell(UserBannerTone::promo, false); }
std::unique_ptr<QWidget> makeUserBannerWarning() { return bannerShell(UserBannerTone::warning, true); }
std::unique_ptr<QWidget> makeUserBannerWarningPlain() { return bannerShell(UserBannerTone::warning, false); }
