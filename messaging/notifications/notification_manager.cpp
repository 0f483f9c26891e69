#include "messaging/notifications/notification_manager.h"

#include "platform/desktop_notifications.h"
#include "platform/log.h"
#include "platform/clock.h"
#include "platform/shared_instances.h"

namespace {

const Log& notificationsLog() {
  static const Log log(QStringLiteral("notifications"));
  return log;
}

const QString meetingReadyCategory = QStringLiteral("MEETING_READY");
// The freedesktop sound theme's sound for a new message: the desktop's
// usual notification sound.
const QString noticeSoundName = QStringLiteral("message-new-instant");

QVariantMap openingUserInfo(const QString& tab, const std::optional<QUuid>& itemID) {
  QVariantMap userInfo{{NotificationManager::openTabKey, tab}};
  if (itemID) userInfo.insert(NotificationManager::openItemKey, itemID->toString(QUuid::WithoutBraces).toUpper());
  return userInfo;
}

}  // namespace

struct NotificationManager::Content {
  QString title;
  QString body;
  QString category;
  QVariantMap userInfo;
  QString identifierPrefix;
  QString failureLine;  // followed by the error's text
};

NotificationManager& NotificationManager::shared() { return SharedInstances::get<NotificationManager>(); }

NotificationManager::NotificationManager() { buildRules(); }
NotificationManager::~NotificationManager() = default;

void NotificationManager::setRoutes(Routes routes) { *routes_ = std::move(routes); }

void NotificationManager::requestAuthorizationIfNeeded(const QString&, std::function<void(AuthorizationStatus)> completion) {
  const bool served = DesktopNotifications::serverAvailable() == true;
  if (completion) completion(served ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
}

void NotificationManager::postNotification(const NotificationPayload&) {}

void NotificationManager::registerCategories() {}

void NotificationManager::handleResponse(const QString&, const QVariantMap&) {}

void NotificationManager::postMeetingCapWarningNotification(int minutesLeft) {
  notificationsLog().info(QStringLiteral("Posting meeting cap warning (%1 min left)").arg(minutesLeft));
  const QString body =
      minutesLeft == 1
          ? QStringLiteral("This meeting reaches its length limit in 1 minute and will be saved automatically.")
          : QStringLiteral("This meeting reaches its length limit in ") + QString::number(minutesLeft) +
                QStringLiteral(" minutes and will be saved automatically.");
  deliver(Content{QStringLiteral("Recording stops soon"), body, {}, {}, QStringLiteral("meeting_cap_warning_"),
                  QStringLiteral("Failed to post meeting cap warning: ")});
}

void NotificationManager::postMeetingStoppedNotification(const QString& body, std::optional<QUuid> itemID) {
  notificationsLog().info(QStringLiteral("Posting meeting stopped notification"));
  deliver(Content{QStringLiteral("Recording stopped"), body, meetingReadyCategory,
                  openingUserInfo(QStringLiteral("meetings"), itemID), QStringLiteral("meeting_stopped_"),
                  QStringLiteral("Failed to post meeting stopped notification: ")});
}

void NotificationManager::postMeetingResultNotification(const QString& kind, bool succeeded, const QString& title,
                                                        std::optional<QUuid> itemID) {
  notificationsLog().info(
      QStringLiteral("Posting meeting result notification (kind=%1 ok=%2)").arg(kind).arg(succeeded ? 1 : 0));
  const bool isMeeting = kind == QLatin1String("meeting");
  QString heading;
  if (isMeeting) {
    heading = succeeded ? QStringLiteral("Meeting notes ready") : QStringLiteral("Meeting processing failed");
  } else {
    heading = succeeded ? QStringLiteral("Transcription ready") : QStringLiteral("Transcription failed");
  }
  const QString body = title + (succeeded ? QStringLiteral(" has finished processing. Click to view.")
                                          : QStringLiteral(" could not be processed. Click to see details."));
  deliver(Content{heading, body, meetingReadyCategory,
                  openingUserInfo(isMeeting ? QStringLiteral("meetings") : QStringLiteral("transcriber"), itemID),
                  QStringLiteral("meeting_ready_"), QStringLiteral("Failed to post meeting notification: ")});
}

// The desktop asks no permission: a notification server on the session bus
// is the grant, and without one the notice is dropped.
void NotificationManager::ensureAuthorizedThen(std::function<void()> deliver) {
  if (DesktopNotifications::serverAvailable() != true) {
    notificationsLog().info(QStringLiteral("No notification server; skipping delivery"));
    return;
  }
  deliver();
}

void NotificationManager::deliver(const Content& content) {
  ensureAuthorizedThen([&] {
    DesktopNotifications::Notice notice;
    notice.title = content.title;
    notice.body = content.body;
    notice.soundName = noticeSoundName;
    notice.category = content.category;
    // A new identity each time, so repeated notices stand side by side.
    notice.identifier = content.identifierPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // A notice without somewhere to open (the cap warning) offers no click.
    if (!content.userInfo.isEmpty()) {
      notice.onClick = [weakRoutes = std::weak_ptr<Routes>(routes_), userInfo = content.userInfo] {
        const std::shared_ptr<Routes> routes = weakRoutes.lock();
        if (routes && routes->openFromUserInfo) routes->openFromUserInfo(userInfo);
      };
    }
    DesktopNotifications::post(notice, [failureLine = content.failureLine](std::optional<QString> error) {
      if (error) notificationsLog().error(failureLine + *error);
    });
  });
}
