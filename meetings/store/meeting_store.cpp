/*
 * Keeps the two in-memory lists in step with the meetings database and carries out the user's
 * edits of stored items. An edit never touches the lists itself: once its write succeeds it posts
 * meetingHistoryDidChange, and the observer made in the constructor answers with reloadAll, which
 * fetches the first page of both lists again. loadInFlight_ lets one load run at a time, and
 * reloadPending_ remembers a reload asked for meanwhile. Coroutines that use members are static
 * and hold a QPointer, tested again after an await, because the store may be destroyed while the
 * database works.
 */
#include "meetings/store/meeting_store.h"
#include "core/uuid_text.h"

#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "meetings/policy/meet_status_policy.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meet_snapshot_cache.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meetstore_settings.h"
#include "platform/base/clock.h"
#include "platform/base/shared_instances.h"

#include <QRegularExpression>

#include <qcoro/qcorofuture.h>

namespace {

void postHistoryChanged() { NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange); }

// Counts runs of characters between white space; empty parts are skipped, so " new  york " gives 2
// and white space alone gives 0.
qsizetype wordCount(const QString& text) {
  static const QRegularExpression whitespace(QStringLiteral("\\s+"));
  return text.split(whitespace, Qt::SkipEmptyParts).size();
}

}  // namespace

MeetingStore& MeetingStore::shared() { return SharedInstances::get<MeetingStore>(); }

MeetingStore::MeetingStore() : hasNamedASpeaker_(MeetStoreSettings::hasNamedASpeaker()) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QPointer<MeetingStore> self(this);
  // The handler holds a QPointer rather than this, since a notice queued for the main thread may
  // be delivered after the store is gone.
  historyObserver_ = ObserverToken(center, center.addObserver(NotificationName::meetingHistoryDidChange,
                                                              NotificationCenter::Delivery::MainQueue,
                                                              [self](const Notification&) {
                                                                if (self) reloadAll(self);
                                                              }));
  reloadAll(self);
}

MeetingStore::~MeetingStore() = default;

// A kind other than meeting gets the transcriber list; setRows, appendRows and setHasMore choose
// the same way and must stay in agreement with this.
const QList<MeetItem>& MeetingStore::rows(MeetJobKind kind) const {
  return kind == MeetJobKind::meeting ? meetingRows_ : transcriberRows_;
}

bool MeetingStore::hasMore(MeetJobKind kind) const {
  return kind == MeetJobKind::meeting ? meetingHasMore_ : transcriberHasMore_;
}

// Changes only the fetched copies, never the database. It runs before setRows, so that the
// comparison there sees marked rows on both sides and an unchanged waiting row does not count as a
// change.
void MeetingStore::markWaitingForSpace(QList<MeetItem>& rows) const {
  if (!waitsForSpace) return;
  for (MeetItem& row : rows) {
    if (row.status != MeetItemStatus::recording && row.status != MeetItemStatus::mixing) continue;
    if (!waitsForSpace(row.id)) continue;
    // A row still stored as recording is listed as mixing too, with the reason that tells it from
    // an ordinary mix.
    row.status = MeetItemStatus::mixing;
    row.failureReason = MeetItem::waitingForSpaceReason;
  }
}

void MeetingStore::setRows(MeetJobKind kind, QList<MeetItem> rows) {
  QList<MeetItem>& current = kind == MeetJobKind::meeting ? meetingRows_ : transcriberRows_;
  // An equal list emits nothing, so a reload that found no change does not disturb the listeners.
  if (rows == current) return;
  current = std::move(rows);
  if (kind == MeetJobKind::meeting) {
    Q_EMIT meetingRowsChanged();
  } else {
    Q_EMIT transcriberRowsChanged();
  }
}

void MeetingStore::appendRows(MeetJobKind kind, QList<MeetItem> page) {
  if (page.isEmpty()) return;
  QList<MeetItem>& current = kind == MeetJobKind::meeting ? meetingRows_ : transcriberRows_;
  current.append(std::move(page));
  if (kind == MeetJobKind::meeting) {
    Q_EMIT meetingRowsChanged();
  } else {
    Q_EMIT transcriberRowsChanged();
  }
}

