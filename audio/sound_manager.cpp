#include "audio/sound_manager.h"

#include "platform/base/clock.h"
#include "platform/base/shared_instances.h"
#include "platform/pulse/sound_player.h"
#include "audio/audio_settings.h"

namespace {

constexpr double startSpacingSeconds = 1.0;
constexpr float volume = 1.0f;

}  // namespace

SoundManager& SoundManager::shared() { return SharedInstances::get<SoundManager>(); }

bool SoundManager::isMuted() const { return AudioSettings::shared().soundsMuted(); }

void SoundManager::setMuted(bool muted) { AudioSettings::shared().setSoundsMuted(muted); }

bool SoundManager::claim(std::optional<QDateTime>& last, double window) {
  const QDateTime now = Clock::shared().now();
  if (last && last->msecsTo(now) < qint64(window * 1000.0)) return false;
  last = now;
  return true;
}

void SoundManager::playStartListening() {
  if (isMuted() || !claim(lastStartTime_, startSpacingSeconds)) return;
  play(QStringLiteral("sound_start"));
}

void SoundManager::playEndListening() {
  if (!isMuted()) play(QStringLiteral("sound_end"));
}

void SoundManager::playError() {
  if (!isMuted()) play(QStringLiteral("sound_error"));
}

void SoundManager::playSupportReply(double ringOnceWithin) {
  if (isMuted() || (isMeetingActive && isMeetingActive())) return;
  if (!claim(lastSupportReplyTime_, ringOnceWithin)) return;
  play(QStringLiteral("sound_support_reply"));
}

void SoundManager::play(const QString& resource) {
  SoundPlayer::shared().playResource(resource, volume);
}
