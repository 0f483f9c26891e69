// The first dictation after a launch against later ones. "First" needs a
// process that has dictated nothing yet: each iteration starts this program
// again as a child, which runs one dictation, then several more, and reports
// the first and the median of the later ones.
//
// BM_FirstSpokenDictation is the user's wait: the dictation controller of
// the application with its real parts (the microphone through PulseAudio,
// whisper.cpp with the tiny test model, the text pipeline, the paste),
// push-to-talk pressed, the first seconds of jfk.wav played into the
// microphone, and the time from the release to the text's delivery. Its
// breakdown (recognition, the text after it) comes from the controller's
// latency line: the test model's recognition takes seconds and would hide a
// first use's cost in the rest, so the text after it (rules, clean-up,
// paste) is reported first against warm as well, beside the same goal.
//
// BM_FirstCloudDictation is the same wait on Linux's default road: the
// cloud engine, the recording through the device's voice filter to the
// service's speech router, here the tests' service over loopback HTTP
// (its Config.plist in the child's resources), with no on-device model.
//
// Both need the display, sound server and keyring of the private session:
// scripts/bench runs them inside scripts/test's session.
//
// BM_FirstDictation is the text pipeline alone (rule formatting, the
// language model switched off as in a fresh profile, clean-up, the trailing
// space, the memories, the file names). Arg 0 dictates right after the
// start, with nothing warmed; Arg 1 warms the rule engines as the
// application does at launch, and the user speaks once that is done.

#include "zoved_bench_paths.h"

#include "account/account_telemetry.h"
#include "core/dictation_mode.h"
#include "core/session_record.h"
#include "dictation/dictation.h"
#include "dictation/dictation_app.h"
#include "dictation/dictation_job.h"
#include "dictation/text_pipeline.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"
#include "platform/base/shared_instances.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_bridge.h"

#include "bench/fresh_home_main.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_service.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

constexpr char childArgument[] = "--first-dictation-child=";

// 100 words of ordinary dictation with spoken punctuation, numbers, an
// address, fillers and repetitions, as a recogniser delivers them.
const char* const recognised =
    "so um I wanted to give you a quick update on the project comma we finished the first draft of the design "
    "last week full stop the team reviewed it and uh we got some really good feedback comma mostly about the "
    "colours and the layout full stop next we need need to look at the budget comma which is about 1,500 dollars "
    "for the next phase full stop can you send me the numbers by friday question mark also please email "
    "john at example dot com with the new schedule full stop thanks a lot and talk soon";

// One dictation's text through the pipeline, in milliseconds.
double dictateOnce(const TextPipeline& pipeline, QObject& owner) {
  auto run = std::make_shared<TextPipelineRun>();
  run->job = std::make_shared<DictationJob>();
  run->record = std::make_shared<SessionRecord>(run->job->localId, DictationMode::pushToTalk, "bench",
                                                QDateTime::currentDateTimeUtc());
  run->job->record = run->record;
  run->recognisedText = QString::fromUtf8(recognised);
  run->owner = &owner;
  QElapsedTimer timer;
  timer.start();
  const std::optional<QString> text = QCoro::waitFor(TextPipeline::run(pipeline.stages(), run->recognisedText, run));
  const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  benchmark::DoNotOptimize(text);
  return elapsed;
}

int runChild(int argc, char** argv, bool warmAtLaunch) {
  QCoreApplication app(argc, argv);
  QObject owner;
  const TextPipeline pipeline;
  if (warmAtLaunch) TextPipeline::warmUpRuleEngines().waitForFinished();
  const double first = dictateOnce(pipeline, owner);
  std::vector<double> later;
  for (int i = 0; i < 9; ++i) later.push_back(dictateOnce(pipeline, owner));
  std::nth_element(later.begin(), later.begin() + 4, later.end());
  std::printf("%.4f %.4f\n", first, later[4]);
  return 0;
}

