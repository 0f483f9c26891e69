/*
 * Shows update alerts for two separate sources. UpdateCoordinator starts version checks, once
 * without the throttle, on a timer or on request, and passes their answers through resultHandler
 * and handleResult into a mandatory or an optional alert built by present(). UpdateAlertDriver
 * answers an updater's calls with its own windows, built by open(). Both hold the current box in
 * alert_, and a new box replaces the old one. Boxes are shown without blocking, so the user's
 * choice arrives later through QMessageBox::finished; the coordinator's callbacks hold it by
 * QPointer because it may be gone by then.
 */
#include "ui/install/update_dialogs.h"

#include "core/notification_names.h"
#include "core/telemetry.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/desktop/application.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <utility>

namespace {

const Log& updatesLog() {
  static const Log log(QStringLiteral("updates"));
  return log;
}

const QString kUnknownVersion = QStringLiteral("Unknown");

// Derives the button's object name from its title: spaces go, then the first letter is lowered, so
// "Update Now" becomes "updateNow" and "OK" becomes "oK". The empty check guards name[0].
QString dialogButtonName(const QString& title) {
  QString name = title;
  name.remove(QLatin1Char(' '));
  if (!name.isEmpty()) name[0] = name[0].toLower();
  return name;
}

}  // namespace

QString updateDialogsRunningVersion() {
  const std::optional<QVariantMap>& info = Bundle::main().infoDictionary();
  if (info) {
    // A value of another type, such as a number, counts as missing, as does an absent key: both
    // give kUnknownVersion rather than a converted string.
    const QVariant value = info->value(QStringLiteral("CFBundleShortVersionString"));
    if (value.typeId() == QMetaType::QString) return value.toString();
  }
  return kUnknownVersion;
}

// --- UpdateCoordinator -----------------------------------------------------

UpdateCoordinator::UpdateCoordinator() : versionManager_(VersionManager::shared()) {}

UpdateCoordinator::~UpdateCoordinator() {
  if (dailyTimer_) dailyTimer_->stop();
  if (alert_) alert_->deleteLater();
}

// The check may answer after the coordinator is destroyed; the QPointer is null then and the
// answer is dropped.
VersionManager::Completion UpdateCoordinator::resultHandler() {
  return [self = QPointer<UpdateCoordinator>(this)](VersionStatus status, std::optional<RemoteVersionInfo> info) {
    if (self) self->handleResult(status, info);
  };
}

void UpdateCoordinator::runInitialVersionCheckIfNeeded() {
  if (didRunInitialVersionCheck_) return;
  // Set before the check starts, so a second call while the answer is pending does nothing. A
  // check that fails is not repeated through here either; checkForVersionUpdates neither reads nor
  // sets the flag.
  didRunInitialVersionCheck_ = true;
  updatesLog().notice(QStringLiteral("🚀 STARTING version check (force=true)"));
  versionManager_.checkForUpdates(resultHandler());
}

void UpdateCoordinator::checkForVersionUpdates(bool force) {
  if (force || versionManager_.shouldCheckForUpdates()) {
    updatesLog().notice(QStringLiteral("🚀 STARTING version check (force=%1)")
                            .arg(force ? QStringLiteral("true") : QStringLiteral("false")));
    versionManager_.checkForUpdates(resultHandler());
    return;
  }
  updatesLog().debug(QStringLiteral("⏭️ Skipping version check - too soon since last check"));
}

void UpdateCoordinator::scheduleDailyChecks() {
  // One timer however often this is called.
  if (!dailyTimer_) {
    dailyTimer_ = Clock::shared().makeTimer();
    QPointer<UpdateCoordinator> self(this);
    dailyTimer_->onTimeout = [self] {
      // The tick still passes through shouldCheckForUpdates, so a check made shortly before by
      // another route can turn it into a no-op.
      if (self) self->checkForVersionUpdates(false);
    };
  }
  if (!dailyTimer_->isActive()) dailyTimer_->start(std::chrono::seconds(dailyIntervalSeconds), true);
}

