#include "ui/settings/settings_view_model.h"

#include "core/error_message_catalog.h"
#include "platform/desktop_session.h"
#include "platform/pasteboard_queue.h"
#include "platform/wayland/compositor_bindings.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/wayland/wayland_tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include "account/account_settings.h"
#include "account/crash_report_controller.h"
#include "account/user_session_manager.h"
#include "audio/audio_interruption_manager.h"
#include "audio/microphone_routing_manager.h"
#include "audio/sound_manager.h"
#include "core/english_variant.h"
#include "formatting/smart_formatting_settings.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "dictation/dictation.h"
#include "history/transcript_history_settings.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_display_name.h"
#include "platform/desktop/application.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_bridge.h"
#include "text/deterministic_smart_formatting_settings.h"
#include "ui/ide/ide_extension_install_coordinator.h"
#include "ui/keyboard/key_binding_settings_view_controller.h"
#include "ui/keyboard/key_binding_window_presenter.h"
#include "ui/keyboard/paste_last_transcript_settings_view_controller.h"
#include "ui/keyboard/sticky_key_settings_view_controller.h"
#include "ui/settings/settings_services.h"
#include "ui/settings/settings_tab_settings.h"

#include <QPointer>

namespace {

const QString cloudId = QStringLiteral("cloud");
const QString localId = QStringLiteral("local");
const QString localName = QStringLiteral("Local (on-device)");
const QString cloudName = QStringLiteral("Cloud");
const QString sourceSettings = QStringLiteral("settings");

void postAppSettingsDidChange() {
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}

}  // namespace

SettingsViewModel::SettingsViewModel(QObject* parent) : QObject(parent) {
  // Reading only: opening the tab writes nothing and sends nothing.
  smartFormattingAllModes_ = SmartFormattingSettings::smartFormattingForAllModes();
  cloudWhisperEnabled_ = RecognitionSettings::cloudWhisperEnabled();
  isMuted_ = SoundManager::shared().isMuted();
  audioInterruptionMode_ = rawValue(AudioInterruptionManager::mode());
  hideFromDock_ = SettingsTabSettings::hideFromDock();
  shareUsageData_ = AccountSettings::shareUsageData();
  logSessionContent_ = AccountSettings::adminSessionContentLogging();
  selectedLanguageCode_ = ModelManager::selectedLanguage();
  selectedPerformanceTier_ = ModelManager::readSelectedPerformanceTier();
  smartFormattingEnabled_ = SmartFormattingSettings::isEnabled();
  englishVariantId_ = EnglishVariant::selectedId();
  storeTranscriptHistory_ = TranscriptHistorySettings::isStorageEnabled();
  spokenPunctuationEnabled_ = DeterministicSmartFormattingSettings::isEnabled();

  refreshKeyNames();
  syncPasteLastTranscriptShortcutDisplay();
  refreshMicrophoneUI();
  // On a Wayland session the desktop's shortcuts are the keys.
  connect(&GlobalShortcutsPortal::shared(), &GlobalShortcutsPortal::stateChanged, this, [this] {
    refreshKeyNames();
    syncPasteLastTranscriptShortcutDisplay();
  });
  // On wlroots the compositor's bindings are; asked again as Settings opens.
  connect(&CompositorBindings::shared(), &CompositorBindings::changed, this, [this] {
    refreshKeyNames();
    syncPasteLastTranscriptShortcutDisplay();
  });
  CompositorBindings::shared().refresh();
  for (const auto& [id, name] : ModelManager::allTiers()) availableTiers_.push_back({id, name});
  for (const LanguageEntry& entry : ModelManager::sortedLanguages())
    availableLanguages_.push_back({entry.id, entry.displayName()});
}

SettingsViewModel::~SettingsViewModel() = default;

void SettingsViewModel::setSmartFormattingAllModes(bool on) {
  store(smartFormattingAllModes_, on, &SettingsViewModel::smartFormattingAllModesChanged);
  SmartFormattingSettings::setSmartFormattingForAllModes(on);
  Telemetry::trackEvent(EventType::settingLiveDictationAIFormattingToggled,
                        {{"enabled", on}, {"scope", QStringLiteral("all_modes")}});
}

