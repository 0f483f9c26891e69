/*
 * Checks the model behind the meetings tab without any widgets: the hint and count functions, when
 * the start check is read again, the delete in two steps and the opening of pages by deep link.
 * ScriptedSession plays the recording session through two closures, while the rows come from the
 * shared meeting database. News reaches the model through the default notification center and its
 * store calls finish later, so tests run the event loop until the expected result appears.
 */
#include "ui/meetings/meetings_tab_model.h"

#include "core/notification_names.h"
#include "core/uuid_text.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/test_environment.h"
#include "ui/dashboard/dashboard_deep_link.h"

#include <QLocale>

#include <algorithm>

#include <gtest/gtest.h>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

// Builds a row in memory only, without storing it. The rows differ in nothing but status and id,
// so a difference in the count can come only from the status.
MeetItem rowOf(MeetItemStatus status) {
  MeetItem item;
  item.id = QUuid::createUuid();
  item.kind = MeetJobKind::meeting;
  item.status = status;
  return item;
}

// Session state and start check as a test sets them.
struct ScriptedSession {
  MeetingSessionState state = MeetingSessionState::idle();
  MeetingStartCheck check = MeetingStartCheck::ok();
  // Counts how often the check was asked for, which shows that building a model asks for none.
  int reads = 0;

  // The closures point into this struct, so it has to outlive the model; the tests declare it
  // first for that reason.
  MeetingsTabModel::Sources sources() {
    return {[this] { return state; },
            [this] {
              ++reads;
              return check;
            }};
  }
};

// Matches the start of the message only, so each page opened adds one, whatever its id or source.
int pageOpenLines(const LogCapture& logs) {
  int count = 0;
  for (const auto& record : logs.records()) count += record.message.startsWith(QStringLiteral("MEET_PAGE_OPEN")) ? 1 : 0;
  return count;
}

}  // namespace

// The hints are pinned word for word. The case of 0 MB shows that no free space is written out as
// a number and not treated as a missing value.
TEST(MeetingsStartHint, EachCheckHasItsLineAndLowDiskNamesTheFreeSpaceUngrouped) {
  const std::vector<std::pair<MeetingStartCheck, QString>> cases = {
      {MeetingStartCheck::ok(), "Captures your mic and the meeting audio."},
      {MeetingStartCheck::featureDisabled(), "Meeting Notetaker is not enabled for this account yet."},
      {MeetingStartCheck::unsupportedOS(), "Meeting recording isn't available on this system."},
      {MeetingStartCheck::needsMicPermission(), "Plug in or turn on a microphone in your sound settings to record."},
      {MeetingStartCheck::needsSystemAudioPermission(), "Zoved cannot reach the sound server. Check that PulseAudio or PipeWire is running."},
      {MeetingStartCheck::alreadyActive(), "A meeting is already being recorded."},
      {MeetingStartCheck::diskLow(512), "Only 512 MB free. Free up some space to record."},
      {MeetingStartCheck::diskLow(0), "Only 0 MB free. Free up some space to record."},
  };
  for (const auto& [check, hint] : cases) EXPECT_EQ(meetingsStartHint(check), hint);

  // No thousands separator, whatever the user's locale.
  const QLocale previous;
  // German puts a dot between thousands, so a number formatted by locale would read 12.000 here.
  // The default locale belongs to the whole process; EXPECT does not leave the test, so it is put
  // back even after a mismatch.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(meetingsStartHint(MeetingStartCheck::diskLow(12000)),
            QStringLiteral("Only 12000 MB free. Free up some space to record."));
  QLocale::setDefault(previous);
}

