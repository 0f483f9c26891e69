#include "tests/meetings/live/meet_live_session_fixture.h"

#include "meetings/store/meet_paths.h"

#include <QDir>
#include <QFile>

using namespace std::chrono_literals;
using namespace live_session_test;

namespace {

const QString sendMeeting = QStringLiteral("m-send");

class MeetLiveSendingTest : public MeetLiveSessionFixture {
 protected:
  void SetUp() override {
    MeetLiveSessionFixture::SetUp();
    configureSending(2);
    ASSERT_TRUE(MeetPaths::createSessionDirectory(itemID));
    ASSERT_TRUE(QDir().mkpath(MeetPaths::liveChunkDirectory(itemID)));
  }

  void configureSending(qint64 endRetries) {
    MeetConfigDocuments::useCached(QStringLiteral(R"({"retry":{"maxAutomaticAttempts":3,"delaySeconds":5},)"
                                                  R"("liveUpload":{"ticketRenewMarginSeconds":30,"endRetries":%1}})")
                                       .arg(endRetries)
                                       .toUtf8());
  }

  // An open meeting whose pieces 0..count-1 are cut and on disk, none sent.
  std::shared_ptr<MeetLiveSession> openSession(int count, bool recording = true) {
    MeetLiveRecord record;
    record.phase = MeetLiveRecord::Phase::open;
    record.meetingID = sendMeeting;
    record.settings = MeetLiveSettings{30, 2, 1, 120, 25, 0, 4, 600, 1000};
    for (int n = 0; n < count; ++n) record.upsert(writePiece(n));
    return makeSession(record, recording);
  }

  MeetLiveChunk writePiece(int n) {
    QFile file(MeetPaths::liveChunk(itemID, n));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray content = QByteArray("piece-") + QByteArray::number(n) + QByteArray(100 + n, 'x');
    file.write(content);
    MeetLiveChunk piece;
    piece.number = n;
    piece.startSeconds = std::max(0, n * 30 - 2);
    piece.durationSeconds = n == 0 ? 30 : 32;
    piece.bytes = content.size();
    return piece;
  }

  MeetLiveUploadLink linkFor(qint64 n, std::chrono::seconds valid = 600s) const {
    return MeetLiveUploadLink{QUrl(service.pieceURL(sendMeeting, n)),
                              {{QStringLiteral("key"), sendMeeting + "/" + QString::number(n)}},
                              clock.now().addSecs(valid.count())};
  }

  static QString noticePath(qint64 n) {
    return TestService::liveMeetingPath(sendMeeting) + "/chunks/" + QString::number(n);
  }
  static QString linkPath(qint64 n) { return noticePath(n) + "/link"; }
  static QString uploadPath(qint64 n) { return TestService::piecePath(sendMeeting, n); }

  void scriptNotice(qint64 n, std::vector<ScriptedAnswer> answers) {
    service.script(QStringLiteral("POST"), noticePath(n), std::move(answers));
  }

  // Starts the work now; its result once it has ended.
  template <class T>
  std::shared_ptr<std::optional<T>> launch(std::function<QCoro::Task<T>()> make) {
    auto result = std::make_shared<std::optional<T>>();
    MeetLiveTask::start([make, result](std::shared_ptr<MeetWorkCancellation>) -> QCoro::Task<> {
      auto running = make();
      T value = co_await running;
      result->emplace(std::move(value));
    });
    return result;
  }

  std::shared_ptr<std::optional<bool>> launchDrain(const std::shared_ptr<MeetLiveSession>& session,
                                                   std::optional<QDateTime> deadline = std::nullopt) {
    return launch<bool>([session, deadline] { return session->drain(deadline); });
  }

  std::shared_ptr<std::optional<MeetLiveResult<void>>> launchSend(const std::shared_ptr<MeetLiveSession>& session,
                                                                   qint64 n) {
    return launch<MeetLiveResult<void>>([session, n] { return session->send(n); });
  }

  // Waits until a wait of this length is armed; true when it was.
  bool waitArmed(std::chrono::milliseconds interval) {
    return TestEnvironment::waitUntil([&] { return clock.activeTimerCount(interval, false) > 0; });
  }

