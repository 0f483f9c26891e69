#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// One utterance of a meeting transcript. `speaker` is the service's key,
// never rewritten; names are derived from it (MeetSpeakerLabels).
struct MeetUtterance {
  qint64 id = 0;  // unique within its transcript
  std::optional<QString> speaker;
  QString text;
  double start = 0;  // seconds from the start of the audio
  double end = 0;

  bool operator==(const MeetUtterance&) const = default;
};

// The user's names for speaker keys, exactly as stored.
using MeetSpeakerNames = QHash<QString, QString>;

// The structured transcript of a meeting item, stored as the JSON text
// {"utterances":[{"id":…,"speaker":…,"text":…,"start":…,"end":…},…]}.
struct MeetTranscript {
  QList<MeetUtterance> utterances;

  // None when the text is not that form: "utterances" and every utterance's
  // "id", "text", "start" and "end" are required with their types; "speaker"
  // may be missing or null. Counts a decode attempt.
  static std::optional<MeetTranscript> decode(const QString& json);
  static std::optional<MeetTranscript> decode(const QByteArray& json);
  // Compact UTF-8 JSON, "speaker" left out when absent; none when a time is
  // not finite.
  std::optional<QByteArray> encode() const;

  // Some utterance has a speaker that is not the empty text.
  bool hasSpeakers() const;
  // 1 when the numbered speakers are counted from zero, else 0.
  int speakerOffset() const;
  // None when the utterance has no speaker or only spaces and tabs.
  std::optional<QString> displayName(const MeetUtterance& utterance, const MeetSpeakerNames& overrides = {}) const;
  // "Label: text" lines (the text alone without a speaker), joined by "\n".
  QString plainText(const MeetSpeakerNames& labels = {}) const;

  bool operator==(const MeetTranscript&) const = default;
};

// How speaker keys become the names shown. A key is numbered when, lower-
// cased, it is "speaker", then spaces, underscores or hyphens, then a
// decimal integer: "SPEAKER_01", "Speaker 2", "speaker-3".
namespace MeetSpeakerLabels {

std::optional<qint64> index(const QString& key);
// 1 when the smallest index among the numbered keys is 0, else 0.
int humanOffset(const QStringList& keys);
// The user's non-empty name for exactly this key, else "Speaker <index +
// offset>" for a numbered key, else the key itself.
QString displayName(const QString& key, const MeetSpeakerNames& overrides = {}, int offset = 0);

}  // namespace MeetSpeakerLabels

// Process-wide counts for the diagnostics: transcript decodes and transcript
// rows built by the detail view. Any thread.
namespace MeetTranscriptDiagnostics {

void countDecode();
void countRowBuilt();
qint64 decodes();
qint64 rowsBuilt();

}  // namespace MeetTranscriptDiagnostics
