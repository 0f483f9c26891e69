#pragma once

#include "meetings/service/meet_api_error.h"
#include "meetings/store/meet_item.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class MeetNetworkWatcher;
class MeetTicketProviding;
class MeetTranscriptionAPI;
class MeetUploadStep;
class MeetWorkCancellation;
struct MeetJobResult;

// Carries an item whose audio lies in one file (a mixed recording, an
// imported file) through the whole-file road: ticket, job, upload, polls,
// result. Keeps nothing durable of its own: the item row holds the status,
// the attempts, the job id, whether the audio was uploaded and the errors, so
// the work resumes from the row after a relaunch. One item is worked on at a
// time, in arrival order; a failure becomes a retry after a delay, a wait
// for the network or a final failure. Main thread only.
class MeetUploadQueue : public QObject {
  Q_OBJECT

 public:
  // Without a watcher the queue makes one. Either way it sets the watcher's
  // callback and starts it.
  MeetUploadQueue(std::shared_ptr<MeetTicketProviding> tickets, std::shared_ptr<MeetTranscriptionAPI> api,
                  std::unique_ptr<MeetNetworkWatcher> network = nullptr);
  ~MeetUploadQueue() override;

  // The one queue, with the service clients of the application (see
  // MeetComposition).
  static std::unique_ptr<MeetUploadQueue> makeShared();

  // The caller has written the row with a queue-owned status and its audio
  // path. An id already waiting or in work is not added again.
  void enqueue(const QUuid& itemID);
  // The user's retry of a failed item; an uploaded job is collected, not
  // uploaded again. Returns at once.
  void retry(const QUuid& itemID);
  // Forgets the item and stops its work in flight (its request and its
  // waits); writes nothing.
  void cancel(const QUuid& itemID);
  // Takes the items the queue owned when the application last stopped
  // (those parked for the network excepted). Returns at once.
  void resumePendingAtLaunch();
  // Requeues the items parked for the network whose rows are still parked;
  // the trigger is only logged. Returns at once.
  void resumeWaitingForNetwork(const QString& trigger = QStringLiteral("launch"));

  // Called with the final item when it ends ready or failed.
  std::function<void(const MeetItem&)> onItemFinished;

  MeetNetworkWatcher& network() { return *network_; }
  // Nothing is being worked on and nothing waits in line (retry delays and
  // parked items aside).
  bool isIdle() const { return !isWorking_ && pending_.isEmpty(); }

 Q_SIGNALS:
  // The queue became idle after working on an item.
  void becameIdle();

 private:
  enum class PersistOutcome { saved, rowGone, failed };

  void appendIfAbsent(const QUuid& itemID);
  void workIfNeeded();

  static QCoro::Task<> runWork(QPointer<MeetUploadQueue> self, QUuid itemID,
                               std::shared_ptr<MeetWorkCancellation> cancellation);
  static QCoro::Task<> process(QPointer<MeetUploadQueue> self, QUuid itemID,
                               std::shared_ptr<MeetWorkCancellation> cancellation);
  static QCoro::Task<> handle(QPointer<MeetUploadQueue> self, MeetAPIError error, MeetItem item);
  static QCoro::Task<> fail(QPointer<MeetUploadQueue> self, MeetItem item, QString reason);
  static QCoro::Task<> scheduleRetry(QPointer<MeetUploadQueue> self, MeetItem item, double delaySeconds,
                                     qint64 maxAttempts);
  static QCoro::Task<> retryAfterDelay(QPointer<MeetUploadQueue> self, QUuid itemID, double delaySeconds);
  static QCoro::Task<> parkForNetwork(QPointer<MeetUploadQueue> self, MeetItem item);
  static QCoro::Task<> runResumeWaiting(QPointer<MeetUploadQueue> self, QString trigger);
  static QCoro::Task<> runResumePending(QPointer<MeetUploadQueue> self);
  static QCoro::Task<> runRetry(QPointer<MeetUploadQueue> self, QUuid itemID);
  static QCoro::Task<bool> requeueIfStillParked(MeetItem item);
  // Writes the row while its status is in `ifStatusIn` (the queue's own
  // statuses unless said otherwise); a row that is gone or has left the
  // queue counts as gone.
  static QCoro::Task<PersistOutcome> persist(MeetItem item, QSet<MeetItemStatus> ifStatusIn = {});

  // The job steps: create and upload, poll, store the result.
  static QCoro::Task<MeetAPIResult<MeetJobResult>> runJob(QPointer<MeetUploadQueue> self,
                                                          std::shared_ptr<MeetItem> item, MeetUploadStep step,
                                                          std::optional<QString> audioFile,
                                                          std::shared_ptr<MeetWorkCancellation> cancellation);
  static QCoro::Task<MeetAPIResult<void>> createAndUpload(QPointer<MeetUploadQueue> self,
                                                          std::shared_ptr<MeetItem> item, QString audioFile,
                                                          std::shared_ptr<MeetWorkCancellation> cancellation);
  static QCoro::Task<MeetAPIResult<MeetJobResult>> pollUntilFinished(
      QPointer<MeetUploadQueue> self, QString jobID, std::shared_ptr<MeetItem> item,
      std::shared_ptr<MeetWorkCancellation> cancellation);
  static QCoro::Task<> succeed(QPointer<MeetUploadQueue> self, MeetItem item, MeetJobResult result);
  static qint64 fileSize(const QString& path);

  std::shared_ptr<MeetTicketProviding> tickets_;
  std::shared_ptr<MeetTranscriptionAPI> api_;
  QList<QUuid> pending_;
  bool isWorking_ = false;
  std::optional<QUuid> currentID_;
  std::shared_ptr<MeetWorkCancellation> currentCancellation_;
  bool didRecheckAfterUnknownPath_ = false;
  std::unique_ptr<MeetNetworkWatcher> network_;
};
