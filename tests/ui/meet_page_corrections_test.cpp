/*
 * Runs the meeting page model through word corrections, from picking a heard word on a transcript
 * line to the corrected lines the page shows. A test puts an item into the shared database, builds
 * a page on a transcript, begins and commits a correction, then reads the result back from the
 * page. Storing and reloading finish later through the event loop, so the tests wait for
 * correctionsReloaded or for a state before they check. The limits come from the shared config
 * store, which the fixture fills before a page is built.
 */
#include "meetings/config/meet_config_store.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/ui/meet_page_transcript_support.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

class MeetPageCorrectionsTest : public ::testing::Test {
 protected:
  // With these limits "one two six" fits, at 3 words and 11 characters, while a fourth word or a
  // thirteenth character is refused.
  void SetUp() override { useConfig(R"({"corrections":{"enabled":true,"maxWords":3,"maxChars":12}})"); }

  void useConfig(const QByteArray& document) {
    useMeetConfig(service_, document);
    // The page takes its limits from this shared store, so the helper waits until they are there.
    // A failure here ends the helper itself; during SetUp, gtest then skips the test body.
    ASSERT_TRUE(waitUntil([] { return MeetConfigStore::shared().current().corrections.maxWords > 0; }));
  }

  static MeetTranscript tehTranscript() {
    return transcriptOf({{"SPEAKER_00", QStringLiteral("I think teh plan is fine")},
                         {"SPEAKER_01", QStringLiteral("Teh budget? Tehran is far")},
                         {"SPEAKER_00", QStringLiteral("We agreed on teh dates")},
                         {"SPEAKER_01", QStringLiteral("we use C++ (beta) now")}});
  }

  TestService service_;
};

}  // namespace

TEST_F(MeetPageCorrectionsTest, WordsMayBeCorrectedOnlyOnASavedTranscriptOfAReadyItemInTheCorrectedView) {
  const MeetItem ready = insert(storedItem(MeetJobKind::meeting, 0));
  const MeetItem processing = insert(storedItem(MeetJobKind::meeting, 1, MeetItemStatus::processing));

  EXPECT_TRUE(pageOn(ready, tehTranscript())->canCorrect());
  // From here on each refusal changes one condition of the allowed case above: not saved, not
  // ready, no document, the original view, and last the switch in the config.
  EXPECT_FALSE(pageOn(ready, tehTranscript(), /*saved=*/false)->canCorrect());
  EXPECT_FALSE(pageOn(processing, tehTranscript())->canCorrect());
  // This model is built straight from the stored item and is given no transcript, so it has no
  // document to correct.
  MeetItemPageModel noDocument(ready, [] {});
  EXPECT_FALSE(noDocument.canCorrect());
  auto original = pageOn(ready, tehTranscript());
  original->setShowsOriginal(true);
  EXPECT_FALSE(original->canCorrect());
  // Nothing starts where correcting is not allowed.
  EXPECT_FALSE(original->beginCorrection(1, QStringLiteral("teh"), std::nullopt));
  EXPECT_FALSE(original->pendingCorrection());

  // The limits stay as they were and just the switch flips, so the refusal cannot come from a
  // limit.
  useConfig(R"({"corrections":{"enabled":false,"maxWords":3,"maxChars":12}})");
  EXPECT_FALSE(pageOn(ready, tehTranscript())->canCorrect());
}

TEST_F(MeetPageCorrectionsTest, LimitsCountWordsGraphemesAndNeedALetterOrDigit) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  auto page = pageOn(item, tehTranscript());
  // Both limits are inclusive. The row of accented letters is 12 graphemes written as 24 UTF-16
  // units, so counting with QString::size() would wrongly refuse it.
  const std::vector<std::pair<QString, bool>> cases = {
      {QStringLiteral("the"), true},
      {QStringLiteral("one two six"), true},          // 3 words, 11 characters
      {QStringLiteral("one two six ten"), false},     // 4 words
      {QStringLiteral("abcdefghijkl"), true},         // 12 characters
      {QStringLiteral("abcdefghijklm"), false},       // 13
      {QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"), true},
      {QStringLiteral("--"), false},
      {QStringLiteral("   "), false},
      {QString(), false},
      {QStringLiteral("4"), true},
  };
  for (const auto& [text, fits] : cases) EXPECT_EQ(page->fitsLimits(text), fits) << text.toStdString();
}

