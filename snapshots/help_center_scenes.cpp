#include "snapshots/help_center_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "ui/dashboard/help_center_tab.h"
#include "ui/dashboard/support_chat_controller.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>

namespace {

// The content column beside the 200 pt sidebar in a 960 × 640 window.

// Nobody is signed in here, so the chat never loads: pressed, it reads
// "Opening…" until the event loop runs its load, then fails.
class HelpCenterOpeningScene : public HelpCenterTabView {
 public:
  using HelpCenterTabView::HelpCenterTabView;

 protected:
  // Pressed from the event loop's turn that lays the scene out, so the load
  // it starts is still waiting for the next turn when the scene is drawn.
  void showEvent(QShowEvent* event) override {
    HelpCenterTabView::showEvent(event);
    QTimer::singleShot(0, this, &HelpCenterTabView::openChat);
  }
};

template <class Page = HelpCenterTabView>
std::unique_ptr<HelpCenterTabView> helpCenterPage(bool unread, bool pressChat) {
  auto* chat = new SupportChatController();
  chat->setHasUnread(unread);
  std::unique_ptr<HelpCenterTabView> view = std::make_unique<Page>(*chat);
  chat->setParent(view.get());
  view->setFixedSize(kDashboardPageSize);
  if (pressChat) view->openChat();
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeHelpCenter() { return helpCenterPage(true, false); }

std::unique_ptr<QWidget> makeHelpCenterOpening() { return helpCenterPage<HelpCenterOpeningScene>(false, false); }

std::unique_ptr<QWidget> makeHelpCenterFailed() {
  auto view = helpCenterPage(false, true);
  for (int turn = 0; turn < 100 && !view->chatFailed(); ++turn) QCoreApplication::processEvents();
  return view;
}
