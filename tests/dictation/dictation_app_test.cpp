/*
 * Drives DictationApp from key presses and toggles through recognition, text pipeline, paste,
 * history and telemetry, and checks what each step leaves behind. The fixture-based tests use a
 * scripted recognizer and move time by hand with advance(), so thresholds, tails and timeouts are
 * hit to the millisecond. The end-to-end tests run in real time instead, with real key events or
 * portal signals, PulseAudio devices and receiving windows. A scripted outcome must be set before
 * the recording stops, because the bridge hands it over as soon as a clip arrives. Singletons such
 * as settings, keychain, notification center and synthetic keys are shared by the whole process,
 * so several tests put back what they changed.
 */
#include "recognition/session_engine.h"
#include "zoved_test_paths.h"
#include "app/command_line_actions.h"
#include "dictation/dictation.h"
#include "dictation/dictation_app.h"

#include "account/keychain_manager.h"
#include "account/account_settings.h"
#include "account/user_session_manager.h"
#include "core/dmg_screen_gate.h"
#include "core/core_settings.h"
#include "core/error_message_catalog.h"
#include "platform/synthetic_keys.h"
#include "core/remote_config.h"
#include "platform/base/shared_instances.h"
#include "audio/audio_interruption_manager.h"
#include "audio/dictation_audio_clip.h"
#include "audio/audio_input.h"
#include "audio/microphone_routing_manager.h"
#include "dictation/dictation_job.h"
#include "dictation/hold_to_talk_threshold.h"
#include "formatting/smart_formatting_settings.h"
#include "core/meet_cache_settings.h"
#include "core/session_record.h"
#include "keyboard/key_activity_clock.h"
#include "keyboard/key_activity_engine.h"
#include "keyboard/key_activity_reporter.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_listener.h"
#include "meetings/record/meeting_app_detector.h"
#include "memory/memory_expansion.h"
#include "memory/memory_storage.h"
#include "memory/memory_view_model.h"
#include "platform/base/bundle.h"
#include "platform/desktop_session.h"
#include "platform/process/single_instance.h"
#include "platform/wayland/wayland_focus.h"
#include "platform/wayland/wayland_tools.h"
#include "platform/wayland/wlroots_insertion.h"
#include "platform/x11/key_code_map.h"
#include "platform/desktop/status_item.h"
#include "platform/base/user_defaults.h"
#include "recognition/recognition_settings.h"
#include "recognition/fallback_transcription_backend.h"
#include "recognition/local_whisper_batch_backend.h"
#include "recognition/model_manager.h"
#include "recognition/whisper_bridge.h"
#include "tests/keyboard/key_events.h"
#include "tests/support/fake_input_portal.h"
#include "tests/support/fake_notification_server.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "tests/support/manual_clock.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sway_desktop.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/support/text_receiver.h"
#include "tests/support/window_focus.h"
#include "tests/ui/recorded_telemetry.h"
#include "text/deterministic_smart_formatting.h"
#include "text/local_cleanup_engine.h"
#include "text/text_post_processing.h"
#include "ui/overlays/bottom_status_indicator.h"
#include "ui/overlays/indicator_presenter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <QGuiApplication>
#include <QTimeZone>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include "tests/dictation/dictation_fixture.h"

#include "core/notification_names.h"
#include "history/transcript_history_database.h"
#include "history/transcript_history_settings.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>

namespace {

using namespace std::chrono_literals;

// The path under which the test service files telemetry requests. events() reads this path, so an
// event posted anywhere else would look as if it had never been sent.
const QString trackEventPath = QStringLiteral("/zoved/track-event");

// The on-device recognizer without a model: ready at once, and each clip
// answers with the scripted outcome.
class ScriptedBridge : public WhisperBridge {
 public:
  // Returning without suspending lets the app leave its loading state with no model file on disk.
  // ModelLessBridge overrides the same three methods to play the opposite case.
  QCoro::Task<bool> initialize() override { co_return true; }
  QCoro::Task<bool> reinitialize() override { co_return true; }
  bool isModelLoaded() const override { return true; }
  // Answers on the caller's stack: the completion has run before this returns, so an app that
  // calls it must be ready for the result at that moment. The recorded sample count is taken
  // first, because the vector is a by-value parameter and is gone afterwards.
  void transcribeClip(std::vector<float> samples, bool, ClipCompletion completion) override {
    clipSamples = samples.size();
    if (holdNext) {
      // Still recognising: the test never answers.
      holdNext = false;
      // Moving the completion here keeps alive whatever it captured. A test that uses holdNext
      // therefore empties this vector at its end, or the dictation behind the completion would
      // live as long as the bridge does.
      held.push_back(std::move(completion));
      return;
    }
    completion(outcome, 0.25);
  }
  void warmUp() override { ++warmUps; }
  void requestWarmupAbort() override {}
  void shutdown() override {}

  // Without a script a clip counts as silence, so a test that sets nothing gets the "No speech
  // detected." path. The value stays in force until it is replaced, for every later clip too,
  // which is why tests that dictate several times set it before each one.
  TranscribeOutcome outcome{std::nullopt, TranscribeReason::noSpeech, std::nullopt, std::nullopt};
  // Good for one clip: transcribeClip clears it as it stores the completion, so the dictation
  // after the held one is answered normally. The quit test relies on this to get a finished text
  // stuck behind an unfinished one.
  bool holdNext = false;
  std::vector<ClipCompletion> held;
  std::size_t clipSamples = 0;
  int warmUps = 0;
};

std::shared_ptr<ScriptedBridge> makeBridge() {
  struct Access : ScriptedBridge {};
  return std::make_shared<Access>();
}

// A stage or hook that notes the text it saw and passes it on.
class RecordingStage : public SyncTextPipelineStage {
 public:
  // Keeps a reference to the caller's vector, not a copy, so the vector has to exist whenever the
  // pipeline runs the stage. Several stages may share one vector, and the order of its entries is
  // then the order in which the stages ran.
  RecordingStage(QString name, std::vector<QString>& seen) : name_(std::move(name)), seen_(seen) {}
  QString name() const override { return name_; }

 protected:
  QString apply(const QString& text, TextPipelineRun&) override {
    // The name is put in front of the text, so one comparison checks both who ran and what they
    // were given, for example "memory:Paste me ".
    seen_.push_back(name_ + ":" + text);
    return text;
  }

 private:
  QString name_;
  std::vector<QString>& seen_;
};

// The status capsule, noting each look it is asked for (repeats once).
class WatchedCapsule : public StatusIndicator {
 public:
  // Passing a screens function fixes the screen geometry for a test: one rectangle gives the
  // capsule a place to appear, an empty list takes it away. With no argument the inner capsule
  // gets an empty function.
  explicit WatchedCapsule(BottomStatusIndicator::ScreenAreas screens = {}) : capsule(std::move(screens)) {}

  // The comma operator makes the order certain: the look is noted first and then passed to the
  // real capsule. Looks are thus recorded as requests, even if the capsule then draws nothing.
  void showListening() override { note("listening"), capsule.showListening(); }
  void showTranscribing() override { note("transcribing"), capsule.showTranscribing(); }
  void showFormatting() override { note("formatting"), capsule.showFormatting(); }
  void hide(bool keepToastVisible) override { note("hide"), capsule.hide(keepToastVisible); }
  void showError(const QString& message, std::optional<double> seconds, bool playSound) override {
    note("error " + message), capsule.showError(message, seconds, playSound);
  }
  void showNote(const QString& message, bool isError, double seconds) override {
    note("note " + message), capsule.showNote(message, isError, seconds);
  }
  void setQueueChip(std::optional<int> count) override { capsule.setQueueChip(count); }
  void updateProgress(double fraction) override { capsule.updateProgress(fraction); }
  // Forwarded and not noted, as are the queue chip and the progress, so that asking whether the
  // capsule can show leaves no trace in looks.
  bool canShow() const override { return capsule.canShow(); }

  void note(const QString& look) {
    // Compares with the last entry alone. Asking for listening, listening, hide gives two entries,
    // while listening, hide, listening gives three, so a look that comes back after another one is
    // still seen.
    if (looks.empty() || looks.back() != look) looks.push_back(look);
  }

  BottomStatusIndicator capsule;
  std::vector<QString> looks;
};

// The stored history, newest first (empty when it cannot be read).
QList<TranscriptEntry> storedHistory() {
  // Blocks the calling thread until the query has finished, which makes it usable inside a
  // waitUntil condition. It reads at most 50 rows. A failed read and an empty history give the
  // same empty list, so a test that expects an empty result cannot tell the two apart.
  QFuture<TranscriptHistoryResult<QList<TranscriptEntry>>> rows = TranscriptHistoryDatabase::shared().fetchRecent(50);
  rows.waitForFinished();
  return rows.result().value_or(QList<TranscriptEntry>());
}

// A body that is not valid JSON becomes an empty object rather than an error, so lookups in it
// yield undefined values and the comparison in the test fails there.
QJsonObject eventBody(const RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

class DictationAppTest : public DictationFixture {
 protected:
  // Brings the app up as far as ready. It waits for loading to end rather than for ready itself,
  // so a failed initialization is reported at once by the last assertion instead of after a
  // timeout. A failed ASSERT leaves just this helper; the calling test goes on.
  void startApp() {
    bridge = makeBridge();
    // The empty functions stand in the places where the permission tests pass their microphone and
    // accessibility checks.
    app = std::make_unique<DictationApp>(DictationApp::Dependencies{bridge, {}, {}});
    app->start();
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return app->engineState() != DictationApp::EngineState::loading; }));
    ASSERT_EQ(app->engineState(), DictationApp::EngineState::ready);
  }

  // The properties of every event of that name that reached the service.
  std::vector<QJsonObject> events(const QString& name) const {
    std::vector<QJsonObject> out;
    for (const auto& r : service.requests(trackEventPath)) {
      // Two shapes of request are accepted: one wraps the event in "event_info", the other has
      // "event_type" at the top. For the wrapped shape the inner object is returned, so callers
      // look for "properties" at the same level either way.
      const QJsonObject body = eventBody(r);
      const QJsonObject info = body.value("event_info").toObject();
      const QString type = info.isEmpty() ? body.value("event_type").toString() : info.value("event_type").toString();
      if (type == name) out.push_back(info.isEmpty() ? body : info);
    }
    return out;
  }

  // Events travel over HTTP and land some time after the action that caused them, hence the
  // polling with a limit of 5 seconds. Checks that an event is absent do not wait, so they usually
  // follow an advance() or another event that has already arrived.
  bool eventually(const QString& name) {
    return TestEnvironment::waitUntil([&] { return !events(name).empty(); }, 5s);
  }

  void TearDown() override {
    // Shutdown comes before destruction, so the app stops its work while it is still whole. Tests
    // that already called shutdown() reach it here a second time, which must stay harmless, and
    // tests that reset or never made the app are covered by the null check.
    if (app) app->shutdown();
    app.reset();
  }

  // Shared with the app under test, so changing outcome or holdNext here takes effect on the next
  // clip. It stays null in tests that build the app with a bridge of their own.
  std::shared_ptr<ScriptedBridge> bridge;
  std::unique_ptr<DictationApp> app;
};

}  // namespace

TEST(HoldToTalkThreshold, RemoteValueIsClampedAndDefaulted) {
  // The range is 0.4 to 1.2 seconds with both ends allowed: 2.0 becomes 1.2 and 0.1 becomes 0.4.
  // NaN and infinity are treated as no value and give the default 0.6. Clamping infinity instead
  // would give 1.2, and NaN would pass through comparisons unnoticed.
  const struct {
    std::optional<double> remote;
    double expected;
  } cases[] = {
      {2.0, 1.2},
      {0.1, 0.4},
      {std::nullopt, 0.6},
      {std::numeric_limits<double>::quiet_NaN(), 0.6},
      {std::numeric_limits<double>::infinity(), 0.6},
      {0.75, 0.75},
      {0.4, 0.4},
      {1.2, 1.2},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(HoldToTalkThreshold::seconds(c.remote), c.expected);
}

// The ready tray item shows the bundle's "statusbar" image, or the
// microphone title where the bundle has none.
TEST_F(DictationAppTest, ReadyTrayItemShowsTheImageOrItsStandIn) {
  for (const bool withImage : {false, true}) {
    SCOPED_TRACE(withImage);
    const QString image = TestEnvironment::resourcesDir() + "/statusbar.png";
    // QFile::copy refuses to overwrite, so the old file has to go first. The removal is also what
    // creates the case without an image, and it makes the test independent of what earlier tests
    // left in the directory.
    QFile::remove(image);
    if (withImage) {
      ASSERT_TRUE(QFile::copy(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR "/statusbar.png"), image));
    }
    // Declared inside the loop, and the app keeps using it through setStatusItem. The app.reset()
    // at the end of the pass must therefore stay, since the item is destroyed right after it.
    StatusItem item;
    bridge = makeBridge();
    app = std::make_unique<DictationApp>(DictationApp::Dependencies{bridge, {}, {}});
    app->setStatusItem(&item);
    app->start();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->engineState() == DictationApp::EngineState::ready; }));
    // Waited for separately, because the engine can report ready before the tray item has been
    // brought up to date. The image and title below are read once this text shows that the update
    // has happened.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return item.toolTip() == "Zoved - Ready to dictate! Hold Right Ctrl key"; }));
    EXPECT_EQ(item.image().isNull(), !withImage);
    EXPECT_EQ(item.title(), withImage ? QString() : QString::fromUtf8("🎤"));
    app.reset();
  }
}

