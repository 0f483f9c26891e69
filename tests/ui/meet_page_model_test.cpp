/*
 * Tests the model behind a meeting's page: which pane opens, how the transcript is decoded, how
 * the summary and its progress bar are chosen, and how copying, renaming and playback behave. A
 * test writes an item to the shared database, opens a model on it, calls appeared(), and posts the
 * history notice when the row changes, which makes the model read it again. Results arrive through
 * the event loop, so checks wait for a state. The live summary store, the decode gate and the user
 * role are shared by the whole process and have to be put back after use. Timed behaviour runs on
 * a manual clock.
 */
#include "ui/meetings/detail/meet_item_page_model.h"

#include "account/user_session_manager.h"
#include "core/notification_names.h"
#include "core/uuid_text.h"
#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/in_memory_secret_store.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/ui/meet_recording_support.h"
#include "ui/meetings/detail/meet_audio_player.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;
using Pane = MeetItemPageModel::Pane;
using CopyTarget = MeetItemPageModel::CopyTarget;

namespace {

// Ids and start times count up from 0, two speakers alternate, and each line lasts one second. The
// number of lines is what tells one document from another in the tests.
MeetTranscript pageModelTranscript(int lines) {
  MeetTranscript transcript;
  for (int i = 0; i < lines; ++i) {
    transcript.utterances << MeetUtterance{.id = i,
                                           .speaker = QStringLiteral("speaker_%1").arg(i % 2),
                                           .text = QStringLiteral("Line %1").arg(i),
                                           .start = double(i),
                                           .end = double(i) + 1};
  }
  return transcript;
}

// The same transcript in its stored JSON form. encode() has to yield a value here, since its
// result is dereferenced directly.
QString pageModelJSON(int lines) { return QString::fromUtf8(*pageModelTranscript(lines).encode()); }

// The phase decides whether the item counts as live: in the cases below an open or closing record
// does, a done one does not.
MeetLiveRecord pageModelLiveRecord(MeetLiveRecord::Phase phase) {
  MeetLiveRecord record;
  record.phase = phase;
  record.meetingID = QStringLiteral("live-1");
  return record;
}

// Counts instead of merely finding, so a line logged twice is noticed. Matching by prefix leaves
// out the parts that vary, such as the ids and the milliseconds.
int pageModelLines(const LogCapture& logs, const QString& prefix) {
  int count = 0;
  for (const auto& record : logs.records()) count += record.message.startsWith(prefix) ? 1 : 0;
  return count;
}

// Tests that write to the database directly post this notice themselves, so that an open page
// reads its row again.
void pageModelNotifyHistory() {
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
}

class MeetPageModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session reads no tokens other tests leave in the shared keyring:
    // signed in with them, it would check its role with the service
    // meanwhile and could take an admin role back.
    installInMemorySecretStore();
    useConfig(false);
    // The store is shared by the process, so entries, transcripts or a visible item left by an
    // earlier test would change what a new page shows.
    MeetLiveSummaryStore::shared().setEntries({});
    MeetLiveSummaryStore::shared().setTranscripts({});
    MeetLiveSummaryStore::shared().setVisibleItemID(std::nullopt);
  }
  void TearDown() override {
    // The gate is static and outlives the test. Left in place, it would go on running inside the
    // decodes of later tests.
    MeetItemPageModel::decodeGateForTesting() = nullptr;
    MeetLiveSummaryStore::shared().setEntries({});
    MeetLiveSummaryStore::shared().setTranscripts({});
  }

  // Configurations differ in transcriptFirst alone. The last two braces close liveUpload and then
  // the whole document.
  void useConfig(bool transcriptFirst) {
    useMeetConfig(service_, QByteArray(R"({"feature":{"enabled":true,"transcriber_enabled":true},)"
                                       R"("liveUpload":{"enabled":true,"summaryExpectedSeconds":90,)"
                                       R"("transcriptFirst":)") +
                                (transcriptFirst ? "true" : "false") + "}}");
  }

  // The second argument is the page's way back, counted here in backs_. The callback holds the
  // fixture's this, so a model must not outlive the fixture; the tests keep theirs as locals.
  std::unique_ptr<MeetItemPageModel> open(const MeetItem& item) {
    return std::make_unique<MeetItemPageModel>(item, [this] { ++backs_; });
  }

  TestService service_;
  // Captures from the start of the test, so a count of log lines covers everything the test has
  // done so far, not just the last step.
  LogCapture logs_;
  int backs_ = 0;
};

}  // namespace

