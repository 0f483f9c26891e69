#pragma once

#include <QObject>
#include <QString>

// The keys the Settings tab writes whose owners have no typed object of
// their own below the windows yet: the dock choice and the
// transcript-history switch. The shell and the
// app-state snapshot read them through here.
class SettingsTabSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hideFromDock READ hideFromDock WRITE setHideFromDock NOTIFY hideFromDockChanged)

 public:
  SettingsTabSettings();
  static SettingsTabSettings& shared();

  // False when unset.
  static bool hideFromDock();
  void setHideFromDock(bool hide);

  // The current key, else the older one, else true. The setter posts
  // transcriptHistoryPersistenceDidChange.
  static bool transcriptHistoryStorageEnabled();
  void setTranscriptHistoryStorageEnabled(bool on);

 Q_SIGNALS:
  void hideFromDockChanged();
  void transcriptHistoryStorageEnabledChanged();
};
