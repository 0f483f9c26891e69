/*
 * Reads a banner from the server's map or from cached JSON, and writes the cached JSON. fromWire
 * is lenient: an unusable optional field falls back to a default or to none. fromCacheJson is
 * strict: one field of the wrong type refuses the whole record. Both end in the constructor, which
 * turns the end into UTC and keeps the label and link template paired. toCacheJson and
 * fromCacheJson share key names and the epoch offset, so they must change together.
 */
#include "messaging/banners/user_banner.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace {

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC, the cache form's origin.
constexpr double kBannerReferenceEpochOffset = 978307200.0;

// A string value trimmed at both ends; none for an empty result, a missing
// key, null or any other type.
std::optional<QString> bannerWireText(const QVariantMap& wire, const QString& key) {
  const auto it = wire.constFind(key);
  if (it == wire.constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
  QString text = it->toString().trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// A missing key gives none and leaves the flag alone; any other non-string, null included, gives
// none and sets it. The flag is never cleared here, so one bool can collect the outcome of several
// calls.
std::optional<QString> bannerCacheOptionalText(const QJsonObject& json, const QString& key, bool* typeError) {
  const QJsonValue value = json.value(key);
  if (value.isUndefined()) return std::nullopt;
  if (!value.isString()) {
    *typeError = true;
    return std::nullopt;
  }
  return value.toString();
}

}  // namespace

QString userBannerToneRawValue(UserBannerTone tone) {
  switch (tone) {
    case UserBannerTone::info: return QStringLiteral("info");
    case UserBannerTone::promo: return QStringLiteral("promo");
    case UserBannerTone::warning: return QStringLiteral("warning");
  }
  return {};
}

std::optional<UserBannerTone> userBannerToneFromRawValue(const QString& raw) {
  // Compares through userBannerToneRawValue, so the spellings live in one place. A new tone must
  // join this list too, or reading it back would fail.
  for (UserBannerTone tone : {UserBannerTone::info, UserBannerTone::promo, UserBannerTone::warning}) {
    if (userBannerToneRawValue(tone) == raw) return tone;
  }
  return std::nullopt;
}

UserBanner::UserBanner(QString id, QString campaign, UserBannerTone tone, std::optional<QString> title,
                       QString message, std::optional<QString> ctaLabel, std::optional<QString> ctaURLTemplate,
                       bool dismissible, QDateTime endsAt)
    : id_(std::move(id)),
      campaign_(std::move(campaign)),
      tone_(tone),
      title_(std::move(title)),
      message_(std::move(message)),
      dismissible_(dismissible),
      endsAt_(endsAt.toUTC()) {
  // Tests presence, not content: an empty string read from the cache still counts as a label or a
  // template.
  if (ctaLabel && ctaURLTemplate) {
    ctaLabel_ = std::move(ctaLabel);
    ctaURLTemplate_ = std::move(ctaURLTemplate);
  }
}

std::optional<UserBanner> UserBanner::fromWire(const QVariantMap& wire) {
  const std::optional<QString> id = bannerWireText(wire, QStringLiteral("id"));
  if (!id) return std::nullopt;
  const std::optional<QString> message = bannerWireText(wire, QStringLiteral("message"));
  if (!message) return std::nullopt;
  // Read directly and not through bannerWireText, so blanks around the value stay and make
  // parseInstant refuse it.
  const auto endsValue = wire.constFind(QStringLiteral("ends_at"));
  if (endsValue == wire.constEnd() || endsValue->typeId() != QMetaType::QString) return std::nullopt;
  const std::optional<QDateTime> endsAt = parseInstant(endsValue->toString());
  if (!endsAt) return std::nullopt;

  const QString campaign = bannerWireText(wire, QStringLiteral("campaign")).value_or(QString());
  UserBannerTone tone = UserBannerTone::info;
  if (const auto raw = bannerWireText(wire, QStringLiteral("tone"))) {
    // An unknown tone still gives a banner here, while fromCacheJson refuses it.
    tone = userBannerToneFromRawValue(*raw).value_or(UserBannerTone::info);
  }
  const auto dismissible = wire.constFind(QStringLiteral("dismissible"));
  // Only a real boolean counts; the text "true" or the number 1 leaves the banner not dismissible.
  const bool isDismissible =
      dismissible != wire.constEnd() && dismissible->typeId() == QMetaType::Bool && dismissible->toBool();
  return UserBanner(*id, campaign, tone, bannerWireText(wire, QStringLiteral("title")), *message,
                    bannerWireText(wire, QStringLiteral("cta_label")), bannerWireText(wire, QStringLiteral("cta_url")),
                    isDismissible, *endsAt);
}

// Example: "2025-03-01T10:00:00.5+02:30" gives 500 milliseconds and an offset of 9000 seconds,
// hence 07:30:00.500 UTC.
std::optional<QDateTime> UserBanner::parseInstant(const QString& text) {
  // [0-9], not \d: \d would take digits of every script.
  // Anchored whole: "$" alone would also let a trailing line break through.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
      "([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]+))?(Z|[+-][0-9]{2}:?[0-9]{2})")));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const int hour = match.captured(4).toInt();
  const int minute = match.captured(5).toInt();
  const int second = match.captured(6).toInt();
  const QString fraction = match.captured(7);
  // Cut to three digits, not rounded, and padded on the right: "5" becomes "500", "1239" becomes
  // "123". Without the padding ".5" would read as 5 milliseconds.
  const int millisecond = fraction.isEmpty() ? 0 : fraction.left(3).leftJustified(3, QLatin1Char('0')).toInt();
  const QTime time(hour, minute, second, millisecond);
  // The pattern checks only digit counts; month 13, 30 February, hour 24 or second 60 is refused
  // here.
  if (!date.isValid() || !time.isValid()) return std::nullopt;

  int offsetSeconds = 0;
  if (const QString zone = match.captured(8); zone != QLatin1String("Z")) {
    // With the colon gone, "+0530" and "+05:30" both leave "0530", so the same two cuts fit either
    // spelling.
    const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
    const int offsetHours = digits.left(2).toInt();
    const int offsetMinutes = digits.mid(2, 2).toInt();
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
  }
  // The captured time is local to its zone, so an offset east of UTC is subtracted and one to the
  // west is added.
  return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

