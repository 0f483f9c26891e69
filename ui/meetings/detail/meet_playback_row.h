#pragma once

#include "ui/kit/card.h"

#include <QAbstractButton>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class MeetAudioPlayer;
class QSlider;
class Timer;
class TokenLabel;

// The page's playback row: play/pause, position slider and times, on a card.
// Follows the player's `changed`.
class MeetPlaybackRow : public ZovedCard {
  Q_OBJECT

 public:
  explicit MeetPlaybackRow(MeetAudioPlayer& player, QWidget* parent = nullptr);
  ~MeetPlaybackRow() override;

  // What the play/pause button does. Unset: a press that starts playback
  // sends "meeting_audio_played", then the player toggles.
  std::function<void()> onPlayPressed;

  // The slider seeks the player at most once an interval (the last move
  // within it at its end), and where a dragged knob is let go.
  static constexpr std::chrono::milliseconds seekInterval{250};

  // The slider's upper end in seconds: the duration, never below 0.1 (a
  // length that is not a finite number counts as 0).
  static double sliderUpperBound(double duration);
  // "mm:ss / mm:ss" of the position and the length.
  static QString timeText(double currentTime, double duration);
  // "mm:ss of mm:ss", as a screen reader says the position.
  static QString spokenPosition(double currentTime, double duration);

  QAbstractButton* playButton() const { return play_; }
  QSlider* slider() const { return slider_; }
  TokenLabel* timeLabel() const { return time_; }

 private:
  void pressPlay();
  void follow();
  void seekToSlider();

  MeetAudioPlayer& player_;
  QAbstractButton* play_ = nullptr;
  QSlider* slider_ = nullptr;
  TokenLabel* time_ = nullptr;
  std::unique_ptr<Timer> seekLimit_;
  bool seekPending_ = false;
};
