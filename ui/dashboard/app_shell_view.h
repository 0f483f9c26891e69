#pragma once

#include "ui/dashboard/app_shell_view_model.h"
#include "ui/dashboard/dashboard_tab.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class SidebarView;
class SupportChatController;

// The dashboard window's root: the sidebar with its edge shadow beside a
// column holding the banner host and the selected tab's page. Each
// selection builds the tab's page anew, so a page's own state lasts one
// visit. The tab choice itself is the view model's.
class AppShellView : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    AppShellViewModel::SwitchesReader switches;  // none: both off
    SupportChatController* supportChat = nullptr; // none: the shared one
    std::function<void()> checkForUpdates;
    // The page of a tab; none (or a null page) gives a placeholder.
    std::function<QWidget*(DashboardTab)> makePage;
    // What goes into the banner host, made with the host as its parent;
    // none gives a UserBannerView over the shared banner store, a null
    // widget nothing.
    std::function<QWidget*(QWidget* host)> makeBanner;
  };
  static constexpr int kEdgeShadowWidth = 6;

  explicit AppShellView(Options options, QWidget* parent = nullptr);

  AppShellViewModel& viewModel() { return *viewModel_; }
  SidebarView* sidebar() const { return sidebar_; }
  // Where the server banner goes, above every tab; zero height while no
  // banner shows.
  QWidget* bannerHost() const { return bannerHost_; }
  // The page of the selected tab.
  QWidget* page() const { return page_; }
  // The support chat's panel over the content's trailing edge, while the
  // chat is open and the help centre is selected; none otherwise.
  QWidget* supportChatPanel() const { return supportChatPanel_; }

  // Builds the selected tab's page again (its factory changed).
  void reloadPage() { showPage(); }

  // A page showing only a tab's title, for tabs not built yet.
  static QWidget* makePlaceholderPage(DashboardTab tab);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateSupportChatPanel();

  void showPage();
  AppShellViewModel::SwitchesReader switches() const;

  Options options_;
  QPointer<SupportChatController> supportChat_;
  AppShellViewModel* viewModel_ = nullptr;
  SidebarView* sidebar_ = nullptr;
  QWidget* edgeShadow_ = nullptr;
  QWidget* bannerHost_ = nullptr;
  QWidget* contentHost_ = nullptr;
  QPointer<QWidget> page_;
  QPointer<QWidget> supportChatPanel_;
};
