#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// The desktop's notification service (org.freedesktop.Notifications on the
// session bus). Desktop notifications need no grant: a notification server
// owning the name is the permission.
namespace UserNotifications {

// Whether a server owns org.freedesktop.Notifications on the session bus;
// none without a session bus.
std::optional<bool> serverAvailable();
// Opens the desktop's notification settings; false when none could start.
bool openSettings();
// Hands a plain notification to the server without waiting for it; false
// without a session bus or server.
bool show(const QString& summary, const QString& body);

// The click on the notification itself.
inline const QString defaultActionID = QStringLiteral("default");

// A button a category's notices carry.
struct Action {
  QString identifier;
  QString title;
};
// The buttons of each category's notices; replaces any earlier set. A
// category not named here carries none.
void setCategories(const QHash<QString, QList<Action>>& categories);

// A notice whose actions come back as responses.
struct Notice {
  QString title;
  // Plain text; escaped for servers that read markup.
  QString body;
  // Its category's buttons join the click (see setCategories).
  QString category;
  // Handed back with every response to this notice.
  QVariantMap userInfo;
  // A name of the freedesktop sound theme; sent only to servers that play
  // sounds. Empty: none.
  QString soundName;
  // Ours alone, so the notice can be told apart (hint "x-zoved-id").
  QString identifier;
  // False: the notice offers no click (its buttons still count).
  bool offersClick = true;
};

// Hands a notice to the server; each one is new (nothing is replaced).
// `done`, when given, runs on the main thread with none once the server
// took it, or with the error's text (also without a session bus or server).
void post(const Notice& notice, std::function<void(std::optional<QString> error)> done = {});

// Receives every action the user took on a notice we posted: the action's
// identifier (defaultActionID for the click) and the notice's user info.
// Runs on the main thread. Empty: responses are dropped.
using ResponseHandler = std::function<void(const QString& actionID, const QVariantMap& userInfo)>;
void setResponseHandler(ResponseHandler handler);

}  // namespace UserNotifications
