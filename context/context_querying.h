#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// What the spoken file-name correction reads of the workspace index. Every
// call may come from the main thread during a dictation and answers from
// memory, without waiting for indexing.
class ContextQuerying {
 public:
  virtual ~ContextQuerying() = default;
  // The id of the workspace an editor last named as active, if any.
  virtual std::optional<QString> storeActiveRootId() const = 0;
  // The workspace's paths as the editor sent them, in no particular order,
  // at most `limit` of them (all when `limit` is negative); empty for an
  // unknown id.
  virtual QStringList snapshotFilenames(const QString& rootId, int limit) const = 0;
  // Rises whenever the workspace's paths change; absent for an unknown id.
  virtual std::optional<quint64> workspaceGeneration(const QString& rootId) const = 0;
};