void SettingsViewModel::setCloudWhisperEnabled(bool on) {
  store(cloudWhisperEnabled_, on, &SettingsViewModel::cloudWhisperEnabledChanged);
  RecognitionSettings::setCloudWhisperEnabled(on);
  RecognitionSettings::setHasChosenEngine(true);
  const bool localRecommended = ModelManager::recommendedEngineIsLocal(ModelManager::detectHardwareProcessorKey());
  Telemetry::trackEvent(EventType::settingCloudWhisperToggled,
                        {{"enabled", on}, {"source", sourceSettings}, {"recommended", on != localRecommended}});
}

void SettingsViewModel::setIsMuted(bool muted) {
  store(isMuted_, muted, &SettingsViewModel::isMutedChanged);
  SoundManager::shared().setMuted(muted);
  Telemetry::trackEvent(EventType::settingMuteToggled, {{"muted", muted}});
}

void SettingsViewModel::setIsAudioPermissionAlertPresented(bool presented) {
  store(isAudioPermissionAlertPresented_, presented, &SettingsViewModel::isAudioPermissionAlertPresentedChanged);
}

void SettingsViewModel::setAudioInterruptionMode(const QString& raw) {
  const QString previous = audioInterruptionMode_;
  store(audioInterruptionMode_, raw, &SettingsViewModel::audioInterruptionModeChanged);
  const std::optional<AudioInterruptionMode> mode = audioInterruptionModeFromRawValue(raw);
  if (!mode) return;
  AudioInterruptionManager::setMode(*mode);
  Telemetry::trackEvent(EventType::settingAudioInterruptionChanged, {{"mode", rawValue(*mode)}});
  if (*mode != AudioInterruptionMode::pause) return;

  const QString pause = rawValue(AudioInterruptionMode::pause);
  const QString fallback = previous == pause ? rawValue(AudioInterruptionMode::none) : previous;
  QPointer<SettingsViewModel> self(this);
  SettingsDesktop::shared().requestSystemAudioRecording([self, fallback](bool granted) {
    if (granted || !self) return;
    self->setAudioInterruptionMode(fallback);
    self->setIsAudioPermissionAlertPresented(true);
  });
}

void SettingsViewModel::setHideFromDock(bool hide) {
  store(hideFromDock_, hide, &SettingsViewModel::hideFromDockChanged);
  SettingsTabSettings::shared().setHideFromDock(hide);
  Application::shared().setActivationPolicy(hide ? Application::ActivationPolicy::accessory
                                                 : Application::ActivationPolicy::regular);
  if (!hide) Application::shared().activate();
  Telemetry::trackEvent(EventType::settingHideFromDockToggled, {{"hidden", hide}});
  postAppSettingsDidChange();
}

void SettingsViewModel::setShareUsageData(bool share) {
  store(shareUsageData_, share, &SettingsViewModel::shareUsageDataChanged);
  AccountSettings::shared().setShareUsageData(share);
  Telemetry::trackEvent(EventType::settingShareUsageDataToggled, {{"enabled", share}});
  CrashReportController::applyConsent();
  postAppSettingsDidChange();
}

void SettingsViewModel::setLogSessionContentForTroubleshooting(bool on) {
  store(logSessionContent_, on, &SettingsViewModel::logSessionContentForTroubleshootingChanged);
  AccountSettings::shared().setAdminSessionContentLogging(on);
  UserSessionManager::shared().recomputeSessionContentLoggingGate();
  postAppSettingsDidChange();
}

void SettingsViewModel::setSmartFormattingEnabled(bool on) {
  store(smartFormattingEnabled_, on, &SettingsViewModel::smartFormattingEnabledChanged);
  SmartFormattingSettings::setEnabled(on);
  // The local formatting model and its server are not part of this build,
  // so a local backend has nothing to start.
  Telemetry::trackEvent(EventType::smartFormattingToggle,
                        {{"enabled", on},
                         {"source", sourceSettings},
                         {"backend", rawValue(SmartFormattingSettings::backend())}});
}

void SettingsViewModel::setEnglishVariantId(const QString& id) {
  store(englishVariantId_, id, &SettingsViewModel::englishVariantIdChanged);
  EnglishVariant::select(id);
}

void SettingsViewModel::setStoreTranscriptHistoryOnDevice(bool on) {
  store(storeTranscriptHistory_, on, &SettingsViewModel::storeTranscriptHistoryOnDeviceChanged);
  TranscriptHistorySettings::shared().setStorageEnabled(on);
  Telemetry::trackEvent(EventType::settingTranscriptStorageToggled, {{"enabled", on}});
}

