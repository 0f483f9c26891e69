/*
 * Drives the paste sequencer by hand, with times in seconds passed in as arguments, so nothing
 * sleeps. Dictations enter with start, then report stopped and ready; the Step that comes back
 * names the turn to paste now, the entries moved aside, or the time to call next again. A turn
 * holds the door until turnFinished, and the following one also waits out the gap. An empty Step
 * means there is nothing to do until another event arrives. The rules for the held key and the
 * queue chip are plain functions, checked by tables.
 */
#include "dictation/key_held_wait_rule.h"
#include "dictation/paste_sequencer.h"
#include "dictation/queue_chip_rule.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <ostream>

using Step = PasteSequencer::Step;
using Turn = PasteSequencer::Turn;

// Has to stay outside the unnamed namespace: GoogleTest finds it by argument-dependent lookup,
// which looks in the namespace of PasteSequencer.
void PrintTo(const PasteSequencer::Step& step, std::ostream* os) {
  *os << "Step{turn=";
  if (step.turn) {
    *os << "[" << step.turn->ids.join(",").toStdString() << "]" << (step.turn->late ? " late" : "");
  } else {
    *os << "none";
  }
  *os << ", movedAside=[" << step.movedAside.join(",").toStdString() << "], wakeAt=";
  if (step.wakeAt) {
    *os << *step.wakeAt;
  } else {
    *os << "none";
  }
  *os << "}";
}

namespace {

Step turn(QStringList ids, QStringList moved = {}, bool late = false) {
  return Step{.turn = Turn{std::move(ids), late}, .movedAside = std::move(moved)};
}
Step wake(double at, QStringList moved = {}) { return Step{.movedAside = std::move(moved), .wakeAt = at}; }

// waitLimit 30 s, gap 0.15 s, as the ordered queue builds it by default.
PasteSequencer sequencer(bool combine = true) { return PasteSequencer(30, 0.15, combine); }

}  // namespace

TEST(PasteSequencer, LaterDictationReadyFirstWaitsForTheEarlierOneUpToTheWaitLimit) {
  // A then B; B ready first while A processes.
  auto s = sequencer();
  s.start("A");
  s.start("B");
  s.stopped("A", 1.0);
  s.stopped("B", 2.0);
  // A stopped at 1.0, so its limit is 1.0 + 30 = 31.0. B's own stop at 2.0 plays no part.
  EXPECT_EQ(s.ready("B", 3.0), wake(31.0));
  EXPECT_EQ(s.next(20.0), wake(31.0));
  // At the limit A is moved aside and B goes in the same step.
  EXPECT_EQ(s.next(31.0), turn({"B"}, {"A"}));
  EXPECT_EQ(s.next(31.0), Step());  // the door is busy
  // A becomes ready while B is being pasted: nothing until the turn ends.
  EXPECT_EQ(s.ready("A", 31.05), Step());
  EXPECT_EQ(s.turnFinished(31.1), wake(31.1 + 0.15));
  // A was moved aside earlier, so its turn is marked late.
  EXPECT_EQ(s.next(31.25), turn({"A"}, {}, true));
  EXPECT_EQ(s.turnFinished(31.3), Step());
  EXPECT_TRUE(s.isEmpty());
}

TEST(PasteSequencer, MovingAsideWithinTheGapWakesAtTheGapsEnd) {
  auto s = sequencer();
  s.start("X");
  EXPECT_EQ(s.ready("X", 0.0), turn({"X"}));
  s.start("A");
  s.start("B");
  s.stopped("A", 0.0);
  // Neither A nor B is ready, so there is no text to wake up for.
  EXPECT_EQ(s.turnFinished(29.95), Step());
  EXPECT_EQ(s.ready("B", 29.96), wake(30.0));
  // At A's limit the gap after X's turn has not passed yet.
  EXPECT_EQ(s.next(30.0), wake(29.95 + 0.15, {"A"}));
  EXPECT_EQ(s.next(30.1), turn({"B"}));
}

