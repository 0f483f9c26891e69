#pragma once

#include "platform/base/log.h"
#include "platform/base/notification_center.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class CustomWordsView;
class HotkeyRowView;
class IDEExtensionView;
class LanguageChangeSheet;
class ModelDownloadSheet;
class PermissionRowView;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SmartFormattingCardView;
class StatCard;
class StickyKeyRowView;
class SupportView;
class UserSessionManager;
class ZovedSwitch;

// What the classic main view asks of its window: the requests it cannot
// serve itself.
class MainViewControllerDelegate {
 public:
  virtual ~MainViewControllerDelegate() = default;
  virtual void mainViewDidRequestClose() = 0;
  virtual void mainViewDidRequestSettings() = 0;
  virtual void mainViewDidRequestStickyKeySettings() = 0;
  virtual void mainViewDidRequestLogout() = 0;
};

// The classic main window's page: the name with the mute switch, the
// account with sign-out, the dictation language and performance mode, three
// statistics, the permission and key rows, the smart-formatting, custom
// words and editor extension cards, and the support strip. It changes
// settings through the services it calls and keeps none of its own.
class MainViewController : public QWidget {
  Q_OBJECT

 public:
  explicit MainViewController(QWidget* parent = nullptr);
  ~MainViewController() override;

  // Not owned; the window that owns this view sets itself.
  MainViewControllerDelegate* delegate = nullptr;

  // Actions, as the controls run them.
  void muteSoundsToggled();
  void logout();
  void changeLanguageClicked();
  void performanceTierChanged();
  void refreshHotkeyDisplay();
  void refreshStickyKeyDisplay();
  void updateStats();

  QScrollArea* scrollView() const { return scrollView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  ZovedSwitch* muteToggle() const { return muteToggle_; }
  QLabel* userInfoLabel() const { return userInfoLabel_; }
  QLabel* languageInfoLabel() const { return languageInfoLabel_; }
  QLabel* performanceLabel() const { return performanceLabel_; }
  QComboBox* performancePopUp() const { return performancePopUp_; }
  bool showPerformanceSelector() const { return showPerformanceSelector_; }
  QPushButton* logoutButton() const { return logoutButton_; }
  QPushButton* changeLanguageButton() const { return changeLanguageButton_; }
  StatCard* dictatedWordsCard() const { return dictatedWordsCard_; }
  StatCard* savedMinutesCard() const { return savedMinutesCard_; }
  StatCard* wpmCard() const { return wpmCard_; }
  PermissionRowView* micPermissionRow() const { return micPermissionRow_; }
  PermissionRowView* axPermissionRow() const { return axPermissionRow_; }
  HotkeyRowView* hotkeyRow() const { return hotkeyRow_; }
  StickyKeyRowView* stickyKeyRow() const { return stickyKeyRow_; }
  SmartFormattingCardView* smartFormattingCardView() const { return smartFormattingCardView_; }
  CustomWordsView* customWordsView() const { return customWordsView_; }
  IDEExtensionView* ideExtensionView() const { return ideExtensionView_; }
  SupportView* supportView() const { return supportView_; }
  // The sheets and the sign-out alert while they are up.
  LanguageChangeSheet* languageSheet() const;
  ModelDownloadSheet* downloadSheet() const;
  QMessageBox* logoutAlert() const;

 private:
  void buildHeader();
  void buildUserArea();
  void buildStats();
  void buildSettingsStack();
  void setupActions();
  void observePermissions();
  void applyPermissionState();
  void updateUserInfo();
  void updateLanguageInfo();
  void selectStoredTier();
  void languageSelected(const QString& languageCode, const QString& modelId, bool needsDownload);
  void applyLanguageChange(const QString& languageCode, const QString& modelId);
  void applyPerformanceTierChange(const QString& tier, const QString& modelId);
  void presentDownloadSheet(const QString& modelId, std::function<void(const QString&)> onCompleted,
                            std::function<void()> onCancelled = {});
  // The page's window is on screen, so a sheet can be shown over it.
  bool hasWindow() const;

  Log log_{QStringLiteral("MainView")};
  UserSessionManager& sessionManager_;

  QScrollArea* scrollView_;
  QWidget* contentView_;
  QWidget* headerView_;
  QWidget* userInfoView_;
  QWidget* statsView_;
  QLabel* titleLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  QLabel* muteLabel_ = nullptr;
  ZovedSwitch* muteToggle_ = nullptr;
  QLabel* userInfoLabel_ = nullptr;
  QLabel* languageInfoLabel_ = nullptr;
  QLabel* performanceLabel_ = nullptr;
  QLabel* statsLabel_ = nullptr;
  QPushButton* logoutButton_ = nullptr;
  QPushButton* changeLanguageButton_ = nullptr;
  QComboBox* performancePopUp_ = nullptr;
  bool showPerformanceSelector_ = true;
  StatCard* dictatedWordsCard_ = nullptr;
  StatCard* savedMinutesCard_ = nullptr;
  StatCard* wpmCard_ = nullptr;
  QVBoxLayout* settingsStackView_ = nullptr;
  QHBoxLayout* bottomRowStack_ = nullptr;
  PermissionRowView* micPermissionRow_;
  PermissionRowView* axPermissionRow_;
  HotkeyRowView* hotkeyRow_;
  StickyKeyRowView* stickyKeyRow_;
  SmartFormattingCardView* smartFormattingCardView_;
  CustomWordsView* customWordsView_;
  SupportView* supportView_;
  IDEExtensionView* ideExtensionView_;
  QPointer<LanguageChangeSheet> languageSheetRef_;
  QPointer<ModelDownloadSheet> downloadSheetRef_;
  QPointer<QMessageBox> logoutAlert_;
  QString previousTier_;
  std::vector<ObserverToken> observers_;
};
