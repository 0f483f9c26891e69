#include "formatting/smart_formatting_chunking.h"

#include "text/icu_regex.h"
#include "text/text_segmentation.h"
#include "text/word_count_pre_filter.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace {

// Below this input length a short answer is believed.
constexpr qsizetype retryMinimumInputCharacters = 80;
constexpr double retryLengthRatio = 0.4;

qsizetype chunkCharacters(const QString& text) { return TextSegmentation::characterCount(text); }

const IcuRegex& sentenceBreak() {
  static const IcuRegex regex(QStringLiteral(R"((?<=[.!?])\s+|\n{2,})"), false);
  return regex;
}

const IcuRegex& nonSpaceRun() {
  static const IcuRegex regex(QStringLiteral(R"(\S+)"), false);
  return regex;
}

// Stretches a cut must not split, in the order they are looked for.
const std::array<IcuRegex, 8>& protectedPatterns() {
  static const std::array<IcuRegex, 8> patterns{
      IcuRegex(QStringLiteral(R"((https?://|www\.)\S+)"), true),
      IcuRegex(QStringLiteral(R"(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)"), true),
      IcuRegex(QStringLiteral(R"(\b(?:\+?\d{1,3}[-.\s]?)?(?:\(?\d{2,4}\)?[-.\s]?)\d{3,4}[-.\s]?\d{3,4}\b)"), true),
      IcuRegex(QStringLiteral(R"(\b\d{1,2}:\d{2}(?:\s?[APap][Mm])?\b)"), true),
      IcuRegex(QStringLiteral(R"(\"[^\"]+\")"), false),
      IcuRegex(QStringLiteral(R"('[^']+')"), false),
      IcuRegex(QStringLiteral(u"“[^”]+”"), false),
      IcuRegex(QStringLiteral(u"‘[^’]+’"), false),
  };
  return patterns;
}

const IcuRegex& numberedListHead() {
  static const IcuRegex regex(QStringLiteral(R"(^\d+[.)]$)"), false);
  return regex;
}

bool isListHead(const QString& word) {
  return word == QLatin1String("-") || word == QLatin1String("*") || word == QStringLiteral(u"•") ||
         numberedListHead().matchesAnywhere(word);
}

QString joinedTokens(const std::vector<SmartFormattingChunking::Token>& tokens, qsizetype from, qsizetype to) {
  QStringList words;
  words.reserve(to - from);
  for (qsizetype i = from; i < to; ++i) words << tokens[static_cast<size_t>(i)].word;
  return words.join(QLatin1Char(' '));
}

// Pieces of at most `limit` tokens; a cut that would fall inside a protected
// range moves back to where the range starts, unless that would leave the
// piece empty.
std::vector<QString> cutOverlongSegment(const QString& segment, qsizetype limit) {
  const std::vector<SmartFormattingChunking::Token> tokens = SmartFormattingChunking::tokens(segment);
  const std::vector<SmartFormattingChunking::IndexRange> protectedRanges =
      SmartFormattingChunking::protectedWordRanges(segment, tokens);
  const auto count = static_cast<qsizetype>(tokens.size());
  std::vector<QString> pieces;
  qsizetype start = 0;
  while (start < count) {
    qsizetype cut = start + limit < count ? start + limit : count;
    if (cut < count) {
      const auto inside = std::ranges::find_if(protectedRanges, [cut](const SmartFormattingChunking::IndexRange& r) {
        return r.lower < cut && cut < r.upper;
      });
      if (inside != protectedRanges.end() && inside->lower > start) cut = inside->lower;
    }
    cut = std::max(start + 1, std::min(count, cut));
    pieces.push_back(joinedTokens(tokens, start, cut));
    start = cut;
  }
  return pieces;
}

}  // namespace

QCoro::Task<SmartFormattingResult<SmartFormattingChunking::RetryResult>> SmartFormattingChunking::formatWithTruncationRetry(
    std::shared_ptr<SmartFormatterBackendProtocol> formatter, QString text, AppContext context) {
  const SmartFormattingResult<QString> firstAnswer = co_await formatter->format(text, context);
  if (!firstAnswer) co_return std::unexpected(firstAnswer.error());
  const QString first = firstAnswer->trimmed();

  const qsizetype inputCount = chunkCharacters(text);
  const qsizetype firstCount = chunkCharacters(first);
  const bool looksCutOff = inputCount > retryMinimumInputCharacters &&
                           static_cast<double>(firstCount) / static_cast<double>(inputCount) < retryLengthRatio;
  if (!looksCutOff) co_return RetryResult{first, false};

  const SmartFormattingResult<QString> secondAnswer = co_await formatter->format(text, context);
  if (!secondAnswer) co_return RetryResult{first, true};
  const QString second = secondAnswer->trimmed();
  co_return RetryResult{chunkCharacters(second) > firstCount ? second : first, true};
}