  static std::optional<QString> noticedStart(const RecordedRequest& request) {
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    if (!body.contains("start_s")) return std::nullopt;
    return QString::number(body.value("start_s").toDouble());
  }
};

TEST_F(MeetLiveSendingTest, AHalfDoneAttemptKeepsItsHalfAndTheNextOnlyNotices) {
  scriptNotice(0, {ScriptedAnswer::json(503, "{}"), ScriptedAnswer::json(200, R"({"status":"ok"})")});
  auto session = openSession(1, false);
  session->links.insert(0, linkFor(0));

  auto first = launchSend(session, 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return first->has_value(); }));
  EXPECT_EQ(liveErrorOf(**first), MeetLiveError::transient());
  ASSERT_TRUE(session->record.chunk(0));
  EXPECT_TRUE(session->record.chunk(0)->uploaded);
  EXPECT_FALSE(session->record.chunk(0)->noticed);
  EXPECT_EQ(storedRecord()->chunk(0), session->record.chunk(0)) << "every attempt is stored";
  const QStringList lines = linesOf("MEET_V2_CHUNK ");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("MEET_V2_CHUNK id=" + idText() + " n=0 last=0 bytes=107 uploaded=1 noticed=0 "
                                  "refused=- ms="))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith(" err=transient")) << lines[0].toStdString();

  // The upload went with the notice, and carried the link's fields and the file.
  const auto uploads = service.requests(uploadPath(0));
  ASSERT_EQ(uploads.size(), 1u);
  bool sawFile = false;
  for (const auto& part : uploads.front().parts) {
    if (part.name == "key") {
      EXPECT_EQ(part.content, sendMeeting.toUtf8() + "/0");
    }
    if (!part.filename.isEmpty()) sawFile = part.content.startsWith("piece-0");
  }
  EXPECT_TRUE(sawFile);

  auto drained = launchDrain(session);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return drained->has_value(); }));
  EXPECT_EQ(**drained, true);
  EXPECT_EQ(service.requestCount(uploadPath(0)), 1u) << "the uploaded half is not repeated";
  EXPECT_EQ(service.requestCount(noticePath(0)), 2u);
  EXPECT_EQ(service.requestCount(linkPath(0)), 0u);
  EXPECT_TRUE(session->record.chunk(0)->uploaded && session->record.chunk(0)->noticed);
  EXPECT_TRUE(linesOf("MEET_V2_CHUNK ").last().endsWith(" err=-"));
}

TEST_F(MeetLiveSendingTest, BriefFailuresWaitAndRetryTheSamePieceInOrder) {
  scriptNotice(0, {ScriptedAnswer::json(503, "{}"), ScriptedAnswer::json(200, R"({"status":"ok"})")});
  // While recording, the wait is the configured retry delay.
  auto session = openSession(2);
  auto drained = launchDrain(session);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return linesOf("MEET_V2_CHUNK ").size() == 1; }));
  // Piece 1 waits behind piece 0 until the retry delay has passed.
  ASSERT_TRUE(waitArmed(5s));
  clock.advance(4900ms);
  TestEnvironment::processEvents();
  EXPECT_EQ(service.requestCount(noticePath(0)), 1u);
  EXPECT_EQ(service.requestCount(noticePath(1)), 0u);
  EXPECT_FALSE(drained->has_value());
  clock.advance(100ms);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return drained->has_value(); }));
  EXPECT_EQ(**drained, true);
  EXPECT_TRUE(session->record.unsentChunks().isEmpty());
  const auto notices = service.requests();
  QStringList order;
  for (const auto& request : notices) {
    if (request.path == noticePath(0) || request.path == noticePath(1)) order << request.path.section('/', -1);
  }
  EXPECT_EQ(order, (QStringList{"0", "0", "1"}));
}

TEST_F(MeetLiveSendingTest, RefusalsMarkThePieceAndMoveOnAtOnce) {
  struct Case {
    const char* name;
    ScriptedAnswer notice;
    QString reason;
  };
  const Case cases[] = {
      {"refused piece", ScriptedAnswer::json(409, R"({"code":"chunk_refused"})"), "chunk_refused"},
      {"meeting already closing", ScriptedAnswer::json(409, R"({"code":"already_closing"})"), "already_closing"},
      {"refusal code", ScriptedAnswer::json(400, R"({"code":"too_long"})"), "too_long"},
      {"refused in the answer", ScriptedAnswer::json(200, R"({"status":"ok","chunk_state":"REFUSED",)"
                                                          R"("refused_reason":"silent"})"),
       "silent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRequests();
    scriptNotice(0, {c.notice});
    auto session = openSession(2, false);
    auto drained = launchDrain(session);
    // No clock movement: nothing waits.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return drained->has_value(); }));
    EXPECT_EQ(**drained, true);
    const auto piece = session->record.chunk(0);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->refusedReason, c.reason);
    EXPECT_TRUE(piece->uploaded) << "the upload that did succeed is kept";
    EXPECT_EQ(storedRecord()->chunk(0), piece);
    EXPECT_TRUE(session->record.chunk(1)->noticed && session->record.chunk(1)->uploaded);
    EXPECT_EQ(service.requestCount(noticePath(0)), 1u) << "a refused piece is never sent again";
    EXPECT_EQ(session->record.phase, MeetLiveRecord::Phase::open);
  }
}

