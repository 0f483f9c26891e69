#include "context/spoken_file_name_adjuster.h"

#include "core/character_count.h"
#include "core/notification_names.h"
#include "platform/base/log.h"
#include "platform/base/serial_queue.h"
#include "text/icu_regex.h"

#include <QMimeDatabase>
#include <QSet>

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

const Log& spokenFileNameAdjusterLog() {
  static const Log logger(QStringLiteral("context.adjust"));
  return logger;
}

using SteadyClock = std::chrono::steady_clock;
using Config = ContextAdjuster::ContextMatchConfig;

bool pastDeadline(ContextLexicon::Deadline deadline) { return SteadyClock::now() > deadline; }

// The lowercased last dot-piece of a name with at least two pieces.
std::optional<QString> nameExtension(const QString& name) {
  const QStringList pieces = name.split(u'.', Qt::SkipEmptyParts);
  if (pieces.size() < 2) return std::nullopt;
  return pieces.last().toLower();
}

int minSingleTokenLength(ContextAdjuster::ReferentKind kind) {
  return kind == ContextAdjuster::ReferentKind::file ? 5 : 3;
}

QString patternPiece(const QString& token) {
  if (token == u".") return QStringLiteral("(?:\\.|dot)");
  if (token == u"/") return QStringLiteral("(?:/|slash|forward\\s*slash|back\\s*slash)");
  if (token == u"-") return QStringLiteral("(?:-|dash|minus)");
  if (token == u"_") return QStringLiteral("(?:_|underscore)");
  // Tokens hold letters and numbers only, never the quote's "\E".
  return QStringLiteral("\\Q") + token + QStringLiteral("\\E");
}

// The first match of `pattern` that does not follow an "@".
std::optional<std::pair<qsizetype, qsizetype>> acceptedMatch(const IcuRegex& pattern, const QString& text) {
  if (!pattern.isValid()) return std::nullopt;
  const std::vector<IcuRegex::Match> found = pattern.matches(text);
  if (found.empty()) return std::nullopt;
  const IcuRegex::Match& first = found.front();
  if (first.start > 0 && text.at(first.start - 1) == u'@') return std::nullopt;
  return std::pair{first.start, first.end - first.start};
}

}  // namespace

struct ContextAdjuster::Lexicons {
  QString rootId;
  std::optional<quint64> generation;
  ContextLexicon files;
  ContextLexicon folders;
};

// The lexicons of the active workspace, built on a queue of its own. The
// ready ones are replaced whole, so a dictation holding them never sees a
// build half done.
struct ContextAdjuster::Builder : std::enable_shared_from_this<ContextAdjuster::Builder> {
  using Key = std::pair<QString, std::optional<quint64>>;

  explicit Builder(std::shared_ptr<const ContextQuerying> source)
      : query(std::move(source)), queue(QStringLiteral("com.zoved.radodar.context.lexicon")) {}

  std::shared_ptr<const Lexicons> current() const {
    std::scoped_lock lock(mutex);
    return ready;
  }

  void request() {
    if (!query) return;
    const std::optional<QString> rootId = query->storeActiveRootId();
    if (!rootId) return;
    const Key key{*rootId, query->workspaceGeneration(*rootId)};
    {
      std::scoped_lock lock(mutex);
      if (ready && ready->rootId == key.first && ready->generation == key.second) return;
      if (queued == key) return;
      queued = key;
    }
    std::weak_ptr<Builder> weak = weak_from_this();
    queue.async([weak, key] {
      if (auto self = weak.lock()) self->build(key);
    });
  }

