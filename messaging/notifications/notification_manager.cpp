/*
 * Puts notices on the desktop and brings clicks on them back into the application. Engagement
 * payloads enter through postNotification and meeting notices through deliver; both go through
 * ensureAuthorizedThen, which runs its callback only while a notification server is present, and
 * both build a Notice with a fresh UUID in its identifier. Clicks travel the other way: the
 * handler installed by the constructor hands them to handleResponse, which queues the matching
 * route on the main queue. The routes live in a shared object that queued clicks hold weakly, so a
 * click that runs after the manager is gone does nothing.
 */
#include "messaging/notifications/notification_manager.h"

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/desktop/user_notifications.h"

namespace {

// A function-local static, so the log is built on first use and not during static initialisation,
// when other globals may not exist yet.
const Log& deliveryNoticesLog() {
  static const Log log(QStringLiteral("notifications"));
  return log;
}

// The freedesktop sound theme's sound for a new message: the desktop's
// usual notification sound.
const QString deliveryNoticeSoundName = QStringLiteral("message-new-instant");

// The tab is put in unconditionally, so the result is never empty and deliver marks such a notice
// as clickable. The item key is left out when there is no id; otherwise it carries the UUID in
// upper case without braces, and a reader of the key has to expect that form.
QVariantMap deliveryOpeningUserInfo(const QString& tab, const std::optional<QUuid>& itemID) {
  QVariantMap userInfo{{NotificationManager::openTabKey, tab}};
  if (itemID) userInfo.insert(NotificationManager::openItemKey, itemID->toString(QUuid::WithoutBraces).toUpper());
  return userInfo;
}

}  // namespace

// What differs between the meeting notices; deliver adds the sound, the unique identifier and the
// click flag.
struct NotificationManager::Content {
  QString title;
  QString body;
  QString category;
  // Also decides whether the notice can be clicked: deliver offers a click only when this map has
  // entries.
  QVariantMap userInfo;
  // Goes in front of a new UUID, so an identifier still shows which kind of notice it belongs to,
  // as in "meeting_stopped_" followed by the UUID.
  QString identifierPrefix;
  QString failureLine;  // followed by the error's text
};

NotificationManager& NotificationManager::shared() { return SharedInstances::get<NotificationManager>(); }

NotificationManager::NotificationManager() {
  // Done here and not in configure(), so that rules() and a milestone check already have the full
  // list before scheduling starts.
  buildRules();
  // The handler holds a plain pointer to this manager, so it must not stay installed longer than
  // the manager lives; the destructor replaces it with an empty one.
  UserNotifications::setResponseHandler(
      [this](const QString& actionID, const QVariantMap& userInfo) { handleResponse(actionID, userInfo); });
}

NotificationManager::~NotificationManager() {
  // The desktop side may outlive us (tests reset the shared services).
  UserNotifications::setResponseHandler({});
}

// Assigns into the existing Routes object instead of swapping the pointer. Clicks already queued
// hold a weak reference to that object, so they see the new handlers; a new object would make
// their lock() fail.
void NotificationManager::setRoutes(Routes routes) { *routes_ = std::move(routes); }

// The desktop asks the user nothing: a notification server owning its name
// on the session bus is the grant, and the status is always known. The
// prompted flag is still kept, so the first check counts as the one prompt.
NotificationManager::AuthorizationStatus NotificationManager::authorizationStatus() const {
  // A read with a side effect: although the method is const, the first call stores the prompted
  // flag. Later calls find it set and write nothing.
  UserDefaults& defaults = UserDefaults::standard();
  if (!defaults.boolValue(promptedKey)) defaults.setBool(promptedKey, true);
  // An answer other than true counts as denied, so notDetermined never comes from here. The server
  // is asked on each call, which lets a server that starts later be picked up without a restart.
  return UserNotifications::serverAvailable() == true ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
}

// Completes synchronously: the completion, if one was given, has run by the time this returns.
// deliver relies on that. The source appears only in the log line.
void NotificationManager::requestAuthorizationIfNeeded(const QString& source,
                                                       std::function<void(AuthorizationStatus)> completion) {
  const AuthorizationStatus status = authorizationStatus();
  deliveryNoticesLog().info(
      QStringLiteral("Auth status (pre-request): %1 source=%2").arg(QString::number(static_cast<int>(status)), source));
  if (completion) completion(status);
}

