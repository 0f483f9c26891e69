// Meeting recording: what recording costs over time (the real microphone
// and system-audio recorders against the PulseAudio server, hearing speech,
// pure tones of three shapes, music and silence, each alone on the
// microphone and with a call
// application recording it beside them at 20 ms, for five minutes unless
// --record_seconds says otherwise: share of one core, wake-ups a second
// and resident memory, each beside its goal), the track writer's encoding
// speed (a multiple of real time), mixing two one-hour tracks with the
// mixer's peak memory, and measuring a four-hour track as the live session
// and recovery do. The recording needs the private session of
// `scripts/test --run` (scripts/bench runs it there).

#include "audio/microphone_routing_manager.h"
#include "bench/fresh_home_main.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/record/aac_file_encoder.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/record/meeting_session_controller.h"
#include "meetings/record/track_recording.h"
#include "meetings/record/track_file_writer.h"
#include "platform/base/clock.h"
#include "zoved_bench_paths.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int rate = 16000;

std::vector<float> toneSecond(double hz, double amplitude) {
  std::vector<float> second(rate);
  for (int i = 0; i < rate; ++i) second[size_t(i)] = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return second;
}

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

// A fragmented track of `seconds` of a tone, written once per program.
QString trackOf(const QString& name, int seconds, double hz) {
  const QString path = folder().filePath(name);
  if (QFileInfo::exists(path)) return path;
  auto encoder = AacFileEncoder::open(AacFileEncoder::Settings{path, 64, 2});
  if (!encoder) return {};
  const std::vector<float> second = toneSecond(hz, 0.3);
  for (int i = 0; i < seconds; ++i) (*encoder)->write(second);
  (*encoder)->finish();
  return path;
}

// How long the recording benchmark records; --record_seconds=N.
int recordSeconds = 300;

// The goals a recording is held to.
constexpr double cpuGoalPercent = 2;
constexpr double wakeupGoalPerSecond = 50;

long maxResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One thread's share of the process's costs, from /proc/self/task.
struct ThreadCost {
  std::string name;
  double cpuSeconds = 0;
  int64_t switches = 0;  // voluntary and involuntary
};

QByteArray readProcFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each live thread by id: its name, CPU time and context switches so far.
std::map<int, ThreadCost> threadCosts() {
  std::map<int, ThreadCost> costs;
  const double tick = double(sysconf(_SC_CLK_TCK));
  for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString folder = QStringLiteral("/proc/self/task/") + tid;
    ThreadCost cost;
    cost.name = readProcFile(folder + QStringLiteral("/comm")).trimmed().toStdString();
    for (const QByteArray& line : readProcFile(folder + QStringLiteral("/status")).split('\n')) {
      if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:")) {
        cost.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
      }
    }
    // utime and stime are fields 14 and 15, after the name in parentheses.
    const QByteArray stat = readProcFile(folder + QStringLiteral("/stat"));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12) cost.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / tick;
    costs[tid.toInt()] = cost;
  }
  return costs;
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long residentKilobytes() {
  for (const QByteArray& line : readProcFile(QStringLiteral("/proc/self/status")).split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return 0;
}

std::optional<QString> pactl(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("pactl"), arguments);
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// What the recorders hear while the benchmark records.
enum class Sound { speech, tones, gappedTones, quietTones, music, silence };

const char* soundName(Sound sound) {
  switch (sound) {
    case Sound::speech: return "speech";
    case Sound::tones: return "continuous tones";
    case Sound::gappedTones: return "5 s tones with gaps";
    case Sound::quietTones: return "quiet tones";
    case Sound::music: return "music";
    case Sound::silence: return "silence";
  }
  return "";
}

// The sound as an FFmpeg audio expression of t, for the microphone (440 Hz
// tones) or the output (660 Hz); empty for speech, which is a recording.
// The music is a chord whose notes move every half second or second over
// a beat of noise bursts: both tonal and transient.
QString soundExpression(Sound sound, bool output) {
  const QString hz = output ? QStringLiteral("660") : QStringLiteral("440");
  switch (sound) {
    case Sound::speech: return {};
    case Sound::tones: return QStringLiteral("0.3*sin(2*PI*%1*t)").arg(hz);
    case Sound::gappedTones: return QStringLiteral("if(lt(mod(t,6),5),0.3*sin(2*PI*%1*t),0)").arg(hz);
    case Sound::quietTones: return QStringLiteral("0.01*sin(2*PI*%1*t)").arg(hz);
    case Sound::music:
      return QStringLiteral(
          "0.07*(sin(2*PI*220*t)+0.6*sin(2*PI*440*t)+0.4*sin(2*PI*(330+110*mod(floor(2*t),3))*t)"
          "+0.3*sin(2*PI*(554+55*mod(floor(t),4))*t))*(0.7+0.3*sin(2*PI*3*t))"
          "+0.15*(random(0)-0.5)*exp(-25*mod(t,0.5))");
    case Sound::silence: return QStringLiteral("0");
  }
  return {};
}

bool runFfmpeg(const QStringList& arguments) {
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                     QStringLiteral("-y")} + arguments);
  return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// A file of the sound long enough for the whole recording, made once: 16-bit
