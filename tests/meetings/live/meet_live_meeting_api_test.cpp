#include "meetings/live/meet_live_meeting_api.h"

#include "meetings/service/meet_path_mirror.h"
#include "platform/net/http_client.h"
#include "tests/meetings/live/meet_live_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const MeetTicket liveTicket{QStringLiteral("ticket-live"), QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC)};
const QString post = QStringLiteral("POST");

class MeetLiveMeetingAPITest : public ::testing::Test {
 protected:
  void SetUp() override { TestEnvironment::useTestService(service); }

  template <class T>
  T run(QCoro::Task<T> task) {
    return runTask(std::move(task));
  }

  QJsonObject lastJsonBody(const QString& path) const {
    const auto requests = service.requests(path);
    if (requests.empty()) return {};
    return QJsonDocument::fromJson(requests.back().body).object();
  }

  QString pieceFile(const QByteArray& bytes, const QString& name = QStringLiteral("chunk_001.m4a")) {
    const QString path = QDir(TestEnvironment::homeDir()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
  }

  QStringList callLines(const LogCapture& log) const {
    QStringList lines;
    for (const Log::Record& record : log.records()) {
      if (record.message.startsWith(QStringLiteral("MEET_V2_CALL "))) lines << record.message;
    }
    return lines;
  }

  ManualClock& clock = installManualClock();
  TestService service;
  LiveMeetLiveMeetingAPI api;
};

}  // namespace

TEST_F(MeetLiveMeetingAPITest, OpenSendsModeDiarizeAndOnlyARealPrompt) {
  struct Case {
    std::optional<QString> prompt;
    QStringList keys;
  };
  const Case cases[] = {
      {std::nullopt, {"diarize", "mode"}},
      {QString(), {"diarize", "mode"}},
      {QStringLiteral(" Action items "), {"diarize", "mode", "prompt"}},
  };
  for (const Case& c : cases) {
    const auto opened = run(api.open(liveTicket, false, c.prompt));
    ASSERT_TRUE(opened) << liveErrorOf(opened).logCode().toStdString();
    const QJsonObject body = lastJsonBody(TestService::liveMeetingsPath);
    EXPECT_EQ(body.keys(), c.keys);
    EXPECT_EQ(body.value("mode"), QJsonValue("live"));
    EXPECT_EQ(body.value("diarize"), QJsonValue(false));
    if (c.prompt && !c.prompt->isEmpty()) {
      EXPECT_EQ(body.value("prompt").toString(), *c.prompt) << "not trimmed";
    }
  }
  const RecordedRequest request = service.requests(TestService::liveMeetingsPath).back();
  EXPECT_EQ(request.header("authorization"), QByteArray("Bearer ticket-live"));
  EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));

  // The service's meeting, its settings and piece 0's link back here.
  const auto opened = run(api.open(liveTicket, true, std::nullopt));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->meetingID, QStringLiteral("meeting-4"));
  EXPECT_EQ(opened->settings.chunkSeconds, 30);
  ASSERT_TRUE(opened->firstLink);
  EXPECT_EQ(opened->firstLink->url, QUrl(service.pieceURL("meeting-4", 0)));
  EXPECT_EQ(opened->firstLink->expiresAt, clock.now().addSecs(600));
}