TEST_F(DictationAppTest, PermissionChangesMoveTheHotkeysAndARevokeAsksForAccessibilityAgain) {
  // These locals are what the app sees of the system. After the bridge the dependencies are, in
  // order, the microphone check, the accessibility check, starting and stopping the timed re-read,
  // and asking the user for accessibility. Changing accessibility alone tells the app nothing; it
  // has to be told to look again.
  bool accessibility = true;
  bool polling = false;
  int requests = 0;
  bridge = makeBridge();
  app = std::make_unique<DictationApp>(DictationApp::Dependencies{bridge, [] { return true; },
                                                                  [&] { return accessibility; },
                                                                  [&] { polling = true; }, [&] { polling = false; },
                                                                  [&] { ++requests; }});
  app->start();
  // Nothing missing: nothing is re-read on a timer.
  EXPECT_FALSE(polling);
  ASSERT_TRUE(app->keyListener().isRunning());

  LogCapture logs;
  auto changed = [&](bool granted) {
    // The flag has to change before the notification is posted, as the app answers the
    // notification by calling the check again. Posting first would let it read the old value and
    // miss the change.
    accessibility = granted;
    NotificationCenter::defaultCenter().post(NotificationName::permissionStateChanged);
    TestEnvironment::processEvents();
  };
  changed(false);
  EXPECT_FALSE(app->keyListener().isRunning());
  // The request belongs to the change from granted to missing, not to the missing state. The first
  // changed(false) brings the count to 1 and the repeat below leaves it there, so a user who
  // ignores the prompt is not asked again at each re-read.
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(logs.contains("Accessibility permission revoked while app was running"));
  // Missing: re-read until it is granted again.
  EXPECT_TRUE(polling);
  // Still missing: asked only when it goes away.
  changed(false);
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(polling);
  changed(true);
  EXPECT_TRUE(app->keyListener().isRunning());
  EXPECT_FALSE(polling);

  // Revoked once more so that polling is on when the app shuts down. Without this step the final
  // check would pass even if shutdown() never stopped the timer.
  changed(false);
  app->shutdown();
  EXPECT_FALSE(polling);
}

TEST(DictationAppState, AppStateFollowsEngineThenActivity) {
  using E = DictationApp::EngineState;
  using A = DictationApp::DictationActivity;
  // The engine comes first: while it is loading or has failed, the activity is ignored, so loading
  // with recording still shows loading. The activity counts once the engine is ready.
  EXPECT_EQ(DictationApp::deriveAppState(E::loading, A::recording), AppState::loading);
  EXPECT_EQ(DictationApp::deriveAppState(E::initializationFailed, A::idle), AppState::initializationFailed);
  EXPECT_EQ(DictationApp::deriveAppState(E::ready, A::idle), AppState::ready);
  EXPECT_EQ(DictationApp::deriveAppState(E::ready, A::recording), AppState::recording);
  EXPECT_EQ(DictationApp::deriveAppState(E::ready, A::processing), AppState::processing);
}

TEST(DictationAppState, TrayShowsTheStateAndTheMissingPermissions) {
  using E = DictationApp::EngineState;
  using A = DictationApp::DictationActivity;
  // The two booleans are the microphone and the accessibility permission, and the last argument is
  // the name of the push-to-talk key, which is put into the texts for ready and recording.
  EXPECT_EQ(DictationApp::statusPresentation(E::loading, A::idle, true, true, "F6").title, "🔄");
  EXPECT_EQ(DictationApp::statusPresentation(E::loading, A::idle, true, true, "F6").toolTip,
            "Loading AI model and audio system... Please wait");
  EXPECT_EQ(DictationApp::statusPresentation(E::initializationFailed, A::idle, true, true, "F6").toolTip,
            "Zoved - Initialization failed. Please restart the app.");
  EXPECT_EQ(DictationApp::statusPresentation(E::ready, A::idle, true, true, "F6").toolTip,
            "Zoved - Ready to dictate! Hold F6 key");
  // With both permissions missing one text names both, and with accessibility alone missing it
  // names just that. Either replaces the ready text, even though the engine state passed in is
  // ready.
  EXPECT_EQ(DictationApp::statusPresentation(E::ready, A::idle, false, false, "F6").toolTip,
            "Zoved - Please enable Microphone and Accessibility permissions to dictate");
  EXPECT_EQ(DictationApp::statusPresentation(E::ready, A::idle, true, false, "F6").toolTip,
            "Zoved - Please enable Accessibility permissions to dictate");
  EXPECT_EQ(DictationApp::statusPresentation(E::ready, A::recording, true, true, "F6").toolTip,
            "Listening... Release F6 when done");
  EXPECT_EQ(DictationApp::statusPresentation(E::ready, A::processing, true, true, "F6").toolTip, "Processing speech...");
}

TEST(DictationAppLatency, ProfileLineWithoutDecodeDiagnostics) {
  DictationJob job;
  job.idleGapS = 12.34;
  job.streakIndex = 3;
  // Also the value an untouched job has, as the next test shows by leaving it alone. In the line
  // -1 stands for "not measured", which keeps it apart from a real 0 ms.
  job.audioSetupMs = -1;
  job.transcribeMs = 250;
  // No decode diagnostics and no audio: the segment count and the real-time factor are printed as
  // -1, while the millisecond fields fall back to 0. The idle gap is rounded to one decimal, so
  // 12.34 becomes 12.3.
  EXPECT_EQ(DictationApp::latencyProfileLine(job, 0, 4, 700, "unknown"),
            "LATENCY session idle_gap_s=12.3 streak=3 thermal=unknown audio_s=0.00 vad_segs=-1 vad_kept_s=0.00 "
            "audio_setup_ms=-1 warmup_ms=0 reset_ms=0 decode_ms=0 passes=0 rtf=-1.00 transcribe_ms=250 "
            "inject_ms=4 e2e_ms=700");
}

TEST(DictationAppLatency, ProfileLineWithDecodeDiagnostics) {
  DictationJob job;
  job.streakIndex = 1;
  job.didWarmup = true;
  DecodeDiagnostics d;
  d.decodeMs = 500;
  d.passes = 2;
  d.resetMs = 3;
  d.warmupMs = 40;
  d.vadSegments = 2;
  d.vadKeptMs = 1500;
  job.decode = d;
  // The real-time factor is decode time over audio length: 500 ms over 2.0 s is 0.25. The kept
  // voice is converted from 1500 ms to 1.50 s. The idle gap was not set here and is printed as
  // -1.0.
  EXPECT_EQ(DictationApp::latencyProfileLine(job, 2.0, 5, 900, "unknown"),
            "LATENCY session idle_gap_s=-1.0 streak=1 thermal=unknown audio_s=2.00 vad_segs=2 vad_kept_s=1.50 "
            "audio_setup_ms=-1 warmup_ms=40 reset_ms=3 decode_ms=500 passes=2 rtf=0.25 transcribe_ms=0 "
            "inject_ms=5 e2e_ms=900");
}

TEST(DictationJob, SessionIdIsTheSameBeforeAndAfterTheRecord) {
  DictationJob job;
  // Before there is a record the id comes from the job's own localId, in upper case and without
  // the braces QUuid prints by default. The record is built from the same localId, so signals and
  // telemetry sent before and after its creation name the same session.
  const QString before = job.sessionId();
  EXPECT_EQ(before, before.toUpper());
  EXPECT_FALSE(before.contains('{'));
  job.record = std::make_shared<SessionRecord>(job.localId, DictationMode::pushToTalk, "x", QDateTime());
  EXPECT_EQ(job.sessionId(), before);
}

TEST_F(DictationAppTest, BackendFollowsTheCloudSwitchForBothBatchModes) {
  // The app is never started here: choosing a backend needs the settings and the job, not a
  // running engine or microphone.
  app = std::make_unique<DictationApp>(DictationApp::Dependencies{makeBridge(), {}, {}});
  for (const DictationMode mode : {DictationMode::pushToTalk, DictationMode::handsFree}) {
    for (const bool cloud : {true, false}) {
      // Set before the record is built, because currentSessionEngine() is evaluated for the
      // record's constructor. Setting the switch afterwards would leave the record with the engine
      // of the previous pass.
      RecognitionSettings::setCloudWhisperEnabled(cloud);
      auto job = std::make_shared<DictationJob>();
      job->record = std::make_shared<SessionRecord>(job->localId, mode, "x", QDateTime::currentDateTimeUtc(),
                                                    currentSessionEngine());
      std::shared_ptr<BatchTranscriptionBackend> backend = app->makeBatchBackend(job);
      // The concrete type shows the choice: cloud gets the backend with a fallback, on-device gets
      // the local one. The record's engine, and for the cloud its model name, must agree with it.
      if (cloud) {
        EXPECT_NE(dynamic_cast<FallbackTranscriptionBackend*>(backend.get()), nullptr);
        EXPECT_EQ(job->record->engine, "cloud");
        EXPECT_EQ(job->record->sttModel, "whisper-large-v3-turbo");
      } else {
        EXPECT_NE(dynamic_cast<LocalWhisperBatchBackend*>(backend.get()), nullptr);
        EXPECT_EQ(job->record->engine, "local");
      }
    }
  }
  // A job without a record always goes to the device.
  RecognitionSettings::setCloudWhisperEnabled(true);
  auto bare = std::make_shared<DictationJob>();
  EXPECT_NE(dynamic_cast<LocalWhisperBatchBackend*>(app->makeBatchBackend(bare).get()), nullptr);
}

TEST_F(DictationAppTest, ATapIsDiscardedWithItsHoldTime) {
  signIn();
  startApp();
  app->handlePushToTalkPressed();
  ASSERT_TRUE(app->isPreRollCapturing());
  // An own reference is needed, since the app lets go of its job when the tap is discarded. The
  // job is examined after that.
  std::shared_ptr<DictationJob> job = app->currentJob();
  ASSERT_NE(job, nullptr);
  // 200 ms is well below the threshold of 600 ms, so the press has started the pre-roll but not a
  // recording.
  advance(200ms);
  app->handlePushToTalkReleased();
  EXPECT_FALSE(app->isPreRollCapturing());
  EXPECT_FALSE(app->isRecording());
  EXPECT_EQ(app->currentJob(), nullptr);
  // The session record is made when a recording starts, so a discarded tap leaves none behind.
  EXPECT_EQ(job->record, nullptr);

  ASSERT_TRUE(eventually("dictation_tap_discarded"));
  const QJsonObject tap = events("dictation_tap_discarded").front();
  // The measured values may sit under "properties" or directly in the event. An empty "properties"
  // object counts as missing, and the event itself is then read.
  const QJsonObject properties = tap.value("properties").toObject().isEmpty() ? tap : tap.value("properties").toObject();
  EXPECT_EQ(properties.value("held_ms").toInteger(), 200);
  EXPECT_EQ(properties.value("threshold_ms").toInteger(), 600);
  // Nothing else happens: no start, no stop.
  advance(1000ms);
  EXPECT_TRUE(events("dictation_start_success").empty());
  EXPECT_TRUE(events("dictation_stop").empty());
}

TEST_F(DictationAppTest, AHoldStartsAtTheThresholdWithThePreRollAndStopsAfterTheTail) {
  signIn();
  startApp();
  // Kept to show below that the session starts at the key press and not 600 ms later, when the
  // recording is confirmed. What was said in between belongs to the dictation.
  const QDateTime pressedAt = clock->now();
  app->handlePushToTalkPressed();
  // One millisecond short of the threshold and then the last one: 599 + 1 = 600. The boundary
  // itself counts as held.
  advance(599ms);
  EXPECT_FALSE(app->isRecording());
  advance(1ms);
  ASSERT_TRUE(app->isRecording());
  EXPECT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::holdHotkey);
  std::shared_ptr<DictationJob> job = app->currentJob();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->recordingStartTime, pressedAt);
  // A hold leaves this at -1, while a hands-free start further below has a measured value of 0 or
  // more. The idle gap is -1.0 since no earlier session exists to measure from, and the streak
  // begins at 1.
  EXPECT_EQ(job->audioSetupMs, -1);
  EXPECT_EQ(job->idleGapS, -1.0);
  EXPECT_EQ(job->streakIndex, 1);
  ASSERT_NE(job->record, nullptr);
  EXPECT_EQ(job->record->mode, DictationMode::pushToTalk);

  advance(400ms);
  app->handlePushToTalkReleased();
  // After the release the recording goes on for a tail of 300 ms, so the end of the last word is
  // not cut off. It is still running at 299 ms and ends at 300 ms.
  advance(299ms);
  EXPECT_TRUE(app->isRecording());
  advance(1ms);
  EXPECT_FALSE(app->isRecording());
  // The length covers pre-roll, hold and tail: 600 + 400 + 300 ms = 1.3 s. It comes out at 0.7 s
  // if the time is counted from the threshold by mistake.
  EXPECT_NEAR(job->record->audioDurationSec, 1.3, 1e-9);
  ASSERT_TRUE(eventually("dictation_stop"));
  EXPECT_EQ(events("dictation_start_success").size(), 1U);
}

