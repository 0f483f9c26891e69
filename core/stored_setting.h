#pragma once

#include <QString>
#include <QVariant>

// The write side every typed settings object shares: a value is written only
// when it differs from what is stored (type included, so a Boolean replaces
// the text "true"), and the caller emits its change signal only then.
namespace StoredSetting {

// True when `value` was written.
bool write(const QString& key, const QVariant& value);
// True when a value was there and is now removed.
bool remove(const QString& key);

}  // namespace StoredSetting

class QObject;

namespace StoredSetting {

// Settings objects may first be reached from a worker thread; they belong to
// the main thread so queued connections to them work from anywhere.
void adoptMainThread(QObject* settings);

}  // namespace StoredSetting