// Runs the callback at most once and before returning. When the first reading is not authorized,
// the request path reads the status a second time, so a server that appeared in between still gets
// the notice; otherwise the notice is dropped with a log line and is not kept for later.
void NotificationManager::ensureAuthorizedThen(std::function<void()> deliver) {
  const AuthorizationStatus status = authorizationStatus();
  deliveryNoticesLog().info(QStringLiteral("ensureAuthorizedThen: status=%1").arg(static_cast<int>(status)));
  if (status == AuthorizationStatus::authorized) {
    deliver();
    return;
  }
  requestAuthorizationIfNeeded(QStringLiteral("pre_send"), [deliver = std::move(deliver)](AuthorizationStatus after) {
    deliveryNoticesLog().info(
        QStringLiteral("ensureAuthorizedThen (post-request): status=%1").arg(static_cast<int>(after)));
    if (after == AuthorizationStatus::authorized) {
      deliver();
    } else {
      deliveryNoticesLog().info(QStringLiteral("Not authorized; skipping delivery"));
    }
  });
}

void NotificationManager::postNotification(const NotificationPayload& payload) {
  // The payload is captured by value, so this callback does not depend on the caller's object.
  // Unlike deliver, this path sets neither a sound nor the click flag and leaves both at the
  // Notice defaults.
  ensureAuthorizedThen([payload] {
    UserNotifications::Notice notice;
    notice.title = payload.title;
    notice.body = payload.body;
    notice.category = payload.category;
    notice.userInfo = payload.userInfo;
    notice.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The completion captures only the category text and not the manager, so it can run after the
    // manager is gone. An error present means the post failed; none means it was accepted.
    UserNotifications::post(notice, [category = payload.category](std::optional<QString> error) {
      if (error) {
        deliveryNoticesLog().error(QStringLiteral("Failed to add notification: %1").arg(*error));
      } else {
        deliveryNoticesLog().info(QStringLiteral("Notification posted: %1").arg(category));
      }
    });
  });
}

void NotificationManager::registerCategories() {
  // One action list shared by the daily, weekly and milestone categories. Its identifier is the
  // one handleResponse compares against, so a button added here needs a branch there too, or
  // pressing it does nothing.
  const QList<UserNotifications::Action> viewStats{{viewStatsActionID, QStringLiteral("View Stats")}};
  UserNotifications::setCategories({{NotificationCategories::nudge, {}},
                                    {NotificationCategories::daily, viewStats},
                                    {NotificationCategories::weekly, viewStats},
                                    {NotificationCategories::milestone, viewStats},
                                    {NotificationCategories::meetingReady, {}}});
}

// Navigation touches the dashboard: always on the main thread, after the
// desktop's callback has returned.
void NotificationManager::handleResponse(const QString& actionID, const QVariantMap& userInfo) {
  // Taken before queueing, so the queued work refers to the routes and never to the manager
  // itself.
  const std::weak_ptr<Routes> weakRoutes = routes_;
  // The View Stats button ignores the user info and just shows the dashboard; a click on the
  // notice itself passes the user info on, so the right tab and item can open. Other action
  // identifiers fall through without effect.
  if (actionID == viewStatsActionID) {
    MainQueue::async([weakRoutes] {
      const std::shared_ptr<Routes> routes = weakRoutes.lock();
      // Either route may be unset, for instance when a click arrives before setRoutes was called,
      // and calling an empty std::function would throw.
      if (routes && routes->showDashboard) routes->showDashboard();
    });
  } else if (actionID == UserNotifications::defaultActionID) {
    MainQueue::async([weakRoutes, userInfo] {
      const std::shared_ptr<Routes> routes = weakRoutes.lock();
      if (routes && routes->openFromUserInfo) routes->openFromUserInfo(userInfo);
    });
  }
}

