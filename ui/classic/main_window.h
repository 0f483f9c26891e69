#pragma once

#include "ui/classic/main_view.h"

#include <QMainWindow>
#include <QPointer>

class QDialog;
class UserSessionManager;

// The classic main window: it hosts the classic main view, hides instead of
// closing, opens the two key-binding windows when the view asks, and
// carries out a confirmed sign-out.
class MainWindowController : public QMainWindow, public MainViewControllerDelegate {
  Q_OBJECT

 public:
  explicit MainWindowController(QWidget* parent = nullptr);
  ~MainWindowController() override;

  void showMainView();
  // Brings the window to the front and activates the application.
  void showWindow();
  void hideToBackground();

  void mainViewDidRequestClose() override;
  void mainViewDidRequestSettings() override;
  void mainViewDidRequestStickyKeySettings() override;
  // Signs out, hides the window, then announces the sign-out.
  void mainViewDidRequestLogout() override;

  MainViewController* mainViewController() const { return mainViewController_; }
  // The latest key window of each kind while it is open.
  QDialog* settingsWindow() const { return settingsWindow_; }
  QDialog* stickyKeyWindow() const { return stickyKeyWindow_; }

 protected:
  // The close button only hides the window.
  void closeEvent(QCloseEvent* event) override;

 private:
  UserSessionManager& sessionManager_;
  MainViewController* mainViewController_ = nullptr;
  QPointer<QDialog> settingsWindow_;
  QPointer<QDialog> stickyKeyWindow_;
};