TEST_F(MeetLiveMeetingAPITest, CallsOnAMeetingGoWhereAndAsTheyShould) {
  const QString id = QStringLiteral("m-1");
  const QString meeting = TestService::liveMeetingPath(id);

  const auto noticed = run(api.notice(id, 3, 48000, 88.5, true, liveTicket));
  ASSERT_TRUE(noticed);
  EXPECT_EQ(*noticed, MeetLiveNoticeResult{});
  EXPECT_EQ(lastJsonBody(meeting + "/chunks/3"),
            (QJsonObject{{"size", 48000}, {"start_s", 88.5}, {"last", true}}));

  const auto linked = run(api.link(id, 3, liveTicket));
  ASSERT_TRUE(linked && linked->link);
  EXPECT_EQ(linked->link->url, QUrl(service.pieceURL(id, 3)));
  EXPECT_EQ(linked->link->fields, (QMap<QString, QString>{{"key", "m-1/3"}, {"policy", "p"}}));

  const auto finished = run(api.finish(id, 4, 95.04, QDateTime(QDate(2024, 5, 1), QTime(16, 3, 22, 700),
                                                               QTimeZone(2 * 3600)), false, liveTicket));
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->kind, MeetLiveFinishResult::Kind::closing);
  EXPECT_EQ(lastJsonBody(meeting + "/finish"), (QJsonObject{{"chunks", 4},
                                                            {"recording_seconds", 95},
                                                            {"call_ended_at", "2024-05-01T14:03:22Z"}}));
  ASSERT_TRUE(run(api.finish(id, 4, 12.25, clock.now(), true, liveTicket)));
  EXPECT_EQ(lastJsonBody(meeting + "/finish").value("give_up_missing"), QJsonValue(true));
  EXPECT_EQ(lastJsonBody(meeting + "/finish").value("recording_seconds"), QJsonValue(12.3));

  const auto read = run(api.read(id, true, liveTicket));
  ASSERT_TRUE(read && read->done);
  EXPECT_EQ(read->done->content.result()->title, QStringLiteral("Weekly sync"));
  ASSERT_TRUE(run(api.read(id, false, liveTicket)));

  EXPECT_EQ(run(api.summaryAgain(id, liveTicket)), 1);
  EXPECT_TRUE(run(api.cancel(id, liveTicket)));

  QStringList seen;
  for (const RecordedRequest& r : service.requests()) {
    seen << r.method + " " + r.target;
    EXPECT_EQ(r.header("authorization"), QByteArray("Bearer ticket-live"));
    // Every POST carries a JSON body, even an empty one; the GET none.
    if (r.method == post) {
      EXPECT_EQ(r.header("content-type"), QByteArray("application/json")) << r.target.toStdString();
    } else {
      EXPECT_FALSE(r.hasHeader("content-type"));
      EXPECT_TRUE(r.body.isEmpty());
    }
  }
  EXPECT_EQ(seen, (QStringList{"POST /pass/v2/meetings/m-1/chunks/3", "POST /pass/v2/meetings/m-1/chunks/3/link",
                               "POST /pass/v2/meetings/m-1/finish", "POST /pass/v2/meetings/m-1/finish",
                               "GET /pass/v2/meetings/m-1?transcript=1", "GET /pass/v2/meetings/m-1",
                               "POST /pass/v2/meetings/m-1/summary", "POST /pass/v2/meetings/m-1/cancel"}));
  for (const char* empty : {"/chunks/3/link", "/summary", "/cancel"}) {
    EXPECT_EQ(service.requests(meeting + empty).back().body, QByteArray("{}"));
  }
}

TEST_F(MeetLiveMeetingAPITest, RecordingSecondsAndEndTimeOnTheWire) {
  const std::pair<double, double> rounding[] = {{12.25, 12.3}, {59.96, 60}, {12.04, 12}, {0.05, 0.1}, {-0.05, -0.1}};
  for (const auto& [given, sent] : rounding) EXPECT_EQ(LiveMeetLiveMeetingAPI::roundedSeconds(given), sent) << given;
  EXPECT_EQ(LiveMeetLiveMeetingAPI::utc(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999), QTimeZone(-5 * 3600))),
            QStringLiteral("2025-01-01T04:59:59Z"));

  // A length with no JSON form: the finish goes without a body.
  ASSERT_TRUE(run(api.finish("m-1", 1, qInf(), clock.now(), false, liveTicket)));
  const RecordedRequest sent = service.requests(TestService::liveMeetingPath("m-1") + "/finish").back();
  EXPECT_TRUE(sent.body.isEmpty());
  EXPECT_FALSE(sent.hasHeader("content-type"));
}

