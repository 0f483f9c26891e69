/*
 * Downloads the update feed and reads version numbers out of its raw text with regular expressions
 * to tell whether the running copy is current, outdated or too old. A check goes from performCheck
 * through versionFetch to evaluate, and finish then stores the outcome and announces it. A missing
 * address, a failed request or an undecodable body is answered as up to date without version info,
 * and leaves the stored state as it was. The checks do not consult shouldCheckForUpdates, so a
 * caller that wants the throttle asks it first.
 */
#include "install/version_manager.h"

#include "core/app_config.h"
#include "install/update_framework.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/net/http_client.h"

#include <QDesktopServices>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <utility>

namespace {

const Log& versionLog() {
  static const Log log(QStringLiteral("version"));
  return log;
}

// Fractional seconds since the epoch, the unit in which finish stores the last check and
// shouldCheckForUpdates compares it.
double versionNowSeconds() { return static_cast<double>(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0; }

// The parameters are taken by value because the coroutine outlives the call that started it;
// references would dangle after the co_await.
QCoro::Task<void> versionFetch(QPointer<VersionManager> self, QUrl url, std::function<void(HttpResponse)> done) {
  HttpRequest request;
  request.url = std::move(url);
  request.ephemeral = true;
  request.timeout = std::chrono::seconds(20);
  request.setHeader("User-Agent", "Zoved/VersionManager");
  auto sending = HttpClient::shared().send(std::move(request));
  HttpResponse response = co_await sending;
  // The callback holds a bare pointer to the manager, so it may run only while the manager exists.
  // If the manager went away during the request, the response is dropped and the completion does
  // not run.
  if (self) done(std::move(response));
}

}  // namespace

VersionManager& VersionManager::shared() { return SharedInstances::get<VersionManager>(); }

std::unique_ptr<VersionManager> VersionManager::makeShared() { return std::unique_ptr<VersionManager>(new VersionManager()); }

bool VersionManager::shouldCheckForUpdates() const {
  const double last = UserDefaults::standard().doubleValue(lastCheckKey);
  // Written as a negation so that NaN, like zero or a negative time, counts as no earlier check.
  if (!(last > 0)) return true;
  return versionNowSeconds() - last >= throttleSeconds;
}

void VersionManager::checkForUpdates(Completion completion) { performCheck(true, std::move(completion)); }

void VersionManager::checkForUpdatesNow(Completion completion) { performCheck(true, std::move(completion)); }

// Matches the exact text: with "1.2" skipped, "1.2.0" is not, although compareVersions ranks the
// two equal.
bool VersionManager::isVersionSkipped(const QString& remoteVersion) const {
  const QVariantList list = UserDefaults::standard().array(skippedVersionsKey).value_or(QVariantList());
  for (const QVariant& value : list) {
    if (value.typeId() == QMetaType::QString && value.toString() == remoteVersion) return true;
  }
  return false;
}

// Rebuilds the whole list, keeping its order but dropping duplicates and entries that are not
// strings: "1.2", 5, "1.2" with "1.3" added is stored as "1.2", "1.3".
void VersionManager::markVersionAsSkipped(const QString& version) {
  QStringList versions;
  for (const QVariant& value : UserDefaults::standard().array(skippedVersionsKey).value_or(QVariantList())) {
    if (value.typeId() == QMetaType::QString && !versions.contains(value.toString())) versions << value.toString();
  }
  if (!versions.contains(version)) versions << version;
  QVariantList stored;
  for (const QString& v : versions) stored << v;
  UserDefaults::standard().set(skippedVersionsKey, stored);
}

void VersionManager::openDownloadURL() {
  const QUrl url = AppConfig::websiteURL();
  if (!url.isValid() || url.isEmpty()) return;
  QDesktopServices::openUrl(url);
}

std::optional<QUrl> VersionManager::appcastURL() {
  const std::optional<QVariantMap>& info = Bundle::main().infoDictionary();
  if (info) {
    const QVariant value = info->value(UpdateFramework::feedURLInfoKey);
    if (value.typeId() == QMetaType::QString) {
      const std::optional<QUrl> url = HttpClient::urlFromString(value.toString().trimmed());
      // An address without a scheme is relative and cannot be fetched, so it falls through to the
      // configured feed.
      if (url && url->isValid() && !url->isRelative()) return url;
    }
  }
  const QUrl fallback = AppConfig::updateFeedURL();
  if (!fallback.isValid() || fallback.isEmpty()) return std::nullopt;
  return fallback;
}

QString VersionManager::runningVersion() {
  const std::optional<QVariantMap>& info = Bundle::main().infoDictionary();
  if (info) {
    const QVariant value = info->value(QStringLiteral("CFBundleShortVersionString"));
    if (value.typeId() == QMetaType::QString) return value.toString();
  }
  // Ranks below releases such as "1.2", so a copy without a version string is offered them.
  return QStringLiteral("0");
}

// The pattern needs a capture group, and the first match in the text counts. A group that matched
// empty text gives an empty string, not none, so a caller's fallback is then not tried.
std::optional<QString> VersionManager::firstMatch(const QString& text, const QString& pattern) {
  const QRegularExpression expression(pattern);
  if (!expression.isValid() || expression.captureCount() < 1) return std::nullopt;
  const QRegularExpressionMatch match = expression.match(text);
  if (!match.hasMatch() || match.capturedStart(1) < 0) return std::nullopt;
  return match.captured(1).trimmed();
}

std::strong_ordering VersionManager::compareVersions(const QString& first, const QString& second) {
  // A text that is no version gives no reason to update.
  return UpdateVersions::compare(first, second).value_or(std::strong_ordering::equal);
}

std::pair<VersionStatus, RemoteVersionInfo> VersionManager::evaluate(const QString& body, const QString& running) {
  const auto attribute = [](const QString& name) { return QStringLiteral("zoved:%1=\"([^\"]*)\"").arg(name); };
  // One arg call fills both places, the opening and the closing tag.
  const auto element = [](const QString& name) { return QStringLiteral("<zoved:%1>([^<]*)</zoved:%1>").arg(name); };
  std::optional<QString> latest = firstMatch(body, attribute(QStringLiteral("shortVersionString")));
  if (!latest) latest = firstMatch(body, element(QStringLiteral("shortVersionString")));
  if (!latest) latest = firstMatch(body, element(QStringLiteral("version")));
  std::optional<QString> minimum = firstMatch(body, attribute(QStringLiteral("minimumAutoupdateVersion")));
  if (!minimum) minimum = firstMatch(body, element(QStringLiteral("minimumAutoupdateVersion")));
  // Noted before the default below: with running 1.2, latest 1.3 and no minimum in the feed,
  // minimumVersion becomes 1.3, and without this flag the optional update would turn into a forced
  // one.
  const bool feedGaveMinimum = minimum.has_value();
  const QString latestVersion = latest.value_or(running);
  const QString minimumVersion = minimum.value_or(latestVersion);

  VersionStatus status = VersionStatus::upToDate;
  // Tested first because a copy below the minimum is usually below the latest too. With minimum
  // 1.2 and latest 1.4, running 1.1 is forced, 1.3 is offered the update and 1.4 is up to date.
  if (feedGaveMinimum && compareVersions(running, minimumVersion) == std::strong_ordering::less) {
    status = VersionStatus::forceUpgradeRequired;
  } else if (compareVersions(running, latestVersion) == std::strong_ordering::less) {
    status = VersionStatus::updateAvailable;
  }
  return {status, RemoteVersionInfo{latestVersion, minimumVersion}};
}

// Without an address the completion runs before this returns; otherwise it runs once the response
// is in. It may be empty.
void VersionManager::performCheck(bool recordThrottle, Completion completion) {
  const std::optional<QUrl> url = appcastURL();
  if (!url) {
    if (completion) completion(VersionStatus::upToDate, std::nullopt);
    return;
  }
  versionFetch(QPointer<VersionManager>(this), *url,
               [this, recordThrottle, completion = std::move(completion)](HttpResponse response) {
                 // An error page is not an answer: only a 2xx body is read.
                 const bool httpFailure = response.ok() && (response.status < 200 || response.status > 299);
                 if (!response.ok() || httpFailure) {
                   const QString why = httpFailure ? QStringLiteral("HTTP ") + QString::number(response.status)
                                                   : response.errorDescription;
                   versionLog().error(QStringLiteral("Version check failed: ") + why);
                   if (completion) completion(VersionStatus::upToDate, std::nullopt);
                   return;
                 }
                 // Stateless makes a sequence cut off at the end of the body count as an error
                 // instead of being held back for more input.
                 QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                 // Decoding happens on conversion to QString, so the type must stay spelled out:
                 // with auto, hasError below would be asked before anything was decoded.
                 const QString body = decoder.decode(response.body);
                 if (response.body.isEmpty() || decoder.hasError()) {
                   if (completion) completion(VersionStatus::upToDate, std::nullopt);
                   return;
                 }
                 const auto [status, info] = evaluate(body, runningVersion());
                 finish(recordThrottle, status, info, completion);
               });
}

// Reached only with a decoded feed, so a failed check does not start a new throttle period.
void VersionManager::finish(bool recordThrottle, VersionStatus status, const RemoteVersionInfo& info,
                            const Completion& completion) {
  if (recordThrottle) UserDefaults::standard().setDouble(lastCheckKey, versionNowSeconds());
  std::optional<QString> available;
  if (status != VersionStatus::upToDate) available = info.latestVersion;
  // Signals only a real change. The field is set before the signal and the completion, so both see
  // the new value, and an up-to-date result clears a version announced earlier.
  if (available != availableUpdateVersion_) {
    availableUpdateVersion_ = available;
    Q_EMIT availableUpdateVersionChanged();
  }
  if (completion) completion(status, info);
}
