#include "tests/meetings/live/meet_live_session_fixture.h"

using namespace std::chrono_literals;
using namespace live_session_test;

namespace {

class MeetLiveSessionTest : public MeetLiveSessionFixture {};

}  // namespace

TEST_F(MeetLiveSessionTest, OpeningStoresTheOpenRecordAndAcceptsOnce) {
  auto session = makeSession();
  int accepted = 0;
  session->onAccepted = [&] { ++accepted; };
  session->start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return accepted > 0; }));

  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(session->record.phase, MeetLiveRecord::Phase::open);
  ASSERT_TRUE(session->record.meetingID);
  EXPECT_TRUE(session->record.settings);
  EXPECT_TRUE(session->links.contains(0)) << "the first link came with the open answer";
  EXPECT_TRUE(session->renewer);
  EXPECT_TRUE(session->willFinishLive());
  EXPECT_EQ(storedRecord(), session->record);

  const auto opens = service.requests(TestService::liveMeetingsPath);
  ASSERT_EQ(opens.size(), 1u);
  const QJsonObject body = QJsonDocument::fromJson(opens.front().body).object();
  EXPECT_EQ(body.value("diarize"), QJsonValue(true));
  EXPECT_EQ(body.value("prompt"), QJsonValue("Decisions"));
  EXPECT_EQ(service.requests(TestService::ticketPath).size(), 1u) << "one fresh ticket for the open call";

  const QStringList lines = linesOf(QStringLiteral("MEET_V2_OPEN "));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines.front().startsWith(QStringLiteral("MEET_V2_OPEN id=") + idText() + " ok=1 ms="))
      << lines.front().toStdString();
  EXPECT_TRUE(lines.front().contains(" late=0 chunk_s=")) << lines.front().toStdString();
  const auto events = account.eventsOf(EventType::meetingLiveOpened);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.front().value("late"), QVariant(false));
  session->abandon(QStringLiteral("test_over"));
}

TEST_F(MeetLiveSessionTest, AnOpenAnswerWithoutALinkLeavesLinksEmpty) {
  service.script(QStringLiteral("POST"), TestService::liveMeetingsPath,
                 ScriptedAnswer::json(200, openAnswer(QStringLiteral("m-plain"))));
  auto session = makeSession();
  session->start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return session->record.phase == MeetLiveRecord::Phase::open; }));
  EXPECT_EQ(session->record.meetingID, QStringLiteral("m-plain"));
  EXPECT_TRUE(session->links.isEmpty());
  session->abandon(QStringLiteral("test_over"));
}

TEST_F(MeetLiveSessionTest, BriefFailuresRetryAfterTheDelayAndTheSuccessIsLate) {
  service.script(QStringLiteral("POST"), TestService::liveMeetingsPath,
                 {ScriptedAnswer::json(503, "{}"), ScriptedAnswer::json(503, "{}"),
                  ScriptedAnswer::json(200, openAnswer(QStringLiteral("m-late")))});
  auto session = makeSession();
  session->start();
  for (qsizetype failures = 1; failures <= 2; ++failures) {
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return linesOf("MEET_V2_OPEN ").size() == failures; }));
    // Nothing is asked before the configured delay has passed.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clock.activeTimerCount(5s, false) == 1; }));
    const auto asked = service.requests(TestService::liveMeetingsPath).size();
    clock.advance(4900ms);
    TestEnvironment::processEvents();
    EXPECT_EQ(service.requests(TestService::liveMeetingsPath).size(), asked);
    clock.advance(100ms);
  }
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !account.eventsOf(EventType::meetingLiveOpened).empty(); }));

  const QStringList lines = linesOf(QStringLiteral("MEET_V2_OPEN "));
  ASSERT_EQ(lines.size(), 3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i], QStringLiteral("MEET_V2_OPEN id=") + idText() + " ok=0 reason=transient retry=1");
  }
  EXPECT_TRUE(lines[2].contains(" ok=1 ") && lines[2].contains(" late=1 ")) << lines[2].toStdString();
  EXPECT_EQ(service.requests(TestService::ticketPath).size(), 3u) << "every attempt fetches its own ticket";
  const auto events = account.eventsOf(EventType::meetingLiveOpened);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.front().value("late"), QVariant(true));
  session->abandon(QStringLiteral("test_over"));
}

