/*
 * Turns the file lists sent by editors into per-workspace tables and answers reads from them. A
 * batch runs on the writer queue, where paths are filtered without the lock and then merged under
 * mutex_; the merged paths are sorted on the rebuild queue, and the result returns to the writer
 * queue to be installed. The generation number ties these steps together: a snapshot built for an
 * older generation is dropped. The path containers and the global count must change within one
 * locked section, because the limits are enforced from them.
 */
#include "context/context_store.h"

#include "context/context_index_policy.h"
#include "core/notification_names.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/serial_queue.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <map>

namespace {

// Built on first use, so logging does not depend on the order in which globals of different files
// are initialised.
const Log& contextStoreLog() {
  static const Log instance(QStringLiteral("context.store"));
  return instance;
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The batch order list keeps an entry per batch; past this many the oldest
// entries go, so a long session of small reports cannot grow it without end.
constexpr qsizetype maxBatchOrderEntries = 4096;

}  // namespace

// The constructor is private, which rules out std::make_shared here. The store has to be owned by
// a shared_ptr because the queued tasks find it through weak_from_this(); without such an owner
// they would find nothing and do nothing.
std::shared_ptr<ContextStore> ContextStore::create(ContextConfig config) {
  return std::shared_ptr<ContextStore>(new ContextStore(std::move(config)));
}

ContextStore::ContextStore(ContextConfig config)
    : config_(std::move(config)),
      gitTimeout_(ContextIndexPolicy::defaultGitTimeout),
      writerQueue_(std::make_unique<SerialQueue>(QStringLiteral("com.zoved.radodar.context.writer"))),
      rebuildQueue_(std::make_unique<SerialQueue>(QStringLiteral("com.zoved.radodar.context.rebuild"))) {}

ContextStore::~ContextStore() = default;

QString ContextStore::rootToPath(const QString& root) {
  if (root.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    const QUrl url(root);
    if (url.isValid() && url.scheme() == QLatin1String("file")) return url.path();
  }
  return root;
}

QString ContextStore::workspaceId(const QString& root) const {
  QString path = ContextIndexPolicy::standardizePath(rootToPath(root));
  if (config_.caseInsensitive) path = path.toLower();
  return QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString ContextStore::humanReadableWorkspaceName(const QString& root) {
  const QUrl url(root);
  if (url.isValid() && url.scheme() == QLatin1String("file") && !url.path().isEmpty()) {
    QString path = url.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path.section(QLatin1Char('/'), -1);
  }
  const QString trimmed = root.trimmed();
  const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return trimmed;
  return trimmed.mid(slash + 1);
}

// The map keeps the extensions sorted, so the same files give the same text. For "a/B.CPP",
// "c.cpp", ".env" and "x." the result is "<noext>=2, cpp=2": the case is folded, and a name that
// ends in its dot has no extension either.
QString ContextStore::extensionCountsString(const QStringList& paths) {
  std::map<QString, int> counts;
  for (const QString& path : paths) {
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    const QString ext = dot > 0 && dot + 1 < name.size() ? name.mid(dot + 1).toLower() : QStringLiteral("<noext>");
    ++counts[ext];
  }
  QStringList items;
  for (const auto& [ext, count] : counts) items.append(ext + QLatin1Char('=') + QString::number(count));
  return items.join(QStringLiteral(", "));
}

// Produces the form used for comparing paths; the spelling the editor sent is kept apart in
// originalByNormalized. With both options on, "src\Main.cpp" becomes "src/main.cpp". Additions and
// removals must both pass through here, or a removal would miss the stored path.
QString ContextStore::normalize(QString path) const {
  if (config_.normalizeSeparatorsToSlash) path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return config_.caseInsensitive ? path.toLower() : path;
}

// Two editor instances with the same name, version and platform share one key, and so one host
// entry.
QString ContextStore::hostKey(const QString& appName, const QString& version, const QString& platform) {
  return appName + QLatin1Char('|') + version + QLatin1Char('|') + platform;
}

// Removes entries from the front of insertionStack until toMax remain, and takes them out of the
// set and the hash as well. With five paths and toMax 3 the first two go. The caller must hold the
// lock and subtract the returned count from globalCount_.
int ContextStore::Workspace::trimOldest(int toMax) {
  const int excess = int(insertionStack.size()) - toMax;
  if (excess <= 0) return 0;
  // A negative toMax makes the excess larger than the list: three paths and toMax -1 give 4, which
  // is held to 3 so that the loop stays within the list.
  const int removed = std::min(excess, int(insertionStack.size()));
  for (int i = 0; i < removed; ++i) {
    normalizedPathSet.remove(insertionStack.at(i));
    originalByNormalized.remove(insertionStack.at(i));
  }
  insertionStack.remove(0, removed);
  // The path set has changed, so a rebuild queued for the earlier generation must no longer be
  // installed.
  ++generation;
  return removed;
}

// Unlike trimOldest, this leaves the generation alone: the caller raises it once for the whole
// batch. The input must already be normalised. Returns the number of stored paths removed, which
// can exceed the number of names given when one of them is a folder.
int ContextStore::Workspace::removePaths(const QStringList& normalizedPaths) {
  QSet<QString> gone;
  for (QString path : normalizedPaths) {
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    // A folder sent as "src/" is stored as "src", the form the lookup below produces. A name made
    // only of slashes shrinks to nothing and is ignored.
    if (!path.isEmpty()) gone.insert(path);
  }
  if (gone.isEmpty() || insertionStack.isEmpty()) return 0;
  // A path goes when it or one of its folders was named.
  const auto isGone = [&gone](const QString& path) {
    if (gone.contains(path)) return true;
    // For "src/ui/a.cpp" this looks up "src" and then "src/ui", so the cost depends on the depth
    // of the path and not on how many names were removed. Cutting at slashes matches whole
    // components: removing "src" leaves "src2/a.cpp" in place.
    for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
      if (gone.contains(path.left(slash))) return true;
    }
    return false;
  };
  // The survivors are collected in one pass and in their old order, because trimOldest relies on
  // the oldest path being first.
  QStringList kept;
  kept.reserve(insertionStack.size());
  int removed = 0;
  for (const QString& path : std::as_const(insertionStack)) {
    if (!isGone(path)) {
      kept.append(path);
      continue;
    }
    normalizedPathSet.remove(path);
    originalByNormalized.remove(path);
    ++removed;
  }
  if (removed > 0) insertionStack = std::move(kept);
  return removed;
}

// Scans for the smallest lastUpdateSerial on each round. The limit is held to at least 1, and
// ingestOnWriter gives its workspace the highest serial before calling this, so the workspace just
// updated is never the one dropped.
void ContextStore::evictWorkspacesBeyondLimit() {
  while (workspaces_.size() > std::max(config_.maxWorkspaces, 1)) {
    auto oldest = workspaces_.begin();
    for (auto it = workspaces_.begin(); it != workspaces_.end(); ++it) {
      if ((*it)->lastUpdateSerial < (*oldest)->lastUpdateSerial) oldest = it;
    }
    // The count, the order list and the log line all read through the iterator, so they must come
    // before erase() invalidates it.
    globalCount_ -= int((*oldest)->normalizedPathSet.size());
    lastUpdatedOrder_.removeAll(oldest.key());
    contextStoreLog().debug(QStringLiteral("[ContextStore] Forgot workspace=%1 (least recently updated)").arg(oldest.key()));
    workspaces_.erase(oldest);
  }
}

// The task holds only a weak pointer, so a waiting batch does not keep the store alive; if the
// store is gone by then, the batch is dropped. While the task runs, the locked pointer keeps the
// store in existence.
void ContextStore::ingest(WorkspaceBatch batch) {
  std::weak_ptr<ContextStore> weak = weak_from_this();
  writerQueue_->async([weak, batch = std::move(batch)] {
    if (auto self = weak.lock()) self->ingestOnWriter(batch);
  });
}

void ContextStore::ingestOnWriter(const WorkspaceBatch& batch) {
  if (batch.files.isEmpty() && batch.removed.isEmpty()) return;
  // Files past the limit are dropped, not kept for a later batch. The removals below are cut to
  // the same limit separately.
  const QStringList files = batch.files.mid(0, config_.maxFilesPerRequest);
  const QString id = workspaceId(batch.root);

  // The slow part (git, the editor's files, one stat per path) runs before
  // the lock, so a dictation's read never waits for it.
  QStringList admitted;
  // A batch that only removes paths needs no policy, so it is spared the cost of building one.
  if (!files.isEmpty()) {
    const ContextIndexPolicy policy(rootToPath(batch.root), config_.caseInsensitive,
                                    ContextIndexPolicy::defaultMaxSizeBytes, gitTimeout_);
    admitted.reserve(files.size());
    for (const QString& file : files) {
      if (policy.shouldIndex(file)) admitted.append(file);
    }
  }
  QStringList gone;
  gone.reserve(batch.removed.size());
  for (const QString& path : batch.removed.mid(0, config_.maxFilesPerRequest)) gone.append(normalize(path));

  QStringList snapshotPaths;
  quint64 generation = 0;
  int added = 0;
  int trimmed = 0;
  int globalCount = 0;
  int cached = 0;
  {
    std::scoped_lock lock(mutex_);
    std::shared_ptr<Workspace> workspace = workspaces_.value(id);
    const bool isNew = !workspace;
    if (isNew) {
      workspace = std::make_shared<Workspace>();
      workspace->id = id;
      workspace->root = batch.root;
    }
    // Removals come first, so a path named in both lists ends up present. It counts once as
    // removed and once as added, which leaves the total unchanged but makes it the newest entry.
    const int removed = workspace->removePaths(gone);
    for (const QString& path : admitted) {
      const QString normalized = normalize(path);
      // A path sent again keeps its place in insertionStack and its first spelling, so repeating
      // it does not protect it from being trimmed as old.
      if (!workspace->normalizedPathSet.contains(normalized)) {
        workspace->normalizedPathSet.insert(normalized);
        workspace->insertionStack.append(normalized);
        workspace->originalByNormalized.insert(normalized, path);
        ++added;
      } else if (!workspace->originalByNormalized.contains(normalized)) {
        workspace->originalByNormalized.insert(normalized, path);
      }
    }
    // A batch without effect leaves no trace: a new workspace has not been put in the table yet,
    // and an unchanged generation needs no rebuild.
    if (added == 0 && removed == 0) return;
    workspace->lastUpdated = QDateTime::currentDateTimeUtc();
    workspace->lastUpdateSerial = ++updateSerial_;
    ++workspace->generation;

    // With three paths added and one removed the total grows by two. This must come before the
    // trimming below, which subtracts from a total that already includes the new paths.
    globalCount_ += added - removed;
    workspaces_.insert(id, workspace);
    lastUpdatedOrder_.append(id);
    if (lastUpdatedOrder_.size() > maxBatchOrderEntries) {
      lastUpdatedOrder_.remove(0, lastUpdatedOrder_.size() - maxBatchOrderEntries);
    }
    trimmed = workspace->trimOldest(config_.perWorkspaceMaxFiles);
    globalCount_ -= trimmed;
    evictWorkspacesBeyondLimit();

    // One pass from the newest entry back: at most one path per entry, so
    // the total may stay above the limit until later batches.
    if (globalCount_ > config_.globalMaxFiles) {
      // With a limit of 100, a total of 103 and the order A, B, A, the pass takes one path from A,
      // one from B and one more from A. Walking backwards lets removeAt() drop an entry without
      // shifting the indices still to be visited.
      for (qsizetype i = lastUpdatedOrder_.size() - 1; i >= 0; --i) {
        if (globalCount_ <= config_.globalMaxFiles) break;
        const std::shared_ptr<Workspace> entry = workspaces_.value(lastUpdatedOrder_.at(i));
        if (!entry || entry->normalizedPathSet.isEmpty()) {
          lastUpdatedOrder_.removeAt(i);
          continue;
        }
        // Asking for one less than the current size removes exactly the oldest path of that
        // workspace.
        globalCount_ -= entry->trimOldest(int(entry->normalizedPathSet.size()) - 1);
      }
    }

    // The paths are copied under the lock so that sorting can run without it. The generation is
    // read after all trimming, since trimOldest may have raised it; an earlier value would make
    // installSnapshot reject the result.
    snapshotPaths = QStringList(workspace->normalizedPathSet.begin(), workspace->normalizedPathSet.end());
    generation = workspace->generation;
    globalCount = globalCount_;
    cached = int(workspace->normalizedPathSet.size());
  }

  const int width = config_.prefixIndexWidth;
  std::weak_ptr<ContextStore> weak = weak_from_this();
  // buildSnapshot is static and works on its own copy, so the store is not held alive during the
  // sort. The result goes back through the writer queue, which keeps installation in sequence with
  // the changes to the tables.
  rebuildQueue_->async([weak, id, snapshotPaths, width, generation] {
    Snapshot snapshot = buildSnapshot(snapshotPaths, width, generation);
    auto self = weak.lock();
    if (!self) return;
    self->writerQueue_->async([weak, id, snapshot = std::move(snapshot)]() mutable {
      if (auto store = weak.lock()) store->installSnapshot(id, std::move(snapshot));
    });
  });

  contextStoreLog().debug(QStringLiteral("[ContextStore] root=%1 added=%2 trimmedWS=%3 globalCount=%4")
                  .arg(id)
                  .arg(added)
                  .arg(trimmed)
                  .arg(globalCount));
  contextStoreLog().debug(QStringLiteral("[ContextStore] workspace=%1 cached=%2 global=%3 gen=%4")
                  .arg(id)
                  .arg(cached)
                  .arg(globalCount)
                  .arg(generation));
}

// Sorts the paths and maps each leading piece of prefixWidth characters to the half-open index
// range of the paths that start with it. With width 2, "ab", "abc" and "cd" give "ab" -> {0, 2}
// and "cd" -> {2, 3}. The sort must come first, because a range can only describe neighbours. A
// width of zero or less leaves the index empty.
ContextStore::Snapshot ContextStore::buildSnapshot(QStringList paths, int prefixWidth, quint64 generation) {
  // Code-point order: QString compares UTF-16 units, which differs only
  // for characters beyond the basic plane, so compare as UCS-4.
  std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
    return std::ranges::lexicographical_compare(a.toUcs4(), b.toUcs4());
  });
  Snapshot snapshot;
  snapshot.generation = generation;
  if (prefixWidth > 0) {
    int index = 0;
    const int count = int(paths.size());
    while (index < count) {
      const QString key = paths.at(index).left(prefixWidth);
      int end = index + 1;
      while (end < count && paths.at(end).startsWith(key)) ++end;
      snapshot.prefixIndex.insert(key, {index, end});
      index = end;
    }
  }
  // Moved only now, since the loop above still reads from paths.
  snapshot.sortedPaths = std::move(paths);
  return snapshot;
}

