/*
 * Finds file names in dictated text by walking a trie of tokens. rebuild cuts each path into
 * several token sequences and keeps a basename at the node where a sequence ends; match and
 * fuzzyMatch then follow the caller's tokens from a given position and return the longest run that
 * ends on a stored name. ContextTokenize::sentenceTokens and the whole-path view share walkTokens,
 * so speech and paths break at the same places. fuzzyMatch also accepts near spellings, equal
 * stems and words split into two or three tokens, helped on large nodes by tables that rebuild
 * makes after the last insertion.
 */
#include "context/context_lexicon.h"

#include "core/character_count.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Below U+0300 no code unit combines with its neighbour: one unit is one
// character, the usual case for paths and dictated code names.
bool oneUnitPerCharacter(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; });
}

qsizetype characters(const QString& text) {
  return oneUnitPerCharacter(text) ? text.size() : characterCount(text);
}

std::vector<QStringView> graphemes(const QString& text) {
  std::vector<QStringView> out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype from = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype to = finder.position();
    if (to > from) out.push_back(QStringView(text).mid(from, to - from));
    from = to;
  }
  return out;
}

// Levenshtein distance on two rows. A result above maxThreshold only means too far: it may be the
// true distance or just maxThreshold + 1, so callers compare it with the limit.
template <typename Sequence>
int editDistance(const Sequence& a, const Sequence& b, int maxThreshold) {
  const qsizetype columns = static_cast<qsizetype>(b.size());
  std::vector<int> previous(columns + 1);
  std::vector<int> current(columns + 1);
  for (qsizetype j = 0; j <= columns; ++j) previous[j] = static_cast<int>(j);
  for (qsizetype i = 1; i <= static_cast<qsizetype>(a.size()); ++i) {
    current[0] = static_cast<int>(i);
    int rowMinimum = current[0];
    for (qsizetype j = 1; j <= columns; ++j) {
      const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      rowMinimum = std::min(rowMinimum, current[j]);
    }
    // Later cells build on this row and costs never fall, so the result cannot drop below its
    // minimum. With a limit of 1, `abcd` against `wxyz` stops after the second row, whose smallest
    // cell is 2.
    if (rowMinimum > maxThreshold) return maxThreshold + 1;
    std::swap(previous, current);
  }
  return previous[columns];
}

// A letter or number, or a mark that belongs to the letter before it.
bool isWordCodePoint(char32_t codePoint) {
  return QChar::isLetterOrNumber(codePoint) || QChar::isMark(codePoint);
}

bool isSeparatorCharacter(QChar c) {
  return c == u'/' || c == u'.' || c == u'-' || c == u'_';
}

// Words and separator characters of `text`; everything else only ends a word.
// The separator tokens, shared rather than allocated for each occurrence.
const QString& separatorToken(QChar c) {
  static const QString slash(u'/'), dot(u'.'), dash(u'-'), underscore(u'_');
  return c == u'/' ? slash : c == u'.' ? dot : c == u'-' ? dash : underscore;
}

// `src/MyFile_v2.ts` gives src, /, myfile, _, v2, ., ts: words are lowered but not split at
// capitals, and separators stay as tokens of their own. A space or other character leaves no
// token.
QStringList walkTokens(const QString& text) {
  QStringList tokens;
  QString buffer;
  buffer.reserve(text.size());
  auto flush = [&] {
    if (!buffer.isEmpty()) {
      tokens.append(buffer.toLower());
      buffer.truncate(0);  // keeps the capacity
    }
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar unit = text.at(i);
    if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      const char32_t codePoint = QChar::surrogateToUcs4(unit, text.at(i + 1));
      if (isWordCodePoint(codePoint)) {
        buffer.append(unit);
        buffer.append(text.at(i + 1));
      } else {
        flush();
      }
      ++i;
      continue;
    }
    if (isWordCodePoint(unit.unicode())) {
      buffer.append(unit);
    } else if (isSeparatorCharacter(unit)) {
      flush();
      tokens.append(separatorToken(unit));
    } else {
      flush();
    }
  }
  flush();
  return tokens;
}

