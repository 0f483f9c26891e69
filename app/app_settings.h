#pragma once

#include <QByteArray>
#include <QObject>

#include <optional>

// The shell's own user-defaults keys: the debug menu switch and the last
// app-state body the service accepted.
class AppSettings : public QObject {
  Q_OBJECT

 public:
  AppSettings();
  static AppSettings& shared();

  // False when unset.
  bool debugNotificationsMenuEnabled() const;

  std::optional<QByteArray> lastUploadedAppState() const;
  void setLastUploadedAppState(const QByteArray& body);
};
