#include "memory/memory_expansion.h"

#include "core/character_count.h"
#include "memory/memory_logging.h"
#include "memory/memory_storage.h"

#include <QTextBoundaryFinder>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

icu::UnicodeString toIcu(const QString& text) {
  return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The form two texts are compared in: canonical decomposition, full case
// folding (so "STRASSE" equals "straße"), decomposed again because folding
// can yield composed letters. Widths and diacritics still count.
QString comparisonKey(const QString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return text.toCaseFolded();
  const icu::UnicodeString decomposed = nfd->normalize(toIcu(text), status);
  if (U_FAILURE(status)) return text.toCaseFolded();
  // Full folding grows a text at most threefold.
  std::vector<UChar> folded(static_cast<size_t>(decomposed.length()) * 3 + 1);
  const int32_t length = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), decomposed.getBuffer(),
                                       decomposed.length(), U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return text.toCaseFolded();
  const icu::UnicodeString key = nfd->normalize(icu::UnicodeString(folded.data(), length), status);
  if (U_FAILURE(status)) return text.toCaseFolded();
  return fromIcu(key);
}

// The user-perceived characters of a text, as positions in it (the last
// one is its end); the same segmentation as characterCount().
std::vector<qsizetype> graphemeBoundaries(const QString& text) {
  std::vector<qsizetype> bounds{0};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype p = finder.toNextBoundary(); p > 0; p = finder.toNextBoundary()) bounds.push_back(p);
  if (bounds.back() != text.size()) bounds.push_back(text.size());
  return bounds;
}

bool isSentenceEnd(QStringView character) {
  return character == u"." || character == u"!" || character == u"?";
}

// A text's comparison form, character by character, so that a cue and the
// stretch of text it matches are cut the same way.
std::vector<QString> characterKeys(const QString& text, const std::vector<qsizetype>& bounds) {
  std::vector<QString> keys;
  keys.reserve(bounds.size());
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    keys.push_back(comparisonKey(text.mid(bounds[i], bounds[i + 1] - bounds[i])));
  }
  return keys;
}

QStringView lastCharacter(const QString& text) {
  if (text.isEmpty()) return {};
  const std::vector<qsizetype> bounds = graphemeBoundaries(text);
  const qsizetype start = bounds.size() >= 2 ? bounds[bounds.size() - 2] : 0;
  return QStringView(text).mid(start);
}

bool onlyWhiteSpaceFrom(const QString& text, qsizetype position) {
  for (qsizetype i = position; i < text.size(); ++i) {
    if (!text.at(i).isSpace()) return false;
  }
  return true;
}

struct Candidate {
  QString key;        // the trimmed cue's comparison form
  QString expansion;  // as stored
  qsizetype length;   // the trimmed cue, in characters
  bool endsSentence;  // the expansion ends in ".", "!" or "?"
};

// The candidates' comparison forms as a tree of UTF-16 units.
class CueTree {
 public:
  explicit CueTree(const std::vector<Candidate>& candidates) {
    nodes_.emplace_back();
    for (size_t index = 0; index < candidates.size(); ++index) {
      int node = 0;
      for (const QChar unit : candidates[index].key) {
        int next = child(node, unit.unicode());
        if (next < 0) {
          next = static_cast<int>(nodes_.size());
          nodes_[static_cast<size_t>(node)].children.emplace(unit.unicode(), next);
          nodes_.emplace_back();
        }
        node = next;
      }
      // Candidates come in order of precedence: the first one stays.
      std::optional<size_t>& winner = nodes_[static_cast<size_t>(node)].winner;
      if (!winner) winner = index;
    }
  }

  // The node below `node` along `unit`, or -1.
  int child(int node, char16_t unit) const {
    const auto& children = nodes_[static_cast<size_t>(node)].children;
    const auto it = children.find(unit);
    return it == children.end() ? -1 : it->second;
  }

  // The first candidate whose whole form ends at `node`.
  std::optional<size_t> winner(int node) const { return nodes_[static_cast<size_t>(node)].winner; }

 private:
  struct Node {
    std::unordered_map<char16_t, int> children;
    std::optional<size_t> winner;
  };
  std::vector<Node> nodes_;
};

}  // namespace

QList<MemoryEntry> MemoryExpansion::loadEntries() { return ZovedMemoryStorage::loadEntries(); }

QString MemoryExpansion::apply(const QString& text) { return apply(text, loadEntries()); }

QString MemoryExpansion::apply(const QString& text, const QList<MemoryEntry>& entries) {
  if (text.isEmpty()) return text;
  std::vector<Candidate> candidates;
  for (const MemoryEntry& entry : entries) {
    const QString cue = entry.cue.trimmed();
    if (cue.isEmpty()) continue;
    const std::vector<QString> keys = characterKeys(cue, graphemeBoundaries(cue));
    QString key;
    for (const QString& part : keys) key += part;
    if (key.isEmpty()) continue;
    candidates.push_back(
        {std::move(key), entry.expansion, characterCount(cue), isSentenceEnd(lastCharacter(entry.expansion))});
  }
  // Longest cue first; equal lengths keep the stored order.
  std::ranges::stable_sort(candidates, std::ranges::greater{}, &Candidate::length);
  if (candidates.empty()) return text;

  // Each character of the text in comparison form: a match covers whole
  // characters and may differ in length from the cue where folding does.
  const std::vector<qsizetype> bounds = graphemeBoundaries(text);
  const size_t count = bounds.size() - 1;
  const std::vector<QString> keys = characterKeys(text, bounds);
  auto character = [&](size_t i) { return QStringView(text).mid(bounds[i], bounds[i + 1] - bounds[i]); };

  // All cues in one tree of their comparison forms, so that a position costs
  // one walk as long as the longest cue, however many cues share a prefix.
  const CueTree tree(candidates);
  // The candidate that wins at `start` and the characters it covers: of all
  // cues that end on a character boundary there, the first in order.
  auto bestMatch = [&](size_t start) -> std::pair<const Candidate*, size_t> {
    std::optional<size_t> best;
    size_t bestLength = 0;
    int node = 0;
    for (size_t i = start; i < count; ++i) {
      const int before = node;
      for (const QChar unit : keys[i]) {
        node = tree.child(node, unit.unicode());
        if (node < 0) break;
      }
      if (node < 0) break;
      // A character with an empty form ends no cue that ended before it.
      if (node != before && tree.winner(node) && (!best || *tree.winner(node) < *best)) {
        best = tree.winner(node);
        bestLength = i + 1 - start;
      }
    }
    if (!best) return {nullptr, 0};
    return {&candidates[*best], bestLength};
  };

  QString output;
  output.reserve(text.size());
  size_t position = 0;
  while (position < count) {
    const auto [matched, length] = bestMatch(position);
    if (!matched) {
      output += character(position);
      ++position;
      continue;
    }
    // Expansions go out as stored and are never scanned again.
    output += matched->expansion;
    position += length;
    // One sentence mark right after the cue goes when the expansion ends a
    // sentence itself or nothing but white space follows it.
    if (position < count && isSentenceEnd(character(position)) &&
        (matched->endsSentence || onlyWhiteSpaceFrom(text, bounds[position + 1]))) {
      ++position;
    }
  }

  if (output != text) {
    memoryEngineLogger().debug(QStringLiteral("MemoryExpansion applied: %1 → %2 chars (entries=%3)")
                                   .arg(characterCount(text))
                                   .arg(characterCount(output))
                                   .arg(candidates.size()));
  }
  return output;
}
