/*
 * Turns two D-Bus signals into posts on the default notification center. start() subscribes the
 * private slots, and each slot uses the signal's boolean to choose between a begin and an end
 * notification. Nothing is posted before start() has run.
 */
#include "platform/desktop/session_events.h"

#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"

#include <QDBusConnection>

SessionEvents& SessionEvents::shared() { return SharedInstances::get<SessionEvents>(); }

void SessionEvents::start() {
  // Later calls return here, so the subscriptions are requested once per instance.
  if (started_) return;
  started_ = true;
  // Either bus may be missing (no logind in a container); then that moment
  // is simply never reported.
  QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                       QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                       QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
  // The empty service name accepts the signal from whichever program emits it on this path and
  // interface.
  QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                                        QStringLiteral("org.freedesktop.ScreenSaver"),
                                        QStringLiteral("ActiveChanged"), this, SLOT(screenSaverActiveChanged(bool)));
}

void SessionEvents::prepareForSleep(bool start) {
  NotificationCenter::defaultCenter().post(start ? willSleepNotification : didWakeNotification);
}

void SessionEvents::screenSaverActiveChanged(bool active) {
  NotificationCenter::defaultCenter().post(active ? screenLockedNotification : sessionDidBecomeActiveNotification);
}
