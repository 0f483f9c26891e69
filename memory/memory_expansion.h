#pragma once

#include "memory/memory_entry.h"

#include <QList>
#include <QString>

// Replaces the user's cues in dictated text with their expansions.
class MemoryExpansion {
 public:
  // Limits of a saved memory, in user-perceived characters; the expansion
  // itself works on any list.
  static constexpr int maxCueLength = 60;
  static constexpr int maxExpansionLength = 4000;

  // Reads the stored list at each call, so a saved change applies to the
  // next dictation.
  static QString apply(const QString& text);
  static QString apply(const QString& text, const QList<MemoryEntry>& entries);

  static QList<MemoryEntry> loadEntries();
};