// Runs on the writer queue. A workspace evicted in the meantime is no longer in the table, and its
// snapshot is discarded.
void ContextStore::installSnapshot(const QString& id, Snapshot snapshot) {
  QString name;
  QString extCounts;
  int indexed = 0;
  int delta = 0;
  int cached = 0;
  int buckets = 0;
  const quint64 generation = snapshot.generation;
  {
    std::scoped_lock lock(mutex_);
    const std::shared_ptr<Workspace> workspace = workspaces_.value(id);
    // A later change queued its own rebuild; this one is stale.
    if (!workspace || workspace->generation != generation) return;
    // The sizes are read before the move below empties the incoming snapshot and replaces the old
    // one. The delta is negative after removals: going from 10 paths to 8 gives -2.
    indexed = int(snapshot.sortedPaths.size());
    delta = indexed - int(workspace->snapshot.sortedPaths.size());
    buckets = int(snapshot.prefixIndex.size());
    workspace->snapshot = std::move(snapshot);
    cached = int(workspace->normalizedPathSet.size());
    name = humanReadableWorkspaceName(workspace->root);
    extCounts = extensionCountsString(workspace->originalByNormalized.values());
  }
  // Posted after the lock is released: mutex_ is not recursive, so an observer that reads the
  // store during the post would otherwise block for ever.
  NotificationCenter::defaultCenter().post(NotificationName::contextWorkspaceSnapshotRebuilt, nullptr,
                                           {{QStringLiteral("rootId"), id},
                                            {QStringLiteral("generation"), QVariant::fromValue<quint64>(generation)}});
  contextStoreLog().info(
      QStringLiteral("[ContextStore] snapshot built workspace=%1 name=%2 gen=%3 indexed=%4 (+%5) cached=%6 trieBuckets=%7")
          .arg(id, Log::field(name))
          .arg(generation)
          .arg(indexed)
          .arg(delta)
          .arg(cached)
          .arg(buckets));
  contextStoreLog().debug(QStringLiteral("[ContextStore] workspace=%1 name=%2 extCounts=%3").arg(id, Log::field(name), extCounts));
}

