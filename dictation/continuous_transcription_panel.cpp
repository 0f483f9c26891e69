#include "dictation/continuous_transcription_panel.h"

void ContinuousTranscriptionPanel::appendChunk(const QString& text) {
  if (text.trimmed().isEmpty()) return;
  // The caret of the kept text is at its end.
  const bool needsSpace = !text_.isEmpty() && !text_.back().isSpace() && !text.front().isSpace();
  if (needsSpace) text_ += QLatin1Char(' ');
  text_ += text;
}
