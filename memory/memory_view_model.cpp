/*
 * Keeps the list of memories for the tab, checks edits and writes the accepted ones to storage.
 * add() and update() take the same path: trim the cue, check the lengths, refuse a duplicate cue,
 * change a copy of the list and hand it to store(), which saves it, replaces entries_ and
 * announces the change. Search text and sort option affect only displayedEntries(), which builds a
 * new list and leaves entries_ in stored order.
 */
#include "memory/memory_view_model.h"

#include "core/character_count.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "memory/memory_expansion.h"
#include "memory/memory_logging.h"
#include "memory/memory_storage.h"
#include "platform/base/clock.h"
#include "platform/base/notification_center.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace {

// Counts in characters; no text.
void trackSaved(const QString& mode, qsizetype cueLength, qsizetype expansionLength, qsizetype memoryCount) {
  Telemetry::trackEvent(EventType::memorySaved,
                        {{QStringLiteral("mode"), mode},
                         {QStringLiteral("cue_char_count"), static_cast<int>(cueLength)},
                         {QStringLiteral("expansion_char_count"), static_cast<int>(expansionLength)},
                         {QStringLiteral("memory_count"), static_cast<int>(memoryCount)}});
}

}  // namespace

// Only a failed validation carries an issue; the other results leave it empty.
MemorySaveResult MemorySaveResult::validationFailed(MemoryValidationIssue issue) {
  return {Kind::validationFailed, issue};
}
MemorySaveResult MemorySaveResult::saved() { return {Kind::saved, std::nullopt}; }
MemorySaveResult MemorySaveResult::duplicateKey() { return {Kind::duplicateKey, std::nullopt}; }
MemorySaveResult MemorySaveResult::couldNotSave() { return {Kind::couldNotSave, std::nullopt}; }

// fromRawValue() matches against these texts, so after one is changed the old text is no longer
// recognised.
QString MemorySort::rawValue(MemorySortOption option) {
  switch (option) {
    case MemorySortOption::dateNewest: return QStringLiteral("dateNewest");
    case MemorySortOption::dateOldest: return QStringLiteral("dateOldest");
    case MemorySortOption::cueAZ: return QStringLiteral("cueAZ");
    case MemorySortOption::cueZA: return QStringLiteral("cueZA");
  }
  // Reached only by a value outside the listed options. With no default label above, the compiler
  // can warn when a new option is not handled.
  return {};
}

std::optional<MemorySortOption> MemorySort::fromRawValue(const QString& raw) {
  // The search runs over allCases, so an option left out of it could not be read back. The match
  // is exact: "cueaz" gives none.
  for (MemorySortOption option : allCases) {
    if (rawValue(option) == raw) return option;
  }
  return std::nullopt;
}

QString MemorySort::label(MemorySortOption option) {
  switch (option) {
    case MemorySortOption::dateNewest: return QStringLiteral("Newest first");
    case MemorySortOption::dateOldest: return QStringLiteral("Oldest first");
    case MemorySortOption::cueAZ: return QStringLiteral("Cue A → Z");
    case MemorySortOption::cueZA: return QStringLiteral("Cue Z → A");
  }
  return {};
}

// Assigns entries_ directly instead of calling load(), as nothing can be connected to
// entriesChanged during construction.
MemoryViewModel::MemoryViewModel(QObject* parent) : QObject(parent) { entries_ = MemoryExpansion::loadEntries(); }

const QList<MemoryEntry>& MemoryViewModel::entries() const { return entries_; }

QString MemoryViewModel::searchQuery() const { return searchQuery_; }

void MemoryViewModel::setSearchQuery(const QString& query) {
  if (query == searchQuery_) return;
  searchQuery_ = query;
  Q_EMIT searchQueryChanged();
}

MemorySortOption MemoryViewModel::sortOption() const { return sortOption_; }

void MemoryViewModel::setSortOption(MemorySortOption option) {
  if (option == sortOption_) return;
  sortOption_ = option;
  Q_EMIT sortOptionChanged();
}