TEST_F(MeetLiveMeetingAPITest, MeetingIdsAreOnePathSegment) {
  struct Case {
    QString id;
    const char* target;
  };
  const Case cases[] = {
      {"a/b", "/pass/v2/meetings/a%2Fb/cancel"},
      {"a b", "/pass/v2/meetings/a%20b/cancel"},
      {"q?x=1#f", "/pass/v2/meetings/q%3Fx=1%23f/cancel"},
      {"ü:@", "/pass/v2/meetings/%C3%BC:@/cancel"},
  };
  for (const Case& c : cases) {
    service.clearRequests();
    ASSERT_TRUE(run(api.cancel(c.id, liveTicket))) << c.target;
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests().front().target, QLatin1String(c.target));
  }

  service.clearRequests();
  for (const QString& unusable : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
    EXPECT_EQ(liveErrorOf(run(api.read(unusable, false, liveTicket))), MeetLiveError::meetingGone());
    EXPECT_EQ(liveErrorOf(run(api.notice(unusable, 0, 1, 0, false, liveTicket))), MeetLiveError::meetingGone());
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(MeetLiveMeetingAPITest, RefusalsAndUnusableAnswers) {
  const QString id = QStringLiteral("m-1");
  const QString meeting = TestService::liveMeetingPath(id);

  service.script(post, TestService::liveMeetingsPath, ScriptedAnswer::json(404, ""));
  EXPECT_EQ(liveErrorOf(run(api.open(liveTicket, true, std::nullopt))), MeetLiveError::unavailable());
  service.script(post, TestService::liveMeetingsPath,
                 ScriptedAnswer::json(402, R"({"code":"transcription_no_minutes"})"));
  EXPECT_EQ(liveErrorOf(run(api.open(liveTicket, true, std::nullopt))),
            MeetLiveError::refused("transcription_no_minutes"));
  service.script(post, TestService::liveMeetingsPath, ScriptedAnswer::json(200, R"({"meeting_id":"m"})"));
  EXPECT_EQ(liveErrorOf(run(api.open(liveTicket, true, std::nullopt))), MeetLiveError::transient());

  service.script(post, meeting + "/chunks/0", ScriptedAnswer::json(404, ""));
  EXPECT_EQ(liveErrorOf(run(api.notice(id, 0, 1, 0, false, liveTicket))), MeetLiveError::meetingGone());
  service.script(post, meeting + "/chunks/0", ScriptedAnswer::json(400, R"({"code":"chunk_refused"})"));
  EXPECT_EQ(liveErrorOf(run(api.notice(id, 0, 1, 0, false, liveTicket))), MeetLiveError::chunkRefused());
  service.script(post, meeting + "/chunks/0", ScriptedAnswer::json(429, "{}"));
  EXPECT_EQ(liveErrorOf(run(api.notice(id, 0, 1, 0, false, liveTicket))), MeetLiveError::transient());
  service.script(post, meeting + "/chunks/0", ScriptedAnswer::json(200, R"({"status":"maybe"})"));
  EXPECT_EQ(liveErrorOf(run(api.notice(id, 0, 1, 0, false, liveTicket))), MeetLiveError::transient());
  service.script("GET", meeting, ScriptedAnswer::json(200, "<html></html>"));
  EXPECT_EQ(liveErrorOf(run(api.read(id, false, liveTicket))), MeetLiveError::transient());
  service.script(post, meeting + "/summary", ScriptedAnswer::json(409, R"({"code":"already_done"})"));
  EXPECT_EQ(liveErrorOf(run(api.summaryAgain(id, liveTicket))), MeetLiveError::alreadyClosing());

  // Cancel counts any 2xx, whatever the body.
  for (const QByteArray& body : {QByteArray(), QByteArray("not json")}) {
    service.script(post, meeting + "/cancel", ScriptedAnswer::json(202, body));
    EXPECT_TRUE(run(api.cancel(id, liveTicket)));
  }
  service.script(post, meeting + "/cancel", ScriptedAnswer::json(410, R"({"code":"meeting_closed"})"));
  EXPECT_EQ(liveErrorOf(run(api.cancel(id, liveTicket))), MeetLiveError::meetingGone());
}

TEST_F(MeetLiveMeetingAPITest, EveryCallThatReachedTheNetworkIsLogged) {
  const QString id = QStringLiteral("m-1");
  service.script(post, TestService::liveMeetingPath(id) + "/chunks/2", ScriptedAnswer::json(410, R"({"code":"meeting_closed"})"));
  LogCapture log;
  ASSERT_TRUE(run(api.link(id, 1, liveTicket)));
  run(api.notice(id, 2, 1, 0, false, liveTicket));
  run(api.read(QString(), false, liveTicket));  // no request, no line
  EXPECT_EQ(callLines(log), (QStringList{"MEET_V2_CALL op=link ms=0 status=200 metrics=-",
                                         "MEET_V2_CALL op=notice ms=0 status=410 code=meeting_closed metrics=-"}));
  EXPECT_FALSE(log.allText().contains("ticket-live"));
}

TEST_F(MeetLiveMeetingAPITest, ATimedOutCallIsTransientWithItsErrorCode) {
  const QString path = TestService::liveMeetingPath("m-1") + "/finish";
  ScriptedAnswer slow = ScriptedAnswer::json(200, R"({"status":"closing"})");
  slow.delay = 30s;
  service.script(post, path, slow);
  LogCapture log;
  auto result = std::make_shared<std::optional<MeetLiveResult<MeetLiveFinishResult>>>();
  auto finishing = api.finish("m-1", 1, 10, clock.now(), false, liveTicket)
                       .then([result](MeetLiveResult<MeetLiveFinishResult> r) { result->emplace(std::move(r)); });
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount(path) == 1; }));
  clock.advance(16s);  // past the configured 15 s: the timer fires at 15
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return result->has_value(); }));
  EXPECT_EQ(liveErrorOf(**result), MeetLiveError::transient());
  EXPECT_EQ(callLines(log), QStringList{"MEET_V2_CALL op=finish ms=15000 status=- err=-1001 metrics=-"});
}