void MeetingStore::setHasMore(MeetJobKind kind, bool more) {
  bool& current = kind == MeetJobKind::meeting ? meetingHasMore_ : transcriberHasMore_;
  if (more == current) return;
  current = more;
  Q_EMIT hasMoreChanged();
}

// --- Pages -----------------------------------------------------------------

QCoro::Task<> MeetingStore::loadPage(MeetJobKind kind, bool reset) { return runLoadPage(this, kind, reset); }

QCoro::Task<> MeetingStore::runLoadPage(QPointer<MeetingStore> self, MeetJobKind kind, bool reset) {
  if (!self) co_return;
  if (self->loadInFlight_) {
    // A later page can wait for the next look at the list; a start from
    // the first page (the list shown again) must not be lost.
    if (reset) self->reloadPending_ = true;
    co_return;
  }
  self->loadInFlight_ = true;
  co_await performLoadPage(self, kind, reset);
  if (!self) co_return;
  // Cleared before the pending reload, because reloadAll returns at once while the flag is set.
  self->loadInFlight_ = false;
  if (self->reloadPending_) co_await reloadAll(self);
}

// Loads the first page of both lists, and again as long as notices arrive meanwhile. loadInFlight_
// stays set between passes, so a page load cannot slip in. Three notices during one pass set
// reloadPending_ three times but cause one further pass.
QCoro::Task<> MeetingStore::reloadAll(QPointer<MeetingStore> self) {
  if (!self) co_return;
  if (self->loadInFlight_) {
    self->reloadPending_ = true;
    co_return;
  }
  self->loadInFlight_ = true;
  do {
    // Cleared before fetching, not after: a change posted while either fetch runs may be too late
    // for that fetch and must cause another pass.
    self->reloadPending_ = false;
    co_await performLoadPage(self, MeetJobKind::meeting, true);
    if (!self) co_return;
    co_await performLoadPage(self, MeetJobKind::transcriber, true);
    if (!self) co_return;
    Q_EMIT self->reloadFinished();
  } while (self->reloadPending_);
  self->loadInFlight_ = false;
}

// Callers hold loadInFlight_ across this call, which keeps the last row, from which the cursor is
// taken, in place until the page is appended. A failed fetch empties the list only when it asked
// for the first page; a failed later page keeps the rows held and ends paging.
QCoro::Task<> MeetingStore::performLoadPage(QPointer<MeetingStore> self, MeetJobKind kind, bool reset) {
  if (!self) co_return;
  std::optional<MeetPageCursor> cursor;
  const QList<MeetItem>& current = self->rows(kind);
  // Without a cursor the fetch starts at the top and its result replaces the list, so a call
  // without reset on an empty list acts like a reset. Naming the last row instead of an offset
  // keeps the next page right when newer rows were added above.
  if (!reset && !current.isEmpty()) cursor = MeetPageCursor{current.last().createdAt, current.last().id};

  std::optional<QList<MeetItem>> page;
  // A user who never used meetings gets no meetings database from a read.
  if (MeetSnapshotCache::mayTouchDatabase()) {
    auto fetched = co_await MeetingDatabase::shared().fetchPage(kind, pageSize, cursor);
    if (!self) co_return;
    if (fetched) page = std::move(*fetched);
  } else {
    // An empty page, not a missing one: this counts as a successful read of nothing.
    page.emplace();
  }

  if (page) {
    // A full page only suggests more. With exactly 50 rows stored, more is reported, the next
    // fetch brings 0 rows, appendRows ignores them and the flag turns false.
    const bool full = page->size() >= pageSize;
    self->markWaitingForSpace(*page);
    if (cursor) {
      self->appendRows(kind, std::move(*page));
    } else {
      self->setRows(kind, std::move(*page));
    }
    self->setHasMore(kind, full);
  } else {
    if (!cursor) self->setRows(kind, {});
    self->setHasMore(kind, false);
  }
}

QCoro::Task<> MeetingStore::loadMoreIfNeeded(MeetJobKind kind, std::optional<MeetItem> currentItem) {
  return runLoadMore(this, kind, std::move(currentItem));
}

QCoro::Task<> MeetingStore::runLoadMore(QPointer<MeetingStore> self, MeetJobKind kind,
                                        std::optional<MeetItem> current) {
  if (!self || !self->hasMore(kind) || self->rows(kind).isEmpty()) co_return;
  // The row must still be the last one: a request for a row that a reload has replaced, or that
  // another page now follows, is ignored.
  if (!current || current->id != self->rows(kind).last().id) co_return;
  co_await runLoadPage(self, kind, false);
}

