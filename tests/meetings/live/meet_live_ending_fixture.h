#pragma once

// What the tests of a stopped live meeting share: an owner that records what
// the session tells it, records of opened meetings with their pieces, a real
// item finisher, and a way to run the session's work on the manual clock.

#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/record/meet_item_finisher.h"
#include "meetings/store/meet_paths.h"
#include "tests/meetings/live/meet_live_session_fixture.h"
#include "tests/meetings/store/meet_store_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace live_session_test {

// Stands in for the coordinator: keeps every call in order. Like the real
// one, a fallback abandons the session it was given.
class RecordingLiveOwner : public MeetLiveSessionOwner {
 public:
  QCoro::Task<> markProcessing(QUuid) override {
    calls << QStringLiteral("markProcessing");
    co_return;
  }
  QCoro::Task<> fallBackToClassic(QUuid, QString reason, QString where) override {
    calls << QStringLiteral("fallBackToClassic ") + reason + QStringLiteral(" ") + where;
    if (const auto held = session.lock()) held->abandon(QStringLiteral("fell_back"));
    co_return;
  }
  QCoro::Task<> failItem(QUuid, QString reason) override {
    calls << QStringLiteral("failItem ") + reason;
    co_return;
  }
  void sessionEnded(const QUuid&) override { calls << QStringLiteral("sessionEnded"); }
  void itemFinished(const MeetItem& item) override {
    calls << QStringLiteral("itemFinished");
    finished.push_back(item);
  }

  QStringList calls;
  std::vector<MeetItem> finished;
  std::weak_ptr<MeetLiveSession> session;
};

// The test service's piece settings: 30 s pieces, 2 s overlap, polls every
// second.
inline MeetLiveSettings endingTestSettings() {
  MeetLiveSettings s;
  s.chunkSeconds = 30;
  s.overlapSeconds = 2;
  s.minChunkSeconds = 1;
  s.maxChunkSeconds = 120;
  s.maxChunkMB = 25;
  s.maxHours = 4;
  s.uploadLinkSeconds = 600;
  s.appPollMs = 1000;
  return s;
}

// An open meeting whose first `pieces` pieces were cut and sent.
inline MeetLiveRecord openedRecord(const QString& meetingID, qint64 pieces) {
  MeetLiveRecord record;
  record.phase = MeetLiveRecord::Phase::open;
  record.meetingID = meetingID;
  record.settings = endingTestSettings();
  for (qint64 n = 0; n < pieces; ++n) {
    const auto window = MeetLiveChunkPlan::window(n, 30, 2);
    MeetLiveChunk piece;
    piece.number = n;
    piece.startSeconds = window.start;
    piece.durationSeconds = window.duration();
    piece.bytes = 1000;
    piece.uploaded = true;
    piece.noticed = true;
    record.chunks.append(piece);
  }
  return record;
}

class MeetLiveEndingFixture : public MeetLiveSessionFixture {
 protected:
  void SetUp() override {
    MeetLiveSessionFixture::SetUp();
    configureEnding(1, 60);
    owner = std::make_shared<RecordingLiveOwner>();
  }

  void TearDown() override {
    MeetLiveSummaryStore::shared().end(itemID);
    MeetLiveSessionFixture::TearDown();
  }

  // Retry delay 1 s; finishing may take `finishMinutes`, collecting
  // `pollMinutes`. Requests time out after httpTimeout, which no wait of
  // these tests shares.
  void configureEnding(double finishMinutes, double pollMinutes) {
    MeetConfigDocuments::useCached(
        QStringLiteral(R"({"retry":{"maxAutomaticAttempts":3,"delaySeconds":1},)"
                       R"("upload":{"pollTimeoutMinutes":%2,"requestTimeoutSeconds":37},)"
                       R"("liveUpload":{"ticketRenewMarginSeconds":30,"finishMaxMinutes":%1,)"
                       R"("requestTimeoutSeconds":37}})")
            .arg(finishMinutes)
            .arg(pollMinutes)
            .toUtf8());
  }

