/*
 * Checks how MemoryExpansion::apply replaces cues in a text with their expansions, using a table
 * of inputs and expected outputs. Two tests pass the list of memories in and need nothing from the
 * store; the last one leaves the list out, so the call reads what ZovedMemoryStorage holds at that
 * moment. The logging test captures the log to pin down what a replacement may reveal there.
 */
#include "memory/memory_expansion.h"

#include "memory/memory_storage.h"
#include "tests/support/test_environment.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// Builds entries in the order given, which matters because cues of equal length are settled by it.
QList<MemoryEntry> memories(std::initializer_list<std::pair<QString, QString>> pairs) {
  QList<MemoryEntry> out;
  for (const auto& [cue, expansion] : pairs) out.append(MemoryEntry(cue, expansion));
  return out;
}

// This expansion ends a sentence, so one period, ! or ? typed right after the cue is dropped even
// when text follows. The address below does not, so a period after it goes only before white space
// or the end.
const QString brb = QStringLiteral("Be right back.");
const QString profile = QStringLiteral("https://example.com/in/someone");

}  // namespace

TEST(MemoryExpansion, ExpandsCuesByTheRules) {
  struct Case {
    const char* what;
    QList<MemoryEntry> entries;
    QString text;
    QString expected;
  };
  // The longest cue that fits at a position wins. With ai and ai tools stored, "ai tool" breaks
  // off the long cue, falls back to the short one and leaves " tool" alone. Text and cue are
  // compared in folded, normalized form, so one ß in the text matches two letters of a cue, but é
  // does not match a plain e.
  const Case cases[] = {
      {"mark dropped after an expansion that ends a sentence", memories({{"brb", brb}}), "brb! See you",
       "Be right back. See you"},
      {"period dropped when only white space follows", memories({{"my linkedin", profile}}), "Find me at my LinkedIn. ",
       "Find me at " + profile + " "},
      {"period dropped before line breaks", memories({{"my linkedin", profile}}), "my linkedin.\n\n", profile + "\n\n"},
      {"period kept when text follows", memories({{"my linkedin", profile}}), "My LinkedIn. Thanks",
       profile + ". Thanks"},
      {"only one mark dropped", memories({{"brb", brb}}), "brb?!", "Be right back.!"},
      {"comma and colon stay", memories({{"brb", brb}}), "brb, ok: brb:", "Be right back., ok: Be right back.:"},
      {"the longer of two overlapping cues wins", memories({{"ai", "AI"}, {"ai tools", "AI Tools"}}),
       "ai tools rock, ai rocks", "AI Tools rock, AI rocks"},
      {"a longer cue that breaks off leaves the shorter one", memories({{"ai tools", "AI Tools"}, {"ai", "AI"}}),
       "ai tool", "AI tool"},
      {"cues sharing a prefix", memories({{"my addr home", "5 Main St"}, {"my addr work", "1 Office Rd"}, {"my", "MY"}}),
       "my addr work, my addr home, my addr", "1 Office Rd, 5 Main St, MY addr"},
      {"equal lengths keep the stored order", memories({{"abc", "first"}, {"ABC", "second"}}), "abc", "first"},
      {"a cue inside a word", memories({{"cat", "dog"}}), "concatenate", "condogenate"},
      {"case ignored both ways, expansion as stored", memories({{"BRB", "Be Right Back"}}), "brb Brb",
       "Be Right Back Be Right Back"},
      {"decomposed text, composed cue", memories({{QString::fromUtf8("caf\u00e9"), "coffee"}}),
       QString::fromUtf8("cafe\u0301 time"), "coffee time"},
      {"composed text, decomposed cue", memories({{QString::fromUtf8("cafe\u0301"), "coffee"}}),
       QString::fromUtf8("caf\u00e9 time"), "coffee time"},
      {"diacritics count", memories({{"cafe", "coffee"}}), QString::fromUtf8("caf\u00e9"),
       QString::fromUtf8("caf\u00e9")},
      {"a match covers whole characters", memories({{"e", "E"}}), QString::fromUtf8("e\u0301e"),
       QString::fromUtf8("e\u0301E")},
      {"widths count", memories({{QString::fromUtf8("\uff41\uff42\uff43"), "wide"}}), "abc", "abc"},
      {"full case folding", memories({{QString::fromUtf8("stra\u00dfe"), "Street"}}), "STRASSE 5", "Street 5"},
      {"full case folding the other way", memories({{"STRASSE", "Street"}}), QString::fromUtf8("die stra\u00dfe."),
       "die Street"},
      // The folded text is longer than the text itself; the walk goes on
      // from the end of the matched stretch of the text.
      {"walk continues after a folded match", memories({{"strasse", "road"}, {"brb", brb}}),
       QString::fromUtf8("x stra\u00dfe brb. ok gro\u00df brb"),
       QString::fromUtf8("x road Be right back. ok gro\u00df ") + brb},
      {"expansions are not scanned again", memories({{"brb", brb}, {"back", "BACK"}}), "brb and back",
       "Be right back. and BACK"},
      {"an empty expansion deletes the cue", memories({{"um", ""}}), "so um, yes um. ", "so , yes  "},
      {"spaces around a stored cue", memories({{" brb ", brb}}), "ok brb now", "ok Be right back. now"},
      {"empty and blank cues are ignored", memories({{"", "X"}, {"  \n", "Y"}}), "a  \n b", "a  \n b"},
      {"no memories", {}, "brb", "brb"},
      {"empty text", memories({{"brb", brb}}), "", ""},
      {"emoji cue", memories({{QString::fromUtf8("\U0001F44D\U0001F3FD"), "thanks"}}),
       QString::fromUtf8("\U0001F44D\U0001F3FD!"), "thanks"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MemoryExpansion::apply(c.text, c.entries), c.expected) << c.what;
  }
}

