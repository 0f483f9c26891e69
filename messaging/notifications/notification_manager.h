#pragma once

#include "messaging/notifications/notification_rules.h"
#include "platform/base/notification_center.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class NotificationStateStore;
class Timer;

// The application's desktop notices: the engagement notices (milestones,
// daily and weekly summaries, nudges) with their schedule and daily cap, and
// the meeting notices. Every notice passes the authorisation gate; a click
// routes through the handler the shell sets. Main thread only.
//
// Its work is split over source files by concern:
//   notification_manager.cpp    authorisation, delivery, clicks, meeting notices
//   notification_scheduler.cpp  the rule list, the timers, evaluation, catch-up
class NotificationManager {
 public:
  static NotificationManager& shared();

  NotificationManager();
  ~NotificationManager();
  NotificationManager(const NotificationManager&) = delete;
  NotificationManager& operator=(const NotificationManager&) = delete;

  // User-info keys of a notice that opens the dashboard when clicked.
  static inline const QString openTabKey = QStringLiteral("open_tab");
  static inline const QString openItemKey = QStringLiteral("open_item");
  // The "View Stats" button of the DAILY, WEEKLY and MILESTONE notices.
  static inline const QString viewStatsActionID = QStringLiteral("VIEW_STATS");
  static inline const QString promptedKey = QStringLiteral("zoved.notifications.prompted");

  // What a click leads to; set by the shell, which knows the dashboard. Both
  // run on the main thread and are read at click time.
  //   openFromUserInfo: the notice itself was clicked (its user info)
  //   showDashboard: "View Stats" was clicked
  struct Routes {
    std::function<void(const QVariantMap& userInfo)> openFromUserInfo;
    std::function<void()> showDashboard;
  };
  void setRoutes(Routes routes);

  // Authorisation. Reports the status at once when it is known; on Linux a
  // notification server owning its name on the session bus is the grant.
  enum class AuthorizationStatus { notDetermined = 0, denied = 1, authorized = 2 };
  void requestAuthorizationIfNeeded(const QString& source = QStringLiteral("on_demand"),
                                    std::function<void(AuthorizationStatus)> completion = {});

  // Scheduling (launch: configure() once).
  void configure();
  void scheduleDailyEvaluation();
  void scheduleWeeklyEvaluation();
  // The tray's debug items.
  void runDailyEvaluation(const QDateTime& now);
  void runWeeklyEvaluation(const QDateTime& now);
  // After every recorded dictation.
  void checkMilestonesIfNeeded(const QDateTime& now);

  // Meeting notices.
  void postMeetingCapWarningNotification(int minutesLeft);
  void postMeetingStoppedNotification(const QString& body, std::optional<QUuid> itemID);
  // `kind` is the item kind's raw value: "meeting", else a transcriber item.
  void postMeetingResultNotification(const QString& kind, bool succeeded, const QString& title,
                                     std::optional<QUuid> itemID);

  // The rules in evaluation order (highest priority first).
  const std::vector<std::unique_ptr<NotificationRule>>& rules() const { return rules_; }

 private:
  enum class Scope { allButWeekly, weeklyOnly, milestonesOnly };

  // Delivery side.
  struct Content;  // a meeting notice
  void deliver(const Content& content);
  void ensureAuthorizedThen(std::function<void()> deliver);
  // Marks the user as asked (the desktop has no prompt), then reads the grant.
  AuthorizationStatus authorizationStatus() const;
  // Tells the desktop side which buttons each category's notices carry.
  void registerCategories();
  void postNotification(const NotificationPayload& payload);
  void handleResponse(const QString& actionID, const QVariantMap& userInfo);

  // Scheduling side.
  void buildRules();
  void evaluateAndSend(const QDateTime& now, Scope scope);
  void catchUpIfNeeded();
  void handleWake();
  void handleSessionDidBecomeActive();

  std::vector<std::unique_ptr<NotificationRule>> rules_;
  std::unique_ptr<Timer> dailyTimer_;
  std::unique_ptr<Timer> weeklyTimer_;
  bool configured_ = false;
  // Scheduling side: the session's wake and unlock moments, and a liveness
  // mark for their main-queue deliveries.
  ObserverToken wakeObserver_;
  ObserverToken sessionActiveObserver_;
  std::shared_ptr<int> schedulerAlive_ = std::make_shared<int>(0);
  // Shared with the clicks of notices still on screen, which may outlive us.
  std::shared_ptr<Routes> routes_ = std::make_shared<Routes>();
};
