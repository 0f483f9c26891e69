#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

// One answer of the test service to one request.
struct ScriptedAnswer {
  int status = 200;
  QByteArray body;
  QByteArray contentType = "application/json";
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  std::chrono::milliseconds delay{0};
  bool drop = false;  // close the connection without an answer
  // Goes out only once the test calls TestService::releaseHeldAnswers().
  bool held = false;
  bool chunked = false;  // the body in chunks, without a Content-Length
  // Above zero: the body goes out chunked, one byte at every such interval
  // (a router that keeps the connection alive without ever answering).
  std::chrono::milliseconds trickle{0};

  static ScriptedAnswer json(int status, QByteArray body);
  static ScriptedAnswer dropped();
  static ScriptedAnswer html(QByteArray body);  // a 200 web page
  static ScriptedAnswer redirect(int status, QByteArray location);
  // A 200 whose body is `prefix` followed by `padding` spaces, sent
  // uncompressed (the service compresses JSON and text, and Qt's decoding
  // of a highly compressed body stops at 4 MiB).
  static ScriptedAnswer padded(const QByteArray& prefix, qsizetype padding);
};

struct RecordedRequest {
  // One part of a multipart/form-data body (the router's uploads).
  struct Part {
    QByteArray name;
    QByteArray filename;
    QByteArray contentType;
    QByteArray content;
  };

  QString method;
  QString target;  // path with query, as sent
  QString path;
  std::multimap<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body;  // empty for a multipart upload to the router: see parts
  // Bytes of the body as received. An audio upload (PUT under /upload/)
  // keeps its bytes in `body` only up to TestService::keptUploadBytes, so a
  // large one is counted, never held.
  qint64 bodySize = 0;
  std::vector<Part> parts;

  std::optional<QByteArray> header(const QByteArray& name) const;
  bool hasHeader(const QByteArray& name) const { return header(name).has_value(); }
};

// The service's HTTP APIs on 127.0.0.1 (or another loopback address) with an
// ephemeral port (or a given one), in-process.
// Every route answers from its script (answers in order, the last repeating)
// or, when unscripted, with the route's default answer; unknown routes 404.
// Every request is recorded for assertions.
//
// The meeting transcription routes answer by default as a working service:
//   POST ticketPath         {"success":true,"ticket":"ticket-<n>","expires_in":900}, n = 1, 2, ...
//   GET  balancePath        {"success":true,"balance_seconds":3600}
//   POST createJobPath      {"job_id":"job-<n>","upload_url":uploadURL("job-<n>")}, n = 1, 2, ...
//   PUT  uploadPath(id)     200 "{}"; the body is streamed in, counted, and kept
//                           up to keptUploadBytes (see RecordedRequest)
//   GET  jobResultPath(id)  200 doneResultJson() (with setMeetingSummary's summary)
// and the live meeting routes under liveMeetingsPath (ids are the meeting's):
//   POST liveMeetingsPath                 {"meeting_id":"meeting-<n>","settings":liveSettingsJson(),
//                                          "next":{"chunk":0,"upload":<piece 0's link>,"expires_in":600}}
//   POST liveMeetingPath(id)/chunks/<k>   {"status":"ok"}
//   POST liveMeetingPath(id)/chunks/<k>/link
//                                         {"status":"ok","upload":<piece k's link>,"expires_in":600}
//   POST liveMeetingPath(id)/finish       {"status":"closing"}
//   GET  liveMeetingPath(id)              liveDoneJson() (with setMeetingSummary's summary)
//   POST liveMeetingPath(id)/summary      {"status":"started","summary_try":1}
//   POST liveMeetingPath(id)/cancel       {}
//   POST piecePath(id, k)                 204; the multipart form is parsed into RecordedRequest::parts
// where a piece's link is {"url":pieceURL(id, k),"fields":{"key":"<id>/<k>","policy":"p"}}. Paths are
// matched decoded; RecordedRequest::target keeps the encoded form.
// Script a route by its method and exact path, e.g.
//   service.script("GET", TestService::jobResultPath("job-1"), {working, done});
// and point created jobs back here with createJobJson(id).
class TestService {
 public:
  static inline const QString ticketPath = QStringLiteral("/zoved/transcription/ticket");
  static inline const QString balancePath = QStringLiteral("/zoved/transcription/balance");
  static inline const QString createJobPath = QStringLiteral("/pass/transcripts");
  static QString jobResultPath(const QString& jobID) { return QStringLiteral("/pass/transcripts/") + jobID; }
  static QString uploadPath(const QString& jobID) { return QStringLiteral("/upload/") + jobID; }
  static constexpr qint64 keptUploadBytes = 16 * 1024 * 1024;
  // The language-model router (Config.plist's ZOVED_LLM_ROUTER_URL); it
  // answers 404 until a test scripts it, e.g. with chatCompletionJson.
  // The hosted support chat page: it posts "ready" to its parent once
  // loaded and the other messages on cue, and reports every message of the
  // application by requesting chatFrameHeardPath?type=..&mode=.. (read it
  // back with requests()). The cues are page functions a test calls from the
  // shell's main frame, through document.querySelector('iframe').contentWindow:
  //   zovedTestCue(type, count)      posts {source:"zoved-support-chat",type,count}
  //   zovedTestForge(type)           tries every way around the message protocol
  //   zovedTestLink(href, target)    covers the frame with a link, for a click,
  //                                  then reports type "link"
  static inline const QString chatFramePath = QStringLiteral("/zoved/support/chat-frame");
  static inline const QString chatFrameHeardPath = QStringLiteral("/zoved/support/chat-frame/heard");
  static QByteArray chatFrameHtml();
  static inline const QString llmRouterPath = QStringLiteral("/llm");
  // A chat-completions answer whose choices carry these contents, in order.
  static QByteArray chatCompletionJson(const QStringList& contents);
  static QByteArray chatCompletionJson(const QString& content) { return chatCompletionJson(QStringList{content}); }
  static inline const QString liveMeetingsPath = QStringLiteral("/pass/v2/meetings");
  static QString liveMeetingPath(const QString& meetingID) { return liveMeetingsPath + QLatin1Char('/') + meetingID; }
  static QString piecePath(const QString& meetingID, qint64 number) {
    return QStringLiteral("/piece/") + meetingID + QLatin1Char('/') + QString::number(number);
  }

