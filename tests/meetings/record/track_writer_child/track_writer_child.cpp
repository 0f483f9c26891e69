// A process that writes tracks and is killed by the test, leaving the files
// as a crash would. Two ways:
//   path seconds readable: writes `seconds` of a tone into a track at `path`
//     (fragments of one second), prints "ready" once at least `readable`
//     seconds of it can be read back, then waits, never finishing the file.
//   live mic system fragmentSeconds: records a tone into both tracks as the
//     recorders do, a tenth of a second at a time in real time, with the
//     given fragment interval; prints "took S" after each block (S: the
//     seconds handed to both tracks so far) and goes on until it is killed.
// And one that quits on its own:
//   quit-while-measuring pipe: measures `pipe` (a named pipe, so the
//     reading waits in its open until a writer comes, which one comes a
//     while after the start, again and again), lets its QCoreApplication
//     go at once as a quit does, then prints "after quit running=N": the
//     mixer's threads still running once the application is gone.
#include "meetings/record/meet_track_reader.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/record/track_file_writer.h"
#include "platform/base/clock.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<TrackFileWriter> openTrack(const QString& path, const QString& label, double fragmentSeconds,
                                           std::chrono::milliseconds sessionStart) {
  TrackFileWriter::Parameters parameters;
  parameters.path = path;
  parameters.label = label;
  parameters.fragmentSeconds = fragmentSeconds;
  parameters.sessionStart = sessionStart;
  auto writer = TrackFileWriter::open(parameters);
  if (!writer) {
    std::fprintf(stderr, "open failed: %s\n", qPrintable(writer.error().description));
    std::exit(1);
  }
  return *writer;
}

void fillTone(std::vector<float>& block, int64_t& n) {
  for (float& s : block) s = float(0.5 * std::sin(2 * std::numbers::pi * 440 * double(n++) / 16000));
}

[[noreturn]] void recordLive(const QString& mic, const QString& system, double fragmentSeconds) {
  const std::chrono::milliseconds sessionStart = Clock::shared().monotonicNow();
  auto micWriter = openTrack(mic, QStringLiteral("mic"), fragmentSeconds, sessionStart);
  auto systemWriter = openTrack(system, QStringLiteral("system"), fragmentSeconds, sessionStart);
  std::vector<float> block(1600);
  int64_t n = 0;
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    // A block is handed over once its tenth of a second has passed, as a
    // capture delivers it.
    due += std::chrono::milliseconds(100);
    std::this_thread::sleep_until(due);
    // Held back past its block, it takes up from now, as a capture that
    // overran: the writer fills the gap with silence.
    due = std::max(due, std::chrono::steady_clock::now());
    fillTone(block, n);
    micWriter->append(block);
    systemWriter->append(block);
    // A loaded machine can hold this process back, so the test counts
    // what was handed over rather than what its own clock says.
    std::printf("took %.1f\n", double(n) / 16000);
    std::fflush(stdout);
  }
}

int quitWhileMeasuring(int argc, char** argv, const QString& pipe) {
  std::atomic<bool> measured{false};
  std::thread writer([pipe, &measured] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QByteArray name = QFile::encodeName(pipe);
    while (!measured) {
      // Each open lets one waiting open of the reading through.
      const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  {
    QCoreApplication app(argc, argv);
    auto measuring = MeetingAudioMixer::measure(pipe);
    std::printf("measuring running=%d\n", MeetingAudioMixer::runningWork());
    std::fflush(stdout);
  }
  const int running = MeetingAudioMixer::runningWork();
  measured = true;
  writer.join();
  std::printf("after quit running=%d\n", running);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "quit-while-measuring") == 0) {
    return quitWhileMeasuring(argc, argv, QString::fromLocal8Bit(argv[2]));
  }
  QCoreApplication app(argc, argv);
  if (argc == 5 && std::strcmp(argv[1], "live") == 0) {
    recordLive(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atof(argv[4]));
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s path seconds readable | live mic system fragmentSeconds\n", argv[0]);
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  const int seconds = std::atoi(argv[2]);
  const int readable = std::atoi(argv[3]);
  auto writer = openTrack(path, QStringLiteral("mic"), 1, Clock::shared().monotonicNow());
  std::vector<float> block(1600);
  int64_t n = 0;
  for (int i = 0; i < seconds * 10; ++i) {
    fillTone(block, n);
    writer->append(block);
  }
  // Polls the file, as a reader of a growing track would.
  while (MeetTrackReader::measureFrames(path).value_or(0) < int64_t(readable) * 16000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