TEST_F(DictationAppTest, APressWithinTheTailContinuesTheSession) {
  signIn();
  startApp();
  app->handlePushToTalkPressed();
  advance(1000ms);
  app->handlePushToTalkReleased();
  // 200 ms into the 300 ms tail, so the session has not ended yet and the new press takes it over.
  advance(200ms);
  app->handlePushToTalkPressed();
  // Now 700 ms after the first release. The old tail would have run out at 300 ms, so still
  // recording means that the second press cancelled it rather than just being ignored.
  advance(500ms);
  EXPECT_TRUE(app->isRecording());
  app->handlePushToTalkReleased();
  advance(300ms);
  EXPECT_FALSE(app->isRecording());
}

TEST_F(DictationAppTest, SignedOutPressIsRefusedAtTheThreshold) {
  startApp();
  app->handlePushToTalkPressed();
  // Without a signed-in user the press opens no pre-roll. The refusal itself waits for the
  // threshold, which keeps a short accidental tap free of any message.
  EXPECT_FALSE(app->isPreRollCapturing());
  advance(600ms);
  EXPECT_FALSE(app->isRecording());
  EXPECT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::none);
  ASSERT_TRUE(eventually("dictation_blocked_not_authenticated"));
}

TEST_F(DictationAppTest, APressWhileTheMoveScreenIsUpIsRefusedAndHandedToTheScreen) {
  signIn();
  startApp();
  QStringList blocked;
  // The handler is process-wide and writes to a local of this test, so it is replaced by an empty
  // one below, before the list goes out of scope. The blocking flag is reset there for the same
  // reason: later tests would otherwise be refused as well.
  DMGScreenGate::setBlockedActionHandler([&](const QString& source) { blocked << source; });
  DMGScreenGate::setBlockingActions(true);
  app->handlePushToTalkPressed();
  advance(600ms);
  EXPECT_FALSE(app->isRecording());
  // A refused press must not leave its trigger behind, or the app would believe that a dictation
  // is still under way.
  EXPECT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::none);
  // Handed over on the main queue, once.
  TestEnvironment::processEvents();
  EXPECT_EQ(blocked, QStringList{QStringLiteral("dictation")});
  // The release of a refused press must not do anything either; the extra second would let a
  // leftover timer start a recording.
  app->handlePushToTalkReleased();
  advance(1000ms);
  EXPECT_TRUE(events("dictation_start_success").empty());

  // Once the screen has gone the next hold records.
  DMGScreenGate::setBlockingActions(false);
  DMGScreenGate::setBlockedActionHandler({});
  app->handlePushToTalkPressed();
  advance(600ms);
  EXPECT_TRUE(app->isRecording());
  app->handlePushToTalkReleased();
  advance(300ms);
  // Still one entry, so the hold that was let through did not reach the handler.
  EXPECT_EQ(blocked.size(), 1);
}

TEST_F(DictationAppTest, HandsFreeToggleStartsAndStopsAndEscapeCancels) {
  signIn();
  startApp();
  app->toggleHandsFreeDictation();
  ASSERT_TRUE(app->isRecording());
  // The mode tells the two ways of starting apart in the session record. Hands-free starts at the
  // toggle itself, with no threshold to wait for.
  EXPECT_EQ(app->currentJob()->record->mode, DictationMode::handsFree);
  EXPECT_GE(app->currentJob()->audioSetupMs, 0);
  // A tap of push-to-talk during a hands-free session changes nothing.
  app->handlePushToTalkPressed();
  // 100 ms down and then 500 ms more, which is past both the 300 ms tail and the 600 ms threshold
  // counted from the press. The tap's release thus neither stops the session nor starts a tail for
  // it.
  advance(100ms);
  app->handlePushToTalkReleased();
  advance(500ms);
  EXPECT_TRUE(app->isRecording());
  app->toggleHandsFreeDictation();
  // Checked without moving the clock: the toggle ends a hands-free session at once, whereas a
  // released key has its tail.
  EXPECT_FALSE(app->isRecording());

  app->toggleHandsFreeDictation();
  ASSERT_TRUE(app->isRecording());
  // Fetched while the session is live, because the reason for the cancel is written to the job's
  // record and the app's own pointer may be gone by then.
  std::shared_ptr<DictationJob> job = app->currentJob();
  app->handleEscapePressed();
  EXPECT_FALSE(app->isRecording());
  EXPECT_EQ(job->record->errorMessage, "cancelled: user_cancelled");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    // Two sessions ended in this test, so there may be several stop events. All are searched, and
    // the reason may stand under "properties" or at the top of the event.
    for (const QJsonObject& e : events("dictation_stop")) {
      if (e.toVariantMap().value("properties").toMap().value("reason") == "user_cancelled" ||
          e.value("reason").toString() == "user_cancelled")
        return true;
    }
    return false;
  }));
}

TEST_F(DictationAppTest, HandsFreeSessionStopsAfterSixtySecondsWithoutVoice) {
  signIn();
  startApp();
  app->toggleHandsFreeDictation();
  ASSERT_TRUE(app->isRecording());
  // 599 steps of 100 ms make 59.9 s, and the single step after them completes 60.0 s. The test
  // feeds no buffer of its own, so no voice pushes the limit back.
  for (int i = 0; i < 599; ++i) advance(100ms);
  EXPECT_TRUE(app->isRecording());
  advance(100ms);
  EXPECT_FALSE(app->isRecording());
  ASSERT_TRUE(eventually("dictation_idle_timeout"));
}

TEST_F(DictationAppTest, VoiceIsCountedOnlyAboveTheThreshold) {
  signIn();
  startApp();
  app->toggleHandsFreeDictation();
  std::shared_ptr<DictationJob> job = app->currentJob();
  // 1600 samples at 16 kHz are 0.1 s. A constant signal has its own value as RMS, so 0.015 meets
  // the threshold without passing it and adds nothing, which makes the comparison a strict one.
  // The loud buffer adds its full 0.1 s.
  const std::vector<float> quiet(1600, 0.015F);  // RMS exactly at the threshold
  const std::vector<float> loud(1600, 0.5F);
  app->handleAudioBuffer(quiet.data(), quiet.size());
  EXPECT_DOUBLE_EQ(job->voiceDuration(), 0.0);
  app->handleAudioBuffer(loud.data(), loud.size());
  EXPECT_DOUBLE_EQ(job->voiceDuration(), 0.1);
  app->toggleHandsFreeDictation();
}

TEST_F(DictationAppTest, RecognisedTextPassesThePipelineInOrderAndIsKept) {
  signIn();
  startApp();
  bridge->outcome = TranscribeOutcome{QStringLiteral("hello there um this is a test"), TranscribeReason::success,
                                      std::nullopt, std::nullopt};
  // Both stages write to this vector, so the positions of the two entries give the order of the
  // slots: memory expansion before file name correction.
  std::vector<QString> stages;
  app->registerPipelineStage(TextPipeline::Slot::memoryExpansion, std::make_shared<RecordingStage>("memory", stages));
  app->registerPipelineStage(TextPipeline::Slot::fileNameCorrection,
                             std::make_shared<RecordingStage>("files", stages));
  app->toggleHandsFreeDictation();
  // One second of constant 0.5 at 16 kHz, well above the voice threshold, so the job counts as
  // containing speech.
  const std::vector<float> speech(16000, 0.5F);
  app->handleAudioBuffer(speech.data(), speech.size());
  advance(1000ms);
  app->toggleHandsFreeDictation();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->lastTranscriptText().has_value(); }));
  const QString delivered = *app->lastTranscriptText();
  // The trailing space lets the next dictation follow on without the words running together. Both
  // stages below already see the text with it, so the spacing is applied before these slots.
  EXPECT_TRUE(delivered.endsWith(' '));
  EXPECT_FALSE(delivered.contains(" um "));  // the clean-up ran before
  ASSERT_EQ(stages.size(), 2U);
  EXPECT_EQ(stages[0], "memory:" + delivered);
  EXPECT_EQ(stages[1], "files:" + delivered);
  // Set by a delivery. The test in which the source application quits checks the reverse: text
  // kept, but no end time.
  EXPECT_TRUE(app->lastSessionEndedAt().has_value());
}

TEST_F(DictationAppTest, EmptyAndFailedOutcomesSettleWithTheirMessages) {
  signIn();
  startApp();
  std::vector<QString> messages;
  QObject::connect(&app->facade(), &Dictation::errorShown,
                   [&](const QString&, const QString& message, double) { messages.push_back(message); });
  // The message for the user and the one in the record differ for silence, where the record gives
  // more detail, and agree for a failed transcription. Comparing both catches a mix-up of the two.
  const struct {
    TranscribeReason reason;
    const char* message;
    const char* recordMessage;
  } cases[] = {
      {TranscribeReason::noSpeech, "No speech detected.", "No transcription result - audio may be too short or unclear"},
      {TranscribeReason::invalidContext, "Transcription failed. Please try again.",
       "Transcription failed. Please try again."},
  };
  for (const auto& c : cases) {
    // The wait below ends as soon as the list is not empty, so a message from the previous case
    // would end it too early and be compared with the wrong text.
    messages.clear();
    bridge->outcome = TranscribeOutcome{std::nullopt, c.reason, std::nullopt, std::nullopt};
    app->toggleHandsFreeDictation();
    std::shared_ptr<DictationJob> job = app->currentJob();
    advance(1000ms);
    app->toggleHandsFreeDictation();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !messages.empty(); }));
    EXPECT_EQ(messages.front(), c.message);
    EXPECT_EQ(job->record->errorMessage, c.recordMessage);
    EXPECT_FALSE(app->lastTranscriptText().has_value());
    // A job that ends without text must leave the count of running recognitions as well, or the
    // app would go on believing that one is in progress.
    EXPECT_EQ(app->jobsInSpeechToTextCount(), 0U);
  }
}

// A failed job leaves the capsule, then its message shows as an error toast.
TEST_F(DictationAppTest, AFailedRecognitionShowsItsMessageOnTheCapsule) {
  signIn();
  startApp();
  // The screen is given by hand, so the capsule has a place to appear whatever display the test
  // runs on, and its windows can be examined below.
  WatchedCapsule watched([] { return std::vector<QRect>{QRect(0, 0, 1280, 1024)}; });
  app->facade().setIndicator(std::make_shared<IndicatorPresenter>(watched));
  // The presenter works on the local capsule. The guard is declared after it and so runs before
  // the capsule is destroyed, also when an assertion ends the test early.
  const auto detach = qScopeGuard([&] { app->facade().setIndicator(nullptr); });
  bridge->outcome = TranscribeOutcome{std::nullopt, TranscribeReason::invalidContext, std::nullopt, std::nullopt};
  app->toggleHandsFreeDictation();
  EXPECT_EQ(watched.capsule.currentState(), BottomStatusIndicator::State::listening);
  advance(1000ms);
  // After one second the fill must have moved. It stands for the recording's share of its time
  // limit.
  EXPECT_GT(watched.capsule.windows().front()->progressWidth(), 0) << "the time limit's fill";
  app->toggleHandsFreeDictation();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !watched.capsule.toastWindows().empty(); }));
  // The whole sequence is compared, so an extra look, a missing "hide" or a toast shown before the
  // capsule has gone would all be noticed.
  EXPECT_EQ(watched.looks, (std::vector<QString>{"listening", "transcribing", "hide",
                                                 "error Transcription failed. Please try again."}));
  EXPECT_EQ(watched.capsule.toastWindows().front()->message(), "Transcription failed. Please try again.");
  EXPECT_EQ(watched.capsule.toastWindows().front()->textColor(), QColor(Qt::white));
  advance(3000ms);
  EXPECT_TRUE(watched.capsule.toastWindows().empty()) << "gone after its 3 s";
}

