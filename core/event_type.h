/*
 * Declares the telemetry vocabulary: the events, their categories, the reasons for an upload, and
 * the list of info events that are always sent. Each enumeration has a function that gives its
 * text and one that parses it, the latter returning an empty optional for unknown text. The events
 * have a fixed category each, looked up and not passed in. The numeric values of EventType serve
 * as indexes into a table in the source file, so the declaration order here is part of the
 * contract. Use the text form for anything that leaves the process.
 */
#pragma once

#include <QString>

#include <optional>
#include <set>
#include <vector>

// The severity class of an event. Within each section of EventType the cases are grouped in this
// same order, success first and info last, with unused classes left out. Keep that grouping when
// adding a case, so that the enumeration and the table remain easy to compare.
enum class EventCategory { success, error, warning, info };
QString eventCategoryRawValue(EventCategory category);
// Expects the exact lower-case text that eventCategoryRawValue produces.
std::optional<EventCategory> eventCategoryFromRawValue(const QString& raw);

// The reason sent with a usage-statistics upload.
enum class SyncEventType : int { appLaunch, periodic, initialAuth };
QString syncEventTypeRawValue(SyncEventType type);
// Accepts "app_launch", "periodic" and "initial_auth" only. An event's wire name is not accepted
// merely for being in the catalogue.
std::optional<SyncEventType> syncEventTypeFromRawValue(const QString& raw);

// The telemetry catalogue. Each case's wire name is its name in snake case
// (settingLiveDictationAIFormattingToggled keeps "ai" as one word).
enum class EventType : int {
  // Application lifecycle and shell
  appRelaunchSuccess,
  appRelaunchFailed,
  userBannerShown,
  userBannerCtaClicked,
  userBannerCodeCopied,
  userBannerDismissed,
  // Has the value 6, being the seventh case. Inserting a case shifts the value of each one after
  // it, so the matching table row must go in at the same place and the numbers should not be
  // stored.
  appLaunch,
  appShutdown,
  appRelaunchAttempt,
  hideToBackground,
  closeWindow,
  mainViewLoaded,
  settingsButtonClick,
  dataSharingToggle,
  deepLinkReceived,
  legalLinkClicked,
  socialLinkClicked,
  pasteLastTranscriptTriggered,

  // Engine start-up
  modelInitSuccess,
  audioInitSuccess,
  modelReinitSuccess,
  modelInitFailure,
  audioInitFailure,
  modelReinitFailed,
  modelInitAttempt,
  audioInitAttempt,
  modelReinitAttempt,

  // Account, sign-in and session
  emailSubmitSuccess,
  otpSubmitSuccess,
  otpResendSuccess,
  userProfileUpdateSuccess,
  logoutConfirm,
  emailSubmitError,
  emailValidationFailed,
  otpSubmitError,
  otpResendError,
  profileValidationFailed,
  userProfileUpdateFailed,
  networkErrorSignup,
  networkErrorOtp,
  networkErrorSessionSync,
  sessionValidationFailed,
  sessionRefreshFailed,
  emailSubmitAttempt,
  otpSubmitAttempt,
  otpResendAttempt,
  userProfileUpdateAttempt,
  logoutAttempt,
  cloudSttAuthRefresh,

  // Onboarding
  onboardingActivationSuccess,
  onboardingComplete,
  setupDownloadCompleted,
  dictationTestCompleted,
  // Classed as success, like dictationTestCompleted, so a count of successes includes users who
  // skipped the test.
  dictationTestSkipped,
  onboardingActivationFailure,
  setupDownloadFailed,
  onboardingScreenViewed,
  onboardingAbandoned,
  permissionsIncompleteAlertShown,
  dictationTestNoHotkeyTrigger,
  onboardingSignupOpened,
  onboardingActivationAttempt,
  onboardingViewLoaded,
  onboardingBackClicked,
  onboardingWelcomeGetStartedClicked,
  onboardingSigninViewLoaded,
  onboardingSigninClicked,
  onboardingUserInfoViewLoaded,
  onboardingCustomizeViewLoaded,
  onboardingCustomizeFinishClicked,
  onboardingTutorialViewLoaded,
  onboardingTutorialContinueClicked,
  onboardingModelSelectionViewLoaded,
  modelSelectionCompleted,
  onboardingSetupViewLoaded,
  setupRetryClicked,
  setupFallbackClicked,
  dictationTestStarted,
  dictationTestStateChanged,

