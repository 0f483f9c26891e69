/*
 * Exports a player object on a private session bus connection and lets a separate thread answer
 * for it. Each control call runs there as a slot that stores its name and the resulting status
 * under one mutex, and the test's thread reads both back through the owning object under the same
 * mutex.
 */
#include "tests/support/fake_mpris_player.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>
#include <QUuid>

class FakeMprisPlayerObject : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)

 public:
  explicit FakeMprisPlayerObject(QString status) : status_(std::move(status)) {}

  QString playbackStatus() const {
    QMutexLocker lock(&mutex_);
    return status_;
  }
  QStringList calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
  }

 public Q_SLOTS:
  void Pause() { record(QStringLiteral("Pause"), QStringLiteral("Paused")); }
  void Play() { record(QStringLiteral("Play"), QStringLiteral("Playing")); }
  void PlayPause() {
    // The status is read while the arguments are built, before record() locks the mutex; QMutex is
    // not recursive, so reading it under that lock would deadlock. "Playing" turns into "Paused",
    // anything else, such as "Stopped", into "Playing".
    record(QStringLiteral("PlayPause"),
           playbackStatus() == QStringLiteral("Playing") ? QStringLiteral("Paused") : QStringLiteral("Playing"));
  }

 private:
  void record(const QString& call, const QString& status) {
    QMutexLocker lock(&mutex_);
    calls_.append(call);
    status_ = status;
  }

  mutable QMutex mutex_;
  QString status_;
  QStringList calls_;
};

FakeMprisPlayer::FakeMprisPlayer(const QString& suffix, const QString& playbackStatus)
    : busName_(QStringLiteral("org.mpris.MediaPlayer2.") + suffix),
      connectionName_(QStringLiteral("fake-mpris-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      thread_(std::make_unique<QThread>()),
      object_(new FakeMprisPlayerObject(playbackStatus)) {
  thread_->start();
  // Moved before it is registered, so that even the first call is delivered on the new thread.
  object_->moveToThread(thread_.get());
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
  // The name comes last: a client that sees it finds the object in place, and a failed step skips
  // the rest.
  registered_ = bus.isConnected() &&
                bus.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), object_,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
                bus.registerService(busName_);
}

FakeMprisPlayer::~FakeMprisPlayer() {
  {
    QDBusConnection bus(connectionName_);
    bus.unregisterService(busName_);
    bus.unregisterObject(QStringLiteral("/org/mpris/MediaPlayer2"));
  }
  QDBusConnection::disconnectFromBus(connectionName_);
  thread_->quit();
  thread_->wait();
  // Deleted here only once its thread has ended, so no slot can still be running on it.
  delete object_;
}

QStringList FakeMprisPlayer::calls() const { return object_->calls(); }

QString FakeMprisPlayer::playbackStatus() const { return object_->playbackStatus(); }

#include "fake_mpris_player.moc"
