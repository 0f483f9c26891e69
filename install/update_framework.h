#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SerialQueue;
class Timer;

// Release versions: dotted whole numbers ("1.10" is newer than "1.9", "1.2"
// equals "1.2.0"), optionally followed by a pre-release ("1.4.2-beta.9",
// "1.4.2.beta.9", "2.0rc1") that ranks below its release. Numbers of more
// than 18 digits, signs, spaces and empty pieces make no version.
namespace UpdateVersions {
bool isVersion(const QString& text);
// None when either text is no version.
std::optional<std::strong_ordering> compare(const QString& first, const QString& second);
}  // namespace UpdateVersions

// One release announced by the feed: an RSS item whose release facts carry
// the prefix "zoved".
struct UpdateItem {
  QString title;
  QString version;             // zoved:version
  QString shortVersionString;  // zoved:shortVersionString
  std::optional<QString> minimumAutoupdateVersion;
  QUrl enclosureURL;
  qint64 enclosureLength = -1;  // -1 when the feed gives none
  QString edSignature;          // base64 ed25519 signature of the enclosure

  // The version shown and compared: the short version, else the version.
  QString displayVersion() const { return shortVersionString.isEmpty() ? version : shortVersionString; }
  bool operator==(const UpdateItem&) const = default;
};

namespace UpdateFeed {
// A feed larger than this, or nested deeper, is refused unread.
constexpr qsizetype maxFeedBytes = 4 * 1024 * 1024;
constexpr int maxFeedDepth = 16;
// The items of a feed, in document order; items without any version are
// left out. None when the text is not well-formed XML, or too large or too
// deep.
std::optional<std::vector<UpdateItem>> parse(const QByteArray& xml);
// The newest item above `runningVersion`, leaving out `skippedVersion` and
// items whose version is no version.
std::optional<UpdateItem> newestItem(const std::vector<UpdateItem>& items, const QString& runningVersion,
                                     const std::optional<QString>& skippedVersion = std::nullopt);
// Whether the running version is too old to take this item in place (the
// item's minimumAutoupdateVersion is above it, or either is no version).
bool needsManualDownload(const UpdateItem& item, const QString& runningVersion);
}  // namespace UpdateFeed

namespace UpdateSignature {
// Whether `signatureBase64` is the ed25519 signature of `data` by the key
// `publicKeyBase64`. Malformed text of either is no signature.
bool verify(const QByteArray& data, const QString& signatureBase64, const QString& publicKeyBase64);
}  // namespace UpdateSignature

namespace UpdateArchive {
// Ceilings of what one archive may unpack to.
constexpr qint64 maxUnpackedBytes = qint64(2) * 1024 * 1024 * 1024;
constexpr int maxEntries = 100000;
// Unpacks a gzip tar into the existing folder `destination`. Entries with an
// absolute path, a ".." piece, a path through a symbolic link, a link leaving
// the folder (judged against the links already unpacked: no ".." after a
// link), a hard link, or of a kind other than file, folder or symbolic link
// refuse the whole archive, as do more entries or bytes than the ceilings.
// Returns the reason on failure (the folder may then hold part of the
// archive).
std::optional<QString> extract(const QByteArray& tarGz, const QString& destination);
// The install tree inside an unpacked folder: the folder itself when it holds
// share/zoved/Info.plist, else its one subfolder that does.
std::optional<QString> findTree(const QString& unpacked);
}  // namespace UpdateArchive

// Why a check or an update ended early.
struct UpdateError {
  static inline const QString domain = QStringLiteral("ZovedUpdateErrorDomain");
  static constexpr int noUpdateFound = 1001;
  static constexpr int feedFailed = 2001;
  static constexpr int feedUnreadable = 2002;
  static constexpr int insecureAddress = 3001;
  static constexpr int downloadFailed = 3002;
  static constexpr int signatureInvalid = 3003;
  static constexpr int unpackFailed = 3004;
  static constexpr int wrongContents = 3005;
  static constexpr int installFailed = 4001;

