/*
 * Keeps the outcome of an update check in the user defaults under three keys, reads it back, and
 * renders it as text fields for a report. The time is stored as seconds in a double, and load
 * refuses a record of which a part is absent.
 */
#include "install/update_check_record.h"

#include "platform/base/user_defaults.h"

#include <QTimeZone>

#include <cmath>
#include <utility>

namespace {

UserDefaults& recordDefaults(UserDefaults* defaults) { return defaults ? *defaults : UserDefaults::standard(); }

const QString& recordIsoFormat() {
  // T and Z are quoted literals, so the time must be turned to UTC before it is formatted, as
  // snapshotFields does.
  static const QString format = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");
  return format;
}

}  // namespace

UpdateCheckRecord::UpdateCheckRecord(QDateTime at, QString result, QString kind)
    : at(std::move(at)), result(std::move(result)), kind(std::move(kind)) {}

// isNoUpdateError counts when hasError is set; finding nothing newer arrives as an error too.
QString UpdateCheckRecord::resultOf(bool hasError, bool isNoUpdateError) {
  if (!hasError) return QStringLiteral("update_found");
  return isNoUpdateError ? QStringLiteral("up_to_date") : QStringLiteral("error");
}

void UpdateCheckRecord::save(UserDefaults* defaults) const {
  UserDefaults& store = recordDefaults(defaults);
  store.setDouble(atKey, static_cast<double>(at.toMSecsSinceEpoch()) / 1000.0);
  store.setString(resultKey, result);
  store.setString(kindKey, kind);
}

std::optional<UpdateCheckRecord> UpdateCheckRecord::load(UserDefaults* defaults) {
  UserDefaults& store = recordDefaults(defaults);
  const double seconds = store.doubleValue(atKey);
  // Written as a negated comparison so that NaN is refused as well.
  if (!(seconds > 0) || !std::isfinite(seconds)) return std::nullopt;
  const std::optional<QString> result = store.string(resultKey);
  const std::optional<QString> kind = store.string(kindKey);
  if (!result || !kind) return std::nullopt;
  // Parts of a millisecond are cut: 1.9996 s loads as 1999 ms.
  const auto ms = static_cast<qint64>(std::floor(seconds * 1000.0));
  return UpdateCheckRecord(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()), *result, *kind);
}

std::map<QString, QString> UpdateCheckRecord::snapshotFields() const {
  return {{QStringLiteral("update_last_check_at"), at.toUTC().toString(recordIsoFormat())},
          {QStringLiteral("update_last_check_result"), result},
          {QStringLiteral("update_last_check_kind"), kind}};
}
