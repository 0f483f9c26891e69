#pragma once

#include <QObject>
#include <QString>

// The keys the Settings tab writes whose owners have no typed object of
// their own below the windows yet: the dock choice. The shell and the
// app-state snapshot read it through here.
class SettingsTabSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hideFromDock READ hideFromDock WRITE setHideFromDock NOTIFY hideFromDockChanged)

 public:
  SettingsTabSettings();
  static SettingsTabSettings& shared();

  // False when unset.
  static bool hideFromDock();
  void setHideFromDock(bool hide);

 Q_SIGNALS:
  void hideFromDockChanged();
};