QStringList splitNonEmpty(QString text, QChar at) {
  return text.split(at, Qt::SkipEmptyParts);
}

constexpr int lookupIndexThreshold = 64;
// Most nodes have one child: a short list is searched in place, a long one
// through a hash (which costs an allocation per node).
constexpr int hashedChildrenThreshold = 12;

}  // namespace

namespace ContextTokenize {

// Swaps spoken names for symbols token by token, so `main dot py` and `main.py` both give main, .,
// py. The number of tokens does not change.
QStringList sentenceTokens(const QString& text) {
  static const QHash<QString, QString> spokenToSymbol{
      {QStringLiteral("dot"), QStringLiteral(".")},          {QStringLiteral("slash"), QStringLiteral("/")},
      {QStringLiteral("forward"), QStringLiteral("/")},      {QStringLiteral("forwardslash"), QStringLiteral("/")},
      {QStringLiteral("backslash"), QStringLiteral("/")},    {QStringLiteral("dash"), QStringLiteral("-")},
      {QStringLiteral("minus"), QStringLiteral("-")},        {QStringLiteral("underscore"), QStringLiteral("_")},
  };
  QStringList tokens = walkTokens(text);
  for (QString& token : tokens) {
    const auto symbol = spokenToSymbol.constFind(token);
    if (symbol != spokenToSymbol.constEnd()) token = *symbol;
  }
  return tokens;
}

bool isFiller(const QString& token) {
  static const QSet<QString> fillers{QStringLiteral("the"), QStringLiteral("a"), QStringLiteral("an"),
                                     QStringLiteral("uh"), QStringLiteral("um")};
  return fillers.contains(token);
}

}  // namespace ContextTokenize

bool ContextLexicon::isSeparator(const QString& token) {
  return token.size() == 1 && isSeparatorCharacter(token.at(0));
}

QStringList ContextLexicon::tokenizePathWithSeparators(const QString& path) { return walkTokens(path); }

// A new part starts at a capital that follows a lower-case letter, nowhere else:
// `parseHTTPRequest` gives parse and httprequest, and `v2Beta` stays one part because a digit
// comes before the capital.
QStringList ContextLexicon::splitCamelCase(const QString& text) {
  QStringList parts;
  QString current;
  bool previousWasLowercase = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t codePoint = text.at(i).unicode();
    qsizetype units = 1;
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      codePoint = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
      units = 2;
    }
    if (QChar::isUpper(codePoint) && previousWasLowercase) {
      if (!current.isEmpty()) parts.append(current.toLower());
      current.clear();
    }
    current.append(QStringView(text).mid(i, units));
    previousWasLowercase = QChar::isLower(codePoint);
    i += units - 1;
  }
  if (!current.isEmpty()) parts.append(current.toLower());
  return parts;
}

QStringList ContextLexicon::splitNameTokens(const QString& name) {
  QString spaced = name;
  spaced.replace(u'-', u' ').replace(u'_', u' ');
  QStringList out;
  for (const QString& piece : splitNonEmpty(spaced, u' ')) {
    for (const QString& part : splitCamelCase(piece)) {
      const QString lowered = part.toLower();
      if (!lowered.isEmpty()) out.append(lowered);
    }
  }
  return out;
}

// The piece before the first dot is divided at `-` and `_`, later pieces stay whole:
// `user-card.test.ts` gives user, card, ., test, ., ts. Empty pieces are skipped, so `.env` gives
// just env.
QStringList ContextLexicon::tokenizeBasenameCamelDot(const QString& base) {
  QStringList pieces = splitNonEmpty(base, u'.');
  if (pieces.isEmpty()) return {};
  for (QString& piece : pieces) piece = piece.toLower();
  QStringList out = splitNameTokens(pieces.first());
  for (qsizetype i = 1; i < pieces.size(); ++i) {
    out.append(QStringLiteral("."));
    out.append(pieces.at(i));
  }
  return out;
}

