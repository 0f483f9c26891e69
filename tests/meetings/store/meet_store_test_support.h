#pragma once

#include "account/account_telemetry.h"
#include "account/user_session_manager.h"
#include "core/telemetry.h"
#include "meetings/store/meet_item.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/clock.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>
#include <QVariantMap>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

// The events the stores send, kept here and sent nowhere.
class KeptTelemetry : public TelemetryBackend {
 public:
  struct Event {
    EventType type;
    QVariantMap properties;
  };

  KeptTelemetry() {
    Telemetry::setBackendProvider([this] { return this; });
  }
  ~KeptTelemetry() override {
    installAccountTelemetry();
  }

  bool isUsageDataSharingEnabled() const override { return true; }
  void trackEvent(EventType event, QVariantMap properties) override { events.push_back({event, properties}); }
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    events.push_back({event, properties});
    if (completion) completion(true);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("device"); }
  // The account's own token, as the application's backend gives it.
  std::optional<QString> currentAccessToken() const override {
    return UserSessionManager::shared().currentAccessToken();
  }

  std::vector<QVariantMap> of(EventType type) const {
    std::vector<QVariantMap> out;
    for (const Event& event : events) {
      if (event.type == type) out.push_back(event.properties);
    }
    return out;
  }

  std::vector<Event> events;
};

template <class T>
T finished(QFuture<T> future) {
  future.waitForFinished();
  return future.result();
}

// A transcriber or meeting item `seconds` after a fixed moment.
inline MeetItem storedItem(MeetJobKind kind, int seconds, MeetItemStatus status = MeetItemStatus::ready,
                           const QString& title = QStringLiteral("Item")) {
  MeetItem item;
  item.id = QUuid::createUuid();
  item.kind = kind;
  item.createdAt = QDateTime::fromSecsSinceEpoch(1'800'000'000 + seconds, QTimeZone::utc());
  item.status = status;
  item.title = title;
  return item;
}

inline MeetItem insert(MeetItem item) {
  EXPECT_TRUE(finished(MeetingDatabase::shared().upsert(item)).has_value());
  return item;
}

// Runs SQL on the meetings file over a connection of its own: how a test
// makes the real database refuse a write (a trigger that raises).
inline void execOnMeetingsFile(const QString& sql) {
  // The file and its schema exist once the database has answered once.
  finished(MeetingDatabase::shared().totalCount(MeetJobKind::meeting));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(MeetingDatabase::defaultPath().toUtf8().constData(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// A test meeting configuration laid over the built-in one, as the service
// would have sent it earlier; the store's fetch goes to `service`.
inline void useMeetConfig(const TestService& service, const QByteArray& document) {
  TestEnvironment::useTestService(service);
  MeetConfigDocuments::useCached(document);
}