// Shares the writer queue with ingest, so the two take effect in call order. The id is stored
// without checking that the workspace has any files, so reads for the active id may come back
// empty.
void ContextStore::setActiveWorkspace(QString root) {
  std::weak_ptr<ContextStore> weak = weak_from_this();
  writerQueue_->async([weak, root = std::move(root)] {
    auto self = weak.lock();
    if (!self) return;
    const QString id = self->workspaceId(root);
    bool changed = false;
    {
      std::scoped_lock lock(self->mutex_);
      // Before the first call the optional is empty and differs from every id, so the first
      // workspace set counts as a change and is announced.
      changed = self->activeWorkspaceId_ != id;
      self->activeWorkspaceId_ = id;
    }
    contextStoreLog().debug(QStringLiteral("[ContextStore] Active workspace set name=%1 root=%2 id=%3")
                    .arg(Log::field(humanReadableWorkspaceName(root)), Log::field(root), id));
    if (changed) {
      NotificationCenter::defaultCenter().post(NotificationName::contextActiveWorkspaceChanged, nullptr,
                                               {{QStringLiteral("rootId"), id}});
    }
  });
}

void ContextStore::upsertHostStatus(QString appName, QString version, QString platform, std::optional<bool> focused) {
  std::weak_ptr<ContextStore> weak = weak_from_this();
  // Taken when the report arrives, not when the queue reaches it, so waiting behind a slow batch
  // does not make an old report look fresh.
  const std::chrono::milliseconds seen = Clock::shared().monotonicNow();
  writerQueue_->async([weak, appName = std::move(appName), version = std::move(version),
                       platform = std::move(platform), focused, seen] {
    auto self = weak.lock();
    if (!self) return;
    const QString key = hostKey(appName, version, platform);
    bool nowFocused = false;
    {
      std::scoped_lock lock(self->mutex_);
      // value() returns a default HostInfo for an unknown key. Its empty key marks it as new,
      // since a real key contains at least the two separators.
      HostInfo host = self->hostsByKey_.value(key);
      if (host.key.isEmpty()) {
        host.key = key;
        host.appName = appName;
        host.version = version;
        host.platform = platform;
        // Room for a new one: the instance heard from least recently goes.
        while (!self->hostsByKey_.isEmpty() && self->hostsByKey_.size() >= std::max(self->config_.maxHosts, 1)) {
          // The new host is not in the table yet, so it cannot be picked itself. With room for
          // four and four present, one goes and the insertion below brings the number back to
          // four.
          auto quietest = self->hostsByKey_.begin();
          for (auto it = self->hostsByKey_.begin(); it != self->hostsByKey_.end(); ++it) {
            if (it->lastSeenMonotonic < quietest->lastSeenMonotonic) quietest = it;
          }
          self->hostsByKey_.erase(quietest);
        }
      }
      host.lastSeen = QDateTime::currentDateTimeUtc();
      host.lastSeenMonotonic = seen;
      // A report without a focus value keeps the earlier state, but it still renews the time and
      // so extends a focus already held.
      if (focused) host.focused = *focused;
      nowFocused = host.focused;
      self->hostsByKey_.insert(key, host);
    }
    contextStoreLog().debug(QStringLiteral("[ContextStore] Host upsert app=%1 v=%2 p=%3 focused=%4")
                    .arg(Log::field(appName), Log::field(version), Log::field(platform), boolText(nowFocused)));
  });
}