TEST_F(MeetLiveSessionTest, OtherOpenFailuresFallBackOnceWithoutRetry) {
  struct Case {
    const char* name;
    ScriptedAnswer ticketAnswer;
    ScriptedAnswer openAnswer;
    bool signedIn;
    QString reason;
  };
  const ScriptedAnswer goodTicket =
      ScriptedAnswer::json(200, R"({"success":true,"ticket":"t-1","expires_in":900})");
  const Case cases[] = {
      {"no minutes", goodTicket, ScriptedAnswer::json(402, R"({"code":"transcription_no_minutes"})"), true,
       "transcription_no_minutes"},
      {"live road unavailable", goodTicket, ScriptedAnswer::json(404, "{}"), true, "v2_unavailable"},
      {"expired ticket at the open call", goodTicket, ScriptedAnswer::json(401, "{}"), true, "ticket_expired"},
      {"signed out", goodTicket, ScriptedAnswer::json(200, "{}"), false, "not_signed_in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opensBefore = service.requests(TestService::liveMeetingsPath).size();
    service.script(QStringLiteral("POST"), TestService::ticketPath, c.ticketAnswer);
    service.script(QStringLiteral("POST"), TestService::liveMeetingsPath, c.openAnswer);
    account.token = c.signedIn ? std::optional<QString>(QStringLiteral("access-1")) : std::nullopt;
    account.events.clear();
    LogCapture caseLog;

    auto session = makeSession();
    session->start();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !account.eventsOf(EventType::meetingLiveFallback).empty(); }));
    EXPECT_EQ(session->record.phase, MeetLiveRecord::Phase::fellBack);
    EXPECT_EQ(session->record.fallbackReason, QStringLiteral("open_") + c.reason);
    EXPECT_EQ(storedRecord()->fallbackReason, QStringLiteral("open_") + c.reason);
    EXPECT_FALSE(session->willFinishLive());
    EXPECT_TRUE(caseLog.contains(QStringLiteral("MEET_V2_OPEN id=") + idText() + " ok=0 reason=" + c.reason +
                                 " retry=0"));
    const auto events = account.eventsOf(EventType::meetingLiveFallback);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().value("reason"), QVariant(c.reason));
    EXPECT_EQ(events.front().value("where"), QVariant(QStringLiteral("open")));

    advanceUntil([] { return false; }, 1s, 30s);
    EXPECT_LE(service.requests(TestService::liveMeetingsPath).size(), opensBefore + 1) << "nothing retries";
    EXPECT_TRUE(session->isRecording) << "recording goes on";
  }
}

TEST_F(MeetLiveSessionTest, AnOpenAnswerAfterStopIsCancelledOnTheService) {
  ScriptedAnswer slow = ScriptedAnswer::json(200, openAnswer(QStringLiteral("m-stopped")));
  slow.delay = 300ms;
  service.script(QStringLiteral("POST"), TestService::liveMeetingsPath, slow);
  auto session = makeSession();
  int accepted = 0;
  session->onAccepted = [&] { ++accepted; };
  session->start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !service.requests(TestService::liveMeetingsPath).empty(); }));
  session->isRecording = false;  // the user stopped

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return log.contains(QStringLiteral("MEET_V2_CANCEL ")); }));
  EXPECT_EQ(service.requests(TestService::liveMeetingPath(QStringLiteral("m-stopped")) + "/cancel").size(), 1u);
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_V2_CANCEL id=") + idText() + " ok=1"));
  EXPECT_EQ(session->record.phase, MeetLiveRecord::Phase::opening);
  EXPECT_FALSE(session->record.meetingID);
  EXPECT_EQ(accepted, 0);
  EXPECT_FALSE(session->renewer);
  const auto stored = storedRecord();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->phase, MeetLiveRecord::Phase::opening);
  EXPECT_FALSE(stored->meetingID);
}

