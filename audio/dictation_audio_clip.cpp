/*
 * Gathers captured audio blocks under one mutex into two buffers: a capped one for recognition
 * and, if the clip keeps an upload, an uncapped one that is later turned into little-endian bytes.
 * Taking or discarding the samples closes the capped buffer, and converting the upload closes the
 * other, while the appended total keeps counting.
 */
#include "audio/dictation_audio_clip.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

const Log& dictationAudioClipLog() {
  static const Log l(QStringLiteral("audio-clip"));
  return l;
}

}  // namespace

DictationAudioClip::DictationAudioClip(bool keepsUpload, qint64 maxSamples)
    : keepsUpload_(keepsUpload), maxSamples_(maxSamples) {}

void DictationAudioClip::append(const float* block, std::size_t count) {
  if (count == 0) return;
  std::unique_lock lock(mutex_);
  if (keepsUpload_ && !uploadData_) upload_.insert(upload_.end(), block, block + count);
  totalAppended_ += static_cast<qint64>(count);
  // Late blocks still count towards seconds() and may still reach the upload, but no longer refill
  // the taken buffer.
  if (samplesTaken_) return;

  const qint64 length = static_cast<qint64>(count);
  const qint64 room = maxSamples_ - static_cast<qint64>(samples_.size());
  if (room >= length) {
    samples_.insert(samples_.end(), block, block + count);
    return;
  }
  // With a cap of 100, 90 samples stored and a block of 30, room is 10: ten are kept and 20 are
  // reported as dropped.
  if (room > 0) samples_.insert(samples_.end(), block, block + room);
  if (reportedOverflow_) return;
  reportedOverflow_ = true;
  const qint64 current = static_cast<qint64>(samples_.size());
  // Logging and telemetry run without the mutex; the count they need was copied while it was still
  // held.
  lock.unlock();
  reportOverflow(length - std::max<qint64>(room, 0), current);
}

void DictationAudioClip::reportOverflow(qint64 dropped, qint64 current) const {
  dictationAudioClipLog().info(QString::fromUtf8("⚠️ Dropping %1 samples over the session cap").arg(dropped));
  const QVariantMap properties{
      {"dropped_samples", dropped},
      {"current_buffer_samples", current},
      {"max_buffer_samples", maxSamples_},
      {"current_duration_seconds", static_cast<double>(current) / sampleRate},
      {"max_duration_seconds", static_cast<double>(maxSamples_) / sampleRate},
  };
  MainQueue::async([properties] { Telemetry::trackEvent(EventType::audioBufferOverflow, properties); });
}

double DictationAudioClip::seconds() const {
  std::lock_guard lock(mutex_);
  return static_cast<double>(totalAppended_) / sampleRate;
}

std::vector<float> DictationAudioClip::takeSamples() {
  std::lock_guard lock(mutex_);
  samplesTaken_ = true;
  return std::exchange(samples_, {});
}

void DictationAudioClip::discard() {
  std::lock_guard lock(mutex_);
  samplesTaken_ = true;
  samples_.clear();
  upload_.clear();
  uploadData_.reset();
}

void DictationAudioClip::convertUploadLocked() {
  if (uploadData_) return;
  QByteArray bytes(static_cast<qsizetype>(upload_.size() * sizeof(float)), Qt::Uninitialized);
  auto* out = reinterpret_cast<quint32*>(bytes.data());
  for (std::size_t i = 0; i < upload_.size(); ++i) {
    quint32 bits;
    // memcpy reads the float's bit pattern without breaking the aliasing rules.
    std::memcpy(&bits, &upload_[i], sizeof bits);
    qToLittleEndian(bits, out + i);
  }
  uploadData_ = std::move(bytes);
  upload_ = {};
}

void DictationAudioClip::prepareUploadData() {
  std::lock_guard lock(mutex_);
  convertUploadLocked();
}

QByteArray DictationAudioClip::takeUploadData() {
  std::lock_guard lock(mutex_);
  convertUploadLocked();
  // The optional stays engaged around an empty array, so a second take returns no bytes and
  // append() leaves the upload alone.
  return std::exchange(*uploadData_, QByteArray());
}
