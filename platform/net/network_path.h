#pragma once

#include <functional>
#include <memory>

// The device's network path as the desktop reports it: whether traffic can
// leave the device, and over how many interfaces.
struct NetworkPathUpdate {
  bool satisfied = false;
  int interfaceCount = 0;
};

// A source of path updates. After start() it delivers the current path as
// soon as it is known and then every change; the handler may run on any
// thread and must not block.
class NetworkPathSource {
 public:
  using Handler = std::function<void(const NetworkPathUpdate&)>;

  virtual ~NetworkPathSource() = default;

  // Begins delivery to `handler`; the source calls it until destroyed.
  virtual void start(Handler handler) = 0;

  // The desktop's own: Qt's network information (online or site reachability
  // is satisfied, disconnected or local is not; an unknown reachability, or
  // no backend at all, delivers nothing) with the up, non-loopback
  // interfaces counted. Delivers on the main thread.
  static std::unique_ptr<NetworkPathSource> system();
};

// Up interfaces that are not loopback, as the system lists them now.
int countUsableNetworkInterfaces();
