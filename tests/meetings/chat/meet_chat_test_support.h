/*
 * Gives the chat tests their surroundings: an account that records telemetry, short ways to script
 * the router and read back what it received, and a meeting ready to be asked about. answerWith
 * sets the replies for the router's path, routerRequests returns the requests that came in on it,
 * and sentMessages unpacks the body of one of them. storedMeeting inserts its item into the
 * meetings database, so a store can be made from the returned id.
 */
#pragma once

#include "account/account_telemetry.h"
#include "core/telemetry.h"
#include "meetings/store/meet_item.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

// The account as the chat sees it: a fixed token (or none) and the events
// kept for the test. Puts the real account back when it goes.
class ChatAccount : public TelemetryBackend {
 public:
  struct Event {
    EventType type;
    QVariantMap properties;
  };

  explicit ChatAccount(std::optional<QString> token = QStringLiteral("token-1")) : token(std::move(token)) {
    // The provider keeps a pointer to this object, so the object has to stay where it is for as
    // long as it is installed.
    Telemetry::setBackendProvider([this] { return this; });
  }
  ~ChatAccount() override { installAccountTelemetry(); }

  bool isUsageDataSharingEnabled() const override { return true; }
  void trackEvent(EventType event, QVariantMap properties) override { events.push_back({event, properties}); }
  // Recorded like a tracked event and reported as delivered at once, so a caller that waits for
  // the completion goes on. Calling an empty std::function would throw, hence the check.
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    events.push_back({event, properties});
    if (completion) completion(true);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("device"); }
  std::optional<QString> currentAccessToken() const override { return token; }

  // Keeps the order of arrival: front is the oldest event of the type and back the newest.
  std::vector<QVariantMap> of(EventType type) const {
    std::vector<QVariantMap> out;
    for (const Event& event : events) {
      if (event.type == type) out.push_back(event.properties);
    }
    return out;
  }

  std::optional<QString> token;
  std::vector<Event> events;
};

// One message of a request the router received: "role: content".
inline QStringList sentMessages(const RecordedRequest& request) {
  QStringList out;
  // A body that isn't a JSON object with such an array gives an empty list here, so a malformed
  // request shows up as a mismatch in the comparing test.
  const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value("messages").toArray();
  for (const QJsonValue& message : messages) {
    out.append(message.toObject().value("role").toString() + ": " + message.toObject().value("content").toString());
  }
  return out;
}

inline std::vector<RecordedRequest> routerRequests(const TestService& service) {
  // Limited to the router's path, so that a token refresh on the same service is not counted as a
  // question.
  return service.requests(TestService::llmRouterPath);
}

inline void answerWith(TestService& service, std::vector<ScriptedAnswer> answers) {
  // One scripted answer can serve several requests: some tests script a single reply and send two
  // or three questions.
  service.script("POST", TestService::llmRouterPath, std::move(answers));
}

inline ScriptedAnswer chatAnswer(const QString& content) {
  return ScriptedAnswer::json(200, TestService::chatCompletionJson(content));
}

inline MeetUtterance chatUtterance(std::optional<QString> speaker, QString text, double start) {
  // The end equals the start, since the packed transcript shows the start time alone.
  return MeetUtterance{.id = 0, .speaker = std::move(speaker), .text = std::move(text), .start = start, .end = start};
}

// A ready meeting in the real meetings file with a transcript of two
// speakers and a summary written in the built-in "meeting-notes" style.
inline MeetItem storedMeeting(std::optional<MeetTranscript> transcript = MeetTranscript{
                                  {chatUtterance(QStringLiteral("speaker_0"), QStringLiteral("We ship on Friday."), 5),
                                   chatUtterance(QStringLiteral("speaker_1"), QStringLiteral("Agreed."), 65)}}) {
  MeetItem item = storedItem(MeetJobKind::meeting, 0);
  // Passing nullopt leaves the transcript unset while the summary is still written, which gives a
  // meeting that can be shown but not asked about.
  if (transcript) item.transcriptJSON = QString::fromUtf8(*transcript->encode());
  item.summary = QStringLiteral("## Notes\n- Ship on Friday");
  item.promptID = QStringLiteral("meeting-notes");
  item.promptName = QStringLiteral("Meeting notes");
  item.promptText = QStringLiteral("Write notes.");
  return insert(item);
}