QString ContextLexicon::basename(const QString& path) {
  QString slashed = path;
  slashed.replace(u'\\', u'/');
  const QStringList pieces = splitNonEmpty(slashed, u'/');
  return pieces.isEmpty() ? path : pieces.last();
}

// The first view is the whole path, and rebuild relies on finding it in front, even if empty.
// `src/userCard.test.ts` gives src / usercard . test . ts; usercard . test . ts; user card;
// usercard; and usercard . ts.
std::vector<QStringList> ContextLexicon::generateTokenViews(const QString& path) {
  std::vector<QStringList> views;
  views.push_back(tokenizePathWithSeparators(path));
  QString slashed = path;
  slashed.replace(u'\\', u'/');
  const QStringList pieces = splitNonEmpty(slashed, u'/');
  if (pieces.isEmpty()) return views;
  const QString& base = pieces.last();

  QStringList dotted = tokenizeBasenameCamelDot(base);
  if (!dotted.isEmpty()) views.push_back(std::move(dotted));

  const QStringList dotPieces = splitNonEmpty(base, u'.');
  const QString name = dotPieces.isEmpty() ? base : dotPieces.first();
  const QStringList nameTokens = splitNameTokens(name);
  if (!nameTokens.isEmpty()) views.push_back(nameTokens);
  const QString joined = nameTokens.join(QString());
  if (!joined.isEmpty()) views.push_back({joined});
  if (dotPieces.size() >= 2 && !joined.isEmpty()) {
    views.push_back({joined, QStringLiteral("."), dotPieces.last().toLower()});
  }
  return views;
}

// Only the first suffix that fits is cut, and `ers` has to come before `s`: parser, parsers and
// parsing all give pars, while `s` first would leave parser from the plural. Words of up to four
// characters stay whole, so `user` is not cut to `us`.
QString ContextLexicon::stem(const QString& word) {
  const QString lowered = word.toLower();
  if (characters(lowered) > 4) {
    for (const QLatin1StringView suffix : {QLatin1StringView("ing"), QLatin1StringView("ers"), QLatin1StringView("er"),
                                           QLatin1StringView("ed"), QLatin1StringView("s")}) {
      if (lowered.endsWith(suffix)) return lowered.chopped(suffix.size());
    }
  }
  return lowered;
}

bool ContextLexicon::stemsEqual(const QString& a, const QString& b) { return stem(a) == stem(b); }

// Cheap exits come before the table: the distance is at least the difference in length, so `cat`
// against `catalog` with a limit of 2 returns 3 at once.
int ContextLexicon::levenshteinDistance(const QString& a, const QString& b, int maxThreshold) {
  if (a == b) return 0;
  const bool simple = oneUnitPerCharacter(a) && oneUnitPerCharacter(b);
  const qsizetype countA = simple ? a.size() : characterCount(a);
  const qsizetype countB = simple ? b.size() : characterCount(b);
  if (std::abs(countA - countB) > maxThreshold) return maxThreshold + 1;
  if (countA == 0 || countB == 0) return static_cast<int>(std::max(countA, countB));
  if (simple) return editDistance(QStringView(a), QStringView(b), maxThreshold);
  return editDistance(graphemes(a), graphemes(b), maxThreshold);
}

ContextLexicon::TrieNode* ContextLexicon::TrieNode::child(const QString& key) const {
  // The index is either empty or holds every child; a part-filled one would hide children from
  // this lookup. insert keeps it so by adding all 13 when the 13th child arrives, then each later
  // one.
  if (index.isEmpty()) {
    for (const Child& child : children) {
      if (child.key == key) return child.node.get();
    }
    return nullptr;
  }
  const auto found = index.constFind(key);
  return found == index.constEnd() ? nullptr : children[static_cast<std::size_t>(*found)].node.get();
}