  QString errorDomain = domain;
  int code = 0;
  QString localizedDescription;

  bool isNoUpdateFound() const { return errorDomain == domain && code == noUpdateFound; }
  bool operator==(const UpdateError&) const = default;
};

enum class UpdateCheckKind { user, background, information };
enum class UpdateChoice { skip, install, dismiss };

// What the updater tells its owner as a check and an update go.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  virtual void didFinishLoadingFeed(int itemCount) { (void)itemCount; }
  virtual void didFindValidUpdate(const UpdateItem& item) { (void)item; }
  virtual void didNotFindUpdate(const UpdateError& error) { (void)error; }
  virtual void userDidMakeChoice(UpdateChoice choice, const UpdateItem& item) {
    (void)choice;
    (void)item;
  }
  virtual void didDownloadUpdate(const UpdateItem& item) { (void)item; }
  // The update is staged for the quit; answering true runs `installNow`
  // (kept by the delegate) instead.
  virtual bool willInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) {
    (void)item;
    (void)installNow;
    return false;
  }
  virtual void didFinishUpdateCycle(UpdateCheckKind kind, const std::optional<UpdateError>& error) {
    (void)kind;
    (void)error;
  }
  virtual void didAbortWithError(const UpdateError& error) { (void)error; }
};

// Whether the updater shows a scheduled update itself.
class UpdateUserDriverDelegate {
 public:
  virtual ~UpdateUserDriverDelegate() = default;
  virtual bool supportsGentleScheduledUpdateReminders() { return false; }
  virtual bool shouldHandleShowingScheduledUpdate(const UpdateItem& item, bool immediateFocus) {
    (void)item;
    (void)immediateFocus;
    return true;
  }
  virtual void willHandleShowingUpdate(bool handleShowingUpdate, const UpdateItem& item) {
    (void)handleShowingUpdate;
    (void)item;
  }
};

// The updater's windows; the application gives it its dialogs.
class UpdateUserDriver {
 public:
  virtual ~UpdateUserDriver() = default;
  // A newer version: install it, skip this version, or wait. `reply` once.
  virtual void showUpdateFound(const UpdateItem& item, const QString& runningVersion,
                               std::function<void(UpdateChoice)> reply) = 0;
  // A newer version this copy cannot put in place itself: the product site.
  virtual void showUpdateOnWebsite(const UpdateItem& item, const QUrl& website) = 0;
  // Answers to a check the user asked for.
  virtual void showUpdateNotFound(const QString& runningVersion) = 0;
  virtual void showUpdaterError(const UpdateError& error) = 0;
  // The update waits for the application to quit.
  virtual void showReadyToInstallOnQuit(const UpdateItem& item) = 0;
};

// What the updater works on.
struct UpdateFrameworkSettings {
  QString installTree;               // the folder holding bin/zoved and share/zoved
  std::optional<QVariantMap> info;   // the tree's Info.plist
  std::optional<QUrl> feedURL;
  QUrl productSite;
  // Whether the application is in front (a scheduled update may then show).
  std::function<bool()> isInFocus;
  // Whether the tree, once found to hold Zoved alone (InstallTree::mayReplace),
  // may be replaced; unset: its folder and itself are writable, on a writable
  // file system, outside the system prefix /usr.
  std::function<bool()> canReplaceTree;

  // The running copy: Bundle::main()'s tree and Info.plist, the feed named by
  // "ZovedFeedURL" there or else the deployment's UPDATE_FEED_URL.
  static UpdateFrameworkSettings forRunningCopy();
};

