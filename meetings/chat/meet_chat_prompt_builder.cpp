/*
 * Builds the text sent to the language model, and a thread's title, from the arguments alone.
 */
#include "meetings/chat/meet_chat_prompt_builder.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>
#include <vector>

namespace MeetChatPromptBuilder {

QString title(const QString& question) {
  QString text = question.trimmed();
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  if (text.isEmpty()) return QStringLiteral("New thread");
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype characters = 0;
  qsizetype keptEnd = 0;  // after the 59th character
  while (true) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) break;
    ++characters;
    if (characters == titleLimit - 1) keptEnd = next;
    // Only the 61st character proves the text too long: 60 are kept whole, 61 become the first 59
    // and the ellipsis. Counting graphemes keeps an accent or a joined emoji from being split.
    if (characters > titleLimit) return text.left(keptEnd) + QChar(0x2026);
  }
  return text;
}

QString system(const QString& instruction, const QString& transcript) {
  return instruction + QStringLiteral("\n\nTranscript:\n") + transcript;
}

QList<MeetChatTurn> turns(const QList<MeetChatMessage>& history, const QString& question, qint64 historyTurns) {
  using Role = MeetChatTurn::Role;
  std::vector<std::pair<const MeetChatMessage*, const MeetChatMessage*>> pairs;  // newest first
  if (history.size() >= 2) {
    qsizetype at = history.size() - 1;
    while (at >= 1) {
      // Tests whether one more pair still fits: with historyTurns 5, two pairs make 4 turns and a
      // third would make 6, so it stops at two.
      if (2 * static_cast<qint64>(pairs.size()) + 2 > historyTurns) break;
      const MeetChatMessage& later = history.at(at);
      const MeetChatMessage& earlier = history.at(at - 1);
      if (later.role == Role::assistant && earlier.role == Role::user) {
        pairs.emplace_back(&earlier, &later);
        at -= 2;
      } else {
        // Moves by one, so the earlier message can still be the answer of an older pair.
        at -= 1;
      }
    }
  }
  QList<MeetChatTurn> out;
  out.reserve(static_cast<qsizetype>(pairs.size()) * 2 + 1);
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    out.append(MeetChatTurn::user(it->first->content));
    out.append(MeetChatTurn::assistant(it->second->content));
  }
  out.append(MeetChatTurn::user(question));
  return out;
}

}  // namespace MeetChatPromptBuilder
