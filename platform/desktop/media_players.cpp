/*
 * Finds the session-bus media players that are playing, pauses them and later starts the same
 * ones. pausePlaying() filters the registered bus names, asks each player for its status and
 * returns the names whose Pause did not fail; the caller keeps that list and hands it to resume().
 * Nothing is remembered here between the two calls, so a player that was already paused is not in
 * the list and is not started by it.
 */
#include "platform/desktop/media_players.h"

#include "platform/base/log.h"
#include "platform/base/shared_instances.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace {

const QString namePrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString objectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString playerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

const Log& mediaPlayersLog() {
  static const Log logger(QStringLiteral("media-players"));
  return logger;
}

QDBusMessage playerCall(const QString& name, const QString& method) {
  return QDBusMessage::createMethodCall(name, objectPath, playerInterface, method);
}

// An error, a time-out or an empty reply gives an empty string, which is not "Playing", so
// pausePlaying() passes over that player. Get returns the property wrapped in a variant, hence the
// unwrapping.
QString playbackStatus(const QString& name) {
  QDBusMessage get = QDBusMessage::createMethodCall(name, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << playerInterface << QStringLiteral("PlaybackStatus");
  const QDBusMessage reply =
      QDBusConnection::sessionBus().call(get, QDBus::Block, int(MediaPlayers::replyTimeout.count()));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

}  // namespace

MediaPlayers& MediaPlayers::shared() { return SharedInstances::get<MediaPlayers>(); }

QStringList MediaPlayers::playerNames() const {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus) return {};
  const QDBusReply<QStringList> names = bus->registeredServiceNames();
  if (!names.isValid()) return {};
  QStringList players;
  for (const QString& name : names.value()) {
    if (name.startsWith(namePrefix)) players.append(name);
  }
  return players;
}

QStringList MediaPlayers::pausePlaying() const {
  QStringList paused;
  for (const QString& name : playerNames()) {
    if (playbackStatus(name) != QStringLiteral("Playing")) continue;
    // Waits for the reply because its type decides whether the name joins the list; a time-out
    // arrives as an error message too.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(playerCall(name, QStringLiteral("Pause")),
                                                                  QDBus::Block, int(replyTimeout.count()));
    if (reply.type() == QDBusMessage::ErrorMessage) {
      mediaPlayersLog().error(QStringLiteral("Pause failed for %1: %2").arg(name, reply.errorName()));
      continue;
    }
    paused.append(name);
  }
  return paused;
}

void MediaPlayers::resume(const QStringList& names) const {
  for (const QString& name : names) {
    // send() does not wait for a reply, so a hanging player delays nothing and a failed Play is
    // not reported.
    QDBusConnection::sessionBus().send(playerCall(name, QStringLiteral("Play")));
  }
}