// Finds, downloads, checks and installs updates of an install tree. Checks
// run at start, every 24 hours on the Clock and on request; one at a time.
// A found update is offered through the user driver; an accepted one is
// downloaded (https, no more bytes than the feed announces nor than
// maxDownloadBytes), its signature checked against Info.plist's
// "ZovedPublicEDKey", unpacked beside the tree, its identifier, version and
// entries checked, and it replaces the tree when the application quits
// (installPendingUpdate). Only a tree that holds Zoved alone is replaced;
// any other is pointed to the product site. The signature check, the unpacking and the
// copy run on a worker thread. Main thread.
class UpdateFramework : public QObject {
  Q_OBJECT

 public:
  static constexpr int checkIntervalSeconds = 24 * 60 * 60;
  static constexpr qint64 maxDownloadBytes = qint64(512) * 1024 * 1024;
  static inline const QString skippedVersionKey = QStringLiteral("zoved.update.skippedVersion");
  static inline const QString publicKeyInfoKey = QStringLiteral("ZovedPublicEDKey");
  static inline const QString feedURLInfoKey = QStringLiteral("ZovedFeedURL");

  UpdateFramework(UpdateFrameworkSettings settings, UpdaterDelegate* delegate, UpdateUserDriver* driver,
                  UpdateUserDriverDelegate* driverDelegate, QObject* parent = nullptr);
  ~UpdateFramework() override;

  // Mends an install cut short, clears a stale staging folder, and checks
  // in the background now, then every 24 hours.
  void start();
  bool isStarted() const { return started_; }

  // A check the user asked for: every answer is shown.
  void checkForUpdates();
  void checkForUpdatesInBackground();
  // Looks without showing anything.
  void checkForUpdateInformation();
  // No check or offer is under way.
  bool canCheckForUpdates() const { return !sessionRunning_; }

  // Puts a staged update in place of the tree; at quit. The copy runs on the
  // worker while this waits with the event loop running. True when one was
  // installed.
  bool installPendingUpdate();
  bool hasPendingUpdate() const { return pending_.has_value(); }
  // The folder an update is unpacked into, beside the tree.
  QString stagingPath() const;
  // The working copy the install makes beside the tree.
  QString installingPath() const;

  const UpdateFrameworkSettings& settings() const { return settings_; }
  QString runningVersion() const;

  // Seam for tests: called on the worker as its long steps begin (the
  // unpacking, after the signature check; the copy into place), where it
  // may hold the worker.
  enum class WorkerStep { unpack, copy };
  void setWorkerGateForTesting(std::function<void(WorkerStep)> gate) { workerGate_ = std::move(gate); }

 private:
  struct Pending {
    UpdateItem item;
    QString tree;  // the unpacked tree
  };

  void beginSession(UpdateCheckKind kind);
  void endSession(UpdateCheckKind kind, const std::optional<UpdateError>& error);
  void abortSession(UpdateCheckKind kind, const UpdateError& error);
  void handleFeed(UpdateCheckKind kind, const QByteArray& body);
  void offer(UpdateCheckKind kind, const UpdateItem& item);
  void choose(UpdateCheckKind kind, const UpdateItem& item, UpdateChoice choice);
  struct Staged;
  void finishStaging(UpdateCheckKind kind, const UpdateItem& item, const Staged& staged);
  bool treeIsReplaceable() const;

  static QCoro::Task<void> runCheck(QPointer<UpdateFramework> self, UpdateCheckKind kind, QUrl feed);
  static QCoro::Task<void> runDownload(QPointer<UpdateFramework> self, UpdateCheckKind kind, UpdateItem item);

  UpdateFrameworkSettings settings_;
  UpdaterDelegate* delegate_;
  UpdateUserDriver* driver_;
  UpdateUserDriverDelegate* driverDelegate_;
  std::unique_ptr<Timer> timer_;
  // Where the signature check, the unpacking and the copy run.
  std::shared_ptr<SerialQueue> worker_;
  std::function<void(WorkerStep)> workerGate_;
  bool started_ = false;
  bool sessionRunning_ = false;
  std::optional<Pending> pending_;
};
