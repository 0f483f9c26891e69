#include "audio/sound_manager.h"

#include "platform/clock.h"
#include "platform/shared_instances.h"
#include "platform/sound_player.h"
#include "platform/user_defaults.h"

namespace {

constexpr double startSpacingSeconds = 1.0;
constexpr float volume = 1.0f;

QString mutedKeyString() { return QString::fromLatin1(SoundManager::mutedKey); }

}  // namespace

SoundManager& SoundManager::shared() { return SharedInstances::get<SoundManager>(); }

bool SoundManager::isMuted() const { return UserDefaults::standard().boolValue(mutedKeyString()); }

// False is stored rather than removed, so the choice stays explicit.
void SoundManager::setMuted(bool muted) { UserDefaults::standard().setBool(mutedKeyString(), muted); }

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
