#pragma once

#include <QString>

#include <memory>

class AudioPlayerFile;

// Plays one audio file on the default output, from a position that can be
// moved at any time. The position is that of the samples the output has
// played, so it stops while paused and reaches the length at the end,
// where playback stops on its own. Main thread.
class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;

  // Any file FFmpeg decodes (the recorder's fragmented AAC among them); none
  // when the file is missing or holds no audio that decodes.
  static std::unique_ptr<AudioPlayer> open(const QString& path);
  // The same in two steps. Loading reads the whole file for its length (a
  // fragmented file declares none), which takes a while for hours of audio:
  // it runs on any thread, and only the player is made on the main thread.
  static std::shared_ptr<AudioPlayerFile> load(const QString& path);
  static std::unique_ptr<AudioPlayer> open(std::shared_ptr<AudioPlayerFile> file);

  // Length in seconds, read once when the file is opened.
  virtual double duration() const = 0;
  // Starts from the current position; false when the output refuses.
  virtual bool play() = 0;
  // Stops and keeps the position.
  virtual void pause() = 0;
  virtual bool isPlaying() const = 0;
  virtual double currentTime() const = 0;
  // Moves the position (0 ... duration); playing goes on from there.
  virtual void setCurrentTime(double seconds) = 0;
};
