#pragma once

#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "ui/classic/classic_screen.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include <sys/types.h>

class CustomWordsView;
class HotkeyRowView;
class PermissionRowView;
class QDialog;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;
class SmartFormattingCardView;
class StickyKeyRowView;
class SupportView;
class TestDictationView;
class Timer;
class UserSessionManager;

// The classic "Customize" step: permissions, the two hotkeys, custom words,
// smart formatting, a practice dictation and the support strip on one
// scrolling page, with a banner while the speech model is missing. Finish
// leads on only with both permissions and a successful practice; a practice
// that keeps failing is offered a restart of the application.
class CustomizeScreen : public ClassicOnboardingScreen {
  Q_OBJECT

 public:
  explicit CustomizeScreen(QWidget* parent = nullptr);
  ~CustomizeScreen() override;

  QString screenId() const override;
  QString displayName() const override { return QStringLiteral("Customize"); }
  bool canGoBack() const override { return true; }
  bool canProceed() const override;
  void willAppear() override;

  // Asked before the microphone is requested; none counts as ready.
  std::function<bool()> isModelReady;
  // Runs after the user switched to the default model.
  std::function<void()> onFallbackModelSelected;

  // How the restart happens: the program to run once the process `pid` has
  // exited, and what ends this application once it is arranged. Tests point
  // them elsewhere.
  std::function<std::expected<void, QString>(pid_t pid, const QString& program, const QStringList& arguments)>
      startRelaunch;
  std::function<void()> terminateApplication;

  // The buttons' and observers' actions.
  void backClicked();
  void finishClicked();
  void useDefaultModelClicked();
  void refreshHotkeyDisplay();
  void refreshStickyKeyDisplay();
  void appStateDidChange();
  void modelDownloadStatusChanged(const QString& notificationName);

  static inline const QString setupIncompleteTitle = QStringLiteral("Setup Incomplete");
  static inline const QString dictationNotWorkingTitle = QStringLiteral("Dictation not working?");
  static inline const QString modelNotReadyTitle = QStringLiteral("Speech Model Not Ready");
  static inline const QString restartButtonTitle = QStringLiteral("Restart Zoved");
  static inline const QString keepTryingButtonTitle = QStringLiteral("Keep Trying");
  static inline const QString waitButtonTitle = QStringLiteral("Wait");
  static inline const QString useDefaultModelTitle = QStringLiteral("Use Default Model");

  PermissionRowView* micPermissionRow() const { return micPermissionRow_; }
  PermissionRowView* axPermissionRow() const { return axPermissionRow_; }
  HotkeyRowView* hotkeyRow() const { return hotkeyRow_; }
  StickyKeyRowView* stickyKeyRow() const { return stickyKeyRow_; }
  CustomWordsView* customWordsView() const { return customWordsView_; }
  SmartFormattingCardView* smartFormattingRow() const { return smartFormattingRow_; }
  TestDictationView* testDictationView() const { return testDictationView_; }
  SupportView* supportView() const { return supportView_; }
  QScrollArea* scrollView() const { return scrollView_; }
  QWidget* cardView() const { return cardView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QWidget* modelStatusBanner() const { return modelStatusBanner_; }
  QLabel* modelStatusLabel() const { return modelStatusLabel_; }
  QPushButton* modelStatusButton() const { return modelStatusButton_; }
  QPushButton* backButton() const { return backButton_; }
  QPushButton* finishButton() const { return finishButton_; }
  std::int64_t dictationOnlyFailCount() const { return dictationOnlyFailCount_; }
  // Whether the card sits under the banner (shown) rather than the title.
  bool cardFollowsBanner() const { return cardFollowsBanner_; }
  // The alert on screen, if any.
  QMessageBox* alert() const;
  // The key-capture windows this screen opened that are still open.
  std::vector<QDialog*> presentedKeyWindows() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void buildPage();
  void setupActions();
  void startPermissionPolling();
  void updatePermissionRows();
  void updateTestViewForCurrentState();
  void showModelStatusBanner(bool downloading);
  void hideModelStatusBanner();
  void placeCard(bool underBanner);
  void showCompletionAlert(bool mic, bool ax, bool test);
  void showDictationNotWorkingAlert();
  void showModelNotReadyAlert();
  QMessageBox* openAlert(QMessageBox* box);
  void presentKeyWindow(QDialog* dialog);
  // Closes the first open capture window holding a `Controller`.
  template <typename Controller>
  void dismissPresented();
  void relaunchApp();

  Log logger_{QStringLiteral("CustomizeScreen")};
  UserSessionManager& sessionManager_;
  QScrollArea* scrollView_;
  QWidget* contentView_;
  QWidget* cardView_;
  QLabel* titleLabel_;
  QPushButton* backButton_;
  QPushButton* finishButton_;
  PermissionRowView* micPermissionRow_;
  PermissionRowView* axPermissionRow_;
  HotkeyRowView* hotkeyRow_;
  StickyKeyRowView* stickyKeyRow_;
  CustomWordsView* customWordsView_;
  SmartFormattingCardView* smartFormattingRow_;
  TestDictationView* testDictationView_;
  SupportView* supportView_;
  QWidget* modelStatusBanner_;
  QLabel* modelStatusLabel_;
  QPushButton* modelStatusButton_;
  QVBoxLayout* contentLayout_ = nullptr;
  // The card's distance from the title (banner hidden) or from the banner.
  QSpacerItem* titleToBanner_ = nullptr;
  QSpacerItem* bannerToCard_ = nullptr;
  bool cardFollowsBanner_ = false;
  std::int64_t dictationOnlyFailCount_ = 0;
  QPointer<QMessageBox> alert_;
  std::vector<QPointer<QDialog>> presented_;
  std::vector<ObserverToken> observers_;
  std::unique_ptr<Timer> relaunchCap_;
};
