#pragma once

#include "messaging/banners/user_banner.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// The pure decisions about a server banner: whether it shows and why not,
// which hosts its link may point to, and whether a link passes. The store
// reads the remote values and passes them in.
class UserBannerPolicy {
 public:
  UserBannerPolicy() = delete;

  // Remote-configuration keys.
  struct Key {
    static inline const QString enabled = QStringLiteral("user_banner.enabled");
    static inline const QString allowedHosts = QStringLiteral("user_banner.allowed_hosts");
  };

  // Banners are on while the flag is absent.
  static constexpr bool defaultEnabled = true;
  // The deployment's public web-site host (AppConfig::websiteURL()), bare
  // and with "www." in front, lower case.
  static QSet<QString> defaultAllowedHosts();

  enum class Visibility { visible, none, disabled, expired, dismissed };
  static QString visibilityRawValue(Visibility visibility);

  // No banner, switched off, ended (at `endsAt` exactly too), closed by the
  // user (dismissible banners only), else visible; in that order.
  static Visibility visibility(const std::optional<UserBanner>& banner, const QDateTime& now, bool enabled,
                               const QSet<QString>& dismissedIds);

  // No setting: the built-in hosts. A setting: its comma-separated names,
  // trimmed of spaces and tabs, lower case, empty ones dropped; a setting
  // that names none allows none.
  static QSet<QString> allowedHosts(const std::optional<QString>& setting);

  // https only (any case), and the host, lower case, exactly one of the
  // allowed names: no subdomains. Port, user, path, query and fragment play
  // no part.
  static bool isAllowedLink(const QUrl& url, const QSet<QString>& allowedHosts);
};
