#pragma once

#include <QString>

// A session a previous run left signed in: both tokens in the keyring and
// the address in user defaults, found when the session manager is made.
// Needs the test keyring of scripts/test; false when the keyring refused.
namespace StoredSession {

bool store(const QString& email = QStringLiteral("user@example.com"));

}  // namespace StoredSession