  // Permissions
  microphonePermissionStatus,
  microphonePermissionResponse,
  microphonePermissionGranted,
  accessibilityPermissionStatus,
  accessibilityPermissionResponse,
  // Classed as success, whereas microphonePermissionRequestClicked is info. The two permission
  // flows can't be compared by category alone.
  accessibilityPermissionRequestClicked,
  accessibilityPermissionDialogShown,
  accessibilityPermissionSettingsOpened,
  accessibilityPermissionGranted,
  microphonePermissionDenied,
  accessibilityPermissionDialogCancelled,
  permissionDeniedAccessibility,
  permissionDeniedMicrophone,
  permissionRevokedAccessibility,
  microphonePermissionRequestClicked,
  microphonePermissionDialogShown,

  // Dictation
  dictationStartSuccess,
  transcriptionSuccess,
  textInjectionSuccess,
  dictationQueueStuck,
  transcriptionFailed,
  transcriptionContextNil,
  textInjectionFailed,
  dictationBlockedNoPermissions,
  dictationBlockedNotAuthenticated,
  dictationBlockedModelNotReady,
  dictationBlockedBusy,
  dictationBlockedReadOnlyLaunch,
  dictationSessionTimeout,
  dictationIdleTimeout,
  dictationTapDiscarded,
  dictationOverlap,
  dictationQueueWaitLimit,
  dictationQueueLostOnQuit,
  transcriptionEmpty,
  transcriptionAudioTooShort,
  textInjectionFallback,
  // A warning despite its name, so filtering on the error category leaves it out.
  livePasteActivationFailed,
  dictationStartAttempt,
  dictationStop,
  dictationQueued,
  dictationQueueSettled,
  dictationQueueDrained,
  continuousBoxDisplayed,
  continuousBoxHidden,
  continuousBoxMoved,
  continuousBoxManualEdit,

  // Cloud speech-to-text
  cloudWhisperFailed,
  cloudSttRetryNoRefresh,
  // Info, unlike transcriptionSuccess, and absent from the built-in always-sent names, while
  // cloudWhisperFellBackToLocal is among them.
  cloudWhisperSucceeded,
  cloudWhisperFellBackToLocal,
  cloudLiveTrippedToLocal,

  // Audio input and microphone routing
  audioDeviceChangeSuccess,
  audioBufferOverflow,
  audioRecordingStartFailed,
  audioNoInputChannels,
  audioConverterFailed,
  audioConversionError,
  audioDeviceChangeFailed,
  micRoutingSessionDeviceDisconnected,
  audioBufferEmpty,
  audioDeviceChangeDetected,
  audioDeviceListChanged,
  micRoutingDeviceListRefreshed,
  micRoutingSelectionChanged,
  micRoutingIdleFallbackApplied,
  micRoutingSpecificRestoredAfterReconnect,
  micRoutingCaptureStarted,
  micRoutingCaptureStopped,
  micRoutingHardwareNotifyWhileRecording,

  // Hotkeys
  hotkeyChangeConfirm,
  stickyKeyChangeConfirm,
  continuousKeyChangeConfirm,
  meetingKeyChangeConfirm,
  keyListenerStartFailed,
  hotkeyChangeCancel,
  stickyKeyChangeCancel,
  continuousKeyChangeCancel,
  meetingKeyChangeCancel,
  keyListenerStarted,
  keyListenerStopped,
  hotkeyChangeDialogOpened,
  hotkeyChangeAttempt,
  stickyKeyChangeDialogOpened,
  stickyKeyChangeAttempt,
  continuousKeyChangeDialogOpened,
  continuousKeyChangeAttempt,
  meetingKeyChangeAttempt,

  // Speech models, languages and engine
  modelDownloadCompleted,
  languageChanged,
  performanceChanged,
  engineMigrationDownloadSucceeded,
  modelDownloadFailed,
  engineMigrationDownloadFailed,
  engineMigrationPromptShown,
  // A warning, although modelDownloadStarted and slmDownloadStarted are info.
  engineMigrationDownloadStarted,
  engineMigrationDownloadCancelled,
  modelDownloadStarted,
  modelDownloadRetried,
  modelDownloadSupportRequested,
  modelFallbackSelected,
  languageSelected,
  languageChangeClicked,
  englishVariantSelected,

  // Formatting
  smartFormattingCompleted,
  slmDownloadCompleted,
  slmModelAvailable,
  slmServerStarted,
  slmServerWarmupCompleted,
  slmDownloadFailed,
  slmServerStartFailed,
  slmServerTerminated,
  slmServerWarmupFailed,
  smartFormattingToggle,
  smartFormattingPreFilterResult,
  smartFormattingPostFilterResult,
  smartFormattingFallback,
  localCleanupCompleted,
  slmDownloadStarted,
  slmDownloadRetrying,