// What the windows see of a session through the facade: its commands start
// and end it, and each job settles once with its outcome.
TEST_F(DictationAppTest, FacadeCommandsDriveSessionsThatSettleOnce) {
  signIn();
  startApp();
  Dictation& dictation = app->facade();
  // The app's own facade is also the one that other parts reach through Dictation::shared().
  EXPECT_EQ(Dictation::shared(), &dictation);
  std::vector<std::pair<QString, QString>> settled;
  std::vector<QString> messages;
  QObject::connect(&dictation, &Dictation::jobSettled,
                   [&](const QString& sessionId, const QString& outcome) { settled.emplace_back(sessionId, outcome); });
  QObject::connect(&dictation, &Dictation::errorShown,
                   [&](const QString&, const QString& message, double) { messages.push_back(message); });

  // Nothing heard: settled as empty, with the capsule's message.
  dictation.toggleHandsFree();
  ASSERT_TRUE(dictation.isRecording());
  EXPECT_EQ(dictation.activity(), DictationActivity::recording);
  // The id is read while the session is still recording; once it has stopped, currentJob() need
  // not point to it any more.
  const QString emptyId = app->currentJob()->sessionId();
  advance(1000ms);
  dictation.toggleHandsFree();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !settled.empty(); }));
  EXPECT_EQ(settled, (std::vector<std::pair<QString, QString>>{{emptyId, "empty"}}));
  EXPECT_EQ(messages, std::vector<QString>{"No speech detected."});

  // Cancelled: settled at once, without a message.
  settled.clear();
  dictation.toggleHandsFree();
  const QString cancelledId = app->currentJob()->sessionId();
  dictation.cancel();
  EXPECT_FALSE(dictation.isRecording());
  // Compared without any wait: a cancel settles within the call, as no recognizer has to answer
  // first.
  EXPECT_EQ(settled, (std::vector<std::pair<QString, QString>>{{cancelledId, "cancelled"}}));

  // Pasted: the text is the latest transcript, and paste-last finds it.
  settled.clear();
  bridge->outcome =
      TranscribeOutcome{QStringLiteral("paste me"), TranscribeReason::success, std::nullopt, std::nullopt};
  dictation.toggleHandsFree();
  const QString pastedId = app->currentJob()->sessionId();
  const std::vector<float> speech(16000, 0.5F);
  app->handleAudioBuffer(speech.data(), speech.size());
  advance(1000ms);
  dictation.toggleHandsFree();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !settled.empty(); }));
  EXPECT_EQ(settled, (std::vector<std::pair<QString, QString>>{{pastedId, "pasted"}}));
  // The recognized "paste me" comes back with a capital letter and a trailing space, so the facade
  // reports the text as delivered and not as recognized.
  EXPECT_EQ(dictation.lastTranscript(), "Paste me ");
  EXPECT_EQ(dictation.appState(), AppState::ready);
  // Still the one message from the empty session. Neither the cancel nor the paste may show an
  // error.
  EXPECT_EQ(messages.size(), 1U);
}

TEST_F(DictationAppTest, SourceApplicationQuitDropsTheTextButKeepsIt) {
  signIn();
  startApp();
  bridge->outcome = TranscribeOutcome{QStringLiteral("keep this text"), TranscribeReason::success, std::nullopt,
                                      std::nullopt};
  app->toggleHandsFreeDictation();
  std::shared_ptr<DictationJob> job = app->currentJob();
  // Set by hand, since no such application is running in the test. The quit handler compares its
  // argument with this value.
  job->sourceAppBundleId = QStringLiteral("org.example.editor");
  const std::vector<float> speech(16000, 0.5F);
  app->handleAudioBuffer(speech.data(), speech.size());
  advance(1000ms);
  // An unrelated application quitting must leave the dictation alone; the next call, with the
  // matching id, ends it.
  app->handleApplicationTerminated(QStringLiteral("org.example.other"));
  EXPECT_TRUE(app->isRecording());
  app->handleApplicationTerminated(QStringLiteral("org.example.editor"));
  EXPECT_FALSE(app->isRecording());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->lastTranscriptText().has_value(); }));
  // Compare with the delivered texts elsewhere: no capital letter and no trailing space. With no
  // window left to type into, the recognized text is kept as it came.
  EXPECT_EQ(app->lastTranscriptText(), "keep this text");
  EXPECT_FALSE(job->sourceAppQuitWhileRecording);
  // Not delivered: the latency bookkeeping of a paste did not run.
  EXPECT_FALSE(app->lastSessionEndedAt().has_value());
  // Kept in the history all the same.
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return !storedHistory().isEmpty(); }));
  const QList<TranscriptEntry> stored = storedHistory();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.front().text, "keep this text");
}

// Each delivered text is stored while the history switch is on; with it off
// nothing is stored, but the history is still told to refresh.
TEST_F(DictationAppTest, DeliveredTextsGoIntoTheHistoryOnlyWhileTheSwitchIsOn) {
  signIn();
  startApp();
  // Counts posts of the history notification. It is the one sign that both cases share, because
  // with the switch off there is no new row to wait for.
  PostCounter changed(NotificationName::transcriptHistoryDidChange);
  const struct {
    bool storing;
    const char* text;
  } cases[] = {{true, "stored text"}, {false, "private text"}};
  for (const auto& c : cases) {
    TranscriptHistorySettings::shared().setStorageEnabled(c.storing);
    // Read after the switch has been set, so the wait below is for one more post than had been
    // counted by then.
    const int before = changed.count;
    bridge->outcome = TranscribeOutcome{QString::fromUtf8(c.text), TranscribeReason::success, std::nullopt, std::nullopt};
    app->toggleHandsFreeDictation();
    const std::vector<float> speech(16000, 0.5F);
    app->handleAudioBuffer(speech.data(), speech.size());
    advance(1000ms);
    app->toggleHandsFreeDictation();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return changed.count == before + 1; }));
  }
  const QList<TranscriptEntry> stored = storedHistory();
  // Two dictations but one row: "private text" was delivered and left no entry. The row count also
  // covers the case that the text was stored under another spelling.
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.front().text, "Stored text ");
  // The trailing space in "Stored text " does not count as the start of a third word.
  EXPECT_EQ(stored.front().wordCount, 2);
  EXPECT_GT(stored.front().durationSeconds.value_or(0), 0.0);
  EXPECT_TRUE(stored.front().createdAt.isValid());
}

// The history names the window the text went into, not the one the
// dictation started in: the user moved on before the paste.
TEST_F(DictationAppTest, TheHistoryNamesTheApplicationThatReceivedTheText) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the test display";
  TextReceiver started;
  // Two windows with different identifiers, so the id in the history tells which of them was
  // meant. If both had the same one, the test would pass whichever moment the app took it from.
  const std::optional<RunningApplication> startWindow = startStayingReceiver(started, QStringLiteral("zoved_notes"));
  ASSERT_TRUE(startWindow.has_value()) << started.transcript().toStdString();
  TextReceiver received;
  const std::optional<RunningApplication> receivingWindow = startStayingReceiver(received, QStringLiteral("zoved_mail"));
  ASSERT_TRUE(receivingWindow.has_value()) << received.transcript().toStdString();
  signIn();
  startApp();
  bridge->outcome =
      TranscribeOutcome{QStringLiteral("meet at noon"), TranscribeReason::success, std::nullopt, std::nullopt};
  ASSERT_TRUE(focusWindow(*startWindow));
  app->toggleHandsFreeDictation();
  std::shared_ptr<DictationJob> job = app->currentJob();
  ASSERT_NE(job, nullptr);
  // Taken at the start and kept in the job, while the session record further down holds the window
  // that was in front at the paste. The two fields differ on purpose in this test.
  EXPECT_EQ(job->sourceAppBundleId, QStringLiteral("zoved_notes"));
  const std::vector<float> speech(16000, 0.5F);
  app->handleAudioBuffer(speech.data(), speech.size());
  advance(1000ms);
  // The focus moves while the recording is still running, so the paste goes to a window other than
  // the one the dictation began in.
  ASSERT_TRUE(focusWindow(*receivingWindow));
  app->toggleHandsFreeDictation();
  ASSERT_TRUE(received.waitForText(QStringLiteral("Meet at noon "), 10s)) << received.transcript().toStdString();
  // The text must not reach the first window at all, not even in addition to the second.
  EXPECT_EQ(started.text(), "");

  ASSERT_TRUE(TestEnvironment::waitUntil([] { return !storedHistory().isEmpty(); }));
  const QList<TranscriptEntry> stored = storedHistory();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.front().text, "Meet at noon ");
  EXPECT_EQ(stored.front().sourceAppBundleId, QStringLiteral("zoved_mail"));
  EXPECT_EQ(stored.front().sourceAppBundleId, job->record->sourceAppBundleId);
  EXPECT_EQ(stored.front().sourceAppName, job->record->sourceAppName);
}

// No finished text is lost from the history: one pasted is stored once,
// and one still waiting in the queue behind an earlier dictation when
// Zoved quits is stored at the quit, under the application it was
// dictated in rather than the one in front by then.
TEST_F(DictationAppTest, ATextStillWaitingInTheQueueAtQuitIsKeptInTheHistory) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the test display";
  // Stored before the new RemoteConfig is installed below, so that the instance the app works with
  // is created with the queue flag already in place.
  CoreSettings::shared().setRemoteConfigPayload(
      R"({"flags":{"events.send_info":true,"dictation.queue.enabled":true}})");
  SharedInstances::install<RemoteConfig>(std::make_unique<RemoteConfig>());
  TextReceiver notes;
  const std::optional<RunningApplication> notesWindow = startStayingReceiver(notes, QStringLiteral("zoved_notes"));
  ASSERT_TRUE(notesWindow.has_value()) << notes.transcript().toStdString();
  TextReceiver mail;
  const std::optional<RunningApplication> mailWindow = startStayingReceiver(mail, QStringLiteral("zoved_mail"));
  ASSERT_TRUE(mailWindow.has_value()) << mail.transcript().toStdString();
  signIn();
  startApp();
  std::vector<QString> finished;
  // Sits in a late slot and serves as a marker: an entry in this list means that a text is through
  // recognition and clean-up, whether or not it could be pasted yet.
  app->registerPipelineStage(TextPipeline::Slot::fileNameCorrection,
                             std::make_shared<RecordingStage>("done", finished));
  const std::vector<float> speech(16000, 0.5F);
  // One complete hands-free dictation. The ASSERT inside ends just the lambda, so the checks after
  // each call have to notice a dictation that did not start.
  const auto dictate = [&](const char* text) {
    bridge->outcome = TranscribeOutcome{QString::fromUtf8(text), TranscribeReason::success, std::nullopt, std::nullopt};
    app->toggleHandsFreeDictation();
    ASSERT_TRUE(app->isRecording());
    app->handleAudioBuffer(speech.data(), speech.size());
    advance(1000ms);
    app->toggleHandsFreeDictation();
  };
  ASSERT_TRUE(focusWindow(*notesWindow));

  dictate("pasted once");
  ASSERT_TRUE(notes.waitForText(QStringLiteral("Pasted once "), 10s)) << notes.transcript().toStdString();

  // The first is still being recognised; the second's text waits behind it.
  bridge->holdNext = true;
  dictate("never answered");
  // Shows that the recognizer really kept the second clip. Had it been answered, nothing would be
  // left to wait behind.
  ASSERT_EQ(bridge->held.size(), 1U);
  dictate("still waiting");
  // Two entries out of three dictations: the pasted one and the last one. The held one never gets
  // this far, so the last text is finished and blocked by it alone.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return finished.size() == 2; }));
  TestEnvironment::processEvents();
  // Another window is brought to the front before quitting. If the app asked for the focused
  // window at shutdown, the waiting text would be filed under the mail window.
  ASSERT_TRUE(focusWindow(*mailWindow));
  const int stored = storedHistory().size();

  app->shutdown();
  // Measured against the number of rows before the quit, so the entry of the first, pasted text
  // cannot satisfy the wait.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return storedHistory().size() > stored; }));
  // Quitting stores the waiting text but pastes it nowhere: the first window has no more than
  // before, and the second stays empty.
  EXPECT_EQ(notes.text(), "Pasted once ");
  EXPECT_EQ(mail.text(), "");
  const QList<TranscriptEntry> history = storedHistory();
  ASSERT_EQ(history.size(), 2);
  // Counts exact matches, so a text stored at the paste and then again at the quit would give 2
  // and fail.
  const auto find = [&](const QString& text) {
    return std::ranges::count_if(history, [&](const TranscriptEntry& e) { return e.text == text; });
  };
  EXPECT_EQ(find(QStringLiteral("Pasted once ")), 1);
  EXPECT_EQ(find(QStringLiteral("Still waiting ")), 1);
  for (const TranscriptEntry& entry : history) {
    EXPECT_EQ(entry.sourceAppBundleId, QStringLiteral("zoved_notes")) << entry.text.toStdString();
  }
  // The recognition that never answered lets go of its dictation.
  bridge->held.clear();
  TestEnvironment::processEvents();
}

