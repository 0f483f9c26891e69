#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The user's secret storage: one secret per (service, account) pair. Secrets
// are bytes, so that what comes back is exactly what was stored; the callers
// keep UTF-8 text in them. Implementations never log a secret.
class SecretStore {
 public:
  enum class Status { ok, notFound, failure };

  struct Result {
    Status status = Status::ok;
    int code = 0;     // failure: the backend's error code, never 0
    QString message;  // failure: the backend's description (never holds the secret)

    bool ok() const { return status == Status::ok; }
    static Result failed(int code, QString message);
  };

  struct LookupResult : Result {
    QByteArray secret;  // ok: the stored bytes
  };

  virtual ~SecretStore() = default;

  // Creates the item or replaces its secret.
  virtual Result store(const QString& service, const QString& account, const QByteArray& secret) = 0;
  // notFound when there is no such item.
  virtual LookupResult lookup(const QString& service, const QString& account) = 0;
  // notFound when there was no such item.
  virtual Result clear(const QString& service, const QString& account) = 0;
  // Removes the items of every account of `service`; notFound when there were none.
  virtual Result clearService(const QString& service) = 0;

  // Safe to call from any thread.
  static SecretStore& shared();
  static std::unique_ptr<SecretStore> makeShared();
};

// The Secret Service (gnome-keyring, KWallet) through libsecret: items of the
// schema "com.zoved.radodar.GenericPassword" with the attributes "service" and
// "account", in the default collection, labelled "<service> <account>".
// Items of other schemas are not seen, even with the same service and account.
// Every call is a synchronous D-Bus round trip on a private main context,
// so any thread may call it.
class LibsecretStore : public SecretStore {
 public:
  Result store(const QString& service, const QString& account, const QByteArray& secret) override;
  LookupResult lookup(const QString& service, const QString& account) override;
  Result clear(const QString& service, const QString& account) override;
  Result clearService(const QString& service) override;
};
