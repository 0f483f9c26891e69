/*
 * Holds no state and decides from the arguments; the built-in hosts alone come from the app's
 * configuration. allowedHosts builds the set that isAllowedLink expects. Both put names in lower
 * case, because the set lookup is case-sensitive.
 */
#include "messaging/banners/user_banner_policy.h"

#include "core/app_config.h"

namespace {

// Narrower than QString::trimmed: a line break stays in the text.
QString bannerPolicyTrimSpacesAndTabs(const QString& text) {
  auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isBlank(text.at(start))) ++start;
  while (end > start && isBlank(text.at(end - 1))) --end;
  return text.mid(start, end - start);
}

}  // namespace

QSet<QString> UserBannerPolicy::defaultAllowedHosts() {
  const QString host = AppConfig::websiteURL().host().toLower();
  if (host.isEmpty()) return {};
  const QString webPrefix = QStringLiteral("www.");
  const QString bare = host.startsWith(webPrefix) ? host.mid(webPrefix.size()) : host;
  if (bare.isEmpty()) return {};
  return {bare, webPrefix + bare};
}

QString UserBannerPolicy::visibilityRawValue(Visibility visibility) {
  switch (visibility) {
    case Visibility::visible: return QStringLiteral("visible");
    case Visibility::none: return QStringLiteral("none");
    case Visibility::disabled: return QStringLiteral("disabled");
    case Visibility::expired: return QStringLiteral("expired");
    case Visibility::dismissed: return QStringLiteral("dismissed");
  }
  return {};
}

UserBannerPolicy::Visibility UserBannerPolicy::visibility(const std::optional<UserBanner>& banner,
                                                          const QDateTime& now, bool enabled,
                                                          const QSet<QString>& dismissedIds) {
  // The order decides which reason is reported: a banner both ended and dismissed counts as
  // expired.
  if (!banner) return Visibility::none;
  if (!enabled) return Visibility::disabled;
  if (now >= banner->endsAt()) return Visibility::expired;
  if (banner->dismissible() && dismissedIds.contains(banner->id())) return Visibility::dismissed;
  return Visibility::visible;
}

QSet<QString> UserBannerPolicy::allowedHosts(const std::optional<QString>& setting) {
  if (!setting) return defaultAllowedHosts();
  QSet<QString> hosts;
  // Example: " A.com ,,b.com" gives "a.com" and "b.com"; a piece of blanks alone is dropped after
  // trimming.
  for (const QString& piece : setting->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString host = bannerPolicyTrimSpacesAndTabs(piece).toLower();
    if (!host.isEmpty()) hosts.insert(host);
  }
  return hosts;
}

bool UserBannerPolicy::isAllowedLink(const QUrl& url, const QSet<QString>& allowedHosts) {
  if (!url.isValid() || url.scheme().toLower() != QLatin1String("https")) return false;
  const QString host = url.host();
  if (host.isEmpty()) return false;
  return allowedHosts.contains(host.toLower());
}