// Links only a host already in the table. For an unknown one the link is not stored, so
// upsertHostStatus has to be called first.
void ContextStore::noteActiveWorkspaceForHost(QString root, QString appName, QString version, QString platform) {
  std::weak_ptr<ContextStore> weak = weak_from_this();
  writerQueue_->async([weak, root = std::move(root), appName = std::move(appName), version = std::move(version),
                       platform = std::move(platform)] {
    auto self = weak.lock();
    if (!self) return;
    const QString id = self->workspaceId(root);
    const QString key = hostKey(appName, version, platform);
    {
      std::scoped_lock lock(self->mutex_);
      auto it = self->hostsByKey_.find(key);
      if (it != self->hostsByKey_.end()) it->lastActiveWorkspaceId = id;
    }
    contextStoreLog().debug(QStringLiteral("[ContextStore] Linked host=%1 -> wsId=%2").arg(Log::field(key), id));
  });
}

// The comparison is strict: with an expiry of 10 s, a report exactly 10 s old no longer counts. A
// report stored after now was read gives a negative age and counts as recent.
bool ContextStore::anyFocusedHost() const {
  const std::chrono::milliseconds now = Clock::shared().monotonicNow();
  std::scoped_lock lock(mutex_);
  return std::ranges::any_of(hostsByKey_, [this, now](const HostInfo& host) {
    return host.focused && now - host.lastSeenMonotonic < config_.focusExpiry;
  });
}