// Paste-last after a restart: nothing dictated yet, so the newest stored
// text goes into the focused application; with the switch off the history
// is not read.
TEST_F(DictationAppTest, PasteLastPastesTheNewestHistoryEntryOnlyWhileTheSwitchIsOn) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the test display";
  // The creation times are 10 and 20 seconds after the epoch, which makes "newest entry" the newer
  // one. Each append is waited for, so both rows exist before the app starts.
  for (const auto& [text, seconds] : {std::pair{"older entry", 10}, std::pair{"newest entry", 20}}) {
    QFuture<TranscriptHistoryResult<void>> appended = TranscriptHistoryDatabase::shared().append(
        TranscriptEntry{.id = QUuid::createUuid(),
                        .createdAt = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()),
                        .text = QString::fromUtf8(text)});
    appended.waitForFinished();
    ASSERT_TRUE(appended.result().has_value());
  }
  TextReceiver receiver;
  ASSERT_TRUE(receiver.start()) << receiver.transcript().toStdString();
  signIn();
  startApp();
  // Precondition for the rest: while a text dictated in this run existed, paste-last would have no
  // reason to turn to the history.
  ASSERT_FALSE(app->lastTranscriptText().has_value());

  std::vector<PasteLatestTranscriptOutcome> outcomes;
  // Rows exist and are still not used, so the outcome is the same as for an empty history. Once
  // the switch is on again, the identical call inserts the newest text.
  TranscriptHistorySettings::shared().setStorageEnabled(false);
  app->pasteLatestTranscriptIntoFocusedApp(QStringLiteral("menu_bar"),
                                           [&](PasteLatestTranscriptOutcome outcome) { outcomes.push_back(outcome); });
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcomes.size() == 1; }));
  EXPECT_EQ(outcomes.back(), PasteLatestTranscriptOutcome::noTranscripts);

  TranscriptHistorySettings::shared().setStorageEnabled(true);
  app->pasteLatestTranscriptIntoFocusedApp(QStringLiteral("menu_bar"),
                                           [&](PasteLatestTranscriptOutcome outcome) { outcomes.push_back(outcome); });
  EXPECT_TRUE(receiver.waitForText(QStringLiteral("newest entry"), 10s)) << receiver.transcript().toStdString();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcomes.size() == 2; }));
  EXPECT_EQ(outcomes.back(), PasteLatestTranscriptOutcome::inserted);

  // A key still down past the wait (the shortcut's own): nothing is sent,
  // the text stays on the clipboard, and the capsule says so.
  WatchedCapsule watched;
  app->facade().setIndicator(std::make_shared<IndicatorPresenter>(watched));
  const auto unwatched = qScopeGuard([&] { app->facade().setIndicator(std::make_shared<DictationIndicator>()); });
  // Shortened from 2 seconds to keep the test quick. The value belongs to the shared instance, so
  // the guard puts it back for the tests that follow.
  SyntheticKeys::shared().modifierReleaseWait = 300ms;
  const auto resetWait = qScopeGuard([] { SyntheticKeys::shared().modifierReleaseWait = 2000ms; });
  // Emptied so that the last check can tell a new paste from the text inserted above.
  ASSERT_TRUE(receiver.clear());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode v = XKeysymToKeycode(display, XK_v);
  XTestFakeKeyEvent(display, v, True, 0);
  // XSync returns after the server has processed the press, so the key is certain to be down when
  // the paste looks at the keyboard. A mere flush would leave that to chance.
  XSync(display, False);
  app->pasteLatestTranscriptIntoFocusedApp(QStringLiteral("shortcut"),
                                           [&](PasteLatestTranscriptOutcome outcome) { outcomes.push_back(outcome); });
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcomes.size() == 3; }, 10s));
  // The server would otherwise keep the key down beyond this test, and later pastes would find it
  // held.
  XTestFakeKeyEvent(display, v, False, 0);
  XSync(display, False);
  XCloseDisplay(display);
  EXPECT_EQ(outcomes.back(), PasteLatestTranscriptOutcome::leftOnClipboard);
  const QString why = ErrorMessageCatalog::shared().message(QStringLiteral("keys_held"));
  // Searched for rather than compared with the whole list, since the test is interested in the
  // reason and not in the looks around it.
  EXPECT_NE(std::ranges::find(watched.looks, "error " + why), watched.looks.end());
  // The event says how each paste-last ended. Each event is a request of
  // its own, and requests in flight together may reach the service in
  // either order.
  QStringList said;
  EXPECT_TRUE(TestEnvironment::waitUntil([&] {
    // The condition runs repeatedly and each run reads all events again, so the list must start
    // empty or earlier rounds would be counted twice.
    said.clear();
    for (const QJsonObject& event : events(QStringLiteral("paste_last_transcript_triggered"))) {
      const QJsonObject p = event.value("properties").toObject().isEmpty() ? event : event.value("properties").toObject();
      // An outcome without a reason leaves two spaces in a row: "inserted", an empty reason and
      // "menu_bar" give "inserted  menu_bar". The expected strings below contain that double
      // space.
      said << p.value("outcome").toString() + u' ' + p.value("reason").toString() + u' ' + p.value("source").toString();
    }
    return said.size() == 3;
  }));
  // Sorting takes the order of arrival out of the comparison.
  said.sort();
  EXPECT_EQ(said, (QStringList{"inserted  menu_bar", "left_on_clipboard keys_held shortcut", "no_transcripts  menu_bar"}));
  // The condition never holds, so this is a fixed wait of 300 ms. It gives a paste that should not
  // happen the time to show itself before the window is read.
  TestEnvironment::waitUntil([] { return false; }, 300ms);
  EXPECT_FALSE(receiver.text().contains("newest entry")) << receiver.text().toStdString();
}

// The application a dictation goes to has one name everywhere: the one the
// typing statistics give the keys that follow the paste.
TEST_F(DictationAppTest, APasteIntoFirefoxThenADeleteCountsAsCorrectedUnderItsCanonicalIdentifier) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the test display";
  TextReceiver receiver;
  // Sets the instance name of the window to firefox while its class stays that of the receiver.
  // The app has to derive the canonical identifier from this, and the job's name below still shows
  // the class.
  ASSERT_TRUE(receiver.start(10s, {"-name", "firefox"})) << receiver.transcript().toStdString();
  CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true,"typing_stats.enabled":true}})");
  signIn();
  KeyActivityReporter& reporter = KeyActivityReporter::shared();
  reporter.start();
  ASSERT_TRUE(reporter.engine());
  // The statistics need to know the front window before the paste; otherwise the delivered text
  // has no application to be counted under.
  reporter.tickNow();  // the receiver is in front
  startApp();
  bridge->outcome =
      TranscribeOutcome{QStringLiteral("hello firefox"), TranscribeReason::success, std::nullopt, std::nullopt};
  app->toggleHandsFreeDictation();
  std::shared_ptr<DictationJob> job = app->currentJob();
  const std::vector<float> speech(16000, 0.5F);
  app->handleAudioBuffer(speech.data(), speech.size());
  advance(1000ms);
  app->toggleHandsFreeDictation();
  ASSERT_TRUE(receiver.waitForText("Hello firefox ", 10s)) << receiver.transcript().toStdString();
  // The paste ends once the window's read of it is seen.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->facade().lastTranscript().has_value(); }));
  ASSERT_TRUE(job->record);
  EXPECT_EQ(job->record->sourceAppBundleId, "org.mozilla.firefox");
  // The upload is a separate path from the field itself, and the start event below is a third one.
  // All of them must use the same identifier, or one dictation would be spread over two
  // applications.
  EXPECT_EQ(job->record->toSessionJSON(currentUploadSettings()).value("source_bundle_id").toString(), "org.mozilla.firefox");
  EXPECT_EQ(job->sourceAppName, "zoved_text_receiver");  // the window's own class
  ASSERT_TRUE(eventually("dictation_start_success"));
  EXPECT_EQ(events("dictation_start_success").front().value("properties").toObject().value("source_app_bundle_id"),
            "org.mozilla.firefox");

  // The user deletes a word right after the paste.
  reporter.tickNow();
  // Put straight into the ring in place of a real key press. The clock is the statistics' own, so
  // the key falls right after the paste and counts as a correction of it.
  reporter.engine()->ring().push({KeyKind::deleteKey, 0, KeyActivityClock::now()});
  // Closes what is still being counted, and the wait after it lets the engine finish its work. A
  // snapshot taken earlier could lack the dictation.
  reporter.engine()->closeAll();
  reporter.engine()->waitUntilIdle();
  DailyAppCounts counts;
  // If the identifier is absent on each day, counts keeps its default values and the first check
  // below fails, so a wrong name cannot slip through.
  for (const DayRecord& day : reporter.engine()->storeSnapshot().days) {
    if (auto it = day.apps.find("org.mozilla.firefox"); it != day.apps.end()) counts = it->second;
  }
  EXPECT_EQ(counts.dictationsCorrected, 1);
  EXPECT_EQ(counts.dictationsUntouched, 0);
}

// The whole road of one push-to-talk dictation on the test session: the
// receiver's line edit has the focus, jfk.wav plays into the selected
// microphone while XTest holds Right Control, the router answers a fixed
// transcript, and the text arrives after the rule pipeline with the
// clipboard as it was.
namespace {

// Recognition goes to the cloud; the device part (no model can ship here)
// only lets all audio through its voice filter.
class PassThroughBridge : public ScriptedBridge {
 public:
  QCoro::Task<VadFilterResult> vadFilter(std::vector<float> samples) override {
    // Gives back all samples with empty diagnostics, so the router receives the complete recording
    // and no voice detection model is needed.
    co_return VadFilterResult{std::move(samples), DecodeDiagnostics{}};
  }
};

// Signed in with usage data shared; recognition goes to the router.
void signInForCloudRecognition() {
  AccountSettings::shared().setShareUsageData(true);
  // The tokens have to be in the keyring before loadUserSession() is called, as the session is
  // built from them. The ASSERTs leave just this function, so the tests check HasFatalFailure()
  // after calling it or a helper that uses it.
  ASSERT_TRUE(KeychainManager::shared().save("access-7", "com.zoved.radodar", "access_token"));
  ASSERT_TRUE(KeychainManager::shared().save("refresh-7", "com.zoved.radodar", "refresh_token"));
  UserDefaults::standard().setString("user_email", "user@example.com");
  UserSessionManager::shared().loadUserSession();
  RecognitionSettings::setCloudWhisperEnabled(true);
}

// The router answers every recording with `transcript`, for a signed-in
// user whose recognition goes there.
void recogniseAs(TestService& service, const QString& transcript) {
  TestEnvironment::useTestService(service);
  // The JSON is put together by hand and the transcript is not escaped. A transcript with a
  // quotation mark or a backslash would make the answer invalid.
  service.script("POST", "/stt", ScriptedAnswer::json(200, QByteArray(R"({"text":")") + transcript.toUtf8() + "\"}"));
  signInForCloudRecognition();
}

// The default microphone hears what is played into `sink`.
void loadPlaybackMicrophone(PulseModules& modules, const QString& sink) {
  // The names are unique for each call, so devices of another test on the same server do not
  // collide with these.
  const QString source = PulseModules::uniqueName("e2e_mic");
  ASSERT_TRUE(modules.load("module-null-sink", {"sink_name=" + sink, "rate=16000", "channels=1"}));
  // The null sink swallows what is played, and its monitor is offered as a microphone with a
  // description of its own. The sink must be loaded first, because the monitor named as master
  // comes into being with it.
  ASSERT_TRUE(modules.load("module-remap-source", {"master=" + sink + ".monitor", "source_name=" + source,
                                                   "source_properties=\"device.description='E2E Microphone'\""}));
  ASSERT_TRUE(PulseModules::pactl({"set-default-source", source}));
}

// A signed-in dictation whose router answers `transcript`, with the rule
// formatting only, and a default microphone that hears what the returned
// sink plays.
QString setUpPlainDictation(TestService& service, PulseModules& modules, const QString& transcript) {
  // The function returns a value, and ASSERT works in void functions alone. Failures inside the
  // helpers are thus passed on by the caller's HasFatalFailure() check.
  recogniseAs(service, transcript);
  SmartFormattingSettings::setEnabled(false);
  const QString sink = PulseModules::uniqueName("e2e_sink");
  loadPlaybackMicrophone(modules, sink);
  return sink;
}

// What the pipeline makes of `transcript` with the rules' formatting.
QString plainlyFormatted(const QString& transcript) {
  // The order matters: rule formatting, then the clean-up, then the spacing at the end. It uses
  // the same functions as the app, so a comparison checks that the app applied them to the
  // transcript, not how good the rules are.
  return TextPostProcessing::ensureEndOfSessionSpacing(
      LocalCleanupEngine::shared()
          .clean(DeterministicSmartFormatting::format(transcript).text, LocalCleanupEngine::dynamicOptions())
          .cleanedText);
}

// Sends one half of a key press through a connection of its own. The key's state is kept by the X
// server, so it stays down after the connection is closed until a call with false; each press in a
// test needs its release.
void pressRightControl(bool down) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const std::optional<unsigned> code = KeyCodeMap::toX11(KeyListener::defaultPushToTalkKeyCode);
  ASSERT_TRUE(code.has_value());
  XTestFakeKeyEvent(display, *code, down ? True : False, 0);
  XFlush(display);
  XCloseDisplay(display);
}

}  // namespace