TEST(PasteSequencer, TextsReadyTogetherGoInAsOneTurnUnlessCombiningIsOff) {
  for (const bool combine : {true, false}) {
    SCOPED_TRACE(combine);
    auto s = sequencer(combine);
    s.start("A");
    s.start("B");
    s.start("C");
    // A's turn holds the door while B and C become ready.
    EXPECT_EQ(s.ready("A", 1.0), turn({"A"}));
    EXPECT_EQ(s.ready("B", 1.1), Step());
    EXPECT_EQ(s.ready("C", 1.2), Step());
    if (combine) {
      EXPECT_EQ(s.turnFinished(2.0), wake(2.15));
      // Both became ready during A's turn and stand next to each other, so one turn takes them in
      // start order.
      EXPECT_EQ(s.next(2.15), turn({"B", "C"}));
    } else {
      EXPECT_EQ(s.turnFinished(2.0), wake(2.15));
      EXPECT_EQ(s.next(2.15), turn({"B"}));
      EXPECT_EQ(s.turnFinished(3.0), wake(3.15));
      EXPECT_EQ(s.next(3.15), turn({"C"}));
    }
  }
}

TEST(PasteSequencer, ATurnStopsAtTheFirstEntryThatIsNotReady) {
  auto s = sequencer();
  for (const char* id : {"A", "B", "C"}) s.start(id);
  s.stopped("B", 1.0);
  EXPECT_EQ(s.ready("C", 1.5), Step());  // A is still recording
  // C is ready too but stays behind: B, between them, is not.
  EXPECT_EQ(s.ready("A", 2.0), turn({"A"}));
  // B's limit, 1.0 + 30, lies beyond the gap's end at 2.25, so the limit sets the wake time.
  EXPECT_EQ(s.turnFinished(2.1), wake(31.0));  // C waits for B's limit
  EXPECT_EQ(s.ready("B", 3.0), turn({"B", "C"}));
}

TEST(PasteSequencer, PasteLastRequestsAlwaysGoAloneAndAfterEarlierDictations) {
  auto s = sequencer();
  s.start("X");
  s.start("A");
  // While X's turn holds the door: A becomes ready, P is asked for, B
  // starts and becomes ready.
  EXPECT_EQ(s.ready("X", 1.0), turn({"X"}));
  EXPECT_EQ(s.ready("A", 1.1), Step());
  // P takes its place in line when it is asked for, behind A and ahead of B, which starts later.
  EXPECT_EQ(s.addPasteLast("P", 1.2), Step());
  s.start("B");
  EXPECT_EQ(s.ready("B", 1.3), Step());
  EXPECT_EQ(s.turnFinished(2.0), wake(2.15));
  EXPECT_EQ(s.next(2.15), turn({"A"}));  // stops before P
  EXPECT_EQ(s.turnFinished(3.0), wake(3.15));
  EXPECT_EQ(s.next(3.15), turn({"P"}));  // P alone, never merged with B
  EXPECT_EQ(s.turnFinished(4.0), wake(4.15));
  EXPECT_EQ(s.next(4.15), turn({"B"}));
  EXPECT_EQ(s.turnFinished(5.0), Step());
  EXPECT_TRUE(s.isEmpty());
}

TEST(PasteSequencer, TheNextTurnWaitsForThePasteGap) {
  auto s = sequencer();
  s.start("A");
  s.start("B");
  EXPECT_EQ(s.ready("A", 9.0), turn({"A"}));
  s.stopped("B", 9.5);
  EXPECT_EQ(s.ready("B", 9.9), Step());
  EXPECT_EQ(s.turnFinished(10.0), wake(10.15));
  // Calling too early is harmless: the same wake time comes back.
  EXPECT_EQ(s.next(10.1), wake(10.15));
  EXPECT_EQ(s.next(10.15), turn({"B"}));
}

TEST(PasteSequencer, ARecordingHeadDecidesNothingAndItsLimitCountsFromItsStop) {
  auto s = sequencer();
  s.start("A");
  s.start("B");
  EXPECT_EQ(s.ready("B", 1.0), Step());
  // A has not stopped, so it has no limit yet and there is no time to wake at, however late it
  // gets.
  EXPECT_EQ(s.next(100.0), Step());
  s.stopped("A", 100.0);
  EXPECT_EQ(s.next(100.0), wake(130.0));
}

