#pragma once

#include <QWidget>

#include <memory>

// The Transcript pane of a meeting's page: speaker bubbles with corrected
// words and a correction under way, the Original view with its note, the
// corrections list, the plain transcript text, and no transcript.
std::unique_ptr<QWidget> makeMeetPageTranscriptBubbles();
std::unique_ptr<QWidget> makeMeetPageTranscriptOriginal();
std::unique_ptr<QWidget> makeMeetPageTranscriptCorrectionsList();
std::unique_ptr<QWidget> makeMeetPageTranscriptPlain();
std::unique_ptr<QWidget> makeMeetPageTranscriptEmpty();