  void build(const Key& key) {
    {
      std::scoped_lock lock(mutex);
      if (queued != key) return;  // a newer request follows
    }
    const QStringList names = query->snapshotFilenames(key.first, snapshotLimit);
    QStringList files;
    for (const QString& name : names) {
      if (isProbablyTextFile(name)) files.append(name);
    }
    const QStringList directories = uniqueDirectories(names);
    auto built = std::make_shared<Lexicons>();
    built->rootId = key.first;
    built->generation = key.second;
    spokenFileNameAdjusterLog().notice(QStringLiteral("[ContextAdjuster] Rebuilding file lexicon from %1 filenames (rootId=%2)")
                     .arg(files.size())
                     .arg(key.first));
    built->files.rebuild(files);
    spokenFileNameAdjusterLog().notice(QStringLiteral("[ContextAdjuster] Rebuilding folder lexicon from %1 directories (rootId=%2)")
                     .arg(directories.size())
                     .arg(key.first));
    built->folders.rebuild(directories, ContextLexicon::includeDotSeparatorAlternative |
                                            ContextLexicon::includeNoSeparatorPath);
    std::scoped_lock lock(mutex);
    // Cleared meanwhile (no active workspace): a later request builds anew.
    if (queued != key) return;
    queued.reset();
    ready = std::move(built);
  }

  // No active workspace: the lexicons go, and a build under way is dropped.
  void clear() {
    bool had = false;
    {
      std::scoped_lock lock(mutex);
      had = ready || queued;
      ready.reset();
      queued.reset();
    }
    if (had) spokenFileNameAdjusterLog().info(QStringLiteral("[ContextAdjuster] Clearing lexicon (no active workspace)"));
  }

  bool isProbablyTextFile(const QString& path);

  const std::shared_ptr<const ContextQuerying> query;
  mutable std::mutex mutex;
  std::shared_ptr<const Lexicons> ready;
  std::optional<Key> queued;  // the newest build asked for and not yet done
  std::mutex decisionsMutex;
  QHash<QString, bool> textDecisions;  // by lowercased extension
  SerialQueue queue;  // last: its thread ends before the state above goes
};

ContextAdjuster::ContextAdjuster(std::shared_ptr<const ContextQuerying> query, int totalBudgetMs)
    : query_(std::move(query)), totalBudgetMs_(totalBudgetMs), builder_(std::make_shared<Builder>(query_)) {
  if (!query_) return;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  std::weak_ptr<Builder> weak = builder_;
  for (const QString& name :
       {NotificationName::contextWorkspaceSnapshotRebuilt, NotificationName::contextActiveWorkspaceChanged}) {
    observers_.emplace_back(center, center.addObserver(name, NotificationCenter::Delivery::PostingThread,
                                                       [weak](const Notification&) {
                                                         if (auto builder = weak.lock()) builder->request();
                                                       }));
  }
  builder_->request();
}

ContextAdjuster::~ContextAdjuster() = default;

void ContextAdjuster::prepare() { builder_->request(); }

void ContextAdjuster::waitUntilIdle() { builder_->queue.sync([] {}); }

std::optional<QString> ContextAdjuster::cachedRootId() const {
  const std::shared_ptr<const Lexicons> lexicons = builder_->current();
  return lexicons ? std::optional<QString>(lexicons->rootId) : std::nullopt;
}

std::optional<quint64> ContextAdjuster::cachedGeneration() const {
  const std::shared_ptr<const Lexicons> lexicons = builder_->current();
  return lexicons ? lexicons->generation : std::nullopt;
}

std::vector<ContextAdjuster::Anchor> ContextAdjuster::intentAnchors(const QStringList& tokens) {
  struct Trigger {
    bool isPlural;
    ReferentKind kind;
  };
  static const QHash<QString, Trigger> triggers{
      {QStringLiteral("file"), {false, ReferentKind::file}},
      {QStringLiteral("files"), {true, ReferentKind::file}},
      {QStringLiteral("folder"), {false, ReferentKind::folder}},
      {QStringLiteral("directory"), {false, ReferentKind::folder}},
      {QStringLiteral("package"), {false, ReferentKind::folder}},
      {QStringLiteral("folders"), {true, ReferentKind::folder}},
      {QStringLiteral("directories"), {true, ReferentKind::folder}},
      {QStringLiteral("packages"), {true, ReferentKind::folder}},
  };
  std::vector<Anchor> anchors;
  for (qsizetype i = 0; i + 1 < tokens.size(); ++i) {
    const QString word = tokens.at(i).toLower();
    const auto trigger = triggers.constFind(word);
    if (trigger != triggers.constEnd()) anchors.push_back({i + 1, trigger->isPlural, trigger->kind, word});
  }
  return anchors;
}