void NotificationManager::postMeetingCapWarningNotification(int minutesLeft) {
  deliveryNoticesLog().info(QStringLiteral("Posting meeting cap warning (%1 min left)").arg(minutesLeft));
  // Only the value 1 takes the singular sentence. With 5 the text reads "in 5 minutes"; 0 would
  // also take the plural form.
  const QString body =
      minutesLeft == 1
          ? QStringLiteral("This meeting reaches its length limit in 1 minute and will be saved automatically.")
          : QStringLiteral("This meeting reaches its length limit in ") + QString::number(minutesLeft) +
                QStringLiteral(" minutes and will be saved automatically.");
  // Empty category and empty user info: the warning has no buttons and leads nowhere when clicked.
  deliver(Content{QStringLiteral("Recording stops soon"), body, {}, {}, QStringLiteral("meeting_cap_warning_"),
                  QStringLiteral("Failed to post meeting cap warning: ")});
}

void NotificationManager::postMeetingStoppedNotification(const QString& body, std::optional<QUuid> itemID) {
  deliveryNoticesLog().info(QStringLiteral("Posting meeting stopped notification"));
  // Uses the meeting-ready category although nothing is ready yet; that category is registered
  // without buttons. Without an item id the click still carries the "meetings" tab.
  deliver(Content{QStringLiteral("Recording stopped"), body, NotificationCategories::meetingReady,
                  deliveryOpeningUserInfo(QStringLiteral("meetings"), itemID), QStringLiteral("meeting_stopped_"),
                  QStringLiteral("Failed to post meeting stopped notification: ")});
}

void NotificationManager::postMeetingResultNotification(const QString& kind, bool succeeded, const QString& title,
                                                        std::optional<QUuid> itemID) {
  deliveryNoticesLog().info(
      QStringLiteral("Posting meeting result notification (kind=%1 ok=%2)").arg(kind, succeeded ? QStringLiteral("1") : QStringLiteral("0")));
  // Any kind other than "meeting" is treated as a transcription, in both the heading and the tab
  // to open. For example, kind "meeting" with a failure and the title "Standup" gives the heading
  // "Meeting processing failed" and the body "Standup could not be processed. Click to see
  // details."
  const bool isMeeting = kind == QLatin1String("meeting");
  QString heading;
  if (isMeeting) {
    heading = succeeded ? QStringLiteral("Meeting notes ready") : QStringLiteral("Meeting processing failed");
  } else {
    heading = succeeded ? QStringLiteral("Transcription ready") : QStringLiteral("Transcription failed");
  }
  const QString body = title + (succeeded ? QStringLiteral(" has finished processing. Click to view.")
                                          : QStringLiteral(" could not be processed. Click to see details."));
  // Successes and failures share category and identifier prefix, so only heading and body tell
  // them apart.
  deliver(Content{heading, body, NotificationCategories::meetingReady,
                  deliveryOpeningUserInfo(isMeeting ? QStringLiteral("meetings") : QStringLiteral("transcriber"), itemID),
                  QStringLiteral("meeting_ready_"), QStringLiteral("Failed to post meeting notification: ")});
}

void NotificationManager::deliver(const Content& content) {
  // Capturing by reference holds only because ensureAuthorizedThen runs the callback before it
  // returns, while the caller's temporary Content is still alive. If authorisation ever became
  // asynchronous, the content would have to be copied, as postNotification does.
  ensureAuthorizedThen([&] {
    UserNotifications::Notice notice;
    notice.title = content.title;
    notice.body = content.body;
    notice.soundName = deliveryNoticeSoundName;
    notice.category = content.category;
    notice.userInfo = content.userInfo;
    // A new identity each time, so repeated notices stand side by side.
    notice.identifier = content.identifierPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // A notice without somewhere to open (the cap warning) offers no click.
    notice.offersClick = !content.userInfo.isEmpty();
    // May run after deliver has returned, so it takes its own copy of the failure text instead of
    // referring to the content. Success is not logged here.
    UserNotifications::post(notice, [failureLine = content.failureLine](std::optional<QString> error) {
      if (error) deliveryNoticesLog().error(failureLine + *error);
    });
  });
}