// A mandatory update is shown even when its version was skipped earlier; skipping counts for
// optional updates alone. Without info there is no version to look up, so the optional alert is
// shown with no number. Other statuses end here silently, which keeps background checks from
// interrupting the user.
void UpdateCoordinator::handleResult(VersionStatus status, const std::optional<RemoteVersionInfo>& info) {
  if (status == VersionStatus::forceUpgradeRequired) {
    showForceUpgradeDialog(info);
    return;
  }
  if (status == VersionStatus::updateAvailable) {
    if (info && versionManager_.isVersionSkipped(info->latestVersion)) return;
    showOptionalUpdateDialog(info);
  }
}

// Builds the box, keeps it in alert_ and returns at once; onClose runs later, from finished.
// Deleting a replaced box emits no finished, so its onClose does not run and no choice is recorded
// for it. The affirmative title must come first in the list, since onClose reports whether that
// button was clicked. A single title serves as both default and Escape button.
void UpdateCoordinator::present(const QString& message, const QString& informative, bool critical,
                                const QStringList& buttons, std::function<void(bool firstChosen)> onClose,
                                bool escapeChoosesLast) {
  // A newer answer replaces an alert still on screen.
  if (alert_) alert_->deleteLater();
  auto* box = new QMessageBox();
  alert_ = box;
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->setIcon(critical ? QMessageBox::Critical : QMessageBox::Information);
  box->setWindowTitle(message);
  box->setText(message);
  box->setInformativeText(informative);
  box->setAccessibleName(message);
  QPushButton* first = nullptr;
  QPushButton* last = nullptr;
  for (const QString& title : buttons) {
    // The pointer is still null for the first title, which makes that one the accept button.
    // {Update Now, Later} gives accept and reject; {Update Now, Quit App} with escapeChoosesLast
    // false gives accept and destructive. The role matters because QMessageBox takes a lone reject
    // button as its Escape button by itself, which would let Escape close the mandatory alert.
    const QMessageBox::ButtonRole role = !first                ? QMessageBox::AcceptRole
                                         : escapeChoosesLast ? QMessageBox::RejectRole
                                                             : QMessageBox::DestructiveRole;
    QPushButton* button = box->addButton(title, role);
    button->setObjectName(dialogButtonName(title));
    button->setAccessibleName(title);
    if (!first) first = button;
    last = button;
  }
  box->setDefaultButton(first);
  // Escape (and closing the window) means the last button; an alert that
  // must be answered has none, so only its buttons close it.
  if (escapeChoosesLast) box->setEscapeButton(last);
  QPointer<QPushButton> firstButton = first;
  // With custom buttons the result code of finished is an opaque value, so the choice is read from
  // clickedButton, which names the escape button when Escape or closing the window ended the
  // alert.
  connect(box, &QMessageBox::finished, box, [box, firstButton, onClose = std::move(onClose)] {
    if (onClose) onClose(firstButton && box->clickedButton() == firstButton.data());
  });
  box->show();
  box->raise();
  box->activateWindow();
}

void UpdateCoordinator::showForceUpgradeDialog(const std::optional<RemoteVersionInfo>& remoteVersion) {
  const QString running = updateDialogsRunningVersion();
  Telemetry::trackEvent(EventType::appUpgradeRequiredShown,
                        {{QStringLiteral("current_version"), running},
                         {QStringLiteral("required_version"),
                          remoteVersion ? remoteVersion->minimumRequiredVersion : kUnknownVersion}});
  Application::shared().activate();
  QString text = QStringLiteral(
                     "Your version of Zoved is no longer supported. Please update to continue using the app.\n\n"
                     "Current version: ") +
                 running;
  if (remoteVersion) text += QStringLiteral("\nRequired version: ") + remoteVersion->minimumRequiredVersion;
  QPointer<UpdateCoordinator> self(this);
  present(QStringLiteral("Update Required"), text, true, {QStringLiteral("Update Now"), QStringLiteral("Quit App")},
          [self](bool updateNow) {
            if (!self) return;
            if (updateNow) {
              self->versionManager_.openDownloadURL();
            } else {
              Telemetry::trackEvent(EventType::appUpgradeRequiredDeclined);
            }
            // Posted for both answers, and before terminateApplication, so observers hear of it
            // before the application is told to quit. After Update Now nothing here ends the
            // application.
            NotificationCenter::defaultCenter().post(NotificationName::forceUpgradeRequired);
            if (!updateNow && self->terminateApplication) self->terminateApplication();
          },
          false);
}

