/*
 * Checks which calls the presenter makes on its indicator as recordings and jobs, named by
 * letters, start, end and fail. A recorder takes the indicator's place and turns each call into a
 * line of text; take() returns the lines and clears them, so an expectation covers just the calls
 * since the last take(), in order. Failures that arrive during a recording are held and come out
 * as one note when it ends, and a chip counts the dictations still coming.
 */
#include "ui/overlays/indicator_presenter.h"

#include "audio/sound_manager.h"
#include "tests/support/test_environment.h"
#include "ui/overlays/status_indicator.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Writes each call the presenter makes as one line.
class RecordingIndicator : public StatusIndicator {
 public:
  void showListening() override { calls << "listening"; }
  void showTranscribing() override { calls << "transcribing"; }
  void showFormatting() override { calls << "formatting"; }
  void hide(bool keepToastVisible) override { calls << (keepToastVisible ? "hide keep-toast" : "hide"); }
  void showError(const QString& message, std::optional<double> seconds, bool playSound) override {
    // The many-argument arg() fills all places in one pass, so a % mark inside the message stays
    // as it is. A number prints in short form: 3.0 becomes 3.
    calls << QStringLiteral("error '%1' %2 %3")
                 .arg(message, seconds ? QString::number(*seconds) : QStringLiteral("persistent"),
                      playSound ? QStringLiteral("sound") : QStringLiteral("silent"));
  }
  void showNote(const QString& message, bool isError, double seconds) override {
    calls << QStringLiteral("note '%1' %2 %3").arg(message, isError ? "error" : "note").arg(seconds);
  }
  void setQueueChip(std::optional<int> count) override {
    calls << (count ? QStringLiteral("chip %1").arg(*count) : QStringLiteral("chip none"));
  }
  void updateProgress(double fraction) override { calls << QStringLiteral("progress %1").arg(fraction); }

  QStringList take() { return std::exchange(calls, {}); }
  QStringList calls;
};

class IndicatorPresenterTest : public ::testing::Test {
 protected:
  IndicatorPresenterTest() { SoundManager::shared().setMuted(true); }

  // Declared before the presenter, which refers to it, so that it is built first and destroyed
  // last.
  RecordingIndicator indicator;
  IndicatorPresenter presenter{indicator};
};

// Held failures lose their own text, duration and sound: whatever error() was given, this fixed
// note is shown for 3 seconds.
const QString heldNote = QStringLiteral("note 'One dictation could not be turned into text' error 3");

}  // namespace

TEST_F(IndicatorPresenterTest, AnOldJobsFailureWaitsForTheNewRecordingToEnd) {
  presenter.setChipEnabled(true);
  presenter.listening("A");
  presenter.captureEnded("A");
  EXPECT_EQ(indicator.take(), QStringList({"listening", "transcribing"})) << "one job needs no chip";

  presenter.listening("B");
  // While B records the capsule speaks for B, so A needs the chip even as the only job. When
  // nothing records the capsule stands for one job itself, and the chip appears from two.
  EXPECT_EQ(indicator.take(), QStringList({"listening", "chip 1"}));

  // The job settles before its error is reported, so the failure belongs to a job no longer in
  // flight and must still be held.
  presenter.jobSettled("A");
  EXPECT_EQ(indicator.take(), QStringList({"chip none"})) << "the capsule stays listening";

  presenter.error("A", "Transcription failed. Please try again.", 3.0, true);
  EXPECT_EQ(indicator.take(), QStringList()) << "held while B records";
  EXPECT_EQ(presenter.heldFailureCount(), 1);

  presenter.captureEnded("B");
  EXPECT_EQ(indicator.take(), QStringList({"transcribing", heldNote}));
  EXPECT_EQ(presenter.heldFailureCount(), 0);
}

TEST_F(IndicatorPresenterTest, TwoHeldFailuresGiveOneNote) {
  presenter.captureEnded("A");
  presenter.captureEnded("B");
  presenter.listening("C");
  presenter.jobSettled("A");
  presenter.error("A", "first", 3.0, true);
  presenter.jobSettled("B");
  presenter.error("B", "second", 3.0, true);
  // D never ended a capture, so formatting it must not make it a job in flight; if it did, the
  // discard below would give transcribing instead of hide.
  presenter.formatting("D");
  indicator.take();
  presenter.captureDiscarded("C");
  // The order matters: a plain hide() also removes toasts, so the note has to come after it.
  EXPECT_EQ(indicator.take(), QStringList({"hide", heldNote}));
  presenter.captureEnded("E");
  EXPECT_EQ(indicator.take(), QStringList({"transcribing"})) << "shown once only";
}