void ContextLexicon::TrieNode::insert(const QStringList& tokens, const QString& value) {
  TrieNode* node = this;
  for (const QString& token : tokens) {
    TrieNode* next = node->child(token);
    if (!next) {
      // The node is held by pointer, so `next` stays valid when `children` grows and moves its
      // entries.
      node->children.push_back(
          Child{token, stem(token), characters(token), isSeparator(token), std::make_unique<TrieNode>()});
      next = node->children.back().node.get();
      const int position = static_cast<int>(node->children.size()) - 1;
      if (position == hashedChildrenThreshold) {
        for (int i = 0; i <= position; ++i) node->index.insert(node->children[static_cast<std::size_t>(i)].key, i);
      } else if (position > hashedChildrenThreshold) {
        node->index.insert(token, position);
      }
    }
    node = next;
  }
  // The first path to end here keeps the node: with main.cpp inserted before main.h, the lone
  // token main stands for main.cpp. The order of `paths` thus decides between equal sequences.
  if (!node->value) node->value = value;
}

// The tables hold positions in `children`, so they are right only until the next insertion;
// rebuild calls this after the last one. Below the threshold they stay empty, which
// forCandidateChildren takes as the sign to scan.
void ContextLexicon::TrieNode::buildLookupIndexes() {
  byCharacters.clear();
  byStem.clear();
  if (children.size() < lookupIndexThreshold) return;
  for (int i = 0; i < static_cast<int>(children.size()); ++i) {
    byCharacters[children[static_cast<std::size_t>(i)].characters].push_back(i);
    byStem[children[static_cast<std::size_t>(i)].stem].push_back(i);
  }
}

void ContextLexicon::rebuild(const QStringList& paths, RebuildOptions options) {
  // Built apart from root_, which is replaced at the end in one step, after the tables are ready.
  auto root = std::make_unique<TrieNode>();
  for (const QString& path : paths) {
    const QString value = basename(path);
    const std::vector<QStringList> views = generateTokenViews(path);
    for (const QStringList& view : views) {
      if (!view.isEmpty()) root->insert(view, value);
    }
    if (options == none || views.front().isEmpty()) continue;
    const QStringList& pathTokens = views.front();
    // With the two options `src/main.cpp` is also stored as src . main . cpp and as src main cpp.
    if (options & includeDotSeparatorAlternative) {
      QStringList dotted = pathTokens;
      std::replace(dotted.begin(), dotted.end(), QStringLiteral("/"), QStringLiteral("."));
      root->insert(dotted, value);
    }
    if (options & includeNoSeparatorPath) {
      QStringList bare;
      for (const QString& token : pathTokens) {
        if (!isSeparator(token)) bare.append(token);
      }
      if (!bare.isEmpty()) root->insert(bare, value);
    }
  }
  std::vector<TrieNode*> pending{root.get()};
  while (!pending.empty()) {
    TrieNode* node = pending.back();
    pending.pop_back();
    node->buildLookupIndexes();
    for (const TrieNode::Child& child : node->children) pending.push_back(child.node.get());
  }
  root_ = std::move(root);
}

// Walks exact children and remembers the last node with a name. With only src/main.cpp stored, the
// tokens main . cpp now find a name at length 1, none at the dot, and end with length 3.
std::optional<ContextLexicon::Match> ContextLexicon::match(const QStringList& tokens, qsizetype start) const {
  if (!root_ || start < 0 || start >= tokens.size()) return std::nullopt;
  std::optional<Match> best;
  const TrieNode* node = root_.get();
  for (qsizetype i = start; i < tokens.size(); ++i) {
    node = node->child(tokens.at(i));
    if (!node) break;
    if (node->value) best = Match{static_cast<int>(i - start + 1), *node->value};
  }
  return best;
}