TEST_F(MeetPageCorrectionsTest, ACommittedCorrectionIsStoredOnceAndMarksEveryWholeWordPlace) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  auto page = pageOn(item, tehTranscript());
  // A first load with nothing stored gives the baseline: no corrections, and the chat's transcript
  // is not invalidated.
  reloadAndWait(*page);
  EXPECT_TRUE(page->corrections().isEmpty());
  EXPECT_EQ(page->chatTranscriptInvalidations(), 0);

  // "Tehran" is not a place of "teh"; "Teh" is.
  ASSERT_TRUE(page->beginCorrection(1, QStringLiteral("teh"), std::nullopt));
  EXPECT_EQ(page->pendingCorrection(), (MeetItemPageModel::PendingCorrection{1, QStringLiteral("teh"), 3}));

  // The spy is created before the commit; created afterwards, it could miss the signal and the
  // wait would time out.
  QSignalSpy reloaded(page.get(), &MeetItemPageModel::correctionsReloaded);
  // The typed text is trimmed, so "  the  " is stored as "the". Ending the correction right after
  // the commit clears the pending state but does not cancel the write.
  page->commitCorrection(QStringLiteral("  the  "));
  page->endCorrection(1);
  EXPECT_FALSE(page->pendingCorrection());
  ASSERT_TRUE(waitForReload(reloaded));

  ASSERT_EQ(page->corrections().size(), 1);
  EXPECT_EQ(page->corrections()[0].heard, QStringLiteral("teh"));
  EXPECT_EQ(page->corrections()[0].replacement, QStringLiteral("the"));
  EXPECT_EQ(page->correctionCount(), QStringLiteral("1 correction"));
  EXPECT_EQ(page->chatTranscriptInvalidations(), 1);
  const auto& lines = page->correctedLines();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[1].text, QStringLiteral("I think the plan is fine"));
  EXPECT_EQ(lines[1].marks, (QList<MeetCorrector::Mark>{{8, 3, QStringLiteral("teh")}}));
  // The replacement goes in exactly as typed: "Teh" becomes "the", without taking over the
  // capital.
  EXPECT_EQ(lines[2].text, QStringLiteral("the budget? Tehran is far"));
  EXPECT_FALSE(lines.contains(4));
  EXPECT_EQ(page->hover(QStringLiteral("teh")), (MeetItemPageModel::CorrectionHover{QStringLiteral("teh"), 3}));
  EXPECT_FALSE(page->hover(QStringLiteral("plan")));

  // Editing the replacement edits the correction: the heard text is counted.
  ASSERT_TRUE(page->beginCorrection(3, QStringLiteral("the"), QStringLiteral("teh")));
  EXPECT_EQ(page->pendingCorrection(), (MeetItemPageModel::PendingCorrection{3, QStringLiteral("teh"), 3}));
  // A late end from another bubble leaves it.
  page->endCorrection(1);
  EXPECT_TRUE(page->pendingCorrection());

  // Reading the same corrections again changes nothing, the chat included.
  const auto before = page->correctedLines();
  reloadAndWait(*page);
  EXPECT_EQ(page->correctedLines(), before);
  EXPECT_EQ(page->chatTranscriptInvalidations(), 1);

  // Copying: corrected as shown, or as heard.
  EXPECT_TRUE(page->transcriptCopyText().startsWith(QStringLiteral("Speaker 1: I think the plan is fine\n")));
  page->setShowsOriginal(true);
  EXPECT_TRUE(page->transcriptCopyText().startsWith(QStringLiteral("Speaker 1: I think teh plan is fine\n")));
}

