#pragma once

#include "meetings/store/meet_transcript.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

// Renders a stored transcript as plain text lines for language-model
// prompts and AI applications, and fits it into a character budget by
// keeping whole lines from the start and the end. Lengths are user-perceived
// characters (grapheme clusters). Pure functions; any thread.
namespace MeetTranscriptPacker {

// Stands where the middle of a packed transcript was left out; 60
// characters, its own line between two blank ones.
inline const QString omissionMarker =
    QString::fromUtf8("\n\n[\u2026 part of the middle of this meeting is not included \u2026]\n\n");

struct Packed {
  QString text;
  bool truncated = false;  // the middle was left out

  bool operator==(const Packed&) const = default;
};

// One line per utterance, in order: an optional "[mm:ss] " start time, the
// speaker's display name and ": " when the utterance has a speaker key,
// then its text exactly as stored (line breaks inside it stay).
QStringList lines(const MeetTranscript& transcript, const MeetSpeakerNames& labels, bool includeTimes);
// The same lines, each handed over in two parts without being made: the
// head (the start time and the speaker's name, either or both may be empty),
// valid only during the call, and the utterance's text.
void forEachLine(const MeetTranscript& transcript, const MeetSpeakerNames& labels, bool includeTimes,
                 const std::function<void(QStringView head, const QString& text)>& line);

// The lines joined by "\n", whole when `maxChars` is below 1 or not
// exceeded; otherwise a head (60 % of what the marker leaves) and a tail,
// each cut at a line break, around the marker. A budget of 60 or less gives
// the marker alone.
Packed pack(const MeetTranscript& transcript, const MeetSpeakerNames& labels, qint64 maxChars, bool includeTimes);
// The same over an already joined text.
Packed pack(const QString& joined, qint64 maxChars);

// The first `count` characters, cut back to before the last line break in
// them; the window itself when it holds none, the whole text when shorter.
QString wholeLinesPrefixOf(const QString& text, qint64 count);
// The last `count` characters, from after the first line break in them; the
// window itself when it holds none, the whole text when shorter.
QString wholeLinesSuffixOf(const QString& text, qint64 count);

}  // namespace MeetTranscriptPacker
