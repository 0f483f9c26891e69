/*
 * Checks how the parts of a chat request are derived: a thread title cut from the question, a
 * system prompt joined from instruction and transcript, and the turns picked from the history. The
 * functions are called directly on literal values, so no store, database or router takes part. Two
 * helpers keep the tables short: message makes a stored message from a role and a text, and
 * rendered turns the result back into "role: content" strings.
 */
#include "meetings/chat/meet_chat_prompt_builder.h"

#include "core/character_count.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Role = MeetChatTurn::Role;

TEST(MeetChatPromptBuilderTest, TitlesAreTheTrimmedQuestionOnOneLineCutToSixtyCharacters) {
  const QString sixty(60, QLatin1Char('a'));
  const QString emoji = QString::fromUtf8("\U0001F44D\U0001F3FD");  // one character, four code units
  const QString accented = QString::fromUtf8("e\u0301");            // one character, two code units
  struct Case {
    const char* name;
    QString question;
    QString title;
  };
  // Past sixty, 59 characters stay and the ellipsis takes the sixtieth place. Characters are
  // counted as a reader sees them: 61 emoji of four code units each are cut to 59 of them, which
  // is 236 code units and one more for the ellipsis. A cut by code units could split an emoji or
  // part a letter from its accent.
  const std::vector<Case> cases{
      {"outer space and an inner line feed", QStringLiteral("  What was\ndecided?\n "), QStringLiteral("What was decided?")},
      {"runs of spaces stay", QStringLiteral("a  b"), QStringLiteral("a  b")},
      {"exactly sixty", sixty, sixty},
      {"sixty-one", sixty + QLatin1Char('b'), QString(59, QLatin1Char('a')) + QChar(0x2026)},
      {"blank", QStringLiteral(" \n\t "), QStringLiteral("New thread")},
      {"sixty emoji", QString(emoji).repeated(60), QString(emoji).repeated(60)},
      {"sixty-one emoji", QString(emoji).repeated(61), QString(emoji).repeated(59) + QChar(0x2026)},
      {"combining marks", QString(accented).repeated(61), QString(accented).repeated(59) + QChar(0x2026)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MeetChatPromptBuilder::title(c.question), c.title);
    // Measured with characterCount, since size() counts code units and would give 240 for sixty
    // emoji, a title that is within the limit.
    EXPECT_LE(characterCount(MeetChatPromptBuilder::title(c.question)), MeetChatPromptBuilder::titleLimit);
  }
}

TEST(MeetChatPromptBuilderTest, TheSystemPromptJoinsInstructionAndTranscriptUnchanged) {
  // Nothing is trimmed at the join: the line feed that ends the instruction adds to the two of the
  // separator, which makes three, and the transcript keeps its outer spaces. An empty instruction
  // still leaves the separator in front.
  EXPECT_EQ(MeetChatPromptBuilder::system(QStringLiteral("Answer.\n"), QStringLiteral(" A: hi \n")),
            QStringLiteral("Answer.\n\n\nTranscript:\n A: hi \n"));
  EXPECT_EQ(MeetChatPromptBuilder::system(QString(), QStringLiteral("t")), QStringLiteral("\n\nTranscript:\nt"));
}

// The thread id is null and the time invalid, so the turns can only be paired by their place in
// the list.
MeetChatMessage message(Role role, const char* content) {
  return MeetChatMessage{QUuid::createUuid(), QUuid(), role, QString::fromUtf8(content), QDateTime(), true};
}

QStringList rendered(const QList<MeetChatTurn>& turns) {
  QStringList out;
  for (const MeetChatTurn& turn : turns) out.append(rawValue(turn.role) + QStringLiteral(": ") + turn.content);
  return out;
}

TEST(MeetChatPromptBuilderTest, TurnsAreTheNewestCompletePairsWithinTheLimitThenTheQuestion) {
  const QList<MeetChatMessage> history{message(Role::user, "A"), message(Role::assistant, "a"),
                                       message(Role::user, "B"),  // never answered
                                       message(Role::user, "C"), message(Role::assistant, "c")};
  const QList<MeetChatMessage> endsUnanswered{message(Role::user, "A"), message(Role::assistant, "a"),
                                              message(Role::user, "B")};
  // Neither x nor y has a question before it. Both are skipped, and the turns sent begin with a
  // user turn.
  const QList<MeetChatMessage> strayAnswer{message(Role::assistant, "x"), message(Role::assistant, "y"),
                                           message(Role::user, "A"), message(Role::assistant, "a")};
  struct Case {
    const char* name;
    QList<MeetChatMessage> history;
    qint64 historyTurns;
    QStringList turns;
  };
  // The limit counts messages, not pairs, and pairs are taken whole from the newest back. Limit 4
  // holds both pairs, limit 3 has room for C and c but not for half of the older pair, and limit 1
  // holds none. The new question stands outside the limit, so even a zero or negative one leaves
  // it in the list.
  const std::vector<Case> cases{
      {"limit 4", history, 4, {"user: A", "assistant: a", "user: C", "assistant: c", "user: Q"}},
      {"limit 3", history, 3, {"user: C", "assistant: c", "user: Q"}},
      {"limit 1", history, 1, {"user: Q"}},
      {"limit 0", history, 0, {"user: Q"}},
      {"negative limit", history, -2, {"user: Q"}},
      {"empty history", {}, 6, {"user: Q"}},
      {"one message", {message(Role::user, "A")}, 6, {"user: Q"}},
      {"ends with an unanswered question", endsUnanswered, 6, {"user: A", "assistant: a", "user: Q"}},
      {"answers without questions", strayAnswer, 6, {"user: A", "assistant: a", "user: Q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rendered(MeetChatPromptBuilder::turns(c.history, QStringLiteral("Q"), c.historyTurns)), c.turns);
  }
}

}  // namespace