TEST(DictationEndToEnd, PushToTalkDictationArrivesInTheFocusedLineEdit) {
  // Real devices are needed here, so without them the test is skipped and not failed.
  if (!PulseModules::serverAvailable() || qgetenv("DISPLAY").isEmpty() || !TestEnvironment::privateKeyringAvailable()) {
    GTEST_SKIP() << "needs the display, PulseAudio and keyring of scripts/test";
  }
  const QString transcript = QStringLiteral("And so my fellow Americans, ask not what your country can do for you");
  TestService service;
  recogniseAs(service, transcript);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The router's language model punctuates the rule-formatted text.
  SmartFormattingSettings::setEnabled(true);
  // Has a comma after "so" and a full stop that the transcript lacks. The text in the window
  // therefore shows whether the model's answer or the plain rule formatting was used.
  const QString formatted = QStringLiteral("And so, my fellow Americans, ask not what your country can do for you.");
  service.script("POST", "/llm",
                 ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{
                                                                {"message", QJsonObject{{"role", "assistant"},
                                                                                        {"content", formatted}}}}}}})
                                               .toJson()));

  PulseModules modules;
  const QString sink = PulseModules::uniqueName("e2e_sink");
  loadPlaybackMicrophone(modules, sink);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  TextReceiver receiver;
  ASSERT_TRUE(receiver.start()) << receiver.transcript().toStdString();
  // Two formats, because giving back plain text alone would lose the formatting of what the user
  // had copied.
  const TextReceiver::Formats before{{"text/plain", "clipboard before"}, {"text/html", "<b>clipboard before</b>"}};
  ASSERT_TRUE(receiver.setClipboard(before));

  LogCapture logs;
  auto bridge = std::make_shared<PassThroughBridge>();
  DictationApp app(DictationApp::Dependencies{bridge, {}, {}});
  // Everything below goes through the facade: the hotkey's press and
  // release reach it from the key listener, and its signals tell the rest.
  Dictation& dictation = app.facade();
  WatchedCapsule watched;
  dictation.setIndicator(std::make_shared<IndicatorPresenter>(watched));
  std::vector<AppState> states;
  std::vector<std::pair<QString, QString>> settled;
  std::vector<float> levels;
  QObject::connect(&dictation, &Dictation::appStateChanged, [&](AppState state) { states.push_back(state); });
  QObject::connect(&dictation, &Dictation::jobSettled,
                   [&](const QString& sessionId, const QString& outcome) { settled.emplace_back(sessionId, outcome); });
  QObject::connect(&dictation, &Dictation::audioLevelChanged, [&](float rms) { levels.push_back(rms); });
  app.start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return dictation.engineState() == DictationEngineState::ready; }));
  // Waiting for exactly one entry fixes the starting point, so the complete list of states can be
  // compared at the end.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return states == std::vector<AppState>{AppState::ready}; }));

  // Real time applies here: the key must stay down for the whole threshold before isRecording()
  // turns true, and the wait below allows 3 seconds for it. Playback starts right after the press,
  // so the first words fall into the pre-roll.
  pressRightControl(true);
  QProcess player;
  player.start("paplay", {"--device=" + sink, QStringLiteral(ZOVED_SHARED_DIR "/audio/jfk.wav")});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return dictation.isRecording(); }, 3s));
  ASSERT_FALSE(watched.capsule.windows().empty());
  EXPECT_TRUE(watched.capsule.windows().front()->isVisible());
  EXPECT_EQ(watched.capsule.currentState(), BottomStatusIndicator::State::listening);
  TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 20s);
  // The player may be finished while the last samples are still on their way through the sound
  // server. This fixed wait lets them arrive before the key goes up.
  TestEnvironment::waitUntil([] { return false; }, 300ms);
  pressRightControl(false);

  // The model's answer goes through the clean-up and the spacing as well, so the expected text is
  // built from the answer in the same way.
  const QString expected = TextPostProcessing::ensureEndOfSessionSpacing(
      LocalCleanupEngine::shared().clean(formatted, LocalCleanupEngine::dynamicOptions()).cleanedText);
  EXPECT_TRUE(receiver.waitForText(expected, 15s)) << receiver.transcript().toStdString();
  EXPECT_EQ(service.requestCount("/stt"), 1U);
  const std::vector<RecordedRequest> formatting = service.requests("/llm");
  ASSERT_EQ(formatting.size(), 1U);
  EXPECT_EQ(formatting.front().header("authorization"), QByteArray("Bearer access-7"));
  // The second message of the request carries the text after the rule formatting, which shows that
  // the rules run before the language model and not instead of it.
  EXPECT_TRUE(QJsonDocument::fromJson(formatting.front().body)["messages"][1]["content"].toString().contains(
      DeterministicSmartFormatting::format(transcript).text));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !settled.empty(); }, 5s));
  // One session, one outcome. A second entry would mean that the same job had been settled twice.
  EXPECT_EQ(settled.size(), 1U);
  EXPECT_EQ(settled.front().second, "pasted");
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return watched.capsule.windows().empty(); }, 2s))
      << "the capsule goes after the paste";
  // Formatting is on: the capsule shows it between recognition and the paste.
  EXPECT_EQ(watched.looks, (std::vector<QString>{"listening", "transcribing", "formatting", "hide"}));
  EXPECT_EQ(dictation.lastTranscript(), expected);
  EXPECT_EQ(states, (std::vector<AppState>{AppState::ready, AppState::recording, AppState::processing, AppState::ready}));
  EXPECT_FALSE(levels.empty());
  EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.0F);
  // The clipboard is handed back about 1.2 s after the paste.
  TestEnvironment::waitUntil([] { return false; }, 2s);
  const std::optional<TextReceiver::Formats> after = receiver.clipboard();
  ASSERT_TRUE(after.has_value());
  // Asks that each earlier format is there again and allows others beside it.
  for (const auto& format : before) EXPECT_TRUE(after->contains(format)) << format.first.toStdString();
  EXPECT_TRUE(logs.contains("LATENCY session")) << logs.allText().toStdString();
  EXPECT_TRUE(logs.contains("backend: Cloud LLM (Cerebras) – success")) << logs.allText().toStdString();
  for (const Log::Record& r : logs.records()) {
    // Prints the measured line into the test output, where the timings of a real run can be read.
    if (r.message.startsWith("LATENCY session")) std::cout << r.message.toStdString() << std::endl;
  }

  // The history holds the pasted text, and paste-last pastes it again.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !storedHistory().isEmpty(); }));
  const QList<TranscriptEntry> stored = storedHistory();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.front().text, expected);
  std::optional<PasteLatestTranscriptOutcome> pasteLast;
  dictation.pasteLatestTranscript(QStringLiteral("shortcut"),
                                  [&](PasteLatestTranscriptOutcome outcome) { pasteLast = outcome; });
  // The line edit still holds the first paste, so a second one without clearing gives the same
  // text twice in a row.
  EXPECT_TRUE(receiver.waitForText(expected + expected, 10s)) << receiver.transcript().toStdString();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pasteLast.has_value(); }));
  EXPECT_EQ(pasteLast, PasteLatestTranscriptOutcome::inserted);
  app.shutdown();
}

// A memory saved in the Memory tab applies to the router's text before the
// paste, after the rules and the clean-up.
TEST(DictationEndToEnd, PushToTalkDictationArrivesWithTheStoredMemoriesApplied) {
  if (!PulseModules::serverAvailable() || qgetenv("DISPLAY").isEmpty() || !TestEnvironment::privateKeyringAvailable()) {
    GTEST_SKIP() << "needs the display, PulseAudio and keyring of scripts/test";
  }
  const QString transcript = QStringLiteral("Ask not what your country can do for you brb");
  TestService service;
  recogniseAs(service, transcript);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  SmartFormattingSettings::setEnabled(false);
  // The first memory replaces words in the middle of the sentence. The second is stored as "BRB"
  // while the transcript has "brb", so it applies only if case is ignored.
  ASSERT_EQ(MemoryViewModel().add(QStringLiteral("your country"), QStringLiteral("the Republic")),
            MemorySaveResult::saved());
  ASSERT_EQ(MemoryViewModel().add(QStringLiteral("BRB"), QStringLiteral("Be right back.")), MemorySaveResult::saved());

  PulseModules modules;
  const QString sink = PulseModules::uniqueName("e2e_sink");
  loadPlaybackMicrophone(modules, sink);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  TextReceiver receiver;
  ASSERT_TRUE(receiver.start()) << receiver.transcript().toStdString();

  // In place before the app exists, so no event of the dictation can be missed.
  RecordedTelemetry telemetry;
  DictationApp app(DictationApp::Dependencies{std::make_shared<PassThroughBridge>(), {}, {}});
  Dictation& dictation = app.facade();
  app.start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return dictation.engineState() == DictationEngineState::ready; }));

  pressRightControl(true);
  QProcess player;
  player.start("paplay", {"--device=" + sink, QStringLiteral(ZOVED_SHARED_DIR "/audio/jfk.wav")});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return dictation.isRecording(); }, 3s));
  TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 20s);
  TestEnvironment::waitUntil([] { return false; }, 300ms);
  pressRightControl(false);

  const QString spaced = TextPostProcessing::ensureEndOfSessionSpacing(
      LocalCleanupEngine::shared()
          .clean(DeterministicSmartFormatting::format(transcript).text, LocalCleanupEngine::dynamicOptions())
          .cleanedText);
  // Memories are applied last, to the text that already has its final spacing. Applied earlier,
  // the clean-up could alter the words the user has chosen for the replacement.
  const QString expected = MemoryExpansion::apply(spaced, ZovedMemoryStorage::loadEntries());
  // Guards the expectation itself: if no memory had been loaded, expected would equal the plain
  // text and the test would prove nothing about memories.
  ASSERT_TRUE(expected.contains(QStringLiteral("the Republic can do for you Be right back.")))
      << expected.toStdString();
  EXPECT_TRUE(receiver.waitForText(expected, 15s)) << receiver.transcript().toStdString();
  // The paste ends once the window's read of it is seen.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return dictation.lastTranscript() == expected; }))
      << dictation.lastTranscript().value_or("<none>").toStdString();
  // One event for the dictation, although two memories were applied to it.
  EXPECT_EQ(telemetry.named("memory_expansion_applied").size(), 1U);
  app.shutdown();
}

// The whole road on sway: a held key binding starts and ends push-to-talk
// through the command line, jfk.wav plays into the microphone, and the text
// lands in a native Wayland line edit and in foot (a terminal: pasted with
// Control+Shift+V, no Return), with the user's copy back on the clipboard.
TEST(DictationEndToEnd, OnSwayAHeldBindingDictatesIntoNativeWindows) {
  if (!PulseModules::serverAvailable() || qgetenv("DISPLAY").isEmpty() || !TestEnvironment::privateKeyringAvailable() ||
      !SwayDesktop::available()) {
    GTEST_SKIP() << "needs the display, PulseAudio, keyring and sway of scripts/test, wtype, wl-clipboard and foot";
  }
  const QString transcript = QStringLiteral("Ask not what your country can do for you");
  TestService service;
  PulseModules modules;
  const QString sink = setUpPlainDictation(service, modules, transcript);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  SwayDesktop sway;
  // Makes sure that the shared keys, clipboard and focus services are the Wayland ones. With the
  // X11 versions the test would say nothing about sway. The check comes after SwayDesktop has been
  // created.
  ASSERT_NE(dynamic_cast<WtypeSyntheticKeys*>(&SyntheticKeys::shared()), nullptr);
  ASSERT_NE(dynamic_cast<WlClipboardPasteboard*>(&Pasteboard::shared()), nullptr);
  ASSERT_NE(dynamic_cast<SwayFocusedWindow*>(&FocusedWindow::shared()), nullptr);
  ASSERT_TRUE(sway.bindPushToTalk());

  DictationApp app(DictationApp::Dependencies{std::make_shared<PassThroughBridge>(), {}, {}});
  Dictation& dictation = app.facade();
  std::vector<QString> settled;
  QObject::connect(&dictation, &Dictation::jobSettled, [&](const QString&, const QString& outcome) {
    settled.push_back(outcome);
  });
  // Connected before the app starts, so the binding's commands have a dictation to reach by the
  // time it is pressed.
  ASSERT_TRUE(sway.listenFor(dictation));
  app.start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return dictation.engineState() == DictationEngineState::ready; }));

  // Holds the binding's keys while jfk.wav plays, then lets go.
  const auto dictate = [&] {
    // Copied again before each dictation, so each round checks for itself that the clipboard comes
    // back.
    ASSERT_TRUE(sway.copy("the user's copy"));
    sway.holdPushToTalk(sink, [&] { return dictation.isRecording(); });
  };

  TextReceiver receiver;
  ASSERT_TRUE(receiver.startOnWayland(sway.display())) << receiver.transcript().toStdString();
  // The window appears some time after its process has started. Dictating earlier would send the
  // text to whatever had the focus then.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    const auto front = sway.front();
    return front && front->processIdentifier == receiver.processId();
  }));
  dictate();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const QString expected = plainlyFormatted(transcript);
  EXPECT_TRUE(receiver.waitForText(expected, 15s)) << receiver.transcript().toStdString();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return settled.size() == 1; }, 5s));
  EXPECT_EQ(settled.front(), "pasted");
  // The user's copy comes back about 1.2 s after the paste.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sway.clipboard() == "the user's copy"; }, 4s))
      << sway.clipboard().toStdString();

  // A terminal: a plain reader of its input shows exactly what arrived.
  const QString received = QDir(qEnvironmentVariable("ZOVED_TEST_SWAY_DIR")).filePath("foot-" + QUuid::createUuid().toString(QUuid::Id128));
  QProcess foot;
  QProcessEnvironment footEnvironment = QProcessEnvironment::systemEnvironment();
  footEnvironment.remove("DISPLAY");
  foot.setProcessEnvironment(footEnvironment);
  // Without -icanon the terminal would hold the text back until a Return, and none is sent. With
  // echo and line editing off, the file receives the bytes as they arrive, and exec lets cat take
  // the shell's place.
  foot.start("foot", {"sh", "-c", "stty -icanon -echo; exec cat > " + received});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    const auto front = sway.front();
    return front && front->desktopFileId == "foot";
  }, 10s));
  dictate();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return settled.size() == 2; }, 15s));
  EXPECT_EQ(settled.back(), "pasted");
  ASSERT_TRUE(dictation.lastTranscript().has_value());
  QByteArray typed;
  // The file is read anew at each poll, since cat may write the text in pieces. Comparing bytes
  // also covers the trailing space and any stray control characters.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] {
    QFile file(received);
    typed = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return typed == dictation.lastTranscript()->toUtf8();
  }, 5s)) << typed.toStdString();
  EXPECT_FALSE(typed.contains('\r') || typed.contains('\n')) << "no Return was pressed";
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sway.clipboard() == "the user's copy"; }, 4s));
  foot.terminate();
  foot.waitForFinished(3000);
  QFile::remove(received);
  app.shutdown();
}

