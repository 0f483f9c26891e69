/*
 * Carries a tab request from the code that makes it to the dashboard. request() fills the pending
 * slot, take() moves it into the last-taken tab and the pending item, and consumeItemID() hands
 * that item to its tab.
 */
#include "ui/dashboard/dashboard_deep_link.h"

#include "platform/base/shared_instances.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// A shared instance rather than globals, so each test starts empty.
struct DeepLinkState {
  std::optional<DashboardDeepLink::Target> pending;
  std::optional<DashboardTab> justTaken;
  std::optional<DashboardDeepLink::PendingItem> pendingItem;
};

DeepLinkState& state() {
  // Passes while no application object exists yet; builds without assertions do not check the
  // thread.
  Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
  return SharedInstances::get<DeepLinkState>();
}

}  // namespace

void DashboardDeepLink::request(DashboardTab tab, std::optional<QUuid> itemID) {
  DeepLinkState& s = state();
  s.pending = Target{tab, itemID};
  s.justTaken.reset();
}

// After request(history, X), the first take gives history and leaves X pending for it, the second
// gives history again without touching X, and the third gives nothing.
std::optional<DashboardTab> DashboardDeepLink::take() {
  DeepLinkState& s = state();
  if (s.pending) {
    const Target target = *s.pending;
    s.pending.reset();
    s.justTaken = target.tab;
    if (target.itemID) {
      s.pendingItem = PendingItem{target.tab, *target.itemID};
    } else {
      // A newer request without an item clears an older item, so its tab does not later open
      // something stale.
      s.pendingItem.reset();
    }
    return target.tab;
  }
  if (s.justTaken) {
    const DashboardTab tab = *s.justTaken;
    s.justTaken.reset();
    return tab;
  }
  return std::nullopt;
}

std::optional<QUuid> DashboardDeepLink::consumeItemID(DashboardTab tab) {
  DeepLinkState& s = state();
  // A mismatch leaves the item waiting for its own tab.
  if (!s.pendingItem || s.pendingItem->tab != tab) return std::nullopt;
  const QUuid id = s.pendingItem->id;
  s.pendingItem.reset();
  return id;
}

void DashboardDeepLink::discardItem() { state().pendingItem.reset(); }

std::optional<DashboardTab> DashboardDeepLink::validate(std::optional<DashboardTab> tab,
                                                        DashboardFeatureSwitches switches) {
  // Accepting no tab lets callers pass the result of take() or fromRawValue() straight in.
  if (!tab) return std::nullopt;
  if (*tab == DashboardTab::meetings && !switches.meetingsEnabled) return std::nullopt;
  if (*tab == DashboardTab::transcriber && !switches.transcriberEnabled) return std::nullopt;
  return tab;
}

std::optional<DashboardDeepLink::Target> DashboardDeepLink::pending() { return state().pending; }
std::optional<DashboardTab> DashboardDeepLink::justTaken() { return state().justTaken; }
std::optional<DashboardDeepLink::PendingItem> DashboardDeepLink::pendingItem() { return state().pendingItem; }