TEST_F(MeetPageModelTest, TheFirstPaneFollowsTranscriptFirstOnlyForALiveOwnedUnfinishedItem) {
  struct Case {
    const char* name;
    bool transcriptFirst;
    MeetItemStatus status;
    MeetLiveRecord::Phase phase;
    Pane expected;
  };
  // The first case meets all three conditions, and each later one breaks exactly one of them: the
  // status, the live ownership or the switch.
  const std::vector<Case> cases = {
      {"live, processing", true, MeetItemStatus::processing, MeetLiveRecord::Phase::open, Pane::transcript},
      {"ready", true, MeetItemStatus::ready, MeetLiveRecord::Phase::open, Pane::summary},
      {"not live-owned", true, MeetItemStatus::processing, MeetLiveRecord::Phase::done, Pane::summary},
      {"switch off", false, MeetItemStatus::processing, MeetLiveRecord::Phase::open, Pane::summary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useConfig(c.transcriptFirst);
    MeetItem item = storedItem(MeetJobKind::meeting, 0, c.status);
    item.live = pageModelLiveRecord(c.phase);
    auto model = open(insert(item));
    // The pane is already settled when the model is built; appeared() then logs it and, for the
    // transcript, records the ask.
    EXPECT_EQ(model->pane(), c.expected);
    model->appeared();
    // The expected line is put together from the case. For the first one it reads pane=transcript
    // status=processing live_owned=1 transcript_first=1 after the id.
    const QString shown = QStringLiteral("MEET_PAGE_SHOWN id=") + upperUuidText(item.id) + QStringLiteral(" pane=") +
                          MeetItemPageModel::paneTitle(c.expected).toLower() + QStringLiteral(" status=") +
                          rawValue(c.status) + QStringLiteral(" live_owned=") +
                          (c.phase == MeetLiveRecord::Phase::open ? u'1' : u'0') +
                          QStringLiteral(" transcript_first=") + (c.transcriptFirst ? u'1' : u'0') +
                          QStringLiteral(" has_row_transcript=0");
    EXPECT_TRUE(logs_.contains(shown)) << logs_.allText().toStdString();
    // Opening on the transcript counts as asking for it.
    EXPECT_EQ(model->transcriptAskedAt().has_value(), c.expected == Pane::transcript);
    if (c.expected == Pane::transcript) {
      EXPECT_EQ(model->transcriptAskedSource(), QStringLiteral("open"));
    }
    model->disappeared();
  }
}

TEST_F(MeetPageModelTest, ASavedTranscriptIsDecodedOffTheMainThreadAndLogged) {
  MeetItem item = storedItem(MeetJobKind::meeting, 0);
  item.transcriptJSON = pageModelJSON(3);
  auto model = open(insert(item));
  // Building the model decodes nothing visible yet. The document arrives through the event loop
  // after appeared(), so the test has to wait for it.
  EXPECT_FALSE(model->transcriptDocument().has_value());
  model->appeared();
  ASSERT_TRUE(waitUntil([&] { return model->transcriptDocument().has_value(); }));
  EXPECT_TRUE(model->transcriptDocument()->isSaved());
  EXPECT_EQ(model->transcriptDocument()->lines().size(), 3);
  EXPECT_TRUE(model->canRenameSpeakers());
  EXPECT_TRUE(model->hasSavedTranscript());
  // The duration after ms= differs from run to run, so the text before it and the line count after
  // it are looked for separately.
  EXPECT_TRUE(logs_.contains(QStringLiteral("MEET_TRANSCRIPT_PREPARED id=") + upperUuidText(item.id) +
                             QStringLiteral(" source=saved ms=")));
  EXPECT_TRUE(logs_.contains(QStringLiteral(" lines=3")));
}

// A stored transcript that does not decode is logged once, the live one
// shows instead, and the same JSON is never decoded again.
TEST_F(MeetPageModelTest, AnUndecodableTranscriptFallsBackToTheLiveOneAndIsNotDecodedAgain) {
  MeetItem item = storedItem(MeetJobKind::meeting, 0, MeetItemStatus::processing);
  // The JSON breaks off inside the first utterance, so it cannot be parsed. The accented letter
  // takes two bytes in UTF-8: the text has 29 characters but 30 bytes, and the log reports bytes.
  item.transcriptJSON = QStringLiteral("{\"utterances\":[{\"text\":\"caf\u00E9\"");
  insert(item);
  MeetLiveSummaryStore::shared().setTranscript(item.id, pageModelTranscript(2), 1);
  auto model = open(item);
  // The stored JSON comes first; the live transcript is not taken yet.
  EXPECT_FALSE(model->transcriptDocument().has_value());
  model->appeared();
  ASSERT_TRUE(waitUntil([&] { return model->transcriptDocument().has_value(); }));
  EXPECT_FALSE(model->transcriptDocument()->isSaved());
  EXPECT_FALSE(model->canRenameSpeakers());
  EXPECT_FALSE(model->hasSavedTranscript());
  // The live transcript can be shown but not edited: the document is not a saved one, so renaming
  // speakers stays off.
  EXPECT_EQ(model->transcriptSource().kind, MeetItemPageModel::TranscriptSource::Kind::live);
  const QString warn = QStringLiteral("MEET_TRANSCRIPT_UNDECODABLE id=") + upperUuidText(item.id) +
                       QStringLiteral(" bytes=") + QString::number(item.transcriptJSON->toUtf8().size());
  ASSERT_EQ(pageModelLines(logs_, QStringLiteral("MEET_TRANSCRIPT_UNDECODABLE")), 1);
  EXPECT_TRUE(logs_.contains(warn)) << logs_.allText().toStdString();
  EXPECT_TRUE(logs_.contains(QStringLiteral(" source=live ms=")));

  // The counter is not tied to this page, so its value before the notice is taken and compared,
  // not a fixed number.
  const qint64 decodes = MeetTranscriptDiagnostics::decodes();
  pageModelNotifyHistory();
  ASSERT_TRUE(waitUntil([&] { return model->current().has_value(); }));
  processEvents();
  EXPECT_EQ(MeetTranscriptDiagnostics::decodes(), decodes);
  EXPECT_EQ(pageModelLines(logs_, QStringLiteral("MEET_TRANSCRIPT_UNDECODABLE")), 1);
}

// The JSON changes while the old one is still decoding: the old result is
// dropped and the new JSON shows.
TEST_F(MeetPageModelTest, AStaleDecodeIsDroppedWhenTheJSONChangedMeanwhile) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto calls = std::make_shared<std::atomic<int>>(0);
  // Runs inside the decode. fetch_add returns the old value, so the first call gets 0 and waits,
  // while later ones pass straight through. The captures are copies, so a waiting decode does not
  // depend on the test's locals. Were the decode on the main thread, this wait would hang the
  // test.
  MeetItemPageModel::decodeGateForTesting() = [released, calls] {
    if (calls->fetch_add(1) == 0) released.wait();
  };
  MeetItem item = storedItem(MeetJobKind::meeting, 0);
  item.transcriptJSON = pageModelJSON(5);
  auto model = open(insert(item));
  std::vector<qsizetype> seen;
  // Notes the line count at each change, so a stale document that showed for a moment and was then
  // replaced would still be found.
  QObject::connect(model.get(), &MeetItemPageModel::changed, [&] {
    if (model->transcriptDocument()) seen.push_back(model->transcriptDocument()->lines().size());
  });
  model->appeared();
  // The old decode has to be inside the gate before the row changes; otherwise the model might
  // pick up the new JSON first and there would be no stale result to drop.
  ASSERT_TRUE(waitUntil([&] { return calls->load() == 1; }));

  // The copy keeps the id, so the insert changes the row the page is showing.
  MeetItem changed = item;
  changed.transcriptJSON = pageModelJSON(2);
  insert(changed);
  pageModelNotifyHistory();
  // The new JSON is decoded while the old decode is still held, so the 2-line document does not
  // have to wait for the 5-line one.
  ASSERT_TRUE(waitUntil([&] { return model->transcriptDocument().has_value(); }));
  EXPECT_EQ(model->transcriptDocument()->lines().size(), 2);

  // Now the old decode finishes last. Its 5 lines must not replace the 2 already shown.
  release.set_value();
  processEvents();
  ASSERT_TRUE(waitUntil([&] { return pageModelLines(logs_, QStringLiteral("MEET_TRANSCRIPT_PREPARED")) >= 1; }));
  processEvents();
  EXPECT_EQ(model->transcriptDocument()->lines().size(), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 5), 0) << "the stale document never showed";
  // The dropped decode writes no line of its own, so the one that counts belongs to the 2-line
  // document.
  EXPECT_EQ(pageModelLines(logs_, QStringLiteral("MEET_TRANSCRIPT_PREPARED")), 1);
}

