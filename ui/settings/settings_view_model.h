#pragma once

#include <QObject>

struct DesktopSession;
#include <QSet>
#include <QString>

#include <utility>
#include <vector>

// One entry of a settings menu: its id and the text shown for it.
struct SettingsOption {
  QString id;
  QString name;
  bool operator==(const SettingsOption&) const = default;
};
using SettingsOptions = std::vector<SettingsOption>;

// The model behind the Settings tab. Each property mirrors a setting owned
// by another subsystem: construction only reads, assigning applies the value
// through its owner and sends that setting's event. A change signal fires
// only when the value differs; the side effects run on every assignment.
// Main thread only.
class SettingsViewModel : public QObject {
  Q_OBJECT

 public:
  explicit SettingsViewModel(QObject* parent = nullptr);
  ~SettingsViewModel() override;

  // Hotkey chips.
  const QString& pushToTalkKeyName() const { return pushToTalkKeyName_; }
  const QString& handsFreeKeyName() const { return handsFreeKeyName_; }
  const QString& continuousKeyName() const { return continuousKeyName_; }

  bool smartFormattingAllModes() const { return smartFormattingAllModes_; }
  void setSmartFormattingAllModes(bool on);
  bool cloudWhisperEnabled() const { return cloudWhisperEnabled_; }
  void setCloudWhisperEnabled(bool on);
  bool isMuted() const { return isMuted_; }
  void setIsMuted(bool muted);
  bool isAudioPermissionAlertPresented() const { return isAudioPermissionAlertPresented_; }
  void setIsAudioPermissionAlertPresented(bool presented);
  // "none", "mute" or "pause"; other text is kept and does nothing.
  const QString& audioInterruptionMode() const { return audioInterruptionMode_; }
  void setAudioInterruptionMode(const QString& mode);
  bool hideFromDock() const { return hideFromDock_; }
  void setHideFromDock(bool hide);
  bool shareUsageData() const { return shareUsageData_; }
  void setShareUsageData(bool share);
  bool logSessionContentForTroubleshooting() const { return logSessionContent_; }
  void setLogSessionContentForTroubleshooting(bool on);
  const SettingsOptions& availableTiers() const { return availableTiers_; }
  const SettingsOptions& availableLanguages() const { return availableLanguages_; }
  const QString& selectedLanguageCode() const { return selectedLanguageCode_; }
  const QString& selectedPerformanceTier() const { return selectedPerformanceTier_; }
  const QString& pasteLastTranscriptShortcutDisplay() const { return pasteLastDisplay_; }
  // On a Wayland session whose desktop binds the shortcuts: why no key
  // starts dictation (declined, push-to-talk unset), or where they are
  // changed once a change was asked for that the desktop has no dialog
  // for; empty otherwise.
  const QString& desktopShortcutsNote() const { return desktopShortcutsNote_; }
  // On a Wayland session without a shortcut portal: the lines (or steps)
  // that bind the command-line actions in the detected desktop; on
  // Hyprland with its portal, the binds of the portal's shortcuts; empty
  // elsewhere. The copy puts them on the clipboard.
  const QString& compositorShortcutLines() const { return compositorShortcutLines_; }
  // On a Wayland session: how text reaches other applications here; empty
  // on X11.
  const QString& typingPathText() const { return typingPathText_; }
  void copyCompositorShortcutLines();
  // `program` goes in as one shell word (quoted where it needs it).
  static QString compositorShortcutLines(const DesktopSession& session, const QString& program);
  // The binds of the portal's shortcuts where the compositor needs them
  // (Hyprland); empty elsewhere.
  static QString portalShortcutLines(const DesktopSession& session);
  bool smartFormattingEnabled() const { return smartFormattingEnabled_; }
  void setSmartFormattingEnabled(bool on);
  const QString& englishVariantId() const { return englishVariantId_; }
  void setEnglishVariantId(const QString& id);
  bool storeTranscriptHistoryOnDevice() const { return storeTranscriptHistory_; }
  void setStoreTranscriptHistoryOnDevice(bool on);
  bool spokenPunctuationEnabled() const { return spokenPunctuationEnabled_; }
  void setSpokenPunctuationEnabled(bool on);
  bool micPermissionGranted() const { return micPermissionGranted_; }
  bool accessibilityGranted() const { return accessibilityGranted_; }
  const QString& micSelectionLabel() const { return micSelectionLabel_; }
  const SettingsOptions& micMenuItems() const { return micMenuItems_; }