void UpdateCoordinator::showOptionalUpdateDialog(const std::optional<RemoteVersionInfo>& remoteVersion) {
  const QString running = updateDialogsRunningVersion();
  const QString available = remoteVersion ? remoteVersion->latestVersion : kUnknownVersion;
  Telemetry::trackEvent(EventType::appUpgradeOptionalShown,
                        {{QStringLiteral("current_version"), running}, {QStringLiteral("available_version"), available}});
  Application::shared().activate();
  const QString text =
      remoteVersion ? QStringLiteral("A new version (") + remoteVersion->latestVersion +
                          QStringLiteral(") is available. Would you like to update now?\n\nCurrent version: ") + running
                    : QStringLiteral("A new version is available. Would you like to update now?\n\nCurrent version: ") +
                          running;
  QPointer<UpdateCoordinator> self(this);
  present(QStringLiteral("Update Available"), text, false, {QStringLiteral("Update Now"), QStringLiteral("Later")},
          [self, remoteVersion, available](bool updateNow) {
            if (!self) return;
            if (updateNow) {
              self->versionManager_.openDownloadURL();
              return;
            }
            Telemetry::trackEvent(EventType::appUpgradeOptionalDeclined, {{QStringLiteral("version"), available}});
            // Later, Escape and closing the window all lead here and mark the version as skipped.
            // After 2.5.0 is declined, handleResult asks isVersionSkipped about 2.5.0 at the next
            // check and can stay silent, while 2.6.0 is looked up under its own number. Without
            // info there is nothing to mark.
            if (remoteVersion) self->versionManager_.markVersionAsSkipped(remoteVersion->latestVersion);
          });
}

void UpdateCoordinator::showUpToDateDialog() {
  present(QStringLiteral("Up to Date"),
          QStringLiteral("You have the latest version of Zoved.\n\nCurrent version: ") + updateDialogsRunningVersion(),
          false, {QStringLiteral("OK")}, nullptr);
}

void UpdateCoordinator::checkForUpdatesNow(VersionManager::Completion completion) {
  versionManager_.checkForUpdatesNow(std::move(completion));
}

void UpdateCoordinator::openDownloadURL() { versionManager_.openDownloadURL(); }

// --- UpdateAlertDriver -----------------------------------------------------

UpdateAlertDriver::~UpdateAlertDriver() {
  if (alert_) alert_->deleteLater();
}

// Prepares a box but does not show it: the caller adds its buttons and connects finished if it
// needs the answer, then calls show(). No modality is set, unlike in present(), so the rest of the
// application stays usable.
QMessageBox* UpdateAlertDriver::open(const QString& message, const QString& informative, bool warning) {
  if (alert_) alert_->deleteLater();
  auto* box = new QMessageBox();
  alert_ = box;
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(warning ? QMessageBox::Warning : QMessageBox::Information);
  box->setWindowTitle(message);
  box->setText(message);
  box->setInformativeText(informative);
  box->setAccessibleName(message);
  return box;
}