// Queued, uploading, processing and waiting rows count in each session state. A mixing row counts
// too, except while the session itself is mixing, when it would be reported twice.
TEST(MeetingsInFlight, CountsRecordingsBeingWrittenUpAndMixingOnlyWhenTheSessionIsNotMixing) {
  using S = MeetItemStatus;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const std::vector<MeetingSessionState> sessions = {MeetingSessionState::idle(), MeetingSessionState::recording(now),
                                                     MeetingSessionState::mixing()};
  const std::vector<std::pair<S, bool>> counted = {
      {S::queued, true},  {S::uploading, true}, {S::processing, true}, {S::waitingForNetwork, true},
      {S::recording, false}, {S::ready, false},   {S::failed, false},     {S::cancelled, false},
  };
  for (const MeetingSessionState& session : sessions) {
    for (const auto& [status, counts] : counted) {
      EXPECT_EQ(meetingsInFlightCount({rowOf(status)}, session), counts ? 1 : 0) << rawValue(status).toStdString();
    }
    const bool mixingCounts = session.kind() != MeetingSessionState::Kind::mixing;
    EXPECT_EQ(meetingsInFlightCount({rowOf(S::mixing)}, session), mixingCounts ? 1 : 0);
  }

  const QList<MeetItem> rows = {rowOf(S::queued), rowOf(S::mixing), rowOf(S::ready)};
  // The queued and the mixing row count and the ready one does not, which makes 2. Once the
  // session is mixing, the mixing row drops out and 1 is left.
  EXPECT_EQ(meetingsInFlightCount(rows, MeetingSessionState::idle()), 2);
  EXPECT_EQ(meetingsInFlightCount(rows, MeetingSessionState::mixing()), 1);
  EXPECT_EQ(meetingsInFlightCount({}, MeetingSessionState::idle()), 0);

  EXPECT_EQ(meetingsProcessingTitle(1), QStringLiteral("We've got your recording"));
  EXPECT_EQ(meetingsProcessingTitle(2), QStringLiteral("We've got your 2 recordings"));
  EXPECT_EQ(meetingsProcessingTitle(3), QStringLiteral("We've got your 3 recordings"));
}

TEST(MeetingsTabModelTest, StartsRefusedAndFollowsTheSessionAndTheListOnlyNotices) {
  ScriptedSession session;
  MeetingsTabModel model(session.sources());
  // Before anything was read the check is not ok.
  EXPECT_EQ(model.startCheck(), MeetingStartCheck::featureDisabled());
  // With no read made, the refusal above is the model's own starting value and not an answer from
  // the session.
  EXPECT_EQ(session.reads, 0);

  const QDateTime startedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000);
  session.state = MeetingSessionState::recording(startedAt);
  session.check = MeetingStartCheck::alreadyActive();
  // State and check are both set before the post, because the model reads the two of them in
  // answer to this one notice.
  NotificationCenter::defaultCenter().post(NotificationName::meetingSessionStateChanged);
  ASSERT_TRUE(waitUntil([&] { return model.sessionState() == MeetingSessionState::recording(startedAt); }));
  EXPECT_EQ(model.startCheck(), MeetingStartCheck::alreadyActive());

  // Permission and history notices refresh the check only while the list shows.
  session.check = MeetingStartCheck::needsMicPermission();
  for (const QString& name : {NotificationName::permissionStateChanged, NotificationName::meetingHistoryDidChange}) {
    model.setListShown(false);
    NotificationCenter::defaultCenter().post(name);
    processEvents();
    EXPECT_EQ(model.startCheck(), MeetingStartCheck::alreadyActive()) << name.toStdString();
    model.setListShown(true);
    NotificationCenter::defaultCenter().post(name);
    ASSERT_TRUE(waitUntil([&] { return model.startCheck() == MeetingStartCheck::needsMicPermission(); }));
    // Each turn needs the model at alreadyActive and the source at needsMicPermission, so that a
    // refresh shows as a change. These three lines set that up again for the next name, and the
    // refresh has to run between the two assignments.
    session.check = MeetingStartCheck::alreadyActive();
    model.refreshStartCheck();
    session.check = MeetingStartCheck::needsMicPermission();
  }
}