QCoro::Task<std::optional<MeetItem>> MeetingStore::wholeItem(MeetItem row) {
  auto fetched = co_await MeetingDatabase::shared().fetchItem(row.id);
  // A failed read falls back to the row as listed, while a successful read that found no row is
  // passed on as none.
  if (!fetched) co_return std::optional<MeetItem>(std::move(row));
  co_return std::move(*fetched);
}

// --- Speakers and corrections ------------------------------------------------

QCoro::Task<QMap<QString, QString>> MeetingStore::speakerNames(QUuid itemID) {
  auto names = co_await MeetingDatabase::shared().speakerNames(itemID);
  QMap<QString, QString> result;
  if (names) {
    for (auto it = names->cbegin(); it != names->cend(); ++it) result.insert(it.key(), it.value());
  }
  co_return result;
}

QCoro::Task<> MeetingStore::renameSpeaker(QUuid itemID, QString speakerKey, QString name) {
  return runRenameSpeaker(this, itemID, std::move(speakerKey), std::move(name));
}

QCoro::Task<> MeetingStore::runRenameSpeaker(QPointer<MeetingStore> self, QUuid itemID, QString speakerKey,
                                             QString name) {
  const QString trimmed = name.trimmed();
  const bool cleared = trimmed.isEmpty();
  // Built before the await: a temporary inside a co_await expression is
  // destroyed twice by GCC 12.
  std::optional<QString> displayName;
  // A cleared name goes to the database as none rather than as an empty string.
  if (!cleared) displayName = trimmed;
  const auto written = co_await MeetingDatabase::shared().setSpeakerName(itemID, speakerKey, displayName);
  if (!written) co_return;
  // Only a real name turns the flag on, and only after its write succeeded; clearing a name does
  // not count.
  if (!cleared && self && !self->hasNamedASpeaker_) {
    self->hasNamedASpeaker_ = true;
    MeetStoreSettings::shared().setHasNamedASpeaker();
    Q_EMIT self->hasNamedASpeakerChanged();
  }
  DiagnosticsLog::event(QStringLiteral("MEET_SPEAKER_RENAME id=%1 key=%2 cleared=%3")
                            .arg(upperUuidText(itemID), speakerKey, cleared ? QStringLiteral("1") : QStringLiteral("0")));
  Telemetry::trackEvent(EventType::meetingSpeakerRenamed, {{QStringLiteral("cleared"), cleared}});
  postHistoryChanged();
}

QCoro::Task<QList<MeetWordCorrection>> MeetingStore::wordCorrections(QUuid itemID) {
  auto corrections = co_await MeetingDatabase::shared().wordCorrections(itemID);
  co_return corrections ? std::move(*corrections) : QList<MeetWordCorrection>();
}

// With "kuber" stored as "Kuber", entering "Kuber" again changes nothing and gives false, "kuber"
// removes the correction, and "Cooper" is written as the new replacement.
QCoro::Task<bool> MeetingStore::correctWord(QUuid itemID, QString heard, QString replacement, int places) {
  const QString trimmedHeard = heard.trimmed();
  const QString trimmedReplacement = replacement.trimmed();
  if (trimmedHeard.isEmpty() || trimmedReplacement.isEmpty()) co_return false;

  MeetingDatabase& database = MeetingDatabase::shared();
  auto stored = co_await database.wordCorrections(itemID);
  const QString key = MeetCorrector::key(trimmedHeard);
  std::optional<MeetWordCorrection> prior;
  if (stored) {
    for (const MeetWordCorrection& correction : *stored) {
      if (correction.key() == key) {
        prior = correction;
        break;
      }
    }
  }

  const QString currentText = prior ? prior->replacement : trimmedHeard;
  if (trimmedReplacement == currentText) co_return false;

  // True only with an earlier correction, since without one an equal replacement has already
  // returned above. The second test covers an earlier entry whose heard spelling differs from this
  // one under the same key.
  const bool undoing = trimmedReplacement == trimmedHeard || (prior && trimmedReplacement == prior->heard);
  if (undoing) {
    const std::optional<QString> correctionKey = key;
    if (!co_await database.deleteWordCorrections(itemID, correctionKey)) co_return false;
  } else {
    const QDateTime now = Clock::shared().now();
    if (!co_await database.setWordCorrection(itemID, trimmedHeard, trimmedReplacement, now)) {
      co_return false;
    }
  }

  // Only counts go into the log and the telemetry, not the words themselves.
  const qsizetype words = wordCount(trimmedHeard);
  DiagnosticsLog::event(
      QStringLiteral("MEET_WORD_CORRECTED id=%1 places=%2 words=%3").arg(upperUuidText(itemID)).arg(places).arg(words));
  Telemetry::trackEvent(EventType::meetingWordCorrected, {{QStringLiteral("places"), places},
                                                          {QStringLiteral("words"), static_cast<qint64>(words)},
                                                          {QStringLiteral("edited"), prior.has_value()}});
  postHistoryChanged();
  co_return true;
}