TEST_F(IndicatorPresenterTest, TheCapsuleFollowsRecordingAndJobsInFlight) {
  const struct {
    const char* name;
    std::function<void(IndicatorPresenter&)> before;
    std::function<void(IndicatorPresenter&)> event;
    // Calls expected from the event alone, in order. An empty list means the event must not touch
    // the indicator.
    QStringList calls;
  } cases[] = {
      {"a discard with another job in flight returns to transcribing",
       [](auto& p) { p.captureEnded("A"), p.listening("B"); }, [](auto& p) { p.captureDiscarded("B"); },
       {"transcribing"}},
      {"a discard with nothing in flight hides with the toast", [](auto& p) { p.listening("B"); },
       [](auto& p) { p.captureDiscarded("B"); }, {"hide"}},
      {"formatting during a recording changes nothing", [](auto& p) { p.captureEnded("A"), p.listening("B"); },
       [](auto& p) { p.formatting("A"); }, {}},
      {"formatting when nothing records", [](auto& p) { p.captureEnded("A"); },
       [](auto& p) { p.formatting("A"); }, {"formatting"}},
      {"the last settle hides", [](auto& p) { p.captureEnded("A"); }, [](auto& p) { p.jobSettled("A"); },
       {"hide"}},
      {"a settle with another in flight stays transcribing",
       [](auto& p) { p.captureEnded("A"), p.captureEnded("B"); }, [](auto& p) { p.jobSettled("A"); },
       {"transcribing"}},
      {"an error when nothing records shows at once with the caller's values", [](auto&) {},
       [](auto& p) { p.error("A", "No speech detected.", std::nullopt, false); },
       {"error 'No speech detected.' persistent silent"}},
      {"an error after a settle shows at once", [](auto& p) { p.captureEnded("A"), p.jobSettled("A"); },
       [](auto& p) { p.error("A", "Oops", 3.0, true); }, {"error 'Oops' 3 sound"}},
      {"the busy note during a recording is dropped", [](auto& p) { p.listening("A"); },
       [](auto& p) { p.busyNote("Still working, one moment", 2); }, {}},
      {"the busy note otherwise is a note", [](auto& p) { p.captureEnded("A"); },
       [](auto& p) { p.busyNote("Still working, one moment", 2); }, {"note 'Still working, one moment' note 2"}},
      {"continuous dictation hides the capsule", [](auto& p) { p.captureEnded("A"); },
       [](auto& p) { p.liveStarted("L"); }, {"hide"}},
      {"an error during continuous dictation is held", [](auto& p) { p.liveStarted("L"); },
       [](auto& p) { p.error("A", "Oops", 3.0, true); }, {}},
      {"the end of continuous dictation shows what was held",
       [](auto& p) { p.liveStarted("L"), p.error("A", "Oops", 3.0, true); }, [](auto& p) { p.liveStopped("L"); },
       {"hide", heldNote}},
      {"progress goes to the capsule", [](auto& p) { p.listening("A"); }, [](auto& p) { p.progress(0.25); },
       {"progress 0.25"}},
      {"a direct error is never held", [](auto& p) { p.listening("A"); },
       [](auto& p) { p.showError("No audio captured. Please try again.", 2.0, true); },
       {"error 'No audio captured. Please try again.' 2 sound"}},
      {"shutdown hides", [](auto& p) { p.listening("A"); }, [](auto& p) { p.shutdown(); }, {"hide"}},
  };
  for (const auto& c : cases) {
    // A new pair for each row, so held failures and jobs in flight do not carry over. The chip is
    // off by default, which keeps chip calls out of the lists.
    RecordingIndicator fresh;
    IndicatorPresenter p(fresh);
    c.before(p);
    // Drops the calls of the set-up step.
    fresh.take();
    c.event(p);
    EXPECT_EQ(fresh.take(), c.calls) << c.name;
  }
}

TEST_F(IndicatorPresenterTest, TheChipCountsDictationsStillComing) {
  presenter.captureEnded("A");
  presenter.captureEnded("B");
  EXPECT_EQ(indicator.take(), QStringList({"transcribing", "transcribing"})) << "no chip while disabled";

  presenter.setChipEnabled(true);
  // Jobs are counted even while the chip is off, so enabling it shows 2 at once without a new
  // event.
  EXPECT_EQ(indicator.take(), QStringList({"chip 2"})) << "two coming when not recording";
  presenter.setChipEnabled(true);
  EXPECT_EQ(indicator.take(), QStringList()) << "unchanged value, no call";

  presenter.jobSettled("A");
  // Only B is left, and the transcribing capsule already stands for it.
  EXPECT_EQ(indicator.take(), QStringList({"transcribing", "chip none"})) << "one coming needs no chip";

  presenter.listening("C");
  // The same job B now brings the chip back, since the capsule has turned to C.
  EXPECT_EQ(indicator.take(), QStringList({"listening", "chip 1"}));
  presenter.setChipEnabled(false);
  EXPECT_EQ(indicator.take(), QStringList({"chip none"})) << "disabling hides it at once";
  presenter.setChipEnabled(true);
  EXPECT_EQ(indicator.take(), QStringList({"chip 1"})) << "enabling shows the current count";
}