TEST_F(MeetPageModelTest, TheLastPageToAppearKeepsTheVisibleItem) {
  const MeetItem first = insert(storedItem(MeetJobKind::meeting, 0));
  const MeetItem second = insert(storedItem(MeetJobKind::meeting, 1));
  MeetLiveSummaryStore& live = MeetLiveSummaryStore::shared();
  auto one = open(first);
  auto two = open(second);
  one->appeared();
  EXPECT_EQ(live.visibleItemID(), first.id);
  two->appeared();
  // The first page leaves after the second has appeared. disappeared() clears the visible item
  // only if it is still the page's own, or the second page's id would be lost here.
  one->disappeared();
  EXPECT_EQ(live.visibleItemID(), second.id);
  two->disappeared();
  EXPECT_EQ(live.visibleItemID(), std::nullopt);
}

TEST_F(MeetPageModelTest, TheShownItemFollowsTheDatabaseAndFallsBackWhenTheRowGoes) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0, MeetItemStatus::ready, QStringLiteral("Standup")));
  auto model = open(item);
  model->appeared();
  MeetItem renamed = item;
  renamed.title = QStringLiteral("Planning");
  insert(renamed);
  pageModelNotifyHistory();
  ASSERT_TRUE(waitUntil([&] { return model->shownItem().title == QStringLiteral("Planning"); }));

  ASSERT_TRUE(finished(MeetingDatabase::shared().deleteItem(item.id)).has_value());
  pageModelNotifyHistory();
  ASSERT_TRUE(waitUntil([&] { return !model->current().has_value(); }));
  // With the row gone the page falls back to the item it was opened with, so the title is
  // "Standup" and not the later "Planning".
  EXPECT_EQ(model->shownItem().title, QStringLiteral("Standup"));

  // The page still offers its rename; the gone row makes it change nothing.
  model->commitTitle(QStringLiteral("Ghost"));
  // Events run before and after the notice, so that both a write by the commit and a reload
  // following it would have shown up by now.
  processEvents();
  pageModelNotifyHistory();
  processEvents();
  EXPECT_EQ(model->shownItem().title, QStringLiteral("Standup"));
  // value() unwraps the result of the read and has_value() asks for the row, so this says that the
  // read worked and the commit did not bring the row back.
  EXPECT_FALSE(finished(MeetingDatabase::shared().fetchItem(item.id)).value().has_value());
}

