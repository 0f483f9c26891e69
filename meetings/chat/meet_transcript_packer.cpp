#include "meetings/chat/meet_transcript_packer.h"

#include "meetings/policy/meet_policy.h"

QStringList MeetTranscriptPacker::lines(const MeetTranscript& transcript, const MeetSpeakerNames& labels,
                                        bool includeTimes) {
  // One numbering for the whole transcript, so "Speaker 1" means the same
  // speaker on every line.
  const int offset = transcript.speakerOffset();
  QStringList out;
  out.reserve(transcript.utterances.size());
  for (const MeetUtterance& utterance : transcript.utterances) {
    QString line;
    if (includeTimes) line = QLatin1Char('[') + MeetDuration::clock(utterance.start) + QStringLiteral("] ");
    if (utterance.speaker && !utterance.speaker->isEmpty())
      line += MeetSpeakerLabels::displayName(*utterance.speaker, labels, offset) + QStringLiteral(": ");
    line += utterance.text;
    out.append(std::move(line));
  }
  return out;
}
