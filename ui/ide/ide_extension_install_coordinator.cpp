#include "ui/ide/ide_extension_install_coordinator.h"

#include "core/telemetry.h"
#include "platform/base/main_queue.h"
#include "platform/base/serial_queue.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

QPointer<IDEExtensionInstallCoordinator>& currentCoordinator() {
  static QPointer<IDEExtensionInstallCoordinator> coordinator;
  return coordinator;
}

QString joinedNames(const QStringList& names) { return names.join(QStringLiteral(", ")); }

}  // namespace

IDEExtensionInstallCoordinator::IDEExtensionInstallCoordinator(std::shared_ptr<IDEIntegrationManager> ideIntegration,
                                                               QObject* parent)
    : QObject(parent),
      ideIntegration_(std::move(ideIntegration)),
      detectQueue_(std::make_shared<SerialQueue>(QStringLiteral("zoved.ide.detect"))) {}

IDEExtensionInstallCoordinator::~IDEExtensionInstallCoordinator() = default;

IDEExtensionInstallCoordinator* IDEExtensionInstallCoordinator::current() { return currentCoordinator().data(); }

void IDEExtensionInstallCoordinator::setCurrent(IDEExtensionInstallCoordinator* coordinator) {
  currentCoordinator() = coordinator;
}

QMessageBox* IDEExtensionInstallCoordinator::showAlert(const QString& message, const QString& informativeText) {
  QWidget* parent = alertParent ? alertParent() : nullptr;
  auto* box = new QMessageBox(QMessageBox::Information, message, message, QMessageBox::NoButton, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setInformativeText(informativeText);
  box->setMinimumWidth(520);
  return box;
}

IDEExtensionInstallCoordinator::Detection IDEExtensionInstallCoordinator::detect(const IDEIntegrationManager& manager) {
  std::vector<IDEIntegrationManager::Detected> detected = manager.detectInstalledEditors();
  Detection detection;
  detection.anyEditor = !detected.empty();
  if (detection.anyEditor) detection.needing = manager.editorsNeedingInstall(std::move(detected));
  return detection;
}

void IDEExtensionInstallCoordinator::run() {
  if (detecting_) return;
  detecting_ = true;
  QPointer<IDEExtensionInstallCoordinator> self(this);
  // The queue goes with its last task, so a coordinator that goes away
  // never waits for an editor's tool.
  detectQueue_->async([self, queue = detectQueue_, manager = ideIntegration_] {
    Detection detection = detect(*manager);
    MainQueue::async([self, detection = std::move(detection)] {
      if (!self) return;
      self->detecting_ = false;
      self->present(detection);
    });
  });
}

void IDEExtensionInstallCoordinator::present(const Detection& detection) {
  if (!detection.anyEditor) {
    QMessageBox* box = showAlert(
        QStringLiteral("No supported code editors detected"),
        QString::fromUtf8("Zoved's IDE extension works with the following editors: \n\n• ") +
            QStringLiteral("Cursor, Visual Studio Code, VS Code Insiders, VSCodium") +
            QString::fromUtf8("\n\nIf you don't use one right now, that's okay — when you install an editor later, "
                              "open Zoved and choose 'Install IDE Extension…' from the menu."));
    box->addButton(QMessageBox::Ok);
    box->open();
    Q_EMIT alertOpened(box);
    return;
  }

  std::vector<IDEIntegrationManager::Detected> needing = detection.needing;
  if (needing.empty()) {
    QMessageBox* box =
        showAlert(QStringLiteral("Already installed"),
                  QStringLiteral("Zoved IDE Extension is already installed in your supported editors. You're all set!"));
    box->addButton(QMessageBox::Ok);
    box->open();
    Q_EMIT alertOpened(box);
    return;
  }

  QStringList names;
  for (const auto& pair : needing) names.append(pair.editor.name);
  QPointer<IDEExtensionInstallCoordinator> self(this);
  presentInstallPrompt(joinedNames(names), [self, needing = std::move(needing)]() mutable {
    if (self) self->performInstall(std::move(needing));
  });
}

void IDEExtensionInstallCoordinator::presentInstallPrompt(const QString& names, std::function<void()> onInstall) {
  Telemetry::trackEvent(EventType::ideExtensionPromptShown, {{"trigger", QStringLiteral("manual")}});
  QMessageBox* box = showAlert(
      QStringLiteral("Install Zoved IDE Extension"),
      QStringLiteral("This extension lets Zoved understand your project (filenames & symbols) so it recognizes code "
                     "terms when you dictate. Everything stays on your computer.\n\nReady to install for: ") +
          names);
  QPushButton* install = box->addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(install);
  // Only the Install button installs; Escape, Cancel or closing do nothing.
  connect(box, &QMessageBox::finished, this, [box, install, onInstall = std::move(onInstall)] {
    if (box->clickedButton() == install) onInstall();
  });
  box->open();
  Q_EMIT alertOpened(box);
}

void IDEExtensionInstallCoordinator::performInstall(std::vector<IDEIntegrationManager::Detected> targets) {
  QPointer<IDEExtensionInstallCoordinator> self(this);
  ideIntegration_->installVSIX(std::move(targets), [self](IDEIntegrationManager::InstallResults results) {
    if (self) self->report(results);
  });
}

void IDEExtensionInstallCoordinator::report(const IDEIntegrationManager::InstallResults& results) {
  QStringList installed;
  QStringList failed;
  for (const IDEIntegrationManager::InstallResult& result : results) {
    (result.installed ? installed : failed).append(result.name);
  }

  if (!failed.isEmpty()) {
    Telemetry::trackEvent(EventType::ideExtensionInstallFailed,
                          {{"editors", joinedNames(failed)}, {"error", QStringLiteral("installation_failed")}});
  } else if (!installed.isEmpty()) {
    Telemetry::trackEvent(EventType::ideExtensionInstallSuccess, {{"editors", joinedNames(installed)}});
  }

  QMessageBox* box = nullptr;
  if (!installed.isEmpty() && failed.isEmpty()) {
    box = showAlert(QStringLiteral("All set!"),
                    QStringLiteral("Zoved IDE Extension is now installed for ") + joinedNames(installed) +
                        QString::fromUtf8(".\nStart dictating — Zoved will understand your code."));
  } else if (!installed.isEmpty()) {
    box = showAlert(QStringLiteral("Extension installed for some editors"),
                    QStringLiteral("Installed: ") + joinedNames(installed) + QStringLiteral("\nSkipped/Failed: ") +
                        joinedNames(failed) +
                        QString::fromUtf8("\nYou can retry anytime from 'Install IDE Extension…'."));
  } else {
    box = showAlert(
        QStringLiteral("No editors were updated"),
        QStringLiteral("You can retry from the menu or install manually from your editor's Extensions panel."));
  }
  box->addButton(QMessageBox::Ok);
  box->open();
  Q_EMIT alertOpened(box);
  Q_EMIT installReported();
}
