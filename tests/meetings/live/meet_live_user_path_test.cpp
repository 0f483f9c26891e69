// A meeting recorded as the user records one, with live upload on: the shell's
// wiring, the session controller with its recorders on the test session's
// audio server, the live road to the test service, and the announcement.

#include "app/meeting_sessions.h"
#include "meetings/record/meet_session_presenter.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/record/meeting_session_controller.h"
#include "meetings/store/meet_paths.h"
#include "tests/meetings/live/meet_live_session_fixture.h"
#include "tests/meetings/record/allowing_presenter.h"
#include "tests/meetings/service/meet_queue_install.h"
#include "tests/support/pulse_test_support.h"

using namespace std::chrono_literals;
using namespace live_session_test;

namespace {

// Gives nullopt both when the fetch fails and when there is no such row. The polling loops below
// treat either as "not yet" and try again until their time is up.
std::optional<MeetItem> userPathRow(const QUuid& id) {
  const auto fetched = awaitFuture(MeetingDatabase::shared().fetchItem(id));
  return fetched ? *fetched : std::nullopt;
}

}  // namespace

TEST(MeetLiveUserPathTest, ARecordingWithLiveUploadOnIsFinishedOnTheLiveRoadAndAnnounced) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  TestService service;
  TestEnvironment::useTestService(service);
  LiveSessionAccount account;
  MeetPathMirror::write(MeetPathState::satisfied);
  MeetConfigDocuments::useCached(
      R"({"feature":{"enabled":true},)"
      R"("recording":{"stopWaitSeconds":0,"fragmentSeconds":1,"terminationWaitSeconds":2},)"
      R"("liveUpload":{"enabled":true,"openPageOnStop":false}})");
  installUploadQueue(QStringLiteral("access-1"));
  MeetingSessions::connectSeams();
  MeetingSessionController& controller = MeetingSessionController::shared();
  auto presenter = std::make_shared<AllowingMeetPresenter>();
  controller.setPresenter(presenter);
  LogCapture log;

  controller.startMeeting(std::nullopt, QStringLiteral("meetings_tab_start"), std::nullopt);
  ASSERT_EQ(controller.state().kind(), MeetingSessionState::Kind::recording) << presenter->errors.join("; ").toStdString();
  // The id is copied while the meeting is still active, since every later lookup of the row and of
  // the merged file depends on it, also after the stop.
  const QUuid id = controller.activeItem()->id;
  // The service opens the meeting while it records.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    const auto row = userPathRow(id);
    return row && row->live && row->live->phase == MeetLiveRecord::Phase::open;
  }, 20s));
  // The condition is never true, so this just keeps the event loop running for three seconds while
  // audio is recorded. The length checks below need more than 2.5 seconds; a shorter pause here
  // would break them.
  TestEnvironment::waitUntil([] { return false; }, 3s);
  controller.stopMeeting(std::nullopt);

  // Waits for the row and the log line together, because the checks below read both and neither
  // alone shows that the other has happened.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    const auto row = userPathRow(id);
    return row && row->status == MeetItemStatus::ready && log.contains("Posting meeting result notification");
  }, 60s));
  const auto row = userPathRow(id);
  ASSERT_TRUE(row && row->live);
  EXPECT_EQ(row->live->phase, MeetLiveRecord::Phase::done);
  EXPECT_EQ(row->summary, QStringLiteral("Decisions were made."));
  // The whole recording went as one last piece, and nothing as a whole file.
  ASSERT_EQ(row->live->chunks.size(), 1);
  EXPECT_TRUE(row->live->chunks[0].isLast);
  EXPECT_GT(row->live->chunks[0].durationSeconds, 2.5);
  // The meeting id comes from the stored row, and the request paths are built from it, so the
  // counts below cover this meeting's own traffic.
  const QString meeting = *row->live->meetingID;
  const auto notices = service.requests(TestService::liveMeetingPath(meeting) + "/chunks/0");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(QJsonDocument::fromJson(notices[0].body).object().value("last"), QJsonValue(true));
  EXPECT_EQ(service.requestCount(TestService::piecePath(meeting, 0)), 1u);
  EXPECT_EQ(service.requestCount(TestService::liveMeetingPath(meeting) + "/finish"), 1u);
  // No job was created, which together with the single piece and the single finish request shows
  // that the recording took one road and not both.
  EXPECT_EQ(service.requestCount(TestService::createJobPath), 0u);
  EXPECT_TRUE(log.contains("Posting meeting result notification (kind=meeting ok=1)"));
  // Gathers every stop line instead of looking for one, so that a second stop report for the same
  // recording would fail the size check.
  const QStringList stops = [&] {
    QStringList lines;
    for (const Log::Record& record : log.records()) {
      if (record.message.startsWith("MEET_STOP ")) lines << record.message;
    }
    return lines;
  }();
  ASSERT_EQ(stops.size(), 1);
  EXPECT_TRUE(stops[0].endsWith(" live=1")) << stops[0].toStdString();
  // The recording is kept as one mixed file.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return MeetingAudioMixer::measuredSeconds(MeetPaths::merged(id)).value_or(0) > 2.5;
  }, 20s));
  // The controller gets its own wait for idle, as a ready row and a mixed file don't prove that
  // the session has ended.
  EXPECT_TRUE(TestEnvironment::waitUntil(
      [&] { return controller.state().kind() == MeetingSessionState::Kind::idle; }, 10s));
  EXPECT_TRUE(presenter->errors.isEmpty()) << presenter->errors.join("; ").toStdString();
}