std::vector<QString> SmartFormattingChunking::splitIntoSentenceLikeSegments(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  if (!sentenceBreak().isValid()) return {trimmed};

  std::vector<QString> segments;
  qsizetype from = 0;
  const auto take = [&](qsizetype to) {
    const QString segment = trimmed.mid(from, to - from).trimmed();
    if (!segment.isEmpty()) segments.push_back(segment);
  };
  for (const IcuRegex::Match& match : sentenceBreak().matches(trimmed)) {
    take(match.start);
    from = match.end;
  }
  take(trimmed.size());
  if (segments.empty()) return {trimmed};
  return segments;
}

std::vector<SmartFormattingChunking::Token> SmartFormattingChunking::tokens(const QString& text) {
  std::vector<Token> out;
  for (const IcuRegex::Match& match : nonSpaceRun().matches(text)) {
    out.push_back({text.mid(match.start, match.end - match.start), match.start, match.end});
  }
  return out;
}

std::vector<SmartFormattingChunking::IndexRange> SmartFormattingChunking::protectedWordRanges(
    const QString& text, const std::vector<Token>& tokens) {
  if (tokens.empty()) return {};
  const auto count = static_cast<qsizetype>(tokens.size());
  std::vector<IndexRange> ranges;

  for (const IcuRegex& pattern : protectedPatterns()) {
    for (const IcuRegex::Match& match : pattern.matches(text)) {
      if (match.end == match.start) continue;
      qsizetype first = -1;
      qsizetype last = -1;
      for (qsizetype i = 0; i < count; ++i) {
        const Token& token = tokens[static_cast<size_t>(i)];
        if (token.start < match.end && match.start < token.end) {
          if (first < 0) first = i;
          last = i;
        }
      }
      if (first >= 0) ranges.push_back({first, last + 1});
    }
  }

  for (qsizetype i = 0; i < count; ++i) {
    const Token& token = tokens[static_cast<size_t>(i)];
    const bool atLineStart = token.start == 0 || text.at(token.start - 1) == QLatin1Char('\n');
    if (atLineStart && isListHead(token.word)) ranges.push_back({i, std::min(i + 3, count)});
  }
  return mergedRanges(std::move(ranges));
}

std::vector<SmartFormattingChunking::IndexRange> SmartFormattingChunking::mergedRanges(std::vector<IndexRange> ranges) {
  if (ranges.empty()) return {};
  std::ranges::stable_sort(ranges, [](const IndexRange& a, const IndexRange& b) {
    return a.lower != b.lower ? a.lower < b.lower : a.upper < b.upper;
  });
  std::vector<IndexRange> merged{ranges.front()};
  for (size_t i = 1; i < ranges.size(); ++i) {
    IndexRange& kept = merged.back();
    if (kept.upper >= ranges[i].lower) {
      kept.upper = std::max(kept.upper, ranges[i].upper);
    } else {
      merged.push_back(ranges[i]);
    }
  }
  return merged;
}

std::vector<QString> SmartFormattingChunking::chunkTextBySentenceAwareWordLimit(const QString& text,
                                                                                  qsizetype maxWordsPerChunk) {
  std::vector<QString> chunks;
  QStringList pending;
  qsizetype pendingWords = 0;
  const auto flush = [&] {
    const QString chunk = pending.join(QLatin1Char(' ')).trimmed();
    if (!chunk.isEmpty()) chunks.push_back(chunk);
    pending.clear();
  };

  for (const QString& segment : splitIntoSentenceLikeSegments(text)) {
    const qsizetype words = WordCountPreFilter::wordCount(segment);
    if (words == 0) continue;
    if (words > maxWordsPerChunk) {
      flush();
      for (QString& piece : cutOverlongSegment(segment, maxWordsPerChunk)) chunks.push_back(std::move(piece));
      pendingWords = 0;
    } else if (pendingWords + words <= maxWordsPerChunk) {
      pending << segment;
      pendingWords += words;
    } else {
      flush();
      pending << segment;
      pendingWords = words;
    }
  }
  flush();
  return chunks;
}
