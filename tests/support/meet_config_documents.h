#pragma once

#include <QByteArray>

// Meeting configuration documents for tests, and a way to put one in force
// the way a user meets it: as the copy the service sent at an earlier run.
namespace MeetConfigDocuments {

// A document that sets only the three feature switches (snake_case keys, as
// the service sends them).
QByteArray switches(bool meetings, bool transcriber, bool meetingMcp = false);

// Caches `document` as the last served copy and starts a fresh
// configuration store, which lays it over the built-in defaults. The store
// fetches as it starts; point the configuration at a test service first.
void useCached(const QByteArray& document);

}  // namespace MeetConfigDocuments
