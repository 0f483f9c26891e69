#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class SerialQueue;

// The user's settings: typed values by key, kept in one JSON document that
// is rewritten atomically on every change. The change is in the file when
// the call returns (another process, or a start after a kill, reads it);
// putting it on the disk (fdatasync) waits on a thread of its own, one
// sync for a burst of changes, and the last one is waited for when the
// object goes (at quit). Values are bool, integer (qint64),
// double, string, data (QByteArray), date (QDateTime, UTC), array
// (QVariantList) and dictionary (QVariantMap) of these.
//
// Reads follow the platform's rules: a value of another type reads as the
// type's empty value (false, 0, none), with the numeric and textual
// conversions noted below. Registered defaults answer for keys that are not
// stored; they are never written to the document.
//
// A document that does not parse (or holds entries that do not decode) reads
// as empty, or without those entries; before the next write replaces it, the
// file is kept beside it as "<name>.unreadable-<UTC time>", owner-only, so
// nothing the user had is lost silently. A file that cannot be opened or
// read at all (no permission, a folder, a loop of links) reads as empty too,
// and is moved, as it is, to that name before the next write; while it cannot
// be kept, nothing is written over it.
class UserDefaults {
 public:
  explicit UserDefaults(QString filePath);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The standard defaults: `<AppPaths::configDir()>/user-defaults.json`.
  static UserDefaults& standard();
  static std::unique_ptr<UserDefaults> makeShared();

  const QString& filePath() const { return filePath_; }

  // The object as stored (or registered); invalid when neither.
  QVariant object(const QString& key) const;
  bool contains(const QString& key) const { return object(key).isValid(); }

  // bool: true/false as is; numbers are true when not zero; the strings
  // "true", "yes", "1" (any case) are true. Anything else is false.
  bool boolValue(const QString& key) const;
  // The value only when it is stored as a Boolean; none when unset or of
  // another type (for the keys that read true unless they hold false).
  std::optional<bool> storedBool(const QString& key) const;
  // integer: integers as is, doubles truncated, numeric strings parsed;
  // anything else 0.
  qint64 integer(const QString& key) const;
  // double: numbers as is, numeric strings parsed; anything else 0.
  double doubleValue(const QString& key) const;
  // string: strings as is, numbers as their decimal text; anything else none.
  std::optional<QString> string(const QString& key) const;
  std::optional<QByteArray> data(const QString& key) const;
  std::optional<QDateTime> date(const QString& key) const;
  std::optional<QVariantList> array(const QString& key) const;
  std::optional<QVariantMap> dictionary(const QString& key) const;

  void set(const QString& key, const QVariant& value);
  void setBool(const QString& key, bool value) { set(key, QVariant(value)); }
  void setInteger(const QString& key, qint64 value) { set(key, QVariant(value)); }
  void setDouble(const QString& key, double value) { set(key, QVariant(value)); }
  void setString(const QString& key, const QString& value) { set(key, QVariant(value)); }
  void setData(const QString& key, const QByteArray& value) { set(key, QVariant(value)); }
  void remove(const QString& key);
  // The values at once for this process's readers; the file is written
  // on the sync thread, one write for every change made before it begins
  // (a burst of counters at each dictation), and by the time the object
  // goes. For values no other process needs the moment they change.
  void setLater(const QVariantMap& values);

  void registerDefaults(const QVariantMap& defaults);

  // Re-reads the document from disk (another process may have written it).
  void reload();
  // Returns once every change made so far is on the disk.
  void flush();

 private:
  // Under fileMutex_ and mutex_.
  void load();
  // Writes the values as they are now; under fileMutex_, not mutex_.
  bool save();
  // False when the file could not be kept aside; under fileMutex_.
  bool keepUnreadableCopy();
  // The file written, and its sync asked of the sync thread.
  void syncSoon(const QString& writtenPath);
  // The write of setLater's values, on the sync thread.
  void writeLater();

  QString filePath_;
  // Guards the values; held for moments only, never across the disk.
  mutable std::mutex mutex_;
  // Guards the file and what load() found of it (keepBeforeWrite_,
  // unreadableReason_); taken before mutex_, never after it.
  std::mutex fileMutex_;
  QVariantMap values_;
  QVariantMap registered_;
  // The file on disk holds what load() could not read; kept aside before
  // the next write.
  bool keepBeforeWrite_ = false;
  QString unreadableReason_;
  // Syncs of written files run here; one is queued at most.
  std::unique_ptr<SerialQueue> syncs_;
  std::shared_ptr<std::atomic<bool>> syncQueued_ = std::make_shared<std::atomic<bool>>(false);
  // A write of setLater's is queued and not begun; under mutex_.
  bool writeQueued_ = false;
};
