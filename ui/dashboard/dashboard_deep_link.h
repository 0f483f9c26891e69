#pragma once

#include "ui/dashboard/dashboard_tab.h"

#include <QUuid>

#include <optional>

// The feature switches that decide whether a tab may be opened, read at the
// moment a tab is checked.
struct DashboardFeatureSwitches {
  bool meetingsEnabled = false;
  bool transcriberEnabled = false;
};

// The process-wide pending request for a dashboard tab and an optional item
// in it, set by code that wants the dashboard opened somewhere (a stopped
// recording, a notification tap) and taken by the dashboard when it shows.
// Kept in memory only. Main thread only, like every reader and writer, so
// there is no lock.
class DashboardDeepLink {
 public:
  struct Target {
    DashboardTab tab;
    std::optional<QUuid> itemID;
  };
  struct PendingItem {
    DashboardTab tab;
    QUuid id;
  };

  // Replaces any earlier request and forgets the last taken tab; an item
  // still waiting for its tab stays.
  static void request(DashboardTab tab, std::optional<QUuid> itemID = std::nullopt);

  // The requested tab, once; the item of that request (or none) becomes the
  // pending item. With no request, the tab of the last take is handed out
  // once more, so a tab view created after the first take can still see it.
  static std::optional<DashboardTab> take();

  // The pending item's id when it belongs to `tab`, once; another tab never
  // gets it.
  static std::optional<QUuid> consumeItemID(DashboardTab tab);

  static void discardItem();

  // The tab itself, unless its feature is switched off.
  static std::optional<DashboardTab> validate(std::optional<DashboardTab> tab, DashboardFeatureSwitches switches);

  // For inspection.
  static std::optional<Target> pending();
  static std::optional<DashboardTab> justTaken();
  static std::optional<PendingItem> pendingItem();
};