  TestService() : TestService(QStringLiteral("127.0.0.1")) {}
  explicit TestService(const QString& host, int port = 0);
  ~TestService();

  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  QString baseUrl() const;  // "http://<host>:<port>"
  // A GET /zoved/me answer: {"user":<user>} and, when given, the top-level
  // "banner" (any JSON text: an object, null, a string...).
  static QByteArray profileJson(const QByteArray& user, const std::optional<QByteArray>& banner = std::nullopt);
  // A usable speech-model catalogue, as GET /zoved/model-config answers.
  static QByteArray modelConfigJson();
  int port() const { return port_; }

  // baseUrl() + uploadPath(jobID): plain http on loopback, which the client
  // accepts as an upload address.
  QString uploadURL(const QString& jobID) const { return baseUrl() + uploadPath(jobID); }
  // A job creation answer whose upload address is this service.
  QByteArray createJobJson(const QString& jobID) const;
  // A finished job: title "Weekly sync", two utterances (speakers "A" and
  // "B"), transcript text, summary "Decisions were made.", 61.5 s of audio.
  static QByteArray doneResultJson();
  // baseUrl() + piecePath(): where this service's piece links point.
  QString pieceURL(const QString& meetingID, qint64 number) const { return baseUrl() + piecePath(meetingID, number); }
  // A piece's upload object as handed out in "next" and link answers.
  QByteArray pieceUploadJson(const QString& meetingID, qint64 number) const;
  // chunk 30 s, overlap 2 s, min 1 s, max 120 s, 25 MB, no piece limit,
  // 4 h, links for 600 s, polls every 1000 ms.
  static QByteArray liveSettingsJson();
  // A read in state DONE carrying doneResultJson()'s result, complete.
  static QByteArray liveDoneJson();

  // The summary every finished job and live meeting answers with, in
  // place of doneResultJson()'s (markdown as the service's model wrote it).
  void setMeetingSummary(const QString& summary) {
    const std::lock_guard lock(mutex_);
    meetingSummary_ = summary;
  }

  // A notice answers with the next piece's link, as a service without a
  // piece limit does (by default it hands out none: the limit is reached).
  void setLiveNoticeHandsOutNext(bool on) {
    const std::lock_guard lock(mutex_);
    liveNoticeHandsOutNext_ = on;
  }

  void script(const QString& method, const QString& path, std::vector<ScriptedAnswer> answers);
  // Lets the held answers go out, those waiting and those to come.
  void releaseHeldAnswers();
  void script(const QString& method, const QString& path, ScriptedAnswer answer) {
    script(method, path, std::vector<ScriptedAnswer>{std::move(answer)});
  }

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const QString& path) const;
  std::size_t requestCount(const QString& path) const { return requests(path).size(); }
  // The properties of each telemetry event of this type received so far.
  std::vector<QJsonObject> eventProperties(const QString& eventType) const;
  // The same once `atLeast` have arrived, turning the event loop meanwhile
  // (or after a short wait: what arrived by then).
  std::vector<QJsonObject> awaitEventProperties(const QString& eventType, std::size_t atLeast = 0) const;
  void clearRequests();

 private:
  struct Route {
    std::vector<ScriptedAnswer> answers;
    std::size_t next = 0;
  };

  ScriptedAnswer answerFor(const QString& method, const QString& path);
  // A finished result with meetingSummary_ in it, when one is set.
  QByteArray summarized(const QByteArray& done) const;
  bool waitOrStop(std::chrono::milliseconds delay);
  bool waitForReleaseOrStop();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  QString host_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  bool heldReleased_ = false;
  std::map<std::pair<QString, QString>, Route> routes_;
  int ticketsIssued_ = 0;
  int jobsCreated_ = 0;
  int meetingsOpened_ = 0;
  bool liveNoticeHandsOutNext_ = false;
  std::optional<QString> meetingSummary_;
  std::vector<RecordedRequest> log_;
};
