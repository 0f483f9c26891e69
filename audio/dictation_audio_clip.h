#pragma once

#include <QByteArray>

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

// The samples of one dictation: 16 kHz mono 32-bit float, appended by the
// capture thread, capped at `maxSamples`, taken by recognition.
class DictationAudioClip {
 public:
  static constexpr double sampleRate = 16000;

  DictationAudioClip(bool keepsUpload, qint64 maxSamples);

  void append(const float* block, std::size_t count);
  void append(const std::vector<float>& block) { append(block.data(), block.size()); }

  // Audio offered so far, samples dropped by the cap included.
  double seconds() const;
  std::vector<float> takeSamples();
  void discard();
  void prepareUploadData();
  // The raw little-endian floats of every appended sample; empty once taken.
  QByteArray takeUploadData();

  qint64 maxSamples() const { return maxSamples_; }

 private:
  void convertUploadLocked();
  void reportOverflow(qint64 dropped, qint64 current) const;

  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::vector<float> upload_;
  std::optional<QByteArray> uploadData_;
  bool samplesTaken_ = false;
  bool reportedOverflow_ = false;
  qint64 totalAppended_ = 0;
  const bool keepsUpload_;
  const qint64 maxSamples_;
};