TEST_F(MeetLiveMeetingAPITest, PieceUploadPostsTheFormWithoutTheTicket) {
  const QString file = pieceFile(QByteArray("\x00\x01 audio \r\n--", 12));
  const MeetLiveUploadLink link{QUrl(service.pieceURL("m-1", 1)), {{"key", "m-1/1"}, {"Policy", "p"}, {"acl", ""}},
                                clock.now().addSecs(600)};
  LogCapture log;
  ASSERT_TRUE(run(api.upload(file, link)));

  const auto uploads = service.requests(TestService::piecePath("m-1", 1));
  ASSERT_EQ(uploads.size(), 1u);
  const RecordedRequest& sent = uploads.front();
  EXPECT_FALSE(sent.hasHeader("authorization"));
  static const QRegularExpression contentType(
      QStringLiteral("^multipart/form-data; boundary=zoved-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
  EXPECT_TRUE(contentType.match(QString::fromLatin1(sent.header("content-type").value_or(""))).hasMatch())
      << sent.header("content-type").value_or("").toStdString();
  ASSERT_EQ(sent.parts.size(), 4u);
  const std::pair<const char*, const char*> fields[] = {{"Policy", "p"}, {"acl", ""}, {"key", "m-1/1"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent.parts[i].name, QByteArray(fields[i].first));
    EXPECT_EQ(sent.parts[i].content, QByteArray(fields[i].second));
  }
  EXPECT_EQ(sent.parts[3].name, QByteArray("file"));
  EXPECT_EQ(sent.parts[3].filename, QByteArray("chunk_001.m4a"));
  EXPECT_EQ(sent.parts[3].contentType, QByteArray("application/octet-stream"));
  EXPECT_EQ(sent.parts[3].content, QByteArray("\x00\x01 audio \r\n--", 12));
  EXPECT_EQ(callLines(log), QStringList{QStringLiteral("MEET_V2_CALL op=piece ms=0 status=204 bytes=%1 metrics=-")
                                            .arg(sent.bodySize)});
}

TEST_F(MeetLiveMeetingAPITest, PieceUploadFailures) {
  const QString file = pieceFile("audio");
  const QString path = TestService::piecePath("m-1", 0);
  const MeetLiveUploadLink link{QUrl(service.pieceURL("m-1", 0)), {}, clock.now().addSecs(600)};

  service.script(post, path, ScriptedAnswer::json(403, R"({"code":"meeting_closed"})"));
  EXPECT_EQ(liveErrorOf(run(api.upload(file, link))), MeetLiveError::ticketExpired()) << "whatever the body";
  service.script(post, path, ScriptedAnswer::json(500, ""));
  EXPECT_EQ(liveErrorOf(run(api.upload(file, link))), MeetLiveError::ticketExpired());

  // Nothing to send, or nowhere safe to send it: no request at all.
  service.clearRequests();
  LogCapture log;
  EXPECT_EQ(liveErrorOf(run(api.upload(QDir(TestEnvironment::homeDir()).filePath("gone.m4a"), link))),
            MeetLiveError::refused("piece_unreadable"));
  MeetLiveUploadLink clear = link;
  clear.url = QUrl(QStringLiteral("http://uploads.example.com/p"));
  EXPECT_EQ(liveErrorOf(run(api.upload(file, clear))), MeetLiveError::transient());
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(callLines(log).isEmpty());

  // A refused connection before the path is known is offline; once the path
  // is up it is only transient.
  quint16 port = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    port = probe.serverPort();
  }
  MeetLiveUploadLink dead = link;
  dead.url = QUrl(QStringLiteral("http://127.0.0.1:%1/piece/m-1/0").arg(port));
  EXPECT_EQ(liveErrorOf(run(api.upload(file, dead))), MeetLiveError::offline());
  MeetPathMirror::write(MeetPathState::satisfied);
  EXPECT_EQ(liveErrorOf(run(api.upload(file, dead))), MeetLiveError::transient());
  const QStringList lines = callLines(log);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("MEET_V2_CALL op=piece ms=0 status=- err=-1004 bytes=")) << lines[0].toStdString();
}
