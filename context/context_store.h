#pragma once

#include "context/context_config.h"
#include "context/context_querying.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <chrono>
#include <mutex>
#include <optional>

class SerialQueue;

// The in-memory index of the workspaces the editors report: the admitted
// relative paths of each root (bounded per workspace and overall), a sorted
// snapshot rebuilt in the background after each change, the reporting
// editor instances with their focus, and the workspace last named active.
// Changes return at once and run on the writer queue in call order; reads
// answer from any thread and never observe a change half done. Nothing is
// kept on disk.
class ContextStore : public std::enable_shared_from_this<ContextStore> {
 public:
  struct WorkspaceBatch {
    QString root;  // a path or a "file" URL, as the editor sent it
    QStringList files;
    // Paths gone (deleted, or renamed away); a folder takes everything
    // under it along. Applied before `files`.
    QStringList removed;
  };

  static std::shared_ptr<ContextStore> create(ContextConfig config);
  ~ContextStore();

  ContextStore(const ContextStore&) = delete;
  ContextStore& operator=(const ContextStore&) = delete;

  // Changes.
  void ingest(WorkspaceBatch batch);
  void setActiveWorkspace(QString root);
  void upsertHostStatus(QString appName, QString version, QString platform, std::optional<bool> focused);
  void noteActiveWorkspaceForHost(QString root, QString appName, QString version, QString platform);

  // Reads.
  // A host's focus counts until `focusExpiry` passes without a report from it.
  bool anyFocusedHost() const;
  std::optional<QString> getActiveWorkspaceId() const;
  // The paths as sent, in no particular order; all of them for a negative
  // limit.
  QStringList snapshotAllOriginalFilenames(const QString& rootId, int limit = -1) const;
  std::optional<quint64> workspaceGeneration(const QString& rootId) const;

  // The id of a root: its path standardised, lower-cased when the store is
  // case-insensitive, as the SHA-256 digest in hexadecimal.
  QString workspaceId(const QString& root) const;
  static QString rootToPath(const QString& root);
  static QString humanReadableWorkspaceName(const QString& root);
  static QString extensionCountsString(const QStringList& paths);

  // For tests: returns once every change queued before it is done, and
  // the snapshot rebuilds they queued are installed.
  void waitUntilIdle();
  // For tests and diagnostics.
  int globalCount() const;
  int workspaceFileCount(const QString& rootId) const;
  quint64 snapshotGeneration(const QString& rootId) const;
  QStringList snapshotSortedPaths(const QString& rootId) const;

  // How long git may list a repository (tests shorten it).
  void setGitTimeout(std::chrono::milliseconds timeout) { gitTimeout_ = timeout; }

 private:
  struct Snapshot {
    QStringList sortedPaths;
    QMap<QString, std::pair<int, int>> prefixIndex;
    quint64 generation = 0;
  };
  struct Workspace {
    QString id;
    QString root;
    QSet<QString> normalizedPathSet;
    QStringList insertionStack;  // oldest first
    QHash<QString, QString> originalByNormalized;
    Snapshot snapshot;
    QDateTime lastUpdated;
    quint64 lastUpdateSerial = 0;  // orders the workspaces by their last change
    quint64 generation = 0;

    int trimOldest(int toMax);
    int removePaths(const QStringList& normalizedPaths);
  };
  struct HostInfo {
    QString key;
    QString appName;
    QString version;
    QString platform;
    bool focused = false;
    QDateTime lastSeen;
    std::chrono::milliseconds lastSeenMonotonic{0};  // Clock::monotonicNow()
    std::optional<QString> lastActiveWorkspaceId;
  };

  explicit ContextStore(ContextConfig config);
  void ingestOnWriter(const WorkspaceBatch& batch);
  void installSnapshot(const QString& id, Snapshot snapshot);
  static Snapshot buildSnapshot(QStringList paths, int prefixWidth, quint64 generation);
  QString normalize(QString path) const;
  static QString hostKey(const QString& appName, const QString& version, const QString& platform);
  // Under mutex_: drops the least recently updated workspaces beyond the limit.
  void evictWorkspacesBeyondLimit();

  const ContextConfig config_;
  std::chrono::milliseconds gitTimeout_;
  // Held by the writer queue while it changes the tables and by every
  // read; the policy checks and the rebuilds run outside it.
  mutable std::mutex mutex_;
  QHash<QString, std::shared_ptr<Workspace>> workspaces_;
  QStringList lastUpdatedOrder_;  // one entry per batch that changed paths, newest last; bounded
  quint64 updateSerial_ = 0;
  std::optional<QString> activeWorkspaceId_;
  int globalCount_ = 0;
  QHash<QString, HostInfo> hostsByKey_;
  std::unique_ptr<SerialQueue> writerQueue_;
  std::unique_ptr<SerialQueue> rebuildQueue_;
};

// The adjuster's view of the store.
class ContextQuery : public ContextQuerying {
 public:
  ContextQuery(std::shared_ptr<ContextStore> store, ContextConfig config);
  std::optional<QString> storeActiveRootId() const override;
  QStringList snapshotFilenames(const QString& rootId, int limit) const override;
  std::optional<quint64> workspaceGeneration(const QString& rootId) const override;

 private:
  std::shared_ptr<ContextStore> store_;
  ContextConfig config_;
};
