#include "platform/desktop/secret_store.h"

#include "platform/base/shared_instances.h"

#include <libsecret/secret.h>

namespace {

// A name of our own, matched by every call: with the generic name (which
// gnome-keyring gives items stored without one) or without matching names,
// another program's item of the same service and account mixes with ours.
const SecretSchema& schema() {
  static const SecretSchema s = {
      "com.zoved.radodar.GenericPassword",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return s;
}

SecretStore::Result failureFrom(GError* error) {
  // Many GLib domains use 0 for their generic failure; 0 would read as success.
  const int code = error && error->code != 0 ? error->code : -1;
  QString message = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown Secret Service error");
  if (error) g_error_free(error);
  return SecretStore::Result::failed(code, std::move(message));
}

}  // namespace

SecretStore::Result SecretStore::Result::failed(int code, QString message) {
  return {Status::failure, code, std::move(message)};
}

SecretStore& SecretStore::shared() { return SharedInstances::get<SecretStore>(); }

std::unique_ptr<SecretStore> SecretStore::makeShared() { return std::make_unique<LibsecretStore>(); }

SecretStore::Result LibsecretStore::store(const QString& service, const QString& account, const QByteArray& secret) {
  const QByteArray s = service.toUtf8();
  const QByteArray a = account.toUtf8();
  const QByteArray label = s + ' ' + a;
  // The binary call keeps the bytes exactly (the text call stops at a NUL).
  SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                            value, nullptr, &error, "service", s.constData(),
                                                            "account", a.constData(), nullptr);
  secret_value_unref(value);
  if (!stored || error) return failureFrom(error);
  return {};
}

SecretStore::LookupResult LibsecretStore::lookup(const QString& service, const QString& account) {
  const QByteArray s = service.toUtf8();
  const QByteArray a = account.toUtf8();
  GError* error = nullptr;
  // The binary call: the text call answers "none" for bytes that are not
  // UTF-8, which would look like a missing item.
  SecretValue* value = secret_password_lookup_binary_sync(&schema(), nullptr, &error, "service", s.constData(),
                                                          "account", a.constData(), nullptr);
  LookupResult result;
  if (error) {
    if (value) secret_value_unref(value);
    static_cast<Result&>(result) = failureFrom(error);
    return result;
  }
  if (!value) {
    result.status = Status::notFound;
    return result;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  result.secret = QByteArray(bytes, static_cast<qsizetype>(length));
  secret_value_unref(value);
  return result;
}

SecretStore::Result LibsecretStore::clear(const QString& service, const QString& account) {
  const QByteArray s = service.toUtf8();
  const QByteArray a = account.toUtf8();
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(&schema(), nullptr, &error, "service", s.constData(), "account",
                                                      a.constData(), nullptr);
  if (error) return failureFrom(error);
  return removed ? Result{} : Result{Status::notFound, 0, {}};
}

SecretStore::Result LibsecretStore::clearService(const QString& service) {
  const QByteArray s = service.toUtf8();
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(&schema(), nullptr, &error, "service", s.constData(), nullptr);
  if (error) return failureFrom(error);
  return removed ? Result{} : Result{Status::notFound, 0, {}};
}
