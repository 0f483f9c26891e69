#include "snapshots/help_center_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "ui/dashboard/help_center_tab.h"
#include "ui/dashboard/support_chat_controller.h"

#include <QVBoxLayout>

#include <coroutine>
#include <memory>
#include <utility>

namespace {

// The content column beside the 200 pt sidebar in a 960 × 640 window.

// A chat that is still loading while the scene shows. Its load waits on a
// gate the scene opens as it goes away, so nothing is left suspended.
class Gate {
 public:
  // What the load awaits; it may be copied on its way to the coroutine, so
  // it only points at the gate.
  struct Wait {
    Gate* gate;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const noexcept { gate->waiting_ = waiting; }
    void await_resume() const noexcept {}
  };

  Wait wait() { return Wait{this}; }
  void open() {
    if (auto waiting = std::exchange(waiting_, {})) waiting.resume();
  }

 private:
  std::coroutine_handle<> waiting_;
};

class SlowChatBackend : public SupportChatLoader {
 public:
  explicit SlowChatBackend(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  QCoro::Task<bool> load() override {
    const std::shared_ptr<Gate> gate = gate_;
    co_await gate->wait();
    co_return false;
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// Opens the gate before the page goes, while the page can still hear the
// chat's last change.
class OpeningScene : public QWidget {
 public:
  explicit OpeningScene(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~OpeningScene() override { gate_->open(); }
  OpeningScene(const OpeningScene&) = delete;
  OpeningScene& operator=(const OpeningScene&) = delete;

 private:
  std::shared_ptr<Gate> gate_;
};

// A chat that cannot be reached.
class UnreachableChatBackend : public SupportChatLoader {
 public:
  QCoro::Task<bool> load() override { co_return false; }
};

std::unique_ptr<QWidget> helpCenterPage(std::shared_ptr<SupportChatLoader> backend, bool unread, bool pressChat) {
  auto* chat = new SupportChatController(std::move(backend));
  chat->setHasUnread(unread);
  auto view = std::make_unique<HelpCenterTabView>(*chat);
  chat->setParent(view.get());
  view->setFixedSize(kDashboardPageSize);
  if (pressChat) view->openChat();
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeHelpCenter() { return helpCenterPage(std::make_shared<UnreachableChatBackend>(), true, false); }

std::unique_ptr<QWidget> makeHelpCenterOpening() {
  auto gate = std::make_shared<Gate>();
  auto scene = std::make_unique<OpeningScene>(gate);
  auto* layout = new QVBoxLayout(scene.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(helpCenterPage(std::make_shared<SlowChatBackend>(gate), false, true).release());
  scene->setFixedSize(kDashboardPageSize);
  return scene;
}

std::unique_ptr<QWidget> makeHelpCenterFailed() {
  return helpCenterPage(std::make_shared<UnreachableChatBackend>(), false, true);
}
