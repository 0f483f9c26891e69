#pragma once

#include <QString>

#include <memory>

class QThread;
class FakeDesktopPortalSettings;

// The desktop portal's Settings interface on the session bus
// ("org.freedesktop.portal.Desktop", /org/freedesktop/portal/desktop),
// serving "org.freedesktop.appearance" "color-scheme" through ReadOne and
// the older Read, and announcing changes with SettingChanged. Answers on a
// thread and bus connection of its own. Tests using it hold the "portal" lock.
class FakeDesktopPortal {
 public:
  // `readOne` false answers ReadOne as an unknown method, as portals
  // before version 2 do.
  explicit FakeDesktopPortal(uint colorScheme, bool readOne = true);
  ~FakeDesktopPortal();

  bool isRegistered() const { return registered_; }
  // Stores the value and emits SettingChanged.
  void setColorScheme(uint colorScheme);
  // Emits SettingChanged for a key of the namespace, storing nothing.
  void announce(const QString& key, uint value);
  int reads() const;  // answered Read and ReadOne calls

 private:
  QString connectionName_;
  bool registered_ = false;
  std::unique_ptr<QThread> thread_;
  FakeDesktopPortalSettings* object_ = nullptr;
};
