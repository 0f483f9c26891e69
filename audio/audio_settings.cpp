/*
 * Gives typed access to the audio settings in the user defaults. Reads go straight to the store
 * and nothing is cached here, while writes pass through StoredSetting. The three settings that
 * have a signal emit it only when the write returns true.
 */
#include "audio/audio_settings.h"

#include "audio/audio_interruption_manager.h"
#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {
// These names identify values already stored on users' machines; renaming one makes its setting
// read as unset.
const QString soundsMutedKey = QStringLiteral("zoved.soundsMuted");
const QString interruptionModeKey = QStringLiteral("zoved.audioInterruptionMode");
const QString selectionKey = QStringLiteral("zoved.mic.selection.v1");
const QString lastExplicitUIDKey = QStringLiteral("zoved.mic.lastExplicitUID.v1");
const QString pendingRestoreUIDKey = QStringLiteral("zoved.mic.pendingRestoreUID.v1");
const QString migrationKey = QStringLiteral("zoved.mic.systemDefaultMigration.v1");
const QString firstSeenMapKey = QStringLiteral("zoved.mic.firstSeenMap.v1");

UserDefaults& defaults() { return UserDefaults::standard(); }
}  // namespace

AudioSettings::AudioSettings() { StoredSetting::adoptMainThread(this); }

AudioSettings& AudioSettings::shared() { return SharedInstances::get<AudioSettings>(); }

bool AudioSettings::soundsMuted() const { return defaults().boolValue(soundsMutedKey); }

void AudioSettings::setSoundsMuted(bool muted) {
  if (StoredSetting::write(soundsMutedKey, muted)) Q_EMIT soundsMutedChanged();
}

// Two cases end in none: no stored string, and a string that matches no mode, such as one that is
// misspelled.
AudioInterruptionMode AudioSettings::interruptionMode() const {
  const auto stored = defaults().string(interruptionModeKey);
  const auto mode = stored ? audioInterruptionModeFromRawValue(*stored) : std::nullopt;
  return mode.value_or(AudioInterruptionMode::none);
}

void AudioSettings::setInterruptionMode(AudioInterruptionMode mode) {
  // Stored by name rather than by number, so reordering the enum does not change what a stored
  // choice means.
  if (StoredSetting::write(interruptionModeKey, rawValue(mode))) Q_EMIT interruptionModeChanged();
}

std::optional<QByteArray> AudioSettings::microphoneSelection() const { return defaults().data(selectionKey); }

void AudioSettings::setMicrophoneSelection(const QByteArray& envelope) {
  if (StoredSetting::write(selectionKey, envelope)) Q_EMIT microphoneSelectionChanged();
}

std::optional<QString> AudioSettings::lastExplicitMicrophoneUID() const {
  return defaults().string(lastExplicitUIDKey);
}

// The write's result is dropped and no signal follows, so code that needs this value has to read
// it again.
void AudioSettings::setLastExplicitMicrophoneUID(const QString& uid) { StoredSetting::write(lastExplicitUIDKey, uid); }

std::optional<QString> AudioSettings::pendingRestoreMicrophoneUID() const {
  return defaults().string(pendingRestoreUIDKey);
}

void AudioSettings::setPendingRestoreMicrophoneUID(const QString& uid) {
  StoredSetting::write(pendingRestoreUIDKey, uid);
}

// Removes the key instead of storing an empty string, so that the getter gives nullopt and not an
// empty UID.
void AudioSettings::clearPendingRestoreMicrophoneUID() { StoredSetting::remove(pendingRestoreUIDKey); }

bool AudioSettings::microphoneMigrationDone() const { return defaults().boolValue(migrationKey); }

void AudioSettings::setMicrophoneMigrationDone() { StoredSetting::write(migrationKey, true); }

void AudioSettings::clearMicrophoneFirstSeenMap() { StoredSetting::remove(firstSeenMapKey); }
