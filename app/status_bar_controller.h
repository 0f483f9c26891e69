#pragma once

#include "platform/base/log.h"
#include "platform/base/notification_center.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QMenu;
class StatusItem;
class UserSessionManager;

// One entry of the tray menu as the controller builds it; the QMenu is
// drawn from these, so the menu can be read without a tray host.
struct StatusMenuItem {
  // Key-equivalent modifier bits (the event-flag values).
  static constexpr std::uint64_t shiftMask = 0x20000;
  static constexpr std::uint64_t controlMask = 0x40000;
  static constexpr std::uint64_t optionMask = 0x80000;
  static constexpr std::uint64_t commandMask = 0x100000;

  bool isSeparator = false;
  QString title;
  QString action;  // the handler's name; empty: no action, shown disabled
  bool enabled = true;
  bool isOn = false;
  QVariant representedObject;
  QString keyEquivalent;
  std::uint64_t keyEquivalentModifierMask = commandMask;
  // A shortcut in the desktop's own words (its portal's trigger), shown in
  // place of the key equivalent.
  QString shortcutText;
  bool hasSubmenu = false;
  std::vector<StatusMenuItem> submenu;

  static StatusMenuItem separator() {
    StatusMenuItem item;
    item.isSeparator = true;
    return item;
  }
};

// Owns the tray item and its menu: dashboard, sign-in, paste-last, meeting
// notes, microphone choice, updates, quit and a hidden notification debug
// submenu. Rebuilt from scratch whenever a state it shows changes. Main
// thread only; its notification handlers may be called from any thread.
class StatusBarController : public QObject {
  Q_OBJECT

 public:
  enum class PasteLatestTranscriptOutcome { inserted, noTranscripts, leftOnClipboard, failed };

  // What the menu reads from and hands to the subsystems around it. An
  // unset entry reads as its default (accessibility granted, no meeting,
  // no unread reply) and its action does nothing.
  struct Services {
    std::function<bool()> isAccessibilityAuthorized;
    std::function<void()> requestAccessibilityPermission;
    std::function<bool()> isMeetingActive;
    std::function<void(QString source)> toggleMeeting;
    std::function<void()> showDashboard;
    std::function<void()> checkForUpdates;
    std::function<bool()> hasUnreadSupportReply;
    // Absent while there is no dictation controller.
    std::function<void(QString source, std::function<void(PasteLatestTranscriptOutcome)>)> pasteLatestTranscript;
    // Local notification rules and their state, for the debug submenu.
    std::function<void(QDateTime now)> runDailyEvaluation;
    std::function<void(QDateTime now)> runWeeklyEvaluation;
    std::function<void()> clearLastNotificationDay;
    std::function<void()> clearLastWeeklyKey;
    std::function<void()> clearHighestMilestoneNotified;
  };

  explicit StatusBarController(Services services = {});
  ~StatusBarController() override;

  StatusItem* nsStatusItem() const { return statusItem_.get(); }
  Services& services() { return services_; }

  std::function<void()> onInstallIDEExtension;
  // Shows a modal informational alert; replaceable so tests need no dialog.
  std::function<void(QString message, QString informativeText)> showInformationalAlert;

  void rebuildMenu();
  void updateTooltip();
  void refresh();

  // The menu as last built.
  const std::vector<StatusMenuItem>& menuItems() const { return menuItems_; }
  // Runs a menu item's action as a click would.
  void perform(const QString& action, const QVariant& representedObject = {});

  void scheduleRebuild();
  void supportChatUnreadChanged();

 private:
  void updateSupportDot();
  std::vector<StatusMenuItem> buildItems() const;
  StatusMenuItem pasteLastTranscriptItem() const;
  std::vector<StatusMenuItem> microphoneItems() const;
  static std::vector<StatusMenuItem> debugNotificationItems();
  void render(QMenu* menu, const std::vector<StatusMenuItem>& items);

  void showDashboard();
  void installIDEExtension();
  void pasteLastTranscript();
  void toggleMeetingNotes();
  void selectMicrophone(const QVariant& representedObject);
  void enableAccessibility();
  void checkForUpdates();
  void quit();
  void debugRunDailyEval();
  void debugRunWeeklyEval();
  void debugNudgeNoUsage();
  void debugNudgeLowUsage();
  void debugMilestone(qint64 milestone);
  void debugDailySummary();
  void debugWeeklySummary();
  void debugRequestNotifPermission();
  void debugOpenNotifSettings();

  Log log_;
  std::unique_ptr<StatusItem> statusItem_;
  UserSessionManager& sessionManager_;
  Services services_;
  std::unique_ptr<QMenu> menu_;
  std::vector<StatusMenuItem> menuItems_;
  std::vector<ObserverToken> observers_;
};