bool ContextAdjuster::spanCoversRequiredExtension(const QStringList& window, qsizetype start, qsizetype length,
                                                  const QString& filename) {
  const std::optional<QString> extension = nameExtension(filename);
  if (!extension) return true;
  for (qsizetype i = start; i + 1 < start + length; ++i) {
    if (window.at(i) == u"." && window.at(i + 1).toLower() == *extension) return true;
  }
  return false;
}

std::optional<ContextAdjuster::SpanMatch> ContextAdjuster::bestMatchInWindow(const QStringList& window,
                                                                             const ContextLexicon& lexicon,
                                                                             Deadline deadline,
                                                                             int minSingleTokenLength) const {
  struct Scored {
    qint64 score;
    qsizetype start;
    qsizetype length;
    QString name;
  };
  std::optional<Scored> best;
  auto consider = [&](qsizetype start, qsizetype length, const QString& name,
                      const ContextLexicon::FuzzyMatchFeatures& features, bool exact) {
    qint64 score = 0;
    if (length == 1 && characterCount(window.at(start)) < minSingleTokenLength) {
      score = -(qint64(1) << 61);
    } else {
      score = Config::scorePerToken * length - Config::penaltyEdit * features.edits -
              Config::penaltyMerge * features.merges - Config::penaltyMorphology * features.stemMatches;
      const std::optional<QString> extension = nameExtension(name);
      const bool extensionFollows =
          extension && start + length < window.size() && window.at(start + length).toLower() == *extension;
      if (spanCoversRequiredExtension(window, start, length, name) || extensionFollows) {
        score += Config::bonusExtension;
      }
      const bool basenameOnly = std::none_of(window.begin() + start, window.begin() + start + length,
                                             [](const QString& token) { return token == u"/"; });
      if (basenameOnly) score += Config::bonusBasename;
      if (exact) score += Config::bonusExact;
    }
    const bool better = !best || score > best->score ||
                        (score == best->score &&
                         (length > best->length ||
                          (length == best->length &&
                           (start < best->start ||
                            (start == best->start && characterCount(name) > characterCount(best->name))))));
    if (better) best = Scored{score, start, length, name};
  };

  for (qsizetype start = 0; start < window.size(); ++start) {
    if (const auto found = lexicon.match(window, start)) consider(start, found->length, found->name, {}, true);
  }
  const int maxTokens = static_cast<int>(std::min<qsizetype>(window.size(), 8));
  for (qsizetype start = 0; start < window.size(); ++start) {
    if (pastDeadline(deadline)) break;
    if (const auto found = lexicon.fuzzyMatch(window, start, maxTokens, 16, 1, deadline)) {
      consider(start, found->length, found->name, found->features, false);
    }
  }
  if (!best) return std::nullopt;

  if (const std::optional<QString> extension = nameExtension(best->name)) {
    const qsizetype after = best->start + best->length;
    if (after + 1 < window.size() && window.at(after) == u"." && window.at(after + 1).toLower() == *extension) {
      best->length += 2;
    }
  }
  if (best->score < Config::minAcceptScore) {
    spokenFileNameAdjusterLog().debug(QStringLiteral("[ContextAdjuster] Best candidate below threshold (score=%1, thresh=%2) for file=%3")
                    .arg(best->score)
                    .arg(Config::minAcceptScore)
                    .arg(best->name));
    return std::nullopt;
  }
  return SpanMatch{window.mid(best->start, best->length), best->name};
}