void SettingsViewModel::setSpokenPunctuationEnabled(bool on) {
  store(spokenPunctuationEnabled_, on, &SettingsViewModel::spokenPunctuationEnabledChanged);
  DeterministicSmartFormattingSettings::setEnabled(on);
  postAppSettingsDidChange();
}

QString SettingsViewModel::selectedLanguageName() const { return ModelManager::languageName(selectedLanguageCode_); }

QString SettingsViewModel::selectedTierDisplayName() const {
  return ModelManager::tierDisplayName(selectedPerformanceTier_);
}

QString SettingsViewModel::dictationEngineLabel() const { return cloudWhisperEnabled_ ? cloudName : localName; }

QString SettingsViewModel::dictationEngineDescription() {
  return ModelManager::localEngineAvailable()
             ? QStringLiteral("On your computer where your voice never leaves your device, or in the cloud for higher "
                              "accuracy.")
             : QStringLiteral("This computer can't run on-device models, so your voice is transcribed in the cloud. "
                              "It's deleted immediately, never stored, and never used to train AI.");
}

SettingsOptions SettingsViewModel::availableEngines() {
  const QString processor = ModelManager::detectHardwareProcessorKey();
  if (!ModelManager::localEngineAvailable(processor))
    return {{localId, localName + QStringLiteral("  ·  Not supported on this computer")}, {cloudId, cloudName}};
  const QString recommended = QStringLiteral("  ·  Recommended for this computer");
  const bool localRecommended = ModelManager::recommendedEngineIsLocal(processor);
  return {{localId, localRecommended ? localName + recommended : localName},
          {cloudId, localRecommended ? cloudName : cloudName + recommended}};
}

QSet<QString> SettingsViewModel::unavailableEngineIds() {
  return ModelManager::localEngineAvailable() ? QSet<QString>{} : QSet<QString>{localId};
}

SettingsOptions SettingsViewModel::englishVariantOptions() {
  SettingsOptions options;
  for (const SpellingVariantOption& option : EnglishVariant::pickerOptions()) options.push_back({option.id, option.label});
  return options;
}

QString SettingsViewModel::englishVariantLabel() const {
  for (const SettingsOption& option : englishVariantOptions())
    if (option.id == englishVariantId_) return option.name;
  return QString(EnglishVariant::autoLabel);
}

void SettingsViewModel::refreshKeyNames() {
  const GlobalShortcutsPortal& portal = GlobalShortcutsPortal::shared();
  const DesktopSession session = DesktopSession::detect();
  // Hyprland's portal names no trigger: its binds, below, name the shortcut.
  const bool hyprland = session.compositor == DesktopSession::Compositor::hyprland;
  store(pushToTalkKeyName_, KeyDisplayName::shownKey(HotkeyRole::pushToTalk),
        &SettingsViewModel::pushToTalkKeyNameChanged);
  store(handsFreeKeyName_, KeyDisplayName::shownKey(HotkeyRole::handsFree),
        &SettingsViewModel::handsFreeKeyNameChanged);
  // What the desktop did with our shortcuts, in the catalogue's words.
  QString note;
  if (portal.state() == GlobalShortcutsPortal::State::declined) {
    note = ErrorMessageCatalog::shared().message(QStringLiteral("shortcuts_declined"));
  } else if (portal.state() == GlobalShortcutsPortal::State::bound && !portal.isBound(QStringLiteral("push-to-talk")) &&
             !hyprland) {
    note = ErrorMessageCatalog::shared().message(QStringLiteral("shortcut_unset"));
  } else if (portal.isInUse() && askedToChangeInDesktop_) {
    note = ErrorMessageCatalog::shared().message(QStringLiteral("shortcuts_change_in_desktop"));
  }
  store(desktopShortcutsNote_, note, &SettingsViewModel::desktopShortcutsNoteChanged);
  // A portal that failed (or never answered) binds nothing either.
  const bool noPortal = session.isWayland() && (portal.state() == GlobalShortcutsPortal::State::unavailable ||
                                                portal.state() == GlobalShortcutsPortal::State::failed);
  // The compositor runs the program by name when it is on PATH.
  const QString program = QStandardPaths::findExecutable(QStringLiteral("zoved")).isEmpty()
                              ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("zoved"))
                              : QStringLiteral("zoved");
  QString lines;
  if (noPortal) {
    lines = compositorShortcutLines(session, program);
  } else if (portal.isInUse() && !portal.isBound(QStringLiteral("push-to-talk"))) {
    lines = portalShortcutLines(session);
  }
  store(compositorShortcutLines_, lines, &SettingsViewModel::compositorShortcutLinesChanged);
  const bool tools = ToolRun::installed(QStringLiteral("wtype")) && ToolRun::installed(QStringLiteral("wl-copy"));
  store(typingPathText_, session.isWayland() ? session.insertionPathText(tools) : QString(),
        &SettingsViewModel::compositorShortcutLinesChanged);
  store(continuousKeyName_, KeyDisplayName::shownKey(HotkeyRole::continuous),
        &SettingsViewModel::continuousKeyNameChanged);
}