QCoro::Task<> MeetingStore::revertCorrections(QUuid itemID, std::optional<QString> key) {
  const bool all = !key.has_value();
  auto count = co_await MeetingDatabase::shared().deleteWordCorrections(itemID, key);
  // Nothing removed means nothing to report, and no notice that would reload both lists.
  if (!count || *count == 0) co_return;
  DiagnosticsLog::event(QStringLiteral("MEET_CORRECTION_REVERTED id=%1 count=%2 all=%3")
                            .arg(upperUuidText(itemID))
                            .arg(*count)
                            .arg(all ? QStringLiteral("1") : QStringLiteral("0")));
  Telemetry::trackEvent(EventType::meetingCorrectionReverted,
                        {{QStringLiteral("count"), static_cast<qint64>(*count)}, {QStringLiteral("all"), all}});
  postHistoryChanged();
}

// --- Renaming and deleting items --------------------------------------------

bool MeetingStore::canRename(const MeetItem& item) { return MeetRenamePolicy::mayRename(item.status); }

// The status is judged first on the listed row, which may be out of date, so the permitted
// statuses also go with the write. A false result ends the rename without a log line or a notice.
QCoro::Task<> MeetingStore::renameItem(MeetItem item, QString title) {
  const QString trimmed = title.trimmed();
  if (!canRename(item) || trimmed.isEmpty() || trimmed == item.title) co_return;
  const QSet<MeetItemStatus> statuses = MeetRenamePolicy::renamableStatuses();
  auto changed = co_await MeetingDatabase::shared().setTitle(item.id, trimmed, statuses);
  if (!changed || !*changed) co_return;
  const QString kind = rawValue(item.kind);
  DiagnosticsLog::event(QStringLiteral("MEET_ITEM_RENAME id=%1 kind=%2").arg(upperUuidText(item.id), kind));
  Telemetry::trackEvent(EventType::meetingRenamed, {{QStringLiteral("kind"), kind}});
  postHistoryChanged();
}

bool MeetingStore::canDelete(const MeetItem& item) { return MeetDeletePolicy::mayDelete(item.status); }

QString MeetingStore::deleteWarning(const MeetItem& item) {
  const QString warning =
      QStringLiteral("The transcript, the summary and any chat about it will be permanently deleted. This cannot be undone.");
  if (!MeetQueuePolicy::isQueueOwned(item.status)) return warning;
  return QStringLiteral("This item is still being uploaded or processed; that stops now. ") + warning;
}

QCoro::Task<bool> MeetingStore::deleteItem(MeetItem item) { return runDeleteItem(this, std::move(item)); }

// The hooks run before the first await, so both have returned by the time deleteItem hands its
// caller the task. Hooks left unset do not stop the deletion.
QCoro::Task<bool> MeetingStore::runDeleteItem(QPointer<MeetingStore> self, MeetItem item) {
  if (!canDelete(item)) co_return false;
  // Work that could still write to the row or the folder stops first.
  if (self && self->cancelQueuedWork) self->cancelQueuedWork(item.id);
  if (self && self->forgetLiveWork) self->forgetLiveWork(item.id);
  // The row goes before its audio, so a refused delete never leaves a row
  // whose audio is gone.
  const auto deleted = co_await MeetingDatabase::shared().deleteItem(item.id);
  if (!deleted) co_return false;
  MeetPaths::removeSessionDirectory(item.id);
  postHistoryChanged();
  co_return true;
}
