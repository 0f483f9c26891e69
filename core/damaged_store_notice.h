#pragma once

#include <QString>

// Tells the user that a store of theirs on this computer could not be read
// and a new one was started: a desktop notification with `summary` and the
// catalogue's text for `code`, shown from the main thread whatever thread
// calls. Without a notification server the log says so.
namespace DamagedStoreNotice {

void show(const QString& summary, const QString& code);

}  // namespace DamagedStoreNotice
