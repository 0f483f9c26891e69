#pragma once

#include "meetings/store/meet_item.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

// What a live session reports to the coordinator that made it, once the
// recording has stopped. Main thread only; none of these fail.
class MeetLiveSessionOwner {
 public:
  virtual ~MeetLiveSessionOwner() = default;

  // Moves a recording or mixing item to processing; leaves any other alone.
  virtual QCoro::Task<> markProcessing(QUuid itemID) = 0;
  // Gives the live road up: the session is taken out and abandoned, its
  // live summary ended, the record marked fellBack with the reason, and the
  // item handed to the whole-file road (or failed without audio). `where`
  // is "stop", "end", "finish", "read" or "partial".
  virtual QCoro::Task<> fallBackToClassic(QUuid itemID, QString reason, QString where) = 0;
  // Takes the session out without abandoning it and fails the item.
  virtual QCoro::Task<> failItem(QUuid itemID, QString reason) = 0;
  // The session wrote its result (saved or not): forget it.
  virtual void sessionEnded(const QUuid& itemID) = 0;
  // A live item reached ready or failed, as written.
  virtual void itemFinished(const MeetItem& item) = 0;
};