void UpdateAlertDriver::showUpdateFound(const UpdateItem& item, const QString& runningVersion,
                                        std::function<void(UpdateChoice)> reply) {
  QMessageBox* box = open(QStringLiteral("A new version of Zoved is available"),
                          QStringLiteral("Zoved %1 is available; you have %2. It is installed when you quit Zoved.")
                              .arg(item.displayVersion(), runningVersion),
                          false);
  QPushButton* install = box->addButton(QStringLiteral("Install Update"), QMessageBox::AcceptRole);
  QPushButton* skip = box->addButton(QStringLiteral("Skip This Version"), QMessageBox::DestructiveRole);
  QPushButton* later = box->addButton(QStringLiteral("Remind Me Later"), QMessageBox::RejectRole);
  install->setObjectName(QStringLiteral("installUpdate"));
  skip->setObjectName(QStringLiteral("skipThisVersion"));
  later->setObjectName(QStringLiteral("remindMeLater"));
  box->setDefaultButton(install);
  box->setEscapeButton(later);
  QPointer<QPushButton> installButton = install;
  QPointer<QPushButton> skipButton = skip;
  // Shared with the handler so that reply runs at most once for this box; the flag is set before
  // reply is called, which also covers a reply that leads back here.
  auto replied = std::make_shared<bool>(false);
  QObject::connect(box, &QMessageBox::finished, box, [box, installButton, skipButton, replied, reply = std::move(reply)] {
    if (*replied || !reply) return;
    *replied = true;
    QAbstractButton* clicked = box->clickedButton();
    if (installButton && clicked == installButton.data()) {
      reply(UpdateChoice::install);
    } else if (skipButton && clicked == skipButton.data()) {
      reply(UpdateChoice::skip);
    } else {
      // Reached by Remind Me Later, which Escape and closing the window also select.
      reply(UpdateChoice::dismiss);
    }
  });
  box->show();
}

void UpdateAlertDriver::showUpdateOnWebsite(const UpdateItem& item, const QUrl& website) {
  QMessageBox* box = open(QStringLiteral("A new version of Zoved is available"),
                          QStringLiteral("Zoved %1 is available. This copy of Zoved is in a folder it cannot change, "
                                         "so download the new version from the Zoved website.")
                              .arg(item.displayVersion()),
                          false);
  QPushButton* openSite = box->addButton(QStringLiteral("Open Website"), QMessageBox::AcceptRole);
  QPushButton* close = box->addButton(QStringLiteral("Close"), QMessageBox::RejectRole);
  openSite->setObjectName(QStringLiteral("openWebsite"));
  close->setObjectName(QStringLiteral("close"));
  box->setDefaultButton(openSite);
  box->setEscapeButton(close);
  QPointer<QPushButton> openButton = openSite;
  QObject::connect(box, &QMessageBox::finished, box, [box, openButton, website] {
    // The address is tested at the click: with an invalid one, Open Website just closes the box.
    if (openButton && box->clickedButton() == openButton.data() && website.isValid()) QDesktopServices::openUrl(website);
  });
  box->show();
}

void UpdateAlertDriver::showUpdateNotFound(const QString& runningVersion) {
  QMessageBox* box = open(QStringLiteral("You’re up to date"),
                          QStringLiteral("Zoved %1 is the newest version available.").arg(runningVersion), false);
  // As the sole button, Ok also answers Escape; no handler is connected because there is nothing
  // to decide.
  box->addButton(QMessageBox::Ok);
  box->show();
}

void UpdateAlertDriver::showUpdaterError(const UpdateError& error) {
  QMessageBox* box = open(QStringLiteral("Update Error"), error.localizedDescription, true);
  box->addButton(QMessageBox::Ok);
  box->show();
}

// Informs without acting: closing the box neither starts nor cancels the installation.
void UpdateAlertDriver::showReadyToInstallOnQuit(const UpdateItem& item) {
  QMessageBox* box = open(QStringLiteral("Update Ready"),
                          QStringLiteral("Zoved %1 is installed when you quit Zoved.").arg(item.displayVersion()), false);
  box->addButton(QMessageBox::Ok);
  box->show();
}