void SettingsViewModel::syncPasteLastTranscriptShortcutDisplay() {
  store(pasteLastDisplay_, KeyDisplayName::shownPasteLastKey(),
        &SettingsViewModel::pasteLastTranscriptShortcutDisplayChanged);
}

void SettingsViewModel::refreshMicrophoneUI() {
  store(micPermissionGranted_, SettingsDesktop::shared().isMicrophoneAuthorized(),
        &SettingsViewModel::micPermissionGrantedChanged);
  store(accessibilityGranted_, SettingsDesktop::shared().isAccessibilityAuthorized(),
        &SettingsViewModel::accessibilityGrantedChanged);
  MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
  SettingsOptions rows;
  for (const auto& [id, title] : routing.menuOptionRows()) rows.push_back({id, title});
  const MicrophoneSelection saved = routing.savedSelection();
  QString label = rows.empty() ? QStringLiteral("Microphone") : rows.back().name;
  for (const SettingsOption& row : rows) {
    if (MicrophoneRoutingManager::selectionMatches(row.id, saved)) {
      label = row.name;
      break;
    }
  }
  store(micMenuItems_, std::move(rows), &SettingsViewModel::micMenuItemsChanged);
  store(micSelectionLabel_, label, &SettingsViewModel::micSelectionLabelChanged);
}

void SettingsViewModel::refreshTranscriptStorageSetting() {
  const bool stored = TranscriptHistorySettings::isStorageEnabled();
  if (stored != storeTranscriptHistory_) setStoreTranscriptHistoryOnDevice(stored);
}

namespace {

// The program as one word of a shell command line: as it is when nothing
// in it is special to a shell, else in single quotes.
QString shellWord(const QString& program) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%=,-]+$"));
  if (plain.match(program).hasMatch()) return program;
  QString quoted = program;
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// sway's exec: its config parser takes a double-quoted command whole and
// reads a backslash there as an escape, so a quoted program goes inside
// double quotes with the shell's backslash written twice.
QString swayExec(const QString& program, const char* arguments) {
  const QString word = shellWord(program);
  const QString command = word + QLatin1Char(' ') + QLatin1String(arguments);
  if (word == program) return command;
  QString escaped = command;
  escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

}  // namespace

QString SettingsViewModel::compositorShortcutLines(const DesktopSession& session, const QString& path) {
  using Compositor = DesktopSession::Compositor;
  // A double quote, a backslash, a '#' (a comment in Hyprland's config) or
  // a line break survives no desktop's parser: the program by name then.
  static const QRegularExpression unwritable(QStringLiteral("[\"\\\\#\\n\\r]"));
  const QString program = path.contains(unwritable) ? QStringLiteral("zoved") : path;
  const QString word = shellWord(program);
  switch (session.compositor) {
    case Compositor::sway:
    case Compositor::wlroots:
      // Without --no-repeat a held binding runs about 25 times a second.
      return QStringLiteral(
                 "bindsym --no-repeat Ctrl+Alt+d exec %1\n"
                 "bindsym --release Ctrl+Alt+d exec %2\n"
                 "bindsym --no-repeat Ctrl+Alt+h exec %3\n"
                 "bindsym --no-repeat Ctrl+Alt+v exec %4\n"
                 "bindsym --no-repeat Ctrl+Alt+m exec %5")
          .arg(swayExec(program, "--dictation start"), swayExec(program, "--dictation stop"),
               swayExec(program, "--hands-free toggle"), swayExec(program, "--paste-last"),
               swayExec(program, "--meeting toggle"));
    case Compositor::hyprland:
      return QStringLiteral(
                 "bind = CTRL ALT, D, exec, %1 --dictation start\n"
                 "bindr = CTRL ALT, D, exec, %1 --dictation stop\n"
                 "bind = CTRL ALT, H, exec, %1 --hands-free toggle\n"
                 "bind = CTRL ALT, V, exec, %1 --paste-last\n"
                 "bind = CTRL ALT, M, exec, %1 --meeting toggle")
          .arg(word);
    case Compositor::gnome:
      return QStringLiteral(
                 "Settings > Keyboard > View and Customise Shortcuts > Custom Shortcuts: add a shortcut with the "
                 "command \"%1 --hands-free toggle\" (custom shortcuts fire on press only, so push-to-talk is "
                 "hands-free here), and one with \"%1 --paste-last\".")
          .arg(word);
    case Compositor::kde:
      return QStringLiteral(
                 "System Settings > Keyboard > Shortcuts > Add New > Command or Script: \"%1 --hands-free toggle\" "
                 "and \"%1 --paste-last\".")
          .arg(word);
    case Compositor::other:
      return QStringLiteral("Bind these commands in your desktop's keyboard shortcut settings: \"%1 --hands-free "
                            "toggle\", \"%1 --paste-last\".")
          .arg(word);
    case Compositor::x11: break;
  }
  return {};
}

