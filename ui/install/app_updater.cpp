#include "ui/install/app_updater.h"

#include "core/diagnostics_log.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "install/update_check_record.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "ui/install/update_dialogs.h"

#include <QCoreApplication>

#include <utility>

namespace {

const Log& appUpdaterLog() {
  static const Log log(QStringLiteral("AppUpdater"));
  return log;
}

std::function<bool()>& appUpdaterDetour() {
  static std::function<bool()> detour;
  return detour;
}

QString appUpdaterCurrentVersion() {
  const std::optional<QVariantMap>& info = Bundle::main().infoDictionary();
  if (info) {
    const QVariant value = info->value(QStringLiteral("CFBundleShortVersionString"));
    if (value.typeId() == QMetaType::QString) return value.toString();
  }
  return QStringLiteral("Unknown");
}

}  // namespace

AppUpdater& AppUpdater::shared() { return SharedInstances::get<AppUpdater>(); }

std::unique_ptr<AppUpdater> AppUpdater::makeShared() {
  return std::unique_ptr<AppUpdater>(new AppUpdater(UpdateFrameworkSettings::forRunningCopy()));
}

AppUpdater::AppUpdater(UpdateFrameworkSettings settings) : driver_(std::make_unique<UpdateAlertDriver>()) {
  updaterController_ = std::make_unique<UpdateFramework>(std::move(settings), this, driver_.get(), this);
  // A staged update replaces the tree as the application quits.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      if (updaterController_) updaterController_->installPendingUpdate();
    });
  }
  updaterController_->start();
  appUpdaterLog().notice(QStringLiteral("Updater started"));
}

AppUpdater::~AppUpdater() {
  // The updater reports to this object: it goes first.
  updaterController_.reset();
}

void AppUpdater::setUpdateCheckDetour(std::function<bool()> detour) { appUpdaterDetour() = std::move(detour); }

void AppUpdater::checkForUpdates() {
  appUpdaterLog().notice(QStringLiteral("🔍 User initiated update check"));
  Telemetry::trackEvent(EventType::appUpgradeCheckClicked);
  if (const std::function<bool()>& detour = appUpdaterDetour(); detour && detour()) return;
  if (updaterController_) updaterController_->checkForUpdates();
}

bool AppUpdater::canCheckForUpdates() const { return updaterController_ && updaterController_->canCheckForUpdates(); }

QString AppUpdater::kindRawValue(UpdateCheckKind kind) {
  if (kind == UpdateCheckKind::background) return QStringLiteral("background");
  if (kind == UpdateCheckKind::user) return QStringLiteral("user");
  return QStringLiteral("info");
}

void AppUpdater::didFinishLoadingFeed(int itemCount) {
  appUpdaterLog().notice(QStringLiteral("📦 Appcast loaded with %1 items").arg(itemCount));
}

void AppUpdater::didFindValidUpdate(const UpdateItem& item) {
  appUpdaterLog().notice(QStringLiteral("🎉 Update available: ") + item.displayVersion());
  Telemetry::trackEvent(EventType::appUpgradeAvailable, {{QStringLiteral("new_version"), item.displayVersion()},
                                                         {QStringLiteral("current_version"), appUpdaterCurrentVersion()}});
}

void AppUpdater::didNotFindUpdate(const UpdateError& error) {
  appUpdaterLog().notice(QStringLiteral("ℹ️ No update found or error: ") + error.localizedDescription);
}

void AppUpdater::userDidMakeChoice(UpdateChoice choice, const UpdateItem& item) {
  const QVariantMap properties{{QStringLiteral("version"), item.displayVersion()}};
  if (choice == UpdateChoice::skip) {
    appUpdaterLog().notice(QStringLiteral("⏭️ User skipped update"));
    Telemetry::trackEvent(EventType::appUpgradeSkipped, properties);
  } else if (choice == UpdateChoice::install) {
    appUpdaterLog().notice(QStringLiteral("✅ User chose to install update"));
    Telemetry::trackEvent(EventType::appUpgradeAccepted, properties);
  } else if (choice == UpdateChoice::dismiss) {
    appUpdaterLog().notice(QStringLiteral("⏭️ User dismissed update"));
    Telemetry::trackEvent(EventType::appUpgradeDismissed, properties);
  }
}

void AppUpdater::didDownloadUpdate(const UpdateItem& item) {
  appUpdaterLog().notice(QStringLiteral("⬇️ Update downloaded: ") + item.displayVersion());
  Telemetry::trackEvent(EventType::appUpgradeDownloaded, {{QStringLiteral("version"), item.displayVersion()}});
}

bool AppUpdater::willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) {
  (void)installNow;  // installed at quit, never at once
  appUpdaterLog().notice(QStringLiteral("📦 Update will install on quit: ") + item.displayVersion());
  return false;
}

void AppUpdater::didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateError>& error) {
  const bool hasError = error.has_value();
  const bool isNoUpdateError = error && error->isNoUpdateFound();
  const UpdateCheckRecord record(Clock::shared().now(), UpdateCheckRecord::resultOf(hasError, isNoUpdateError),
                                 kindRawValue(kind));
  record.save();
  DiagnosticsLog::event(QStringLiteral("UPDATE_CHECK result=") + record.result + QStringLiteral(" kind=") + record.kind,
                        DiagnosticsLog::Level::info);
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}

void AppUpdater::didAbortWithError(const UpdateError& error) {
  if (error.isNoUpdateFound()) return;
  appUpdaterLog().error(QStringLiteral("❌ Update aborted with error: ") + error.localizedDescription);
  Telemetry::trackEvent(EventType::appUpgradeError, {{QStringLiteral("error"), error.localizedDescription}});
}

bool AppUpdater::shouldHandleShowingScheduledUpdate(const UpdateItem& item, bool immediateFocus) {
  (void)item;
  return immediateFocus;
}

void AppUpdater::willHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem& item) {
  if (handleShowingUpdate) return;
  appUpdaterLog().notice(QStringLiteral("🔔 Bringing scheduled update %1 to front").arg(item.displayVersion()));
  // The updater's own check, not the user's action (no detour, no event).
  if (updaterController_) updaterController_->checkForUpdates();
}
