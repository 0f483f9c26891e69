/*
 * Removes restarts, repeated words and fillers from a text and capitalises its sentences. clean()
 * splits the text, cleanSentence() runs the enabled steps in a fixed order, each on what the one
 * before left, and the pieces are joined again. Removals are recorded as edits with a fixed
 * confidence; clean() averages these and hands back the input when the average is too low. The
 * steps change their argument in place and share no state beyond constant word lists.
 */
#include "text/local_cleanup_engine.h"

#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "text/deterministic_smart_formatting_settings.h"
#include "text/lexical_tagger.h"
#include "text/text_segmentation.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>

namespace {

const Log& logger() {
  static const Log log(QStringLiteral("cleanup"));
  return log;
}

constexpr double falseStartConfidence = 0.8;
constexpr double repetitionConfidence = 0.8;
constexpr double twoWordRepetitionConfidence = 0.7;
constexpr double fillerConfidence = 0.75;
// A harmonic mean never lies below its smallest value, so only an edit with a confidence under
// 0.55 could take a run below the gate.
constexpr double confidenceGate = 0.55;

QStringList lowerWords(const QString& text, size_t limit = SIZE_MAX) {
  QStringList out;
  for (const auto& r : TextSegmentation::words(text, limit)) out.append(text.mid(r.start, r.length()).toLower());
  return out;
}

QString firstNWords(const QString& text, int n) { return lowerWords(text, static_cast<size_t>(n)).join(u' '); }

// Harmonic mean, each value floored at 0.01; 1.0 for none.
double overallConfidence(const std::vector<Edit>& edits) {
  if (edits.empty()) return 1.0;
  double sum = 0;
  // The floor avoids a division by zero. Edits of 0.8 and 0.7 give 2 / (1.25 + 1.429), about
  // 0.747.
  for (const Edit& e : edits) sum += 1.0 / std::max(0.01, e.confidence);
  return static_cast<double>(edits.size()) / sum;
}

}  // namespace

QString cleanupAggressivenessRawValue(CleanupAggressiveness value) {
  return value == CleanupAggressiveness::medium ? QStringLiteral("medium") : QStringLiteral("light");
}

std::optional<CleanupAggressiveness> cleanupAggressivenessFromRawValue(const QString& raw) {
  if (raw == u"light") return CleanupAggressiveness::light;
  if (raw == u"medium") return CleanupAggressiveness::medium;
  return std::nullopt;
}

QString Edit::typeRawValue(EditType type) {
  switch (type) {
    case EditType::removeRepetition: return QStringLiteral("removeRepetition");
    case EditType::removeFiller: return QStringLiteral("removeFiller");
    case EditType::removeFalseStart: return QStringLiteral("removeFalseStart");
    case EditType::normalizePunctuation: return QStringLiteral("normalizePunctuation");
  }
  return {};
}

LocalCleanupEngine& LocalCleanupEngine::shared() { return SharedInstances::get<LocalCleanupEngine>(); }

// Being listed only makes a word a candidate; its tag decides. Entries with a space are passed
// over by removeFillers(), which compares one token at a time.
const QStringList& LocalCleanupEngine::fillerWords() {
  static const QStringList words{"um", "uh", "erm", "hmm", "you know", "i mean", "like", "kinda", "sort of", "actually"};
  return words;
}

CleanupOptions LocalCleanupEngine::defaultOptions() {
  using Settings = DeterministicSmartFormattingSettings;
  CleanupOptions options;
  // Only a stored value of any kind turns the engine off or on; none means on.
  options.enabled = Settings::localCleanupEnabled();
  // A missing or unknown level ends up as light, and case does not matter, unlike in
  // cleanupAggressivenessFromRawValue().
  const QString level = Settings::localCleanupAggressiveness().value_or(QString()).toLower();
  options.aggressiveness = level == u"medium" ? CleanupAggressiveness::medium : CleanupAggressiveness::light;
  return options;
}

CleanupOptions LocalCleanupEngine::dynamicOptions() {
  CleanupOptions options = defaultOptions();
  options.minimumLength = 12;
  return options;
}

CleanupResult LocalCleanupEngine::clean(const QString& text) const { return clean(text, dynamicOptions()); }

