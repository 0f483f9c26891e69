#pragma once

#include "meetings/store/meet_item.h"

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// How the session's work writes a meeting row. Every write posts
// meetingHistoryDidChange when it changed something; failures only log
// ("meet.session"). Main thread only.
namespace MeetSessionRows {

enum class Write { changed, gone, failed };

// Inserts the row of a new item in its own task and returns at once; a
// failed insert is tried once more, then `onFailed` runs (main thread).
void persistInsert(MeetItem item, std::function<void()> onFailed = {});
// Overwrites the item's row, never inserting one: a row deleted meanwhile
// stays deleted (gone). With `ifStatusIn`, only a row in one of those
// statuses is written; one that moved on is gone too.
QCoro::Task<Write> persistUpdateOrInsert(MeetItem item, QSet<MeetItemStatus> ifStatusIn = {});
// Stores the item failed with `reason` and a finish time, removes the
// session folder and logs "MEET_FAIL". With `ifStatusIn`, a row that moved
// on meanwhile is left as it is, folder and all.
QCoro::Task<> failItem(MeetItem item, QString reason, QSet<MeetItemStatus> ifStatusIn = {});

}  // namespace MeetSessionRows
