/*
 * Covers the home tab in two layers: the view model's greeting, time and word formatting, and the
 * tab view with its permission banners and recent transcripts. The formatting tests use fixed
 * values or static functions, while the others run on a session fixture and follow changes from
 * the session, the permission coordinator or the database into the model and view. Those changes
 * arrive in later turns of the event loop, so the tests wait or process events before checking. A
 * manual clock sets the hour for greetings and drives permission polling.
 */
#include "history/transcript_history_database.h"
#include "history/transcript_history_store.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_permission_probe.h"
#include "tests/ui/account_fixture.h"
#include "ui/home/home_tab_view.h"
#include "ui/home/home_view_model.h"
#include "ui/kit/banner.h"
#include "ui/kit/card.h"
#include "ui/kit/rows.h"

#include <QMessageBox>
#include <QSignalSpy>
#include <QTimeZone>

#include <chrono>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;
using namespace std::chrono_literals;

namespace {

// Built in local time because the greeting goes by the local hour, so the expected texts hold in
// whatever time zone the tests run.
QDateTime localAt(int hour, int minute) { return QDateTime(QDate(2026, 3, 9), QTime(hour, minute), Qt::LocalTime); }

// Sets the default locale for one test.
class DefaultLocale {
 public:
  // The member previous_ is initialised before this body runs, and a default-constructed QLocale
  // takes the current default. It therefore holds the old locale by the time the new one is set,
  // and the destructor can put it back.
  explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
  ~DefaultLocale() { QLocale::setDefault(previous_); }
  // A copy would restore the old locale when it was destroyed, while the first object was still
  // meant to be in force.
  DefaultLocale(const DefaultLocale&) = delete;
  DefaultLocale& operator=(const DefaultLocale&) = delete;

