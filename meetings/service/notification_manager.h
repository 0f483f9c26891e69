#pragma once

#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// The meeting notices on the desktop: a recording about to reach its length
// limit, a recording that stopped by itself, and the result of a meeting or
// transcriber item. Each call shows one notification at once; nothing is
// retried and the caller is never told whether it was shown. Main thread.
class NotificationManager {
 public:
  static NotificationManager& shared();

  // User-info keys of a notice that opens the dashboard when clicked.
  static inline const QString openTabKey = QStringLiteral("open_tab");
  static inline const QString openItemKey = QStringLiteral("open_item");

  // Receives the user info of a clicked notice; set by the shell, which
  // knows the dashboard. Read at click time.
  using ClickHandler = std::function<void(const QVariantMap& userInfo)>;
  void setClickHandler(ClickHandler handler);

  void postMeetingCapWarningNotification(int minutesLeft);
  void postMeetingStoppedNotification(const QString& body, std::optional<QUuid> itemID);
  // `kind` is the item kind's raw value: "meeting", else a transcriber item.
  void postMeetingResultNotification(const QString& kind, bool succeeded, const QString& title,
                                     std::optional<QUuid> itemID);

 private:
  struct Content {
    QString title;
    QString body;
    QString category;
    QVariantMap userInfo;
    QString identifierPrefix;
    QString failureLine;  // followed by the error's text
  };

  void ensureAuthorizedThen(const std::function<void()>& deliver);
  void deliver(const Content& content);

  // Shared with the clicks of notices still on screen, which may outlive us.
  std::shared_ptr<ClickHandler> clickHandler_ = std::make_shared<ClickHandler>();
};
