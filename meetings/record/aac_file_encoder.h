#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>

// 16 kHz mono float samples encoded as AAC into an MPEG-4 (M4A) file, either
// fragmented (readable up to its last fragment while it grows) or plain.
// Sample n of the input sits at n/16000 s of the file's timeline; the
// encoder's priming lies before 0 (negative timestamps in fragments, an edit
// list in a plain file), so readers drop it. One thread at a time.
class AacFileEncoder {
 public:
  static constexpr int sampleRate = 16000;

  struct Settings {
    QString path;
    int bitrateKbps = 64;
    double fragmentSeconds = 0;  // 0 writes a plain, non-fragmented file
    // The encoder's quick search for how to spend the bits: for speech at
    // this rate it keeps to the bitrate with well under half the work of
    // the thorough one, though it spends far fewer bits on a plain tone
    // (where the rate control's quality scale is then held, see
    // followRate). For the tracks, encoded all through a meeting.
    bool quickSearch = false;
  };

  // The set-up step that failed: the format or encoder, the stream or the
  // muxer's options, the file, the header.
  enum class SetupStep { encoder, stream, file, header };
  struct SetupError {
    SetupStep step;
    int averror = 0;
    QString detail;  // FFmpeg's words, for the log
  };

  static std::expected<std::unique_ptr<AacFileEncoder>, SetupError> open(const Settings& settings);
  ~AacFileEncoder();
  AacFileEncoder(const AacFileEncoder&) = delete;
  AacFileEncoder& operator=(const AacFileEncoder&) = delete;

  // Failures while writing never stop the file: each is reported here with
  // its reason and the samples it concerned become silence on the timeline.
  std::function<void(const QString& reason)> onFailure;
  // The file itself can no longer be written (a full disk, an I/O error):
  // FFmpeg keeps the error, so nothing after it reaches the file. Called
  // once, with FFmpeg's error code, on the writing thread.
  std::function<void(int averror)> onWriteStopped;

  // Encodes every whole encoder frame at once; what the muxer made of them
  // may wait in its buffer until flush().
  void write(std::span<const float> samples);
  void writeSilence(int64_t count);
  // With fragments, a fragment the muxer has cut reaches the file now, not
  // when the buffer happens to fill: readers and a crash see it. Writers
  // call it once per batch of writes.
  void flush();
  // Flushes the encoder and writes the trailer; false when that failed.
  bool finish();

  // Samples placed on the timeline so far.
  int64_t position() const;

  // For tests: the next `count` encoder frames are refused.
  void refuseNextFrames(int count);

 private:
  struct Impl;
  explicit AacFileEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