  // Derived texts.
  QString selectedLanguageName() const;
  QString selectedTierDisplayName() const;
  QString dictationEngineLabel() const;
  static QString dictationEngineDescription();
  static SettingsOptions availableEngines();
  static QSet<QString> unavailableEngineIds();
  // The English menu's label: the entry of `englishVariantId`, else the
  // automatic entry's.
  QString englishVariantLabel() const;
  static SettingsOptions englishVariantOptions();

  // Re-reading what other windows change.
  void refreshKeyNames();
  void syncPasteLastTranscriptShortcutDisplay();
  // Also re-reads the accessibility grant: both follow the same notice.
  void refreshMicrophoneUI();
  void refreshTranscriptStorageSetting();

  // Actions.
  // On a Wayland session whose desktop binds the shortcuts, the change
  // goes to the desktop's dialog, or the note says where.
  void changePushToTalkKey();
  void changeHandsFreeKey();
  void changeContinuousKey();
  void changePasteLastTranscriptShortcut();
  void microphoneSelected(const QString& id);
  void grantMicrophoneAccess();
  void dictationEngineSelected(const QString& id);
  void languageSelected(const QString& code);
  void performanceTierSelected(const QString& tier);
  void englishVariantSelected(const QString& id) { setEnglishVariantId(id); }
  void installIDEExtension();

 Q_SIGNALS:
  void pushToTalkKeyNameChanged();
  void handsFreeKeyNameChanged();
  void continuousKeyNameChanged();
  void smartFormattingAllModesChanged();
  void cloudWhisperEnabledChanged();
  void isMutedChanged();
  void isAudioPermissionAlertPresentedChanged();
  void audioInterruptionModeChanged();
  void hideFromDockChanged();
  void shareUsageDataChanged();
  void logSessionContentForTroubleshootingChanged();
  void selectedLanguageCodeChanged();
  void selectedPerformanceTierChanged();
  void pasteLastTranscriptShortcutDisplayChanged();
  void desktopShortcutsNoteChanged();
  void compositorShortcutLinesChanged();
  void smartFormattingEnabledChanged();
  void englishVariantIdChanged();
  void storeTranscriptHistoryOnDeviceChanged();
  void spokenPunctuationEnabledChanged();
  void micPermissionGrantedChanged();
  void accessibilityGrantedChanged();
  void micSelectionLabelChanged();
  void micMenuItemsChanged();

 private:
  // True when the desktop's shortcuts are in use: the change went there.
  bool changeInDesktop();
  template <class T>
  void store(T& field, T value, void (SettingsViewModel::*changed)()) {
    if (field == value) return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
  }
  void applyLanguageChange(const QString& code, const QString& modelId);
  void applyPerformanceTierChange(const QString& tier, const QString& modelId);
  static void reloadModelInDictation();
  static void syncProfile();

  QString pushToTalkKeyName_ = QStringLiteral("Right Ctrl");
  QString handsFreeKeyName_ = QStringLiteral("Ctrl + Space");
  QString continuousKeyName_ = QStringLiteral("Not set");
  bool smartFormattingAllModes_ = false;
  bool cloudWhisperEnabled_ = false;
  bool isMuted_ = false;
  bool isAudioPermissionAlertPresented_ = false;
  QString audioInterruptionMode_;
  bool hideFromDock_ = false;
  bool shareUsageData_ = true;
  bool logSessionContent_ = false;
  SettingsOptions availableTiers_;
  SettingsOptions availableLanguages_;
  QString selectedLanguageCode_;
  QString selectedPerformanceTier_;
  QString pasteLastDisplay_;
  QString desktopShortcutsNote_;
  QString compositorShortcutLines_;
  QString typingPathText_;
  bool askedToChangeInDesktop_ = false;
  bool smartFormattingEnabled_ = false;
  QString englishVariantId_;
  bool storeTranscriptHistory_ = true;
  bool spokenPunctuationEnabled_ = false;
  bool micPermissionGranted_ = false;
  bool accessibilityGranted_ = true;
  QString micSelectionLabel_;
  SettingsOptions micMenuItems_;
};