// stereo at 48 kHz, as a player hands it to the server. A half-minute piece
// is looped to length (the music's expression is slow to evaluate).
QString soundFile(Sound sound, bool output) {
  const QString name = QStringLiteral("sound-%1-%2.wav").arg(int(sound)).arg(output ? "output" : "mic");
  const QString path = folder().filePath(name);
  if (QFileInfo::exists(path)) return path;
  const QString length = QString::number(recordSeconds + 60);
  if (sound == Sound::speech) {
    return runFfmpeg({QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"),
                      QStringLiteral(ZOVED_SHARED_DIR "/audio/jfk.wav"), QStringLiteral("-t"), length, path})
               ? path
               : QString();
  }
  const QString piece = folder().filePath(QStringLiteral("piece-") + name);
  const bool made =
      runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("aevalsrc='%1':s=48000:c=stereo:d=30").arg(soundExpression(sound, output)),
                 QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), piece}) &&
      runFfmpeg({QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"), piece, QStringLiteral("-t"),
                 length, QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), path});
  QFile::remove(piece);
  return made ? path : QString();
}

// Sound for both recorders while the benchmark records, with no process of
// ours running meanwhile, as the app hears it: paplay plays the sound into
// the default output and into a stereo sink of its own whose monitor a
// remapped source (the microphone, stereo like the app's usual one) carries.
// Tones and silence are the encoders' worst cases: they cannot spend the
// bitrate on them.
class ServerSound {
 public:
  explicit ServerSound(Sound sound) {
    const std::optional<QString> sink = pactl({QStringLiteral("get-default-sink")});
    if (!sink || sink->isEmpty()) return;
    const QString micSound = soundFile(sound, false);
    const QString outputSound = sound == Sound::speech ? micSound : soundFile(sound, true);
    if (micSound.isEmpty() || outputSound.isEmpty()) return;
    const QString voice = QStringLiteral("zoved_bench_voice");
    if (!load({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + voice, QStringLiteral("channels=2")}) ||
        !load({QStringLiteral("module-remap-source"), QStringLiteral("master=") + voice + QStringLiteral(".monitor"),
               QStringLiteral("source_name=") + micName()})) {
      return;
    }
    for (const auto& [device, file] : {std::pair{voice, micSound}, std::pair{*sink, outputSound}}) {
      auto player = std::make_unique<QProcess>();
      // No pipes to read: the player is heard, never listened to.
      player->setProcessChannelMode(QProcess::ForwardedChannels);
      player->start(QStringLiteral("paplay"), {QStringLiteral("--device=") + device, file});
      if (!player->waitForStarted(10000)) return;
      players_.push_back(std::move(player));
    }
    ready_ = true;
  }
  ~ServerSound() {
    for (const auto& player : players_) {
      player->kill();
      player->waitForFinished(10000);
    }
    for (auto module = modules_.crbegin(); module != modules_.crend(); ++module) {
      pactl({QStringLiteral("unload-module"), *module});
    }
  }
  ServerSound(const ServerSound&) = delete;
  ServerSound& operator=(const ServerSound&) = delete;

  bool ready() const { return ready_; }
  static QString micName() { return QStringLiteral("zoved_bench_mic"); }

 private:
  bool load(QStringList arguments) {
    arguments.prepend(QStringLiteral("load-module"));
    const std::optional<QString> module = pactl(arguments);
    if (module) modules_ << *module;
    return module.has_value();
  }

  QStringList modules_;
  std::vector<std::unique_ptr<QProcess>> players_;
  bool ready_ = false;
};

// Another client recording the microphone with 20 ms fragments, as a call
// application does: the server then runs the source, and sends it to
// every client, at that latency.
class CoListener {
 public:
  CoListener() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(QStringLiteral("parecord"), {QStringLiteral("--raw"), QStringLiteral("--latency-msec=20"),
                                                QStringLiteral("--device=") + ServerSound::micName()});
    ready_ = process_.waitForStarted(10000);
  }
  ~CoListener() {
    process_.kill();
    process_.waitForFinished(10000);
  }
  CoListener(const CoListener&) = delete;
  CoListener& operator=(const CoListener&) = delete;

  bool ready() const { return ready_ && process_.state() == QProcess::Running; }

 private:
  QProcess process_;
  bool ready_ = false;
};

void runEventsFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

