/*
 * Keeps typed settings in memory and mirrors them to one JSON file. Lookups try the stored values
 * first, then the registered defaults, without touching the disk. Changes go into the map under
 * mutex_; save(), run under fileMutex_, then snapshots the map, encodes it and renames a new file
 * into place. One SerialQueue syncs that file to disk afterwards and also runs the batched writes
 * of setLater. Where both mutexes are held, fileMutex_ is taken first. A file that did not load in
 * full is kept aside before a write replaces it.
 */
#include "platform/base/user_defaults.h"

#include "platform/base/app_paths.h"
#include "platform/base/file_sync.h"
#include "platform/base/json_values.h"
#include "platform/base/kept_aside_file.h"
#include "platform/base/log.h"
#include "platform/base/serial_queue.h"
#include "platform/base/shared_instances.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryFile>

#include <cmath>
#include <cstdio>

// Each value is written as a one-member object naming its type, so that the
// types survive the round trip (JSON alone cannot tell 1 from 1.0, or text
// from data or dates): {"int":"5"}, {"double":5.5}, {"bool":true},
// {"string":"x"}, {"data":"<base64>"}, {"date":"<ISO 8601 UTC>"},
// {"array":[...]}, {"dict":{...}}.
namespace {

const Log& userDefaultsLog() {
  static const Log l(QStringLiteral("UserDefaults"));
  return l;
}

// Gives none for a type the format cannot hold; set and setLater also call it just to test a
// value. Narrower types widen on the round trip: a UInt comes back as qint64, a Float as double, a
// QStringList as QVariantList.
std::optional<QJsonValue> encode(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool:
      return QJsonObject{{"bool", value.toBool()}};
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
      // Kept as text because a JSON number is commonly read as a double, which is exact only up to
      // 2^53: 9007199254740993 would come back as 9007199254740992.
      return QJsonObject{{"int", QString::number(value.toLongLong())}};
    case QMetaType::ULongLong:
      // Above the qint64 maximum, 9223372036854775807, the value is stored as the nearest double
      // and is a double after the next load.
      if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
        return QJsonObject{{"double", static_cast<double>(value.toULongLong())}};
      return QJsonObject{{"int", QString::number(value.toLongLong())}};
    case QMetaType::Double:
    case QMetaType::Float: {
      double d = value.toDouble();
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(d)) return std::nullopt;
      return QJsonObject{{"double", d}};
    }
    case QMetaType::QString:
      return QJsonObject{{"string", value.toString()}};
    case QMetaType::QByteArray:
      return QJsonObject{{"data", QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
      return QJsonObject{{"date", value.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      QJsonArray out;
      for (const QVariant& v : value.toList()) {
        auto e = encode(v);
        // One element that cannot be encoded fails the whole container, so a list is not stored
        // with a gap in it.
        if (!e) return std::nullopt;
        out.append(*e);
      }
      return QJsonObject{{"array", out}};
    }
    case QMetaType::QVariantMap: {
      QJsonObject out;
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) {
        auto e = encode(it.value());
        if (!e) return std::nullopt;
        out.insert(it.key(), *e);
      }
      return QJsonObject{{"dict", out}};
    }
    default:
      return std::nullopt;
  }
}

std::optional<QVariant> decode(const QJsonValue& json) {
  if (!json.isObject()) return std::nullopt;
  const QJsonObject o = json.toObject();
  // Exactly one member, the type name, is accepted. A known type with the wrong kind of payload,
  // such as {"int":5} with a bare number, matches no branch and falls through to the final none.
  if (o.size() != 1) return std::nullopt;
  const QString type = o.begin().key();
  const QJsonValue v = o.begin().value();
  if (type == "bool" && v.isBool()) return QVariant(v.toBool());
  if (type == "int" && v.isString()) {
    bool ok = false;
    qint64 i = v.toString().toLongLong(&ok);
    if (ok) return QVariant(i);
  }
  if (type == "double" && v.isDouble()) return QVariant(v.toDouble());
  if (type == "string" && v.isString()) return QVariant(v.toString());
  if (type == "data" && v.isString()) return QVariant(QByteArray::fromBase64(v.toString().toLatin1()));
  if (type == "date" && v.isString()) {
    QDateTime d = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (d.isValid()) return QVariant(d.toUTC());
  }
  if (type == "array" && v.isArray()) {
    QVariantList list;
    for (const QJsonValue& e : v.toArray()) {
      auto d = decode(e);
      if (!d) return std::nullopt;
      list.append(*d);
    }
    return QVariant(list);
  }
  if (type == "dict" && v.isObject()) {
    QVariantMap map;
    const QJsonObject inner = v.toObject();
    for (auto it = inner.begin(); it != inner.end(); ++it) {
      auto d = decode(it.value());
      if (!d) return std::nullopt;
      map.insert(it.key(), *d);
    }
    return QVariant(map);
  }
  return std::nullopt;
}

using JsonValues::isNumber;

// Separates the numbers that can be read as qint64 directly from those that must go through a
// double and its range check.
bool isInteger(const QVariant& v) { return isNumber(v) && v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float; }

// Where a write goes: the file a link at `path` points to (a dotfiles
// folder's, say), else `path`.
QString writtenPath(const QString& path) {
  const QFileInfo info(path);
  // Renaming onto a link would replace the link itself, so the real file is named instead. A link
  // whose target does not exist has an empty canonical path; then the link's own path is used.
  if (!info.isSymLink()) return path;
  const QString target = info.canonicalFilePath();
  return target.isEmpty() ? path : target;
}

// `bytes` put in the file at `path` in one step (a new file renamed over
// it), owner-only, without waiting for the disk: the page cache has it once
// this returns, which another process, or a start after a kill, reads.
bool replaceFile(const QString& path, const QByteArray& bytes) {
  // The temporary file sits beside the target because a rename works only within one file system.
  QTemporaryFile file(path + QStringLiteral(".new-XXXXXX"));
  if (!file.open()) return false;
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  // A short write or a failed flush, on a full disk for instance, stops here with the old file
  // untouched; auto-removal is still on and deletes the partial one.
  if (file.write(bytes) != bytes.size() || !file.flush()) return false;
  file.close();
  if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
    return false;
  }
  // The rename has taken the temporary name away, so there is nothing left for the destructor to
  // remove.
  file.setAutoRemove(false);
  return true;
}

}  // namespace