TEST_F(MeetLiveSendingTest, AServiceThatGaveUpOnTheMeetingEndsLiveSending) {
  struct Case {
    ScriptedAnswer notice;
    QString reason;
  };
  const Case cases[] = {
      {ScriptedAnswer::json(404, "{}"), "send_meeting_closed"},
      {ScriptedAnswer::json(409, R"({"code":"meeting_closed"})"), "send_meeting_closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.toStdString());
    service.clearRequests();
    scriptNotice(0, {c.notice});
    auto session = openSession(2);
    auto drained = launchDrain(session);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return drained->has_value(); }));
    EXPECT_EQ(**drained, false);
    EXPECT_EQ(session->record.phase, MeetLiveRecord::Phase::fellBack);
    EXPECT_EQ(session->record.fallbackReason, c.reason);
    EXPECT_EQ(storedRecord()->phase, MeetLiveRecord::Phase::fellBack);
    EXPECT_EQ(storedRecord()->fallbackReason, c.reason);
    EXPECT_EQ(service.requestCount(noticePath(1)), 0u);
    EXPECT_FALSE(session->willFinishLive());

    // Cutting stops too: the timer is not armed for a fallen-back meeting.
    session->scheduleCuts();
    EXPECT_FALSE(session->cutTimer);
  }
}

TEST_F(MeetLiveSendingTest, WhereTheUploadLinkComesFrom) {
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> cached;  // validity of a cached link
    std::size_t linkRequests;
  };
  const Case cases[] = {
      {"fresh cached link", 600s, 0},
      {"cached link expiring within the margin", 9s, 1},
      {"cached link valid past the margin", 11s, 0},
      {"no cached link", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRequests();
    auto session = openSession(1, false);
    if (c.cached) session->links.insert(0, linkFor(0, *c.cached));
    auto sent = launchSend(session, 0);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sent->has_value(); }));
    EXPECT_TRUE(**sent);
    EXPECT_EQ(service.requestCount(linkPath(0)), c.linkRequests);
    EXPECT_EQ(service.requestCount(uploadPath(0)), 1u);
    EXPECT_EQ(session->links.contains(0), c.cached.has_value()) << "an asked link is not cached, a stale one stays";
  }
}

TEST_F(MeetLiveSendingTest, ANoticeAnswerHandsOutTheNextLink) {
  scriptNotice(0, {ScriptedAnswer::json(200, R"({"status":"ok","next":{"chunk":1,"upload":)" +
                                                 service.pieceUploadJson(sendMeeting, 1) +
                                                 R"(,"expires_in":600}})")});
  scriptNotice(1, {ScriptedAnswer::json(200, R"({"status":"ok","next":{"chunk":2,"upload":)" +
                                                 service.pieceUploadJson(sendMeeting, 2) +
                                                 R"(,"expires_in":600}})")});
  auto session = openSession(2);
  session->links.insert(0, linkFor(0));
  int limits = 0;
  session->onLimitReached = [&] { ++limits; };
  auto drained = launchDrain(session);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return drained->has_value(); }));
  EXPECT_EQ(**drained, true);
  EXPECT_EQ(service.requestCount(linkPath(1)), 0u) << "piece 1 went to the link piece 0's answer carried";
  EXPECT_EQ(service.requestCount(uploadPath(1)), 1u);
  ASSERT_TRUE(session->links.contains(2));
  EXPECT_EQ(session->links.value(2).url, QUrl(service.pieceURL(sendMeeting, 2)));
  EXPECT_EQ(limits, 0);
  EXPECT_TRUE(linesOf("MEET_V2_LIMIT ").isEmpty());
}

