#pragma once

#include "core/app_config.h"
#include "ui/dashboard/dashboard_deep_link.h"
#include "ui/dashboard/dashboard_tab.h"

#include <QAbstractButton>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class SupportChatController;
class ZovedNavItem;

// One social icon of the sidebar: the channel's picture in a hover square;
// a click opens the channel's address in the browser and reports it.
class SocialIconButton : public QAbstractButton {
  Q_OBJECT

 public:
  using URLReader = std::function<std::optional<QUrl>(AppConfig::SocialChannel)>;
  static constexpr int kSide = 30;
  static constexpr qreal kIconSide = 16;

  SocialIconButton(AppConfig::SocialChannel channel, URLReader url, QWidget* parent = nullptr);

  AppConfig::SocialChannel channel() const { return channel_; }
  bool isHovered() const { return hovered_; }
  QSize sizeHint() const override { return {kSide, kSide}; }
  // The icon colour of the page the icons were made for.
  static QColor iconColor(bool dark);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void openLink();

  AppConfig::SocialChannel channel_;
  URLReader url_;
  bool hovered_ = false;
};

// The dashboard's left column: logo, the tab entries, the help centre with
// the support chat's unread dot, the social links and the version footer
// with the update check. It shows the shell's selected tab and asks the
// shell to change it; which tabs it lists depends on the feature switches,
// read again at every refresh.
class SidebarView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 200;

  struct Options {
    std::function<DashboardFeatureSwitches()> switches;  // none: both off
    SupportChatController* supportChat = nullptr;         // none: the shared one
    std::function<void()> checkForUpdates;
    SocialIconButton::URLReader socialURL;  // none: AppConfig::socialURL
    // Called when an entry is clicked; the owner decides the selection.
    std::function<void(DashboardTab)> selectTab;
  };

  explicit SidebarView(Options options, QWidget* parent = nullptr);

  DashboardTab selectedTab() const { return selectedTab_; }
  void setSelectedTab(DashboardTab tab);

  // Re-reads the switches and the unread state.
  void refresh();

  // "Version " and the bundle's short version, or an em dash without one.
  static QString versionText();

  // For tests and the snapshots.
  QStringList listedLabels() const;
  ZovedNavItem* navItem(DashboardTab tab) const;
  SocialIconButton* socialButton(AppConfig::SocialChannel channel) const;
  QAbstractButton* updateButton() const { return updateButton_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Entry {
    DashboardTab tab;
    ZovedNavItem* item;
  };
  ZovedNavItem* addEntry(DashboardTab tab, std::function<void(QPainter&, const QRectF&, const QColor&)> icon,
                         QWidget* parent);
  bool isListed(DashboardTab tab, const DashboardFeatureSwitches& switches) const;

  Options options_;
  QPointer<SupportChatController> supportChat_;
  DashboardTab selectedTab_ = DashboardTab::home;
  std::vector<Entry> entries_;  // the navigation section, then the help centre
  std::map<AppConfig::SocialChannel, SocialIconButton*> socialButtons_;
  QAbstractButton* updateButton_ = nullptr;
};
