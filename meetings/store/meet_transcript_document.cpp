/*
 * Walks the utterances twice at construction, first for the numbered keys, then for speaker
 * positions and run starts; the look-ups afterwards only read those results. The second pass,
 * speakerPosition and displayName all go through speakerKey, so they agree on which utterances
 * have no speaker.
 */
#include "meetings/store/meet_transcript_document.h"

#include <QSet>

// transcript_ must stay the first member declared: the offset and speaker flag are computed from
// it after the parameter has been moved from.
MeetTranscriptDocument::MeetTranscriptDocument(MeetTranscript transcript, bool isSaved)
    : transcript_(std::move(transcript)),
      isSaved_(isSaved),
      speakerOffset_(transcript_.speakerOffset()),
      hasSpeakers_(transcript_.hasSpeakers()) {
  QSet<QString> taken;
  for (const MeetUtterance& utterance : transcript_.utterances) {
    const std::optional<QString>& speaker = utterance.speaker;
    if (!speaker || speaker->isEmpty() || taken.contains(*speaker) || !MeetSpeakerLabels::index(*speaker)) continue;
    taken.insert(*speaker);
    numberedSpeakerKeys_.append(*speaker);
  }

  std::optional<QString> previous;
  // Without this flag an opening utterance with no speaker would equal the empty `previous` and
  // start no run. Keys A, A, none, none, B start runs at the first, third and fifth utterances.
  bool first = true;
  for (const MeetUtterance& utterance : transcript_.utterances) {
    const std::optional<QString> key = speakerKey(utterance);
    // The size is read before the insertion, so the first key gets 0 and the second 1.
    if (key && !speakerOrder_.contains(*key)) speakerOrder_.insert(*key, speakerOrder_.size());
    // Two utterances without a speaker continue one run.
    if (!hasSpeakers_ || first || key != previous) runStarts_.insert(utterance.id);
    previous = key;
    first = false;
  }
}

std::optional<MeetTranscriptDocument> MeetTranscriptDocument::prepareSaved(const QString& json) {
  auto transcript = MeetTranscript::decode(json);
  if (!transcript) return std::nullopt;
  return MeetTranscriptDocument(std::move(*transcript), true);
}

std::optional<QString> MeetTranscriptDocument::speakerKey(const MeetUtterance& utterance) {
  if (!utterance.speaker) return std::nullopt;
  const QString& speaker = *utterance.speaker;
  for (const QChar c : speaker) {
    if (c != u' ' && c != u'\t') return speaker;
  }
  return std::nullopt;
}

std::optional<qsizetype> MeetTranscriptDocument::speakerPosition(const MeetUtterance& utterance) const {
  const auto key = speakerKey(utterance);
  if (!key) return std::nullopt;
  const auto found = speakerOrder_.constFind(*key);
  // An utterance from another transcript can carry a key this one never saw.
  if (found == speakerOrder_.constEnd()) return std::nullopt;
  return *found;
}

std::optional<QString> MeetTranscriptDocument::displayName(const MeetUtterance& utterance,
                                                           const MeetSpeakerNames& overrides) const {
  const auto key = speakerKey(utterance);
  if (!key) return std::nullopt;
  return MeetSpeakerLabels::displayName(*key, overrides, speakerOffset_);
}

bool MeetTranscriptDocument::hasUnnamedNumberedSpeaker(const MeetSpeakerNames& names) const {
  for (const QString& key : numberedSpeakerKeys_) {
    const auto found = names.constFind(key);
    if (found == names.constEnd() || found->isEmpty()) return true;
  }
  return false;
}
