/*
 * Passes each item-source call on to the database, which answers with a future, and blocks the
 * calling thread until that future is done. Row limits arrive as 64-bit numbers and are narrowed
 * to the database's int on the way. Results are handed back unchanged.
 */
#include "meetings/mcp/meet_mcp_item_source.h"

#include <QFuture>

#include <algorithm>
#include <limits>

namespace {

template <class T>
T waitFor(QFuture<T> future) {
  // This returns for a cancelled future too, so the result() below relies on the operation having
  // really delivered a value.
  future.waitForFinished();
  return future.result();
}

}  // namespace

MeetingDatabaseResult<QList<MeetReadyRow>> MeetingDatabaseItemSource::fetchReadyRows(
    QList<MeetJobKind> kinds, std::optional<QDateTime> from, std::optional<QDateTime> to,
    std::optional<QString> matching, qint64 limit, std::optional<MeetPageCursor> after) {
  // Clamped before the cast, so that a limit outside int's range can't wrap: 3000000000 becomes
  // 2147483647 and -5 becomes 0.
  const int rows = int(std::clamp<qint64>(limit, 0, std::numeric_limits<int>::max()));
  return waitFor(database_.fetchReadyRows(std::move(kinds), std::move(from), std::move(to), std::move(matching),
                                          rows, std::move(after)));
}

MeetingDatabaseResult<qint64> MeetingDatabaseItemSource::countReady(QList<MeetJobKind> kinds,
                                                                    std::optional<QDateTime> from,
                                                                    std::optional<QDateTime> to,
                                                                    std::optional<QString> matching,
                                                                    std::optional<qint64> atMost) {
  return waitFor(
      database_.countReady(std::move(kinds), std::move(from), std::move(to), std::move(matching), atMost));
}

MeetingDatabaseResult<MeetingDatabase::ReadySearch> MeetingDatabaseItemSource::searchReady(
    QList<MeetJobKind> kinds, std::optional<QDateTime> from, std::optional<QDateTime> to, QString matching,
    qint64 limit, std::optional<qint64> atMost, std::optional<MeetPageCursor> after) {
  // The same narrowing as in fetchReadyRows(). Only the page's row limit needs it; atMost is
  // passed on as a 64-bit number.
  const int rows = int(std::clamp<qint64>(limit, 0, std::numeric_limits<int>::max()));
  return waitFor(database_.searchReady(std::move(kinds), std::move(from), std::move(to), std::move(matching), rows,
                                       atMost, std::move(after)));
}

MeetingDatabaseResult<std::optional<MeetItem>> MeetingDatabaseItemSource::fetchItem(QUuid id) {
  return waitFor(database_.fetchItem(id));
}

MeetingDatabaseResult<MeetSpeakerNames> MeetingDatabaseItemSource::speakerNames(QUuid itemID) {
  return waitFor(database_.speakerNames(itemID));
}

MeetingDatabaseResult<QHash<QUuid, QList<MeetWordCorrection>>> MeetingDatabaseItemSource::wordCorrections(
    QList<QUuid> itemIDs) {
  return waitFor(database_.wordCorrections(std::move(itemIDs)));
}
