#pragma once

#include "platform/net/network_path.h"

#include <atomic>

// A network path the test moves by hand. deliver() calls the handler on the
// calling thread, as a system source would on its own; before start() there
// is nobody to tell and nothing happens.
class ScriptedNetworkPath : public NetworkPathSource {
 public:
  void start(Handler handler) override {
    ++starts_;
    handler_ = std::move(handler);
  }

  void deliver(bool satisfied, int interfaces) {
    if (handler_) handler_(NetworkPathUpdate{satisfied, interfaces});
  }

  int starts() const { return starts_.load(); }

 private:
  Handler handler_;
  std::atomic<int> starts_{0};
};