QJsonObject UserBanner::toCacheJson() const {
  // An end at 2001-01-02 00:00:00 UTC is written as 86400.
  QJsonObject json{
      {QStringLiteral("id"), id_},
      {QStringLiteral("campaign"), campaign_},
      {QStringLiteral("tone"), userBannerToneRawValue(tone_)},
      {QStringLiteral("message"), message_},
      {QStringLiteral("dismissible"), dismissible_},
      {QStringLiteral("endsAt"), double(endsAt_.toMSecsSinceEpoch()) / 1000.0 - kBannerReferenceEpochOffset},
  };
  if (title_) json.insert(QStringLiteral("title"), *title_);
  if (ctaLabel_) json.insert(QStringLiteral("ctaLabel"), *ctaLabel_);
  if (ctaURLTemplate_) json.insert(QStringLiteral("ctaURLTemplate"), *ctaURLTemplate_);
  return json;
}

std::optional<UserBanner> UserBanner::fromCacheJson(const QJsonObject& json) {
  const QJsonValue id = json.value(QStringLiteral("id"));
  const QJsonValue campaign = json.value(QStringLiteral("campaign"));
  const QJsonValue tone = json.value(QStringLiteral("tone"));
  const QJsonValue message = json.value(QStringLiteral("message"));
  const QJsonValue dismissible = json.value(QStringLiteral("dismissible"));
  const QJsonValue endsAt = json.value(QStringLiteral("endsAt"));
  // The campaign must be a string but may be empty, because fromWire gives an empty one when the
  // server sends none.
  if (!id.isString() || !campaign.isString() || !tone.isString() || !message.isString() || !dismissible.isBool() ||
      !endsAt.isDouble()) {
    return std::nullopt;
  }
  const std::optional<UserBannerTone> knownTone = userBannerToneFromRawValue(tone.toString());
  if (!knownTone || id.toString().isEmpty() || message.toString().isEmpty()) return std::nullopt;
  // The bound checked next also keeps the later product with 1000 near 1e17 at most, which fits
  // the 64-bit result of llround.
  const double seconds = endsAt.toDouble() + kBannerReferenceEpochOffset;
  // Beyond what a date can hold, the record is not ours.
  if (!std::isfinite(seconds) || std::abs(seconds) > 1e14) return std::nullopt;

  bool typeError = false;
  auto title = bannerCacheOptionalText(json, QStringLiteral("title"), &typeError);
  auto ctaLabel = bannerCacheOptionalText(json, QStringLiteral("ctaLabel"), &typeError);
  auto ctaURLTemplate = bannerCacheOptionalText(json, QStringLiteral("ctaURLTemplate"), &typeError);
  if (typeError) return std::nullopt;
  return UserBanner(id.toString(), campaign.toString(), *knownTone, std::move(title), message.toString(),
                    std::move(ctaLabel), std::move(ctaURLTemplate), dismissible.toBool(),
                    QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC));
}
