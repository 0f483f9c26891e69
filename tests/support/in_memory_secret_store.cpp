/*
 * Keeps secrets in a map keyed by service and account, and lets a test make saves, lookups or
 * clears fail with a chosen code. Each operation takes the one mutex and checks its refusal code
 * before it touches the map, so a refused call leaves the items as they were. The refusal setters
 * and the direct read take the same mutex, so a test may call them while other threads use the
 * store.
 */
#include "tests/support/in_memory_secret_store.h"

#include "platform/base/shared_instances.h"

SecretStore::Result InMemorySecretStore::store(const QString& service, const QString& account,
                                               const QByteArray& secret) {
  std::lock_guard lock(mutex_);
  if (refuseSaveCode_) return Result::failed(*refuseSaveCode_, QStringLiteral("save refused"));
  items_[{service, account}] = secret;
  return {};
}

SecretStore::LookupResult InMemorySecretStore::lookup(const QString& service, const QString& account) {
  std::lock_guard lock(mutex_);
  LookupResult result;
  if (refuseLookupCode_) {
    // Assigning through the base reference fills in only the Result part; `secret` stays as it was
    // constructed.
    static_cast<Result&>(result) = Result::failed(*refuseLookupCode_, QStringLiteral("lookup refused"));
  } else if (auto it = items_.find({service, account}); it != items_.end()) {
    result.secret = it->second;
  } else {
    result.status = Status::notFound;
  }
  return result;
}

SecretStore::Result InMemorySecretStore::clear(const QString& service, const QString& account) {
  std::lock_guard lock(mutex_);
  if (refuseClearCode_) return Result::failed(*refuseClearCode_, QStringLiteral("clear refused"));
  // erase() returns how many entries went, 0 or 1, so clearing an absent pair reports notFound,
  // not success.
  return items_.erase({service, account}) ? Result{} : Result{Status::notFound, 0, {}};
}

SecretStore::Result InMemorySecretStore::clearService(const QString& service) {
  std::lock_guard lock(mutex_);
  if (refuseClearCode_) return Result::failed(*refuseClearCode_, QStringLiteral("clear refused"));
  const auto removed = std::erase_if(items_, [&](const auto& item) { return item.first.first == service; });
  return removed ? Result{} : Result{Status::notFound, 0, {}};
}

void InMemorySecretStore::refuseSaves(std::optional<int> code) {
  std::lock_guard lock(mutex_);
  refuseSaveCode_ = code;
}

void InMemorySecretStore::refuseLookups(std::optional<int> code) {
  std::lock_guard lock(mutex_);
  refuseLookupCode_ = code;
}

void InMemorySecretStore::refuseClears(std::optional<int> code) {
  std::lock_guard lock(mutex_);
  refuseClearCode_ = code;
}

// Does not consult refuseLookupCode_, so a test can check what is held even while lookups are
// refused.
std::optional<QByteArray> InMemorySecretStore::secret(const QString& service, const QString& account) const {
  std::lock_guard lock(mutex_);
  if (auto it = items_.find({service, account}); it != items_.end()) return it->second;
  return std::nullopt;
}

InMemorySecretStore& installInMemorySecretStore() {
  auto store = std::make_unique<InMemorySecretStore>();
  // Taken before the move: the pointer changes hands, but the object stays at its address.
  InMemorySecretStore& installed = *store;
  SharedInstances::install<SecretStore>(std::move(store));
  return installed;
}
