/*
 * Queues a desktop notice on the main thread and writes an error to the log if it cannot be shown.
 */
#include "core/damaged_store_notice.h"

#include "core/error_message_catalog.h"
#include "platform/desktop/user_notifications.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"

namespace DamagedStoreNotice {

void show(const QString& summary, const QString& code) {
  // Both texts are captured by value because the caller's references may be gone when the block
  // runs.
  MainQueue::async([summary, code] {
    if (UserNotifications::show(summary, ErrorMessageCatalog::shared().message(code))) return;
    static const Log log(QStringLiteral("storage"));
    log.error(QStringLiteral("A notice that %1 was replaced could not be shown").arg(code));
  });
}

}  // namespace DamagedStoreNotice
