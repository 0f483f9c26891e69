#pragma once

#include <QSet>
#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <functional>

class MeetItemFinisher;
class MeetLiveCoordinating;

// Brings meeting items back on course after something went wrong: a user's
// retry of a failed item (mix its tracks again or let the upload queue try
// again) and, once at launch, the recordings a crash, a forced quit or a
// power loss left in recording or mixing. Never touches the controller's own
// session, so a retry may run while a meeting records. Main thread only; the
// finisher must outlive the tasks started here.
class MeetSessionRecovery {
 public:
  // `live` gives the live road, or null while none is set: then nothing is
  // resumed on the live road. `protectedItems` names the items the
  // controller has started in this process (recording, parked, stopped or
  // finished) at the moment it is asked; launch recovery leaves them alone.
  // Every other row is read again before it is acted on and written only
  // from the status it was read in.
  MeetSessionRecovery(MeetItemFinisher& finisher, std::function<MeetLiveCoordinating*()> live,
                      std::function<QSet<QUuid>()> protectedItems = {});

  // Starts the retry and returns at once.
  void retry(const QUuid& itemID);
  QCoro::Task<> retryNow(QUuid itemID);

  // The live road resumes the items it owns first; then the others are
  // queued, finished or failed, one at a time, in a task of their own.
  void recoverInterruptedSessionsAtLaunch();
  QCoro::Task<> recoverNow();
  // The same for one item found later in the session (a folder of audio
  // whose row a power cut took, written again by the audio janitor).
  void recoverItem(const QUuid& itemID);
  QCoro::Task<> recoverItemNow(QUuid itemID);

  // The file's size in bytes; 0 when it cannot be read.
  static qint64 fileSize(const QString& path);

 private:
  MeetItemFinisher& finisher_;
  std::function<MeetLiveCoordinating*()> live_;
  std::function<QSet<QUuid>()> protectedItems_;
};