namespace {

struct Frame {
  const ContextLexicon::TrieNode* node;
  qsizetype tokenIndex;
  // Input tokens used so far, joined ones counted singly: tokenIndex minus the start.
  int consumed;
  // Tokens or joined words taken with a spelling difference, one for each, whatever its distance.
  int edits;
  int merges;
  int stemMatches;
};

// The children worth a tolerant look: on a large node only those whose
// character count is near `characters` (and, when `stem` is given, those
// with that stem); on a small one all of them.
template <typename Visit>
bool forCandidateChildren(const ContextLexicon::TrieNode& node, qsizetype characters, int maxEdits,
                          const QString* stem, Visit visit) {
  // No tables means fewer than lookupIndexThreshold children; they are then offered whatever their
  // length, so a visitor has to check lengths itself. A visitor that returns false ends the walk
  // and makes the result false.
  if (node.byCharacters.isEmpty()) {
    for (const auto& child : node.children) {
      if (!visit(child)) return false;
    }
    return true;
  }
  // Children with the same stem come first and at any length, as the length buckets below would
  // miss the distant ones.
  if (stem) {
    const auto sameStem = node.byStem.constFind(*stem);
    if (sameStem != node.byStem.constEnd()) {
      for (int i : *sameStem) {
        if (!visit(node.children[static_cast<std::size_t>(i)])) return false;
      }
    }
  }
  for (qsizetype count = characters - maxEdits; count <= characters + maxEdits; ++count) {
    const auto bucket = node.byCharacters.constFind(count);
    if (bucket == node.byCharacters.constEnd()) continue;
    for (int i : *bucket) {
      const auto& child = node.children[static_cast<std::size_t>(i)];
      if (stem && child.stem == *stem) continue;  // seen above
      if (!visit(child)) return false;
    }
  }
  return true;
}

}  // namespace

