#pragma once

#include "app/meeting_sessions.h"
#include "app/meeting_uploads.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_balance.h"
#include "meetings/service/meet_network_watcher.h"
#include "meetings/service/meet_path_mirror.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/service/meet_transcription_api.h"
#include "meetings/service/meet_upload_queue.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "meetings/store/transcriber_controller.h"
#include "platform/base/shared_instances.h"
#include "tests/meetings/service/meet_queue_install.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_network_path.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// The upload queue as the application has it, over the real meetings file,
// the real service clients and the test service, with the process clock in
// the test's hand and the network path scripted.
class MeetUploadQueueFixture : public ::testing::Test {
 protected:
  // Polls every 5 s for at most a minute; automatic retries after 7 s, three
  // of them; two ticket refreshes in a row while polling.
  static inline const QByteArray kQueueConfig =
      R"({"feature":{"enabled":true,"transcriber_enabled":true},
  "upload":{"pollIntervalSeconds":5,"pollTimeoutMinutes":1,"maxTicketRefreshes":2,"allowedExtensions":["mp3"]},
  "retry":{"maxAutomaticAttempts":3,"delaySeconds":7}})";
  static constexpr std::chrono::milliseconds kPollInterval{5000};
  static constexpr std::chrono::milliseconds kRetryDelay{7000};

  void SetUp() override {
    clock_ = &installManualClock();
    MeetPathMirror::write(MeetPathState::unknown);
    service_ = std::make_unique<TestService>();
    useMeetConfig(*service_, configDocument());
    MeetConfigStore::shared().loadCache();
  }

  void TearDown() override {
    // The queue is a shared instance and outlives the fixture.
    if (queue_) queue_->onItemFinished = nullptr;
  }

  virtual QByteArray configDocument() const { return kQueueConfig; }

  // The queue with the account token `token` (none: the account session's).
  void makeQueue(std::optional<QString> token = QStringLiteral("account-token")) {
    const InstalledUploadQueue installed = installUploadQueue(std::move(token));
    path_ = installed.path;
    queue_ = installed.queue;
    queue_->onItemFinished = [this](const MeetItem& item) { finishedItems_.push_back(item); };
  }

  // The service goes away (its port stays known) and comes back on it.
  void stopService() {
    port_ = service_->port();
    service_.reset();
  }
  void restartService() { service_ = std::make_unique<TestService>(QStringLiteral("127.0.0.1"), port_); }

  // An audio file of `content` in the user's Music folder.
  static QString audioFile(const QByteArray& content, const QString& name = QStringLiteral("Standup.mp3")) {
    const QString dir = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("Music"));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
  }

  // Imports through the Transcriber's controller, which hands the item to
  // the queue; the new item's id.
  QUuid importFile(const QByteArray& content = QByteArray("ID3 audio bytes"),
                   std::optional<QString> templateID = std::nullopt) {
    const QSet<QUuid> before = transcriberIDs();
    const auto outcome = runTask(TranscriberController::shared().importAudioFile(audioFile(content),
                                                                                std::move(templateID), true));
    EXPECT_EQ(outcome.kind, TranscriberController::ImportOutcome::Kind::accepted);
    // The test's clock stands still, so creation times tie: the new id is
    // the one that was not there before.
    const QSet<QUuid> added = transcriberIDs() - before;
    EXPECT_EQ(added.size(), 1);
    return added.isEmpty() ? QUuid() : *added.begin();
  }

  static QSet<QUuid> transcriberIDs() {
    QSet<QUuid> ids;
    const auto page = finished(MeetingDatabase::shared().fetchPage(MeetJobKind::transcriber, 100));
    if (page) {
      for (const MeetItem& item : *page) ids.insert(item.id);
    }
    return ids;
  }

  static std::optional<MeetItem> row(const QUuid& id) {
    const auto fetched = finished(MeetingDatabase::shared().fetchItem(id));
    return fetched ? *fetched : std::nullopt;
  }

  static bool hasStatus(const QUuid& id, MeetItemStatus status) {
    const auto item = row(id);
    return item && item->status == status;
  }

  // Runs the event loop and moves the clock over every wait of the queue
  // (poll pauses, retry delays) until `done` holds; false when it did not
  // within `maxWaits` waits or the queue stalled without waiting.
  bool driveUntil(const std::function<bool()>& done, int maxWaits = 60) {
    for (int i = 0; i <= maxWaits; ++i) {
      TestEnvironment::waitUntil([&] { return done() || waiting().count() > 0; });
      if (done()) return true;
      const auto wait = waiting();
      if (wait.count() == 0) return false;
      clock_->advance(wait);
    }
    return done();
  }

  // The queue's pending wait, or 0 without one.
  std::chrono::milliseconds waiting() const {
    if (clock_->activeTimerCount(kPollInterval, false) > 0) return kPollInterval;
    if (clock_->activeTimerCount(kRetryDelay, false) > 0) return kRetryDelay;
    return std::chrono::milliseconds(0);
  }

  // The row reached the status and the queue finished its work on it.
  bool driveUntilStatus(const QUuid& id, MeetItemStatus status) {
    return driveUntil([&] { return hasStatus(id, status); }) && settle();
  }

  // Lets the queue finish what it does without moving the clock.
  bool settle() { return TestEnvironment::waitUntil([&] { return queue_->isIdle(); }); }

  std::size_t requestsTo(const QString& path) const { return service_->requestCount(path); }

  static QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

  ManualClock* clock_ = nullptr;
  std::unique_ptr<TestService> service_;
  int port_ = 0;
  ScriptedNetworkPath* path_ = nullptr;
  MeetUploadQueue* queue_ = nullptr;
  std::vector<MeetItem> finishedItems_;
  KeptTelemetry telemetry_;
};
