#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The keys the Settings tab writes whose owners have no typed object of
// their own below the windows yet: the dock choice, the language-model
// formatting switches and the transcript-history switch. The shell and the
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

  // Language-model formatting: false when unset. Switching it from on to off
  // turns the on-device clean-up on, so some formatting stays.
  static bool smartFormattingEnabled();
  void setSmartFormattingEnabled(bool on);
  static bool liveDictationAIFormattingEnabled();
  void setLiveDictationAIFormattingEnabled(bool on);
  // Either switch on.
  static bool smartFormattingForAllModes();
  void setSmartFormattingForAllModes(bool on);
  // "cloud" when stored so, else "local".
  static QString smartFormattingBackend();
  static std::optional<QString> storedSmartFormattingBackend();

  // The current key, else the older one, else true. The setter posts
  // transcriptHistoryPersistenceDidChange.
  static bool transcriptHistoryStorageEnabled();
  void setTranscriptHistoryStorageEnabled(bool on);

 Q_SIGNALS:
  void hideFromDockChanged();
  void smartFormattingEnabledChanged();
  void liveDictationAIFormattingEnabledChanged();
  void transcriptHistoryStorageEnabledChanged();
};
