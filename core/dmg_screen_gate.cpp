/*
 * Keeps a process-wide flag and one replaceable callback, each behind a function-local static. The
 * flag is atomic and needs no lock, while the callback has a mutex. noteBlockedAction() does not
 * look at the flag, so testing isBlockingActions() is left to the caller.
 */
#include "core/dmg_screen_gate.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool>& dmgGateFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

struct DMGGateHandler {
  std::mutex mutex;
  std::function<void(const QString&)> handler;
};

DMGGateHandler& dmgGateHandler() {
  static DMGGateHandler* handler = new DMGGateHandler();  // never destroyed: read until exit
  return *handler;
}

}  // namespace

namespace DMGScreenGate {

bool isBlockingActions() { return dmgGateFlag().load(); }

void setBlockingActions(bool blocking) { dmgGateFlag().store(blocking); }

void setBlockedActionHandler(std::function<void(const QString& source)> handler) {
  DMGGateHandler& h = dmgGateHandler();
  const std::lock_guard lock(h.mutex);
  h.handler = std::move(handler);
}

void noteBlockedAction(const QString& source) {
  std::function<void(const QString&)> handler;
  {
    DMGGateHandler& h = dmgGateHandler();
    const std::lock_guard lock(h.mutex);
    // The copy stays valid while it runs, even if the handler replaces itself.
    handler = h.handler;
  }
  // Called outside the lock: the handler may set a new one.
  if (handler) handler(source);
}

}  // namespace DMGScreenGate