void BM_FirstDictation(benchmark::State& state) {
  const bool warmAtLaunch = state.range(0) == 1;
  double firstTotal = 0;
  double warmTotal = 0;
  int runs = 0;
  for (auto _ : state) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(childArgument) + (warmAtLaunch ? QStringLiteral("warmed") : QStringLiteral("cold"))});
    if (!child.waitForFinished(60000) || child.exitCode() != 0) {
      state.SkipWithError("the child did not dictate");
      return;
    }
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 2) {
      state.SkipWithError("the child's figures are missing");
      return;
    }
    const double first = figures[0].toDouble();
    firstTotal += first;
    warmTotal += figures[1].toDouble();
    ++runs;
    state.SetIterationTime(first / 1000.0);
  }
  state.counters["first_ms"] = firstTotal / runs;
  state.counters["warm_ms"] = warmTotal / runs;
  state.counters["first_over_warm"] = firstTotal / warmTotal;
  state.SetLabel(warmAtLaunch ? "warmed at launch" : "nothing warmed");
}
BENCHMARK(BM_FirstDictation)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The spoken dictation through the controller ----

constexpr int spokenDictations = 4;  // the first and three warm ones

bool waitUntil(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

// A figure of the controller's latency line ("decode_ms=412").
double latencyField(const QString& line, const QString& name) {
  const QRegularExpressionMatch match = QRegularExpression(name + QStringLiteral("=(-?[0-9.]+)")).match(line);
  return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// The shared test model has the tiny model's shape but no trained weights:
// each encoder and decoder step computes what the real model's does, but it
// hears nothing. What it would have heard is put in place of its empty
// result, so that the text pipeline and the paste run as after a real
// recognition; the decode itself is the engine's own.
class HeardWordsBridge : public WhisperBridge {
 public:
  static std::shared_ptr<WhisperBridge> create() { return std::shared_ptr<WhisperBridge>(new HeardWordsBridge); }

  TranscribeOutcome transcribe(const std::vector<float>& audio, std::optional<int> maxThreads,
                               bool isContinuousChunk) override {
    TranscribeOutcome outcome = WhisperBridge::transcribe(audio, maxThreads, isContinuousChunk);
    if (!outcome.text || outcome.text->isEmpty()) {
      outcome.text = QStringLiteral("And so my fellow Americans ask not what your country can do for you");
      outcome.reason = TranscribeReason::success;
    }
    return outcome;
  }

 private:
  HeardWordsBridge() = default;
};

// Where the child's recognition runs.
enum class Road { onDevice, cloud };

// Dictates `spokenDictations` times into the microphone, which hears what
// paplay plays into `sink`; prints one line per dictation: release to text,
// recognition, decode (ms), and the outcome. The cloud road's arguments add
// a resources folder whose Config.plist points at the tests' service.
int runSpokenChild(int argc, char** argv, const QString& arguments, Road road) {
  const QStringList parts = arguments.split(QLatin1Char(','));
  if (parts.size() != (road == Road::cloud ? 3 : 2)) return 2;
  const QString& sink = parts[0];
  const QString& clip = parts[1];
  QApplication app(argc, argv);
  if (road == Road::cloud) {
    SharedInstances::install(std::make_unique<Bundle>(parts[2]));
    // As the application's start does: the router's requests carry the
    // signed-in session's token, and its events go to the service.
    installAccountTelemetry();
  }
  std::mutex linesMutex;
  QStringList latencyLines;
  const int sinkId = Log::addSink([&](const Log::Record& record) {
    if (!record.message.startsWith(QLatin1String("LATENCY session"))) return;
    const std::lock_guard lock(linesMutex);
    latencyLines << record.message;
  });
  int status = 0;
  {
    DictationApp controller(DictationApp::Dependencies{
        road == Road::cloud ? WhisperBridge::create() : HeardWordsBridge::create(), {}, {}});
    Dictation& dictation = controller.facade();
    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> settledAt;
    QString outcome;
    QObject::connect(&dictation, &Dictation::jobSettled, [&](const QString&, const QString& result) {
      settledAt = clock.nsecsElapsed();
      outcome = result;
    });
    controller.start();
    if (!waitUntil([&] { return dictation.engineState() == DictationEngineState::ready; }, 60000)) {
      std::fprintf(stderr, "the engine did not get ready\n");
      status = 3;
    }
    for (int i = 0; status == 0 && i < spokenDictations; ++i) {
      settledAt.reset();
      dictation.pressPushToTalk();
      if (!waitUntil([&] { return dictation.isRecording(); }, 5000)) {
        std::fprintf(stderr, "dictation %d did not record\n", i);
        status = 4;
        break;
      }
      QProcess player;
      player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, clip});
      waitUntil([&] { return player.state() == QProcess::NotRunning; }, 30000);
      // The user lets go a moment after the last word.
      waitUntil([] { return false; }, 300);
      const qint64 releasedAt = clock.nsecsElapsed();
      dictation.releasePushToTalk();
      if (!waitUntil([&] { return settledAt.has_value(); }, 60000)) {
        std::fprintf(stderr, "dictation %d did not settle\n", i);
        status = 5;
        break;
      }
      const double waited = static_cast<double>(*settledAt - releasedAt) / 1e6;
      // The clipboard is handed back and the controller goes idle.
      waitUntil([] { return false; }, 2000);
      QString line;
      {
        const std::lock_guard lock(linesMutex);
        if (!latencyLines.isEmpty()) line = latencyLines.takeLast();
        latencyLines.clear();
      }
      std::printf("%.3f %.0f %.0f %s\n", waited, latencyField(line, QStringLiteral("transcribe_ms")),
                  latencyField(line, QStringLiteral("decode_ms")), qPrintable(outcome));
    }
    std::fflush(stdout);
    controller.shutdown();
  }
  Log::removeSink(sinkId);
  SharedInstances::reset();
  return status;
}