std::optional<QString> ContextStore::getActiveWorkspaceId() const {
  std::scoped_lock lock(mutex_);
  return activeWorkspaceId_;
}

// Reads the live table and not the sorted snapshot, so the result does not wait for a rebuild. A
// limit of 50 with 20 paths gives 20, a limit of 0 gives none, and an unknown id gives an empty
// list.
QStringList ContextStore::snapshotAllOriginalFilenames(const QString& rootId, int limit) const {
  std::scoped_lock lock(mutex_);
  const std::shared_ptr<Workspace> workspace = workspaces_.value(rootId);
  if (!workspace) return {};
  QStringList out;
  const qsizetype count = limit < 0 ? workspace->originalByNormalized.size()
                                    : std::min<qsizetype>(limit, workspace->originalByNormalized.size());
  out.reserve(count);
  for (auto it = workspace->originalByNormalized.cbegin(); it != workspace->originalByNormalized.cend(); ++it) {
    if (out.size() >= count) break;
    out.append(it.value());
  }
  return out;
}

// An empty result means the workspace is unknown or was evicted. A caller can compare two values
// to see whether the paths changed in between.
std::optional<quint64> ContextStore::workspaceGeneration(const QString& rootId) const {
  std::scoped_lock lock(mutex_);
  const std::shared_ptr<Workspace> workspace = workspaces_.value(rootId);
  if (!workspace) return std::nullopt;
  return workspace->generation;
}