CleanupResult LocalCleanupEngine::clean(const QString& text, const CleanupOptions& options) const {
  QElapsedTimer timer;
  timer.start();

  CleanupResult result;
  // Set before anything can return, so that a disabled engine, a short text and the gate below all
  // give back the input.
  result.cleanedText = text;
  if (!options.enabled) {
    result.metrics = {{"enabled", false}, {"engine_version", version}};
    return result;
  }
  // Trimmed, so padding does not help a short text through. With a minimum of 12, 11 characters
  // are left alone and 12 are cleaned.
  if (TextSegmentation::characterCount(text.trimmed()) < options.minimumLength) {
    result.metrics = {{"short_circuit", QStringLiteral("too_short")},
                      {"engine_version", version},
                      {"input_length", TextSegmentation::characterCount(text)}};
    return result;
  }

  QString joined;
  joined.reserve(text.size());
  std::vector<Edit> edits;
  for (const auto& range : TextSegmentation::sentences(text)) {
    SentenceResult sentence = cleanSentence(text.mid(range.start, range.length()), options);
    // Only text inside the sentence ranges gets here, so they must cover the spaces between
    // sentences as well.
    joined.append(sentence.text);
    std::move(sentence.edits.begin(), sentence.edits.end(), std::back_inserter(edits));
  }

  // Compared by text and not by edits, because capitalising changes the text without recording an
  // edit. Such a run has confidence 1.0 and passes the gate.
  const bool modified = joined != text;
  const double confidence = overallConfidence(edits);
  const double elapsedMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  // Filled in before the gate, so a gated run still reports the edits and lengths of the discarded
  // result.
  result.metrics = {{"engine_version", version},
                    {"elapsed_ms", elapsedMs},
                    {"edit_count", static_cast<int>(edits.size())},
                    {"was_modified", modified},
                    {"input_length", TextSegmentation::characterCount(text)},
                    {"output_length", TextSegmentation::characterCount(joined)}};
  logger().debug(QStringLiteral("Cleanup run - ms: %1, edits: %2, modified: %3")
                     .arg(elapsedMs, 0, 'f', 1)
                     .arg(edits.size())
                     .arg(modified ? u"true" : u"false"));

  result.confidence = confidence;
  if (confidence < confidenceGate && modified) {
    logger().info(QStringLiteral("Cleanup gated off due to low confidence: %1").arg(confidence, 0, 'f', 2));
    return result;  // the input, no edits, not modified
  }
  result.cleanedText = joined;
  result.edits = std::move(edits);
  result.wasModified = modified;
  return result;
}

LocalCleanupEngine::SentenceResult LocalCleanupEngine::cleanSentence(const QString& sentence,
                                                                    const CleanupOptions& options) {
  SentenceResult out{sentence, {}};
  if (options.handleFalseStarts) {
    if (auto edit = removeFalseStarts(out.text)) out.edits.push_back(std::move(*edit));
  }
  if (options.handleRepetitions) {
    auto edits = collapseImmediateRepetitions(out.text, options.aggressiveness);
    std::move(edits.begin(), edits.end(), std::back_inserter(out.edits));
  }
  if (options.handleFillers) {
    auto edits = removeFillers(out.text);
    std::move(edits.begin(), edits.end(), std::back_inserter(out.edits));
  }
  // Last, because a removal can leave a lower-case word in front: "Um, so we left" becomes "so we
  // left" and then "So we left".
  capitalizeFirstLetter(out.text);
  return out;
}

std::optional<Edit> LocalCleanupEngine::removeFalseStarts(QString& text) {
  static const QString markers = QStringLiteral("—–-,");
  // Only the first marker is tried. The hyphen in "well-known" counts as one, but "well" then
  // differs from "known" and nothing is removed.
  const auto marker = std::find_if(text.begin(), text.end(), [](QChar c) { return markers.contains(c); });
  if (marker == text.end()) return std::nullopt;
  const qsizetype at = marker - text.begin();
  const QString before = text.left(at);
  const QString after = text.mid(at + 1);
  const QString w1 = firstNWords(before, 3);
  // Both sides must give the same words, up to three. "we need to, we need to ship" passes; "we
  // need, we need to ship" does not, as "we need" is compared with "we need to". A marker at the
  // very start has no words before it and ends here.
  if (w1.isEmpty() || w1 != firstNWords(after, 3)) return std::nullopt;
  // Only a restart: every word before the marker is said again after it.
  // Three equal words alone would drop "we need to fix the bug" from "we
  // need to fix the bug, we need to ship today".
  const QStringList beforeWords = lowerWords(before);
  const QStringList afterWords = lowerWords(after);
  if (beforeWords.size() > afterWords.size() || afterWords.mid(0, beforeWords.size()) != beforeWords)
    return std::nullopt;
  const QString replacement = TextSegmentation::trimSpacesAndTabs(after);
  if (replacement == text) return std::nullopt;
  // Built before text is overwritten, so it records the sentence as it was.
  Edit edit{Edit::EditType::removeFalseStart, text, replacement, std::nullopt, falseStartConfidence};
  text = replacement;
  return edit;
}

