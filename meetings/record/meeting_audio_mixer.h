#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

struct MixResult {
  QString outputPath;
  double durationSeconds = 0;  // frames written / 16000
  int64_t bytes = 0;           // 0 when the size cannot be read
  bool usedMicTrack = false;
  bool usedSystemTrack = false;
  double micSeconds = 0;
  double systemSeconds = 0;
};

struct MixError {
  enum class Kind {
    readFailed,         // a track failed while it was read
    formatInitFailed,   // the mixing buffers could not be made
    bothTracksMissing,  // neither track has audio where the mix starts; no file written
    emptyOutput,        // nothing to write (a zero-length window); no file left
    outputFailed,       // the output file could not be created or written
  };
  Kind kind;
  QString description;  // readFailed and outputFailed: what failed
};

using MixOutcome = std::expected<MixResult, MixError>;

// Mixes the two tracks of a meeting into one mono AAC file (plain MPEG-4),
// whole or a window of session time. Both tracks start at the session
// start with one sample per 1/16000 s, so they are aligned by sample index
// alone; a shorter or missing track contributes silence. The sources are
// summed at full level and clipped to -1 … 1.
namespace MeetingAudioMixer {

inline constexpr int blockFrames = 16384;

// A file's length in seconds; none when it cannot be read as audio. Works
// on tracks that are still being written (up to their last fragment).
// `longestSeconds` is the longest the recording can have lasted (its
// wall-clock length): timestamps past it are damage, as for a mix.
std::optional<double> measuredSeconds(const QString& path, std::optional<double> longestSeconds = std::nullopt);
// The same off the calling thread: measuring reads every packet of the file
// (tens of megabytes for a long meeting), which the main thread must not wait on.
QCoro::Task<std::optional<double>> measure(QString path, std::optional<double> longestSeconds = std::nullopt);
// What a file's packets hold in seconds, wherever their timestamps put them
// (MeetTrackReader::heldFrames), off the calling thread.
QCoro::Task<std::optional<double>> measureHeld(QString path);

// Off the calling thread; several mixes may run side by side. A whole mix
// takes `longestSeconds`, the longest the recording can have lasted (its
// wall-clock length): a track whose timestamps claim more is damaged there
// and is read only up to that point.
QCoro::Task<MixOutcome> mix(QString mic, QString system, QString output, int bitrateKbps,
                            std::optional<double> longestSeconds = std::nullopt);
QCoro::Task<MixOutcome> mix(QString mic, QString system, double from, double to, QString output, int bitrateKbps);

// Mixes and measures run on threads of their own, which the process joins
// when its QCoreApplication goes, before any static they use is destroyed:
// a mix still running then is cut short (readFailed "stopped"), a measure
// finishes. Work asked for afterwards runs on the calling thread. Called by
// that end itself; tests call it in a process of their own.
void stopWork();
// How many of those threads run now.
int runningWork();

// The worker: `window` is (from, to) in seconds of session time.
MixOutcome mixSync(const QString& mic, const QString& system, const QString& output, int bitrateKbps,
                   std::optional<std::pair<double, double>> window = std::nullopt,
                   std::optional<double> longestSeconds = std::nullopt);

// out = clamp(a + b) over out's length; a and b may be shorter (silence
// after their end).
void sumInto(std::span<float> out, std::span<const float> a, std::span<const float> b);

}  // namespace MeetingAudioMixer