// The first 4.4 s of jfk.wav ("And so my fellow Americans, ask not what
// your country can do for you"): a short dictation, as most are.
bool writeClip(const QString& path) {
  QFile source(QStringLiteral(ZOVED_SHARED_DIR "/audio/jfk.wav"));
  if (!source.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = source.readAll();
  const qsizetype data = bytes.indexOf("data");
  if (data < 0) return false;
  const QByteArray pcm = bytes.mid(data + 8, 16000 * 2 * 44 / 10);
  QByteArray wav = bytes.left(data + 8);
  const auto put32 = [&wav](qsizetype at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put32(4, static_cast<std::uint32_t>(wav.size() - 8 + pcm.size()));
  put32(data + 4, static_cast<std::uint32_t>(pcm.size()));
  QFile out(path);
  return out.open(QIODevice::WriteOnly) && out.write(wav + pcm) == wav.size() + pcm.size();
}

// pactl's answer, or none when it failed.
std::optional<QString> pactl(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("pactl"), arguments);
  if (!process.waitForFinished(10000) || process.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A microphone that hears what is played into a sink of its own, made the
// default source; removed with the object.
class PlaybackMicrophone {
 public:
  PlaybackMicrophone() {
    const QString tag = QString::number(::getpid());
    sink_ = QStringLiteral("first_dictation_sink_") + tag;
    for (const QStringList& module :
         {QStringList{QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + sink_,
                      QStringLiteral("rate=16000"), QStringLiteral("channels=1")},
          QStringList{QStringLiteral("module-remap-source"), QStringLiteral("master=") + sink_ + QStringLiteral(".monitor"),
                      QStringLiteral("source_name=first_dictation_mic_") + tag}}) {
      const std::optional<QString> index = pactl(QStringList{QStringLiteral("load-module")} + module);
      if (!index) return;
      modules_ << *index;
    }
    ready_ = pactl({QStringLiteral("set-default-source"), QStringLiteral("first_dictation_mic_") + tag}).has_value();
  }
  ~PlaybackMicrophone() {
    for (auto it = modules_.crbegin(); it != modules_.crend(); ++it) pactl({QStringLiteral("unload-module"), *it});
  }
  PlaybackMicrophone(const PlaybackMicrophone&) = delete;
  PlaybackMicrophone& operator=(const PlaybackMicrophone&) = delete;

  bool ready() const { return ready_; }
  const QString& sink() const { return sink_; }

 private:
  QString sink_;
  QStringList modules_;
  bool ready_ = false;
};

// The profile the children share: signed in, on-device recognition with
// the tiny test model as the selected model's file.
bool prepareSpokenProfile(benchmark::State& state) {
  if (!StoredSession::store()) {
    state.SkipWithError("could not sign the profile in: is there a keyring?");
    return false;
  }
  RecognitionSettings::setCloudWhisperEnabled(false);
  const QString dir = ModelManager::modelsDirectory();
  QDir().mkpath(dir);
  const QString target = QDir(dir).filePath(ModelManager::filename(ModelManager::readSelectedModelId()));
  QFile::remove(target);
  if (!QFile::link(QStringLiteral(ZOVED_SHARED_DIR "/models/for-tests-ggml-tiny.en.bin"), target)) {
    state.SkipWithError("could not place the test model");
    return false;
  }
  return true;
}

bool inPrivateSession(benchmark::State& state) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
    state.SkipWithError("needs the display and sound server of scripts/test's session (scripts/bench runs it so)");
    return false;
  }
  return true;
}

// One child per iteration on `road` (the child's argument: its road's name
// and `extra` after the microphone and the clip): its first dictation
// against the median of its warm ones, beside the goal, with their
// recognition and the text after it. False, with the error set, when a
// child failed.
bool measureSpokenDictations(benchmark::State& state, const QString& road, const QStringList& extra,
                             const std::string& label) {
  const PlaybackMicrophone microphone;
  QTemporaryDir temporary;
  const QString clip = temporary.filePath(QStringLiteral("dictation.wav"));
  if (!microphone.ready() || !writeClip(clip)) {
    state.SkipWithError("could not make the playback microphone or the clip");
    return false;
  }
  const QString argument = QString::fromLatin1(childArgument) + road + QLatin1Char(':') +
                           (QStringList{microphone.sink(), clip} + extra).join(QLatin1Char(','));
  std::vector<double> firsts;
  std::vector<double> warms;
  // Release to text without recognition: the text rules, the clean-up and
  // the paste, where a first use's cost shows undiluted.
  std::vector<double> firstTexts;
  std::vector<double> warmTexts;
  double firstRecognition = 0;
  double warmRecognition = 0;
  QString outcomes;
  for (auto _ : state) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {argument});
    if (!child.waitForFinished(300000) || child.exitCode() != 0) {
      state.SkipWithError("the child did not dictate");
      return false;
    }
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split('\n');
    if (lines.size() != spokenDictations) {
      state.SkipWithError("the child's figures are missing");
      return false;
    }
    std::vector<double> later;
    std::vector<double> laterTexts;
    for (int i = 0; i < spokenDictations; ++i) {
      const QStringList figures = lines[i].split(' ');
      if (figures.size() != 4) {
        state.SkipWithError("a line of the child's figures is malformed");
        return false;
      }
      outcomes += figures[3].left(1);
      const double text = figures[0].toDouble() - figures[1].toDouble();
      if (i == 0) {
        firsts.push_back(figures[0].toDouble());
        firstRecognition += figures[1].toDouble();
        firstTexts.push_back(text);
      } else {
        later.push_back(figures[0].toDouble());
        laterTexts.push_back(text);
        warmRecognition += figures[1].toDouble() / (spokenDictations - 1);
      }
    }
    std::sort(later.begin(), later.end());
    warms.push_back(later[later.size() / 2]);
    std::sort(laterTexts.begin(), laterTexts.end());
    warmTexts.push_back(laterTexts[laterTexts.size() / 2]);
    state.SetIterationTime(firsts.back() / 1000.0);
  }
  const auto mean = [](const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
  };
  const auto runs = static_cast<double>(firsts.size());
  state.counters["first_ms"] = mean(firsts);
  state.counters["warm_ms"] = mean(warms);
  state.counters["first_over_warm"] = mean(firsts) / mean(warms);
  state.counters["goal_ratio"] = 1.1;
  state.counters["first_recognition_ms"] = firstRecognition / runs;
  state.counters["warm_recognition_ms"] = warmRecognition / runs;
  state.counters["first_text_ms"] = mean(firstTexts);
  state.counters["warm_text_ms"] = mean(warmTexts);
  state.counters["text_first_over_warm"] = mean(firstTexts) / mean(warmTexts);
  // p: pasted, anything else is named by its first letter.
  state.SetLabel(label + "; outcomes " + outcomes.toStdString());
  return true;
}