TEST_F(MeetPageCorrectionsTest, RefusedBeginsAndCommitsStoreNothing) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  auto page = pageOn(item, transcriptOf({{nullptr, QStringLiteral("Tehran and tehs, plus -- dashes")},
                                         {nullptr, QStringLiteral("a word here")}}));
  // Only inside other words, punctuation, over the limits.
  EXPECT_FALSE(page->beginCorrection(1, QStringLiteral("teh"), std::nullopt));
  EXPECT_FALSE(page->beginCorrection(1, QStringLiteral("--"), std::nullopt));
  EXPECT_FALSE(page->beginCorrection(2, QStringLiteral("a word here a"), std::nullopt));
  EXPECT_FALSE(page->pendingCorrection());

  ASSERT_TRUE(page->beginCorrection(2, QStringLiteral("word"), std::nullopt));
  EXPECT_EQ(page->pendingCorrection()->places, 1);
  // Blank, a line break, too many words, no letter: nothing reaches the store.
  for (const QString& typed : {QStringLiteral("   "), QStringLiteral("two\nlines"), QStringLiteral("w\u2028x"),
                               QStringLiteral("one two six ten"), QStringLiteral("--")}) {
    page->commitCorrection(typed);
  }
  // Gives a write queued by one of the refused commits the chance to run before the database is
  // read.
  processEvents();
  // The fallback is a list with one entry, so a failed read fails the check instead of passing for
  // an empty result.
  EXPECT_TRUE(finished(MeetingDatabase::shared().wordCorrections(item.id)).value_or(QList<MeetWordCorrection>{MeetWordCorrection{}}).isEmpty());
  reloadAndWait(*page);
  EXPECT_TRUE(page->corrections().isEmpty());
}

TEST_F(MeetPageCorrectionsTest, HeardTextReachesTheStoreLiterally) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  auto page = pageOn(item, tehTranscript());
  // The plus signs and brackets have a meaning in a regular expression, and the text ends in a
  // bracket followed by a space, where \b does not match. It still has to count as one whole
  // place.
  ASSERT_TRUE(page->beginCorrection(4, QStringLiteral("C++ (beta)"), std::nullopt));
  EXPECT_EQ(page->pendingCorrection()->places, 1);
  QSignalSpy reloaded(page.get(), &MeetItemPageModel::correctionsReloaded);
  page->commitCorrection(QStringLiteral("C++ beta"));
  ASSERT_TRUE(waitForReload(reloaded));
  ASSERT_EQ(page->corrections().size(), 1);
  EXPECT_EQ(page->correctedLines()[4].text, QStringLiteral("we use C++ beta now"));
  // Not a pattern: "C" followed by anything would have matched elsewhere.
  EXPECT_EQ(page->correctedLines().size(), 1);
}

TEST_F(MeetPageCorrectionsTest, RevertingTheLastCorrectionReturnsToTheCorrectedViewAndClosesTheList) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  // Both corrections are written straight to the database before the page exists, so the page
  // learns of them through its own reload.
  ASSERT_TRUE(finished(MeetingDatabase::shared().setWordCorrection(item.id, QStringLiteral("teh"), QStringLiteral("the"), QDateTime::currentDateTimeUtc())).has_value());
  ASSERT_TRUE(finished(MeetingDatabase::shared().setWordCorrection(item.id, QStringLiteral("dates"), QStringLiteral("days"), QDateTime::currentDateTimeUtc().addSecs(1))).has_value());
  auto page = pageOn(item, tehTranscript());
  reloadAndWait(*page);
  ASSERT_EQ(page->correctionCount(), QStringLiteral("2 corrections"));
  page->setShowsOriginal(true);
  page->setShowsCorrectionsList(true);

  // The store's notice reloads the page too: wait for the state, not a
  // number of reloads.
  page->revert(QStringLiteral("dates"));
  ASSERT_TRUE(waitUntil([&] { return page->correctionCount() == QStringLiteral("1 correction"); }));
  // One correction is left, so the original view and the open list stay as they were set.
  EXPECT_TRUE(page->showsOriginal());
  EXPECT_TRUE(page->showsCorrectionsList());
  EXPECT_EQ(page->correctedLines().size(), 3);

  // Without a heard text, revert takes away what is left. With no corrections remaining, the page
  // resets both flags itself.
  page->revert(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return page->correctionCount() == QStringLiteral("0 corrections"); }));
  EXPECT_FALSE(page->showsOriginal());
  EXPECT_FALSE(page->showsCorrectionsList());
  EXPECT_TRUE(page->correctedLines().isEmpty());
  // The three are the first load, the revert of "dates" and the final revert. Reloads that bring
  // the same corrections add nothing.
  EXPECT_EQ(page->chatTranscriptInvalidations(), 3);
}

