#include "snapshots/support_chat_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "ui/dashboard/help_center_tab.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/dashboard/support_chat_panel.h"
#include "ui/kit/theme.h"

#include <QPainter>

namespace {

// Stands in for the chat's web page: the page's own background.
class SupportChatBlankPage : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::shared().color(ColorToken::cardBackground));
  }
};

}  // namespace

std::unique_ptr<QWidget> makeSupportChatPanel() {
  auto* chat = new SupportChatController();
  auto view = std::make_unique<HelpCenterTabView>(*chat);
  chat->setParent(view.get());
  view->setFixedSize(kDashboardPageSize);
  auto* panel = new SupportChatPanel(chat, view.get());
  // The host hands a page back rather than deleting it; this one goes
  // with the scene.
  auto* page = new SupportChatBlankPage();
  QObject::connect(view.get(), &QObject::destroyed, [page] { delete page; });
  panel->host()->setWebView(page);
  const int width = SupportChatPanel::outerWidth();
  panel->setGeometry(kDashboardPageSize.width() - width, 0, width, kDashboardPageSize.height());
  return view;
}
