#include "ui/dashboard/support_chat_controller.h"

#include "core/notification_names.h"
#include "platform/notification_center.h"
#include "platform/shared_instances.h"

namespace {

class NoSupportChat : public SupportChatLoader {
 public:
  QCoro::Task<bool> load() override { co_return false; }
};

}  // namespace

SupportChatController& SupportChatController::shared() { return SharedInstances::get<SupportChatController>(); }

SupportChatController::SupportChatController(std::shared_ptr<SupportChatLoader> backend)
    : backend_(backend ? std::move(backend) : std::make_shared<NoSupportChat>()) {}

void SupportChatController::setHasUnread(bool unread) {
  if (hasUnread_ == unread) return;
  hasUnread_ = unread;
  Q_EMIT hasUnreadChanged();
  NotificationCenter::defaultCenter().post(NotificationName::supportChatUnreadChanged);
}

void SupportChatController::setOpen(bool open) {
  if (isOpen_ == open) return;
  isOpen_ = open;
  Q_EMIT isOpenChanged();
}

void SupportChatController::setOpening(bool opening) {
  if (isOpening_ == opening) return;
  isOpening_ = opening;
  Q_EMIT isOpeningChanged();
}

QCoro::Task<bool> SupportChatController::open() { return runOpen(QPointer(this), backend_); }

QCoro::Task<bool> SupportChatController::runOpen(QPointer<SupportChatController> self,
                                                 std::shared_ptr<SupportChatLoader> backend) {
  if (self->isOpening_) co_return self->isOpen_;
  self->setOpening(true);
  const bool loaded = co_await backend->load();
  if (!self) co_return false;
  if (loaded) {
    self->setHasUnread(false);
    self->setOpen(true);
    backend->openPage();
  }
  self->setOpening(false);
  co_return loaded;
}

void SupportChatController::hide() {
  if (!isOpen_) return;
  setOpen(false);
  backend_->closePage();
}
