#pragma once

#include "meetings/store/meet_transcript.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// One transcript prepared for display: everything a row needs beyond its own
// utterance is worked out once here, so drawing a row is a few look-ups.
// Immutable; built off the main thread, read on it.
class MeetTranscriptDocument {
 public:
  MeetTranscriptDocument(MeetTranscript transcript, bool isSaved);

  // The stored transcript JSON as a saved document; none when it does not
  // decode.
  static std::optional<MeetTranscriptDocument> prepareSaved(const QString& json);

  // The utterance's speaker when it is not blank after trimming spaces and
  // tabs; the untrimmed text. Keys compare exactly.
  static std::optional<QString> speakerKey(const MeetUtterance& utterance);

  const MeetTranscript& transcript() const { return transcript_; }
  const QList<MeetUtterance>& lines() const { return transcript_.utterances; }
  // From the item's stored transcript; only then may speakers be renamed and
  // words corrected.
  bool isSaved() const { return isSaved_; }
  int speakerOffset() const { return speakerOffset_; }
  bool hasSpeakers() const { return hasSpeakers_; }
  // Distinct numbered speakers, in order of first appearance.
  const QStringList& numberedSpeakerKeys() const { return numberedSpeakerKeys_; }
  // Every distinct speaker key to its position by first appearance, from 0.
  const QHash<QString, qsizetype>& speakerOrder() const { return speakerOrder_; }
  // Ids of the utterances that open a run of one speaker: only these rows
  // show the speaker's label.
  const QSet<qint64>& runStarts() const { return runStarts_; }

  // Picks the speaker's colour; none without a speaker key.
  std::optional<qsizetype> speakerPosition(const MeetUtterance& utterance) const;
  std::optional<QString> displayName(const MeetUtterance& utterance, const MeetSpeakerNames& overrides) const;
  QString plainText(const MeetSpeakerNames& labels = {}) const { return transcript_.plainText(labels); }
  // Some numbered speaker has no name or the empty one.
  bool hasUnnamedNumberedSpeaker(const MeetSpeakerNames& names) const;

 private:
  MeetTranscript transcript_;
  bool isSaved_ = false;
  int speakerOffset_ = 0;
  bool hasSpeakers_ = false;
  QStringList numberedSpeakerKeys_;
  QHash<QString, qsizetype> speakerOrder_;
  QSet<qint64> runStarts_;
};
