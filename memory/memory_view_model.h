#pragma once

#include "memory/memory_entry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

enum class MemoryValidationIssue { emptyKey, keyTooLong, valueTooLong, keyAndValueTooLong };

struct MemorySaveResult {
  enum class Kind { validationFailed, saved, duplicateKey, couldNotSave };
  Kind kind = Kind::saved;
  std::optional<MemoryValidationIssue> issue;  // only with validationFailed

  static MemorySaveResult validationFailed(MemoryValidationIssue issue);
  static MemorySaveResult saved();
  static MemorySaveResult duplicateKey();
  static MemorySaveResult couldNotSave();

  bool operator==(const MemorySaveResult&) const = default;
};

enum class MemorySortOption { dateNewest, dateOldest, cueAZ, cueZA };

namespace MemorySort {

// In the order of the tab's sort menu.
inline constexpr std::array<MemorySortOption, 4> allCases{MemorySortOption::dateNewest, MemorySortOption::dateOldest,
                                                          MemorySortOption::cueAZ, MemorySortOption::cueZA};
QString rawValue(MemorySortOption option);
std::optional<MemorySortOption> fromRawValue(const QString& raw);
QString label(MemorySortOption option);

}  // namespace MemorySort

// The model behind the Memory tab: the stored memories, filtered and sorted
// for display, and their additions, edits and deletions. It is the only
// writer of the stored list and always writes the whole list. Main thread
// only.
class MemoryViewModel : public QObject {
  Q_OBJECT

 public:
  // Loads the stored list.
  explicit MemoryViewModel(QObject* parent = nullptr);

  // In stored order; a new memory is appended.
  const QList<MemoryEntry>& entries() const;

  QString searchQuery() const;
  void setSearchQuery(const QString& query);
  MemorySortOption sortOption() const;
  void setSortOption(MemorySortOption option);

  // The memories matching the trimmed query (cue or expansion, ignoring
  // case), in the chosen order; computed at each call.
  QList<MemoryEntry> displayedEntries() const;

  void load();
  MemorySaveResult add(const QString& cue, const QString& expansion);
  MemorySaveResult update(const QUuid& id, const QString& cue, const QString& expansion);
  void deleteEntry(const MemoryEntry& entry);

  // Lengths in user-perceived characters; an empty key wins over the others.
  static std::optional<MemoryValidationIssue> validationIssue(const QString& trimmedKey, const QString& expansion);

 Q_SIGNALS:
  // Not emitted when the new list equals the old one.
  void entriesChanged();
  void searchQueryChanged();
  void sortOptionChanged();

 private:
  void setEntries(QList<MemoryEntry> entries);
  // Writes the whole list, takes it and announces the change.
  void store(QList<MemoryEntry> entries);

  QList<MemoryEntry> entries_;
  QString searchQuery_;
  MemorySortOption sortOption_ = MemorySortOption::dateNewest;
};
