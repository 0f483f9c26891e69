/*
 * Keys, pastes and ticks with made-up times in seconds are fed to the counter, and the totals it
 * files per day and application are then checked. Typing outside a watch builds a session, while
 * an unsent paste opens a watch that judges the dictation by the keys that follow. Sessions and
 * outcomes reach the store when they close, through a later event, a tick, a day change or
 * closeAll, so a test has to bring about that close before it reads them. A dictation itself is
 * counted as soon as it is pasted.
 */
#include "keyboard/key_activity_counter.h"

#include "platform/apps/application_identity.h"

#include <gtest/gtest.h>

namespace {

const DayStamp day1{"2025-03-07", 60};
const DayStamp day2{"2025-03-08", 60};
const QString app = "org.example.editor";
const QString other = "org.example.chat";

class CounterTest : public ::testing::Test {
 protected:
  KeyActivitySettings settings() {
    KeyActivitySettings s = KeyActivitySettings::baked();
    s.excludedApps.insert("com.bitwarden.desktop");
    return s;
  }
  // GoogleTest builds a new fixture for each test, so the counter starts on day1 with no records.
  KeyActivityCounter counter{settings(), day1, {}};

  // Finds the day by its date and ignores the offset. A missing day or application comes back as
  // zeros, so tests that need to know nothing was recorded look at the store's day list instead.
  DailyAppCounts counts(const QString& bucket, const DayStamp& day = day1) {
    for (const DayRecord& r : counter.store.days) {
      if (r.day.date == day.date) {
        auto it = r.apps.find(bucket);
        return it == r.apps.end() ? DailyAppCounts{} : it->second;
      }
    }
    return {};
  }
  // Key number i is sent at start + i * step, which puts the last one at start + (n - 1) * step.
  void typeKeys(int n, double start, double step = 1, const QString& where = app) {
    for (int i = 0; i < n; ++i) counter.key(KeyKind::typed, where, start + i * step);
  }
};

TEST_F(CounterTest, SessionsShortAndFull) {
  typeKeys(19, 0);
  // The last of the 19 keys falls at 18, so this tick comes exactly 30 seconds later, enough to
  // close the session. A short session adds to its own counter and leaves the key and second
  // totals alone.
  counter.tick(18 + 30);
  EXPECT_EQ(counts(app).shortTypingSessions, 1);
  EXPECT_EQ(counts(app).typingKeys, 0);
  EXPECT_EQ(counts(app).typingSeconds, 0);

  // One key more makes a full session, although it spans less time than the 19 keys before it. Its
  // 19 steps of 0.525 s make 9.975 s, stored as 10 whole seconds.
  typeKeys(20, 100, 0.525);  // first to last: 9.975 s
  counter.tick(200);
  EXPECT_EQ(counts(app).typingSessions, 1);
  EXPECT_EQ(counts(app).typingKeys, 20);
  EXPECT_EQ(counts(app).typingSeconds, 10);
}

TEST_F(CounterTest, GapAndWindowBoundariesAreInclusive) {
  counter.key(KeyKind::typed, app, 0);
  counter.key(KeyKind::typed, app, 30);  // exactly the gap: a new session
  EXPECT_EQ(counts(app).shortTypingSessions, 1);
  EXPECT_TRUE(counter.hasOpenSession());

  // Opens a watch of ten seconds. The key at 110 arrives just as it ends, so it starts a typing
  // session and is not counted as typing after the paste.
  counter.paste(app, "s1", false, 100);
  counter.key(KeyKind::typed, app, 110);  // exactly the window: the watch closes first
  EXPECT_EQ(counts(app).dictationsUntouched, 1);
  EXPECT_EQ(counts(app).afterPasteTypedKeys, 0);
  EXPECT_TRUE(counter.hasOpenSession());
}

TEST_F(CounterTest, UndoMoveAndIgnoredOutsideAWatchCountNothing) {
  counter.key(KeyKind::undo, app, 0);
  counter.key(KeyKind::move, app, 1);
  counter.key(KeyKind::ignored, app, 2);
  EXPECT_FALSE(counter.hasOpenSession());
  // These kinds must not even create an empty record for the day.
  EXPECT_TRUE(counter.store.days.empty());
}

TEST_F(CounterTest, WatchOutcomes) {
  struct Case {
    std::vector<KeyKind> keys;
    // Pointer to the counter that should become 1, so that one loop can check every outcome.
    qint64 DailyAppCounts::*outcome;
    const char* what;
  };
  // Undo counts as undone when it is the first key, and the deletes after it change nothing; after
  // typing it means a correction. Typing then moving is kept typing, but moving first and then
  // typing is a correction, so the order of the keys decides.
  const Case cases[] = {
      {{KeyKind::undo, KeyKind::deleteKey, KeyKind::deleteKey}, &DailyAppCounts::dictationsUndone, "undo first"},
      {{KeyKind::typed, KeyKind::undo}, &DailyAppCounts::dictationsCorrected, "typing then undo"},
      {{KeyKind::move, KeyKind::typed}, &DailyAppCounts::dictationsCorrected, "move then typing"},
      {{KeyKind::typed, KeyKind::move}, &DailyAppCounts::dictationsKeptTyping, "typing then move"},
      {{KeyKind::move, KeyKind::ignored}, &DailyAppCounts::dictationsUntouched, "moves only"},
      {{KeyKind::enter}, &DailyAppCounts::dictationsUntouched, "enter only"},
      {{KeyKind::ignored, KeyKind::deleteKey}, &DailyAppCounts::dictationsCorrected, "delete"},
  };
  for (const Case& c : cases) {
    KeyActivityCounter fresh(settings(), day1, {});
    fresh.paste(app, "s", false, 0);
    // Keys come one second apart from 1 on. With three at most, they all stay inside the
    // ten-second window.
    double t = 1;
    for (KeyKind k : c.keys) fresh.key(k, app, t++);
    fresh.closeAll();
    const DailyAppCounts result = fresh.store.days.at(0).apps.at(app);
    EXPECT_EQ(result.*c.outcome, 1) << c.what;
    // The four outcomes exclude one another: a watch adds to exactly one of them.
    EXPECT_EQ(result.dictationsUndone + result.dictationsCorrected + result.dictationsKeptTyping +
                  result.dictationsUntouched,
              1)
        << c.what;
    // Keys pressed during a watch belong to the dictation and must not count as a typing session
    // too.
    EXPECT_EQ(result.typingSessions + result.shortTypingSessions, 0) << c.what;
  }
}

TEST_F(CounterTest, EnterClosesTheWatchAtOnce) {
  counter.paste(app, "s", false, 0);
  counter.key(KeyKind::enter, app, 1);
  EXPECT_FALSE(counter.hasOpenWatch());
  EXPECT_EQ(counts(app).dictationsUntouched, 1);
}

TEST_F(CounterTest, PasteClosesTheTypingSessionFirst) {
  typeKeys(3, 0);
  // The paste comes three seconds after the last key, well within the session gap, so it is the
  // paste that closes the session. The session stays with its own application although the paste
  // goes to another.
  counter.paste(other, "s", false, 5);
  EXPECT_EQ(counts(app).shortTypingSessions, 1);
  EXPECT_EQ(counts(other).dictations, 1);
}

TEST_F(CounterTest, RepeatedPasteOfOneSession) {
  counter.paste(app, "s", false, 0);
  // The same session id pasted again inside the window is not a new dictation; it moves the end of
  // the window from 10 to 18, which is why the key at 17 still counts.
  counter.paste(app, "s", false, 8);
  counter.key(KeyKind::typed, app, 17);  // inside the window restarted at 8
  EXPECT_EQ(counts(app).dictations, 1);
  EXPECT_EQ(counts(app).afterPasteTypedKeys, 1);

  KeyActivityCounter sent(settings(), day1, {});
  sent.paste(app, "s", false, 0);
  // A sent paste is counted even under a repeated id. It ends the first watch as untouched and
  // opens none itself, so two dictations share one outcome.
  sent.paste(app, "s", true, 2);
  const DailyAppCounts c = sent.store.days.at(0).apps.at(app);
  EXPECT_EQ(c.dictations, 2);
  EXPECT_EQ(c.dictationsSent, 1);
  EXPECT_EQ(c.dictationsUntouched, 1);
  EXPECT_FALSE(sent.hasOpenWatch());
}

TEST_F(CounterTest, ExcludedApplications) {
  typeKeys(2, 0);
  // A paste into an excluded application is settled at once as untouched, with no watch left to
  // collect keys. It still ends the typing session in the editor.
  counter.paste("com.bitwarden.desktop", "s", false, 3);
  const DailyAppCounts excluded = counts(KeyActivityCounter::excludedBucket);
  EXPECT_EQ(excluded.dictations, 1);
  EXPECT_EQ(excluded.dictationsUntouched, 1);
  EXPECT_FALSE(counter.hasOpenWatch());
  EXPECT_EQ(counts(app).shortTypingSessions, 1);

  counter.key(KeyKind::typed, app, 10);
  counter.key(KeyKind::typed, "com.bitwarden.desktop", 11);  // switching there closes the session
  EXPECT_EQ(counts(app).shortTypingSessions, 2);
  EXPECT_FALSE(counter.hasOpenSession());
  counter.addSecureInputSeconds(3, "com.bitwarden.desktop");
  EXPECT_EQ(counts(KeyActivityCounter::excludedBucket).secureInputSeconds, 3);
  // The application's own identifier must not appear in the store, on any day.
  for (const DayRecord& r : counter.store.days) EXPECT_FALSE(r.apps.contains("com.bitwarden.desktop"));
}

TEST_F(CounterTest, InputMethodKeys) {
  counter.imeActive = true;
  counter.key(KeyKind::typed, app, 0);
  counter.key(KeyKind::deleteKey, app, 1);
  counter.key(KeyKind::undo, app, 2);
  counter.paste(app, "s", false, 3);
  counter.key(KeyKind::enter, app, 4);
  counter.key(KeyKind::move, app, 5);
  // Five keys were sent and three are counted, so an active input method does not make every kind
  // of key count. The paste is no key and adds nothing.
  EXPECT_EQ(counts(app).imeKeys, 3);
}

TEST_F(CounterTest, DayChangeFilesOpenWorkOnItsOwnDay) {
  typeKeys(2, 0);
  counter.paste(other, "s", false, 5);
  counter.key(KeyKind::typed, other, 6);
  counter.rollDay({"2025-03-07", 120});  // same date, other offset: nothing
  EXPECT_TRUE(counter.hasOpenWatch());
  counter.rollDay(day2);
  // The roll closes the watch before the date moves on, so its outcome lands on day1, where the
  // paste was made.
  EXPECT_EQ(counts(other).dictationsKeptTyping, 1);
  // Two seconds after the paste this would have fallen inside the watch. With that closed by the
  // roll, it opens a typing session on the new day.
  counter.key(KeyKind::typed, other, 7);
  counter.closeAll();
  EXPECT_EQ(counts(other, day2).shortTypingSessions, 1);
  // The current day is not among the finished ones, although it has counts as well.
  ASSERT_EQ(counter.finishedDays().size(), 1u);
  EXPECT_EQ(counter.finishedDays()[0].day.date, "2025-03-07");
  counter.removeDay("2025-03-07");
  EXPECT_TRUE(counter.finishedDays().empty());
}

TEST_F(CounterTest, DictationStartEndsTheWatchNotTheSession) {
  typeKeys(2, 0);
  // A new dictation leaves open typing alone. Further down it ends a watch early, judged by the
  // keys seen so far.
  counter.dictationStarted(2);
  EXPECT_TRUE(counter.hasOpenSession());
  counter.paste(app, "s", false, 3);
  counter.key(KeyKind::typed, app, 4);
  counter.dictationStarted(5);
  EXPECT_FALSE(counter.hasOpenWatch());
  EXPECT_EQ(counts(app).dictationsKeptTyping, 1);
}

TEST_F(CounterTest, EngineCountsOnlyPositiveAmounts) {
  counter.addSecureInputSeconds(0, app);
  counter.addSecureInputSeconds(-2, app);
  // Zero and negative amounts are dropped before a day record is made for them.
  EXPECT_TRUE(counter.store.days.empty());
  counter.addTapReenabled(2, app);
  counter.addSecureInputSeconds(1, app);
  EXPECT_EQ(counts(app).tapReenabled, 2);
  EXPECT_EQ(counts(app).secureInputSeconds, 1);
}

// Password managers and secret prompts, as their windows name themselves
// (desktop-file id, WM_CLASS), land in the excluded bucket.
TEST(KeyActivityExclusions, PasswordManagersAreExcludedByTheirLinuxNames) {
  struct Case {
    // Null for a window that gives no desktop-file id and has to be recognised by its class names.
    const char* desktopFileId;
    const char* instance;
    const char* className;
  };
  const Case cases[] = {
      {"org.keepassxc.KeePassXC", "keepassxc", "KeePassXC"},
      {nullptr, "keepassxc", "KeePassXC"},
      {"com.bitwarden.desktop", "bitwarden", "Bitwarden"},
      {nullptr, "bitwarden", "Bitwarden"},
      {nullptr, "1password", "1Password"},
      {"org.gnome.seahorse.Application", "seahorse", "Seahorse"},
      {nullptr, "seahorse", "Seahorse"},
      {"org.kde.kwalletmanager5", "kwalletmanager5", "kwalletmanager5"},
      {nullptr, "kwalletd5", "kwalletd5"},
      {nullptr, "kwalletd6", "kwalletd6"},
      {nullptr, "pinentry-gtk-2", "Pinentry-gtk-2"},
      {nullptr, "pinentry-qt", "pinentry-qt"},
      {nullptr, "gcr-prompter", "Gcr-prompter"},
  };
  // The built-in settings are used as they are, without the entry the fixture above adds, so the
  // built-in list has to cover these names by itself.
  const KeyActivitySettings settings = KeyActivitySettings::baked();
  for (const Case& c : cases) {
    RunningApplication running;
    if (c.desktopFileId) running.desktopFileId = QString(c.desktopFileId);
    running.instanceName = c.instance;
    running.className = c.className;
    const auto id = ApplicationIdentity::canonicalIdentifier(running);
    ASSERT_TRUE(id) << c.instance;
    KeyActivityCounter counter{settings, day1, {}};
    EXPECT_EQ(counter.bucket(*id), KeyActivityCounter::excludedBucket) << c.instance << " -> " << id->toStdString();
  }
}

}  // namespace
