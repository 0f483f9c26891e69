#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Playback of one item's recording for its page. Main thread.
class MeetAudioPlayer : public QObject {
  Q_OBJECT

 public:
  // None when no file exists at `path` or it cannot be played.
  static std::unique_ptr<MeetAudioPlayer> open(const QString& path);
  ~MeetAudioPlayer() override;

  bool isPlaying() const { return isPlaying_; }
  double currentTime() const { return currentTime_; }
  double duration() const { return duration_; }

  void toggle();
  void play();
  void pause();
  void seek(double seconds);

 Q_SIGNALS:
  void changed();

 private:
  MeetAudioPlayer() = default;

  bool isPlaying_ = false;
  double currentTime_ = 0;
  double duration_ = 0;
};