QString SettingsViewModel::portalShortcutLines(const DesktopSession& session) {
  if (session.compositor != DesktopSession::Compositor::hyprland) return {};
  // A global bind sends the shortcut's press and its release alike.
  return QStringLiteral(
      "# Hyprland's portal holds Zoved's shortcuts; `hyprctl globalshortcuts` lists them, with the app id to put "
      "before each colon where it shows one.\n"
      "bind = CTRL ALT, D, global, :push-to-talk\n"
      "bind = CTRL ALT, H, global, :hands-free\n"
      "bind = CTRL ALT, V, global, :paste-last\n"
      "bind = CTRL ALT, M, global, :meeting");
}

void SettingsViewModel::copyCompositorShortcutLines() {
  // Through the clipboard's one owner, in turn with the pastes; the window
  // does not wait for it.
  (void)PasteboardQueue::shared().writeString(compositorShortcutLines_);
}

bool SettingsViewModel::changeInDesktop() {
  GlobalShortcutsPortal& portal = GlobalShortcutsPortal::shared();
  if (!portal.isInUse()) return false;
  // The desktop's own dialog where it has one; otherwise, or when the
  // desktop does not take the call, where to go.
  const auto sayWhere = [this] {
    askedToChangeInDesktop_ = true;
    refreshKeyNames();
  };
  if (!portal.configure(this, [sayWhere](bool opened) {
        if (!opened) sayWhere();
      })) {
    sayWhere();
  }
  return true;
}

void SettingsViewModel::changePushToTalkKey() {
  if (changeInDesktop()) return;
  Telemetry::trackEvent(EventType::hotkeyChangeDialogOpened);
  KeyBindingWindowPresenter::present(QStringLiteral("Change Push-to-talk Key"),
                                     [] { return new KeyBindingSettingsViewController(); });
}

void SettingsViewModel::changeHandsFreeKey() {
  if (changeInDesktop()) return;
  Telemetry::trackEvent(EventType::stickyKeyChangeDialogOpened);
  KeyBindingWindowPresenter::present(QStringLiteral("Change Hands-free Key"),
                                     [] { return new StickyKeySettingsViewController(HotkeyRole::handsFree); });
}

void SettingsViewModel::changeContinuousKey() {
  Telemetry::trackEvent(EventType::continuousKeyChangeDialogOpened);
  KeyBindingWindowPresenter::present(QStringLiteral("Change Continuous Dictation Key"),
                                     [] { return new StickyKeySettingsViewController(HotkeyRole::continuous); });
}

void SettingsViewModel::changePasteLastTranscriptShortcut() {
  if (changeInDesktop()) return;
  KeyBindingWindowPresenter::present(QStringLiteral("Paste Last Transcript Shortcut"),
                                     [] { return new PasteLastTranscriptSettingsViewController(); });
}

void SettingsViewModel::microphoneSelected(const QString& id) {
  MicrophoneRoutingManager::shared().setSelectionFromMenu(id, QStringLiteral("settings_dashboard"));
  refreshMicrophoneUI();
}

