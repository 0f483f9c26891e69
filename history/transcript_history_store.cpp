/*
 * Feeds the preview and the paged list from the database and keeps them current after changes. The
 * public operations hand over to static coroutines that hold the store by QPointer and test it
 * after each wait, since it may be destroyed meanwhile. Two flags order the page loads: one admits
 * a single load at a time, the other tells that load that its page is out of date and must be
 * fetched again.
 */
#include "history/transcript_history_store.h"

#include "core/notification_names.h"
#include "history/transcript_history_database.h"
#include "platform/base/shared_instances.h"

#include <qcoro/qcorofuture.h>

namespace {

void postMenuRefreshNeeded() {
  NotificationCenter::defaultCenter().post(NotificationName::transcriptHistoryMenuRefreshNeeded);
}

}  // namespace

TranscriptHistoryStore& TranscriptHistoryStore::shared() { return SharedInstances::get<TranscriptHistoryStore>(); }

TranscriptHistoryStore::TranscriptHistoryStore() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The callbacks capture a guarded pointer, which reads as null once the store is gone. The tasks
  // they start are not awaited; a QCoro task runs at once and goes on after its task object is
  // dropped.
  QPointer<TranscriptHistoryStore> weak(this);
  historyObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::transcriptHistoryDidChange,
                                 NotificationCenter::Delivery::MainQueue, [weak](const Notification&) {
                                   if (weak) handleHistoryChanged(weak);
                                 }));
  persistenceObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::transcriptHistoryPersistenceDidChange,
                                 NotificationCenter::Delivery::MainQueue, [weak](const Notification&) {
                                   if (weak) runBootstrap(weak, true);
                                 }));
  runBootstrap(weak, true);
}

QCoro::Task<> TranscriptHistoryStore::bootstrap() { return runBootstrap(this, true); }

QCoro::Task<> TranscriptHistoryStore::refreshHomePreview() { return runBootstrap(this, false); }

QCoro::Task<> TranscriptHistoryStore::loadHistoryPage(bool reset) { return runLoadHistoryPage(this, reset); }

QCoro::Task<> TranscriptHistoryStore::loadMoreHistoryIfNeeded(std::optional<TranscriptEntry> currentEntry) {
  return runLoadMore(this, std::move(currentEntry));
}

QCoro::Task<> TranscriptHistoryStore::deleteEntry(QUuid id) { return runDeleteEntry(this, id); }

QCoro::Task<> TranscriptHistoryStore::clearAll() { return runClearAll(this); }

QCoro::Task<> TranscriptHistoryStore::runBootstrap(QPointer<TranscriptHistoryStore> self, bool postMenuRefresh) {
  auto recent = co_await TranscriptHistoryDatabase::shared().fetchRecent(previewSize);
  if (!self) co_return;
  self->setHomePreview(recent ? std::move(*recent) : QList<TranscriptEntry>());
  // Posted after the preview is set, so a listener that reads it sees the new entries.
  if (postMenuRefresh) postMenuRefreshNeeded();
}

QCoro::Task<> TranscriptHistoryStore::handleHistoryChanged(QPointer<TranscriptHistoryStore> self) {
  co_await runBootstrap(self, false);
  if (!self) co_return;
  self->setHistoryRows({});
  self->setHistoryHasMore(false);
  // Calling the loader now would do nothing, because it returns at once while a load runs; the
  // flag leaves the reload to that load.
  if (self->historyLoadInFlight_) {
    // The running load's page predates this change: it is dropped and the
    // first page loaded in its place (see runLoadHistoryPage).
    self->firstPageReloadPending_ = true;
  } else {
    co_await runLoadHistoryPage(self, true);
    if (!self) co_return;
  }
  postMenuRefreshNeeded();
}

QCoro::Task<> TranscriptHistoryStore::runLoadHistoryPage(QPointer<TranscriptHistoryStore> self, bool reset) {
  // The test and the set happen with no wait between them, so two calls on the main thread cannot
  // both pass.
  if (!self || self->historyLoadInFlight_) co_return;
  self->historyLoadInFlight_ = true;
  // Repeats until a page arrives with no change reported during its fetch; a change during the
  // repeated fetch sets the flag again and causes another round.
  for (;;) {
    std::optional<QDateTime> cursor;
    // Without a cursor the fetched page replaces the list; with one it is appended. Worked out
    // anew in each round, since a reload sets reset.
    if (!reset && !self->historyRows_.isEmpty()) cursor = self->historyRows_.last().createdAt;
    auto page = co_await TranscriptHistoryDatabase::shared().fetchPage(pageSize, cursor);
    if (!self) co_return;
    if (self->firstPageReloadPending_) {
      self->firstPageReloadPending_ = false;
      reset = true;
      continue;
    }
    QList<TranscriptEntry> rows = page ? std::move(*page) : QList<TranscriptEntry>();
    // A full page only suggests that more exists. With exactly 50 entries stored, the first load
    // sets the flag to true; the next one gets 0 rows and sets it to false. A failed fetch counts
    // as an empty page and also ends the paging.
    const bool full = rows.size() >= pageSize;
    if (!cursor) {
      self->setHistoryRows(std::move(rows));
    } else {
      self->historyRows_.append(std::move(rows));
      Q_EMIT self->historyRowsChanged();
    }
    self->setHistoryHasMore(full);
    break;
  }
  self->historyLoadInFlight_ = false;
}

QCoro::Task<> TranscriptHistoryStore::runLoadMore(QPointer<TranscriptHistoryStore> self,
                                                  std::optional<TranscriptEntry> currentEntry) {
  // The empty test must come before last() is called below, which is undefined on an empty list.
  if (!self || !self->historyHasMore_ || self->historyRows_.isEmpty()) co_return;
  if (!currentEntry || currentEntry->id != self->historyRows_.last().id) co_return;
  co_await runLoadHistoryPage(self, false);
}

QCoro::Task<> TranscriptHistoryStore::runDeleteEntry(QPointer<TranscriptHistoryStore> self, QUuid id) {
  const auto deleted = co_await TranscriptHistoryDatabase::shared().deleteEntry(id);
  if (!self || !deleted) co_return;
  // Refreshes directly, without waiting for a change notice. The first page is loaded anew, so a
  // list scrolled to 150 rows falls back to at most 50.
  co_await handleHistoryChanged(self);
}

QCoro::Task<> TranscriptHistoryStore::runClearAll(QPointer<TranscriptHistoryStore> self) {
  co_await TranscriptHistoryDatabase::shared().deleteAll();
  if (!self) co_return;
  // The lists are emptied only after the database has answered, so they keep showing the old rows
  // until then.
  self->setHistoryRows({});
  self->setHistoryHasMore(false);
  self->setHomePreview({});
  // A page read before the rows were deleted must not land in the emptied list.
  if (self->historyLoadInFlight_) self->firstPageReloadPending_ = true;
  postMenuRefreshNeeded();
}

void TranscriptHistoryStore::setHomePreview(QList<TranscriptEntry> entries) {
  if (entries == homePreview_) return;
  homePreview_ = std::move(entries);
  Q_EMIT homePreviewChanged();
}

void TranscriptHistoryStore::setHistoryRows(QList<TranscriptEntry> entries) {
  if (entries == historyRows_) return;
  historyRows_ = std::move(entries);
  Q_EMIT historyRowsChanged();
}

void TranscriptHistoryStore::setHistoryHasMore(bool more) {
  if (more == historyHasMore_) return;
  historyHasMore_ = more;
  Q_EMIT historyHasMoreChanged();
}
