#include "dictation/dictation_job.h"
#include "dictation/dictation_queue.h"
#include "dictation/dictation_queue_stats.h"
#include "dictation/dictation_settings.h"
#include "dictation/paste_door.h"
#include "dictation/text_injector.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/focused_window.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

#include <QPromise>

#include <vector>

using namespace std::chrono_literals;
using StartCheck = DictationQueue::StartCheck;
using Receipt = DictationQueue::Receipt;

namespace {

// Records what reaches the door instead of touching the desktop.
class RecordingInjector : public TextInjector {
 public:
  struct Paste {
    QString text;
    bool operator==(const Paste&) const = default;
  };
  QCoro::Task<Result> insertText(QString text, std::chrono::microseconds) override {
    pastes.push_back({text});
    if (gate) {
      QFuture<void> open = gate->future();
      co_await open;
    }
    co_return Result{goesIn, leftOnClipboard};
  }
  std::vector<Paste> pastes;
  bool goesIn = true;
  std::optional<QString> leftOnClipboard;
  // While set and unfinished, a paste is under way.
  std::shared_ptr<QPromise<void>> gate;
};

class NoFrontWindow : public FocusedWindow {
 public:
  std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
  std::optional<QString> windowTitle(const RunningApplication&) override { return std::nullopt; }
  bool activate(const RunningApplication&) override { return false; }
};

struct Event {
  EventType type;
  QVariantMap properties;
};

class DictationQueueTest : public ::testing::Test {
 protected:
  DictationQueueTest() : clock_(installManualClock()) {
    SharedInstances::install<FocusedWindow>(std::make_unique<NoFrontWindow>());
    DictationQueue::Environment env;
    env.config = [this] { return config; };
    env.isPushToTalkHeld = [this] { return held; };
    env.now = [this] { return static_cast<double>(clock_.monotonicNow().count()) / 1000.0; };
    env.track = [this](EventType type, const QVariantMap& properties) { events.push_back({type, properties}); };
    env.onStuck = [this](const std::shared_ptr<DictationJob>& job) { stuck.push_back(job); };
    DictationQueue::Presenter presenter;
    presenter.setChipEnabled = [this](bool on) { chip.push_back(on); };
    presenter.errorsHeldCount = [] { return 0; };
    queue = std::make_unique<DictationQueue>(door, presenter, env);
  }

  std::shared_ptr<DictationJob> job(double audioSeconds = 0) {
    auto j = std::make_shared<DictationJob>();
    j->record = std::make_shared<SessionRecord>(j->localId, DictationMode::pushToTalk, "Right Control",
                                                QDateTime::currentDateTimeUtc());
    j->record->engine = "cloud";
    j->audio = std::make_shared<DictationAudioClip>(false, 16000 * 700);
    j->audio->append(std::vector<float>(static_cast<size_t>(audioSeconds * 16000), 0.1F));
    return j;
  }

  // Starts a dictation the way the controller does.
  std::shared_ptr<DictationJob> started(double audioSeconds = 0) {
    auto j = job(audioSeconds);
    queue->enqueue(j);
    return j;
  }

  DictationQueue::AfterPaste receiptInto(std::vector<Receipt>& receipts) {
    return [&receipts](const Receipt& r) { receipts.push_back(r); };
  }

  std::vector<Event> eventsOf(EventType type) const {
    std::vector<Event> found;
    for (const Event& e : events) {
      if (e.type == type) found.push_back(e);
    }
    return found;
  }

  QStringList pastedTexts() const {
    QStringList texts;
    for (const auto& p : injector.pastes) texts << p.text;
    return texts;
  }

  void advance(std::chrono::milliseconds by) { clock_.advance(by); }

  ManualClock& clock_;
  DictationQueueConfig config;
  bool held = false;
  std::vector<Event> events;
  std::vector<std::shared_ptr<DictationJob>> stuck;
  std::vector<bool> chip;
  RecordingInjector injector;
  PasteDoor door{injector};
  std::unique_ptr<DictationQueue> queue;
};

}  // namespace

