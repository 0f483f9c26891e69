#pragma once

// The shared fixture of the live session tests: a signed-in account that
// keeps its events, the test service, the manual clock, a meeting row and
// the log.

#include "meetings/live/meet_live_session.h"
#include "account/account_telemetry.h"
#include "core/telemetry.h"
#include "core/uuid_text.h"
#include "meetings/service/meet_path_mirror.h"
#include "meetings/store/meeting_database.h"
#include "tests/meetings/live/meet_live_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/manual_clock.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>


namespace live_session_test {

using namespace std::chrono_literals;

// A signed-in account that keeps the events it is given.
class LiveSessionAccount : public TelemetryBackend {
 public:
  LiveSessionAccount() {
    Telemetry::setBackendProvider([this] { return this; });
  }
  ~LiveSessionAccount() override { installAccountTelemetry(); }

  bool isUsageDataSharingEnabled() const override { return false; }
  void trackEvent(EventType event, QVariantMap properties) override { events.push_back({event, properties}); }
  void sendEvent(EventType, QVariantMap, std::function<void(bool)> completion) override {
    if (completion) completion(false);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("device"); }
  std::optional<QString> currentAccessToken() const override { return token; }

  std::vector<QVariantMap> eventsOf(EventType type) const {
    std::vector<QVariantMap> found;
    for (const auto& [event, properties] : events) {
      if (event == type) found.push_back(properties);
    }
    return found;
  }

  std::optional<QString> token = QStringLiteral("access-1");
  std::vector<std::pair<EventType, QVariantMap>> events;
};

template <class T>
inline T awaitFuture(QFuture<T> future) {
  future.waitForFinished();
  return future.result();
}

class MeetLiveSessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    MeetPathMirror::write(MeetPathState::satisfied);
    configure(5, 30);
    itemID = QUuid::createUuid();
    MeetItem item;
    item.id = itemID;
    item.kind = MeetJobKind::meeting;
    item.createdAt = clock.now();
    item.status = MeetItemStatus::recording;
    item.title = QStringLiteral("Weekly");
    ASSERT_TRUE(awaitFuture(MeetingDatabase::shared().upsert(item)).has_value());
  }

  void configure(double delaySeconds, double renewMarginSeconds) {
    MeetConfigDocuments::useCached(QStringLiteral(R"({"retry":{"maxAutomaticAttempts":3,"delaySeconds":%1},)"
                                                  R"("liveUpload":{"ticketRenewMarginSeconds":%2}})")
                                       .arg(delaySeconds)
                                       .arg(renewMarginSeconds)
                                       .toUtf8());
  }

  std::shared_ptr<MeetLiveSession> makeSession(MeetLiveRecord record = {}, bool recording = true,
                                               std::weak_ptr<MeetLiveSessionOwner> owner = {}) {
    auto keeper = std::make_shared<MeetTicketKeeper>(std::make_shared<ZovedTicketProvider>(
        nullptr, [this] { return account.token; }));
    return std::make_shared<MeetLiveSession>(itemID, clock.monotonicNow(), true, QStringLiteral("Decisions"),
                                             std::move(record), recording,
                                             std::make_shared<LiveMeetLiveMeetingAPI>(), keeper, std::move(owner));
  }

  std::optional<MeetLiveRecord> storedRecord() {
    const auto fetched = awaitFuture(MeetingDatabase::shared().fetchItem(itemID));
    if (!fetched || !*fetched) return std::nullopt;
    return (*fetched)->live;
  }

  QStringList linesOf(const QString& tag) const {
    QStringList lines;
    for (const Log::Record& record : log.records()) {
      if (record.message.startsWith(tag)) lines << record.message;
    }
    return lines;
  }

  // Moves the manual clock in small steps, letting woken tasks run, until
  // `done` holds; how far it moved.
  std::chrono::milliseconds advanceUntil(const std::function<bool()>& done, std::chrono::milliseconds step = 100ms,
                                         std::chrono::milliseconds limit = 120s) {
    std::chrono::milliseconds moved{0};
    TestEnvironment::processEvents();
    while (!done() && moved < limit) {
      clock.advance(step);
      moved += step;
      TestEnvironment::processEvents();
    }
    return moved;
  }

  QString idText() const { return upperUuidText(itemID); }

  ManualClock& clock = installManualClock();
  TestService service;
  LiveSessionAccount account;
  LogCapture log;
  QUuid itemID;
};

// An open answer that hands out no first link.
inline QByteArray openAnswer(const QString& meetingID) {
  const QJsonObject body{{"meeting_id", meetingID},
                         {"settings", QJsonDocument::fromJson(TestService::liveSettingsJson()).object()}};
  return QJsonDocument(body).toJson(QJsonDocument::Compact);
}


}  // namespace live_session_test