QList<MemoryEntry> MemoryViewModel::displayedEntries() const {
  QList<MemoryEntry> shown;
  // A query of only white space shows the full list, and spaces around a word do not take part in
  // the match.
  const QString query = searchQuery_.trimmed();
  if (query.isEmpty()) {
    shown = entries_;
  } else {
    for (const MemoryEntry& entry : entries_) {
      if (entry.cue.contains(query, Qt::CaseInsensitive) || entry.expansion.contains(query, Qt::CaseInsensitive)) {
        shown.append(entry);
      }
    }
  }
  switch (sortOption_) {
    case MemorySortOption::dateNewest:
      // Both date orders use updatedAt, not addedDate, so an edited memory moves as if it were
      // new. The stable sort leaves equal dates in stored order.
      std::ranges::stable_sort(shown, std::ranges::greater{}, &MemoryEntry::updatedAt);
      break;
    case MemorySortOption::dateOldest:
      std::ranges::stable_sort(shown, std::ranges::less{}, &MemoryEntry::updatedAt);
      break;
    case MemorySortOption::cueAZ:
    case MemorySortOption::cueZA: {
      // The collator orders cues by the rules of the user's locale; a plain QString comparison
      // would go by code unit values and put accented letters after "z".
      QCollator collator{QLocale()};
      collator.setCaseSensitivity(Qt::CaseInsensitive);
      const bool ascending = sortOption_ == MemorySortOption::cueAZ;
      std::ranges::stable_sort(shown, [&](const MemoryEntry& a, const MemoryEntry& b) {
        // Z to A swaps the arguments instead of negating the result. Negation would make two equal
        // cues each come before the other, which breaks the strict ordering the sort requires.
        return ascending ? collator.compare(a.cue, b.cue) < 0 : collator.compare(b.cue, a.cue) < 0;
      });
      break;
    }
  }
  return shown;
}

// Reads the stored list again; when it equals entries_, setEntries() emits nothing.
void MemoryViewModel::load() { setEntries(MemoryExpansion::loadEntries()); }

// The caller must pass the cue already trimmed, while the expansion is measured as typed. An empty
// expansion passes.
std::optional<MemoryValidationIssue> MemoryViewModel::validationIssue(const QString& trimmedKey,
                                                                       const QString& expansion) {
  if (trimmedKey.isEmpty()) return MemoryValidationIssue::emptyKey;
  // The limits are inclusive: a cue of 60 characters passes and one of 61 is too long.
  const bool keyTooLong = characterCount(trimmedKey) > MemoryExpansion::maxCueLength;
  const bool valueTooLong = characterCount(expansion) > MemoryExpansion::maxExpansionLength;
  // The combined case is tested first, since either single test below would return early and hide
  // the other problem.
  if (keyTooLong && valueTooLong) return MemoryValidationIssue::keyAndValueTooLong;
  if (keyTooLong) return MemoryValidationIssue::keyTooLong;
  if (valueTooLong) return MemoryValidationIssue::valueTooLong;
  return std::nullopt;
}

MemorySaveResult MemoryViewModel::add(const QString& cue, const QString& expansion) {
  const Log& log = memoryViewModelLogger();
  const QString trimmed = cue.trimmed();
  if (const auto issue = validationIssue(trimmed, expansion)) {
    log.debug(QStringLiteral("Memory add skipped (validation)"));
    return MemorySaveResult::validationFailed(*issue);
  }
  for (const MemoryEntry& entry : entries_) {
    // Case is ignored, so " Sig " is trimmed and then refused when "sig" is listed.
    if (entry.cue.compare(trimmed, Qt::CaseInsensitive) == 0) {
      log.debug(QStringLiteral("Memory add skipped (duplicate cue)"));
      return MemorySaveResult::duplicateKey();
    }
  }
  // The change is made on a copy because setEntries() compares the new list with entries_. Had
  // entries_ been edited in place, the two would be equal and entriesChanged would not be emitted.
  QList<MemoryEntry> changed = entries_;
  changed.append(MemoryEntry(trimmed, expansion, Clock::shared().now().toUTC()));
  store(std::move(changed));
  const qsizetype cueLength = characterCount(trimmed);
  const qsizetype expansionLength = characterCount(expansion);
  log.info(QStringLiteral("Memory added: count=%1 cue_len=%2 expansion_len=%3")
               .arg(entries_.size())
               .arg(cueLength)
               .arg(expansionLength));
  // store() has already replaced entries_, so the count includes the new memory: 4 before the call
  // is reported as 5.
  trackSaved(QStringLiteral("add"), cueLength, expansionLength, entries_.size());
  return MemorySaveResult::saved();
}