 private:
  QLocale previous_;
};

// Rows are a minute apart and come back newest first, so index 0 is the one written last. The
// optional fields stay empty, as the home tests look only at identity and order.
QList<TranscriptEntry> storeHomeEntries(int count) {
  QList<TranscriptEntry> stored;
  const QDateTime start(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
  for (int i = 0; i < count; ++i) {
    TranscriptEntry entry{QUuid::createUuid(), start.addSecs(60 * i), QStringLiteral("Transcript %1").arg(i),
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_TRUE(TranscriptHistoryDatabase::shared().append(entry).result().has_value());
    stored.prepend(entry);
  }
  return stored;
}

}  // namespace

TEST(HomeViewModel, TheGreetingFollowsTheHourOfTheClock) {
  ManualClock& clock = installManualClock();
  // One model serves all the cases: the greeting is worked out from the clock at each call, so
  // moving the clock is enough and no refresh is needed.
  HomeViewModel model(HomeViewModel::Values{});
  // The times sit on both sides of each change: 11:59 is still morning and 12:00 is afternoon,
  // 16:59 is afternoon and 17:00 is evening. Half past midnight counts as morning.
  const struct {
    int hour, minute;
    QString greeting;
  } cases[] = {
      {0, 30, "Good morning"},    {11, 59, "Good morning"}, {12, 0, "Good afternoon"},
      {16, 59, "Good afternoon"}, {17, 0, "Good evening"},  {23, 59, "Good evening"},
  };
  for (const auto& c : cases) {
    clock.setWallClock(localAt(c.hour, c.minute));
    EXPECT_EQ(model.greeting(), c.greeting) << c.hour << ":" << c.minute;
  }
}

TEST(HomeViewModel, TheFirstNameIsCapitalisedWordByWord) {
  const QDateTime morning = localAt(9, 30);
  // Each word gets a capital and the rest goes to lower case, so "ADA" becomes "Ada", and letters
  // outside ASCII follow the same rule. Only an empty name drops the comma: a single space is kept
  // and gives two spaces after it.
  const struct {
    QString name, greeting;
  } cases[] = {
      {"ada", "Good morning, Ada"},
      {"ada lovelace", "Good morning, Ada Lovelace"},
      {"ADA", "Good morning, Ada"},
      {QStringLiteral("\u00E9mile"), QStringLiteral("Good morning, \u00C9mile")},
      {" ", "Good morning,  "},  // any character counts as a name
      {"", "Good morning"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HomeViewModel::greeting(morning, c.name, QLocale(QLocale::English)), c.greeting) << c.name.toStdString();
  }
}

TEST(HomeViewModel, TimeSavedReadsInMinutesThenHours) {
  // Below 60 the text is in minutes. From there it is hours with one decimal, which is left out
  // only when the minutes divide evenly: 60 gives "1", but 61 / 60 = 1.017 gives "1.0", and 125 /
  // 60 = 2.083 gives "2.1".
  const struct {
    int minutes;
    QString text;
  } cases[] = {
      {0, "0 min"}, {59, "59 min"}, {60, "1 hrs"}, {61, "1.0 hrs"}, {90, "1.5 hrs"}, {120, "2 hrs"}, {125, "2.1 hrs"},
  };
  // The decimal mark is a full stop whatever the locale.
  const DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
  for (const auto& c : cases) EXPECT_EQ(HomeViewModel::formatTimeSaved(c.minutes), c.text) << c.minutes;
  // Rounds to the nearest minute with a half going up, so 2.5 becomes 3 while 0.49 becomes 0.
  EXPECT_EQ(HomeViewModel::wholeMinutes(2.5), 3);
  EXPECT_EQ(HomeViewModel::wholeMinutes(2.4), 2);
  EXPECT_EQ(HomeViewModel::wholeMinutes(0.49), 0);
}

TEST(HomeViewModel, AFreshInstallShowsZeros) {
  HomeViewModel model(HomeViewModel::Values{});
  EXPECT_EQ(model.formattedWords(), "0");
  EXPECT_EQ(model.formattedTimeSaved(), "0 min");
  EXPECT_EQ(model.formattedWPM(), "0 wpm");
}

// Adds nothing to the signed-in fixture; it only gives these tests a suite name of their own.
class HomeSessionTest : public SignedInAccountTest {};

// The model copies the session's counters and name after each change it
// announces; numbers read in the user's locale.
TEST_F(HomeSessionTest, TheModelFollowsTheSessionsCounters) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  signIn(R"({"email":"ada@example.com","id":"u1","first_name":"ada"})");
  ASSERT_EQ(session().firstName(), "ada");
  // Fixes the grouping mark, so that 12345 reads "12,345" on any machine.
  const DefaultLocale english(QLocale(QLocale::English, QLocale::UnitedStates));

  ManualClock& clock = installManualClock();
  clock.setWallClock(localAt(9, 30));
  HomeViewModel model;
  EXPECT_EQ(model.greeting(), "Good morning, Ada");
  // Attached before the dictation is recorded, so the one change it causes is counted.
  QSignalSpy words(&model, &HomeViewModel::dictatedWordsChanged);

  // 12,345 words over 30 s of audio: 1.5 minutes saved, rounded to 2.
  session().recordDictation(12345, 30);
  EXPECT_EQ(model.dictatedWords(), 0);  // the refresh comes in a later turn
  ASSERT_TRUE(waitUntil([&] { return model.dictatedWords() == 12345; }));
  EXPECT_EQ(model.formattedWords(), "12,345");
  // Thirty seconds is half a minute, so 12345 words make 24690 words a minute. That figure is
  // shown without a grouping mark, unlike the word count.
  EXPECT_EQ(model.savedMinutes(), 2);
  EXPECT_EQ(model.formattedWPM(), "24690 wpm");
  EXPECT_EQ(words.size(), 1);

  // A change that leaves the counters alone announces none of them.
  session().updateUserRole(UserRole::admin);
  // The model refreshes in a later turn, so without this the count would be read before a wrong
  // announcement could arrive.
  processEvents();
  EXPECT_EQ(words.size(), 1);
}

TEST_F(HomeSessionTest, BannersFollowThePermissionsAndRequestingChangesNoFlag) {
  ManualClock& clock = installManualClock();
  // Starts with the microphone refused and accessibility granted, so exactly one of the two
  // banners is due.
  ScriptedPermissions permissions(false, true);
  HomeTabView view;
  EXPECT_FALSE(view.bannerBlock()->isHidden());
  EXPECT_EQ(view.accessibilityBanner(), nullptr);
  ASSERT_NE(view.microphoneBanner(), nullptr);
  EXPECT_EQ(view.microphoneBanner()->messageText()->text(),
            "Microphone access is required to capture your voice for dictation.");

  view.microphoneBanner()->primaryButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !permissions.panels->isEmpty(); }));
  EXPECT_EQ(*permissions.panels, QStringList{"sound"});
  // Pressing the button only opens the settings panel. The flag stays as it was until a poll finds
  // that the permission has really changed.
  EXPECT_FALSE(view.viewModel().isMicrophoneAuthorized());

  // The new answer has to be in place before the clock moves, since one poll interval is all that
  // passes. The banner block hides with its last banner.
  permissions.probe->setMicrophone(true);
  permissions.coordinator.startPolling();
  clock.advance(PermissionCoordinator::pollInterval);
  ASSERT_TRUE(waitUntil([&] { return view.microphoneBanner() == nullptr; }));
  EXPECT_TRUE(view.bannerBlock()->isHidden());
  permissions.coordinator.stopPolling();
}