TEST_F(MeetPageModelTest, ChoosingAnotherPaneLogsItOnceAndAsksForTheTranscript) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  auto model = open(item);
  model->appeared();
  // The summary is already open, so choosing it is no change: nothing is logged and the transcript
  // is not asked for.
  model->selectPane(Pane::summary);
  EXPECT_EQ(pageModelLines(logs_, QStringLiteral("MEET_PAGE_TAB")), 0);
  EXPECT_FALSE(model->transcriptAskedAt().has_value());

  model->selectPane(Pane::transcript);
  EXPECT_EQ(model->pane(), Pane::transcript);
  EXPECT_TRUE(logs_.contains(QStringLiteral("MEET_PAGE_TAB id=") + upperUuidText(item.id) +
                             QStringLiteral(" from=summary to=transcript status=ready")));
  EXPECT_EQ(model->transcriptAskedSource(), QStringLiteral("tab"));
  model->selectPane(Pane::transcript);
  model->selectPane(Pane::chat);
  // Four choices have been made, but two of them named the pane already open. What remains is
  // summary to transcript and transcript to chat.
  EXPECT_EQ(pageModelLines(logs_, QStringLiteral("MEET_PAGE_TAB")), 2);
  EXPECT_TRUE(logs_.contains(QStringLiteral(" from=transcript to=chat status=ready")));

  model->goBack();
  EXPECT_EQ(backs_, 1);
}

