#include "keyboard/key_activity_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

const std::array<DailyAppCounts::Field, 17>& DailyAppCounts::fields() {
  static const std::array<Field, 17> table{{
      {&DailyAppCounts::typingSessions, "typingSessions", "typing_sessions"},
      {&DailyAppCounts::shortTypingSessions, "shortTypingSessions", "short_typing_sessions"},
      {&DailyAppCounts::typingKeys, "typingKeys", "typing_keys"},
      {&DailyAppCounts::typingSeconds, "typingSeconds", "typing_seconds"},
      {&DailyAppCounts::dictations, "dictations", "dictations"},
      {&DailyAppCounts::dictationsCorrected, "dictationsCorrected", "dictations_corrected"},
      {&DailyAppCounts::dictationsUndone, "dictationsUndone", "dictations_undone"},
      {&DailyAppCounts::dictationsKeptTyping, "dictationsKeptTyping", "dictations_kept_typing"},
      {&DailyAppCounts::dictationsSent, "dictationsSent", "dictations_sent"},
      {&DailyAppCounts::dictationsUntouched, "dictationsUntouched", "dictations_untouched"},
      {&DailyAppCounts::correctionDeleteKeys, "correctionDeleteKeys", "correction_delete_keys"},
      {&DailyAppCounts::afterPasteTypedKeys, "afterPasteTypedKeys", "after_paste_typed_keys"},
      {&DailyAppCounts::undoAfterPaste, "undoAfterPaste", "undo_after_paste"},
      {&DailyAppCounts::afterPasteMoves, "afterPasteMoves", "after_paste_moves"},
      {&DailyAppCounts::imeKeys, "imeKeys", "ime_keys"},
      {&DailyAppCounts::secureInputSeconds, "secureInputSeconds", "secure_input_seconds"},
      {&DailyAppCounts::tapReenabled, "tapReenabled", "tap_reenabled"},
  }};
  return table;
}

void DailyAppCounts::add(const DailyAppCounts& other) {
  for (const Field& f : fields()) this->*f.member = saturatingAdd(this->*f.member, other.*f.member);
}

QVariantMap DailyAppCounts::properties() const {
  QVariantMap out;
  for (const Field& f : fields()) out.insert(QString::fromLatin1(f.rowKey), QVariant::fromValue<qint64>(this->*f.member));
  return out;
}

DayStamp DayStamp::of(const QDateTime& instant, const QTimeZone& timeZone) {
  const QDateTime local = instant.toTimeZone(timeZone);
  const QDate d = local.date();
  DayStamp stamp;
  stamp.date = QString::asprintf("%04d-%02d-%02d", d.isValid() ? d.year() : 0, d.isValid() ? d.month() : 0,
                                 d.isValid() ? d.day() : 0);
  stamp.tzOffsetMin = timeZone.offsetFromUtc(instant) / 60;
  return stamp;
}

void KeyActivityStore::update(const DayStamp& day, const QString& app,
                              const std::function<void(DailyAppCounts&)>& mutation) {
  for (DayRecord& record : days) {
    if (record.day.date == day.date) {
      mutation(record.apps[app]);
      return;
    }
  }
  DayRecord record{day, {}};
  mutation(record.apps[app]);
  days.push_back(std::move(record));
  std::stable_sort(days.begin(), days.end(), [](const DayRecord& a, const DayRecord& b) { return a.day.date < b.day.date; });
}

void KeyActivityStore::remove(const QString& date) {
  std::erase_if(days, [&](const DayRecord& r) { return r.day.date == date; });
}

void KeyActivityStore::prune() {
  if (days.size() > std::size_t(keepDays)) days.erase(days.begin(), days.end() - keepDays);
}

QByteArray KeyActivityStore::toJson() const {
  QJsonArray array;
  for (const DayRecord& record : days) {
    QJsonObject apps;
    for (const auto& [name, counts] : record.apps) {
      QJsonObject c;
      for (const auto& f : DailyAppCounts::fields()) c.insert(QString::fromLatin1(f.fileKey), qint64(counts.*f.member));
      apps.insert(name, c);
    }
    QJsonObject day{{QStringLiteral("date"), record.day.date}, {QStringLiteral("tzOffsetMin"), record.day.tzOffsetMin}};
    array.append(QJsonObject{{QStringLiteral("day"), day}, {QStringLiteral("apps"), apps}});
  }
  return QJsonDocument(QJsonObject{{QStringLiteral("days"), array}}).toJson(QJsonDocument::Compact);
}

namespace {

std::optional<qint64> integer(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.2e18) return std::nullopt;
  return static_cast<qint64>(d);
}

}  // namespace

std::optional<KeyActivityStore> KeyActivityStore::fromJson(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonValue daysValue = doc.object().value(QStringLiteral("days"));
  if (!daysValue.isArray()) return std::nullopt;
  KeyActivityStore store;
  for (const QJsonValue& dayValue : daysValue.toArray()) {
    if (!dayValue.isObject()) return std::nullopt;
    const QJsonObject dayObject = dayValue.toObject();
    const QJsonValue stampValue = dayObject.value(QStringLiteral("day"));
    const QJsonValue appsValue = dayObject.value(QStringLiteral("apps"));
    if (!stampValue.isObject() || !appsValue.isObject()) return std::nullopt;
    const QJsonObject stamp = stampValue.toObject();
    const QJsonValue date = stamp.value(QStringLiteral("date"));
    const auto offset = integer(stamp.value(QStringLiteral("tzOffsetMin")));
    if (!date.isString() || !offset) return std::nullopt;
    DayRecord record{DayStamp{date.toString(), static_cast<int>(*offset)}, {}};
    const QJsonObject apps = appsValue.toObject();
    for (auto it = apps.begin(); it != apps.end(); ++it) {
      if (!it.value().isObject()) return std::nullopt;
      const QJsonObject c = it.value().toObject();
      DailyAppCounts counts;
      for (const auto& f : DailyAppCounts::fields()) {
        const auto value = integer(c.value(QString::fromLatin1(f.fileKey)));
        if (!value) return std::nullopt;
        counts.*f.member = *value;
      }
      record.apps[it.key()] = counts;
    }
    store.days.push_back(std::move(record));
  }
  return store;
}
