#pragma once

#include "meetings/store/meet_transcript.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// The summary the service is still writing for a meeting uploaded while it
// ran, per item and in memory only: the text so far, the service's attempt
// number it belongs to, when writing began and whether a retry started it;
// and a transcript that arrived before the summary was done. Also which
// item's detail page is on screen. The live meeting session writes it,
// views read it. Each signal fires only when its property changed as the
// operation describes. Main thread only.
class MeetLiveSummaryStore : public QObject {
  Q_OBJECT

 public:
  struct Entry {
    std::optional<QString> text;  // markdown, as the service sent it
    qint64 summaryTry = 0;
    QDateTime startedAt;
    bool isRetry = false;

    bool operator==(const Entry&) const = default;
  };

  struct LiveTranscript {
    qint64 summaryTry = 0;  // the attempt during which it arrived
    MeetTranscript transcript;

    bool operator==(const LiveTranscript&) const = default;
  };

  MeetLiveSummaryStore();
  ~MeetLiveSummaryStore() override;
  static MeetLiveSummaryStore& shared();

  const QHash<QUuid, Entry>& entries() const { return entries_; }
  const QHash<QUuid, LiveTranscript>& transcripts() const { return transcripts_; }
  const std::optional<QUuid>& visibleItemID() const { return visibleItemID_; }

  // Whole values: a signal only when the new value differs.
  void setEntries(QHash<QUuid, Entry> entries);
  void setTranscripts(QHash<QUuid, LiveTranscript> transcripts);
  void setVisibleItemID(std::optional<QUuid> itemID);

  // Starts over at attempt 0 without text; the item's transcript stays.
  void begin(const QUuid& itemID, const QDateTime& startedAt, bool isRetry);
  // Ignored for an item without an entry. Another attempt number clears the
  // text and drops a transcript of another attempt; a missing text keeps
  // the current one. Unchanged, nobody is told.
  void update(const QUuid& itemID, const std::optional<QString>& text, qint64 summaryTry);
  // Forgets the item's entry and transcript.
  void end(const QUuid& itemID);

  std::optional<Entry> entry(const QUuid& itemID) const;
  std::optional<MeetTranscript> transcript(const QUuid& itemID) const;
  // False only when the item has a transcript of exactly this attempt.
  bool needsTranscript(const QUuid& itemID, qint64 summaryTry) const;
  void setTranscript(const QUuid& itemID, const MeetTranscript& transcript, qint64 summaryTry);

 Q_SIGNALS:
  void entriesChanged();
  void transcriptsChanged();
  void visibleItemIDChanged();

 private:
  QHash<QUuid, Entry> entries_;
  QHash<QUuid, LiveTranscript> transcripts_;
  std::optional<QUuid> visibleItemID_;
};