// Transcript first: the bar shows while the summary is written, starts at
// the best known moment, and after the item turns ready stays finished for
// 0.9 s.
TEST_F(MeetPageModelTest, TheProgressBarFinishesForNineTenthsOfASecondAfterTheItemTurnsReady) {
  // Installed before the model is opened, because the model takes its opening time from this
  // clock.
  ManualClock& clock = installManualClock();
  useConfig(true);
  MeetItem item = storedItem(MeetJobKind::meeting, 0, MeetItemStatus::processing);
  item.live = pageModelLiveRecord(MeetLiveRecord::Phase::closing);
  insert(item);
  auto model = open(item);
  model->appeared();
  EXPECT_TRUE(model->isWritingSummary());
  EXPECT_TRUE(model->showsProgressBar());
  EXPECT_EQ(model->progressStartedAt(), clock.now()) << "the open time without anything better";

  // The call's end is the better start, and the live entry's start better still.
  MeetItem ended = storedItem(MeetJobKind::meeting, 1, MeetItemStatus::processing);
  ended.live = pageModelLiveRecord(MeetLiveRecord::Phase::closing);
  ended.live->callEndedAt = QDateTime(QDate(2026, 1, 5), QTime(9, 58), QTimeZone::utc());
  // This page is neither stored nor told that it appeared: the start is worked out from the item
  // it was given.
  EXPECT_EQ(open(ended)->progressStartedAt(), *ended.live->callEndedAt);
  const QDateTime entryStart(QDate(2026, 1, 5), QTime(9, 59), QTimeZone::utc());
  // The start is worked out when asked, so an entry that begins while the page is open moves it at
  // once. The last argument marks a retry, which this is not.
  MeetLiveSummaryStore::shared().begin(item.id, entryStart, false);
  EXPECT_EQ(model->progressStartedAt(), entryStart);
  MeetLiveSummaryStore::shared().end(item.id);

  MeetItem ready = item;
  ready.status = MeetItemStatus::ready;
  ready.summary = QStringLiteral("Done");
  insert(ready);
  pageModelNotifyHistory();
  ASSERT_TRUE(waitUntil([&] { return model->shownItem().status == MeetItemStatus::ready; }));
  EXPECT_FALSE(model->isWritingSummary());
  // The finish is set off by the page seeing the item go from processing to ready, so the row has
  // to be changed while the page is open.
  EXPECT_TRUE(model->barFinishing());
  EXPECT_TRUE(model->showsProgressBar());
  // The manual clock stands still between the steps: at 899 ms the bar is still there, and at
  // exactly 900 ms it goes.
  clock.advance(std::chrono::milliseconds(899));
  EXPECT_TRUE(model->showsProgressBar());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(model->barFinishing());
  EXPECT_FALSE(model->showsProgressBar());
}

TEST_F(MeetPageModelTest, WithoutTranscriptFirstNoBarShowsOrFinishes) {
  installManualClock();
  MeetItem item = storedItem(MeetJobKind::meeting, 0, MeetItemStatus::processing);
  item.live = pageModelLiveRecord(MeetLiveRecord::Phase::closing);
  insert(item);
  auto model = open(item);
  model->appeared();
  EXPECT_TRUE(model->isWritingSummary());
  // The summary is being written just as in the test before, but the bar also needs the
  // transcriptFirst switch, which the fixture leaves off.
  EXPECT_FALSE(model->showsProgressBar());
  item.status = MeetItemStatus::ready;
  insert(item);
  pageModelNotifyHistory();
  ASSERT_TRUE(waitUntil([&] { return model->shownItem().status == MeetItemStatus::ready; }));
  // The item turned ready as before, yet without a bar there is nothing to finish.
  EXPECT_FALSE(model->barFinishing());
}