MemorySaveResult MemoryViewModel::update(const QUuid& id, const QString& cue, const QString& expansion) {
  const Log& log = memoryViewModelLogger();
  const QString trimmed = cue.trimmed();
  if (const auto issue = validationIssue(trimmed, expansion)) {
    log.debug(QStringLiteral("Memory update skipped (validation)"));
    return MemorySaveResult::validationFailed(*issue);
  }
  // The id is looked up before the duplicate check, so an unknown id gives couldNotSave even when
  // its cue is also taken.
  const auto found = std::ranges::find(std::as_const(entries_), id, &MemoryEntry::id);
  if (found == entries_.cend()) {
    log.debug(QStringLiteral("Memory update skipped (entry missing)"));
    return MemorySaveResult::couldNotSave();
  }
  for (const MemoryEntry& entry : entries_) {
    // The edited memory itself is left out of the comparison, so changing only the case of its
    // cue, "sig" to "Sig", is accepted.
    if (entry.id != id && entry.cue.compare(trimmed, Qt::CaseInsensitive) == 0) {
      log.debug(QStringLiteral("Memory update skipped (duplicate cue)"));
      return MemorySaveResult::duplicateKey();
    }
  }
  QList<MemoryEntry> changed = entries_;
  // `found` points into entries_, not into the copy; its distance from the start gives the same
  // position in `changed`. The reference is used only until the list is moved into store().
  MemoryEntry& entry = changed[std::distance(entries_.cbegin(), found)];
  entry.cue = trimmed;
  entry.expansion = expansion;
  // The id and addedDate stay as they were, so the memory keeps its identity and only its edit
  // time moves.
  entry.updatedAt = Clock::shared().now().toUTC();
  store(std::move(changed));
  log.info(QStringLiteral("Memory updated: id=%1 count=%2")
               .arg(id.toString(QUuid::WithoutBraces).toUpper())
               .arg(entries_.size()));
  trackSaved(QStringLiteral("edit"), characterCount(trimmed), characterCount(expansion), entries_.size());
  return MemorySaveResult::saved();
}

void MemoryViewModel::deleteEntry(const MemoryEntry& entry) {
  QList<MemoryEntry> remaining = entries_;
  // Works on a copy, so `entry` may refer into entries_ during the comparison. After store()
  // replaces that list the reference may be dead, and the lines below read only entries_.
  remaining.removeIf([&](const MemoryEntry& e) { return e.id == entry.id; });
  // Written and announced even when nothing was removed.
  store(std::move(remaining));
  memoryViewModelLogger().info(QStringLiteral("Memory deleted: remaining=%1").arg(entries_.size()));
  Telemetry::trackEvent(EventType::memoryDeleted,
                        {{QStringLiteral("memory_count"), static_cast<int>(entries_.size())}});
}

void MemoryViewModel::setEntries(QList<MemoryEntry> entries) {
  // Equality covers the order and every field of the memories, so a changed updatedAt alone is
  // enough to replace the list and signal.
  if (entries == entries_) return;
  entries_ = std::move(entries);
  Q_EMIT entriesChanged();
}

void MemoryViewModel::store(QList<MemoryEntry> entries) {
  // Stored before anyone hears of the change, so a listener that reads the
  // stored list sees the new one.
  ZovedMemoryStorage::saveEntries(entries);
  // The list is moved only after it has been saved. entriesChanged goes out from here, so
  // entries() already returns the new list when the notification below is posted.
  setEntries(std::move(entries));
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}
