#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QThread;
class FakeMprisPlayerObject;

// A media player on the session bus, "org.mpris.MediaPlayer2.<suffix>", with
// the Player interface: PlaybackStatus, Pause, Play, PlayPause. It answers on
// a thread and bus connection of its own, so the code under test may call it
// synchronously from the main thread. Records the calls it receives.
class FakeMprisPlayer {
 public:
  FakeMprisPlayer(const QString& suffix, const QString& playbackStatus);
  ~FakeMprisPlayer();

  bool isRegistered() const { return registered_; }
  const QString& busName() const { return busName_; }
  QStringList calls() const;  // method names, in order of arrival
  QString playbackStatus() const;

 private:
  QString busName_;
  QString connectionName_;
  bool registered_ = false;
  std::unique_ptr<QThread> thread_;
  FakeMprisPlayerObject* object_ = nullptr;
};
