// Writes `seconds` of a tone into a track at `path` (fragments of one
// second) and prints "ready" once at least `readable` seconds of it can be
// read back; then waits, never finishing the file, for the test to kill it.
#include "meetings/record/meet_track_reader.h"
#include "meetings/record/track_file_writer.h"
#include "platform/clock.h"

#include <QCoreApplication>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s path seconds readable\n", argv[0]);
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  const int seconds = std::atoi(argv[2]);
  const int readable = std::atoi(argv[3]);
  TrackFileWriter::Parameters parameters;
  parameters.path = path;
  parameters.label = QStringLiteral("mic");
  parameters.fragmentSeconds = 1;
  parameters.sessionStart = Clock::shared().monotonicNow();
  auto writer = TrackFileWriter::open(parameters);
  if (!writer) {
    std::fprintf(stderr, "open failed: %s\n", qPrintable(writer.error().description));
    return 1;
  }
  std::vector<float> block(1600);
  int64_t n = 0;
  for (int i = 0; i < seconds * 10; ++i) {
    for (float& s : block) s = float(0.5 * std::sin(2 * std::numbers::pi * 440 * double(n++) / 16000));
    (*writer)->append(block);
  }
  // Polls the file, as a reader of a growing track would.
  while (MeetTrackReader::measureFrames(path).value_or(0) < int64_t(readable) * 16000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
