/*
 * Lays out the dashboard window's root and keeps it in step with the view model's tab. The
 * constructor makes the view model first, then the sidebar, banner host and content host. The
 * sidebar's selectTab callback only tells the view model; its selectedTabChanged signal then moves
 * the sidebar's selection, replaces the page and shows or deletes the chat panel. That panel and
 * the edge shadow lie outside the layouts, so this class sets their geometry and stacking by hand.
 */
#include "ui/dashboard/app_shell_view.h"

#include "ui/dashboard/sidebar_view.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/dashboard/user_banner_view.h"
#include "ui/dashboard/support_chat_panel.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The soft shadow the sidebar casts onto the content; clicks go through.
class EdgeShadow : public QWidget {
 public:
  explicit EdgeShadow(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, width(), 0);
    const QColor shadow = Theme::shared().color(ColorToken::sidebarEdgeShadow);
    QColor clear = shadow;
    // Same colour at zero alpha, so only the opacity changes across the strip.
    clear.setAlpha(0);
    gradient.setColorAt(0, shadow);
    gradient.setColorAt(1, clear);
    painter.fillRect(rect(), gradient);
  }
};

// A tab that has no page of its own yet: its title, where a page's title goes.
class PlaceholderPage : public QWidget {
 public:
  explicit PlaceholderPage(QString title) : title_(std::move(title)) {
    // The title is only painted, so the accessible name is what gives it to a screen reader.
    setAccessibleName(title_);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = Theme::shared().font(TypeToken::title);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    painter.setFont(font);
    painter.setPen(Theme::shared().color(ColorToken::textPrimary));
    // The rectangle starts at contentTop yet keeps the full height, so it runs past the bottom
    // edge; top alignment keeps that from moving the title.
    painter.drawText(QRectF(Spacing::contentH, Spacing::contentTop, width() - 2 * Spacing::contentH, height()),
                     Qt::AlignLeft | Qt::AlignTop, title_);
  }

 private:
  QString title_;
};

}  // namespace

AppShellView::AppShellView(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  supportChat_ = options_.supportChat ? options_.supportChat : &SupportChatController::shared();
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));

  // Takes a pending deep link now, as the window is made.
  viewModel_ = new AppShellViewModel(switches(), this);
  // The callbacks below are held by other objects, so they capture QPointers by value; once the
  // target is gone a call does nothing.
  QPointer<SupportChatController> chat = supportChat_;
  viewModel_->hideSupportChat = [chat] {
    if (chat) chat->hide();
  };

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  QPointer<AppShellViewModel> model = viewModel_;
  SidebarView::Options sidebarOptions;
  sidebarOptions.switches = switches();
  sidebarOptions.supportChat = supportChat_;
  sidebarOptions.checkForUpdates = options_.checkForUpdates;
  sidebarOptions.selectTab = [model](DashboardTab tab) {
    if (model) model->setSelectedTab(tab);
  };
  sidebar_ = new SidebarView(std::move(sidebarOptions), this);
  // The view model may already stand on a deep link's tab and emitted no signal for it, so the
  // sidebar is told here.
  sidebar_->setSelectedTab(viewModel_->selectedTab());
  row->addWidget(sidebar_);

  auto* column = new QVBoxLayout();
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bannerHost_ = new QWidget(this);
  auto* bannerLayout = new QVBoxLayout(bannerHost_);
  bannerLayout->setContentsMargins(0, 0, 0, 0);
  bannerLayout->setSpacing(0);
  // Maximum caps the host at its size hint, so the content host, with stretch 1, gets the
  // remaining height.
  bannerHost_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  QWidget* banner = options_.makeBanner ? options_.makeBanner(bannerHost_) : new UserBannerView(bannerHost_);
  if (banner) bannerLayout->addWidget(banner);
  column->addWidget(bannerHost_);
  contentHost_ = new QWidget(this);
  auto* contentLayout = new QVBoxLayout(contentHost_);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->setSpacing(0);
  contentHost_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  column->addWidget(contentHost_, 1);
  row->addLayout(column, 1);

  edgeShadow_ = new EdgeShadow(this);
  edgeShadow_->raise();

  // Qt runs slots in connection order, so the page is replaced before updateSupportChatPanel,
  // connected to the same signal further down, looks at the new tab.
  connect(viewModel_, &AppShellViewModel::selectedTabChanged, this, [this] {
    sidebar_->setSelectedTab(viewModel_->selectedTab());
    showPage();
  });
  // Builds the starting tab's page. This has to follow the making of edgeShadow_, which showPage
  // raises without a null check.
  showPage();

  // The support chat's panel follows the chat's open state and the tab.
  contentHost_->installEventFilter(this);
  if (supportChat_) {
    connect(supportChat_, &SupportChatController::isOpenChanged, this, &AppShellView::updateSupportChatPanel);
  }
  connect(viewModel_, &AppShellViewModel::selectedTabChanged, this, &AppShellView::updateSupportChatPanel);
  updateSupportChatPanel();
}

