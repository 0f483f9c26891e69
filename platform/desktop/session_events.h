#pragma once

#include <QObject>
#include <QString>

// The desktop session's sleep, screen-lock and unlock moments, posted on the
// default notification center (no object): logind's PrepareForSleep on the
// system bus, and the session's screen saver (org.freedesktop.ScreenSaver
// ActiveChanged: true locks, false is the user back in the session) on the
// session bus. Watching starts with the first call to
// shared().start() and lasts for the process.
class SessionEvents : public QObject {
  Q_OBJECT

 public:
  static inline const QString willSleepNotification = QStringLiteral("zoved.session.willSleep");
  static inline const QString didWakeNotification = QStringLiteral("zoved.session.didWake");
  static inline const QString screenLockedNotification = QStringLiteral("zoved.session.screenLocked");
  static inline const QString sessionDidBecomeActiveNotification = QStringLiteral("zoved.session.didBecomeActive");

  static SessionEvents& shared();
  void start();

 private Q_SLOTS:
  void prepareForSleep(bool start);
  void screenSaverActiveChanged(bool active);

 private:
  bool started_ = false;
};
