/*
 * Grows the session's text by trimmed, memory-expanded chunks, adding a space only where neither
 * side of the join has one.
 */
#include "dictation/continuous_transcription_panel.h"

#include "memory/memory_expansion.h"

void ContinuousTranscriptionPanel::appendChunk(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return;
  insertPiece(MemoryExpansion::apply(trimmed));
}

void ContinuousTranscriptionPanel::insertPiece(const QString& piece) {
  // front() below needs at least one character.
  if (piece.isEmpty()) return;
  // The caret of the kept text is at its end.
  const bool needsSpace = !text_.isEmpty() && !text_.back().isSpace() && !piece.front().isSpace();
  if (needsSpace) text_ += QLatin1Char(' ');
  text_ += piece;
}
