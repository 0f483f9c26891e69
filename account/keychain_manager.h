#pragma once

#include <QString>

#include <expected>

// Short secret strings (the session's tokens, provider keys) in the user's
// secret storage, one item per (service, account). Holds no state: every
// call goes to SecretStore::shared(), so the stored item is the only copy.
// Any thread may call it.
class KeychainManager {
 public:
  struct KeychainError {
    enum class Kind { unknown, duplicateEntry, itemNotFound, invalidItemFormat };
    Kind kind;
    int status = 0;  // unknown: the store's error code

    static KeychainError unknown(int status) { return {Kind::unknown, status}; }
    bool operator==(const KeychainError&) const = default;
  };

  // The accounts the session's two tokens are stored under.
  static inline const QString accessTokenAccount = QStringLiteral("access_token");
  static inline const QString refreshTokenAccount = QStringLiteral("refresh_token");

  virtual ~KeychainManager() = default;

  // Creates the item or replaces its value.
  virtual std::expected<void, KeychainError> save(const QString& token, const QString& service,
                                                  const QString& account);
  // itemNotFound when nothing is stored; invalidItemFormat when the stored
  // bytes are not UTF-8.
  virtual std::expected<QString, KeychainError> get(const QString& service, const QString& account);
  // Succeeds when there was nothing to remove.
  virtual std::expected<void, KeychainError> remove(const QString& service, const QString& account);

  static KeychainManager& shared();
};
