#include "ui/meetings/detail/meet_audio_player.h"

#include "platform/base/clock.h"
#include "platform/pulse/audio_player.h"

#include <QFileInfo>

#include <chrono>
#include <cmath>

std::unique_ptr<MeetAudioPlayer> MeetAudioPlayer::open(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).isFile()) return nullptr;
  return make(AudioPlayer::open(path));
}

std::unique_ptr<MeetAudioPlayer> MeetAudioPlayer::make(std::unique_ptr<AudioPlayer> backend) {
  if (!backend) return nullptr;
  return std::unique_ptr<MeetAudioPlayer>(new MeetAudioPlayer(std::move(backend)));
}

MeetAudioPlayer::MeetAudioPlayer(std::unique_ptr<AudioPlayer> backend) : backend_(std::move(backend)) {
  // A length that is not a finite, positive number is no length.
  const double length = backend_->duration();
  duration_ = std::isfinite(length) && length > 0 ? length : 0;
}

MeetAudioPlayer::~MeetAudioPlayer() {
  stopTicking();
  backend_->pause();
}

void MeetAudioPlayer::toggle() {
  if (isPlaying_) {
    pause();
  } else {
    play();
  }
}

void MeetAudioPlayer::play() {
  if (!backend_->play()) return;
  setPlaying(true);
  startTicking();
}

void MeetAudioPlayer::pause() {
  backend_->pause();
  stopTicking();
  setPlaying(false);
  setCurrentTime(backend_->currentTime());
}

void MeetAudioPlayer::seek(double seconds) {
  double target = seconds;
  // The upper bound first, so a NaN (never less than anything) lands there.
  if (!(target < duration_)) target = duration_;
  if (target < 0) target = 0;
  backend_->setCurrentTime(target);
  setCurrentTime(backend_->currentTime());
}

void MeetAudioPlayer::startTicking() {
  stopTicking();
  ticker_ = Clock::shared().makeTimer();
  ticker_->setTolerance(std::chrono::milliseconds(50));
  // The timer dies with the player, so a tick never finds it gone.
  ticker_->onTimeout = [this] { tick(); };
  ticker_->start(std::chrono::milliseconds(250), true);
}

void MeetAudioPlayer::stopTicking() {
  if (!ticker_) return;
  ticker_->stop();
  ticker_.reset();
}

void MeetAudioPlayer::tick() {
  setCurrentTime(backend_->currentTime());
  if (backend_->isPlaying()) return;
  // Stopped on its own: at the end of the file, or by the system.
  setPlaying(false);
  stopTicking();
  if (currentTime_ >= duration_ - rewindWithin) {
    backend_->setCurrentTime(0);
    setCurrentTime(0);
  }
}

void MeetAudioPlayer::setPlaying(bool playing) {
  if (isPlaying_ == playing) return;
  isPlaying_ = playing;
  Q_EMIT changed();
}

void MeetAudioPlayer::setCurrentTime(double seconds) {
  // A NaN is never equal, so it counts as a change.
  if (currentTime_ == seconds) return;
  currentTime_ = seconds;
  Q_EMIT changed();
}