TEST_F(DictationQueueTest, WithTheSwitchOffOneDictationAtATimeIsPastedAtOnce) {
  EXPECT_EQ(queue->canStart(false, true, false), StartCheck::allowed());
  auto a = started();
  EXPECT_EQ(queue->canStart(false, false, false), StartCheck::refusedAsToday());
  EXPECT_FALSE(queue->allowsSilentStart(false, false));
  queue->stopped(a);
  queue->speechToTextFinished(a);
  std::vector<Receipt> receipts;
  queue->submit(a, "Hello.", receiptInto(receipts));
  EXPECT_EQ(injector.pastes, (std::vector<RecordingInjector::Paste>{{"Hello."}}));
  EXPECT_EQ(receipts, (std::vector<Receipt>{{0, 0}}));
  EXPECT_FALSE(queue->hasActiveRun());

  bool done = false;
  queue->pasteLast("last one", [] { return QString("newest"); }, [&](const PasteDoor::Result&) { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(pastedTexts().back(), "last one");
  EXPECT_TRUE(events.empty());

  // A text whose job was never enqueued is still pasted, at once.
  queue->submit(job(), "Stray.", receiptInto(receipts));
  EXPECT_EQ(pastedTexts().back(), "Stray.");
}

TEST_F(DictationQueueTest, AdmissionWithoutARun) {
  for (const bool enabled : {false, true}) {
    config.enabled = enabled;
    EXPECT_EQ(queue->canStart(false, true, true), StartCheck::allowed());
    EXPECT_EQ(queue->canStart(false, false, false), StartCheck::refusedAsToday());
    EXPECT_EQ(queue->canStart(true, false, true),
              enabled ? StartCheck::refused(QueueStartRefusal::busy, 0) : StartCheck::refusedAsToday());
  }
}

TEST_F(DictationQueueTest, ALoneDictationFormsNoQueue) {
  config.enabled = true;
  auto a = started();
  queue->stopped(a);
  advance(200s);  // no watchdog
  queue->speechToTextFinished(a);
  std::vector<Receipt> receipts;
  queue->submit(a, "Alone.", receiptInto(receipts));
  EXPECT_EQ(injector.pastes, (std::vector<RecordingInjector::Paste>{{"Alone."}}));
  EXPECT_EQ(receipts, (std::vector<Receipt>{{0, 0}}));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(stuck.empty());
  EXPECT_TRUE(chip.empty());
  EXPECT_FALSE(queue->hasActiveRun());
  EXPECT_EQ(DictationSettings::shared().queuedCount(), 0);
}

TEST_F(DictationQueueTest, ASecondDictationDuringTranscriptionFormsTheQueue) {
  config.enabled = true;
  auto a = started(2.0);
  advance(1000ms);
  queue->stopped(a);
  advance(250ms);
  auto b = started();
  EXPECT_EQ(chip, std::vector<bool>{true});
  const auto queued = eventsOf(EventType::dictationQueued);
  ASSERT_EQ(queued.size(), 1U);
  EXPECT_EQ(queued[0].properties, (QVariantMap{{"session_id", b->sessionId()},
                                               {"waiting", 1},
                                               {"trigger_mode", "push_to_talk"},
                                               {"ms_since_last_stop", qint64(250)}}));
  EXPECT_EQ(DictationSettings::shared().queuedCount(), 1);
  EXPECT_EQ(DictationSettings::shared().queueMaxDepth(), 2);

  // The first job's watchdog was armed when the queue formed.
  advance(std::chrono::seconds(config.stuckSeconds));
  ASSERT_EQ(stuck.size(), 1U);
  EXPECT_EQ(stuck[0], a);
  const auto stuckEvents = eventsOf(EventType::dictationQueueStuck);
  ASSERT_EQ(stuckEvents.size(), 1U);
  EXPECT_EQ(stuckEvents[0].properties,
            (QVariantMap{{"session_id", a->sessionId()}, {"stage", "stt"}, {"engine", "cloud"}}));
  // B still records: its watchdog starts only at its stop.
  advance(std::chrono::seconds(config.stuckSeconds));
  EXPECT_EQ(stuck.size(), 1U);
}

TEST_F(DictationQueueTest, ALaterTextReadyFirstWaitsUpToTheWaitLimitThenTheEarlierOneIsPastedLate) {
  config.enabled = true;
  auto a = started();
  auto b = started();
  queue->stopped(a);
  advance(2s);
  queue->stopped(b);
  queue->speechToTextFinished(b);
  advance(1s);
  std::vector<Receipt> receiptsA, receiptsB;
  queue->submit(b, "Second.", receiptInto(receiptsB));
  EXPECT_TRUE(injector.pastes.empty());
  advance(26999ms);
  EXPECT_TRUE(injector.pastes.empty());
  advance(1ms);  // 30 s after A stopped
  const auto waitLimit = eventsOf(EventType::dictationQueueWaitLimit);
  ASSERT_EQ(waitLimit.size(), 1U);
  EXPECT_EQ(waitLimit[0].properties, (QVariantMap{{"session_id", a->sessionId()},
                                                  {"processing_ms", qint64(30000)},
                                                  {"engine", "cloud"},
                                                  {"behind", 1}}));
  EXPECT_EQ(injector.pastes, (std::vector<RecordingInjector::Paste>{{"Second."}}));
  ASSERT_EQ(receiptsB.size(), 1U);
  EXPECT_EQ(receiptsB[0].waitedMs, 27000);

  advance(5s);
  queue->submit(a, "First.", receiptInto(receiptsA));
  EXPECT_EQ(pastedTexts(), (QStringList{"Second.", "First."}));
  const auto settled = eventsOf(EventType::dictationQueueSettled);
  ASSERT_EQ(settled.size(), 2U);
  EXPECT_EQ(settled[0].properties.value("outcome"), "pasted");
  EXPECT_EQ(settled[0].properties.value("position"), 2);
  EXPECT_EQ(settled[0].properties.value("processing_ms"), qint64(1000));
  EXPECT_EQ(settled[0].properties.value("queue_wait_ms"), qint64(27000));
  EXPECT_EQ(settled[0].properties.value("same_app_as_start"), false);
  EXPECT_EQ(settled[1].properties.value("outcome"), "pasted_late");
  EXPECT_EQ(settled[1].properties.value("position"), 1);

  const auto drained = eventsOf(EventType::dictationQueueDrained);
  ASSERT_EQ(drained.size(), 1U);
  EXPECT_EQ(drained[0].properties.value("jobs"), 2);
  EXPECT_EQ(drained[0].properties.value("max_depth"), 2);
  EXPECT_EQ(drained[0].properties.value("pasted_late"), 1);
  EXPECT_EQ(drained[0].properties.value("combined_pastes"), 0);
  EXPECT_EQ(chip, (std::vector<bool>{true, false}));
  EXPECT_FALSE(queue->hasActiveRun());
}

TEST_F(DictationQueueTest, AFailedEarlierDictationLetsTheWaitingOneGoAfterTheGap) {
  config.enabled = true;
  auto a = started();
  auto b = started();
  auto c = started();
  queue->stopped(a);
  queue->stopped(b);
  queue->stopped(c);
  queue->submit(a, "One.", {});
  EXPECT_EQ(pastedTexts(), QStringList{"One."});
  queue->submit(c, "Three.", {});
  queue->settle(b, "failed");
  EXPECT_EQ(pastedTexts(), QStringList{"One."});  // the paste gap
  advance(150ms);
  EXPECT_EQ(pastedTexts(), (QStringList{"One.", "Three."}));
  const auto drained = eventsOf(EventType::dictationQueueDrained);
  ASSERT_EQ(drained.size(), 1U);
  EXPECT_EQ(drained[0].properties.value("failed"), 1);
  EXPECT_EQ(drained[0].properties.value("empty"), 0);
}

// Every submitted text hears once how it left the queue, so its owner can
// keep it: pasted, not taken by the application, or given up before its turn.
TEST_F(DictationQueueTest, EachSubmittedTextGetsOneReceiptSayingHowItLeft) {
  config.enabled = true;
  auto a = started();
  auto b = started();
  auto c = started();
  for (const auto& j : {a, b, c}) queue->stopped(j);
  std::vector<Receipt> receiptsA, receiptsB, receiptsC;
  queue->submit(c, "Three.", receiptInto(receiptsC));
  queue->submit(b, "Two.", receiptInto(receiptsB));
  // B waits behind A and is given up before its turn.
  queue->settle(b, "dropped");
  EXPECT_TRUE(injector.pastes.empty());
  EXPECT_EQ(receiptsB, (std::vector<Receipt>{{0, 0, DictationQueue::Delivery::dropped}}));
  injector.goesIn = false;
  queue->submit(a, "One.", receiptInto(receiptsA));
  EXPECT_EQ(pastedTexts(), QStringList{"One. Three."});
  ASSERT_EQ(receiptsA.size(), 1U);
  ASSERT_EQ(receiptsC.size(), 1U);
  EXPECT_EQ(receiptsA[0].delivery, DictationQueue::Delivery::pasteFailed);
  EXPECT_EQ(receiptsC[0].delivery, DictationQueue::Delivery::pasteFailed);
  EXPECT_EQ(receiptsB.size(), 1U);
  EXPECT_FALSE(queue->hasActiveRun());
}

TEST_F(DictationQueueTest, TextsReadyTogetherArePastedAsOne) {
  config.enabled = true;
  auto a = started();
  auto b = started();
  auto c = started();
  for (const auto& j : {a, b, c}) queue->stopped(j);
  std::vector<Receipt> receipts;
  queue->submit(c, "Three.", receiptInto(receipts));
  queue->submit(b, "Two.", receiptInto(receipts));
  queue->submit(a, "One.", receiptInto(receipts));
  EXPECT_EQ(injector.pastes, (std::vector<RecordingInjector::Paste>{{"One. Two. Three."}}));
  EXPECT_EQ(receipts.size(), 3U);
  EXPECT_EQ(eventsOf(EventType::dictationQueueDrained)[0].properties.value("combined_pastes"), 1);
}

TEST_F(DictationQueueTest, APasteWaitsForThePushToTalkKeyToComeUp) {
  config.enabled = true;
  auto a = started();
  auto b = started();
  queue->stopped(a);
  held = true;  // b is being recorded by a held key
  std::vector<Receipt> receipts;
  queue->submit(a, "One.", receiptInto(receipts));
  advance(200ms);
  EXPECT_TRUE(injector.pastes.empty());
  held = false;
  queue->triggerReleased();
  EXPECT_EQ(pastedTexts(), QStringList{"One."});
  ASSERT_EQ(receipts.size(), 1U);
  EXPECT_EQ(receipts[0].waitedMs, 200);

  // The wait ends at the cap when the key stays down.
  queue->stopped(b);
  held = true;
  queue->submit(b, "Two.", receiptInto(receipts));
  advance(150ms);  // the gap
  advance(599ms);
  EXPECT_EQ(pastedTexts(), QStringList{"One."});
  advance(1ms);
  EXPECT_EQ(pastedTexts(), (QStringList{"One.", "Two."}));
  EXPECT_EQ(receipts[1].waitedMs, 750);
  EXPECT_EQ(eventsOf(EventType::dictationQueueSettled)[1].properties.value("held_for_key_ms"), qint64(600));
}

TEST_F(DictationQueueTest, ZeroLimitsTurnTheKeyWaitAndTheWatchdogOff) {
  config.enabled = true;
  config.keyReleaseWaitMs = 0;
  config.stuckSeconds = 0;
  auto a = started();
  auto b = started();
  queue->stopped(a);
  held = true;
  queue->submit(a, "One.", {});
  EXPECT_EQ(pastedTexts(), QStringList{"One."});
  queue->stopped(b);
  advance(1000s);
  EXPECT_TRUE(stuck.empty());
}

TEST_F(DictationQueueTest, PasteLastGoesAfterTheQueuedDictationsWithTheNewestTranscript) {
  config.enabled = true;
  auto a = started();
  auto b = started();
  QString newest = "old";
  bool done = false;
  queue->pasteLast("fallback", [&]() -> std::optional<QString> { return newest; }, [&](const PasteDoor::Result&) { done = true; });
  EXPECT_TRUE(injector.pastes.empty());
  queue->stopped(a);
  queue->stopped(b);
  queue->submit(a, "One.", {});
  queue->submit(b, "Two.", {});
  newest = "Two.";
  advance(150ms);
  EXPECT_FALSE(done);
  advance(150ms);
  EXPECT_TRUE(done);
  EXPECT_EQ(pastedTexts(), (QStringList{"One.", "Two.", "Two."}));

  // With nothing queued: the fallback, at once.
  done = false;
  queue->pasteLast("fallback", [] { return std::optional<QString>("newest"); }, [&](const PasteDoor::Result&) { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(pastedTexts().back(), "fallback");
}

TEST_F(DictationQueueTest, AdmissionCountsDictationsStillComingAndTheirAudio) {
  config.enabled = true;
  std::vector<std::shared_ptr<DictationJob>> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.push_back(started(10));
    queue->stopped(jobs.back());
  }
  queue->submit(jobs[1], "ready", {});  // waits behind job 0
  auto recording = started(100);        // counts for neither limit
  EXPECT_EQ(queue->canStart(false, false, false), StartCheck::allowed());
  EXPECT_EQ(queue->canStart(true, false, false), StartCheck::refused(QueueStartRefusal::liveBlocked, 4));
  EXPECT_EQ(queue->canStart(false, false, true), StartCheck::refused(QueueStartRefusal::busy, 4));
  queue->stopped(recording);
  EXPECT_EQ(queue->canStart(false, false, false), StartCheck::refused(QueueStartRefusal::queueFull, 5));
  config.maxWaiting = 6;
  config.maxQueuedAudioSeconds = 139;
  EXPECT_EQ(queue->canStart(false, false, false), StartCheck::refused(QueueStartRefusal::audioFull, 5));
  config.maxQueuedAudioSeconds = 140;
  EXPECT_EQ(queue->canStart(false, false, false), StartCheck::allowed());
}

TEST_F(DictationQueueTest, UnsettledDictationsOfAFormedQueueAreRecordedAtQuit) {
  config.enabled = true;
  auto a = started();
  auto b = started();
  queue->stopped(a);
  queue->stopped(b);
  queue->submit(b, "Two.", {});
  queue->persistUnsettledForNextLaunch();
  EXPECT_EQ(DictationSettings::shared().lostOnQuit(), "stt,paste_wait");
  EXPECT_TRUE(injector.pastes.empty());
}

TEST_F(DictationQueueTest, AnUnformedRunRecordsNothingAtQuit) {
  config.enabled = true;
  auto a = started();
  queue->stopped(a);
  queue->persistUnsettledForNextLaunch();
  EXPECT_EQ(DictationSettings::shared().lostOnQuit(), std::nullopt);
}

TEST_F(DictationQueueTest, EachRunReadsTheConfigurationAfresh) {
  config.enabled = true;
  config.pasteGapMs = 1000;
  auto a = started();
  auto b = started();
  config.pasteGapMs = 0;  // not within this run
  queue->stopped(a);
  queue->stopped(b);
  queue->submit(a, "One.", {});
  queue->submit(b, "Two.", {});
  advance(999ms);
  EXPECT_EQ(pastedTexts(), QStringList{"One."});
  advance(1ms);
  EXPECT_EQ(pastedTexts(), (QStringList{"One.", "Two."}));
  EXPECT_FALSE(queue->hasActiveRun());

  config.enabled = false;  // the next run is a single-session one
  auto c = started();
  EXPECT_EQ(queue->canStart(false, false, false), StartCheck::refusedAsToday());
  queue->settle(c, "empty");
  EXPECT_FALSE(queue->hasActiveRun());
}

// A turn's paste is awaited: a settle that comes while it is under way finds
// nothing of the turn, and the one receipt is the paste's own, with the
// reason its text stayed on the clipboard.
TEST_F(DictationQueueTest, ASettleWhileTheTurnsPasteIsUnderWayNeitherDropsNorRepeatsItsText) {
  config.enabled = true;
  auto a = started();
  auto b = started();
  queue->stopped(a);
  queue->stopped(b);
  injector.gate = std::make_shared<QPromise<void>>();
  injector.gate->start();
  injector.goesIn = false;
  injector.leftOnClipboard = QStringLiteral("paste_not_fetched");
  std::vector<Receipt> receipts;
  queue->submit(a, "First.", receiptInto(receipts));
  ASSERT_EQ(pastedTexts(), QStringList{"First."});
  queue->settle(a, "failed");
  EXPECT_TRUE(receipts.empty()) << "dropped while its paste was under way";
  injector.gate->finish();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !receipts.empty(); }));
  EXPECT_EQ(receipts, (std::vector<Receipt>{{0, 0, DictationQueue::Delivery::pasteFailed, "paste_not_fetched"}}));
  EXPECT_EQ(pastedTexts(), QStringList{"First."});
}