TEST_F(MeetLiveSendingTest, AnAnswerWithoutANextLinkMeansThePieceLimitOnlyWhileRecording) {
  struct Case {
    const char* name;
    bool recording;
    bool last;
    QByteArray answer;
    int limits;
  };
  const Case cases[] = {
      {"recording, not last", true, false, R"({"status":"ok"})", 1},
      {"after stop", false, false, R"({"status":"ok"})", 0},
      {"the last piece", true, true, R"({"status":"ok"})", 0},
      {"already had it", true, false, R"({"status":"already_have_it"})", 0},
      {"refused", true, false, R"({"status":"ok","chunk_state":"REFUSED","refused_reason":"r"})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture caseLog;
    scriptNotice(0, {ScriptedAnswer::json(200, c.answer)});
    auto session = openSession(1, c.recording);
    MeetLiveChunk piece = *session->record.chunk(0);
    piece.isLast = c.last;
    session->record.upsert(piece);
    session->links.insert(0, linkFor(0));
    int limits = 0;
    session->onLimitReached = [&] { ++limits; };
    auto sent = launchSend(session, 0);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sent->has_value(); }));
    EXPECT_TRUE(**sent);
    EXPECT_EQ(limits, c.limits);
    QStringList lines;
    for (const auto& record : caseLog.records()) {
      if (record.message.startsWith("MEET_V2_LIMIT ")) lines << record.message;
    }
    EXPECT_EQ(lines.size(), c.limits);
    if (c.limits) {
      EXPECT_EQ(lines.front(), "MEET_V2_LIMIT id=" + idText() + " n=0 next=null");
    }
    session->abandon(QStringLiteral("test_over"));
  }
}

TEST_F(MeetLiveSendingTest, LinkAnswersBusyAndAlreadyHaveIt) {
  {
    SCOPED_TRACE("already have it");
    service.script("POST", linkPath(0), ScriptedAnswer::json(200, R"({"status":"already_have_it"})"));
    auto session = openSession(1, false);
    auto sent = launchSend(session, 0);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sent->has_value(); }));
    EXPECT_TRUE(**sent);
    EXPECT_EQ(service.requestCount(uploadPath(0)), 0u);
    EXPECT_TRUE(session->record.chunk(0)->uploaded);
    EXPECT_TRUE(session->record.chunk(0)->noticed);
  }
  {
    SCOPED_TRACE("busy after every retry");
    service.clearRequests();
    service.script("POST", linkPath(1), ScriptedAnswer::json(200, R"({"status":"busy"})"));
    auto session = openSession(2, false);
    auto sent = launchSend(session, 1);
    for (std::size_t asked = 1; asked < 3; ++asked) {
      // The next request only after a second.
      ASSERT_TRUE(waitArmed(1s));
      EXPECT_EQ(service.requestCount(linkPath(1)), asked);
      clock.advance(900ms);
      TestEnvironment::processEvents();
      EXPECT_EQ(service.requestCount(linkPath(1)), asked);
      clock.advance(100ms);
    }
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sent->has_value(); }));
    EXPECT_EQ(liveErrorOf(**sent), MeetLiveError::transient());
    EXPECT_EQ(service.requestCount(linkPath(1)), 3u);
    EXPECT_EQ(service.requestCount(noticePath(1)), 0u);
    EXPECT_EQ(linesOf("MEET_V2_CHUNK ").size(), 1) << "only piece 0's; a failed link request leaves no line";
    EXPECT_FALSE(session->record.chunk(1)->uploaded || session->record.chunk(1)->noticed);
  }
}

TEST_F(MeetLiveSendingTest, AFailedUploadDropsItsLinkUnlessTheServiceAlreadyHadThePiece) {
  service.script("POST", uploadPath(0), ScriptedAnswer::json(403, "denied"));
  scriptNotice(0, {ScriptedAnswer::json(200, R"({"status":"already_have_it"})")});
  auto session = openSession(1, false);
  session->links.insert(0, linkFor(0));
  auto sent = launchSend(session, 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sent->has_value(); }));
  EXPECT_EQ(liveErrorOf(**sent), MeetLiveError::ticketExpired()) << "the upload's error is still reported";
  EXPECT_FALSE(session->links.contains(0));
  EXPECT_TRUE(session->record.chunk(0)->uploaded && session->record.chunk(0)->noticed);

  // Nothing is left to send.
  auto drained = launchDrain(session);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return drained->has_value(); }));
  EXPECT_EQ(**drained, true);
  EXPECT_EQ(service.requestCount(uploadPath(0)), 1u);
}

TEST_F(MeetLiveSendingTest, BothHalvesFailingReportTheUploadsError) {
  service.script("POST", uploadPath(0), ScriptedAnswer::json(403, "denied"));
  scriptNotice(0, {ScriptedAnswer::json(503, "{}")});
  auto session = openSession(1, false);
  session->links.insert(0, linkFor(0));
  auto sent = launchSend(session, 0);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sent->has_value(); }));
  EXPECT_EQ(liveErrorOf(**sent), MeetLiveError::ticketExpired());
  EXPECT_FALSE(session->record.chunk(0)->uploaded || session->record.chunk(0)->noticed);
  EXPECT_TRUE(linesOf("MEET_V2_CHUNK ").front().endsWith(" err=ticket_expired"));
}

