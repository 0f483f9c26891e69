/*
 * Runs an HTTP server on a thread of its own that answers for the services the program talks to. A
 * request is recorded first, then answerFor() picks its answer: the test's script for that route,
 * else the meeting routes with their numbered ids, else the default table, else 404. The answer is
 * then played out as it asks: delayed, held, dropped, trickled, chunked or whole. Server workers
 * and the test share the log, the scripts, the counters and the stop and release flags under
 * `mutex_`, and `stopping_` wakes the workers that wait. A held answer ends with
 * releaseHeldAnswers() or with the service.
 */
#include "tests/support/test_service.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <stdexcept>

namespace {

// Reads a request's body: a multipart form part by part, anything else
// whole. Returns the bytes of form content read.
qint64 testServiceReadBody(const httplib::Request& req, const httplib::ContentReader& reader, QByteArray& body,
                           std::vector<RecordedRequest::Part>& parts) {
  // Counts the contents of the parts without boundaries or part headers, and stays 0 for a body
  // that is no form.
  qint64 size = 0;
  if (req.is_multipart_form_data()) {
    reader(
        [&parts](const httplib::MultipartFormData& file) {
          // Called when a part begins. Its content starts empty, and the second callback appends
          // to the part opened last, since one part may arrive in several pieces.
          parts.push_back({QByteArray::fromStdString(file.name), QByteArray::fromStdString(file.filename),
                           QByteArray::fromStdString(file.content_type), {}});
          // Returning true asks for more; false would make httplib give up on the request.
          return true;
        },
        [&parts, &size](const char* data, size_t n) {
          size += static_cast<qint64>(n);
          if (!parts.empty()) parts.back().content.append(data, static_cast<qsizetype>(n));
          return true;
        });
  } else {
    reader([&body](const char* data, size_t n) {
      body.append(data, static_cast<qsizetype>(n));
      return true;
    });
  }
  return size;
}

// What each known route answers when a test has not scripted it.
const std::map<std::pair<QString, QString>, ScriptedAnswer>& defaultRoutes() {
  // Built once, at the first unscripted request that gets this far, and constant from then on, so
  // several services can read it. Keys are the exact method and path, without a query.
  static const std::map<std::pair<QString, QString>, ScriptedAnswer> routes = {
      {{"GET", "/zoved/config"}, ScriptedAnswer::json(200, "{}")},
      {{"GET", "/zoved/error-messages"}, ScriptedAnswer::json(200, R"({"messages":{}})")},
      // The account service, answering as for a signed-in user "user@example.com".
      {{"POST", "/zoved/signup"}, ScriptedAnswer::json(200, R"({"success":true})")},
      {{"POST", "/zoved/verify-otp"},
       ScriptedAnswer::json(200, R"({"user":{"id":"u-1","email":"user@example.com","first_name":"Ada"},)"
                                 R"("token":"access-1","refresh_token":"refresh-1"})")},
      {{"POST", "/zoved/activate"},
       ScriptedAnswer::json(200, R"({"user":{"id":"u-1","email":"user@example.com","first_name":"Ada"},)"
                                 R"("token":"access-1","refresh_token":"refresh-1"})")},
      {{"POST", "/zoved/update-profile"}, ScriptedAnswer::json(200, "{}")},
      {{"GET", "/zoved/me"}, ScriptedAnswer::json(200, R"({"user":{"id":"u-1","email":"user@example.com"}})")},
      {{"POST", "/zoved/refresh"}, ScriptedAnswer::json(200, R"({"token":"access-2","refresh_token":"refresh-2"})")},
      {{"POST", "/zoved/support"}, ScriptedAnswer::json(200, "{}")},
      {{"GET", "/zoved/support/chat-key"},
       ScriptedAnswer::json(200, R"({"success":true,"chat_key":"chat-key-1","email":"user@example.com"})")},
      {{"POST", "/zoved/email-preferences"}, ScriptedAnswer::json(200, "{}")},
      {{"POST", "/zoved/delete-account"}, ScriptedAnswer::json(200, "{}")},
      {{"POST", "/zoved/track-event"}, ScriptedAnswer::json(200, "{}")},
      {{"POST", "/zoved/sync-stats"}, ScriptedAnswer::json(200, "{}")},
      {{"POST", "/zoved/record-session"}, ScriptedAnswer::json(200, "{}")},
      {{"POST", "/zoved/sync-state"}, ScriptedAnswer::json(200, "{}")},
      {{"GET", TestService::chatFramePath}, ScriptedAnswer::html(TestService::chatFrameHtml())},
      {{"GET", TestService::chatFrameHeardPath}, ScriptedAnswer::json(200, "{}")},
      // The speech-to-text router (Config.plist's ZOVED_STT_ROUTER_URL) and
      // the model catalogue.
      {{"POST", "/stt"}, ScriptedAnswer::json(200, R"({"text":" ask not what your country can do for you "})")},
      {{"GET", "/zoved/model-config"}, ScriptedAnswer::json(200, TestService::modelConfigJson())},
      // The meeting configuration is not deployed until a test scripts it.
      {{"GET", "/zoved/meet-config"}, ScriptedAnswer::json(404, R"({"error":"not_found"})")},
  };
  return routes;
}

}  // namespace

