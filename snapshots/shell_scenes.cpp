/*
 * Builds the dashboard shell, the sidebar's states and a sheet of tab icons without any live
 * service. The shell and the sidebars get their dependencies through options structs, filled here
 * with a local support chat and callbacks that return constants. Chats and views are parented to
 * the scene's root widget, so deleting the root frees them. The icon sheet paints itself from the
 * shared theme.
 */
#include "snapshots/shell_scenes.h"

#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/sidebar_view.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/kit/nav_item.h"
#include "ui/kit/tab_icons.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

// No service behind it: the support chat of a fixture, owned by its scene.
SupportChatController* fixtureChat(QObject* owner, bool unread) {
  auto* chat = new SupportChatController();
  chat->setParent(owner);
  chat->setHasUnread(unread);
  return chat;
}

SidebarView* sidebar(QWidget* parent, DashboardTab tab, DashboardFeatureSwitches switches, bool unread) {
  SidebarView::Options options;
  // The switches are captured by value because the sidebar may call this after the function has
  // returned, when the parameter is gone.
  options.switches = [switches] { return switches; };
  options.supportChat = fixtureChat(parent, unread);
  // Yields no address for any channel, so the scene does not depend on the configured links.
  options.socialURL = [](AppConfig::SocialChannel) { return std::optional<QUrl>(); };
  auto* view = new SidebarView(std::move(options), parent);
  view->setSelectedTab(tab);
  return view;
}

class IconSheet : public QWidget {
 public:
  static constexpr int kCell = 48;
  static constexpr int kColumns = 5;

  IconSheet() {
    // Five columns plus an empty cell at either side give 7 × 48 = 336 wide; two sizes in two
    // states make four rows, 4 × 48 = 192 high. Another size or state in the paint loops needs
    // more rows here.
    setFixedSize(kColumns * kCell + 2 * kCell, 4 * kCell);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const Theme& theme = Theme::shared();
    painter.fillRect(rect(), theme.color(ColorToken::contentBackground));
    int row = 0;
    for (const qreal size : {15.0, 30.0}) {
      for (const bool active : {true, false}) {
        const QColor color = ZovedNavItem::foreground(active);
        for (int column = 0; column < kColumns; ++column) {
          const QRectF cell(kCell + column * kCell, row * kCell, kCell, kCell);
          // Centres the icon in its cell: the first cell spans 48 to 96, so its centre is 72 and a
          // 15 pt icon starts at 64.5.
          const QRectF icon(cell.center().x() - size / 2, cell.center().y() - size / 2, size, size);
          switch (column) {
            case 0: TabIcons::paintHome(painter, icon, color, false); break;
            // Home takes two columns, one for either value of its last argument, which is why four
            // icons need five columns.
            case 1: TabIcons::paintHome(painter, icon, color, true); break;
            case 2: TabIcons::paintDictionary(painter, icon, color); break;
            case 3: TabIcons::paintSettings(painter, icon, color); break;
            case 4: TabIcons::paintAccount(painter, icon, color); break;
          }
        }
        ++row;
      }
    }
  }
};

}  // namespace

std::unique_ptr<QWidget> dashboardShellScene(std::function<QWidget*(QWidget* host)> makeBanner) {
  auto root = std::make_unique<QWidget>();
  AppShellView::Options options;
  // The root has to exist before the options are filled, since it owns the chat the shell is
  // given.
  options.supportChat = fixtureChat(root.get(), false);
  options.makeBanner = std::move(makeBanner);
  auto* shell = new AppShellView(std::move(options), root.get());
  auto* layout = new QHBoxLayout(root.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell);
  root->setFixedSize(KeyboardShortcutWindow::standardSize);
  return root;
}

std::unique_ptr<QWidget> makeDashboardShell() {
  return dashboardShellScene([](QWidget*) -> QWidget* { return nullptr; });
}

std::unique_ptr<QWidget> makeSidebarStates() {
  auto row = std::make_unique<QWidget>();
  auto* layout = new QHBoxLayout(row.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(24);
  layout->addWidget(sidebar(row.get(), DashboardTab::home, {false, false}, false));
  layout->addWidget(sidebar(row.get(), DashboardTab::settings, {true, true}, true));
  layout->addWidget(sidebar(row.get(), DashboardTab::helpCenter, {true, false}, false));
  // Three sidebars and the two gaps between them; the 24 must match the layout's spacing above, or
  // the sidebars no longer get their exact width.
  row->setFixedSize(3 * SidebarView::kWidth + 2 * 24, 640);
  return row;
}

std::unique_ptr<QWidget> makeTabIcons() { return std::make_unique<IconSheet>(); }
