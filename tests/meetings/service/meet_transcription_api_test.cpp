/*
 * Takes a transcription job through its three calls, create, fetch result and upload, against a
 * local scripted service, and checks both what goes out and how each answer is read. Create and
 * fetch result carry the ticket, while the upload goes to the URL that create returned and carries
 * no ticket. Refusals are judged by status sets, with one for jobs and another for uploads, and
 * the upload test replaces those sets halfway through. Several tests also check that a call which
 * cannot succeed sends no request.
 */
#include "meetings/service/meet_transcription_api.h"

#include "platform/net/http_client.h"
#include "tests/meetings/service/meet_service_test_support.h"
#include "tests/support/manual_clock.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Its value is what the authorization checks below expect after "Bearer ".
const MeetTicket apiTicket{QStringLiteral("ticket-abc"), QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC)};

class MeetTranscriptionAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    installManualClock();
  }

  // The size 1234 is only a number to report; no audio file is needed to create a job.
  MeetAPIResult<MeetJobHandle> create(std::optional<QString> prompt = std::nullopt, bool diarize = true) {
    return runTask(api.createJob(apiTicket, 1234, diarize, std::move(prompt), nullptr));
  }

  MeetAPIResult<MeetJobStatus> result(const QString& jobID = QStringLiteral("job-9")) {
    return runTask(api.fetchResult(jobID, apiTicket, nullptr));
  }

  // Blocks until the upload has ended. A test that must act during the upload, as the cancellation
  // test does, has to call the api itself.
  MeetAPIResult<void> upload(const QString& path, const QUrl& to,
                             std::shared_ptr<HttpCancellation> cancellation = nullptr) {
    return runTask(api.uploadAudio(path, to, std::move(cancellation)));
  }

  // Each call writes the same file name and truncates it, so a second call in one test replaces
  // the first file's bytes. The QFile is closed when the function returns, which puts the bytes on
  // disk before an upload reads them. A failed open is recorded as a test failure, but the path is
  // still returned.
  QString audioFile(const QByteArray& bytes) {
    const QString path = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("merged.m4a"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
  }

  // Gives an empty object when no create request was recorded, since back() on an empty list is
  // undefined. A body that is not a JSON object also comes out empty.
  QJsonObject lastCreateBody() const {
    const auto requests = service.requests(TestService::createJobPath);
    if (requests.empty()) return {};
    return QJsonDocument::fromJson(requests.back().body).object();
  }

  void answerCreate(int status, const QByteArray& body) {
    service.script(QStringLiteral("POST"), TestService::createJobPath, ScriptedAnswer::json(status, body));
  }

  TestService service;
  LiveTranscriptionAPI api;
};

}  // namespace