  // Memory and dictionary
  customWordsDialogOpened,
  customWordsDialogClosed,
  customWordsSaved,
  memoryTabViewed,
  memoryEditorOpened,
  memoryEditorCancelled,
  memorySaved,
  memoryDeleted,
  memorySortChanged,
  memorySearchToggled,
  memoryExpansionApplied,
  dictionaryWordAdded,
  dictionaryWordDeleted,
  dictionaryBulkEdit,

  // Settings
  settingMuteToggled,
  settingAudioInterruptionChanged,
  settingHideFromDockToggled,
  settingShareUsageDataToggled,
  settingTranscriptStorageToggled,
  // The exception to plain case conversion: its wire name is
  // "setting_live_dictation_ai_formatting_toggled". Names come from the table and are not
  // computed, so such spellings need no special handling.
  settingLiveDictationAIFormattingToggled,
  settingCloudWhisperToggled,

  // Editor extension
  ideExtensionInstallSuccess,
  ideExtensionInstallFailed,
  ideExtensionPromptShown,

  // Updates and installation
  appUpgradeAccepted,
  appUpgradeDownloaded,
  appMovedToApplications,
  appUpgradeError,
  dmgMoveFailed,
  appUpgradeDismissed,
  appUpgradeSkipped,
  appUpgradeRequiredShown,
  appUpgradeRequiredDeclined,
  appUpgradeOptionalShown,
  appUpgradeOptionalDeclined,
  dmgScreenShown,
  dmgScreenSkipped,
  dmgScreenHelpClicked,
  dmgScreenQuitClicked,
  dmgMoveStarted,
  appUpgradeCheckClicked,
  appUpgradeAvailable,

  // Meetings, transcriber and typing activity
  meetingUploadFailed,
  meetingMcpCallFailed,
  meetingRecovered,
  meetingAutoStopped,
  meetingTapRebuilt,
  meetingDiskRefused,
  meetingDiskStopped,
  meetingLiveFallback,
  meetingDetected,
  meetingSuggestionShown,
  meetingSuggestionAccepted,
  meetingSuggestionDismissed,
  meetingStarted,
  meetingStopped,
  meetingCancelled,
  meetingResumed,
  meetingMicMode,
  meetingParkedOffline,
  meetingUploadSucceeded,
  meetingResultReady,
  meetingLiveOpened,
  meetingLiveFirstWords,
  meetingLiveDone,
  meetingPartialResend,
  meetingSummaryRetry,
  meetingSummaryRegenerated,
  meetingSummaryExported,
  meetingChatAsked,
  meetingAudioPlayed,
  meetingRenamed,
  meetingSpeakerRenamed,
  meetingSpeakerToggle,
  // Not among the built-in always-sent names, and neither is meetingCorrectionReverted, unlike the
  // rename events just above.
  meetingWordCorrected,
  meetingCorrectionReverted,
  meetingTemplateChanged,
  meetingTemplateCreated,
  meetingTemplateDeleted,
  meetingMcpToggled,
  meetingMcpSetup,
  transcriberImport,
  typingDictationDaily,
};

// Requires a declared enumerator; the value is used as an array index without a check.
QString eventTypeRawValue(EventType event);
// None for a wire name outside the catalogue.
std::optional<EventType> eventTypeFromRawValue(const QString& raw);
// The same precondition applies. The answer is fixed for each event and doesn't depend on any
// setting.
EventCategory eventCategory(EventType event);
// Every event, in declaration order.
const std::vector<EventType>& allEventTypes();

// Info events sent even while the remote switch for info events is off.
namespace AlwaysSentInfoEvents {

// Being inline, this is one object shared by all source files that include the header. The
// functions below don't look the key up; names() receives the value as an argument.
inline const QString settingKey = QStringLiteral("events.always_send_info");

// Returns a reference to a set that lives until the program ends. Copy it before making changes,
// or call names() with no value to get a copy.
const std::set<QString>& defaultNames();
// None gives the built-in names; otherwise the comma-separated names, trimmed,
// empty entries dropped. Names are not checked against the catalogue.
std::set<QString> names(const std::optional<QString>& fromRemote);
// Sorted and joined with ",", the form kept in user defaults.
QString encode(const std::set<QString>& names);

}  // namespace AlwaysSentInfoEvents
