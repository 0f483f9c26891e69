/*
 * Holds the map that owns the services and weak pointers to them in order of creation, which
 * reset() follows backwards.
 */
#include "platform/shared_instances.h"

// Recursive, because a service's constructor, run under this lock by get(), may itself ask for
// another service.
std::recursive_mutex& SharedInstances::mutex() {
  static std::recursive_mutex m;
  return m;
}

std::unordered_map<std::type_index, SharedInstances::Holder>& SharedInstances::map() {
  static std::unordered_map<std::type_index, Holder> m;
  return m;
}

std::vector<std::weak_ptr<void>>& SharedInstances::order() {
  static std::vector<std::weak_ptr<void>> o;
  return o;
}

void SharedInstances::reset() {
  for (;;) {
    Holder newest;
    {
      std::lock_guard lock(mutex());
      auto& o = order();
      // Entries of services already replaced by install() can no longer be locked and are skipped.
      while (!newest && !o.empty()) {
        newest = o.back().lock();
        o.pop_back();
      }
      if (!newest) {
        map().clear();
        return;
      }
      for (auto it = map().begin(); it != map().end(); ++it) {
        if (it->second == newest) {
          map().erase(it);
          break;
        }
      }
    }
    // Destroyed outside the lock, with every older service still in place.
    newest.reset();
  }
}