void ContextStore::waitUntilIdle() {
  // Each round lets queued rebuilds reach the writer; two rounds cover a
  // batch, its rebuild and the installation the rebuild queues.
  for (int round = 0; round < 2; ++round) {
    writerQueue_->sync([] {});
    rebuildQueue_->sync([] {});
  }
  writerQueue_->sync([] {});
}

int ContextStore::globalCount() const {
  std::scoped_lock lock(mutex_);
  return globalCount_;
}

int ContextStore::workspaceFileCount(const QString& rootId) const {
  std::scoped_lock lock(mutex_);
  const std::shared_ptr<Workspace> workspace = workspaces_.value(rootId);
  return workspace ? int(workspace->normalizedPathSet.size()) : 0;
}

// Zero stands both for an unknown workspace and for one whose first snapshot is not installed yet.
// After a change this lags behind workspaceGeneration until the rebuild arrives.
quint64 ContextStore::snapshotGeneration(const QString& rootId) const {
  std::scoped_lock lock(mutex_);
  const std::shared_ptr<Workspace> workspace = workspaces_.value(rootId);
  return workspace ? workspace->snapshot.generation : 0;
}

QStringList ContextStore::snapshotSortedPaths(const QString& rootId) const {
  std::scoped_lock lock(mutex_);
  const std::shared_ptr<Workspace> workspace = workspaces_.value(rootId);
  return workspace ? workspace->snapshot.sortedPaths : QStringList();
}

// Holds a share in the store, so the store lives at least as long as this view. The calls are
// passed straight on, and the store does the locking.
ContextQuery::ContextQuery(std::shared_ptr<ContextStore> store, ContextConfig config)
    : store_(std::move(store)), config_(std::move(config)) {}

std::optional<QString> ContextQuery::storeActiveRootId() const { return store_->getActiveWorkspaceId(); }

QStringList ContextQuery::snapshotFilenames(const QString& rootId, int limit) const {
  return store_->snapshotAllOriginalFilenames(rootId, limit);
}

std::optional<quint64> ContextQuery::workspaceGeneration(const QString& rootId) const {
  return store_->workspaceGeneration(rootId);
}