// Where the desktop's portal binds Zoved's shortcuts (KDE Plasma, GNOME 48
// and later, Hyprland), its Activated and Deactivated hold push-to-talk as
// the application wires them: the whole dictation, into a window on the
// test display (XWayland's, say), through the real controller and pipeline.
TEST(DictationEndToEnd, ThePortalsActivatedAndDeactivatedHoldAPushToTalkDictation) {
  if (!PulseModules::serverAvailable() || qgetenv("DISPLAY").isEmpty() || !TestEnvironment::privateKeyringAvailable()) {
    GTEST_SKIP() << "needs the display, PulseAudio and keyring of scripts/test";
  }
  const QString transcript = QStringLiteral("Ask not what your country can do for you");
  TestService service;
  PulseModules modules;
  const QString sink = setUpPlainDictation(service, modules, transcript);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  TextReceiver receiver;
  ASSERT_TRUE(receiver.start()) << receiver.transcript().toStdString();

  // Registered on the bus before the portal client starts, so that its first request finds someone
  // to answer. The trigger given here is what the client must report as its description.
  FakeInputPortal fake({.version = 2, .bindResponse = 0, .triggers = {{"push-to-talk", "Ctrl+Alt+D"}}});
  ASSERT_TRUE(fake.isRegistered());
  DictationApp app(DictationApp::Dependencies{std::make_shared<PassThroughBridge>(), {}, {}});
  Dictation& dictation = app.facade();
  std::vector<QString> settled;
  QObject::connect(&dictation, &Dictation::jobSettled, [&](const QString&, const QString& outcome) {
    settled.push_back(outcome);
  });
  CommandLineActions actions({});
  actions.attach(&dictation);
  GlobalShortcutsPortal& portal = GlobalShortcutsPortal::shared();
  // The chain runs from the portal's signal to the command line actions and on to the facade. It
  // is connected before start(), so a shortcut that is pressed as soon as it is bound has
  // somewhere to go.
  PortalShortcutActions::connect(portal, actions);
  portal.start(PortalShortcutActions::shortcuts());
  app.start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return dictation.engineState() == DictationEngineState::ready; }));
  // Binding takes several exchanges over the bus. A press before it is complete would not belong
  // to any bound shortcut.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return portal.state() == GlobalShortcutsPortal::State::bound; }));
  EXPECT_EQ(portal.triggerDescription("push-to-talk"), "Ctrl+Alt+D");

  fake.press("push-to-talk");
  QProcess player;
  player.start("paplay", {"--device=" + sink, QStringLiteral(ZOVED_SHARED_DIR "/audio/jfk.wav")});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return dictation.isRecording(); }, 3s));
  TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 20s);
  TestEnvironment::waitUntil([] { return false; }, 300ms);
  EXPECT_TRUE(dictation.isRecording()) << "held until the desktop says the shortcut went up";
  fake.release("push-to-talk");

  const QString expected = plainlyFormatted(transcript);
  EXPECT_TRUE(receiver.waitForText(expected, 15s)) << receiver.transcript().toStdString();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !settled.empty(); }, 5s));
  EXPECT_EQ(settled, std::vector<QString>{"pasted"});
  EXPECT_EQ(service.requestCount("/stt"), 1U);
  app.shutdown();
}

namespace {

// A recognizer that keeps every clip: the transcription never ends.
class HeldClipBridge : public ScriptedBridge {
 public:
  // Stores the completion and never calls it, so a dictation stays in its processing state for as
  // long as the test wants. The scripted outcome of the base class plays no part here.
  void transcribeClip(std::vector<float> samples, bool, ClipCompletion completion) override {
    clipSamples = samples.size();
    held.push_back(std::move(completion));
  }
  // Hides the member of the same name in the base class. Code that reaches the bridge through a
  // ScriptedBridge pointer would see the other, empty vector.
  std::vector<ClipCompletion> held;
};

// Gives no value if pactl fails, which equals neither true nor false, so both kinds of check fail
// instead of reading an error as "not muted".
std::optional<bool> sinkMutedPerPactl() {
  const auto out = PulseTest::pactl({QStringLiteral("get-sink-mute"), QString::fromUtf8(PulseTest::sinkName())});
  if (!out) return std::nullopt;
  return out->contains(QStringLiteral("yes"));
}

}  // namespace

// Quitting while a dictation is still with the recognizer gives the output
// back at once, not when (or if) that transcription ends.
TEST_F(DictationAppTest, ShutdownMidTranscriptionUnmutesTheOutputFirst) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  const QString sink = QString::fromUtf8(PulseTest::sinkName());
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-default-sink"), sink}));
  // Starts from a sink that is known to be unmuted. If it were already muted, the check after the
  // start would pass without the app having done anything.
  ASSERT_TRUE(PulseTest::pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("0")}));
  AudioInterruptionManager::setMode(AudioInterruptionMode::mute);
  signIn();
  auto held = std::make_shared<HeldClipBridge>();
  // Built here and not by startApp(), because that would put in a bridge that answers at once and
  // leave no time in which the transcription is pending.
  app = std::make_unique<DictationApp>(DictationApp::Dependencies{held, {}, {}});
  app->start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->engineState() == DictationApp::EngineState::ready; }));

  app->toggleHandsFreeDictation();
  ASSERT_TRUE(app->isRecording());
  EXPECT_EQ(sinkMutedPerPactl(), true);
  const std::vector<float> speech(16000, 0.5F);
  app->handleAudioBuffer(speech.data(), speech.size());
  advance(1000ms);
  app->toggleHandsFreeDictation();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !held->held.empty(); }));
  EXPECT_EQ(sinkMutedPerPactl(), true);  // the hold lasts until the text is delivered

  app->shutdown();
  // Checked straight after shutdown(), while the completion is still held. If the unmuting
  // depended on the end of the transcription, the sink would still be muted at this point.
  EXPECT_EQ(sinkMutedPerPactl(), false);
  EXPECT_EQ(AudioInterruptionManager::shared().holderCount(), 0);
  // Run whatever the checks above found, so a failure does not leave the shared server muted for
  // the next test.
  PulseTest::pactl({QStringLiteral("set-sink-mute"), sink, QStringLiteral("0")});
  // A recogniser that drops what it held ends the transcription with no
  // text; it also lets go of the dictation, which held the recogniser.
  held->held.clear();
  TestEnvironment::processEvents();
}

namespace {

// No model file to load, as on a fresh Linux install (none ships).
class ModelLessBridge : public ScriptedBridge {
 public:
  // Failing to initialize together with isModelLoaded() being false is the missing-model case. The
  // cloud engine must start in spite of it, and the on-device one must refuse.
  QCoro::Task<bool> initialize() override { co_return false; }
  QCoro::Task<bool> reinitialize() override { co_return false; }
  bool isModelLoaded() const override { return false; }
};

// The model store of the test service serves `file` with the whisper.cpp
// test model's bytes and their digest.
void serveTestModel(TestService& service, const QString& file) {
  QFile model(QStringLiteral(ZOVED_SHARED_DIR "/models/for-tests-ggml-tiny.en.bin"));
  ASSERT_TRUE(model.open(QIODevice::ReadOnly));
  const QByteArray bytes = model.readAll();
  // Computed from the bytes that are served, so the published checksum fits whatever test model
  // lies in the shared directory.
  const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  service.script("GET", "/models/checksums.json",
                 ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{file, QString::fromLatin1(digest)}}).toJson()));
  // The helper for JSON answers is used for its status and body; the content type is then changed
  // to the one for binary data.
  ScriptedAnswer answer = ScriptedAnswer::json(200, bytes);
  answer.contentType = "application/octet-stream";
  service.script("GET", "/models/" + file, answer);
}

// A download as the download sheet or the prefetch starts one.
QCoro::Task<> downloadInto(QString modelId, std::shared_ptr<std::optional<ModelManager::DownloadResult>> out) {
  *out = co_await ModelManager::shared().downloadModel(modelId);
}

}  // namespace

TEST(DictationEngineState, FollowsTheAudioAndTheModelOnlyWhereTheEngineNeedsIt) {
  using Model = DictationApp::ModelStatus;
  using Audio = DictationApp::AudioStatus;
  using Engine = DictationEngineState;
  // Where the model is needed, a failure on either side gives a failed engine, and anything
  // unfinished gives loading. A missing model counts as loading, because it may still be
  // downloaded. Where it is not needed, the result follows the audio alone: a failed model with
  // ready audio is ready.
  const struct {
    Model model;
    Audio audio;
    bool needsModel;
    Engine expected;
  } cases[] = {
      {Model::loaded, Audio::ready, true, Engine::ready},
      {Model::missing, Audio::ready, true, Engine::loading},
      {Model::loading, Audio::ready, true, Engine::loading},
      {Model::failed, Audio::ready, true, Engine::initializationFailed},
      {Model::loaded, Audio::waiting, true, Engine::loading},
      {Model::loaded, Audio::failed, true, Engine::initializationFailed},
      // Cloud recognition: the model does not matter, the microphone does.
      {Model::missing, Audio::ready, false, Engine::ready},
      {Model::failed, Audio::ready, false, Engine::ready},
      {Model::loading, Audio::ready, false, Engine::ready},
      {Model::missing, Audio::loading, false, Engine::loading},
      {Model::missing, Audio::failed, false, Engine::initializationFailed},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the three inputs are printed as numbers to show which row
    // failed.
    EXPECT_EQ(DictationApp::deriveEngineState(c.model, c.audio, c.needsModel), c.expected)
        << int(c.model) << " " << int(c.audio) << " " << c.needsModel;
  }
}

// Each reason a held key starts nothing reaches the capsule in the
// catalogue's words and the facade's signal; the cloud engine starts
// without an on-device model.
TEST_F(DictationAppTest, RefusedStartsAreShownInTheCataloguesWords) {
  // Each refusing row lacks one thing and has the others it needs, so the reason that comes back
  // can be traced to that one. The last row lacks the model alone and starts anyway, since
  // recognition is set to the cloud.
  const struct Case {
    const char* name;
    bool microphone;
    bool accessibility;
    bool signedIn;
    bool cloud;
    bool hasModel;
    std::optional<QString> reason;  // none: the dictation starts
  } cases[] = {
      {"no input access", true, false, true, true, true, "no_input_access"},
      {"no microphone", false, true, true, true, true, "no_microphone"},
      {"signed out", true, true, false, true, true, "not_signed_in"},
      {"on-device without a model", true, true, true, false, false, "model_not_ready"},
      {"cloud without a model", true, true, true, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is shared by all cases. Without signing out first, the "signed out" row would
    // still have the user of the row before it.
    UserSessionManager::shared().logout();
    if (c.signedIn) signIn();
    RecognitionSettings::setCloudWhisperEnabled(c.cloud);
    std::shared_ptr<ScriptedBridge> recognizer = c.hasModel ? makeBridge() : std::make_shared<ModelLessBridge>();
    // A new controller for each row, separate from the fixture's app, so nothing refused or
    // recorded in one row can influence the next.
    DictationApp controller(DictationApp::Dependencies{recognizer, [&] { return c.microphone; },
                                                       [&] { return c.accessibility; }});
    WatchedCapsule watched;
    controller.facade().setIndicator(std::make_shared<IndicatorPresenter>(watched));
    std::vector<std::pair<QString, QString>> refused;
    QObject::connect(&controller.facade(), &Dictation::startRefused,
                     [&](const QString& reason, const QString& message) { refused.emplace_back(reason, message); });
    controller.start();
    // Waits for the model's own status and not for the engine to be ready, which several rows
    // never reach. Pressing while it is still loading could give a different reason from the one
    // expected.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return controller.modelStatus() != DictationApp::ModelStatus::loading; }));
    // Without the microphone permission the audio would not become ready, so waiting for it in
    // that row would end in a timeout.
    if (c.microphone) {
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return controller.audioStatus() == DictationApp::AudioStatus::ready; }));
    }

    controller.handlePushToTalkPressed();
    advance(600ms);
    if (!c.reason) {
      EXPECT_TRUE(controller.isRecording());
      EXPECT_TRUE(refused.empty());
      // Ends the running session before the key goes up, so the release below has no recording to
      // stop in this row.
      controller.handleEscapePressed();
    } else {
      EXPECT_FALSE(controller.isRecording());
      const QString text = ErrorMessageCatalog::shared().message(*c.reason);
      // Exactly one signal, although the press and its release both follow. The facade gives the
      // reason as a key together with the catalogue's text, and the capsule shows the same text.
      ASSERT_EQ(refused.size(), 1U);
      EXPECT_EQ(refused.front(), std::make_pair(*c.reason, text));
      EXPECT_NE(std::find(watched.looks.begin(), watched.looks.end(), "error " + text), watched.looks.end());
    }
    controller.handlePushToTalkReleased();
    controller.shutdown();
  }
}