TEST(MeetingsTabModelTest, ADeleteIsClearedByCancelAndRunsOnceAfterTheClearOnConfirm) {
  const MeetItem older = insert(storedItem(MeetJobKind::meeting, 1, MeetItemStatus::ready, QStringLiteral("Older")));
  const MeetItem busy = insert(storedItem(MeetJobKind::meeting, 2, MeetItemStatus::processing, QStringLiteral("Busy")));
  ScriptedSession session;
  MeetingsTabModel model(session.sources());
  auto appeared = model.listAppeared();
  ASSERT_TRUE(waitUntil([&] { return model.rows().size() == 2; }));

  model.requestDelete(older);
  ASSERT_TRUE(model.itemPendingDelete().has_value());
  model.cancelDelete();
  EXPECT_FALSE(model.itemPendingDelete().has_value());
  // With nothing pending, confirming deletes nothing.
  auto nothing = model.confirmDelete();
  processEvents();
  EXPECT_EQ(model.rows().size(), 2);

  // The pending item is gone before the store is asked.
  model.requestDelete(busy);
  // Starts out filled, so the check below passes only if the signal came and the model had already
  // let go of the item by then.
  std::optional<MeetItem> pendingWhenCleared = busy;
  QObject::connect(&model, &MeetingsTabModel::pendingDeleteChanged, &model,
                   [&] { pendingWhenCleared = model.itemPendingDelete(); });
  auto first = model.confirmDelete();
  // Nothing runs the event loop between the call and this check, so the item is cleared within
  // confirmDelete() itself.
  EXPECT_FALSE(pendingWhenCleared.has_value());
  // The first delete may still be running, but nothing is pending any more, so this call has
  // nothing to delete and the older item stays.
  auto second = model.confirmDelete();
  ASSERT_TRUE(waitUntil([&] { return model.rows().size() == 1; }));
  EXPECT_EQ(model.rows().first().id, older.id);
  // Asks the database itself, since a row could leave the model's list and still be stored.
  const auto stored = finished(MeetingDatabase::shared().fetchPage(MeetJobKind::meeting, 10));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size(), 1);
}

TEST(MeetingsTabModelTest, ADeepLinkOpensAMeetingBeyondTheLoadedPagesAndNamesTheOneItReplaced) {
  QList<MeetItem> meetings;
  // Five more than a page holds. The items grow newer with i and the list starts with the newest,
  // so item 0 lies beyond the first page and the link has to fetch it.
  for (int i = 0; i < MeetingStore::pageSize + 5; ++i) {
    meetings << insert(storedItem(MeetJobKind::meeting, i, MeetItemStatus::ready, QStringLiteral("M%1").arg(i)));
  }
  const MeetItem transcription = insert(storedItem(MeetJobKind::transcriber, 999, MeetItemStatus::ready));
  ScriptedSession session;
  MeetingsTabModel model(session.sources());
  auto appeared = model.listAppeared();
  ASSERT_TRUE(waitUntil([&] { return model.rows().size() == MeetingStore::pageSize; }));
  const MeetItem oldest = meetings.first();  // not on the first page
  ASSERT_TRUE(std::none_of(model.rows().begin(), model.rows().end(), [&](const MeetItem& row) { return row.id == oldest.id; }));

  LogCapture logs;
  // A transcription opens nothing, logs nothing, and the request is used up.
  DashboardDeepLink::request(DashboardTab::meetings, transcription.id);
  DashboardDeepLink::take();
  auto refused = model.openDeepLinkedItem();
  // The condition never holds, which makes this a fixed 200 ms of event loop: time for a page that
  // must not open to open.
  waitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(model.openItem().has_value());
  EXPECT_FALSE(DashboardDeepLink::pendingItem().has_value());
  EXPECT_EQ(pageOpenLines(logs), 0);

  // The appear task and the notice's task race for one request: one opens.
  DashboardDeepLink::request(DashboardTab::meetings, oldest.id);
  DashboardDeepLink::take();
  auto byTask = model.openDeepLinkedItem();
  NotificationCenter::defaultCenter().post(NotificationName::dashboardDeepLinkApplied);
  ASSERT_TRUE(waitUntil([&] { return model.openItem().has_value(); }));
  // Waits on after the first open, so that a second one by the slower task would be logged before
  // the lines are counted.
  waitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(model.openItem()->id, oldest.id);
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_PAGE_OPEN id=") + upperUuidText(oldest.id) +
                            QStringLiteral(" source=deep_link replaced=none")));
  // Also confirms that the refused transcription left no line, since the capture has been running
  // since before it.
  EXPECT_EQ(pageOpenLines(logs), 1);

  // One while that page is open replaces it and says which it replaced.
  const MeetItem newest = meetings.last();
  DashboardDeepLink::request(DashboardTab::meetings, newest.id);
  DashboardDeepLink::take();
  auto replacing = model.openDeepLinkedItem();
  ASSERT_TRUE(waitUntil([&] { return model.openItem() && model.openItem()->id == newest.id; }));
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_PAGE_OPEN id=") + upperUuidText(newest.id) +
                            QStringLiteral(" source=deep_link replaced=") + upperUuidText(oldest.id)));
  model.closePage();
  EXPECT_FALSE(model.openItem().has_value());
}
