#pragma once

#include <QByteArray>
#include <QString>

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
  bool chunked = false;  // the body in chunks, without a Content-Length

  static ScriptedAnswer json(int status, QByteArray body);
  static ScriptedAnswer dropped();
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
  std::vector<Part> parts;

  std::optional<QByteArray> header(const QByteArray& name) const;
  bool hasHeader(const QByteArray& name) const { return header(name).has_value(); }
};

// The service's HTTP APIs on 127.0.0.1 (or another loopback address) with an
// ephemeral port (or a given one), in-process.
// Every route answers from its script (answers in order, the last repeating)
// or, when unscripted, with the route's default answer; unknown routes 404.
// Every request is recorded for assertions.
class TestService {
 public:
  TestService() : TestService(QStringLiteral("127.0.0.1")) {}
  explicit TestService(const QString& host, int port = 0);
  ~TestService();

  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  QString baseUrl() const;  // "http://<host>:<port>"
  // A usable speech-model catalogue, as GET /zoved/model-config answers.
  static QByteArray modelConfigJson();
  int port() const { return port_; }

  void script(const QString& method, const QString& path, std::vector<ScriptedAnswer> answers);
  void script(const QString& method, const QString& path, ScriptedAnswer answer) {
    script(method, path, std::vector<ScriptedAnswer>{std::move(answer)});
  }

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const QString& path) const;
  std::size_t requestCount(const QString& path) const { return requests(path).size(); }
  void clearRequests();

 private:
  struct Route {
    std::vector<ScriptedAnswer> answers;
    std::size_t next = 0;
  };

  ScriptedAnswer answerFor(const QString& method, const QString& path);
  bool waitOrStop(std::chrono::milliseconds delay);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  QString host_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::map<std::pair<QString, QString>, Route> routes_;
  std::vector<RecordedRequest> log_;
};