// Without a screen for the capsule the reason goes to the desktop's
// notification server.
TEST_F(DictationAppTest, ARefusalNoCapsuleCanShowBecomesADesktopNotification) {
  FakeNotificationServer server;
  ASSERT_TRUE(server.registered());
  startApp();
  // An empty list of screens leaves the capsule nowhere to appear. The user is deliberately not
  // signed in, so the press has a reason to be refused.
  WatchedCapsule screenless([] { return std::vector<QRect>(); });
  app->facade().setIndicator(std::make_shared<IndicatorPresenter>(screenless));
  const auto detach = qScopeGuard([&] { app->facade().setIndicator(nullptr); });
  app->handlePushToTalkPressed();
  advance(600ms);
  app->handlePushToTalkReleased();
  const QString text = ErrorMessageCatalog::shared().message("not_signed_in");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !server.shown.empty(); }, 5s));
  EXPECT_EQ(server.shown, (std::vector<std::pair<QString, QString>>{{"Dictation did not start", text}}));
  // Nothing was asked of the capsule at all, so the choice for the notification was made
  // beforehand and not after a failed attempt to show the message.
  EXPECT_TRUE(screenless.looks.empty());
}

// The real recognizer with no model on disk: the cloud engine is ready, an
// engine change to on-device waits for a model without a restart, a
// permission change alone never makes it ready, and the model a download
// brings is loaded at once.
TEST_F(DictationAppTest, AModelThatArrivesLaterIsLoadedWithoutARestart) {
  // Points the model downloads at the test service, so the manager fetches the checksums and the
  // file from what serveTestModel() sets up further down.
  CoreSettings::shared().setRemoteConfigPayload(
      QJsonDocument(QJsonObject{{"flags", QJsonObject{{"events.send_info", true}}},
                                {"settings", QJsonObject{{"models.base_url", service.baseUrl() + "/models/"}}}})
          .toJson());
  RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
  signIn();
  RecognitionSettings::setCloudWhisperEnabled(true);
  // Takes the default dependencies and so the real recognizer, which is what makes the loading
  // after the download meaningful.
  DictationApp controller;
  controller.start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return controller.engineState() == DictationEngineState::ready; }));
  EXPECT_EQ(controller.modelStatus(), DictationApp::ModelStatus::missing);

  RecognitionSettings::setCloudWhisperEnabled(false);
  TestEnvironment::processEvents();
  // The same missing model that did not matter for the cloud now holds the engine back. It reads
  // as loading and not as failed, as the model can still arrive.
  EXPECT_EQ(controller.engineState(), DictationEngineState::loading);
  NotificationCenter::defaultCenter().post(NotificationName::permissionStateChanged);
  // A fixed wait, because the test is for something that must not happen: the engine becoming
  // ready just because the permissions were looked at again.
  TestEnvironment::waitUntil([] { return false; }, 300ms);
  EXPECT_EQ(controller.engineState(), DictationEngineState::loading);

  const QString modelId = ModelManager::readSelectedModelId();
  serveTestModel(service, ModelManager::filename(modelId));
  ASSERT_FALSE(HasFatalFailure());
  // Held by a shared pointer because the download runs on as a coroutine. Its own copy of the
  // pointer keeps the place for the result valid, even if the test ends before the download does.
  auto downloaded = std::make_shared<std::optional<ModelManager::DownloadResult>>();
  downloadInto(modelId, downloaded);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return downloaded->has_value(); }, 10s));
  // The outer optional says that the download has ended, this inner one that it has succeeded. A
  // wrong digest or a failed request would be caught here.
  ASSERT_TRUE(downloaded->value().has_value());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return controller.engineState() == DictationEngineState::ready; }, 10s));
  EXPECT_EQ(controller.modelStatus(), DictationApp::ModelStatus::loaded);
  controller.shutdown();
}

TEST_F(DictationAppTest, TheMicrophoneCapturesVoiceProcessedWhereTheShippedMeetingRulesSaySo) {
  if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
  // Voice processing is shipped on for built-in microphones of more than two
  // channels: an array microphone, not a plain stereo one.
  struct Case {
    QString channelMap;
    QString line;
  };
  const Case cases[] = {
      {"front-left,front-right,rear-left,rear-right", "DICT_MIC_MODE mode=voiceProcessed channels=4 builtin=1"},
      {"front-left,front-right", "DICT_MIC_MODE mode=raw channels=2 builtin=1"},
  };
  // Not started: the recording is made directly through the app's audio input, so no recognizer or
  // session takes part.
  app = std::make_unique<DictationApp>(DictationApp::Dependencies{makeBridge(), {}, {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    PulseModules modules;
    const QString sink = PulseModules::uniqueName("zoved_app_mic_sink");
    const QString source = PulseModules::uniqueName("zoved_app_mic");
    ASSERT_TRUE(modules.load("module-null-sink", {"sink_name=" + sink, "channel_map=" + c.channelMap}));
    // The form factor "internal" is what makes the device count as built in. Both rows use it, so
    // the number of channels, four against two, is the one difference between them.
    ASSERT_TRUE(modules.load("module-remap-source", {"master=" + sink + ".monitor", "source_name=" + source,
                                                     "source_properties=\"device.form_factor=internal\""}));
    // The new devices must be in the list before the selection asks for the built-in microphone,
    // or it could not find them.
    MicrophoneRoutingManager::shared().refreshDeviceListQuietly();
    MicrophoneRoutingManager::shared().setSavedSelection(MicrophoneSelection::builtInSelection());

    LogCapture logs;
    app->audioInput().startRecording();
    EXPECT_TRUE(app->audioInput().isRecording());
    // Shows that this test's source was recorded from, so the mode in the log belongs to the
    // channel layout under test.
    EXPECT_EQ(app->audioInput().sessionLockedUID(), source);
    app->audioInput().stopRecording();
    EXPECT_TRUE(logs.contains(c.line)) << logs.allText().toStdString();
    // Voice processing that was tried and failed would leave a reason in the log. Its absence
    // shows that raw mode in the stereo row was a choice and not a fallback.
    EXPECT_FALSE(logs.contains("reason=vp_failed"));
  }
}

// The meeting side reaches the hotkey and the call check through the
// facade: the meeting hotkey runs the toggle it set, also after the key
// listener restarted, and a delivered dictation asks which call
// application holds the microphone.
namespace {

// Another process taking the microphone as a call application would.
class DictationCallApp {
 public:
  explicit DictationCallApp(const QString& applicationID) {
    // parecord writes the recorded samples to its standard output. They are discarded, as just the
    // open recording stream with its application id matters.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(QStringLiteral("parecord"),
                   {QStringLiteral("--property=application.id=%1").arg(applicationID), QStringLiteral("--raw")});
    // Waits for the process to start, not for its stream to show up on the sound server. A test
    // has to poll the detector before it counts on the call being seen.
    process_.waitForStarted(5000);
  }
  ~DictationCallApp() {
    // Killing and then waiting makes sure that the microphone is free when the object is gone, so
    // the call does not reach into the next test. A process that has already ended has no id to
    // signal.
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(5000);
  }
  // The object owns a running process and kills it in its destructor, so it must not exist twice.
  DictationCallApp(const DictationCallApp&) = delete;
  DictationCallApp& operator=(const DictationCallApp&) = delete;

 private:
  QProcess process_;
};

}  // namespace

TEST_F(DictationAppTest, TheMeetingHotkeyRunsTheFacadesToggleAlsoAfterTheListenerRestarted) {
  using namespace TestKeys;
  bool accessibility = true;
  bridge = makeBridge();
  app = std::make_unique<DictationApp>(
      DictationApp::Dependencies{bridge, [] { return true; }, [&] { return accessibility; }});
  app->start();
  ASSERT_TRUE(app->keyListener().isRunning());
  MeetCacheSettings::shared().setSwitches({.meetingsEnabled = true});
  HotkeySettings::shared().setBinding(HotkeyRole::meeting, {Code::k, KeyEventFlags::control | KeyEventFlags::option});
  // The events carry the left-hand modifier keys, whereas the binding names control and option
  // without a side. The match must work across the two.
  const std::uint64_t held = Held::leftControl | Held::leftOption;
  const auto pressMeetingHotkey = [&] {
    // The events go straight to the listener, without a keyboard. Processing the event queue
    // afterwards gives an action that was put off to the main loop the chance to run.
    app->keyListener().handleEvent(down(Code::k, held));
    app->keyListener().handleEvent(up(Code::k, held));
    TestEnvironment::processEvents();
  };

  pressMeetingHotkey();  // nothing set: nothing happens
  int toggles = 0;
  // Set once and never again. The count of 2 at the end therefore shows that the toggle survived
  // the listener's stop and restart.
  app->facade().setMeetingToggle([&] { ++toggles; });
  pressMeetingHotkey();
  EXPECT_EQ(toggles, 1);

  const auto permission = [&](bool granted) {
    accessibility = granted;
    NotificationCenter::defaultCenter().post(NotificationName::permissionStateChanged);
    TestEnvironment::processEvents();
  };
  permission(false);
  ASSERT_FALSE(app->keyListener().isRunning());
  permission(true);
  ASSERT_TRUE(app->keyListener().isRunning());
  pressMeetingHotkey();
  EXPECT_EQ(toggles, 2);
}

TEST_F(DictationAppTest, ADictationDuringACallNamesTheCallApplicationInItsSessionRecord) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  signIn();
  startApp();
  const DetectionApp watched{QStringLiteral("com.example.Call"), QStringLiteral("Call")};
  // Atomic, because the provider runs on another thread and the test reads the flag from the main
  // one.
  std::atomic_bool askedOnMainThread = false;
  app->facade().setMeetingAppProvider([&] {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) askedOnMainThread = true;
    // The app's own identifier is passed along so that its own use of the microphone can be told
    // from that of a call.
    const auto found = MeetingAppDetector::currentMeetingApp({watched}, Bundle::main().bundleIdentifier());
    return found ? std::optional<QString>(found->name) : std::nullopt;
  });
  bridge->outcome =
      TranscribeOutcome{QStringLiteral("hello there"), TranscribeReason::success, std::nullopt, std::nullopt};
  const QString recordPath = QStringLiteral("/zoved/record-session");
  // One delivered dictation; the session part of the record it sent.
  const auto dictate = [&]() -> QJsonObject {
    // The number of records before the dictation is the mark to wait for. Without it the second
    // call would be satisfied by the first call's record.
    const std::size_t before = service.requestCount(recordPath);
    app->toggleHandsFreeDictation();
    const std::vector<float> speech(16000, 0.5F);
    app->handleAudioBuffer(speech.data(), speech.size());
    advance(1000ms);
    app->toggleHandsFreeDictation();
    // An empty object stands for a timeout, since ASSERT cannot be used in a lambda that returns a
    // value. The callers check for it before they look at the fields.
    if (!TestEnvironment::waitUntil([&] { return service.requestCount(recordPath) > before; })) return {};
    return eventBody(service.requests(recordPath).back()).value("session").toObject();
  };

  const QJsonObject alone = dictate();
  ASSERT_FALSE(alone.isEmpty());
  // Compared as a JSON value, so a missing field fails too; toBool() would turn it into false and
  // hide the gap.
  EXPECT_EQ(alone.value("in_meeting"), QJsonValue(false));
  EXPECT_FALSE(alone.contains("meeting_app"));

  // The id has ".helper" behind the watched "com.example.Call", as with a call application that
  // records from a child process. It must still be reported under the name "Call".
  DictationCallApp call(QStringLiteral("com.example.Call.helper"));
  // The stream needs a moment to appear on the sound server. Dictating before the detector can see
  // it would give a record without a call.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return MeetingAppDetector::currentMeetingApp({watched}, std::nullopt).has_value();
  }));
  const QJsonObject inCall = dictate();
  ASSERT_FALSE(inCall.isEmpty());
  EXPECT_EQ(inCall.value("in_meeting"), QJsonValue(true));
  EXPECT_EQ(inCall.value("meeting_app").toString(), "Call");
  EXPECT_FALSE(askedOnMainThread) << "the check runs off the main thread";
}
