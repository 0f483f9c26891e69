#include "account/keychain_manager.h"

#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "platform/desktop/secret_store.h"

#include <QStringDecoder>

#include <optional>

namespace {

// Only the numeric code goes to the log, never anything about the item.
void logFailure(const char* what, int code) {
  Log(QStringLiteral("KeychainManager")).error(QStringLiteral("%1: %2").arg(QLatin1String(what)).arg(code));
}

// Strict: invalid or truncated sequences fail instead of becoming U+FFFD, and
// a leading byte-order mark is kept as a character, as it was stored.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace

KeychainManager& KeychainManager::shared() { return SharedInstances::get<KeychainManager>(); }

std::expected<void, KeychainManager::KeychainError> KeychainManager::save(const QString& token,
                                                                         const QString& service,
                                                                         const QString& account) {
  // The Secret Service replaces an existing item in the same call, so there
  // is no separate update step.
  const SecretStore::Result result = SecretStore::shared().store(service, account, token.toUtf8());
  if (result.ok()) return {};
  logFailure("Failed to save keychain item", result.code);
  return std::unexpected(KeychainError::unknown(result.code));
}

std::expected<QString, KeychainManager::KeychainError> KeychainManager::get(const QString& service,
                                                                           const QString& account) {
  const SecretStore::LookupResult result = SecretStore::shared().lookup(service, account);
  switch (result.status) {
    case SecretStore::Status::notFound:
      return std::unexpected(KeychainError{KeychainError::Kind::itemNotFound});
    case SecretStore::Status::failure:
      logFailure("Failed to retrieve keychain item", result.code);
      return std::unexpected(KeychainError::unknown(result.code));
    case SecretStore::Status::ok:
      break;
  }
  std::optional<QString> text = decodeUtf8(result.secret);
  if (!text) return std::unexpected(KeychainError{KeychainError::Kind::invalidItemFormat});
  return *std::move(text);
}

std::expected<void, KeychainManager::KeychainError> KeychainManager::remove(const QString& service,
                                                                           const QString& account) {
  const SecretStore::Result result = SecretStore::shared().clear(service, account);
  if (result.status != SecretStore::Status::failure) return {};
  logFailure("Failed to delete keychain item", result.code);
  return std::unexpected(KeychainError::unknown(result.code));
}
