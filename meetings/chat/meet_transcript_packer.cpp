#include "meetings/chat/meet_transcript_packer.h"

#include "meetings/policy/meet_policy.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>

void MeetTranscriptPacker::forEachLine(const MeetTranscript& transcript, const MeetSpeakerNames& labels,
                                       bool includeTimes,
                                       const std::function<void(QStringView head, const QString& text)>& line) {
  // One numbering for the whole transcript, so "Speaker 1" means the same
  // speaker on every line.
  const int offset = transcript.speakerOffset();
  // Each speaker's label once: a long meeting has thousands of lines and a
  // few speakers.
  QHash<QString, QString> prefixes;
  QString head;
  for (const MeetUtterance& utterance : transcript.utterances) {
    const QString* prefix = nullptr;
    if (utterance.speaker && !utterance.speaker->isEmpty()) {
      auto found = prefixes.constFind(*utterance.speaker);
      if (found == prefixes.constEnd()) {
        found = prefixes.insert(*utterance.speaker,
                                MeetSpeakerLabels::displayName(*utterance.speaker, labels, offset) +
                                    QStringLiteral(": "));
      }
      prefix = &*found;
    }
    // One head for every line, written over each time (clear() would free it).
    head.resize(0);
    if (includeTimes) {
      head += QLatin1Char('[');
      head += MeetDuration::clock(utterance.start);
      head += QLatin1String("] ");
    }
    if (prefix) head += *prefix;
    line(head, utterance.text);
  }
}

QStringList MeetTranscriptPacker::lines(const MeetTranscript& transcript, const MeetSpeakerNames& labels,
                                        bool includeTimes) {
  QStringList out;
  out.reserve(transcript.utterances.size());
  forEachLine(transcript, labels, includeTimes, [&out](QStringView head, const QString& text) {
    // Sized once: growing each of thousands of lines costs more than making it.
    QString line;
    line.reserve(head.size() + text.size());
    line += head;
    line += text;
    out.append(std::move(line));
  });
  return out;
}

namespace {

constexpr qint64 packerMarkerChars = 60;

// The UTF-16 position after the first `count` characters, or the text's
// size when it has no more.
qsizetype packerPositionAfter(const QString& text, qint64 count) {
  if (count <= 0) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype position = 0;
  for (qint64 i = 0; i < count; ++i) {
    position = finder.toNextBoundary();
    if (position < 0 || position >= text.size()) return text.size();
  }
  return position;
}

// The UTF-16 position where the last `count` characters begin, or 0 when
// the text has no more.
qsizetype packerPositionBefore(const QString& text, qint64 count) {
  if (count <= 0) return text.size();
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.toEnd();
  qsizetype position = text.size();
  for (qint64 i = 0; i < count; ++i) {
    position = finder.toPreviousBoundary();
    if (position <= 0) return 0;
  }
  return position;
}

// A line feed that is a character of its own: not the second half of a
// carriage return and line feed, which is one character.
bool packerIsLineBreak(const QString& text, qsizetype at) {
  return text.at(at) == QLatin1Char('\n') && (at == 0 || text.at(at - 1) != QLatin1Char('\r'));
}

}  // namespace

QString MeetTranscriptPacker::wholeLinesPrefixOf(const QString& text, qint64 count) {
  const qsizetype end = packerPositionAfter(text, count);
  if (end >= text.size()) return text;
  for (qsizetype at = end - 1; at >= 0; --at) {
    if (packerIsLineBreak(text, at)) return text.left(at);
  }
  return text.left(end);
}

QString MeetTranscriptPacker::wholeLinesSuffixOf(const QString& text, qint64 count) {
  const qsizetype start = packerPositionBefore(text, count);
  if (start <= 0) return text;
  for (qsizetype at = start; at < text.size(); ++at) {
    if (packerIsLineBreak(text, at)) return text.mid(at + 1);
  }
  return text.mid(start);
}

MeetTranscriptPacker::Packed MeetTranscriptPacker::pack(const QString& joined, qint64 maxChars) {
  if (maxChars < 1 || packerPositionAfter(joined, maxChars) >= joined.size()) return Packed{joined, false};
  const qint64 space = std::max<qint64>(maxChars - packerMarkerChars, 0);
  const qint64 headChars = static_cast<qint64>(static_cast<double>(space) * 0.6);
  const qint64 tailChars = space - headChars;
  return Packed{wholeLinesPrefixOf(joined, headChars) + omissionMarker + wholeLinesSuffixOf(joined, tailChars), true};
}

MeetTranscriptPacker::Packed MeetTranscriptPacker::pack(const MeetTranscript& transcript,
                                                        const MeetSpeakerNames& labels, qint64 maxChars,
                                                        bool includeTimes) {
  return pack(lines(transcript, labels, includeTimes).join(QLatin1Char('\n')), maxChars);
}
