#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

// Owner of the process-wide services that the code reaches through
// `Type::shared()`. A service is created on first use and lives until
// `reset()` (tests) or process exit. Tests install replacements (a test
// clock, a bundle with a test configuration) before first use and reset
// between tests, so every test starts from fresh services.
class SharedInstances {
 public:
  template <class T>
  static T& get() {
    if (T* found = find<T>()) return *found;
    // Built outside the lock: a constructor may wait for another thread
    // that reaches other services meanwhile.
    std::unique_ptr<T> created = makeDefault<T>();
    std::lock_guard lock(mutex());
    // Another thread may have been quicker; its instance wins and ours goes.
    if (T* found = find<T>()) return *found;
    T* raw = created.get();
    store<T>(std::move(created));
    return *raw;
  }

  // Installs `instance` as the shared `T`, replacing any existing one.
  template <class T>
  static T& install(std::unique_ptr<T> instance) {
    Holder replaced;  // destroyed after the lock is released
    std::lock_guard lock(mutex());
    T* raw = instance.get();
    if (auto it = map().find(typeid(T)); it != map().end()) replaced = std::move(it->second);
    store<T>(std::move(instance));
    return *raw;
  }

  template <class T>
  static bool exists() {
    std::lock_guard lock(mutex());
    return map().contains(typeid(T));
  }

  // Destroys every shared service, newest first; while one is destroyed the
  // older ones are still there for it. Services created meanwhile are
  // destroyed too.
  static void reset();

 private:
  using Holder = std::shared_ptr<void>;

  template <class T>
  static T* find() {
    std::lock_guard lock(mutex());
    auto it = map().find(typeid(T));
    return it == map().end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  static std::unique_ptr<T> makeDefault() {
    if constexpr (requires { T::makeShared(); }) {
      return T::makeShared();
    } else {
      return std::unique_ptr<T>(new T());
    }
  }

  template <class T>
  static void store(std::unique_ptr<T> instance) {
    Holder holder(instance.release(), [](void* p) { delete static_cast<T*>(p); });
    map()[typeid(T)] = holder;
    order().push_back(holder);
  }

  static std::recursive_mutex& mutex();
  static std::unordered_map<std::type_index, Holder>& map();
  static std::vector<std::weak_ptr<void>>& order();
};