TEST_F(MeetLiveSendingTest, AMissingPieceFileIsRefusedSilently) {
  auto session = openSession(2, false);
  session->links.insert(0, linkFor(0));
  ASSERT_TRUE(QFile::remove(MeetPaths::liveChunk(itemID, 0)));
  auto drained = launchDrain(session);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return drained->has_value(); }));
  EXPECT_EQ(**drained, true);
  EXPECT_EQ(session->record.chunk(0)->refusedReason, QStringLiteral("piece_missing"));
  EXPECT_EQ(storedRecord()->chunk(0)->refusedReason, QStringLiteral("piece_missing"));
  EXPECT_EQ(service.requestCount(noticePath(0)), 0u);
  EXPECT_EQ(service.requestCount(uploadPath(0)), 0u);
  const QStringList lines = linesOf("MEET_V2_CHUNK ");
  ASSERT_EQ(lines.size(), 1) << "only piece 1 leaves a line";
  EXPECT_TRUE(lines.front().contains(" n=1 "));
}

TEST_F(MeetLiveSendingTest, DrainStopsAtAPastDeadlineButNotWhenNothingIsPending) {
  auto session = openSession(1, false);
  const QDateTime past = clock.now().addSecs(-1);
  auto pending = launchDrain(session, past);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pending->has_value(); }));
  EXPECT_EQ(**pending, false);
  EXPECT_TRUE(service.requests().empty()) << "nothing was sent";

  auto done = openSession(0, false);
  auto empty = launchDrain(done, past);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return empty->has_value(); }));
  EXPECT_EQ(**empty, true);

  MeetLiveRecord unopened;
  unopened.upsert(writePiece(0));
  auto noMeeting = makeSession(unopened, false);
  auto withoutID = launchDrain(noMeeting, past);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return withoutID->has_value(); }));
  EXPECT_EQ(**withoutID, true);

  // An abandoned session stops as well.
  auto abandoned = openSession(1, false);
  abandoned->abandon(QStringLiteral("test_over"));
  auto stopped = launchDrain(abandoned);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return stopped->has_value(); }));
  EXPECT_EQ(**stopped, false);
}

TEST_F(MeetLiveSendingTest, OneSendLoopAtATime) {
  ScriptedAnswer slow = ScriptedAnswer::json(200, R"({"status":"ok"})");
  slow.delay = 300ms;
  scriptNotice(0, {slow});
  auto session = openSession(1, false);
  session->kickSender();
  const auto loop = session->sender;
  ASSERT_TRUE(loop);
  session->kickSender();
  EXPECT_EQ(session->sender, loop) << "a running loop is not replaced";
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !session->sender; })) << "the loop clears itself";
  EXPECT_EQ(service.requestCount(noticePath(0)), 1u);

  // A loop that has nothing to do ends at once, and does not block the next.
  session->kickSender();
  EXPECT_TRUE(!session->sender || session->sender->isFinished());
  session->record.upsert(writePiece(1));
  session->kickSender();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return session->record.unsentChunks().isEmpty(); }));
  EXPECT_EQ(service.requestCount(noticePath(1)), 1u);
  EXPECT_EQ(noticedStart(service.requests(noticePath(1)).front()), QStringLiteral("28"));
}

// A call under way when the loop is cancelled ends at once, and the loop
// with it, which clears itself from the session inside the cancel.
TEST_F(MeetLiveSendingTest, CancellingTheLoopDuringACallEndsBoth) {
  ScriptedAnswer slow = ScriptedAnswer::json(200, R"({"status":"ok"})");
  slow.delay = 10s;
  scriptNotice(0, {slow});
  auto session = openSession(1, false);
  session->kickSender();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount(noticePath(0)) == 1; }));
  const std::weak_ptr<MeetLiveTask> loop = session->sender;
  ASSERT_FALSE(loop.expired());
  session->abandon(QStringLiteral("test_over"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return loop.expired(); }));
  EXPECT_FALSE(session->sender);
}

TEST_F(MeetLiveSendingTest, AbandoningStopsTheLoopAtItsWait) {
  scriptNotice(0, {ScriptedAnswer::json(503, "{}")});
  auto session = openSession(1, false);
  session->kickSender();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return linesOf("MEET_V2_CHUNK ").size() == 1; }));
  const auto loop = session->sender;
  ASSERT_TRUE(loop);
  session->abandon(QStringLiteral("test_over"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return loop->isFinished(); }));
  EXPECT_EQ(service.requestCount(noticePath(0)), 1u);
}

}  // namespace
