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
    std::lock_guard lock(mutex());
    auto& instances = map();
    auto it = instances.find(typeid(T));
    if (it != instances.end()) return *static_cast<T*>(it->second.get());
    std::unique_ptr<T> created = makeDefault<T>();
    T* raw = created.get();
    store<T>(std::move(created));
    return *raw;
  }

  // Installs `instance` as the shared `T`, replacing any existing one.
  template <class T>
  static T& install(std::unique_ptr<T> instance) {
    std::lock_guard lock(mutex());
    T* raw = instance.get();
    map().erase(typeid(T));
    store<T>(std::move(instance));
    return *raw;
  }

  template <class T>
  static bool exists() {
    std::lock_guard lock(mutex());
    return map().contains(typeid(T));
  }

  // Destroys every shared service, newest first.
  static void reset();

 private:
  using Holder = std::shared_ptr<void>;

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
