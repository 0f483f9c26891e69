/*
 * Writes meeting rows through the shared database and turns each outcome into something the caller
 * can act on. An insert runs detached and reports failure through a callback, while an update is
 * awaited and tells a changed row from a missing one and from a database error. Failing an item
 * builds on the update: the row is written first, and its answer decides whether the session
 * folder may go.
 */
#include "meetings/record/meet_session_rows.h"

#include "core/diagnostics_log.h"
#include "core/notification_names.h"
#include "core/uuid_text.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"

#include <qcoro/qcorofuture.h>

#include <utility>

namespace {

const Log& sessionRowsLog() {
  static const Log log(QStringLiteral("meet.session"));
  return log;
}

void sessionRowsPostHistoryChanged() {
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
}

QCoro::Task<> sessionRowsInsert(MeetItem item, std::function<void()> onFailed) {
  MeetingDatabaseResult<void> result;
  // The item is passed without a move, since a second attempt needs it intact. Success leaves the
  // loop early, and after two errors the last result decides.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto write = MeetingDatabase::shared().upsert(item);
    result = co_await write;
    if (result) break;
    sessionRowsLog().error(QStringLiteral("meet persist failed: %1").arg(meetingDatabaseErrorName(result.error())));
  }
  if (!result) {
    if (onFailed) onFailed();
    co_return;
  }
  sessionRowsPostHistoryChanged();
}

}  // namespace

namespace MeetSessionRows {

void persistInsert(MeetItem item, std::function<void()> onFailed) {
  sessionRowsInsert(std::move(item), std::move(onFailed));  // runs on its own
}

QCoro::Task<Write> persistUpdateOrInsert(MeetItem item, QSet<MeetItemStatus> ifStatusIn) {
  const QUuid id = item.id;
  // Read before the set is moved into the update; it only selects the log wording.
  const bool conditional = !ifStatusIn.isEmpty();
  auto write = MeetingDatabase::shared().update(std::move(item), std::move(ifStatusIn));
  const MeetingDatabaseResult<bool> result = co_await write;
  if (!result) {
    sessionRowsLog().error(QStringLiteral("meet persist failed: %1").arg(meetingDatabaseErrorName(result.error())));
    co_return Write::failed;
  }
  if (!*result) {
    sessionRowsLog().info(QString::fromUtf8(conditional ? "meet row gone or moved on — dropping update for %1"
                                                        : "meet row gone (deleted?) — dropping update for %1")
                              .arg(upperUuidText(id)));
  }
  // Reached for a gone row as well as a changed one; only a database error returns earlier.
  sessionRowsPostHistoryChanged();
  co_return *result ? Write::changed : Write::gone;
}

QCoro::Task<> failItem(MeetItem item, QString reason, QSet<MeetItemStatus> ifStatusIn) {
  const QUuid itemID = item.id;
  item.status = MeetItemStatus::failed;
  // Copied, not moved, because the log line at the end still uses the reason.
  item.failureReason = reason;
  item.finishedAt = Clock::shared().now();
  const QString id = upperUuidText(itemID);
  const bool conditional = !ifStatusIn.isEmpty();
  auto write = persistUpdateOrInsert(std::move(item), std::move(ifStatusIn));
  const Write written = co_await write;
  // Another owner's now: its audio is not ours to remove.
  if (conditional && written == Write::gone) co_return;
  // Runs after a changed or failed write, and after gone when no statuses were given.
  MeetPaths::removeSessionDirectory(itemID);
  DiagnosticsLog::event(QStringLiteral("MEET_FAIL id=%1 reason=%2").arg(id, reason), DiagnosticsLog::Level::error);
}

}  // namespace MeetSessionRows