TEST(MemoryExpansion, LogsCharacterCountsOnlyWhenTheTextChanged) {
  // The second entry has a blank cue, so it is left out of the logged entries count, which is 1
  // although two are passed.
  const QList<MemoryEntry> entries = memories({{QString::fromUtf8("\U0001F44D"), "secret words"}, {"  ", "x"}});
  {
    LogCapture logs;
    EXPECT_EQ(MemoryExpansion::apply(QString::fromUtf8("\U0001F44D ok"), entries), "secret words ok");
    const QString text = logs.allText();
    // Lengths are counted in characters, not UTF-16 units: the emoji takes two units but counts
    // once, so emoji, space, o and k make 4. The result "secret words ok" makes 15.
    EXPECT_TRUE(text.contains(QStringLiteral("MemoryExpansion applied: 4 → 15 chars (entries=1)")))
        << text.toStdString();
    // The log may hold counts but no part of an expansion.
    EXPECT_FALSE(text.contains(QStringLiteral("secret"))) << text.toStdString();
  }
  // Neither an empty text nor one without a cue may leave a log line.
  for (const QString& unchanged : {QString(), QStringLiteral("nothing here")}) {
    LogCapture logs;
    EXPECT_EQ(MemoryExpansion::apply(unchanged, entries), unchanged);
    EXPECT_FALSE(logs.contains(QStringLiteral("MemoryExpansion applied")));
  }
}

TEST(MemoryExpansion, ReadsTheStoredListAtEachCall) {
  // Nothing matching may be stored yet, so the text comes back as it was.
  EXPECT_EQ(MemoryExpansion::apply(QStringLiteral("brb")), QStringLiteral("brb"));
  ZovedMemoryStorage::saveEntries(memories({{"brb", brb}}));
  EXPECT_EQ(MemoryExpansion::apply(QStringLiteral("brb")), brb);
  // A list remembered from the previous call would still expand brb below.
  ZovedMemoryStorage::saveEntries({});
  EXPECT_EQ(MemoryExpansion::apply(QStringLiteral("brb")), QStringLiteral("brb"));
}
