#include "platform/shared_instances.h"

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
  std::vector<Holder> doomed;
  {
    std::lock_guard lock(mutex());
    // Take ownership newest first so destructors that reach other services
    // still find the older ones alive.
    auto& o = order();
    for (auto it = o.rbegin(); it != o.rend(); ++it) {
      if (auto h = it->lock()) doomed.push_back(h);
    }
    o.clear();
    map().clear();
  }
  while (!doomed.empty()) doomed.erase(doomed.begin());
}
