#pragma once

#include <QWidget>

class MeetAudioPlayer;

// The page's playback row: play/pause, position slider and times.
class MeetPlaybackRow : public QWidget {
  Q_OBJECT

 public:
  explicit MeetPlaybackRow(MeetAudioPlayer& player, QWidget* parent = nullptr);
  ~MeetPlaybackRow() override;

 private:
  MeetAudioPlayer& player_;
};
