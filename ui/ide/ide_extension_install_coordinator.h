#pragma once

#include "context/editor_integration_manager.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class SerialQueue;
class QWidget;

// The user's side of installing the workspace extension: finds the editors,
// says when there is nothing to do, asks before installing, runs the
// installs and reports the outcome, each in a window-modal message box, and
// sends the offer and result events. Remembers nothing between runs.
class IDEExtensionInstallCoordinator : public QObject {
  Q_OBJECT
 public:
  explicit IDEExtensionInstallCoordinator(std::shared_ptr<IDEIntegrationManager> ideIntegration,
                                          QObject* parent = nullptr);
  ~IDEExtensionInstallCoordinator() override;

  // The one the application created at start, if any.
  static IDEExtensionInstallCoordinator* current();
  static void setCurrent(IDEExtensionInstallCoordinator* coordinator);

  // Detects the editors once, off the main thread (their tools may take
  // seconds each), then shows the first message box; the rest follows as
  // the user answers. Returns at once; a run while one still detects joins
  // it.
  void run();
  bool isDetecting() const { return detecting_; }

  // The window the boxes are modal to; none gives a top-level box.
  std::function<QWidget*()> alertParent;

  IDEIntegrationManager& ideIntegration() const { return *ideIntegration_; }

 Q_SIGNALS:
  // A box was opened (also lets tests answer it).
  void alertOpened(QMessageBox* box);
  // The result box of one flow was opened.
  void installReported();

 private:
  struct Detection {
    bool anyEditor = false;
    std::vector<IDEIntegrationManager::Detected> needing;
  };
  static Detection detect(const IDEIntegrationManager& manager);
  void present(const Detection& detection);
  QMessageBox* showAlert(const QString& message, const QString& informativeText);
  void presentInstallPrompt(const QString& names, std::function<void()> onInstall);
  void performInstall(std::vector<IDEIntegrationManager::Detected> targets);
  void report(const IDEIntegrationManager::InstallResults& results);

  std::shared_ptr<IDEIntegrationManager> ideIntegration_;
  std::shared_ptr<SerialQueue> detectQueue_;
  bool detecting_ = false;
};