UserDefaults::UserDefaults(QString filePath) : filePath_(std::move(filePath)) { load(); }

UserDefaults::~UserDefaults() {
  // What setLater left for the queue is written and synced before it goes.
  flush();
  // Ends the queue while the other members still exist, since a queued writeLater uses this object
  // through a plain pointer.
  syncs_.reset();
}

UserDefaults& UserDefaults::standard() { return SharedInstances::get<UserDefaults>(); }

// SharedInstances calls this, when standard() is first used, in place of the default constructor.
std::unique_ptr<UserDefaults> UserDefaults::makeShared() {
  return std::make_unique<UserDefaults>(QDir(AppPaths::configDir()).filePath("user-defaults.json"));
}

// Takes no lock itself: the constructor runs it before the object is shared, and reload holds both
// mutexes. It replaces the stored values only; registered defaults stay. On any failure
// keepBeforeWrite_ is set, which makes the next save preserve the file first.
void UserDefaults::load() {
  values_.clear();
  keepBeforeWrite_ = false;
  QFile file(filePath_);
  if (!file.open(QIODevice::ReadOnly)) {
    // Nothing there is a first start. Anything else that cannot be opened (no
    // permission, a folder, a loop of links) is still what the user had.
    if (KeptAside::occupied(filePath_)) {
      keepBeforeWrite_ = true;
      unreadableReason_ = QStringLiteral("cannot be opened: ") + file.errorString();
    }
    return;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    keepBeforeWrite_ = true;
    unreadableReason_ = QStringLiteral("cannot be read: ") + file.errorString();
    return;
  }
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (!doc.isObject()) {
    keepBeforeWrite_ = true;
    // Text such as [1] parses without an error but is not an object, hence the second reason. An
    // empty file is a parse error and also lands here; keepUnreadableCopy later finds no bytes in
    // it worth keeping.
    unreadableReason_ = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object");
    return;
  }
  const QJsonObject root = doc.object();
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (auto v = decode(it.value())) {
      // Entries that decode are used even when others do not; the flag set below protects those
      // others from being lost at the next write.
      values_.insert(it.key(), *v);
    } else {
      keepBeforeWrite_ = true;
      unreadableReason_ = QStringLiteral("an entry does not decode");
    }
  }
}

