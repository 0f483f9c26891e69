#include "snapshots/help_center_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "ui/dashboard/help_center_tab.h"
#include "ui/dashboard/support_chat_controller.h"

#include <QCoreApplication>

#include <memory>

namespace {

// The content column beside the 200 pt sidebar in a 960 × 640 window.

// Nobody is signed in here, so the chat never loads: pressed, it reads
// "Opening…" until the event loop runs its load, then fails.
std::unique_ptr<HelpCenterTabView> helpCenterPage(bool unread, bool pressChat) {
  auto* chat = new SupportChatController();
  chat->setHasUnread(unread);
  auto view = std::make_unique<HelpCenterTabView>(*chat);
  chat->setParent(view.get());
  view->setFixedSize(kDashboardPageSize);
  if (pressChat) view->openChat();
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeHelpCenter() { return helpCenterPage(true, false); }

std::unique_ptr<QWidget> makeHelpCenterOpening() { return helpCenterPage(false, true); }

std::unique_ptr<QWidget> makeHelpCenterFailed() {
  auto view = helpCenterPage(false, true);
  for (int turn = 0; turn < 100 && !view->chatFailed(); ++turn) QCoreApplication::processEvents();
  return view;
}
