/*
 * Follows an imported audio file from the import to the desktop notice about its outcome. Each
 * test makes the queue first and then calls `launch()`, which links import, queue and notices and
 * may start work on rows already stored. From there `driveUntilStatus()` turns the event loop and
 * moves the manual clock until the row has the wanted status. The outcome is then read from the
 * row, the recorded requests, the telemetry or the fake notification server, as the test needs.
 */
#include "app/meeting_uploads.h"
#include "app/notification_routing.h"
#include "core/notification_names.h"
#include "meetings/store/meet_template_store.h"
#include "tests/meetings/service/meet_upload_queue_support.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/stored_session.h"
#include "ui/dashboard/dashboard_deep_link.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The queue's settings plus a transcriber template with a prompt.
class MeetUploadEndToEndTest : public MeetUploadQueueFixture {
 protected:
  // The base `SetUp()` calls this, so the document is in force before a test makes its queue. The
  // pauses of 5 and 7 seconds have to equal `kPollInterval` and `kRetryDelay`: `waiting()` looks
  // for timers of just these lengths, and with others `driveUntil()` would see no wait and give
  // up.
  QByteArray configDocument() const override {
    return R"({"feature":{"enabled":true,"transcriber_enabled":true},
  "upload":{"pollIntervalSeconds":5,"pollTimeoutMinutes":1,"maxTicketRefreshes":2,"allowedExtensions":["mp3"]},
  "retry":{"maxAutomaticAttempts":3,"delaySeconds":7},
  "templates":{"maxPromptChars":100,"defaultMeetingId":"notes","defaultTranscriberId":"summary","builtin":[
    {"id":"notes","name":"Notes","prompt":"Write notes."},
    {"id":"summary","name":"Summary","prompt":"Summarise."}]}})";
  }

  void SetUp() override {
    MeetUploadQueueFixture::SetUp();
    ASSERT_TRUE(notifications_.registered());
    NotificationRouting::install();
    MeetTemplateStore& templates = MeetTemplateStore::shared();
    // The imports name the template `summary`, so a test may start only once the store has its
    // templates.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !templates.templates().isEmpty(); }));
  }

  // As the launch does it: the seams, then the finished-item notice and the
  // resumption.
  void launch() {
    MeetingUploads::connectSeams();
    MeetingUploads::startAtLaunch();
  }

  QUuid importWithTemplate(const QByteArray& content) { return importFile(content, QStringLiteral("summary")); }

  FakeNotificationServer notifications_;
};

// Audio-like bytes that no text encoding would leave alone.
QByteArray audioBytes(int size) {
  QByteArray bytes(size, '\0');
  // The first values are 7, 138, 13 and 144. As 131 is odd, 256 steps in a row give each byte
  // value once, zero and the values above 127 included.
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
  return bytes;
}

}  // namespace