std::vector<Edit> LocalCleanupEngine::collapseImmediateRepetitions(QString& text,
                                                                   CleanupAggressiveness aggressiveness) {
  const auto tokens = TextSegmentation::words(text);
  const qsizetype k = static_cast<qsizetype>(tokens.size());
  QStringList lower;
  lower.reserve(k);
  for (const auto& t : tokens) lower.append(text.mid(t.start, t.length()).toLower());
  // In text order, never overlapping.
  std::vector<std::pair<qsizetype, qsizetype>> spans;
  std::vector<Edit> edits;
  // Drops the tokens [first, next) up to where token `next` starts.
  auto remove = [&](qsizetype first, qsizetype next, double confidence) {
    // Ending at the next token's start takes the punctuation and space in between along: "the, the
    // cat" loses "the, " and becomes "the cat". Token next must exist, which the conditions in the
    // loop ensure.
    const qsizetype start = tokens[first].start, end = tokens[next].start;
    spans.emplace_back(start, end);
    edits.push_back({Edit::EditType::removeRepetition, text.mid(start, end - start), {}, std::nullopt, confidence});
  };
  qsizetype p = 0;
  while (p < k) {
    if (p + 1 < k && !lower[p].isEmpty() && lower[p] == lower[p + 1]) {
      remove(p, p + 1, repetitionConfidence);
      // Steps over the kept copy as well, so "no no no" becomes "no no".
      p += 2;
    } else if (aggressiveness == CleanupAggressiveness::medium && p + 3 < k &&
               lower[p] + u' ' + lower[p + 1] == lower[p + 2] + u' ' + lower[p + 3]) {
      // "we can we can go" loses its first "we can ". Single words are tested first, so "go go go
      // go" is taken as two pairs and becomes "go go".
      remove(p, p + 2, twoWordRepetitionConfidence);
      p += 4;
    } else {
      ++p;
    }
  }
  // Every span holds at least one word, so any span changes the text.
  if (spans.empty()) return {};
  QString out;
  out.reserve(text.size());
  // Copies the stretches between the spans. text must stay unchanged until this is done, since the
  // spans are offsets into it.
  qsizetype from = 0;
  for (const auto& [start, end] : spans) {
    out.append(QStringView(text).mid(from, start - from));
    from = end;
  }
  out.append(QStringView(text).mid(from));
  text = out;
  return edits;
}

std::vector<Edit> LocalCleanupEngine::removeFillers(QString& text) {
  static const QStringList singleWordFillers = [] {
    QStringList words;
    for (const QString& filler : fillerWords())
      if (!filler.contains(u' ')) words.append(filler);
    return words;
  }();
  // Each filler is judged on the sentence as the removals to its right left
  // it: one can bring a comma next to "like", or a space behind "um,".
  // Visiting last to first, the text to the left is still the input, so it
  // is segmented once; removals are recorded, the tagger told of them, and
  // the sentence built once at the end.
  const qsizetype n = text.size();
  LexicalTagger tagger;
  tagger.setString(text);
  std::vector<bool> removed(static_cast<size_t>(n), false);
  // Each removal as (start, first kept position after it), starts falling.
  // A position still to be looked at is either kept or where a removal
  // starts, so this is all it takes to step over what is gone.
  std::vector<std::pair<qsizetype, qsizetype>> runs;
  auto kept = [&](qsizetype p) {
    // Starts fall along runs, so this finds the first run starting at or before p; only one
    // starting exactly at p is stepped over. One step is enough, as the end stored with a run is
    // already a kept position.
    const auto run = std::lower_bound(runs.begin(), runs.end(), p,
                                      [](const auto& r, qsizetype q) { return r.first > q; });
    return run != runs.end() && run->first == p ? run->second : p;
  };

  std::vector<Edit> edits;
  const auto& tokens = tagger.words();
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (!singleWordFillers.contains(text.mid(it->start, it->length()).toLower())) continue;
    const auto tag = tagger.tag(it->start);
    if (tag != LexicalClass::interjection && tag != LexicalClass::particle && tag != LexicalClass::otherWord)
      continue;
    QString original = text.mid(it->start, it->length());
    std::fill(removed.begin() + it->start, removed.begin() + it->end, true);
    qsizetype end = it->end;
    if (const qsizetype comma = kept(end); comma < n && text[comma] == u',') {
      original += text[comma];
      removed[comma] = true;
      end = comma + 1;
      // One whitespace character goes with the comma, so "Um, so" leaves "so" without a space in
      // front.
      if (const qsizetype space = kept(end); space < n && text[space].isSpace()) {
        original += text[space];
        removed[space] = true;
        end = space + 1;
      }
    }
    // Everything in [start, end) is gone now, part of it by earlier removals.
    runs.emplace_back(it->start, kept(end));
    // Must come before the next word to the left is tagged, as that word's class can depend on
    // what now follows it.
    tagger.remove(it->start, end);
    edits.push_back({Edit::EditType::removeFiller, original, {}, std::nullopt, fillerConfidence});
  }
  if (edits.empty()) return {};
  QString out;
  out.reserve(n);
  for (qsizetype p = 0; p < n; ++p)
    if (!removed[p]) out.append(text[p]);
  text = out;
  return edits;
}

void LocalCleanupEngine::capitalizeFirstLetter(QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    char32_t code = c.unicode();
    qsizetype width = 1;
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(c, text[i + 1]);
      width = 2;
    }
    if (!QChar::isLetter(code)) {
      i += width - 1;
      continue;
    }
    // The first letter settles it, lower case or not; digits and quotes before it are passed over,
    // so "3 apples" becomes "3 Apples". The upper-case form may be longer ("ß" gives "SS"), which
    // upsets no index because the loop ends here.
    if (QChar::isLower(code)) text.replace(i, width, QString::fromUcs4(&code, 1).toUpper());
    return;
  }
}
