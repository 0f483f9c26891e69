#pragma once

#include "core/transcript_entry.h"
#include "platform/base/notification_center.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

// The in-memory, paged view of the transcript history for the Home and
// History tabs, and the user's delete actions. It reads and writes only
// through TranscriptHistoryDatabase, absorbs every database failure as an
// empty list, refreshes itself on transcriptHistoryDidChange and on a change
// of the history switch, and asks the tray to rebuild after each refresh.
// Main thread only; created at start-up and kept for the life of the process.
class TranscriptHistoryStore : public QObject {
  Q_OBJECT

 public:
  static TranscriptHistoryStore& shared();
  static constexpr int pageSize = 50;
  static constexpr int previewSize = 5;

  const QList<TranscriptEntry>& homePreview() const { return homePreview_; }
  const QList<TranscriptEntry>& historyRows() const { return historyRows_; }
  bool historyHasMore() const { return historyHasMore_; }
  bool historyLoadInFlight() const { return historyLoadInFlight_; }

  // The newest entries into homePreview, then asks the tray to rebuild.
  QCoro::Task<> bootstrap();
  // The newest entries into homePreview; posts nothing.
  QCoro::Task<> refreshHomePreview();
  // One page of historyRows: the first when `reset` or nothing is loaded,
  // else the page older than the last loaded row. Dropped while another
  // load runs (a full refresh that meets one reloads the first page after it).
  QCoro::Task<> loadHistoryPage(bool reset);
  // The next page when `currentEntry` is the last loaded row and more may exist.
  QCoro::Task<> loadMoreHistoryIfNeeded(std::optional<TranscriptEntry> currentEntry);
  // Deletes one entry, then refreshes everything; a failed delete changes nothing.
  QCoro::Task<> deleteEntry(QUuid id);
  // Deletes every entry and empties the lists, whatever the outcome.
  QCoro::Task<> clearAll();

 Q_SIGNALS:
  void homePreviewChanged();     // only when the value changed
  void historyRowsChanged();     // on every change, always after a page append
  void historyHasMoreChanged();

 private:
  friend class SharedInstances;
  TranscriptHistoryStore();

  // The work of the operations above; the store may be gone after each wait.
  static QCoro::Task<> runBootstrap(QPointer<TranscriptHistoryStore> self, bool postMenuRefresh);
  static QCoro::Task<> runLoadHistoryPage(QPointer<TranscriptHistoryStore> self, bool reset);
  static QCoro::Task<> runLoadMore(QPointer<TranscriptHistoryStore> self, std::optional<TranscriptEntry> currentEntry);
  static QCoro::Task<> runDeleteEntry(QPointer<TranscriptHistoryStore> self, QUuid id);
  static QCoro::Task<> runClearAll(QPointer<TranscriptHistoryStore> self);
  // The full refresh: preview, first page, tray.
  static QCoro::Task<> handleHistoryChanged(QPointer<TranscriptHistoryStore> self);
  void setHomePreview(QList<TranscriptEntry> entries);
  void setHistoryRows(QList<TranscriptEntry> entries);
  void setHistoryHasMore(bool more);

  QList<TranscriptEntry> homePreview_;
  QList<TranscriptEntry> historyRows_;
  bool historyHasMore_ = false;
  bool historyLoadInFlight_ = false;
  // A full refresh met a running page load: the first page is loaded again
  // when that load ends, so the list ends on the newest page.
  bool firstPageReloadPending_ = false;
  ObserverToken historyObserver_;
  ObserverToken persistenceObserver_;
};
