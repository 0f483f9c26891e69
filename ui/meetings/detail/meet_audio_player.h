#pragma once

#include <QObject>
#include <QString>

#include <memory>

class AudioPlayer;
class Timer;

// Playback of one item's recording for its page: whether it plays and the
// position, read from the backend four times a second while it plays (on
// Clock::shared()). Playback that stops on its own within 0.3 s of the end
// goes back to the start. `changed` fires only when a value changed.
// Main thread.
class MeetAudioPlayer : public QObject {
  Q_OBJECT

 public:
  static constexpr double rewindWithin = 0.3;

  // None when no file exists at `path` or it cannot be played.
  static std::unique_ptr<MeetAudioPlayer> open(const QString& path);
  // Over a backend of the caller's; none without one.
  static std::unique_ptr<MeetAudioPlayer> make(std::unique_ptr<AudioPlayer> backend);
  ~MeetAudioPlayer() override;

  bool isPlaying() const { return isPlaying_; }
  double currentTime() const { return currentTime_; }
  double duration() const { return duration_; }

  void toggle();
  void play();
  void pause();
  // Clamped to 0 ... duration (a NaN goes to the duration); keeps playing
  // or paused as it was.
  void seek(double seconds);

 Q_SIGNALS:
  void changed();

 private:
  explicit MeetAudioPlayer(std::unique_ptr<AudioPlayer> backend);

  void startTicking();
  void stopTicking();
  void tick();
  void setPlaying(bool playing);
  void setCurrentTime(double seconds);

  std::unique_ptr<AudioPlayer> backend_;
  std::unique_ptr<Timer> ticker_;
  bool isPlaying_ = false;
  double currentTime_ = 0;
  double duration_ = 0;
};