// Depth-first search over the ways to follow the tokens: exact, near in spelling, equal in stem,
// or with two or three tokens joined. maxBranchingPerStep limits the inexact branches of one
// frame, single and joined together; exact steps are free. Past the deadline the best match so far
// is returned, or nullopt if there is none.
std::optional<ContextLexicon::FuzzyMatch> ContextLexicon::fuzzyMatch(const QStringList& tokens, qsizetype start,
                                                                     int maxTokens, int maxBranchingPerStep,
                                                                     int maxEditDistancePerToken,
                                                                     Deadline deadline) const {
  if (!root_) return std::nullopt;
  std::optional<FuzzyMatch> best;
  qsizetype bestCharacters = 0;
  std::vector<Frame> stack{{root_.get(), start, 0, 0, 0, 0}};

  auto offer = [&](const TrieNode& child, int consumed, int edits, int merges, int stemMatches) {
    if (!child.value) return;
    const qsizetype valueCharacters = characters(*child.value);
    // More tokens win, then the longer name: at equal length main.cpp (8 characters) beats main.h
    // (6). Edits, merges and stem matches are reported but do not weigh in; on a full tie the
    // earlier find stays.
    if (!best || consumed > best->length || (consumed == best->length && valueCharacters > bestCharacters)) {
      best = FuzzyMatch{consumed, *child.value, {edits, merges, stemMatches}};
      bestCharacters = valueCharacters;
    }
  };
  auto follow = [&](const TrieNode& child, qsizetype tokenIndex, int consumed, int edits, int merges,
                    int stemMatches) {
    // Offered before it is queued, since a branch that has used the last token is dropped at the
    // top of the loop.
    offer(child, consumed, edits, merges, stemMatches);
    stack.push_back({&child, tokenIndex, consumed, edits, merges, stemMatches});
  };

  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    if (std::chrono::steady_clock::now() > deadline) return best;
    if (frame.consumed >= maxTokens || frame.tokenIndex < 0 || frame.tokenIndex >= tokens.size()) continue;
    const QString& tok = tokens.at(frame.tokenIndex);
    const TrieNode& node = *frame.node;

    const TrieNode* exact = node.child(tok);
    if (exact) {
      follow(*exact, frame.tokenIndex + 1, frame.consumed + 1, frame.edits, frame.merges, frame.stemMatches);
    }
    // A separator matches exactly or not at all, and cannot begin a joined word.
    if (isSeparator(tok)) continue;
    if (maxEditDistancePerToken < 1 || node.children.empty()) continue;

    int branches = 0;
    const QString tokStem = stem(tok);
    const qsizetype tokCharacters = characters(tok);
    const bool finished = forCandidateChildren(
        node, tokCharacters, maxEditDistancePerToken, &tokStem, [&](const TrieNode::Child& child) {
          if (child.key == tok) return true;
          const bool stemEqual = child.stem == tokStem;
          // An equal stem excuses any difference in length: `testing` matches test, 3 characters
          // shorter, under a limit of 1.
          if (!stemEqual && std::abs(child.characters - tokCharacters) > maxEditDistancePerToken) return true;
          // Otherwise a single letter would pass for `.`, one substitution away.
          if (child.separator) return true;
          if (branches >= maxBranchingPerStep) return false;
          int edits = frame.edits;
          int stemMatches = frame.stemMatches;
          if (stemEqual) {
            ++stemMatches;
          } else {
            const int distance = levenshteinDistance(child.key, tok, maxEditDistancePerToken);
            if (distance > maxEditDistancePerToken) return true;
            if (distance > 0) ++edits;
          }
          follow(*child.node, frame.tokenIndex + 1, frame.consumed + 1, edits, frame.merges, stemMatches);
          ++branches;
          return true;
        });
    if (!finished || branches >= maxBranchingPerStep) continue;
    if (frame.tokenIndex + 1 >= tokens.size()) continue;

    // At most three tokens, and no more than remain or than maxTokens allows: with 2 tokens left,
    // only a pair is tried.
    const qsizetype spanLimit = std::min<qsizetype>(
        {3, tokens.size() - frame.tokenIndex, static_cast<qsizetype>(maxTokens - frame.consumed)});
    for (qsizetype k = 2; k <= spanLimit; ++k) {
      QString merged;
      bool crossesPathSeparator = false;
      for (qsizetype i = frame.tokenIndex; i < frame.tokenIndex + k; ++i) {
        const QString& part = tokens.at(i);
        // A `-` or `_` may be joined: foo, _, bar give foo_bar, one edit from foobar. A span
        // holding `/` or `.` is passed over, so a join never runs across folders or extensions.
        if (part == u"/" || part == u".") crossesPathSeparator = true;
        merged += part;
      }
      if (crossesPathSeparator) continue;
      const QString mergedStem = stem(merged);
      const qsizetype mergedCharacters = characters(merged);
      const int span = static_cast<int>(k);
      // No stem is passed here, so a large node offers its length buckets alone; the length check
      // below holds a small node to the same rule.
      const bool kept = forCandidateChildren(
          node, mergedCharacters, maxEditDistancePerToken, nullptr, [&](const TrieNode::Child& child) {
            if (child.separator) return true;
            if (std::abs(child.characters - mergedCharacters) > maxEditDistancePerToken) return true;
            if (branches >= maxBranchingPerStep) return false;
            const bool stemEqual = child.stem == mergedStem;
            const int distance = levenshteinDistance(child.key, merged, maxEditDistancePerToken);
            if (!stemEqual && distance > maxEditDistancePerToken) return true;
            // `user` and `name` join to username at distance 0: no edit, one merge. `pars` and
            // `ing` against parser share a stem, so they count as a stem match although the
            // distance is 3.
            const int edits = stemEqual ? frame.edits : frame.edits + (distance > 0 ? 1 : 0);
            const int stemMatches = frame.stemMatches + (stemEqual ? 1 : 0);
            follow(*child.node, frame.tokenIndex + k, frame.consumed + span, edits, frame.merges + span - 1,
                   stemMatches);
            ++branches;
            return true;
          });
      if (!kept || branches >= maxBranchingPerStep) break;
    }
  }
  return best;
}
