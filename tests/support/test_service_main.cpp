// The tests' service as a program of its own, for running the real zoved by
// hand from a fresh profile: it writes a Config.plist that points every
// service address at itself into the given resources folder, answers as a
// working service (sign-in by any code, the speech router, the formatting
// router, meetings), prints each request, and serves until interrupted.
//
//   zoved-test-service --resources build/share/zoved [--port 8765]
//                      [--model ../shared/models/for-tests-ggml-tiny.en.bin]
//                      [--meet-config meet-config.json] [--save-uploads dir]
//                      [--meet-summary summary.md] [--chat-answers answers.json]

#include "platform/base/property_list.h"
#include "tests/support/test_service.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

// The handler does nothing but set this flag, because little else is allowed inside a signal
// handler; the polling timer in main reads it and ends the event loop from ordinary code.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

}  // namespace

// Runs in a fixed order: parse the options, start the service, script its routes, write
// Config.plist, then serve until a signal arrives. The plist comes last because it needs the
// service's real address, and so that a bad option or input file ends the run before the resources
// folder is touched. A missing --resources or a bad port returns 2, a failed start-up step 1.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Serves the test service on loopback for a hand run of zoved."));
  parser.addHelpOption();
  const QCommandLineOption resources(QStringLiteral("resources"),
                                     QStringLiteral("Folder that gets the Config.plist (zoved's resources)."),
                                     QStringLiteral("dir"));
  const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default: any free one)."),
                                QStringLiteral("port"), QStringLiteral("0"));
  const QCommandLineOption transcript(
      QStringLiteral("transcript"), QStringLiteral("What the speech router hears in every recording."),
      QStringLiteral("text"),
      QStringLiteral("And so my fellow Americans, ask not what your country can do for you, ask what you can do "
                     "for your country."));
  const QCommandLineOption model(QStringLiteral("model"),
                                 QStringLiteral("A whisper.cpp model file served as the catalogue's on-device model."),
                                 QStringLiteral("file"));
  const QCommandLineOption meetConfig(QStringLiteral("meet-config"),
                                      QStringLiteral("A JSON file served as the meeting configuration."),
                                      QStringLiteral("file"));
  const QCommandLineOption saveUploads(
      QStringLiteral("save-uploads"),
      QStringLiteral("Folder that gets every meeting upload (whole files and live pieces), numbered in order."),
      QStringLiteral("dir"));
  const QCommandLineOption meetSummary(QStringLiteral("meet-summary"),
                                       QStringLiteral("A markdown file every finished meeting has as its summary."),
                                       QStringLiteral("file"));
  const QCommandLineOption chatAnswers(
      QStringLiteral("chat-answers"),
      QStringLiteral("A JSON array of texts the meeting chat answers in order, the last repeating; the meeting "
                     "configuration points the chat at a router of its own for them."),
      QStringLiteral("file"));
  parser.addOptions({resources, port, transcript, model, meetConfig, saveUploads, meetSummary, chatAnswers});
  // process() ends the program itself on --help or an unknown option, so the code below only sees
  // a command line that parsed.
  parser.process(app);
  if (!parser.isSet(resources)) {
    std::fprintf(stderr, "zoved-test-service: --resources is required\n");
    return 2;
  }
  // toInt() also gives 0 for text that is no number, and 0 is a valid request for any free port,
  // so only portOk tells "abc" from "0".
  bool portOk = false;
  const int portNumber = parser.value(port).toInt(&portOk);
  if (!portOk || portNumber < 0 || portNumber > 65535) {
    std::fprintf(stderr, "zoved-test-service: --port takes a number from 0 to 65535\n");
    return 2;
  }

  std::unique_ptr<TestService> served;
  try {
    served = std::make_unique<TestService>(QStringLiteral("127.0.0.1"), portNumber);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zoved-test-service: %s (port %d)\n", error.what(), portNumber);
    return 1;
  }
  TestService& service = *served;
  // Without this a notice brings no link for the next piece, and a live meeting started by hand
  // would look as if it had reached its piece limit.
  service.setLiveNoticeHandsOutNext(true);
  const QString heard = parser.value(transcript);
  // A single scripted answer repeats, so every recording gets the same text. The formatting router
  // below returns that text too, so a dictation comes out as it was heard.
  service.script(QStringLiteral("POST"), QStringLiteral("/stt"),
                 ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{"text", heard}}).toJson(QJsonDocument::Compact)));
  service.script(QStringLiteral("POST"), TestService::llmRouterPath,
                 ScriptedAnswer::json(200, TestService::chatCompletionJson(heard)));
  // A file given with --meet-config replaces this default as a whole; the two are not merged.
  QByteArray meetConfigJson = R"({"feature":{"enabled":true}})";
  if (parser.isSet(meetConfig)) {
    QFile file(parser.value(meetConfig));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "zoved-test-service: cannot read %s\n", qPrintable(file.fileName()));
      return 1;
    }
    meetConfigJson = file.readAll();
  }
  // Taken from the running service and not from --port, since with port 0 the real number is known
  // only once the service is up.
  const QString base = service.baseUrl();
  if (parser.isSet(meetSummary)) {
    QFile file(parser.value(meetSummary));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "zoved-test-service: cannot read %s\n", qPrintable(file.fileName()));
      return 1;
    }
    service.setMeetingSummary(QString::fromUtf8(file.readAll()));
  }
  if (parser.isSet(chatAnswers)) {
    QFile file(parser.value(chatAnswers));
    // An unreadable file and invalid JSON both leave a null document, which is no array, so the
    // one check below covers both. An empty array is refused as well, as it holds no last answer
    // to repeat.
    const QJsonDocument texts = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()) : QJsonDocument();
    if (!texts.isArray() || texts.array().isEmpty()) {
      std::fprintf(stderr, "zoved-test-service: %s is not a JSON array of texts\n", qPrintable(file.fileName()));
      return 1;
    }
    // The chat's own router, so that the dictation's formatting keeps the
    // shared one's answer.
    const QString chatRouter = QStringLiteral("/meet-chat-llm");
    std::vector<ScriptedAnswer> answers;
    // An element that is not a string becomes an empty text: ["Hi", 5] answers "Hi" first and an
    // empty message from then on.
    for (const QJsonValue& text : texts.array()) {
      answers.push_back(ScriptedAnswer::json(200, TestService::chatCompletionJson(text.toString())));
    }
    service.script(QStringLiteral("POST"), chatRouter, std::move(answers));
    QJsonObject config = QJsonDocument::fromJson(meetConfigJson).object();
    QJsonObject chat = config.value(QStringLiteral("chat")).toObject();
    chat.insert(QStringLiteral("routerUrlOverride"), base + chatRouter);
    config.insert(QStringLiteral("chat"), chat);
    meetConfigJson = QJsonDocument(config).toJson(QJsonDocument::Compact);
  }
  // Scripted only now, because the chat answers above may have rewritten the configuration.
  service.script(QStringLiteral("GET"), QStringLiteral("/zoved/meet-config"), ScriptedAnswer::json(200, meetConfigJson));
  const QString uploadsDir = parser.value(saveUploads);
  // An empty folder name means uploads are not saved; a folder that already exists is fine.
  if (!uploadsDir.isEmpty() && !QDir().mkpath(uploadsDir)) {
    std::fprintf(stderr, "zoved-test-service: cannot make %s\n", qPrintable(uploadsDir));
    return 1;
  }
  int saved = 0;

  // Like the deployed catalogue, which knows no Linux processor: the cloud
  // engine is recommended, and the on-device model still downloads here.
  service.script(QStringLiteral("GET"), QStringLiteral("/zoved/model-config"),
                 ScriptedAnswer::json(200, TestService::modelConfigJson().replace(R"("recommend":"local")",
                                                                                  R"("recommend":"cloud")")));
  // The trailing slash matters: the checksum list and the model file below are scripted directly
  // under /models/.
  service.script(QStringLiteral("GET"), QStringLiteral("/zoved/config"),
                 ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{"settings", QJsonObject{{"models.base_url",
                                                                                           base + "/models/"}}}})
                                               .toJson(QJsonDocument::Compact)));
  if (parser.isSet(model)) {
    QFile file(parser.value(model));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "zoved-test-service: cannot read %s\n", qPrintable(file.fileName()));
      return 1;
    }
    const QByteArray bytes = file.readAll();
    // The download is checked against the catalogue's checksums first.
    const QString name = QStringLiteral("ggml-tiny.en.bin");
    // The checksum is computed from the very bytes served, so whichever file --model names will
    // match it, and it goes out under the fixed name whatever it is called on disk.
    service.script(QStringLiteral("GET"), QStringLiteral("/models/checksums.json"),
                   ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{name, QString::fromLatin1(QCryptographicHash::hash(
                                                                                   bytes, QCryptographicHash::Sha256)
                                                                                   .toHex())}})
                                                 .toJson(QJsonDocument::Compact)));
    ScriptedAnswer answer = ScriptedAnswer::json(200, bytes);
    // json() is used only to set status and body; the binary type replaces its JSON one, which the
    // service would compress.
    answer.contentType = "application/octet-stream";
    service.script(QStringLiteral("GET"), QStringLiteral("/models/") + name, answer);
  }
  const QString dir = parser.value(resources);
  QFile config(QDir(dir).filePath(QStringLiteral("Config.plist")));
  // The conditions run left to right: make the folder, open the file, write it. An existing
  // Config.plist there is overwritten, and it is removed at exit, not restored.
  if (!QDir().mkpath(dir) || !config.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      config.write(PropertyList::write(QVariantMap{
          {"API_BASE_URL", base},
          {"TRANSCRIPTION_API_BASE_URL", base},
          {"ZOVED_LLM_ROUTER_URL", base + TestService::llmRouterPath},
          {"ZOVED_STT_ROUTER_URL", base + QStringLiteral("/stt")},
      })) < 0) {
    std::fprintf(stderr, "zoved-test-service: cannot write %s\n", qPrintable(config.fileName()));
    return 1;
  }
  // Closing flushes the file, so it is complete on disk before the next line announces it.
  config.close();
  std::printf("serving %s; wrote %s\n", qPrintable(base), qPrintable(config.fileName()));
  std::fflush(stdout);

  // Until here an interrupt simply kills the process; from now on it leaves through the event
  // loop, so that the plist is removed.
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  std::size_t printed = 0;
  QTimer poll;
  // requests() returns a copy of the log, and `printed` remembers how far earlier ticks got. This
  // relies on the log only growing, so clearRequests() must not be called in this program.
  QObject::connect(&poll, &QTimer::timeout, &app, [&] {
    const std::vector<RecordedRequest> requests = service.requests();
    for (; printed < requests.size(); ++printed) {
      const RecordedRequest& request = requests[printed];
      std::printf("%s %s\n", qPrintable(request.method), qPrintable(request.target));
      if (uploadsDir.isEmpty()) continue;
      QByteArray audio;
      QString kind;
      if (request.method == QStringLiteral("PUT") && request.path.startsWith(QStringLiteral("/upload/"))) {
        // The body holds at most keptUploadBytes (16 MiB), so a larger upload is saved cut to that
        // length, and the size printed below is the saved one, not bodySize.
        audio = request.body;
        kind = QStringLiteral("whole");
      } else if (request.path.startsWith(QStringLiteral("/piece/"))) {
        for (const RecordedRequest::Part& part : request.parts) {
          // Plain form fields such as the key and policy carry no filename, which is how the audio
          // part is told from them.
          if (!part.filename.isEmpty()) audio = part.content;
        }
        kind = QStringLiteral("piece");
      }
      if (kind.isEmpty()) continue;
      // The path's slashes become underscores so that it stays one file name: a third upload, PUT
      // /upload/job-1, is saved as 003-whole-_upload_job-1.m4a. Numbering restarts at 001 in each
      // run, so a same-named file from an earlier run is overwritten.
      const QString name = QStringLiteral("%1-%2-%3.m4a")
                               .arg(++saved, 3, 10, QLatin1Char('0'))
                               .arg(kind, QString(request.path).replace(QLatin1Char('/'), QLatin1Char('_')));
      QFile file(QDir(uploadsDir).filePath(name));
      if (file.open(QIODevice::WriteOnly)) file.write(audio);
      std::printf("saved %s (%lld bytes)\n", qPrintable(file.fileName()), static_cast<long long>(audio.size()));
    }
    std::fflush(stdout);
    // Checked after the printing, so requests logged before this tick are still shown and saved.
    if (stopRequested) app.quit();
  });
  poll.start(200);
  const int status = app.exec();
  // The Config.plist points at a service that is gone now.
  QFile::remove(config.fileName());
  return status;
}