  // A session of a stopped meeting, told to `owner`.
  std::shared_ptr<MeetLiveSession> stoppedSession(MeetLiveRecord record) {
    auto session = makeSession(std::move(record), false, owner);
    owner->session = session;
    return session;
  }

  // A new meeting row in status `status`; the fixture's item from then on.
  void freshItem(MeetItemStatus status = MeetItemStatus::recording) {
    MeetLiveSummaryStore::shared().end(itemID);
    itemID = QUuid::createUuid();
    MeetItem item;
    item.id = itemID;
    item.kind = MeetJobKind::meeting;
    item.createdAt = clock.now();
    item.status = status;
    item.title = QStringLiteral("Weekly");
    ASSERT_TRUE(awaitFuture(MeetingDatabase::shared().upsert(item)).has_value());
  }

  std::optional<MeetItem> storedItem() {
    const auto fetched = awaitFuture(MeetingDatabase::shared().fetchItem(itemID));
    if (!fetched || !*fetched) return std::nullopt;
    return **fetched;
  }

  // Puts a small file where piece `number` of the item lives.
  void writePieceFile(qint64 number) {
    const QString path = MeetPaths::liveChunk(itemID, static_cast<int>(number));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1000, '\0'));
  }

  // Starts the work; the flag turns true when it has ended.
  static std::shared_ptr<bool> launch(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    auto watching = task.then([done] { *done = true; });
    return done;
  }

  static constexpr std::chrono::milliseconds httpTimeout = 37s;

  // Moves the manual clock in 100 ms steps until `done` or `limit` of clock
  // time, each step only once no request is under way (its time-out timer
  // runs on this clock), so the loopback service's answers take no clock
  // time.
  bool driveUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 180s) {
    std::chrono::milliseconds moved{0};
    while (true) {
      TestEnvironment::waitUntil(done, 2ms);
      TestEnvironment::waitUntil([&] { return done() || clock.activeTimerCount(httpTimeout, false) == 0; }, 2s);
      if (done()) return true;
      if (moved >= limit) return false;
      clock.advance(100ms);
      moved += 100ms;
    }
  }
  bool drive(QCoro::Task<> task, std::chrono::milliseconds limit = 180s) {
    const auto done = launch(std::move(task));
    return driveUntil([&] { return *done; }, limit);
  }

  std::vector<RecordedRequest> finishRequests(const QString& meetingID) const {
    return service.requests(TestService::liveMeetingPath(meetingID) + QStringLiteral("/finish"));
  }
  // Requests of the live meeting routes, of every meeting.
  std::size_t liveRequestCount() const {
    std::size_t count = 0;
    for (const RecordedRequest& request : service.requests()) {
      if (request.path.startsWith(TestService::liveMeetingsPath)) ++count;
    }
    return count;
  }
  std::vector<RecordedRequest> readRequests(const QString& meetingID) const {
    return service.requests(TestService::liveMeetingPath(meetingID));
  }

  // Every distinct summary text the item's card showed, in order.
  void followSummaries() {
    summaryWatcher = std::make_unique<QObject>();
    auto seen = std::make_shared<QStringList>();
    QObject::connect(&MeetLiveSummaryStore::shared(), &MeetLiveSummaryStore::entriesChanged, summaryWatcher.get(),
                     [this, seen] {
                       const auto entry = MeetLiveSummaryStore::shared().entry(itemID);
                       if (entry && entry->text && (seen->isEmpty() || seen->last() != *entry->text)) {
                         seen->append(*entry->text);
                       }
                     });
    seenSummaries = seen;
  }

  std::unique_ptr<QObject> summaryWatcher;
  std::shared_ptr<QStringList> seenSummaries;
  MeetItemFinisher finisher;
  std::shared_ptr<RecordingLiveOwner> owner;
  const QDateTime stopAt = QDateTime(QDate(2026, 1, 5), QTime(9, 59, 0), Qt::UTC);
};

inline QJsonObject jsonBody(const RecordedRequest& request) {
  return QJsonDocument::fromJson(request.body).object();
}

}  // namespace live_session_test
