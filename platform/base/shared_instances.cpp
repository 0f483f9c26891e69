#include "platform/base/shared_instances.h"

// Never destroyed: static destruction would end the services in no stated
// order, after statics they reach have already gone. What `reset()` has not
// ended by then is left to the process's exit.
std::recursive_mutex& SharedInstances::mutex() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

std::unordered_map<std::type_index, SharedInstances::Holder>& SharedInstances::map() {
  static auto* m = new std::unordered_map<std::type_index, Holder>;
  return *m;
}

std::vector<std::weak_ptr<void>>& SharedInstances::order() {
  static auto* o = new std::vector<std::weak_ptr<void>>;
  return *o;
}

void SharedInstances::reset() {
  for (;;) {
    Holder newest;
    {
      std::lock_guard lock(mutex());
      auto& o = order();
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
