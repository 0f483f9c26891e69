/*
 * Saves a fixed refresh token and then an access token in the keyring, stopping with false at the
 * first refusal; the address is written last.
 */
#include "tests/support/stored_session.h"

#include "account/keychain_manager.h"
#include "platform/base/user_defaults.h"

bool StoredSession::store(const QString& email) {
  const QString service = QStringLiteral("com.zoved.radodar");
  KeychainManager& keychain = KeychainManager::shared();
  if (!keychain.save("refresh-1", service, "refresh_token").has_value()) return false;
  if (!keychain.save("access-1", service, "access_token").has_value()) return false;
  UserDefaults::standard().setString("user_email", email);
  return true;
}
