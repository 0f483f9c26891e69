// The whole-file audio upload: a large recording goes to the service's
// upload address streamed from disk. Time and the peak memory of the
// process during the upload are recorded; the peak above the starting
// memory must stay flat from 30 MB to 300 MB.

#include "bench/fresh_home_main.h"
#include "meetings/service/meet_transcription_api.h"
#include "tests/support/test_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

// A field of /proc/self/status in kilobytes ("VmHWM", "VmRSS").
qint64 uploadBenchStatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  }
  return -1;
}

// Starts a new peak: the kernel sets the high-water mark to the current size.
void uploadBenchResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

template <class T>
T uploadBenchWait(QCoro::Task<T> task) {
  auto result = std::make_shared<std::optional<T>>();
  auto done = task.then([result](T value) { result->emplace(std::move(value)); });
  while (!result->has_value()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return std::move(**result);
}

QString uploadBenchFile(const QTemporaryDir& dir, qint64 megabytes) {
  const QString path = dir.filePath(QStringLiteral("merged-%1.m4a").arg(megabytes));
  QFile file(path);
  if (file.exists() && file.size() == megabytes * 1000 * 1000) return path;
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  QByteArray block(1000 * 1000, '\0');
  for (qsizetype i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31) & 0xff);
  for (qint64 i = 0; i < megabytes; ++i) file.write(block);
  return path;
}

void BM_UploadAudioFile(benchmark::State& state) {
  static QTemporaryDir dir;
  static TestService service;
  const qint64 megabytes = state.range(0);
  const QString path = uploadBenchFile(dir, megabytes);
  const qint64 bytes = QFile(path).size();
  LiveTranscriptionAPI api;
  const QUrl to(service.uploadURL(QStringLiteral("bench")));
  qint64 peakAboveStartKb = 0;
  qint64 peakKb = 0;

  for (auto _ : state) {
    service.clearRequests();
    const qint64 startKb = uploadBenchStatusKb("VmRSS");
    uploadBenchResetPeak();
    const MeetAPIResult<void> sent = uploadBenchWait(api.uploadAudio(path, to, nullptr));
    const qint64 highKb = uploadBenchStatusKb("VmHWM");
    if (!sent) {
      state.SkipWithError("the upload failed");
      return;
    }
    const auto received = service.requests();
    if (received.size() != 1 || received[0].bodySize != bytes) {
      state.SkipWithError("the service did not receive the whole file");
      return;
    }
    peakAboveStartKb = std::max(peakAboveStartKb, highKb - startKb);
    peakKb = std::max(peakKb, highKb);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_mb"] = static_cast<double>(megabytes);
  state.counters["peak_rss_mb"] = static_cast<double>(peakKb) / 1024.0;
  state.counters["peak_above_start_mb"] = static_cast<double>(peakAboveStartKb) / 1024.0;
}
BENCHMARK(BM_UploadAudioFile)->Arg(30)->Arg(300)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
