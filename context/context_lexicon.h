#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// Dictated text as short lowercase tokens: words, and the separators "/",
// ".", "-" and "_" (spoken separator words become the symbols).
namespace ContextTokenize {

QStringList sentenceTokens(const QString& text);
// Exact membership in the filler words ("the", "a", "an", "uh", "um").
bool isFiller(const QString& token);

}  // namespace ContextTokenize

// The token paths a person might speak for a file or folder, each ending at
// the name to write (a last path component). Rebuilt whole; lookups are
// bounded by a deadline, a token, a branching and an edit-distance limit.
class ContextLexicon {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  enum RebuildOption : unsigned {
    none = 0,
    includeDotSeparatorAlternative = 1,
    includeNoSeparatorPath = 2,
  };
  using RebuildOptions = unsigned;

  struct FuzzyMatchFeatures {
    int edits = 0;
    int merges = 0;
    int stemMatches = 0;
    bool operator==(const FuzzyMatchFeatures&) const = default;
  };
  struct Match {
    int length = 0;  // query tokens used
    QString name;
  };
  struct FuzzyMatch {
    int length = 0;
    QString name;
    FuzzyMatchFeatures features;
  };

  class TrieNode {
   public:
    struct Child {
      QString key;
      QString stem;          // stem(key), compared at every tolerant step
      qsizetype characters;  // characterCount(key)
      bool separator;
      std::unique_ptr<TrieNode> node;
    };

    void insert(const QStringList& tokens, const QString& value);
    TrieNode* child(const QString& key) const;

    std::vector<Child> children;
    QHash<QString, int> index;  // key → position in children, on nodes with many
    std::optional<QString> value;

    // For nodes with many children: positions by character count and by
    // stem, so a tolerant step looks only at children that can qualify.
    QHash<qsizetype, std::vector<int>> byCharacters;
    QHash<QString, std::vector<int>> byStem;
    void buildLookupIndexes();
  };

  ContextLexicon() = default;

  void rebuild(const QStringList& paths, RebuildOptions options = none);
  bool isEmpty() const { return !root_ || root_->children.empty(); }

  std::optional<Match> match(const QStringList& tokens, qsizetype start) const;
  std::optional<FuzzyMatch> fuzzyMatch(const QStringList& tokens, qsizetype start, int maxTokens,
                                       int maxBranchingPerStep, int maxEditDistancePerToken,
                                       Deadline deadline) const;

  static std::vector<QStringList> generateTokenViews(const QString& path);
  static QStringList tokenizePathWithSeparators(const QString& path);
  static QStringList tokenizeBasenameCamelDot(const QString& base);
  static QStringList splitNameTokens(const QString& name);
  static QStringList splitCamelCase(const QString& text);
  static QString basename(const QString& path);
  static QString stem(const QString& word);
  static bool stemsEqual(const QString& a, const QString& b);
  static int levenshteinDistance(const QString& a, const QString& b, int maxThreshold);
  static bool isSeparator(const QString& token);

 private:
  std::unique_ptr<TrieNode> root_;
};