// Can be called at any time: it works out from the current state whether the panel belongs on
// screen, makes it at most once, and places it again on each call.
void AppShellView::updateSupportChatPanel() {
  const bool shown = supportChat_ && supportChat_->isOpen() && viewModel_->selectedTab() == DashboardTab::helpCenter;
  // Deleting null does nothing, so this also covers a panel that was not made. The QPointer clears
  // itself, and the next opening makes a new panel.
  if (!shown) {
    // Deleting the panel hands the chat's web view back, still loaded.
    delete supportChatPanel_.data();
    return;
  }
  if (!supportChatPanel_) {
    supportChatPanel_ = new SupportChatPanel(supportChat_, contentHost_);
    supportChatPanel_->show();
  }
  // With an outer width of 400, a host 1000 wide puts the panel at x = 600; a host 300 wide
  // narrows it to 300 at x = 0, so it does not start left of the content.
  const int width = std::min(SupportChatPanel::outerWidth(), contentHost_->width());
  supportChatPanel_->setGeometry(contentHost_->width() - width, 0, width, contentHost_->height());
  supportChatPanel_->raise();
}

// The panel is not in the host's layout, so each resize of the host has to place it again. The
// base class's result is returned so that the host still handles the event.
bool AppShellView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == contentHost_ && event->type() == QEvent::Resize && supportChatPanel_) updateSupportChatPanel();
  return QWidget::eventFilter(watched, event);
}

// The result is callable in both cases, which tabFromDeepLink and selectTabNamedIn rely on: they
// call the reader without checking it.
AppShellViewModel::SwitchesReader AppShellView::switches() const {
  if (options_.switches) return options_.switches;
  return [] { return DashboardFeatureSwitches{}; };
}

QWidget* AppShellView::makePlaceholderPage(DashboardTab tab) { return new PlaceholderPage(tab.label()); }

void AppShellView::showPage() {
  if (page_) {
    // The old page lives until the event loop runs the deferred delete, and hiding it frees its
    // room in the layout at once. An immediate delete could destroy a page whose own code asked
    // for the tab change.
    page_->hide();
    page_->deleteLater();
  }
  const DashboardTab tab = viewModel_->selectedTab();
  QWidget* page = options_.makePage ? options_.makePage(tab) : nullptr;
  if (!page) page = makePlaceholderPage(tab);
  page->setObjectName(QStringLiteral("page.") + tab.rawValue());
  // Adding the page makes it a child of the content host, on top of the older children, which is
  // why the chat panel is raised again below.
  contentHost_->layout()->addWidget(page);
  page_ = page;
  if (supportChatPanel_) supportChatPanel_->raise();
  edgeShadow_->raise();
}

void AppShellView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
}

void AppShellView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Starts at the sidebar's right edge and covers the full height, so it overlaps the first pixels
  // of both the banner and the content.
  edgeShadow_->setGeometry(SidebarView::kWidth, 0, kEdgeShadowWidth, height());
}
