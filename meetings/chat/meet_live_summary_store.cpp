/*
 * Keeps two hashes by item ID, one of unfinished summaries and one of early transcripts, plus the
 * visible item, and signals changes to them. For one item the calls run begin, update as often as
 * news arrives, then end; update needs the entry to be there already. The attempt number ties the
 * hashes together: when update brings a different one, the old text goes, and so does a transcript
 * of another attempt.
 */
#include "meetings/chat/meet_live_summary_store.h"

#include "platform/base/shared_instances.h"

MeetLiveSummaryStore::MeetLiveSummaryStore() = default;
MeetLiveSummaryStore::~MeetLiveSummaryStore() = default;

MeetLiveSummaryStore& MeetLiveSummaryStore::shared() { return SharedInstances::get<MeetLiveSummaryStore>(); }

void MeetLiveSummaryStore::setEntries(QHash<QUuid, Entry> entries) {
  if (entries == entries_) return;
  entries_ = std::move(entries);
  Q_EMIT entriesChanged();
}

void MeetLiveSummaryStore::setTranscripts(QHash<QUuid, LiveTranscript> transcripts) {
  if (transcripts == transcripts_) return;
  transcripts_ = std::move(transcripts);
  Q_EMIT transcriptsChanged();
}

void MeetLiveSummaryStore::setVisibleItemID(std::optional<QUuid> itemID) {
  if (itemID == visibleItemID_) return;
  visibleItemID_ = itemID;
  Q_EMIT visibleItemIDChanged();
}

void MeetLiveSummaryStore::begin(const QUuid& itemID, const QDateTime& startedAt, bool isRetry) {
  entries_.insert(itemID, Entry{std::nullopt, 0, startedAt, isRetry});
  Q_EMIT entriesChanged();
}

void MeetLiveSummaryStore::update(const QUuid& itemID, const std::optional<QString>& text, qint64 summaryTry) {
  const auto stored = entries_.constFind(itemID);
  if (stored == entries_.cend()) return;
  // A copy, because a slot connected to transcriptsChanged below may change entries_ and leave the
  // iterator invalid.
  Entry next = *stored;
  if (summaryTry != next.summaryTry) {
    // A new attempt: its text starts afresh, and only a transcript that
    // arrived during it stays.
    next.summaryTry = summaryTry;
    next.text.reset();
    const auto live = transcripts_.constFind(itemID);
    // Example: begin leaves attempt 0, a transcript is stored for attempt 1, then update brings 1:
    // the transcript stays. Had it been stored for 0, it would go.
    if (!(live != transcripts_.cend() && live->summaryTry == summaryTry)) {
      transcripts_.remove(itemID);
      Q_EMIT transcriptsChanged();
    }
  }
  if (text) next.text = text;
  if (next == entries_.value(itemID)) return;
  entries_.insert(itemID, std::move(next));
  Q_EMIT entriesChanged();
}

void MeetLiveSummaryStore::end(const QUuid& itemID) {
  entries_.remove(itemID);
  Q_EMIT entriesChanged();
  transcripts_.remove(itemID);
  Q_EMIT transcriptsChanged();
}

std::optional<MeetLiveSummaryStore::Entry> MeetLiveSummaryStore::entry(const QUuid& itemID) const {
  const auto found = entries_.constFind(itemID);
  if (found == entries_.cend()) return std::nullopt;
  return *found;
}

// Gives the stored transcript whatever its attempt; needsTranscript tells whether it fits a given
// one.
std::optional<MeetTranscript> MeetLiveSummaryStore::transcript(const QUuid& itemID) const {
  const auto found = transcripts_.constFind(itemID);
  if (found == transcripts_.cend()) return std::nullopt;
  return found->transcript;
}

bool MeetLiveSummaryStore::needsTranscript(const QUuid& itemID, qint64 summaryTry) const {
  const auto found = transcripts_.constFind(itemID);
  return !(found != transcripts_.cend() && found->summaryTry == summaryTry);
}

// Needs no entry for the item, and replaces an earlier transcript whatever its attempt.
void MeetLiveSummaryStore::setTranscript(const QUuid& itemID, const MeetTranscript& transcript, qint64 summaryTry) {
  transcripts_.insert(itemID, LiveTranscript{summaryTry, transcript});
  Q_EMIT transcriptsChanged();
}