// The content type stays at the struct's default; html() and padded() start from this answer and
// replace it.
ScriptedAnswer ScriptedAnswer::json(int status, QByteArray body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

ScriptedAnswer ScriptedAnswer::html(QByteArray body) {
  ScriptedAnswer a = json(200, std::move(body));
  a.contentType = "text/html; charset=utf-8";
  return a;
}

// The page served as the chat frame. What it hears from its parent window it reports with a fetch
// to the heard path, so a test finds the type and mode in the query of the recorded targets. The
// functions it puts on `window` are for the test to run: one sends an ordinary message, one tries
// other ways of delivering the same message, one lays out a link to click. Those other ways have a
// try block each, so that one that throws does not keep the next from running.
QByteArray TestService::chatFrameHtml() {
  return QByteArrayLiteral(R"ZOVED(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>chat</title></head>
<body>
<p>Support chat</p>
<script>
function zovedTestHeard(type, mode) {
  fetch('/zoved/support/chat-frame/heard?type=' + encodeURIComponent(type) +
        '&mode=' + encodeURIComponent(mode === undefined ? '' : mode), { keepalive: true });
}
window.addEventListener('message', function (event) {
  if (event.source !== window.parent || !event.data || event.data.source !== 'zoved-app') return;
  zovedTestHeard(event.data.type, event.data.mode);
});
window.zovedTestCue = function (type, count) {
  window.parent.postMessage({ source: 'zoved-support-chat', type: type, count: count }, '*');
};
window.zovedTestForge = function (type) {
  var data = { source: 'zoved-support-chat', type: type, count: 5 };
  var top = window.parent;
  try { top.qt.webChannelTransport.send(JSON.stringify({ type: 6, object: 'zovedSupportChat', method: 'post', args: [type, 5], id: 1 })); } catch (e) {}
  try { window.qt.webChannelTransport.send('{}'); } catch (e) {}
  try { top.zovedSupportChat.post(type, 5); } catch (e) {}
  // As the shell itself: code run in the shell's own realm.
  try { top.Function('d', 'window.postMessage(d, "*")')(data); } catch (e) {}
  // A made-up event claiming to come from this frame.
  try {
    top.dispatchEvent(new top.MessageEvent('message', { data: data, origin: top.location.origin, source: window }));
  } catch (e) {}
  try { top.document.dispatchEvent(new top.CustomEvent('zoved-support-chat', { detail: data })); } catch (e) {}
  // From a frame inside this one.
  var inner = document.createElement('iframe');
  document.body.appendChild(inner);
  try { inner.contentWindow.eval('window.top.postMessage(' + JSON.stringify(data) + ', "*")'); } catch (e) {}
};
// A link covering the whole frame, for a real click; reported once placed.
window.zovedTestLink = function (href, target) {
  var old = document.getElementById('zoved-test-link');
  if (old) old.remove();
  var link = document.createElement('a');
  link.id = 'zoved-test-link';
  link.href = href;
  if (target) link.target = target;
  link.textContent = 'link';
  link.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;display:block;';
  // A click that meets this link says so, before its navigation is decided.
  link.addEventListener('click', function () { zovedTestHeard('clicked', href); });
  document.body.appendChild(link);
  // Reported a little later, once drawn, so that a click meets this link.
  setTimeout(function () { zovedTestHeard('link', href); }, 100);
};
window.parent.postMessage({ source: 'zoved-support-chat', type: 'ready' }, '*');
</script>
</body></html>
)ZOVED");
}

ScriptedAnswer ScriptedAnswer::dropped() {
  ScriptedAnswer a;
  a.drop = true;
  return a;
}

// The location is sent as given, so a test may pass a relative or an odd one; the body stays
// empty.
ScriptedAnswer ScriptedAnswer::redirect(int status, QByteArray location) {
  ScriptedAnswer a;
  a.status = status;
  a.contentType = "text/plain";
  a.headers.push_back({"Location", std::move(location)});
  return a;
}

// The body is prefix.size() + padding bytes long: a prefix of 3 bytes with a padding of 5 sends 8.
ScriptedAnswer ScriptedAnswer::padded(const QByteArray& prefix, qsizetype padding) {
  ScriptedAnswer a = json(200, prefix + QByteArray(padding, ' '));
  a.contentType = "application/octet-stream";
  return a;
}

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
  // Names were put in lower case when recorded, so lowering the wanted name makes the lookup
  // ignore case.
  auto it = headers.find(name.toLower());
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// Sets up the routes, binds and then starts the listening thread. A port of 0 or less lets the
// system pick one. When binding fails it throws before the thread exists, so nothing is left to
// join.
TestService::TestService(const QString& host, int port) : server_(std::make_unique<httplib::Server>()), host_(host) {
  auto respond = [this](const httplib::Request& req, httplib::Response& res, QByteArray body,
                        std::vector<RecordedRequest::Part> parts, qint64 bodySize) {
    RecordedRequest rec;
    rec.method = QString::fromStdString(req.method);
    // The target keeps the query and the path does not. Scripts and requests(path) go by the path,
    // so a test that cares about the query reads the target.
    rec.target = QString::fromStdString(req.target);
    rec.path = QString::fromStdString(req.path);
    for (const auto& [name, value] : req.headers) {
      rec.headers.emplace(QByteArray::fromStdString(name).toLower(), QByteArray::fromStdString(value));
    }
    // A caller passes -1 to have the body measured here. Uploads and pieces pass their own count,
    // because their body may have been let go or split into parts.
    rec.bodySize = bodySize >= 0 ? bodySize : body.size();
    rec.body = std::move(body);
    rec.parts = std::move(parts);
    ScriptedAnswer answer;
    {
      std::lock_guard lock(mutex_);
      // Logged before the answer is chosen or waited for, so a test can see a request arrive while
      // its answer is still held.
      log_.push_back(rec);
    }
    // answerFor() takes `mutex_` itself, which is why the block above ends first.
    answer = answerFor(rec.method, rec.path);
    // Stopping the service cuts the wait short and turns the answer into a drop, so that the
    // destructor need not sit out a long delay.
    if (answer.delay.count() > 0 && !waitOrStop(answer.delay)) answer.drop = true;
    if (answer.held && !waitForReleaseOrStop()) answer.drop = true;
    // Checked before the status and headers are set, so a dropped answer sends none of those it
    // was scripted with.
    if (answer.drop) {
      // Headers go out, then the body provider fails: the client sees the
      // connection close mid-answer.
      res.set_content_provider(
          1024, "application/octet-stream",
          [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name.toStdString(), value.toStdString());
    // One byte per interval, with a wait before the first: 10 bytes at 50 ms take about half a
    // second. Tested before `chunked`, so it wins where both are set.
    if (answer.trickle.count() > 0) {
      // The provider runs after this handler has returned, so it holds copies of the body and the
      // interval, not references to `answer`.
      res.set_chunked_content_provider(answer.contentType.toStdString(),
                                       [this, body = answer.body, every = answer.trickle](size_t offset,
                                                                                          httplib::DataSink& sink) {
                                         // `offset` is the number of bytes written so far; an
                                         // empty body is done at the first call.
                                         if (offset >= static_cast<size_t>(body.size())) {
                                           sink.done();
                                           return true;
                                         }
                                         // False ends the connection in mid-body, so a slow answer
                                         // does not hold up stopping.
                                         if (!waitOrStop(every)) return false;
                                         return sink.write(body.constData() + offset, 1);
                                       });
      return;
    }
    if (answer.chunked) {
      res.set_chunked_content_provider(answer.contentType.toStdString(),
                                       [body = answer.body](size_t offset, httplib::DataSink& sink) {
                                         // A body of 10000 bytes goes out as 4096, 4096 and 1808;
                                         // the call after that finds nothing left and ends the
                                         // answer.
                                         const qsizetype size = std::min<qsizetype>(4096, body.size() - offset);
                                         if (size > 0) return sink.write(body.constData() + offset, size);
                                         sink.done();
                                         return true;
                                       });
      return;
    }
    res.set_content(answer.body.toStdString(), answer.contentType.toStdString());
  };
  // Holds a copy of `respond`, a local of the constructor that is gone by the time requests come
  // in.
  auto handler = [respond](const httplib::Request& req, httplib::Response& res) {
    respond(req, res, QByteArray::fromStdString(req.body), {}, -1);
  };
  server_->Get(".*", handler);
  // The router's multipart uploads: httplib parses them, so the parts are
  // recorded in the order they came.
  server_->Post("/stt.*", [respond](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    QByteArray body;
    std::vector<RecordedRequest::Part> parts;
    testServiceReadBody(req, reader, body, parts);
    respond(req, res, std::move(body), std::move(parts), -1);
  });
  // Audio uploads: streamed in and counted, so a large file is never held.
  // Pieces posted to their links: multipart forms, recorded part by part.
  server_->Post("/piece/.*", [respond](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
    std::vector<RecordedRequest::Part> parts;
    QByteArray body;
    const qint64 size = testServiceReadBody(req, reader, body, parts);
    // Content-Length covers the whole form with its boundaries and part headers, as it came over
    // the wire. Without that header the size is what the parts contained.
    const qint64 length = req.has_header("Content-Length") ? std::stoll(req.get_header_value("Content-Length")) : size;
    respond(req, res, std::move(body), std::move(parts), length);
  });
  server_->Put("/upload/.*", [respond](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
    QByteArray body;
    qint64 size = 0;
    reader([&body, &size](const char* data, size_t n) {
      size += static_cast<qint64>(n);
      // The size grows first, so the piece that crosses the limit is already left out.
      if (size <= keptUploadBytes) body.append(data, static_cast<qsizetype>(n));
      return true;
    });
    // The record thus holds the complete body or none of it, not a beginning that could pass for
    // the whole. The size passed on below is the full count either way.
    if (size > keptUploadBytes) body.clear();
    respond(req, res, std::move(body), {}, size);
  });
  // From here on the handlers take whatever path comes, with the body already read whole into
  // req.body.
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  // One request per connection: an idle keep-alive connection would hold
  // stop() for the whole keep-alive time-out.
  server_->set_keep_alive_max_count(1);
  // A connection the client opened but has not written to yet (its event
  // loop no longer runs once a test ends) holds a worker for the keep-alive
  // time-out, and stop() waits for every worker.
  server_->set_keep_alive_timeout(1);
  if (port > 0) {
    // -1 marks a failed bind, as bind_to_any_port() does, so one check below serves both branches.
    port_ = server_->bind_to_port(host_.toStdString(), port) ? port : -1;
  } else {
    port_ = server_->bind_to_any_port(host_.toStdString());
  }
  if (port_ <= 0) throw std::runtime_error("test service: cannot bind to " + host_.toStdString());
  // The port is bound before the thread starts, so baseUrl() is right at once. The constructor
  // then waits until the server runs, and a client can connect as soon as it returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

// The order matters: the flag is set and the waiting workers are woken before the server is
// stopped. A worker still waiting on a held answer would keep the listening thread from ending,
// and the join with it.
TestService::~TestService() {
  {
    // Setting the flag under the lock keeps a worker from testing it, missing the wake-up and then
    // going to sleep.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  server_->stop();
  thread_.join();
}

// Has no slash at its end, so a path beginning with one can be added directly.
QString TestService::baseUrl() const { return QStringLiteral("http://%1:%2").arg(host_).arg(port_); }

void TestService::script(const QString& method, const QString& path, std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier script for the route and begins at its first answer. An empty list brings
  // back the answer the route has without a script.
  routes_[{method, path}] = Route{std::move(answers), 0};
}

// Holds `mutex_` to the end, which covers the counters raised below; whatever is called from here
// must not lock it again.
ScriptedAnswer TestService::answerFor(const QString& method, const QString& path) {
  std::lock_guard lock(mutex_);
  auto it = routes_.find({method, path});
  if (it != routes_.end() && !it->second.answers.empty()) {
    Route& route = it->second;
    // The last answer repeats: with two answers A and B, requests get A, B, B and so on. `next`
    // stops at 2, and the minimum with 1 keeps it on B.
    const ScriptedAnswer& a = route.answers[std::min(route.next, route.answers.size() - 1)];
    if (route.next < route.answers.size()) ++route.next;
    // Copied into the return value before the lock goes, so a script() call from the test cannot
    // pull the answer away.
    return a;
  }
  // The meeting transcription service, numbering what it issues.
  if (method == QLatin1String("POST") && path == ticketPath) {
    // Raised before use, so the first ticket is ticket-1; job and meeting ids count from 1 in the
    // same way.
    return ScriptedAnswer::json(200, QStringLiteral(R"({"success":true,"ticket":"ticket-%1","expires_in":900})")
                                         .arg(++ticketsIssued_)
                                         .toUtf8());
  }
  if (method == QLatin1String("POST") && path == createJobPath) {
    const QString jobID = QStringLiteral("job-%1").arg(++jobsCreated_);
    return ScriptedAnswer::json(200, createJobJson(jobID));
  }
  if (method == QLatin1String("GET") && path == balancePath) {
    return ScriptedAnswer::json(200, R"({"success":true,"balance_seconds":3600})");
  }
  // Given an empty id, the path helper yields the part in front of the id, so this matches an
  // upload for whichever job. Results are matched likewise.
  if (method == QLatin1String("PUT") && path.startsWith(uploadPath(QString()))) return ScriptedAnswer::json(200, "{}");
  if (method == QLatin1String("GET") && path.startsWith(jobResultPath(QString()))) {
    return ScriptedAnswer::json(200, summarized(doneResultJson()));
  }
  // The slash is part of the test so that a longer name with the same beginning does not match.
  // `rest` is empty for the request that opens a meeting and "/meeting-1/finish" for one that
  // finishes it.
  if (path == liveMeetingsPath || path.startsWith(liveMeetingsPath + QLatin1Char('/'))) {
    const QString rest = path.mid(liveMeetingsPath.size());
    if (method == QLatin1String("POST") && rest.isEmpty()) {
      const QString id = QStringLiteral("meeting-%1").arg(++meetingsOpened_);
      // The opening answer already carries the upload for chunk 0, so a client can send its first
      // piece without asking for a link.
      return ScriptedAnswer::json(200, R"({"meeting_id":")" + id.toUtf8() + R"(","settings":)" + liveSettingsJson() +
                                           R"(,"next":{"chunk":0,"upload":)" + pieceUploadJson(id, 0) +
                                           R"(,"expires_in":600}})");
    }
    // "/meeting-1/chunks/4/link" gives "meeting-1", "4" and "/link"; the last is empty for a
    // notice that the chunk was uploaded.
    static const QRegularExpression chunkRoute(QStringLiteral("^/(.+)/chunks/(\\d+)(/link)?$"));
    // The id is matched lazily so that a known action at the end is split off: "/meeting-1/finish"
    // gives "meeting-1" and "/finish". A greedy match would take both as the id.
    static const QRegularExpression meetingRoute(QStringLiteral("^/(.+?)(/finish|/summary|/cancel)?$"));
    if (const auto m = chunkRoute.match(rest); m.hasMatch() && method == QLatin1String("POST")) {
      if (m.captured(3).isEmpty()) {
        if (!liveNoticeHandsOutNext_) return ScriptedAnswer::json(200, R"({"status":"ok"})");
        // The notice for chunk 4 hands out the upload for chunk 5.
        const qint64 next = m.captured(2).toLongLong() + 1;
        return ScriptedAnswer::json(200, R"({"status":"ok","next":{"chunk":)" + QByteArray::number(next) +
                                             R"(,"upload":)" + pieceUploadJson(m.captured(1), next) +
                                             R"(,"expires_in":600}})");
      }
      // A request for a link is about the chunk it names, so the number stays as it is here.
      return ScriptedAnswer::json(200, R"({"status":"ok","upload":)" +
                                           pieceUploadJson(m.captured(1), m.captured(2).toLongLong()) +
                                           R"(,"expires_in":600})");
    }
    // A method that does not suit the action falls through to the default table and, without an
    // entry there, to the 404.
    if (const auto m = meetingRoute.match(rest); m.hasMatch()) {
      const QString action = m.captured(2);
      if (method == QLatin1String("GET") && action.isEmpty()) {
        return ScriptedAnswer::json(200, summarized(liveDoneJson()));
      }
      if (method == QLatin1String("POST") && action == QLatin1String("/finish")) {
        return ScriptedAnswer::json(200, R"({"status":"closing"})");
      }
      if (method == QLatin1String("POST") && action == QLatin1String("/summary")) {
        return ScriptedAnswer::json(200, R"({"status":"started","summary_try":1})");
      }
      if (method == QLatin1String("POST") && action == QLatin1String("/cancel")) return ScriptedAnswer::json(200, "{}");
    }
  }
  if (method == QLatin1String("POST") && path.startsWith(QLatin1String("/piece/"))) {
    ScriptedAnswer stored = ScriptedAnswer::json(204, {});
    return stored;
  }
  auto d = defaultRoutes().find({method, path});
  if (d != defaultRoutes().end()) return d->second;
  return ScriptedAnswer::json(404, R"({"error":"not_found"})");
}

QByteArray TestService::summarized(const QByteArray& done) const {
  // With no summary set the bytes go out untouched. Otherwise the object is parsed and written
  // again, with the set value in place of its summary, and its keys may come out in another order.
  if (!meetingSummary_) return done;
  QJsonObject result = QJsonDocument::fromJson(done).object();
  result.insert(QStringLiteral("summary"), *meetingSummary_);
  return QJsonDocument(result).toJson(QJsonDocument::Compact);
}

bool TestService::waitOrStop(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // True means the full delay has passed, false that the service is stopping. The condition also
  // sends the wait back to sleep when releaseHeldAnswers() wakes it, as both use the same
  // variable.
  return !stopping_.wait_for(lock, delay, [this] { return stopped_; });
}

bool TestService::waitForReleaseOrStop() {
  std::unique_lock lock(mutex_);
  stopping_.wait(lock, [this] { return stopped_ || heldReleased_; });
  // Stopping wins over a release, so an answer let go while the service ends is dropped.
  return !stopped_;
}

void TestService::releaseHeldAnswers() {
  {
    std::lock_guard lock(mutex_);
    // The flag stays set: answers held after this call go out without waiting.
    heldReleased_ = true;
  }
  stopping_.notify_all();
}

std::vector<RecordedRequest> TestService::requests() const {
  // Returns a copy, which the test can walk through while workers go on adding to the log.
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<QJsonObject> TestService::eventProperties(const QString& eventType) const {
  std::vector<QJsonObject> found;
  for (const RecordedRequest& r : requests(QStringLiteral("/zoved/track-event"))) {
    // A body that is no JSON object parses to an empty one, which has no event type and so is
    // passed over.
    const QJsonObject event = QJsonDocument::fromJson(r.body).object();
    if (event.value(QStringLiteral("event_type")) == eventType)
      found.push_back(event.value(QStringLiteral("properties")).toObject());
  }
  return found;
}

std::vector<QJsonObject> TestService::awaitEventProperties(const QString& eventType, std::size_t atLeast) const {
  // Turns the event loop itself: the benchmarks link this file without the
  // test environment.
  const QDeadlineTimer deadline(std::chrono::seconds(5));
  for (;;) {
    // The client's requests depend on this thread's event loop, so sleeping alone would keep the
    // awaited events from being sent.
    QCoreApplication::processEvents();
    std::vector<QJsonObject> found = eventProperties(eventType);
    // On a time-out it returns what has come so far, possibly fewer than asked for, so the caller
    // has to check the number.
    if (found.size() >= atLeast || deadline.hasExpired()) return found;
    QThread::msleep(10);
  }
}

std::vector<RecordedRequest> TestService::requests(const QString& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : log_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void TestService::clearRequests() {
  std::lock_guard lock(mutex_);
  // Clears the log alone: scripts keep their position and ids go on counting.
  log_.clear();
}

QByteArray TestService::profileJson(const QByteArray& user, const std::optional<QByteArray>& banner) {
  // Both arguments are put in as raw JSON, so a string needs its own quotes. A banner of "null"
  // gives "banner":null, while no banner leaves the key out.
  QByteArray body = R"({"user":)" + user;
  if (banner) body += R"(,"banner":)" + *banner;
  return body + "}";
}

QByteArray TestService::modelConfigJson() {
  // The names refer to one another: the default processor is a key of `processors`, whose `fast`
  // and `advanced` are keys of `modelSizes`. Rename them together.
  return R"({"version":"test-1","defaultProcessor":"unknown","defaultLanguage":"en",)"
         R"("languages":{"en":{"name":"English","nativeName":"English"},"de":{"name":"German","nativeName":"Deutsch"}},)"
         R"("modelSizes":{"tiny":{"displayName":"Tiny","downloadSizeMB":75,"filenameEn":"ggml-tiny.en.bin",)"
         R"("filenameMulti":"ggml-tiny.bin"}},)"
         R"("processors":{"unknown":{"displayName":"Unknown","bandwidth":"N/A","maxConfigurableMemory":"N/A",)"
         R"("latencyExpectation":"Varies","fast":"tiny","advanced":"tiny","recommend":"local"}},)"
         R"("legacyModels":{},)"
         R"("defaults":{"fallbackModel":"en-tiny","bundledModel":"en-tiny","bundledModelFilename":"ggml-tiny.en.bin",)"
         R"("modelBaseUrl":"https://models.zoved-deployment.invalid/models/"}})";
}

QByteArray TestService::createJobJson(const QString& jobID) const {
  // Both values go in with one call, so a percent sign followed by a digit in the URL is not taken
  // for a place to fill.
  return QStringLiteral(R"({"job_id":"%1","upload_url":"%2"})").arg(jobID, uploadURL(jobID)).toUtf8();
}

QByteArray TestService::doneResultJson() {
  // Has to end with its closing brace and nothing after it, because liveDoneJson() cuts off the
  // last character to add more fields.
  return R"({"status":"DONE","title":"Weekly sync",)"
         R"("transcript":[{"speaker":"A","text":"Shall we start?","start":0,"end":2.5},)"
         R"({"speaker":"B","text":"Yes, let us.","start":2.5,"end":4}],)"
         R"("transcript_text":"A: Shall we start?\nB: Yes, let us.",)"
         R"("summary":"Decisions were made.","audio_duration_seconds":61.5})";
}

QByteArray TestService::chatCompletionJson(const QStringList& contents) {
  QJsonArray choices;
  // One choice per text, in the order given; an empty list gives an empty `choices` array.
  for (qsizetype i = 0; i < contents.size(); ++i) {
    choices.append(QJsonObject{{"index", i},
                               {"message", QJsonObject{{"role", "assistant"}, {"content", contents.at(i)}}},
                               {"finish_reason", "stop"}});
  }
  return QJsonDocument(QJsonObject{{"id", "chatcmpl-1"}, {"object", "chat.completion"}, {"choices", choices}})
      .toJson(QJsonDocument::Compact);
}

QByteArray TestService::pieceUploadJson(const QString& meetingID, qint64 number) const {
  // Piece 3 of meeting-1 gets the key "meeting-1/3". The first call fills the two strings and
  // leaves the third place for the number.
  return QStringLiteral(R"({"url":"%1","fields":{"key":"%2/%3","policy":"p"}})")
      .arg(pieceURL(meetingID, number), meetingID)
      .arg(number)
      .toUtf8();
}

QByteArray TestService::liveSettingsJson() {
  // Inserted as it stands as the value of `settings` when a meeting is opened, so it must remain
  // one complete JSON object.
  return R"({"chunk_seconds":30,"overlap_seconds":2,"min_chunk_seconds":1,"max_chunk_seconds":120,)"
         R"("max_chunk_mb":25,"max_chunks":0,"max_hours":4,"upload_link_seconds":600,"app_poll_ms":1000})";
}

QByteArray TestService::liveDoneJson() {
  QByteArray done = doneResultJson();
  done.chop(1);  // the closing brace
  // The added text begins with a comma and brings the closing brace back, so the result is again a
  // single object.
  return done + R"(,"state":"DONE","complete":true,"missing":[],"summary_try":0})";
}