void SettingsViewModel::grantMicrophoneAccess() {
  // The answer may come on any thread; the rows are re-read on the main one.
  QPointer<SettingsViewModel> self(this);
  SettingsDesktop::shared().requestMicrophonePermission([self](bool granted) {
    MainQueue::async([self, granted] {
      if (!self) return;
      self->refreshMicrophoneUI();
      if (granted) {
        if (Dictation* dictation = Dictation::shared()) dictation->initializeAudioIfNeeded();
      }
    });
  });
}


void SettingsViewModel::dictationEngineSelected(const QString& id) {
  const bool wantsCloud = id == cloudId;
  if (wantsCloud == cloudWhisperEnabled_) return;
  if (wantsCloud) {
    setCloudWhisperEnabled(true);
    return;
  }
  if (!ModelManager::localEngineAvailable(ModelManager::detectHardwareProcessorKey())) return;
  const QString modelId = ModelManager::currentFastModelId();
  QPointer<SettingsViewModel> self(this);
  auto finish = [self, modelId] {
    if (!self) return;
    if (ModelManager::readSelectedPerformanceTier() != ModelManager::tierFast)
      self->applyPerformanceTierChange(ModelManager::tierFast, modelId);
    self->setCloudWhisperEnabled(false);
  };
  if (ModelManager::shared().isModelAvailable(modelId)) {
    finish();
  } else {
    ModelDownloadPresenter::shared().present(modelId, finish);
  }
}

void SettingsViewModel::languageSelected(const QString& code) {
  if (code == selectedLanguageCode_) return;
  Telemetry::trackEvent(EventType::languageChangeClicked);
  const QString modelId = ModelManager::modelIdForLanguage(code, ModelManager::detectHardwareProcessorKey());
  if (ModelManager::shared().isModelAvailable(modelId)) {
    applyLanguageChange(code, modelId);
    return;
  }
  QPointer<SettingsViewModel> self(this);
  ModelDownloadPresenter::shared().present(modelId, [self, code, modelId] {
    if (self) self->applyLanguageChange(code, modelId);
  });
}

void SettingsViewModel::performanceTierSelected(const QString& tier) {
  if (tier == selectedPerformanceTier_) return;
  const QString modelId =
      ModelManager::modelIdForLanguage(ModelManager::selectedLanguage(), ModelManager::detectHardwareProcessorKey(), tier);
  if (ModelManager::shared().isModelAvailable(modelId)) {
    applyPerformanceTierChange(tier, modelId);
    return;
  }
  QPointer<SettingsViewModel> self(this);
  ModelDownloadPresenter::shared().present(modelId, [self, tier, modelId] {
    if (self) self->applyPerformanceTierChange(tier, modelId);
  });
}

void SettingsViewModel::applyLanguageChange(const QString& code, const QString& modelId) {
  ModelManager::shared().setLanguageAndModel(code);
  WhisperBridge::setLanguage(ModelManager::whisperLanguageCode(code, modelId));
  reloadModelInDictation();
  syncProfile();
  store(selectedLanguageCode_, code, &SettingsViewModel::selectedLanguageCodeChanged);
  Telemetry::trackEvent(EventType::languageChanged,
                        {{"language_code", code}, {"model_id", modelId}, {"source", sourceSettings}});
}

void SettingsViewModel::applyPerformanceTierChange(const QString& tier, const QString& modelId) {
  ModelManager::shared().setPerformanceTierAndUpdateModel(tier);
  WhisperBridge::setLanguage(ModelManager::whisperLanguageCode(ModelManager::selectedLanguage(), modelId));
  reloadModelInDictation();
  syncProfile();
  store(selectedPerformanceTier_, tier, &SettingsViewModel::selectedPerformanceTierChanged);
  Telemetry::trackEvent(EventType::performanceChanged,
                        {{"tier", tier}, {"model_id", modelId}, {"source", sourceSettings}});
}

void SettingsViewModel::reloadModelInDictation() {
  if (Dictation* dictation = Dictation::shared()) dictation->reinitializeModel();
}

// Sends the new language, model and tier to the account service; skipped by
// the session while nobody is signed in.
void SettingsViewModel::syncProfile() {
  UserSessionManager::shared().updateUserProfile(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

void SettingsViewModel::installIDEExtension() {
  Telemetry::trackEvent(EventType::ideExtensionPromptShown, {{"trigger", QStringLiteral("dashboard")}});
  if (IDEExtensionInstallCoordinator* installer = IDEExtensionInstallCoordinator::current()) installer->run();
}