TEST_F(MeetPageModelTest, WhetherTheSummaryIsBeingWrittenFollowsTheLiveEntryAndOwnership) {
  MeetLiveSummaryStore& live = MeetLiveSummaryStore::shared();
  const QDateTime start = QDateTime::currentDateTimeUtc();
  struct Case {
    const char* name;
    MeetItemStatus status;
    std::optional<bool> entryRetry;  // none: no entry
    bool liveOwned;
    bool writing;
  };
  // An entry decides first: it means writing while the item is processing, or at any time when it
  // is a retry. Without one, the item has to be live and either processing or recording. That is
  // why the second case is false although the item is live and the last is false for a queued one.
  const std::vector<Case> cases = {
      {"entry, processing", MeetItemStatus::processing, false, false, true},
      {"entry, ready", MeetItemStatus::ready, false, true, false},
      {"retry entry, ready", MeetItemStatus::ready, true, false, true},
      {"no entry, live processing", MeetItemStatus::processing, std::nullopt, true, true},
      {"no entry, live recording", MeetItemStatus::recording, std::nullopt, true, true},
      {"no entry, not live", MeetItemStatus::processing, std::nullopt, false, false},
      {"no entry, live queued", MeetItemStatus::queued, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeetItem item = storedItem(MeetJobKind::meeting, 0, c.status);
    item.live = pageModelLiveRecord(c.liveOwned ? MeetLiveRecord::Phase::open : MeetLiveRecord::Phase::done);
    if (c.entryRetry) live.begin(item.id, start, *c.entryRetry);
    auto model = open(item);
    EXPECT_EQ(model->isWritingSummary(), c.writing);
    // The entry sits in the shared store and not in the model, so it is removed here before the
    // next case.
    live.end(item.id);
  }
}

TEST_F(MeetPageModelTest, TheSummaryContentIsChosenInItsOrder) {
  using Content = MeetItemPageModel::SummaryContent;
  MeetLiveSummaryStore& live = MeetLiveSummaryStore::shared();
  // A done record that says the summary is missing. The cases show that the flag gives way as soon
  // as there is a summary text.
  const auto missingRecord = [] {
    MeetLiveRecord record = pageModelLiveRecord(MeetLiveRecord::Phase::done);
    record.summaryMissing = true;
    return record;
  };
  struct Case {
    const char* name;
    MeetItemStatus status;
    std::optional<bool> entryRetry;
    std::optional<MeetLiveRecord> record;
    std::optional<QString> summary;
    Content expected;
  };
  // A live entry wins while the item is processing or the entry is a retry, even over an old
  // summary. A plain entry on a ready item no longer counts, so the new summary shows.
  const std::vector<Case> cases = {
      {"processing with an entry", MeetItemStatus::processing, false, std::nullopt, std::nullopt, Content::live},
      {"ready with a retry entry", MeetItemStatus::ready, true, std::nullopt, QStringLiteral("Old"), Content::live},
      {"ready with a plain entry", MeetItemStatus::ready, false, std::nullopt, QStringLiteral("New"), Content::summary},
      {"missing, empty summary", MeetItemStatus::ready, std::nullopt, missingRecord(), QString(), Content::missing},
      {"missing, but a summary", MeetItemStatus::ready, std::nullopt, missingRecord(), QStringLiteral("S"),
       Content::summary},
      {"empty summary", MeetItemStatus::ready, std::nullopt, std::nullopt, QString(), Content::empty},
      {"no summary", MeetItemStatus::ready, std::nullopt, std::nullopt, std::nullopt, Content::empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeetItem item = storedItem(MeetJobKind::meeting, 0, c.status);
    item.live = c.record;
    item.summary = c.summary;
    if (c.entryRetry) live.begin(item.id, QDateTime::currentDateTimeUtc(), *c.entryRetry);
    auto model = open(item);
    // The item is never stored in this test; the choice is made from the item handed to the model
    // and the shared live entry.
    EXPECT_EQ(model->summaryContent(), c.expected);
    live.end(item.id);
  }

  // The partial banner: done, complete false, ready; an absent flag is no banner.
  MeetItem partial = storedItem(MeetJobKind::meeting, 0);
  partial.live = pageModelLiveRecord(MeetLiveRecord::Phase::done);
  partial.live->complete = false;
  EXPECT_TRUE(open(partial)->showsPartialBanner());
  partial.live->complete = std::nullopt;
  EXPECT_FALSE(open(partial)->showsPartialBanner());
  partial.live->complete = false;
  partial.status = MeetItemStatus::processing;
  EXPECT_FALSE(open(partial)->showsPartialBanner());
}

TEST_F(MeetPageModelTest, WrittenAsNamesTheStyleOnlyWhenThereIsOne) {
  MeetItem item = storedItem(MeetJobKind::meeting, 0);
  EXPECT_EQ(open(item)->writtenAsTitle(), QString());
  item.promptName = QString();
  EXPECT_EQ(open(item)->writtenAsTitle(), QString());
  item.promptName = QStringLiteral("Action items");
  // Each expectation opens a fresh page, so the title is built from the item as it stands at that
  // line.
  EXPECT_EQ(open(item)->writtenAsTitle(), QStringLiteral("Written as Action items"));
}

// Each copy ends its own "Copied" 1.2 s later; a copy of the other text in
// between takes the feedback over at once and keeps it for its own 1.2 s.
TEST_F(MeetPageModelTest, CopyFeedbackBelongsToTheLastCopiedTextForItsOwnTime) {
  ManualClock& clock = installManualClock();
  auto model = open(insert(storedItem(MeetJobKind::meeting, 0)));
  model->copy(CopyTarget::summary, QStringLiteral("The summary"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("The summary"));
  EXPECT_EQ(model->copied(), CopyTarget::summary);
  // 1199 ms is the last moment at which the feedback still shows; one more makes the full 1200 ms.
  clock.advance(std::chrono::milliseconds(1199));
  EXPECT_EQ(model->copied(), CopyTarget::summary);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(model->copied(), std::nullopt);

  model->copy(CopyTarget::summary, QStringLiteral("The summary"));
  clock.advance(std::chrono::milliseconds(500));
  model->copy(CopyTarget::transcript, QStringLiteral("Dana: Hello"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Dana: Hello"));
  EXPECT_EQ(model->copied(), CopyTarget::transcript);
  // Counted from the summary copy, the transcript is copied at 500 ms and this step reaches 1200
  // ms, when the summary's reset is due. It must not clear the transcript's feedback.
  clock.advance(std::chrono::milliseconds(700));  // the summary's reset
  EXPECT_EQ(model->copied(), CopyTarget::transcript);
  // This reaches 1700 ms, which is 1200 ms after the transcript was copied.
  clock.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(model->copied(), std::nullopt);

  // A second copy of the same text does not lengthen the first one's time.
  model->copy(CopyTarget::summary, QString());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
  clock.advance(std::chrono::milliseconds(600));
  model->copy(CopyTarget::summary, QStringLiteral("again"));
  // 1200 ms after the first copy but only 600 ms after the second: the first reset ends the
  // feedback, because the copied target is still the same one.
  clock.advance(std::chrono::milliseconds(600));
  EXPECT_EQ(model->copied(), std::nullopt);
}

// The store decides: a ready item takes the trimmed title, an item still
// processing keeps its own.
TEST_F(MeetPageModelTest, ATitleCommitGoesThroughTheStoreAndShowsAfterItsNotice) {
  const MeetItem ready = insert(storedItem(MeetJobKind::meeting, 0, MeetItemStatus::ready, QStringLiteral("Old")));
  auto model = open(ready);
  model->appeared();
  model->setRenamingTitle(true);
  model->commitTitle(QStringLiteral("  Board review  "));
  // Committing leaves the rename field at once, before the store has answered; the title follows
  // later.
  EXPECT_FALSE(model->isRenamingTitle());
  // No notice is posted by hand in this half: the one that comes with the store's own change makes
  // the page reload.
  ASSERT_TRUE(waitUntil([&] { return model->shownItem().title == QStringLiteral("Board review"); }));

  const MeetItem busy =
      insert(storedItem(MeetJobKind::meeting, 1, MeetItemStatus::processing, QStringLiteral("Busy")));
  auto other = open(busy);
  other->appeared();
  other->commitTitle(QStringLiteral("Renamed"));
  // A refused rename gives nothing to wait for. The test therefore lets pending work run, posts a
  // notice itself and checks the title after the page has read the row.
  processEvents();
  pageModelNotifyHistory();
  ASSERT_TRUE(waitUntil([&] { return other->current().has_value(); }));
  EXPECT_EQ(other->shownItem().title, QStringLiteral("Busy"));
  // The row is checked as well, so a title that was written but not yet shown would still be
  // found.
  EXPECT_EQ(finished(MeetingDatabase::shared().fetchItem(busy.id)).value()->title, QStringLiteral("Busy"));
}

// The summary that goes to the clipboard and to paper carries the user's
// word corrections; the stored summary does not.
TEST_F(MeetPageModelTest, TheCopiedAndExportedSummaryCarryTheCorrections) {
  MeetItem item = storedItem(MeetJobKind::meeting, 0);
  item.summary = QStringLiteral("Ship it on Fryday.");
  item.transcriptJSON = pageModelJSON(1);
  insert(item);
  ASSERT_TRUE(finished(MeetingDatabase::shared().fetchItem(item.id)).has_value());
  ASSERT_TRUE(runTask(
      MeetingStore::shared().correctWord(item.id, QStringLiteral("Fryday"), QStringLiteral("Friday"), 1)));
  auto model = open(item);
  model->appeared();
  // The corrections are loaded separately from the item; before they arrive, the page has nothing
  // to apply to the summary.
  ASSERT_TRUE(waitUntil([&] { return !model->corrections().isEmpty(); }));
  EXPECT_EQ(model->correctedSummary(), QStringLiteral("Ship it on Friday."));
  // The export gets an item with the corrected summary in place of the stored one, while the title
  // stays the item's own.
  EXPECT_EQ(model->itemForExport().summary, QStringLiteral("Ship it on Friday."));
  EXPECT_EQ(model->itemForExport().title, item.title);
  // Read back from the database, the summary still has the heard word: corrections are applied
  // when the text is used.
  EXPECT_EQ(finished(MeetingDatabase::shared().fetchItem(item.id)).value()->summary,
            QStringLiteral("Ship it on Fryday."));
}

// The player reads its whole file for the length: a page made for a user
// who may play the recording loads it off the main thread and offers it
// once it is there; one who may not gets no player at all.
TEST_F(MeetPageModelTest, TheRecordingLoadsOffTheMainThreadAndOnlyForWhoMayPlayIt) {
  MeetItem item = storedItem(MeetJobKind::meeting, 0);
  item.audioPath = writeRecording(QStringLiteral("page.m4a"), 3);

  {
    auto model = open(insert(item));
    // Lets a load that was started by mistake finish and deliver its result, so a null player
    // means that none was created, not that it is late.
    QThreadPool::globalInstance()->waitForDone();
    processEvents();
    EXPECT_EQ(model->player(), nullptr) << "not an admin, no player";
    EXPECT_FALSE(model->showsPlaybackRow());
  }

  UserSessionManager::shared().updateUserRole(UserRole::admin);
  // The role belongs to the shared session, so a guard puts it back even if an assertion leaves
  // the test early. It is declared before the model and is therefore destroyed after it.
  struct UserAgain {
    ~UserAgain() { UserSessionManager::shared().updateUserRole(UserRole::user); }
  } userAgain;
  MeetItem second = storedItem(MeetJobKind::meeting, 1);
  // Both items use the same file; what differs between the two pages is the role at the time they
  // are opened.
  second.audioPath = item.audioPath;
  auto model = open(insert(second));
  EXPECT_EQ(model->player(), nullptr) << "the page opens before the file is read";
  QSignalSpy changed(model.get(), &MeetItemPageModel::changed);
  // appeared() is not called here: opening the model is enough to start the load, and the player
  // is handed over through the event loop.
  ASSERT_TRUE(waitUntil([&] { return model->player() != nullptr; }));
  EXPECT_GE(changed.size(), 1);
  // The length is read from the encoded file, so it is compared with the 3 seconds asked for
  // within 0.05 s instead of exactly.
  EXPECT_NEAR(model->player()->duration(), 3.0, 0.05);
  EXPECT_TRUE(model->showsPlaybackRow());
  // Signed out, the session asked nothing that could answer with the old role.
  EXPECT_EQ(service_.requestCount(QStringLiteral("/zoved/me")), 0u);
}