// Returns true when save may replace the file, and clears keepBeforeWrite_ in each of those cases.
// On false the flag stays set, so the next save tries again. It reads the file afresh, as it may
// have changed since load.
bool UserDefaults::keepUnreadableCopy() {
  QFile original(filePath_);
  const bool readable = original.open(QIODevice::ReadOnly);
  const QByteArray bytes = readable ? original.readAll() : QByteArray();
  if (!readable && !KeptAside::occupied(filePath_)) {  // gone since: nothing to keep
    keepBeforeWrite_ = false;
    return true;
  }
  if (!readable || original.error() != QFileDevice::NoError) {
    // What cannot be read cannot be copied: the file itself moves aside,
    // as it is, and the write puts a new one in its place.
    original.close();
    const auto moved = KeptAside::move(filePath_, QStringLiteral("unreadable"));
    if (!moved) {
      userDefaultsLog().error(QStringLiteral("USER_DEFAULTS_UNREADABLE path=%1 error=%2 kept=none reason=%3")
                      .arg(filePath_, unreadableReason_, moved.error()));
      return false;
    }
    userDefaultsLog().error(QStringLiteral("USER_DEFAULTS_UNREADABLE path=%1 error=%2 kept=%3 moved")
                    .arg(filePath_, unreadableReason_, QFileInfo(moved->keptPath).fileName()));
    keepBeforeWrite_ = false;
    return true;
  }
  // An empty file holds nothing to preserve.
  if (bytes.isEmpty()) {
    keepBeforeWrite_ = false;
    return true;
  }
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
  QString copyPath = filePath_ + QStringLiteral(".unreadable-") + stamp;
  // Owner-only from the first byte: settings may name accounts or hold keys.
  QFile copy(copyPath);
  // NewOnly refuses an existing name, so an earlier copy is not overwritten. After the plain stamp
  // the suffixes -2 to -100 are tried, 100 names in all, before giving up.
  for (int n = 2; !copy.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner); ++n) {
    if (n > 100) {
      userDefaultsLog().error(QStringLiteral("USER_DEFAULTS_UNREADABLE path=%1 error=%2 kept=none").arg(filePath_, unreadableReason_));
      return false;
    }
    copyPath = filePath_ + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    copy.setFileName(copyPath);
  }
  if (copy.write(bytes) != bytes.size() || !copy.flush()) {
    // A partial copy is removed, so that it is not taken for the complete one.
    copy.remove();
    userDefaultsLog().error(QStringLiteral("USER_DEFAULTS_UNREADABLE path=%1 error=%2 kept=none").arg(filePath_, unreadableReason_));
    return false;
  }
  userDefaultsLog().error(QStringLiteral("USER_DEFAULTS_UNREADABLE path=%1 error=%2 kept=%3 bytes=%4")
                  .arg(filePath_, unreadableReason_, QFileInfo(copyPath).fileName())
                  .arg(bytes.size()));
  keepBeforeWrite_ = false;
  return true;
}

void UserDefaults::reload() {
  // Both mutexes are held throughout: no save can replace the file while it is read, and no lookup
  // sees the map half filled.
  std::lock_guard file(fileMutex_);
  std::lock_guard lock(mutex_);
  load();
}