template <class T>
T awaitOnEvents(QCoro::Task<T> task) {
  std::optional<T> result;
  auto done = task.then([&result](T value) { result = std::move(value); });
  while (!result) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return *result;
}

// Both tracks of a meeting recorded by the real recorders, with the shipped
// recording settings, for --record_seconds. The counters: the process's
// share of one core, its threads' context switches a second (each a
// wake-up), and how far its resident memory moved, measured after the
// first seconds (the streams and encoders settling) to the end. Each
// thread's share is printed as well, to tell which part costs what. Args:
// the sound (a Sound), and 1 for a co-listener on the microphone.
void BM_RecordMeeting(benchmark::State& state) {
  if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
    state.SkipWithError("needs the private sound server of scripts/test --run");
    return;
  }
  const auto recordSound = Sound(state.range(0));
  ServerSound sound(recordSound);
  if (!sound.ready()) {
    state.SkipWithError("the sound server would not make the sound");
    return;
  }
  std::unique_ptr<CoListener> call;
  if (state.range(1) != 0) {
    call = std::make_unique<CoListener>();
    if (!call->ready()) {
      state.SkipWithError("parecord would not record the microphone");
      return;
    }
  }
  MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
  routing.refreshDeviceListQuietly();
  routing.setSavedSelection(MicrophoneSelection::specific(ServerSound::micName()));
  QCoreApplication::processEvents();

  const MeetConfigSnapshot::Recording r = MeetConfigStore::shared().current().recording;
  for (auto _ : state) {
    // The recorders as a session makes them.
    std::shared_ptr<TrackRecording> mic = sessionMicRecorder(r);
    std::shared_ptr<TrackRecording> system = sessionSystemRecorder(r);
    const std::chrono::milliseconds sessionStart = Clock::shared().monotonicNow();
    const QString micPath = folder().filePath(QStringLiteral("meeting-mic.m4a"));
    const QString systemPath = folder().filePath(QStringLiteral("meeting-system.m4a"));
    if (auto started = mic->start(micPath, sessionStart); !started) {
      state.SkipWithError(("the microphone recorder did not start: " + started.error().description).toStdString().c_str());
      return;
    }
    if (auto started = system->start(systemPath, sessionStart); !started) {
      state.SkipWithError(("the system-audio recorder did not start: " + started.error().description).toStdString().c_str());
      return;
    }
    runEventsFor(std::chrono::seconds(5));

    const std::map<int, ThreadCost> before = threadCosts();
    const double cpuBefore = processCpuSeconds();
    const long residentBefore = residentKilobytes();
    const auto wallBefore = std::chrono::steady_clock::now();
    runEventsFor(std::chrono::seconds(recordSeconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    const long residentAfter = residentKilobytes();
    const std::map<int, ThreadCost> after = threadCosts();

    int64_t switches = 0;
    std::vector<ThreadCost> threads;
    for (const auto& [tid, cost] : after) {
      const auto earlier = before.find(tid);
      const ThreadCost start = earlier != before.end() ? earlier->second : ThreadCost{};
      threads.push_back(ThreadCost{cost.name, cost.cpuSeconds - start.cpuSeconds, cost.switches - start.switches});
      switches += cost.switches - start.switches;
    }

    const TrackResult micResult = awaitOnEvents(mic->stop());
    const TrackResult systemResult = awaitOnEvents(system->stop());
    if (!micResult.finishedCleanly || !systemResult.finishedCleanly || micResult.durationSeconds < recordSeconds ||
        systemResult.durationSeconds < recordSeconds) {
      state.SkipWithError("a track did not finish whole");
      return;
    }

    std::printf("recording %.0f s of %s%s: %.2f %% of one core (goal at most %.0f %%), %.1f wake-ups/s (goal at most "
                "%.0f), resident %+ld kB\n",
                wall, soundName(recordSound),
                call ? " with a 20 ms co-listener on the microphone" : " alone on the microphone", 100 * cpu / wall,
                cpuGoalPercent, double(switches) / wall, wakeupGoalPerSecond, residentAfter - residentBefore);
    for (const ThreadCost& cost : threads) {
      if (cost.switches == 0 && cost.cpuSeconds <= 0) continue;
      std::printf("  thread %-16s %6.2f %% of a core %7.1f wake-ups/s\n", cost.name.c_str(),
                  100 * cost.cpuSeconds / wall, double(cost.switches) / wall);
    }
    std::fflush(stdout);
    state.counters["cpu_percent"] = 100 * cpu / wall;
    state.counters["cpu_goal_percent"] = cpuGoalPercent;
    state.counters["wakeups_per_s"] = double(switches) / wall;
    state.counters["wakeup_goal_per_s"] = wakeupGoalPerSecond;
    state.counters["rss_growth_kB"] = double(residentAfter - residentBefore);
  }
}
BENCHMARK(BM_RecordMeeting)
    ->ArgNames({"sound", "co_listener"})
    ->ArgsProduct({{int(Sound::speech), int(Sound::tones), int(Sound::gappedTones), int(Sound::quietTones),
                    int(Sound::music), int(Sound::silence)},
                   {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The recording benchmark's music (soundExpression) at the track's rate: a
// moving chord over a beat of noise bursts.
std::vector<float> musicSeconds(int seconds) {
  std::vector<float> samples(size_t(seconds) * rate);
  uint32_t noise = 1;
  const double pi = std::numbers::pi;
  for (size_t n = 0; n < samples.size(); ++n) {
    const double t = double(n) / rate;
    const double chord = std::sin(2 * pi * 220 * t) + 0.6 * std::sin(2 * pi * 440 * t) +
                         0.4 * std::sin(2 * pi * (330 + 110 * std::fmod(std::floor(2 * t), 3)) * t) +
                         0.3 * std::sin(2 * pi * (554 + 55 * std::fmod(std::floor(t), 4)) * t);
    noise = noise * 1664525u + 1013904223u;
    const double burst = double(noise >> 8) / double(1 << 24) - 0.5;
    samples[n] = float(0.07 * chord * (0.7 + 0.3 * std::sin(2 * pi * 3 * t)) + 0.15 * burst * std::exp(-25 * std::fmod(t, 0.5)));
  }
  return samples;
}

// 50 s of audio per track (inside the writer's 60 s backlog), appended at
// once and finished: how many times faster than real time a track is
// written, of a tone (0) or music (1) at a bitrate (64 kb/s is the
// shipped one), and the bitrate the track came to.
void BM_TrackWriterEncoding(benchmark::State& state) {
  constexpr int seconds = 50;
  const bool music = state.range(0) == 1;
  const std::vector<float> tone = toneSecond(440, 0.5);
  const std::vector<float> piece = music ? musicSeconds(seconds) : std::vector<float>();
  double audio = 0;
  double wall = 0;
  for (auto _ : state) {
    TrackFileWriter::Parameters parameters;
    parameters.path = folder().filePath("writer.m4a");
    parameters.label = "mic";
    parameters.bitrateKbps = int(state.range(1));
    parameters.terminationWaitSeconds = 600;
    parameters.sessionStart = Clock::shared().monotonicNow();
    const auto start = std::chrono::steady_clock::now();
    auto writer = TrackFileWriter::open(parameters);
    if (!writer) {
      state.SkipWithError("the writer did not open");
      return;
    }
    for (int i = 0; i < seconds; ++i) {
      (*writer)->append(music ? std::span<const float>(piece).subspan(size_t(i) * rate, rate) : std::span<const float>(tone));
    }
    const TrackFileWriter::Outcome outcome = (*writer)->finishSync();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    audio += outcome.durationSeconds;
    state.counters["kbps"] = double(QFileInfo(parameters.path).size()) * 8 / outcome.durationSeconds / 1000;
  }
  state.counters["x_real_time"] = audio / wall;
}
BENCHMARK(BM_TrackWriterEncoding)
    ->ArgNames({"music", "kbps"})
    ->ArgsProduct({{0, 1}, {32, 64}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole-track mix of a one-hour meeting; the counter is how far the
// mix raised the process's peak resident memory (its blocks are fixed, so
// it should not grow with the meeting's length).
void BM_MixOneHour(benchmark::State& state) {
  const QString mic = trackOf("hour-mic.m4a", 3600, 440);
  const QString system = trackOf("hour-system.m4a", 3600, 660);
  const long before = maxResidentKilobytes();
  for (auto _ : state) {
    const MixOutcome mixed = MeetingAudioMixer::mixSync(mic, system, folder().filePath("merged.m4a"), 64);
    if (!mixed) {
      state.SkipWithError("the mix failed");
      return;
    }
  }
  state.counters["peak_rss_growth_kB"] = double(maxResidentKilobytes() - before);
  state.counters["peak_rss_kB"] = double(maxResidentKilobytes());
}
BENCHMARK(BM_MixOneHour)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The length of a four-hour track, from its packets.
void BM_MeasureFourHourTrack(benchmark::State& state) {
  const QString track = trackOf("four-hours.m4a", 4 * 3600, 440);
  for (auto _ : state) benchmark::DoNotOptimize(MeetingAudioMixer::measuredSeconds(track));
}
BENCHMARK(BM_MeasureFourHourTrack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // --record_seconds=N shortens (or lengthens) each recording, for
  // development.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--record_seconds=", 17) == 0) {
      recordSeconds = std::max(1, std::atoi(argv[i] + 17));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = int(rest.size());
  return runBenchmarksInFreshHome(count, rest.data());
}
