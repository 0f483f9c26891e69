#pragma once

#include "meetings/store/meet_item.h"
#include "meetings/store/meet_word_correction.h"
#include "platform/base/notification_center.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The paged lists of meeting and transcriber items (newest first) that the
// meeting views show (without the long texts only an item's page reads), and the user's own edits of stored items: renaming,
// speaker names, word corrections, deleting. Every read and write goes to
// the meetings database; a failure there becomes an empty list, a false or
// an unchanged state, never an error on screen. The lists follow
// meetingHistoryDidChange: any number of notices during a load fold into one
// more reload of both lists. Main thread only.
class MeetingStore : public QObject {
  Q_OBJECT

 public:
  static constexpr int pageSize = 50;

  MeetingStore();
  ~MeetingStore() override;
  static MeetingStore& shared();

  const QList<MeetItem>& meetingRows() const { return meetingRows_; }
  const QList<MeetItem>& transcriberRows() const { return transcriberRows_; }
  const QList<MeetItem>& rows(MeetJobKind kind) const;
  bool meetingHasMore() const { return meetingHasMore_; }
  bool transcriberHasMore() const { return transcriberHasMore_; }
  bool hasMore(MeetJobKind kind) const;
  bool hasNamedASpeaker() const { return hasNamedASpeaker_; }
  // A page load or a reload is running.
  bool isLoading() const { return loadInFlight_; }

  // The kind's first page when `reset` or nothing is loaded, else the page
  // older than its last row. Dropped while another load runs.
  QCoro::Task<> loadPage(MeetJobKind kind, bool reset);
  // The next page when `currentItem` is the kind's last loaded row and more
  // may exist.
  QCoro::Task<> loadMoreIfNeeded(MeetJobKind kind, std::optional<MeetItem> currentItem);

  // The listed row with every column, for its page. None when the row is
  // gone; the row as listed when it cannot be read.
  QCoro::Task<std::optional<MeetItem>> wholeItem(MeetItem row);

  // Speaker key to display name; empty on failure.
  QCoro::Task<QMap<QString, QString>> speakerNames(QUuid itemID);
  // A name of only white space removes the speaker's name.
  QCoro::Task<> renameSpeaker(QUuid itemID, QString speakerKey, QString name);
  QCoro::Task<QList<MeetWordCorrection>> wordCorrections(QUuid itemID);
  // Stores `heard` → `replacement` (both trimmed), or removes the word's
  // correction when the replacement undoes it. `places` is how often the
  // caller shows the word, for the report. True when something changed.
  QCoro::Task<bool> correctWord(QUuid itemID, QString heard, QString replacement, int places);
  // One correction by its key, or all of the item's without one.
  QCoro::Task<> revertCorrections(QUuid itemID, std::optional<QString> key);

  static bool canRename(const MeetItem& item);
  QCoro::Task<> renameItem(MeetItem item, QString title);

  static bool canDelete(const MeetItem& item);
  // The question's text: longer while the upload queue still owns the item.
  static QString deleteWarning(const MeetItem& item);
  // Stops the item's queued and live work, deletes its row, then its audio
  // folder; a row that cannot be deleted keeps its folder. Judged on the
  // status of the value passed in. True when the row went.
  QCoro::Task<bool> deleteItem(MeetItem item);

  // The recording and upload machinery, reached through these until it
  // exists; unset ones do nothing.
  std::function<void(QUuid)> cancelQueuedWork;  // leave the upload queue, cancel a running job
  std::function<void(QUuid)> forgetLiveWork;    // abandon a live upload session locally
  std::function<void(QUuid)> retryItem;         // re-queue a failed item
  // Whether the recording's mix waits for free space. A full volume may
  // refuse the row's write, so a listed row still recording or mixing that
  // waits is listed as waiting whatever the row says.
  std::function<bool(QUuid)> waitsForSpace;

 Q_SIGNALS:
  void meetingRowsChanged();
  void transcriberRowsChanged();
  void hasMoreChanged();
  void hasNamedASpeakerChanged();
  // After each pass of a full reload (both lists replaced by their first page).
  void reloadFinished();

 private:
  static QCoro::Task<> runLoadPage(QPointer<MeetingStore> self, MeetJobKind kind, bool reset);
  static QCoro::Task<> reloadAll(QPointer<MeetingStore> self);
  static QCoro::Task<> performLoadPage(QPointer<MeetingStore> self, MeetJobKind kind, bool reset);
  static QCoro::Task<> runLoadMore(QPointer<MeetingStore> self, MeetJobKind kind, std::optional<MeetItem> current);
  static QCoro::Task<> runRenameSpeaker(QPointer<MeetingStore> self, QUuid itemID, QString speakerKey, QString name);
  static QCoro::Task<bool> runDeleteItem(QPointer<MeetingStore> self, MeetItem item);
  void markWaitingForSpace(QList<MeetItem>& rows) const;
  void setRows(MeetJobKind kind, QList<MeetItem> rows);
  // A later page after the rows held: added in place, the rows before it
  // neither copied nor compared.
  void appendRows(MeetJobKind kind, QList<MeetItem> page);
  void setHasMore(MeetJobKind kind, bool more);

  QList<MeetItem> meetingRows_;
  QList<MeetItem> transcriberRows_;
  bool meetingHasMore_ = false;
  bool transcriberHasMore_ = false;
  bool hasNamedASpeaker_ = false;
  bool loadInFlight_ = false;
  bool reloadPending_ = false;
  ObserverToken historyObserver_;
};
