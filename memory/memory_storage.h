#pragma once

#include "memory/memory_entry.h"

#include <QList>

// The user's memories as one list in user defaults (a JSON array, in list
// order). Reading never fails: what does not decode is left out.
class ZovedMemoryStorage {
 public:
  // The stored list in stored order; empty when nothing is stored or nothing
  // decodes. Elements that do not decode are skipped, the others kept.
  static QList<MemoryEntry> loadEntries();
  // Replaces the stored list with `entries`. A stored value that did not
  // decode cleanly is first kept aside, so it is never lost silently.
  static void saveEntries(const QList<MemoryEntry>& entries);
};
