#pragma once

#include <QString>

// Names of the notifications that cross subsystems, posted on
// NotificationCenter::defaultCenter().
namespace NotificationName {

inline const QString remoteConfigUpdated = QStringLiteral("zoved.remoteConfigUpdated");
inline const QString appSettingsDidChange = QStringLiteral("zoved.appSettingsDidChange");
inline const QString authenticationStateChanged = QStringLiteral("authenticationStateChanged");
inline const QString userDidLogout = QStringLiteral("userDidLogout");
inline const QString accountActivationRequested = QStringLiteral("accountActivationRequested");
inline const QString showDashboardRequested = QStringLiteral("showDashboardRequested");
inline const QString permissionStateChanged = QStringLiteral("permissionStateChanged");
inline const QString microphoneRoutingStateDidChange = QStringLiteral("microphoneRoutingStateDidChange");
inline const QString keyBindingDidChange = QStringLiteral("zoved.keyBindingDidChange");
inline const QString pasteLastTranscriptShortcutDidChange =
    QStringLiteral("zoved.pasteLastTranscriptShortcutDidChange");
inline const QString dictationAppStateChanged = QStringLiteral("dictationAppStateChanged");
inline const QString continuousStateChanged = QStringLiteral("continuousStateChanged");
inline const QString audioLevelUpdated = QStringLiteral("audioLevelUpdated");
inline const QString transcriptInjectedText = QStringLiteral("zoved.transcriptInjectedText");
inline const QString statsUpdated = QStringLiteral("statsUpdated");
// A forced upgrade was announced (the update alerts); nobody observes it yet.
inline const QString forceUpgradeRequired = QStringLiteral("forceUpgradeRequired");
inline const QString transcriptHistoryDidChange = QStringLiteral("zoved.transcriptHistoryDidChange");
inline const QString transcriptHistoryPersistenceDidChange =
    QStringLiteral("zoved.transcriptHistoryPersistenceDidChange");
inline const QString transcriptHistoryMenuRefreshNeeded = QStringLiteral("zoved.transcriptHistoryMenuRefreshNeeded");
// A speech-model download of the classic model screen: "progress" (0 to 1)
// and "modelName"; "modelName" on completion; "error" on failure.
inline const QString modelDownloadProgress = QStringLiteral("zoved.modelDownloadProgress");
inline const QString modelDownloadCompleted = QStringLiteral("zoved.modelDownloadCompleted");
inline const QString modelDownloadFailed = QStringLiteral("zoved.modelDownloadFailed");
inline const QString modelConfigUpdated = QStringLiteral("zoved.modelConfigUpdated");
inline const QString supportChatUnreadChanged = QStringLiteral("zoved.supportChatUnreadChanged");
inline const QString meetConfigDidChange = QStringLiteral("meetConfigDidChange");
inline const QString meetingHistoryDidChange = QStringLiteral("meetingHistoryDidChange");
inline const QString meetingSessionStateChanged = QStringLiteral("meetingSessionStateChanged");
inline const QString meetingSettingsDidChange = QStringLiteral("meetingSettingsDidChange");
inline const QString meetingSuggestionDidChange = QStringLiteral("meetingSuggestionDidChange");
// A watched call application started or stopped using the microphone;
// "bundleID" (text) and "using" (Boolean).
inline const QString meetAppMicUsageChanged = QStringLiteral("meetAppMicUsageChanged");
inline const QString dashboardDeepLinkApplied = QStringLiteral("dashboardDeepLinkApplied");
// A workspace's sorted snapshot was rebuilt; "rootId" and "generation".
inline const QString contextWorkspaceSnapshotRebuilt = QStringLiteral("contextWorkspaceSnapshotRebuilt");
// An editor named another workspace active; "rootId".
inline const QString contextActiveWorkspaceChanged = QStringLiteral("contextActiveWorkspaceChanged");

}  // namespace NotificationName
