#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <optional>

// How a server banner looks.
enum class UserBannerTone { info, promo, warning };

QString userBannerToneRawValue(UserBannerTone tone);
// Exact, case-sensitive.
std::optional<UserBannerTone> userBannerToneFromRawValue(const QString& raw);

// The one message banner the account service can attach to the signed-in
// user's profile ("banner" of GET /zoved/me), as an immutable value.
// A call to action has both its label and its link template or neither.
class UserBanner {
 public:
  // Drops a call-to-action label without a link template, and a template
  // without a label.
  UserBanner(QString id, QString campaign, UserBannerTone tone, std::optional<QString> title, QString message,
             std::optional<QString> ctaLabel, std::optional<QString> ctaURLTemplate, bool dismissible,
             QDateTime endsAt);

  // The wire object; none when "id", "message" or "ends_at" is unusable.
  // Pure: an end in the past still gives a banner.
  static std::optional<UserBanner> fromWire(const QVariantMap& wire);

  // The instant of "ends_at", read as it is (not trimmed): year-month-day,
  // "T", hours:minutes:seconds, optional fractional seconds (any number of
  // digits, kept to the millisecond), then "Z" or a numeric offset written
  // "+hhmm" or "+hh:mm". A value without a zone designator is refused, as
  // its instant is unknown.
  static std::optional<QDateTime> parseInstant(const QString& text);

  // The cache form: camelCase keys, "endsAt" as seconds since
  // 2001-01-01 00:00:00 UTC; optional fields only when present.
  QJsonObject toCacheJson() const;
  // None when a required key is missing or of another type, the tone is
  // unknown, or the id or message is empty.
  static std::optional<UserBanner> fromCacheJson(const QJsonObject& json);

  const QString& id() const { return id_; }
  const QString& campaign() const { return campaign_; }
  UserBannerTone tone() const { return tone_; }
  const std::optional<QString>& title() const { return title_; }
  const QString& message() const { return message_; }
  const std::optional<QString>& ctaLabel() const { return ctaLabel_; }
  const std::optional<QString>& ctaURLTemplate() const { return ctaURLTemplate_; }
  bool dismissible() const { return dismissible_; }
  const QDateTime& endsAt() const { return endsAt_; }

  bool operator==(const UserBanner& other) const = default;

 private:
  QString id_;
  QString campaign_;
  UserBannerTone tone_;
  std::optional<QString> title_;
  QString message_;
  std::optional<QString> ctaLabel_;
  std::optional<QString> ctaURLTemplate_;
  bool dismissible_;
  QDateTime endsAt_;
};