// A missing prompt and an empty one are both left out of the body. Anything else is sent
// untouched: three spaces still count as a prompt, and " Action items " keeps its outer spaces.
TEST_F(MeetTranscriptionAPITest, CreateSendsSizeDiarizeAndOnlyARealPrompt) {
  struct Case {
    std::optional<QString> prompt;
    QStringList keys;
  };
  // The names are in alphabetical order because QJsonObject::keys() returns them sorted.
  const Case cases[] = {
      {std::nullopt, {"diarize", "file_size"}},
      {QString(), {"diarize", "file_size"}},
      {QStringLiteral("   "), {"diarize", "file_size", "prompt"}},
      {QStringLiteral(" Action items "), {"diarize", "file_size", "prompt"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(create(c.prompt)) << c.prompt.value_or("-").toStdString();
    const QJsonObject body = lastCreateBody();
    EXPECT_EQ(body.keys(), c.keys);
    EXPECT_EQ(body.value("file_size"), QJsonValue(1234));
    EXPECT_EQ(body.value("diarize"), QJsonValue(true));
    if (c.prompt && !c.prompt->isEmpty()) {
      EXPECT_EQ(body.value("prompt").toString(), *c.prompt);
    }
  }
  // Looks at the last of the four requests, the one with a real prompt.
  const RecordedRequest request = service.requests(TestService::createJobPath).back();
  EXPECT_EQ(request.header("authorization"), QByteArray("Bearer ticket-abc"));
  EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
}

TEST_F(MeetTranscriptionAPITest, CreateAnswers) {
  answerCreate(201, service.createJobJson(QStringLiteral("j-1")));
  const MeetAPIResult<MeetJobHandle> created = create();
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, (MeetJobHandle{QStringLiteral("j-1"), QUrl(service.uploadURL(QStringLiteral("j-1")))}));

  // A query string in the upload URL and an unknown field do not make the answer unusable.
  answerCreate(200, R"({"job_id":"j-2","upload_url":"https://uploads.example.com/a?sig=1","extra":5})");
  ASSERT_TRUE(create());

  // All of these come with status 200, so the body alone makes them fail. The upload URL must be
  // absolute, and a refusal code inside a success answer is not read as a refusal: it is just an
  // answer without a URL.
  const char* unusable[] = {
      R"({"job_id":"","upload_url":"https://uploads.example.com/a"})",
      R"({"job_id":"j","code":"transcription_no_minutes"})",
      R"({"upload_url":"https://uploads.example.com/a"})",
      R"({"job_id":"j","upload_url":""})",
      R"({"job_id":"j","upload_url":"/upload/j"})",
      // Audio never goes out in the clear, nor to a scheme we do not speak.
      R"({"job_id":"j","upload_url":"http://uploads.example.com/a"})",
      R"({"job_id":"j","upload_url":"ftp://uploads.example.com/a"})",
      R"({"job_id":7,"upload_url":"https://uploads.example.com/a"})",
      "not json",
  };
  for (const char* body : unusable) {
    answerCreate(200, body);
    EXPECT_EQ(errorOf(create()), MeetAPIError::transient()) << body;
  }
}

// Jobs name their reason in "code", where tickets use "reason_code". A 403 means the ticket
// expired whatever the code says, and 402 has a built-in reason when the body is empty. A status
// outside the sets, such as 418, refuses with the given code, or with "default" when there is
// none.
TEST_F(MeetTranscriptionAPITest, CreateRefusalsGoThroughTheJobStatusRules) {
  struct Case {
    int status;
    const char* body;
    MeetAPIError expected;
  };
  const Case cases[] = {
      {402, R"({"code":"transcription_no_minutes"})", MeetAPIError::refused(QStringLiteral("transcription_no_minutes"))},
      {402, "", MeetAPIError::refused(QStringLiteral("transcription_no_minutes"))},
      {403, R"({"code":"x"})", MeetAPIError::ticketExpired()},
      {503, "", MeetAPIError::transient()},
      {418, "", MeetAPIError::refused(QStringLiteral("default"))},
      {418, R"({"code":"transcription_unavailable"})", MeetAPIError::refused(QStringLiteral("transcription_unavailable"))},
  };
  for (const Case& c : cases) {
    answerCreate(c.status, c.body);
    EXPECT_EQ(errorOf(create()), c.expected) << c.status << " " << c.body;
  }
}

TEST_F(MeetTranscriptionAPITest, ResultAnswers) {
  const QString path = TestService::jobResultPath(QStringLiteral("job-9"));
  const QString get = QStringLiteral("GET");

  // No answer is scripted yet, so this reads the service's own finished job.
  const MeetAPIResult<MeetJobStatus> done = result();
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->result());
  EXPECT_EQ(done->result()->title, QStringLiteral("Weekly sync"));
  EXPECT_EQ(service.requests(path).back().header("authorization"), QByteArray("Bearer ticket-abc"));

  struct Case {
    int status;
    QByteArray body;
    // Holding a whole result lets successes and errors share one table and be compared in one
    // step.
    MeetAPIResult<MeetJobStatus> expected;
  };
  // A job that failed is still a successful fetch: its code comes back inside the status, not as
  // an error. A wrong type matters differently by status. In a 200 body it makes the answer
  // transient, while in a 404 body the code is dropped and the refusal becomes "default".
  const Case cases[] = {
      {200, R"({"status":"PROCESSING"})", MeetJobStatus::working()},
      {200, R"({"status":"FAILED","code":"bad_audio"})", MeetJobStatus::failed(QStringLiteral("bad_audio"))},
      {200, R"({"status":4})", std::unexpected(MeetAPIError::transient())},
      {404, R"({"code":"job_not_found"})", std::unexpected(MeetAPIError::refused(QStringLiteral("job_not_found")))},
      {404, R"({"code":1})", std::unexpected(MeetAPIError::refused(QStringLiteral("default")))},
      {401, "", std::unexpected(MeetAPIError::ticketExpired())},
      // A long meeting's transcript passes the client's usual answer cap.
      {200, R"({"status":"DONE","transcript_text":")" + QByteArray(3 * 1024 * 1024, 'a') + R"("})",
       MeetJobStatus::ready({.transcriptText = QString(3 * 1024 * 1024, QLatin1Char('a'))})},
  };
  for (const Case& c : cases) {
    service.script(get, path, ScriptedAnswer::json(c.status, c.body));
    // The body is cut to 60 bytes so that a failure of the last case does not print 3 MiB of text.
    EXPECT_EQ(result(), c.expected) << c.status << " " << c.body.left(60).constData();
  }

  // An empty job ID fails before anything is sent. The count is compared with the one taken just
  // before, because the earlier requests are still recorded.
  const std::size_t before = service.requests().size();
  EXPECT_EQ(errorOf(result(QString())), MeetAPIError::transient());
  EXPECT_EQ(service.requests().size(), before);
}

TEST_F(MeetTranscriptionAPITest, UploadStreamsTheFileWithoutCredentials) {
  QByteArray bytes(300 * 1024, '\0');
  // Multiplying by 7 walks through all 256 byte values before repeating: index 36 gives 252, and
  // index 37 gives 259, stored as 3. The file therefore holds zero bytes and bytes that are not
  // text, and a lost or shifted block would show in the comparison.
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const QString file = audioFile(bytes);

  ASSERT_TRUE(upload(file, QUrl(service.uploadURL(QStringLiteral("job-1")))));

  const auto puts = service.requests(TestService::uploadPath(QStringLiteral("job-1")));
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].method, QStringLiteral("PUT"));
  EXPECT_EQ(puts[0].body, bytes);
  EXPECT_EQ(puts[0].bodySize, bytes.size());
  EXPECT_EQ(puts[0].header("content-type"), QByteArray("application/octet-stream"));
  // The content type is the one header the upload is expected to add, so the ticket must not
  // appear here.
  EXPECT_EQ(ownHeaderNames(puts[0]), QStringList{"content-type"});
}

