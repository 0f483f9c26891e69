#pragma once

#include <QString>

#include <functional>
#include <optional>

// The desktop's notification service. Desktop notifications need no grant:
// a notification server on the session bus is the permission.
namespace DesktopNotifications {

// Whether a server owns org.freedesktop.Notifications on the session bus;
// none without a session bus.
std::optional<bool> serverAvailable();
// Opens the desktop's notification settings; false when none could start.
bool openSettings();
// Hands a notification to the server without waiting for it (Notify of
// org.freedesktop.Notifications); false without a session bus or server.
bool show(const QString& summary, const QString& body);

// A notification with a sound, an identity and a click.
struct Notice {
  QString title;
  QString body;
  // A name of the freedesktop sound theme (hint "sound-name"); empty: none.
  QString soundName;
  // Ours alone, so the notification can be told apart (hint "x-zoved-id").
  QString identifier;
  // What kind of notice this is (hint "x-zoved-category"); empty: none.
  QString category;
  // Offered as the "default" action, a click on the notification; without
  // it the notification offers no action. Runs on the main thread.
  std::function<void()> onClick;
};

// Hands a notice to the server. `done`, when given, runs on the main thread
// with none once the server took it, or with the error's text (also when
// there is no session bus). Main thread.
void post(const Notice& notice, std::function<void(std::optional<QString> error)> done = {});

}  // namespace DesktopNotifications
