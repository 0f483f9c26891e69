#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

// Media players on the session bus (MPRIS): pauses those that play and
// resumes the same ones later.
class MediaPlayers {
 public:
  // The bus names "org.mpris.MediaPlayer2.*" present now.
  QStringList playerNames() const;
  // Sends Pause to every player whose PlaybackStatus is "Playing"; returns
  // the names it paused. Blocks for at most `replyTimeout` per player.
  QStringList pausePlaying() const;
  // Sends Play to exactly these players; returns at once.
  void resume(const QStringList& names) const;

  static MediaPlayers& shared();

  static constexpr std::chrono::milliseconds replyTimeout{500};
};