// The tab opens on what the store holds without waiting for the database,
// then shows the five newest; a delete asks first and the sixth moves up.
TEST_F(HomeSessionTest, HomeListsTheFiveNewestWithoutWaitingOnTheDatabase) {
  ScriptedPermissions permissions(true, true);
  const QList<TranscriptEntry> stored = storeHomeEntries(7);
  // Older rows queued without waiting keep the database busy, so the tab is
  // built while its first read is still waiting, however the threads run.
  const QDateTime longAgo(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
  // The returned results are dropped, so nothing waits for these writes. Dated 2020, the rows are
  // older than the seven from 2026 and cannot enter the five newest.
  for (int i = 0; i < 3000; ++i) {
    TranscriptHistoryDatabase::shared().append(TranscriptEntry{QUuid::createUuid(), longAgo.addSecs(i),
                                                               QStringLiteral("Older %1").arg(i), std::nullopt,
                                                               std::nullopt, std::nullopt, std::nullopt});
  }
  int viewAll = 0;
  HomeTabView view([&] { ++viewAll; });
  view.resize(760, 640);
  view.show();
  // Nothing has come back from the database yet.
  EXPECT_TRUE(view.rows().isEmpty());
  EXPECT_NE(view.emptyState(), nullptr);
  EXPECT_EQ(view.recentHeader()->actionButton(), nullptr);

  ASSERT_TRUE(waitUntil([&] { return view.rows().size() == 5; }));
  // The last row written is at index 0 of stored, so the rows must match its first five entries in
  // order.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(view.rows()[i]->entry(), stored[i]);
  EXPECT_EQ(view.rows()[0]->transcriptText()->lineLimit(), 3);
  ASSERT_NE(view.recentHeader()->actionButton(), nullptr);
  view.recentHeader()->actionButton()->click();
  EXPECT_EQ(viewAll, 1);

  view.rows()[1]->deleteButton()->click();
  ASSERT_NE(view.confirmation(), nullptr);
  EXPECT_EQ(view.confirmation()->text(), "Delete transcript?");
  EXPECT_EQ(view.confirmation()->informativeText(), "This removes it from transcript history on this computer.");
  for (QAbstractButton* button : view.confirmation()->buttons()) {
    if (button->text() == "Delete") button->click();
  }
  // Deleting row 1 leaves entries 0, 2, 3, 4 and 5 of stored on show. The fifth row therefore
  // becomes stored[5], and the second becomes stored[2].
  ASSERT_TRUE(waitUntil([&] { return !view.rows().isEmpty() && view.rows()[4]->entry() == stored[5]; }));
  EXPECT_EQ(view.rows()[1]->entry(), stored[2]);

  // Without a callback there is no "View all".
  HomeTabView plain;
  // One turn of the event loop is enough here: the store already holds the newest rows from the
  // first view, and a new tab opens on them.
  processEvents();
  EXPECT_EQ(plain.rows().size(), 5);
  EXPECT_EQ(plain.recentHeader()->actionButton(), nullptr);
}
