#pragma once

#include "platform/pulse/pulse_context.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <set>

// Plays our own sound files (16-bit PCM WAV) on the default output. A call
// does not wait for the sound (only the first one waits, boundedly, for the
// connection); sounds overlap rather than queue. The streams carry this
// process's id, so AudioProcesses does not count them as other audio.
class SoundPlayer {
 public:
  SoundPlayer();
  ~SoundPlayer();

  // Plays the resource `<name>.wav` of the bundle at `volume` (0...1).
  // False when the file is missing or unreadable or the server unreachable.
  bool playResource(const QString& name, float volume);
  bool playFile(const QString& path, float volume);

  static SoundPlayer& shared();

  struct Pcm;
  struct Playback;

 private:
  friend struct SoundPlayerCallbacks;

  std::shared_ptr<const Pcm> load(const QString& path);
  void finishLocked(Playback* playback);

  PulseContext client_;
  std::mutex cacheMutex_;
  QHash<QString, std::shared_ptr<const Pcm>> cache_;
  std::set<Playback*> playing_;                       // loop lock
};
