#include "snapshots/help_center_scenes.h"

#include "ui/dashboard/help_center_tab.h"
#include "ui/dashboard/support_chat_controller.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace {

// The content column beside the 200 pt sidebar in a 960 × 640 window.
constexpr QSize kPageSize(760, 640);

// A chat that takes its time: the scene is rendered long before it loads.
class SlowChatBackend : public SupportChatBackend {
 public:
  QCoro::Task<bool> load() override {
    co_await QCoro::sleepFor(std::chrono::hours(1));
    co_return true;
  }
};

// A chat that cannot be reached.
class UnreachableChatBackend : public SupportChatBackend {
 public:
  QCoro::Task<bool> load() override { co_return false; }
};

std::unique_ptr<QWidget> page(std::shared_ptr<SupportChatBackend> backend, bool unread, bool pressChat) {
  auto* chat = new SupportChatController(std::move(backend));
  chat->setHasUnread(unread);
  auto view = std::make_unique<HelpCenterTabView>(*chat);
  chat->setParent(view.get());
  view->setFixedSize(kPageSize);
  if (pressChat) view->openChat();
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeHelpCenter() { return page(std::make_shared<UnreachableChatBackend>(), true, false); }

std::unique_ptr<QWidget> makeHelpCenterOpening() { return page(std::make_shared<SlowChatBackend>(), false, true); }

std::unique_ptr<QWidget> makeHelpCenterFailed() {
  return page(std::make_shared<UnreachableChatBackend>(), false, true);
}