// The page stays open on an item deleted meanwhile: the database refuses the
// correction for the missing row and the page shows what it showed.
TEST_F(MeetPageCorrectionsTest, APageOnADeletedItemChangesNothing) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  auto page = pageOn(item, tehTranscript());
  reloadAndWait(*page);
  ASSERT_TRUE(finished(MeetingDatabase::shared().deleteItem(item.id)).has_value());

  // Beginning works on the transcript the page holds, so it succeeds although the row is gone; the
  // refusal comes at the commit.
  ASSERT_TRUE(page->beginCorrection(1, QStringLiteral("teh"), std::nullopt));
  QSignalSpy reloaded(page.get(), &MeetItemPageModel::correctionsReloaded);
  // Created after beginCorrection, so it watches just the commit and the reload. The reload is
  // announced even when nothing differs, while changed has to stay silent.
  QSignalSpy changed(page.get(), &MeetItemPageModel::changed);
  page->commitCorrection(QStringLiteral("the"));
  ASSERT_TRUE(waitForReload(reloaded));
  EXPECT_TRUE(page->corrections().isEmpty());
  EXPECT_TRUE(page->correctedLines().isEmpty());
  EXPECT_EQ(page->chatTranscriptInvalidations(), 0);
  EXPECT_TRUE(changed.isEmpty());
  EXPECT_TRUE(finished(MeetingDatabase::shared().wordCorrections(item.id)).value_or(QList<MeetWordCorrection>{}).isEmpty());
}

TEST_F(MeetPageCorrectionsTest, CountsAndTheSpeakerHint) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  auto page = pageOn(item, tehTranscript());
  EXPECT_EQ(page->correctionCount(), QStringLiteral("0 corrections"));
  // Saved, with numbered speakers nobody named.
  EXPECT_EQ(page->speakerHint(), QStringLiteral("Click a speaker's name to rename them."));
  // The hint needs a saved transcript, a speaker, and a label that is still a numbered one; each
  // of these three pages lacks one of them.
  EXPECT_FALSE(pageOn(item, tehTranscript(), false)->speakerHint());
  EXPECT_FALSE(pageOn(item, transcriptOf({{nullptr, QStringLiteral("no speakers")}}))->speakerHint());
  EXPECT_FALSE(pageOn(item, transcriptOf({{"Dana", QStringLiteral("named by the service")}}))->speakerHint());
}

TEST_F(MeetPageCorrectionsTest, TheTranscriptShownLineIsWrittenOncePerAsk) {
  const MeetItem item = insert(storedItem(MeetJobKind::meeting, 0));
  auto page = pageOn(item, tehTranscript());
  LogCapture log;
  // The first call uses up the ask that came with opening the page, so the second writes nothing.
  // The argument 4 comes back as lines=4.
  page->logTranscriptShown(4);
  page->logTranscriptShown(4);
  processEvents();
  const QString id = item.id.toString(QUuid::WithoutBraces).toUpper();
  EXPECT_EQ(log.allText().count(QStringLiteral("MEET_TRANSCRIPT_SHOWN id=") + id + QStringLiteral(" source=open ms=")), 1);
  EXPECT_TRUE(log.allText().contains(QStringLiteral("lines=4 decodes=0 rows_built=0")));
}