TEST_F(MeetUploadEndToEndTest, AnImportedFileIsUploadedTranscribedStoredAndAnnounced) {
  // The account token comes from the stored session here, which needs a keyring; the other tests
  // in this suite use the default token of `makeQueue()`.
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring";
  ASSERT_TRUE(StoredSession::store());
  makeQueue(std::nullopt);  // the signed-in account's token
  launch();
  // Scripted before the import, so the first poll already meets it. Two answers mean two polls
  // with one pause of 5 seconds between them.
  service_->script("GET", TestService::jobResultPath(QStringLiteral("job-1")),
                   {ScriptedAnswer::json(200, R"({"status":"PROCESSING"})"),
                    ScriptedAnswer::json(200, TestService::doneResultJson())});
  const QByteArray content = audioBytes(300 * 1024);

  const QUuid id = importWithTemplate(content);

  ASSERT_TRUE(driveUntilStatus(id, MeetItemStatus::ready));

  // The service saw ticket, job, upload and polls in that order.
  std::vector<RecordedRequest> calls;
  // Leaves out requests such as the balance read, which has no fixed place in this order. The job
  // prefix also lets the result polls through.
  for (const RecordedRequest& request : service_->requests()) {
    if (request.path == TestService::ticketPath || request.path.startsWith(TestService::createJobPath) ||
        request.path.startsWith(QStringLiteral("/upload/"))) {
      calls.push_back(request);
    }
  }
  // Two tickets, one job, one upload and two polls; fatal because the lines below index up to 5.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].method + " " + calls[0].path, "POST " + TestService::ticketPath);
  EXPECT_EQ(calls[0].header("authorization"), QByteArray("Bearer access-1"));
  EXPECT_FALSE(calls[0].hasHeader("x-app-version"));

  EXPECT_EQ(calls[1].method + " " + calls[1].path, "POST " + TestService::createJobPath);
  const QJsonObject job = QJsonDocument::fromJson(calls[1].body).object();
  QStringList keys = job.keys();
  keys.sort();
  EXPECT_EQ(keys, (QStringList{"diarize", "file_size", "prompt"}));
  EXPECT_EQ(job.value("file_size").toInteger(), content.size());
  EXPECT_EQ(job.value("diarize"), QJsonValue(true));
  EXPECT_EQ(job.value("prompt"), QJsonValue(QStringLiteral("Summarise.")));
  EXPECT_EQ(calls[1].header("authorization"), QByteArray("Bearer ticket-1"));

  EXPECT_EQ(calls[2].method + " " + calls[2].path, "PUT " + TestService::uploadPath(QStringLiteral("job-1")));
  // The calls differ in what they carry: the account token gets a ticket, the ticket goes with the
  // job and the polls, and the upload has no authorization header.
  EXPECT_FALSE(calls[2].hasHeader("authorization"));
  EXPECT_EQ(calls[2].bodySize, content.size());
  EXPECT_TRUE(calls[2].body == content);

  // A fresh ticket for the poll run, then polls until done.
  EXPECT_EQ(calls[3].method + " " + calls[3].path, "POST " + TestService::ticketPath);
  // One ticket serves the whole poll run: both polls carry the second, not a new one each.
  for (int i : {4, 5}) {
    EXPECT_EQ(calls[i].method + " " + calls[i].path, "GET " + TestService::jobResultPath(QStringLiteral("job-1")));
    EXPECT_EQ(calls[i].header("authorization"), QByteArray("Bearer ticket-2"));
  }

  const MeetItem item = *row(id);
  EXPECT_EQ(item.title, QStringLiteral("Weekly sync"));
  EXPECT_EQ(item.summary, QStringLiteral("Decisions were made."));
  EXPECT_EQ(item.transcript, QStringLiteral("A: Shall we start?\nB: Yes, let us."));
  EXPECT_EQ(item.durationSeconds, 61.5);
  EXPECT_EQ(item.remoteJobID, QStringLiteral("job-1"));
  EXPECT_TRUE(item.audioUploaded);
  ASSERT_TRUE(item.transcriptJSON.has_value());
  EXPECT_EQ(QJsonDocument::fromJson(item.transcriptJSON->toUtf8()),
            QJsonDocument::fromJson(R"({"utterances":[)"
                                    R"({"id":0,"speaker":"A","text":"Shall we start?","start":0,"end":2.5},)"
                                    R"({"id":1,"speaker":"B","text":"Yes, let us.","start":2.5,"end":4}]})"));

  const auto uploaded = telemetry_.of(EventType::meetingUploadSucceeded);
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_EQ(uploaded[0].value("kind"), QStringLiteral("transcriber"));
  const auto ready = telemetry_.of(EventType::meetingResultReady);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].value("has_speakers"), true);
  EXPECT_EQ(ready[0].value("empty"), false);

  // The balance is read again, whatever its age.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return requestsTo(TestService::balancePath) == 1; }));

  // Waited for separately, since a stored row and an idle queue don't say that the notice has
  // reached the server yet.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !notifications_.received.empty(); }));
  const FakeNotificationServer::Received notice = notifications_.received.front();
  EXPECT_EQ(notice.summary, QStringLiteral("Transcription ready"));
  EXPECT_EQ(notice.body, QStringLiteral("Weekly sync has finished processing. Click to view."));

  // Counting starts before the click, so the post can't be missed. `default` is the action a
  // desktop sends for a click on the notice itself.
  PostCounter shown(NotificationName::showDashboardRequested);
  notifications_.invokeAction(notice.id, QStringLiteral("default"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shown.count > 0; }));
  const auto target = DashboardDeepLink::pending();
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->tab, DashboardTab::transcriber);
  EXPECT_EQ(target->itemID, id);
}

TEST_F(MeetUploadEndToEndTest, AnItemThatFailsForGoodIsAnnouncedAsFailed) {
  makeQueue();
  launch();
  service_->script("POST", TestService::createJobPath, ScriptedAnswer::json(503, "{}"));

  const QUuid id = importWithTemplate(audioBytes(1000));

  ASSERT_TRUE(driveUntilStatus(id, MeetItemStatus::failed));
  // One first try and three automatic retries make four requests, yet only the final failure is
  // announced.
  EXPECT_EQ(requestsTo(TestService::createJobPath), 4u);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !notifications_.received.empty(); }));
  EXPECT_EQ(notifications_.received.size(), 1u);
  EXPECT_EQ(notifications_.received.front().summary, QStringLiteral("Transcription failed"));
  // The title is still the file's name, `Standup.mp3` without its ending, as no result brought
  // another.
  EXPECT_EQ(notifications_.received.front().body,
            QStringLiteral("Standup could not be processed. Click to see details."));
}

TEST_F(MeetUploadEndToEndTest, TheLaunchResumesOnlyWhenStartedWorkMayFinish) {
  // A queued transcriber item an earlier run left.
  MeetItem item = storedItem(MeetJobKind::transcriber, 0, MeetItemStatus::queued, QStringLiteral("Left over"));
  // Without audio on disk the queue would fail the row, and the second launch couldn't bring it to
  // ready.
  item.audioPath = audioFile(audioBytes(1000));
  insert(item);
  makeQueue();
  useMeetConfig(*service_, MeetConfigDocuments::switches(false, false));
  MeetConfigStore::shared().loadCache();

  launch();
  // Lets a resumption, if one was started, reach the queue; otherwise `settle()` could find the
  // queue idle too early and the checks below would prove nothing.
  TestEnvironment::processEvents();
  EXPECT_TRUE(settle());
  EXPECT_EQ(service_->requests(TestService::ticketPath).size(), 0u);
  EXPECT_EQ(row(item.id)->status, MeetItemStatus::queued);

  useMeetConfig(*service_, configDocument());
  MeetConfigStore::shared().loadCache();
  launch();
  ASSERT_TRUE(driveUntilStatus(item.id, MeetItemStatus::ready));
}
