#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

// The short feedback sounds (listening started or ended, an error, a support
// reply) and the user's switch that silences them all. Play calls come from
// the main thread and return at once; sounds overlap rather than queue.
class SoundManager {
 public:
  static SoundManager& shared();

  // The user's switch in AudioSettings, read on every access, from any thread.
  bool isMuted() const;
  void setMuted(bool muted);

  void playStartListening();
  void playEndListening();
  void playError();
  // Rings unless a meeting is active or the reply sound rang less than
  // `ringOnceWithin` seconds ago.
  void playSupportReply(double ringOnceWithin);

  // Answers whether a meeting is recording or finishing; the shell points it
  // at the meeting session.
  std::function<bool()> isMeetingActive;

  std::optional<QDateTime> lastStartTime() const { return lastStartTime_; }
  std::optional<QDateTime> lastSupportReplyTime() const { return lastSupportReplyTime_; }

 private:
  void play(const QString& resource);
  // Stores the time and answers true unless `last` is under `window` ago.
  static bool claim(std::optional<QDateTime>& last, double window);

  std::optional<QDateTime> lastStartTime_;
  std::optional<QDateTime> lastSupportReplyTime_;
};