void BM_FirstSpokenDictation(benchmark::State& state) {
  if (!inPrivateSession(state) || !prepareSpokenProfile(state)) return;
  measureSpokenDictations(state, QStringLiteral("spoken"), {}, "release to text");
}
BENCHMARK(BM_FirstSpokenDictation)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The resources of the build with a Config.plist that points every service
// address at `service`, as a deployment's points at its own.
bool writeServiceResources(const QString& dir, const TestService& service) {
  const QDir built(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR));
  for (const QString& entry : built.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
    if (entry != QLatin1String("Config.plist") && !QFile::link(built.filePath(entry), QDir(dir).filePath(entry))) {
      return false;
    }
  }
  const QString base = service.baseUrl();
  QFile config(QDir(dir).filePath(QStringLiteral("Config.plist")));
  return config.open(QIODevice::WriteOnly) && config.write(PropertyList::write(QVariantMap{
                                                  {"API_BASE_URL", base},
                                                  {"TRANSCRIPTION_API_BASE_URL", base},
                                                  {"ZOVED_LLM_ROUTER_URL", base + TestService::llmRouterPath},
                                                  {"ZOVED_STT_ROUTER_URL", base + QStringLiteral("/stt")},
                                              })) > 0;
}

// Linux's default road: recognition by the service's router, over loopback
// HTTP to the tests' service, which answers at once, so the figures are the
// application's own (the voice filter, the upload, the answer's reading)
// and not a network's. Signed in, no on-device model (a new Linux user has
// none), the cloud engine chosen.
void BM_FirstCloudDictation(benchmark::State& state) {
  if (!inPrivateSession(state)) return;
  if (!StoredSession::store()) {
    state.SkipWithError("could not sign the profile in: is there a keyring?");
    return;
  }
  RecognitionSettings::setCloudWhisperEnabled(true);
  const QString model = ModelManager::filename(ModelManager::readSelectedModelId());
  QFile::remove(QDir(ModelManager::modelsDirectory()).filePath(model));
  TestService service;
  service.script(
      QStringLiteral("POST"), QStringLiteral("/stt"),
      ScriptedAnswer::json(200, R"({"text":"And so my fellow Americans ask not what your country can do for you"})"));
  QTemporaryDir resources;
  if (!writeServiceResources(resources.path(), service)) {
    state.SkipWithError("could not write the resources for the service");
    return;
  }
  if (!measureSpokenDictations(state, QStringLiteral("cloud"), {resources.path()},
                               "release to text, cloud recognition")) {
    return;
  }
  // A dictation that fell back to the device or stopped at the filter
  // never reached the router: the figures would be of another road.
  const auto recognised = static_cast<std::size_t>(state.iterations()) * spokenDictations;
  if (service.requestCount(QStringLiteral("/stt")) != recognised) {
    state.SkipWithError("not every dictation was recognised by the service's router");
  }
}
BENCHMARK(BM_FirstCloudDictation)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace


int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], childArgument, std::strlen(childArgument)) == 0) {
      const char* kind = argv[i] + std::strlen(childArgument);
      if (std::strncmp(kind, "spoken:", 7) == 0) {
        return runSpokenChild(argc, argv, QString::fromLocal8Bit(kind + 7), Road::onDevice);
      }
      if (std::strncmp(kind, "cloud:", 6) == 0) {
        return runSpokenChild(argc, argv, QString::fromLocal8Bit(kind + 6), Road::cloud);
      }
      return runChild(argc, argv, std::strcmp(kind, "warmed") == 0);
    }
  }
  return runBenchmarksInFreshHome(argc, argv);
}