// The caller holds fileMutex_, which orders the writes and guards keepBeforeWrite_, but not
// mutex_, which is taken here and again in syncSoon. True means the new file is in place, not yet
// that it is synced.
bool UserDefaults::save() {
  QVariantMap values;
  {
    std::lock_guard lock(mutex_);
    // Copied so that encoding and file work do not block lookups. As the copy is made under
    // fileMutex_, of two concurrent set calls the one that saves last writes both values.
    values = values_;
  }
  QJsonObject root;
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (auto e = encode(it.value())) root.insert(it.key(), *e);
  }
  AppPaths::ensureDir(QFileInfo(filePath_).absolutePath());
  // Until the unreadable file is safe beside it, writing would destroy it;
  // the values stay in memory and the next write tries again.
  if (keepBeforeWrite_ && !keepUnreadableCopy()) return false;
  // Resolved only now, because keepUnreadableCopy may have moved what was at the path.
  const QString path = writtenPath(filePath_);
  if (!replaceFile(path, QJsonDocument(root).toJson(QJsonDocument::Indented))) {
    userDefaultsLog().error(QStringLiteral("USER_DEFAULTS_WRITE_FAILED path=%1").arg(filePath_));
    return false;
  }
  syncSoon(path);
  return true;
}

void UserDefaults::syncSoon(const QString& path) {
  // A sync queued and not begun yet takes this write with it.
  if (syncQueued_->exchange(true)) return;
  std::lock_guard lock(mutex_);
  // The queue and its thread are created on first need, here or in setLater, so an instance that
  // is only read starts no thread.
  if (!syncs_) syncs_ = std::make_unique<SerialQueue>(QStringLiteral("zoved.defaults.sync"));
  syncs_->async([queued = syncQueued_, path] {
    // Cleared before the sync starts: a write that lands while it is running then queues another
    // one and does not count on a sync that may have missed it.
    queued->store(false);
    // The newest file at the path, whichever write made it, and its rename.
    if (const auto failed = FileSync::data(path)) {
      userDefaultsLog().error(QStringLiteral("USER_DEFAULTS_SYNC_FAILED path=%1 error=%2").arg(path, *failed));
    }
    if (const auto failed = FileSync::folder(QFileInfo(path).absolutePath())) {
      userDefaultsLog().error(QStringLiteral("USER_DEFAULTS_SYNC_FAILED path=%1 error=%2").arg(path, *failed));
    }
  });
}

void UserDefaults::flush() {
  SerialQueue* syncs = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Only the pointer is fetched under the lock. Waiting with mutex_ held would deadlock, as the
    // queued writeLater needs it. For the same reason of waiting on itself, flush must not be
    // called from the queue's own thread.
    syncs = syncs_.get();
  }
  if (!syncs) return;
  // A write of setLater's queues its sync behind this wait: a second one
  // waits for that sync too.
  syncs->sync([] {});
  syncs->sync([] {});
}

// The lookup behind all the typed readers. A stored value hides the registered one of the same
// key; with neither, the result is an invalid QVariant, which those readers turn into false, 0 or
// none.
QVariant UserDefaults::object(const QString& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it != values_.end()) return *it;
  return registered_.value(key);
}

