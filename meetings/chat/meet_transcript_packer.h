#pragma once

#include "meetings/store/meet_transcript.h"

#include <QStringList>

// Renders a stored transcript as plain text lines for language-model
// prompts and AI applications. Pure functions; any thread.
namespace MeetTranscriptPacker {

// One line per utterance, in order: an optional "[mm:ss] " start time, the
// speaker's display name and ": " when the utterance has a speaker key,
// then its text exactly as stored (line breaks inside it stay).
QStringList lines(const MeetTranscript& transcript, const MeetSpeakerNames& labels, bool includeTimes);

}  // namespace MeetTranscriptPacker