TEST_F(MeetLiveSessionTest, TheRenewLoopSleepsUntilTheMarginBeforeExpiry) {
  struct Case {
    double margin;
    double delay;
    std::chrono::milliseconds sleep;
  };
  // The configuration holds the delay at 1 s at least.
  const Case cases[] = {{30, 5, 70s}, {98, 5, 5s}, {99.5, 1, 1s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    configure(c.delay, c.margin);
    service.script(QStringLiteral("POST"), TestService::ticketPath,
                   ScriptedAnswer::json(200, R"({"success":true,"ticket":"t-100","expires_in":100})"));
    auto session = makeSession();
    session->start();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clock.activeTimerCount(c.sleep, false) == 1; }))
        << "renew sleep of " << c.sleep.count() << " ms";
    session->abandon(QStringLiteral("test_over"));
    TestEnvironment::processEvents();
  }
}

TEST_F(MeetLiveSessionTest, TheRetryWaitFollowsNetworkAndPace) {
  struct Case {
    const char* name;
    bool offline;
    bool recording;
    std::optional<double> appPollMs;
    std::optional<std::chrono::milliseconds> networkBackAt;
    std::chrono::milliseconds waited;
  };
  const Case cases[] = {
      {"offline, network back at 2.3 s", true, true, {}, 2300ms, 3000ms},
      {"offline, network still down", true, true, {}, {}, 5000ms},
      {"offline error while the path reads online", true, true, {}, 0ms, 1000ms},
      {"not offline while recording", false, true, {}, {}, 5000ms},
      // After stop every retry waits at least a second, whatever the pace.
      {"after stop at a quick pace", false, false, 50, {}, 1000ms},
      {"after stop without a pace (app_poll_ms absent)", false, false, 0, {}, 1000ms},
      {"after stop at a slow pace", false, false, 2500, {}, 2500ms},
      {"after stop without settings", false, false, {}, {}, 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeetLiveRecord record;
    if (c.appPollMs) {
      MeetLiveSettings paced;
      paced.appPollMs = *c.appPollMs;
      record.settings = paced;
    }
    auto session = makeSession(record, c.recording);
    if (c.offline && c.networkBackAt != 0ms) MeetPathMirror::write(MeetPathState::unsatisfied);
    bool done = false;
    auto waiting = [](std::shared_ptr<MeetLiveSession> s, bool offline, bool* flag) -> QCoro::Task<> {
      auto wait = s->waitBeforeRetry(offline);
      co_await wait;
      *flag = true;
    }(session, c.offline, &done);
    std::chrono::milliseconds moved{0};
    TestEnvironment::processEvents();
    while (!done && moved < 20s) {
      clock.advance(100ms);
      moved += 100ms;
      if (c.networkBackAt && moved >= *c.networkBackAt) MeetPathMirror::write(MeetPathState::satisfied);
      TestEnvironment::processEvents();
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(moved, c.waited);
    MeetPathMirror::write(MeetPathState::satisfied);
  }
}

TEST_F(MeetLiveSessionTest, PersistStoresUntilAbandonedAndAbandonsOnAVanishedRow) {
  MeetLiveRecord record;
  record.phase = MeetLiveRecord::Phase::open;
  record.meetingID = QStringLiteral("m-1");
  auto session = makeSession(record);
  ASSERT_TRUE(runTask(session->persist()));
  EXPECT_EQ(storedRecord(), record);

  session->abandon(QStringLiteral("cancelled"));
  session->abandon(QStringLiteral("again"));
  session->record.phase = MeetLiveRecord::Phase::fellBack;
  ASSERT_TRUE(runTask(session->persist()));
  EXPECT_EQ(storedRecord(), record) << "an abandoned session writes nothing";
  EXPECT_EQ(linesOf(QStringLiteral("MEET_V2_ABANDON ")),
            QStringList{QStringLiteral("MEET_V2_ABANDON id=") + idText() + " reason=cancelled"});

  auto orphan = makeSession(record);
  ASSERT_TRUE(awaitFuture(MeetingDatabase::shared().deleteItem(itemID)).has_value());
  ASSERT_TRUE(runTask(orphan->persist()));
  EXPECT_TRUE(orphan->isAbandoned);
  EXPECT_FALSE(orphan->isRecording);
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_V2_ABANDON id=") + idText() + " reason=row_gone"));
}

TEST_F(MeetLiveSessionTest, AStoreFailureIsLoggedAndTheSessionGoesOn) {
  MeetLiveRecord good;
  good.phase = MeetLiveRecord::Phase::open;
  good.meetingID = QStringLiteral("m-1");
  auto session = makeSession(good);
  ASSERT_TRUE(runTask(session->persist()));

  session->record.recordingSeconds = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(runTask(session->persist()));
  EXPECT_FALSE(session->isAbandoned);
  EXPECT_EQ(storedRecord(), good) << "the stored record stays";
  bool errorLevel = false;
  for (const Log::Record& r : log.records()) {
    if (r.message == QStringLiteral("MEET_PERSIST_FAIL id=") + idText() + " stage=live") {
      errorLevel = r.level == Log::Level::Error;
    }
  }
  EXPECT_TRUE(errorLevel);

  session->record.recordingSeconds = 12.5;
  ASSERT_TRUE(runTask(session->persist()));
  EXPECT_EQ(storedRecord()->recordingSeconds, 12.5) << "the next write tries again";
}

TEST_F(MeetLiveSessionTest, CancelOnTheServiceRenewsAnExpiredTicketOnceAndLogsTheOutcome) {
  const QString cancelPath = TestService::liveMeetingPath(QStringLiteral("m-9")) + "/cancel";
  service.script(QStringLiteral("POST"), cancelPath, {ScriptedAnswer::json(401, "{}"), ScriptedAnswer::json(200, "{}")});
  auto session = makeSession();
  ASSERT_TRUE(runTask(session->cancelOnServer(QStringLiteral("m-9"))));
  EXPECT_EQ(service.requests(cancelPath).size(), 2u);
  EXPECT_EQ(service.requests(TestService::ticketPath).size(), 2u) << "the expired ticket was dropped";
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_V2_CANCEL id=") + idText() + " ok=1"));

  service.script(QStringLiteral("POST"), cancelPath, ScriptedAnswer::json(404, "{}"));
  ASSERT_TRUE(runTask(session->cancelOnServer(QStringLiteral("m-9"))));
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_V2_CANCEL id=") + idText() + " ok=0 reason=meeting_closed"));
}

TEST(MeetLiveSessionTicketErrors, KeeperErrorsBecomeLiveErrors) {
  const std::pair<MeetAPIError, MeetLiveError> cases[] = {
      {MeetAPIError::offline(), MeetLiveError::offline()},
      {MeetAPIError::transient(), MeetLiveError::transient()},
      {MeetAPIError::ticketExpired(), MeetLiveError::transient()},
      {MeetAPIError::notSignedIn(), MeetLiveError::refused("not_signed_in")},
      {MeetAPIError::itemGone(), MeetLiveError::refused("item_gone")},
      {MeetAPIError::pollTimedOut(), MeetLiveError::refused("meet_poll_timeout")},
      {MeetAPIError::ticketRefreshLoop(), MeetLiveError::refused("meet_auth")},
      {MeetAPIError::refused("transcription_no_minutes"), MeetLiveError::refused("transcription_no_minutes")},
  };
  for (const auto& [from, to] : cases) {
    EXPECT_EQ(MeetLiveSession::liveError(from), to) << from.logCode().toStdString();
  }
}

TEST_F(MeetLiveSessionTest, ElapsedCountsFromTheRecordingStart) {
  auto session = makeSession();
  clock.advance(12500ms);
  EXPECT_DOUBLE_EQ(session->elapsed(), 12.5);
  MeetLiveSession resumed(itemID, std::nullopt, false, std::nullopt, {}, false, nullptr, nullptr);
  EXPECT_EQ(resumed.elapsed(), 0);
}

TEST_F(MeetLiveSessionTest, ParkingStopsTicketRenewalButKeepsTheMeeting) {
  auto session = makeSession();
  session->start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return session->renewer && clock.activeTimerCount() > 0; }));
  const auto ticketsBefore = service.requests(TestService::ticketPath).size();

  session->pauseForPark();
  EXPECT_FALSE(session->isRecording);
  EXPECT_TRUE(session->renewer->isCancelled());
  EXPECT_FALSE(session->isAbandoned);
  EXPECT_TRUE(session->willFinishLive()) << "a parked meeting is still finished live at stop";
  advanceUntil([] { return false; }, 10s, 1800s);
  EXPECT_EQ(service.requests(TestService::ticketPath).size(), ticketsBefore) << "no renewal while parked";
  EXPECT_EQ(storedRecord()->phase, MeetLiveRecord::Phase::open);
}
