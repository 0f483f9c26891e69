#pragma once

#include "platform/desktop/secret_store.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

// A secret store in memory, for what the Secret Service cannot be made to
// do: refuse an operation.
class InMemorySecretStore : public SecretStore {
 public:
  Result store(const QString& service, const QString& account, const QByteArray& secret) override;
  LookupResult lookup(const QString& service, const QString& account) override;
  Result clear(const QString& service, const QString& account) override;
  Result clearService(const QString& service) override;

  // Later calls of store (lookup, clear and clearService) fail with `code`;
  // none: they succeed again.
  void refuseSaves(std::optional<int> code);
  void refuseLookups(std::optional<int> code);
  void refuseClears(std::optional<int> code);

  std::optional<QByteArray> secret(const QString& service, const QString& account) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<QString, QString>, QByteArray> items_;
  std::optional<int> refuseSaveCode_;
  std::optional<int> refuseLookupCode_;
  std::optional<int> refuseClearCode_;
};

// Installs a fresh InMemorySecretStore as SecretStore::shared().
InMemorySecretStore& installInMemorySecretStore();
