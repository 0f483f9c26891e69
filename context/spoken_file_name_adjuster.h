#pragma once

#include "context/context_lexicon.h"
#include "context/context_querying.h"
#include "platform/base/notification_center.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class IcuRegex;

// Rewrites file and folder names spoken after an intent word ("open the
// file user service dot ts") into "@" references to names of the active
// editor workspace ("open the file @UserService.ts"). The lexicons are built
// on a queue of their own as soon as a workspace arrives or changes (the
// store's notices, or a dictation that finds none ready), so a dictation
// only reads ready ones: the last built, of an older generation or of the
// previous workspace while the active one's are under way. Until the first
// are ready the text passes unchanged. Adjusting runs on the main thread and stays within its
// time budget; prepare() may be called from any thread.
class ContextAdjuster {
 public:
  enum class ReferentKind { file, folder };

  struct ContextMatchConfig {
    static constexpr int scorePerToken = 10;
    static constexpr int penaltyEdit = 3;
    static constexpr int penaltyMerge = 2;
    static constexpr int penaltyMorphology = 2;
    static constexpr int bonusExtension = 6;
    static constexpr int bonusBasename = 4;
    static constexpr int bonusExact = 6;
    static constexpr int minAcceptScore = 18;
  };

  // The most names one rebuild reads.
  static constexpr int snapshotLimit = 50000;

  ContextAdjuster(std::shared_ptr<const ContextQuerying> query, int totalBudgetMs);
  ~ContextAdjuster();
  ContextAdjuster(const ContextAdjuster&) = delete;
  ContextAdjuster& operator=(const ContextAdjuster&) = delete;

  QString adjustIfLikelyFileReference(const QString& text);

  // Queues a build for the active workspace unless its lexicons are ready
  // or already being built. Any thread.
  void prepare();
  // For tests and benchmarks: returns once the queued builds are done.
  void waitUntilIdle();

  int totalBudgetMs() const { return totalBudgetMs_; }
  // The workspace and generation of the ready lexicons.
  std::optional<QString> cachedRootId() const;
  std::optional<quint64> cachedGeneration() const;

  bool isProbablyTextFile(const QString& path);
  static QStringList uniqueDirectories(const QStringList& paths);
  // The span's words as dictated: any case, white space or commas between
  // them, separators spoken or written. Invalid when it cannot compile.
  static IcuRegex buildFlexibleSpanRegex(const QStringList& tokens);

 private:
  using Deadline = ContextLexicon::Deadline;

  struct Anchor {
    qsizetype startIndex;
    bool isPlural;
    ReferentKind kind;
    QString triggerToken;
  };
  struct SpanMatch {
    QStringList spanTokens;
    QString name;
  };

  struct Lexicons;
  struct Builder;

  static std::vector<Anchor> intentAnchors(const QStringList& tokens);
  std::optional<SpanMatch> bestMatchInWindow(const QStringList& window, const ContextLexicon& lexicon,
                                             Deadline deadline, int minSingleTokenLength) const;
  static bool spanCoversRequiredExtension(const QStringList& window, qsizetype start, qsizetype length,
                                          const QString& filename);

  std::shared_ptr<const ContextQuerying> query_;
  int totalBudgetMs_;
  // Shared with the build queue and the store's notices, which may outlive
  // this object by a moment.
  std::shared_ptr<Builder> builder_;
  std::vector<ObserverToken> observers_;
};