bool UserDefaults::boolValue(const QString& key) const {
  QVariant v = object(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  // Numbers and text follow different rules: the number 2 is true, the text "2" is false, and
  // "YES" is true because case is ignored.
  if (isNumber(v)) return v.toDouble() != 0;
  if (v.typeId() == QMetaType::QString) {
    QString s = v.toString().toLower();
    return s == "true" || s == "yes" || s == "1";
  }
  return false;
}

// Tells an explicit false from a missing or differently typed value, with no conversion. Since it
// goes through object(), a registered default counts as well.
std::optional<bool> UserDefaults::storedBool(const QString& key) const {
  QVariant v = object(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  return std::nullopt;
}

qint64 UserDefaults::integer(const QString& key) const {
  QVariant v = object(key);
  if (isInteger(v)) return v.toLongLong();
  if (isNumber(v)) {
    double d = v.toDouble();
    // Converting a double outside the qint64 range is undefined, so values near the limit of about
    // 9.223e18 and beyond give 0. Within range the fraction is cut off: 5.9 gives 5 and -5.9 gives
    // -5.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<qint64>(d);
  }
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
  if (v.typeId() == QMetaType::QString) {
    bool ok = false;
    // Whole numbers are tried first to keep all their digits; text such as "7.9" fails that and
    // goes through the double to give 7.
    qint64 i = v.toString().trimmed().toLongLong(&ok);
    if (ok) return i;
    double d = v.toString().trimmed().toDouble(&ok);
    if (ok && std::isfinite(d) && d < 9.2e18 && d > -9.2e18) return static_cast<qint64>(d);
  }
  return 0;
}

double UserDefaults::doubleValue(const QString& key) const {
  QVariant v = object(key);
  if (isNumber(v)) return v.toDouble();
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
  if (v.typeId() == QMetaType::QString) {
    bool ok = false;
    double d = v.toString().trimmed().toDouble(&ok);
    if (ok) return d;
  }
  return 0;
}

std::optional<QString> UserDefaults::string(const QString& key) const {
  QVariant v = object(key);
  if (v.typeId() == QMetaType::QString) return v.toString();
  // Integers skip the double formatting below, which could round large ones.
  if (isInteger(v)) return QString::number(v.toLongLong());
  // The shortest text that reads back as the same double: 0.1, not 0.10000000000000001.
  if (isNumber(v)) return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
  return std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
  QVariant v = object(key);
  if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
  return std::nullopt;
}

std::optional<QDateTime> UserDefaults::date(const QString& key) const {
  QVariant v = object(key);
  if (v.typeId() == QMetaType::QDateTime) return v.toDateTime();
  return std::nullopt;
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const {
  QVariant v = object(key);
  // A string list keeps its own type in memory until it is reloaded from the file, so both types
  // are accepted.
  if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList) return v.toList();
  return std::nullopt;
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const {
  QVariant v = object(key);
  if (v.typeId() == QMetaType::QVariantMap) return v.toMap();
  return std::nullopt;
}

void UserDefaults::set(const QString& key, const QVariant& value) {
  // Setting an invalid or null variant removes the key, which makes a registered default visible
  // again.
  if (!value.isValid() || value.isNull()) {
    remove(key);
    return;
  }
  // Refused before the map changes, so an unsupported value leaves the previous one in place.
  if (!encode(value)) {
    userDefaultsLog().error(QStringLiteral("USER_DEFAULTS_UNSUPPORTED key=%1 type=%2").arg(key, QString::fromLatin1(value.typeName())));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // The lock on the map ends before fileMutex_ is taken; holding it would reverse the order used
    // by reload and could deadlock. A failed save leaves the value in memory, and a later save
    // includes it.
    values_.insert(key, value);
  }
  std::lock_guard file(fileMutex_);
  save();
}

// Values are visible to lookups as soon as this returns, while the file is written on the queue.
// Unlike set, an invalid variant does not remove its key: it fails to encode, is logged and is
// skipped.
void UserDefaults::setLater(const QVariantMap& values) {
  std::lock_guard lock(mutex_);
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (!encode(it.value())) {
      userDefaultsLog().error(
          QStringLiteral("USER_DEFAULTS_UNSUPPORTED key=%1 type=%2").arg(it.key(), QString::fromLatin1(it.value().typeName())));
      continue;
    }
    values_.insert(it.key(), it.value());
  }
  // A write already queued has yet to take its snapshot and will include these values, so ten
  // quick calls may cost a single write.
  if (writeQueued_) return;
  writeQueued_ = true;
  if (!syncs_) syncs_ = std::make_unique<SerialQueue>(QStringLiteral("zoved.defaults.sync"));
  syncs_->async([this] { writeLater(); });
}

void UserDefaults::writeLater() {
  {
    std::lock_guard lock(mutex_);
    // Cleared before save copies the map: a setLater arriving after this point queues a further
    // write, and whatever came earlier is in this copy.
    writeQueued_ = false;
  }
  std::lock_guard file(fileMutex_);
  save();
}

void UserDefaults::remove(const QString& key) {
  {
    std::lock_guard lock(mutex_);
    // A key that was not stored causes no write. Removal touches stored values only, so object()
    // may still return a registered default afterwards.
    if (values_.remove(key) == 0) return;
  }
  std::lock_guard file(fileMutex_);
  save();
}

// Merges into the earlier registrations, the later value winning for a repeated key. These values
// stay in memory and are not saved, so they have to be registered again in each process.
void UserDefaults::registerDefaults(const QVariantMap& defaults) {
  std::lock_guard lock(mutex_);
  for (auto it = defaults.begin(); it != defaults.end(); ++it) registered_.insert(it.key(), it.value());
}
