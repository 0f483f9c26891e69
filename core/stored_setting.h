#pragma once

#include <QString>
#include <QVariant>

class QObject;

// The write side every typed settings object shares: a value is written only
// when it differs from what the user defaults answer for the key (type
// included, so a Boolean replaces the text "true"), and the caller emits its
// change signal only then.
namespace StoredSetting {

// True when `value` was written.
bool write(const QString& key, const QVariant& value);
// True when a value was there and is now removed.
bool remove(const QString& key);

// Settings objects may first be reached from a worker thread; they belong to
// the main thread so queued connections to them work from anywhere.
void adoptMainThread(QObject* settings);

}  // namespace StoredSetting