QString ContextAdjuster::adjustIfLikelyFileReference(const QString& text) {
  const SteadyClock::time_point started = SteadyClock::now();
  spokenFileNameAdjusterLog().debug(QStringLiteral("[ContextAdjuster] Start lookup (budget=%1ms)").arg(totalBudgetMs_));
  const std::optional<QString> rootId = query_ ? query_->storeActiveRootId() : std::nullopt;
  if (!rootId) {
    builder_->clear();
    return text;
  }
  // Normally queued already by the store's notice; a newer generation is
  // built while the one at hand serves.
  builder_->request();
  // Another workspace's lexicons serve until the active one's are built:
  // an editor switching between projects often shares their names.
  const std::shared_ptr<const Lexicons> lexicons = builder_->current();
  if (!lexicons) {
    spokenFileNameAdjusterLog().debug(QStringLiteral("[ContextAdjuster] Lexicons not ready yet; text left as it is"));
    return text;
  }
  if (lexicons->rootId != *rootId) {
    spokenFileNameAdjusterLog().debug(QStringLiteral("[ContextAdjuster] Previous workspace's lexicons serve meanwhile"));
  }

  const QStringList tokens = ContextTokenize::sentenceTokens(text);
  if (tokens.size() < 2) return text;
  const std::vector<Anchor> anchors = intentAnchors(tokens);
  // The count only: the dictated text stays out of the log.
  spokenFileNameAdjusterLog().debug(QStringLiteral("[ContextAdjuster] Intent anchors found: %1").arg(anchors.size()));
  const Deadline deadline = started + std::chrono::milliseconds(totalBudgetMs_);

  struct Candidate {
    QStringList spanTokens;
    QString name;
    QString triggerToken;
  };
  std::vector<Candidate> candidates;
  for (const Anchor& anchor : anchors) {
    if (pastDeadline(deadline)) break;
    const qsizetype windowLimit = anchor.isPlural ? 24 : 8;
    QStringList window;
    for (qsizetype i = anchor.startIndex; i < tokens.size() && window.size() < windowLimit; ++i) {
      if (!ContextTokenize::isFiller(tokens.at(i))) window.append(tokens.at(i));
    }
    if (window.isEmpty()) continue;
    const ContextLexicon& lexicon = anchor.kind == ReferentKind::file ? lexicons->files : lexicons->folders;
    const int shortest = minSingleTokenLength(anchor.kind);

    if (!anchor.isPlural) {
      if (auto found = bestMatchInWindow(window, lexicon, deadline, shortest)) {
        candidates.push_back({std::move(found->spanTokens), std::move(found->name), anchor.triggerToken});
      }
      continue;
    }
    qsizetype position = 0;
    int matches = 0;
    while (!pastDeadline(deadline) && matches < 5) {
      const QStringList rest = window.mid(position);
      auto found = bestMatchInWindow(rest, lexicon, deadline, shortest);
      if (!found) break;
      const qsizetype spanLength = found->spanTokens.size();
      qsizetype at = -1;
      for (qsizetype j = 0; j + spanLength <= rest.size(); ++j) {
        if (std::equal(found->spanTokens.begin(), found->spanTokens.end(), rest.begin() + j)) {
          at = j;
          break;
        }
      }
      if (at < 0) break;
      candidates.push_back({std::move(found->spanTokens), std::move(found->name), anchor.triggerToken});
      position += at + spanLength;
      while (position < window.size()) {
        const QString next = window.at(position).toLower();
        if (next != u"," && next != u"and" && next != u"then" && !ContextTokenize::isFiller(next)) break;
        ++position;
      }
      if (position >= window.size()) break;
      ++matches;
    }
  }
  if (candidates.empty()) {
    spokenFileNameAdjusterLog().debug(QStringLiteral("[ContextAdjuster] No replacement applied"));
    return text;
  }

  struct Replacement {
    qsizetype location;
    qsizetype length;
    QString text;
  };
  std::vector<Replacement> replacements;
  for (const Candidate& candidate : candidates) {
    if (pastDeadline(deadline)) break;
    auto range = acceptedMatch(buildFlexibleSpanRegex(candidate.spanTokens), text);
    if (!range) {
      range = acceptedMatch(buildFlexibleSpanRegex(QStringList{candidate.triggerToken} + candidate.spanTokens), text);
    }
    if (range) replacements.push_back({range->first, range->second, u'@' + candidate.name});
  }
  if (replacements.empty()) return text;

  std::stable_sort(replacements.begin(), replacements.end(), [](const Replacement& a, const Replacement& b) {
    return a.location != b.location ? a.location < b.location : a.length > b.length;
  });
  std::vector<Replacement> kept;
  for (Replacement& replacement : replacements) {
    if (!kept.empty()) {
      const Replacement& last = kept.back();
      const bool overlaps = replacement.location < last.location + last.length &&
                            last.location < replacement.location + replacement.length;
      if (overlaps) continue;
    }
    kept.push_back(std::move(replacement));
  }
  QString result = text;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it->location < 0 || it->length < 0 || it->location + it->length > result.size()) continue;
    result.replace(it->location, it->length, it->text);
  }
  return result;
}

