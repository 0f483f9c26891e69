#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <compare>
#include <functional>
#include <memory>
#include <optional>

enum class VersionStatus { forceUpgradeRequired, updateAvailable, upToDate };

struct RemoteVersionInfo {
  QString latestVersion;
  QString minimumRequiredVersion;
  bool operator==(const RemoteVersionInfo&) const = default;
};

// Reads the update feed for its newest and minimum version and compares them
// with the running one; remembers when it last looked and which versions the
// user put off. Main thread.
class VersionManager : public QObject {
  Q_OBJECT

 public:
  using Completion = std::function<void(VersionStatus, std::optional<RemoteVersionInfo>)>;

  static inline const QString lastCheckKey = QStringLiteral("zoved.versionmanager.last_check_epoch");
  static inline const QString skippedVersionsKey = QStringLiteral("zoved.versionmanager.skipped_versions");
  static constexpr double throttleSeconds = 86400;

  static VersionManager& shared();
  static std::unique_ptr<VersionManager> makeShared();

  // Whether 24 hours have passed since the last answered check (on the Clock).
  bool shouldCheckForUpdates() const;
  // One check, recording its time when answered; callers honour the throttle.
  void checkForUpdates(Completion completion);
  void checkForUpdatesNow(Completion completion);

  bool isVersionSkipped(const QString& remoteVersion) const;
  void markVersionAsSkipped(const QString& version);
  // Opens the product site in the browser.
  void openDownloadURL();

  // The newer version of the last answer that was not up to date.
  const std::optional<QString>& availableUpdateVersion() const { return availableUpdateVersion_; }

  // Info.plist's "ZovedFeedURL", else the deployment's feed.
  static std::optional<QUrl> appcastURL();
  // The running version: CFBundleShortVersionString, "0" without one.
  static QString runningVersion();
  // The first capture of the first match of `pattern` anywhere, trimmed.
  static std::optional<QString> firstMatch(const QString& text, const QString& pattern);
  static std::strong_ordering compareVersions(const QString& first, const QString& second);
  // The status a feed body gives for `running`, with its versions.
  static std::pair<VersionStatus, RemoteVersionInfo> evaluate(const QString& body, const QString& running);

 Q_SIGNALS:
  void availableUpdateVersionChanged();

 private:
  VersionManager() = default;
  void performCheck(bool recordThrottle, Completion completion);
  void finish(bool recordThrottle, VersionStatus status, const RemoteVersionInfo& info, const Completion& completion);

  std::optional<QString> availableUpdateVersion_;
};
