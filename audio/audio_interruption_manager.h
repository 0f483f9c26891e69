#pragma once

#include "audio/system_audio_activity_detector.h"
#include "platform/base/log.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

// What happens to other audio while the user dictates.
enum class AudioInterruptionMode { none, mute, pause };

QString rawValue(AudioInterruptionMode mode);
std::optional<AudioInterruptionMode> audioInterruptionModeFromRawValue(const QString& raw);
QString displayName(AudioInterruptionMode mode);

inline constexpr std::array allAudioInterruptionModes{AudioInterruptionMode::none, AudioInterruptionMode::mute,
                                                      AudioInterruptionMode::pause};
inline constexpr std::array userSelectableAudioInterruptionModes = allAudioInterruptionModes;

// The set of current holds.
struct HoldLedger {
  enum class Transition { none, begin, end };

  std::set<QUuid> holders;

  std::int64_t count() const { return static_cast<std::int64_t>(holders.size()); }
  Transition acquire(const QUuid& id);
  Transition release(const QUuid& id);
};

// The holders and how long they held, in milliseconds of monotonic time,
// leaving out the time between a lift for a meeting and the next begin.
struct MusicHold {
  HoldLedger ledger;
  std::optional<double> beganAtMs;
  double heldBeforeMs = 0;
  std::int64_t lastHoldMs = 0;

  bool holds(const QUuid& id) const { return ledger.holders.contains(id); }
  // True when the caller should try to begin an interruption.
  bool acquire(const QUuid& id, double nowMs, bool isInterrupting);
  // True when the last holder left.
  bool release(const QUuid& id, double nowMs);
  void liftedForMeeting(double nowMs);
  void noteInterrupting(double nowMs);
};

// Quiets other audio while dictations hold it: mutes the default output or
// pauses the media players that play, by the user's setting, and undoes
// exactly that when the last hold is given back. Main thread only.
class AudioInterruptionManager {
 public:
  struct HoldToken {
    QUuid id;
    QString owner;  // for trace lines only
    bool operator==(const HoldToken&) const = default;
    friend size_t qHash(const HoldToken& token, size_t seed = 0) { return qHashMulti(seed, token.id, token.owner); }
  };

  AudioInterruptionManager();
  ~AudioInterruptionManager();
  static AudioInterruptionManager& shared();

  // AudioSettings' choice, read afresh on every use; none unless set.
  static AudioInterruptionMode mode();
  static void setMode(AudioInterruptionMode mode);

  HoldToken acquire(const QString& owner);
  // Ignores none and tokens not held, so giving back twice is harmless.
  void release(const std::optional<HoldToken>& token);
  // Ends a running interruption now; the holders stay.
  void liftForMeeting();
  // Gives back every hold and ends the interruption, for quitting: nothing
  // may stay muted or paused until a transcription that never finishes.
  void releaseAll();

  std::int64_t lastHoldMs() const { return hold_.lastHoldMs; }
  std::int64_t holderCount() const { return hold_.ledger.count(); }

 private:
  void beginInterruption();
  void endInterruption();
  void beginPauseOtherAudio();
  void setOutputMuted(const QByteArray& sink, bool muted);

  Log logger_;
  bool didInterrupt_ = false;
  std::optional<bool> previousMuteState_;
  // The sink we muted, by name: the default may change before the end.
  std::optional<QByteArray> mutedSink_;
  QStringList pausedPlayers_;      // the players we paused
  std::int64_t pauseGeneration_ = 0;
  SystemAudioActivityDetector audioActivityDetector_;
  MusicHold hold_;
  std::shared_ptr<AudioInterruptionManager*> alive_;  // detector answers check it
};