TEST(PasteSequencer, DroppedAndForcedAsideEntriesStopHoldingOthersBack) {
  auto s = sequencer();
  s.start("A");
  s.start("B");
  s.stopped("A", 1.0);
  EXPECT_EQ(s.ready("B", 2.0), wake(31.0));
  // Dropping the head releases B in the same call. No turn came before, so no gap applies.
  EXPECT_EQ(s.dropped("A", 3.0), turn({"B"}));

  auto t = sequencer();
  t.start("A");
  t.start("B");
  t.stopped("A", 1.0);
  EXPECT_EQ(t.ready("B", 2.0), wake(31.0));
  t.forceAside("A");
  // Unlike an entry that runs into its limit, one forced aside is not listed in the movedAside of
  // the next step.
  EXPECT_EQ(t.next(2.0), turn({"B"}));
  EXPECT_EQ(t.comingCount(), 1);  // A still comes, moved aside
  // Unknown ids change nothing.
  t.forceAside("nobody");
  t.stopped("nobody", 3.0);
  EXPECT_EQ(t.ready("nobody", 3.0), Step());
}

TEST(PasteSequencer, CountsTheDictationsStillComing) {
  auto s = sequencer();
  s.start("A");
  s.start("B");
  s.start("C");
  s.start("C");  // a second start of the same id adds nothing
  s.stopped("B", 1.0);
  s.stopped("C", 1.0);
  (void)s.ready("C", 2.0);
  (void)s.addPasteLast("P", 2.0);
  EXPECT_EQ(s.entries.size(), 4U);
  // A is still recording and B still processing. C is ready and P is a paste-last request, so
  // neither counts.
  EXPECT_EQ(s.comingCount(), 2);
  EXPECT_TRUE(s.contains("P"));
  EXPECT_FALSE(s.isEmpty());
}

TEST(PasteSequencer, JoinsTexts) {
  struct Case {
    QStringList texts;
    QString joined;
  };
  // A space goes in only after a text that is not empty and does not already end in a space or
  // line break.
  const Case cases[] = {
      {{"One.", "Two."}, "One. Two."},
      {{"One. ", "Two."}, "One. Two."},
      {{"Line\n", "Next"}, "Line\nNext"},
      {{"", "Two."}, "Two."},
      {{"Only."}, "Only."},
      {{"A", "B", "C"}, "A B C"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PasteSequencer::joinTexts(c.texts), c.joined) << c.texts.join("|").toStdString();
}

TEST(KeyHeldWaitRule, WaitsOnlyInAFormedQueueWhileTheKeyIsHeldAndACapIsSet) {
  struct Case {
    bool queueExists, held;
    int capMs;
    bool waits;
  };
  // A cap of zero or less turns the waiting off, even with the key held.
  const Case cases[] = {
      {true, true, 600, true}, {true, true, 0, false},   {true, true, -1, false},
      {true, false, 600, false}, {false, true, 600, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyHeldWaitRule::shouldWait(c.queueExists, c.held, c.capMs), c.waits)
        << c.queueExists << c.held << c.capMs;
  }
}

TEST(QueueChipRule, CountsAndLabels) {
  struct Case {
    bool recording;
    int coming;
    std::optional<int> shown;
  };
  // While recording, a single dictation still coming is shown; otherwise the count appears from
  // two on. Zero is never shown.
  const Case cases[] = {
      {false, 0, std::nullopt}, {false, 1, std::nullopt}, {false, 2, 2}, {false, 5, 5},
      {true, 0, std::nullopt},  {true, 1, 1},             {true, 3, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(QueueChipRule::count(c.recording, c.coming), c.shown) << c.recording << c.coming;
  EXPECT_EQ(QueueChipRule::accessibilityLabel(1), "1 dictation still coming");
  EXPECT_EQ(QueueChipRule::accessibilityLabel(3), "3 dictations still coming");
  EXPECT_EQ(QueueChipRule::accessibilityLabel(0), "0 dictations still coming");
}