IcuRegex ContextAdjuster::buildFlexibleSpanRegex(const QStringList& tokens) {
  QStringList pieces;
  pieces.reserve(tokens.size());
  for (const QString& token : tokens) pieces.append(patternPiece(token));
  return IcuRegex(QStringLiteral("(?i)") + pieces.join(QStringLiteral("[\\s,]*")), false);
}

bool ContextAdjuster::isProbablyTextFile(const QString& path) { return builder_->isProbablyTextFile(path); }

bool ContextAdjuster::Builder::isProbablyTextFile(const QString& path) {
  static const QSet<QString> textNames{
      QStringLiteral("Makefile"), QStringLiteral("Dockerfile"), QStringLiteral("LICENSE"), QStringLiteral("COPYING"),
      QStringLiteral("NOTICE"),   QStringLiteral("CHANGELOG"),  QStringLiteral("README"),  QStringLiteral("TODO"),
      QStringLiteral("BUILD"),    QStringLiteral("WORKSPACE")};
  const QString last = path.section(u'/', -1);
  const qsizetype dot = last.lastIndexOf(u'.');
  // A hidden file's leading dot starts no extension.
  if (dot <= 0 || dot == last.size() - 1) return textNames.contains(last);
  const QString extension = last.mid(dot + 1).toLower();
  {
    std::scoped_lock lock(decisionsMutex);
    if (const auto cached = textDecisions.constFind(extension); cached != textDecisions.constEnd()) return *cached;
  }
  if (extension == u"md" || extension == u"markdown" || extension == u"txt" || extension == u"log") return true;

  // Source files the shared MIME database has no entry for.
  static const QSet<QString> sourceExtensions{
      QStringLiteral("tsx"),   QStringLiteral("jsx"),    QStringLiteral("cjs"),   QStringLiteral("mts"),
      QStringLiteral("cts"),   QStringLiteral("vue"),    QStringLiteral("svelte"), QStringLiteral("swift"),
      QStringLiteral("proto"), QStringLiteral("graphql"), QStringLiteral("gql"),   QStringLiteral("tf"),
      QStringLiteral("zig"),   QStringLiteral("ini"),    QStringLiteral("cfg"),   QStringLiteral("conf")};
  static const QMimeDatabase database;
  bool text = sourceExtensions.contains(extension);
  for (const QMimeType& type : database.mimeTypesForFileName(QStringLiteral("x.") + extension)) {
    if (text) break;
    if (type.name().startsWith(u"text/") || type.inherits(QStringLiteral("text/plain")) ||
        type.inherits(QStringLiteral("application/json")) || type.inherits(QStringLiteral("application/xml")) ||
        type.inherits(QStringLiteral("application/x-shellscript")) ||
        type.inherits(QStringLiteral("application/javascript"))) {
      text = true;
      break;
    }
  }
  std::scoped_lock lock(decisionsMutex);
  textDecisions.insert(extension, text);
  return text;
}

QStringList ContextAdjuster::uniqueDirectories(const QStringList& paths) {
  QStringList directories;
  QSet<QString> seen;
  for (const QString& path : paths) {
    QString slashed = path;
    slashed.replace(u'\\', u'/');
    const QStringList pieces = slashed.split(u'/', Qt::SkipEmptyParts);
    QString prefix;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
      prefix = i == 0 ? pieces.at(0) : prefix + u'/' + pieces.at(i);
      if (!seen.contains(prefix)) {
        seen.insert(prefix);
        directories.append(prefix);
      }
    }
  }
  return directories;
}
