/*
 * Keeps its data under three user-defaults keys and holds nothing in memory but one mutex. A
 * counted call goes through recordCall, which under that mutex refreshes the last-use time, adds
 * one to today's entry, drops the entries outside the seven-day window and stores the map again.
 * Counting and summing build their day keys with the same helpers, so an entry written for a day
 * is found again when the week is added up.
 */
#include "meetings/mcp/meet_mcp_settings.h"

#include "core/notification_names.h"
#include "meetings/config/meet_config_store.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/user_defaults.h"

#include <QDate>
#include <QSet>
#include <QTimeZone>
#include <QVariantMap>

namespace MeetMCPSettings {

namespace {

UserDefaults& defaults() { return UserDefaults::standard(); }

// A count stored as text or as a floating-point number such as 3.0 is refused here, so it never
// enters a sum.
bool isIntegerValue(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

// The stored counts; an entry that is not an integer counts as absent.
QVariantMap storedDailyCalls() {
  QVariantMap counts;
  const std::optional<QVariantMap> stored = defaults().dictionary(dailyCallsKey);
  if (!stored) return counts;
  for (auto it = stored->begin(); it != stored->end(); ++it) {
    if (isIntegerValue(it.value())) counts.insert(it.key(), it.value().toLongLong());
  }
  return counts;
}

// A missing date is written with zeros.
QString keyOfDay(const QDate& day) {
  if (!day.isValid()) return QStringLiteral("0000-00-00");
  return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

// Calendar days, not 24-hour steps: across a daylight-saving change a step
// of 86,400 s can land two days back and leave one day out.
QSet<QString> lastSevenDayKeys(const QDateTime& now) {
  QSet<QString> keys;
  const QDate today = now.toLocalTime().date();
  // Today is the first of the seven: for 2 March 2025 the keys run from 2025-03-02 back to
  // 2025-02-24.
  for (int back = 0; back < 7; ++back) keys.insert(keyOfDay(today.addDays(-back)));
  return keys;
}

double secondsSince1970(const QDateTime& date) { return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0; }

void postAppSettingsDidChange() {
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}

}  // namespace

bool isEnabled(bool defaultOn) { return defaults().storedBool(enabledKey).value_or(defaultOn); }

bool isEnabled() { return isEnabled(MeetConfigStore::snapshot().mcp.defaultOn); }

void setEnabled(bool enabled) {
  defaults().setBool(enabledKey, enabled);
  NotificationCenter::defaultCenter().post(NotificationName::meetingSettingsDidChange);
}

std::optional<QDateTime> lastUsedAt() {
  const double seconds = defaults().doubleValue(lastUsedKey);
  // Written as a negated test so that a NaN is turned away too; seconds <= 0 would let it through
  // to the cast.
  if (!(seconds > 0)) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), Qt::UTC);
}

void recordCall(const QDateTime& now) {
  bool lastUseWritten = false;
  {
    // Two workers that both read a count of 4 would both store 5, so reading, adding and storing
    // stay under one lock.
    std::lock_guard lock(countLock());
    const double nowSeconds = secondsSince1970(now);
    // With 1000 stored, a call at 1059 leaves the time alone and one at 1060 rewrites it.
    if (nowSeconds - defaults().doubleValue(lastUsedKey) >= 60) {
      defaults().setDouble(lastUsedKey, nowSeconds);
      lastUseWritten = true;
    }

    QVariantMap counts = storedDailyCalls();
    const QString today = dayKey(now);
    counts.insert(today, counts.value(today, qint64{0}).toLongLong() + 1);
    const QSet<QString> keep = lastSevenDayKeys(now);
    // erase returns the entry after the removed one, so the iterator must not be advanced again.
    // Today's key is in the kept set, so the new count survives.
    for (auto it = counts.begin(); it != counts.end();) {
      it = keep.contains(it.key()) ? std::next(it) : counts.erase(it);
    }
    defaults().set(dailyCallsKey, counts);
  }
  // Outside the lock and on the main thread: observers update windows, and
  // one that counted a call of its own would otherwise deadlock.
  if (!lastUseWritten) return;
  if (MainQueue::isMainThread()) {
    postAppSettingsDidChange();
  } else {
    MainQueue::async(postAppSettingsDidChange);
  }
}

qint64 callsLast7Days(const QDateTime& now) {
  const QSet<QString> keys = lastSevenDayKeys(now);
  const QVariantMap counts = storedDailyCalls();
  qint64 sum = 0;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (keys.contains(it.key())) sum += it.value().toLongLong();
  }
  return sum;
}

QString dayKey(const QDateTime& date) { return keyOfDay(date.isValid() ? date.toLocalTime().date() : QDate()); }

std::mutex& countLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace MeetMCPSettings
