#pragma once

#include "context/context_lexicon.h"
#include "context/context_querying.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class IcuRegex;

// Rewrites file and folder names spoken after an intent word ("open the
// file user service dot ts") into "@" references to names of the active
// editor workspace ("open the file @UserService.ts"). Main thread only; one
// call stays within its time budget, a lexicon rebuild included, and
// returns the text unchanged when it finds nothing it can place.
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

  QString adjustIfLikelyFileReference(const QString& text);

  int totalBudgetMs() const { return totalBudgetMs_; }
  std::optional<QString> cachedRootId() const { return cachedRootId_; }
  std::optional<quint64> cachedGeneration() const { return cachedGeneration_; }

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

  void refreshLexicons();
  static std::vector<Anchor> intentAnchors(const QStringList& tokens);
  std::optional<SpanMatch> bestMatchInWindow(const QStringList& window, const ContextLexicon& lexicon,
                                             Deadline deadline, int minSingleTokenLength) const;
  static bool spanCoversRequiredExtension(const QStringList& window, qsizetype start, qsizetype length,
                                          const QString& filename);

  std::shared_ptr<const ContextQuerying> query_;
  int totalBudgetMs_;
  ContextLexicon fileLexicon_;
  ContextLexicon folderLexicon_;
  std::optional<QString> cachedRootId_;
  std::optional<quint64> cachedGeneration_;
  QHash<QString, bool> extTextDecisions_;
};