TEST_F(MeetTranscriptionAPITest, UploadRefusals) {
  const QString file = audioFile("audio");
  const QUrl to(service.uploadURL(QStringLiteral("job-1")));
  const QString put = QStringLiteral("PUT");
  const QString path = TestService::uploadPath(QStringLiteral("job-1"));

  service.script(put, path, ScriptedAnswer::json(403, "{}"));
  EXPECT_EQ(errorOf(upload(file, to)), MeetAPIError::ticketExpired());  // built in: 401 and 403
  // The code in an upload's answer plays no part; the status decides.
  service.script(put, path, ScriptedAnswer::json(500, R"({"code":"ignored"})"));
  EXPECT_EQ(errorOf(upload(file, to)), MeetAPIError::transient());

  // With 403 outside the upload's ticket-expired set it is only transient.
  MeetConfigDocuments::useCached(R"({"statuses":{
      "ticket":{"notSignedIn":{"codes":[401]},"noMinutes":{"codes":[402]},"transient":{"ranges":[[500,599]]}},
      "job":{"ticketExpired":{"codes":[401]},"noMinutes":{"codes":[402]},"transient":{"ranges":[[500,599]]}},
      "upload":{"ticketExpired":{"codes":[401]}}}})");
  // The same answer that meant an expired ticket at the start of the test is now transient, so the
  // sets are looked up anew and not kept by the api object. The 401 that follows shows that the
  // replaced set is in use.
  service.script(put, path, ScriptedAnswer::json(403, "{}"));
  EXPECT_EQ(errorOf(upload(file, to)), MeetAPIError::transient());
  service.script(put, path, ScriptedAnswer::json(401, "{}"));
  EXPECT_EQ(errorOf(upload(file, to)), MeetAPIError::ticketExpired());
}

// The two cases fail for different reasons: the first has a good URL but no file, the second a
// real file but a plain http address on another host.
TEST_F(MeetTranscriptionAPITest, UploadThatCannotStartSendsNothing) {
  const QString missing = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("gone.m4a"));
  EXPECT_EQ(errorOf(upload(missing, QUrl(service.uploadURL(QStringLiteral("job-1"))))), MeetAPIError::transient());
  EXPECT_EQ(errorOf(upload(audioFile("a"), QUrl(QStringLiteral("http://uploads.example.com/job-1")))),
            MeetAPIError::transient());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(MeetTranscriptionAPITest, CancelledUploadEndsAsItemGone) {
  const QString file = audioFile(QByteArray(64 * 1024, 'x'));
  const QUrl to(service.uploadURL(QStringLiteral("job-1")));
  ScriptedAnswer slow = ScriptedAnswer::json(200, "{}");
  // Far longer than the 5 s wait below, so an upload that ends in time was ended by the
  // cancellation and not by the answer.
  slow.delay = std::chrono::seconds(30);
  service.script(QStringLiteral("PUT"), TestService::uploadPath(QStringLiteral("job-1")), slow);

  // The callback holds its own reference to the outcome, so the result has somewhere to go
  // whenever the upload ends.
  auto cancellation = std::make_shared<HttpCancellation>();
  auto outcome = std::make_shared<std::optional<MeetAPIResult<void>>>();
  auto running = api.uploadAudio(file, to, cancellation).then([outcome](MeetAPIResult<void> r) { *outcome = r; });
  // The whole body has arrived; the answer is being held back.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requests().size() == 1; }));
  cancellation->cancel();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome->has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(errorOf(**outcome), MeetAPIError::itemGone());

  // A handle cancelled before the call sends nothing.
  service.clearRequests();
  // The handle stays cancelled after its first use. The file and URL are the ones that reached the
  // service above, so the handle is what stops this upload.
  EXPECT_EQ(errorOf(upload(file, to, cancellation)), MeetAPIError::itemGone());
  EXPECT_TRUE(service.requests().empty());
}
