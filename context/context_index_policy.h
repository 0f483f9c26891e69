#pragma once

#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

// One exclude pattern of the editor or of an ignore file, matched against a
// whole normalised relative path.
class Glob {
 public:
  Glob(const QString& pattern, bool caseInsensitive);
  bool matches(const QString& path) const;
  const QRegularExpression& regex() const { return regex_; }

  static QString convertGlobToRegex(const QString& glob);

 private:
  QRegularExpression regex_;
};

// Decides, for one workspace root, which relative paths an editor reported
// are admitted into the index: git's own listing for a repository, else the
// editor's excludes and ignore files, then containment under the root and a
// size limit. Built per batch on the store's writer queue; immutable.
class ContextIndexPolicy {
 public:
  static constexpr qint64 defaultMaxSizeBytes = 1000000;
  // git gets this long to list a repository before it is killed.
  static constexpr std::chrono::milliseconds defaultGitTimeout{10000};

  explicit ContextIndexPolicy(QString rootPath, bool caseInsensitive = true,
                              qint64 maxSizeBytes = defaultMaxSizeBytes,
                              std::chrono::milliseconds gitTimeout = defaultGitTimeout);

  bool shouldIndex(const QString& relativePath) const;

  const QString& rootPath() const { return rootPath_; }
  const QString& rootRealPath() const { return rootRealPath_; }
  const std::optional<QSet<QString>>& gitAllowSet() const { return gitAllowSet_; }
  bool hasDenyGlobs() const { return denyGlobs_.has_value(); }

  // "~" expanded, "." and empty components and a trailing "/" dropped,
  // ".." resolved; links are left alone.
  static QString standardizePath(const QString& path);

 private:
  static std::optional<QSet<QString>> loadGitAllowSet(const QString& rootPath, bool caseInsensitive,
                                                      std::chrono::milliseconds timeout);
  static std::optional<std::vector<Glob>> loadIDEIgnoreGlobs(const QString& rootPath, bool caseInsensitive);

  QString rootPath_;
  bool caseInsensitive_;
  qint64 maxSizeBytes_;
  QString rootRealPath_;
  std::optional<QSet<QString>> gitAllowSet_;
  std::optional<std::vector<Glob>> denyGlobs_;
};
