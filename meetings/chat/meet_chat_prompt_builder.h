#pragma once

#include "meetings/store/meet_chat.h"

#include <QList>
#include <QString>

// What a chat question turns into for the language model: the thread's
// title, the system prompt and the turns. Pure functions; any thread.
namespace MeetChatPromptBuilder {

// Characters of a thread title, its ellipsis included.
inline constexpr qsizetype titleLimit = 60;

// The question trimmed, each line feed made a space; longer than the limit,
// its first 59 characters and "…"; "New thread" when nothing is left.
QString title(const QString& question);

// The instruction, "\n\nTranscript:\n", the transcript; nothing trimmed.
QString system(const QString& instruction, const QString& transcript);

// The newest complete question-and-answer pairs of `history` (oldest
// first), at most historyTurns / 2 of them, then the question. A question
// left unanswered, an answer without its question and a question followed
// by another are never sent.
QList<MeetChatTurn> turns(const QList<MeetChatMessage>& history, const QString& question, qint64 historyTurns);

}  // namespace MeetChatPromptBuilder
