/*
 * Drives the dictation app through whole continuous sessions: synthetic audio buffers go in, a
 * manual clock moves with them, and the results are read from the panel, the job record, the
 * tracked events, the history and the last transcript. A scripted bridge stands in for the
 * on-device recognizer and a test service answers the cloud requests, so a test decides what each
 * chunk returns. The usual order is to sign in, start the app, start a session, script the texts,
 * feed speech and then silence so that a chunk is cut, and stop. Two tests at the start check the
 * circuit breaker and the panel on their own.
 */
#include "account/keychain_manager.h"
#include "account/user_session_manager.h"
#include "core/remote_config.h"
#include "audio/audio_input.h"
#include "audio/microphone_routing_manager.h"
#include "dictation/continuous_cloud_circuit_breaker.h"
#include "dictation/continuous_transcription_panel.h"
#include "dictation/dictation.h"
#include "dictation/dictation_app.h"
#include "dictation/dictation_job.h"
#include "history/transcript_history_database.h"
#include "core/session_record.h"
#include "keyboard/key_listener.h"
#include "memory/memory_storage.h"
#include "platform/apps/application_identity.h"
#include "platform/focused_window.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "recognition/cloud_whisper_error.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_bridge.h"
#include "tests/support/manual_clock.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/support/text_receiver.h"
#include "tests/support/window_focus.h"
#include "ui/overlays/continuous_transcription_box.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "tests/dictation/dictation_fixture.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <deque>

namespace {

using namespace std::chrono_literals;

// 1600 samples in 0.1 s means 16,000 samples a second, so a bare 16000 in the size checks below is
// one second of audio.
constexpr std::size_t bufferSamples = 1600;  // 0.1 s

// The on-device recognizer without a model: each chunk answers with the
// next scripted text; a held chunk answers only when the test says so.
class ChunkBridge : public WhisperBridge {
 public:
  QCoro::Task<bool> initialize() override { co_return true; }
  QCoro::Task<bool> reinitialize() override { co_return true; }
  bool isModelLoaded() const override { return modelLoaded; }
  // Answers before returning, with whatever outcome the test has put in clipOutcome. The
  // push-to-talk and hands-free tests use this path; continuous sessions go through
  // transcribeChunk.
  void transcribeClip(std::vector<float> samples, bool, ClipCompletion completion) override {
    clipSamples.push_back(samples.size());
    completion(clipOutcome, 0.25);
  }
  // Takes its answer from the front of texts, so texts must be scripted in the order the chunks
  // will be cut. With the queue empty the chunk counts as no speech, which lets a final cut of
  // leftover silence add nothing.
  void transcribeChunk(std::vector<float> samples, ChunkCompletion completion) override {
    chunks.push_back(samples.size());
    std::optional<QString> text;
    if (!texts.empty()) {
      text = texts.front();
      texts.pop_front();
    }
    const TranscribeReason reason = text ? TranscribeReason::success : TranscribeReason::noSpeech;
    // The flag clears itself, so one chunk is held and the next is answered normally. The text has
    // already left the queue by now, which keeps the script in step however late the answer comes.
    if (holdNext) {
      holdNext = false;
      held = [completion, text, reason] { completion(text, reason); };
      return;
    }
    // The completion runs inside the call, so text recognised on the device is in the panel as
    // soon as feed() returns. Tests that go through the cloud have to wait for it instead.
    completion(text, reason);
  }
  void resetDecodeStateAsync() override {}
  void warmUp() override {}
  void requestWarmupAbort() override {}
  void shutdown() override {}

  bool modelLoaded = true;
  std::deque<QString> texts;
  std::vector<std::size_t> chunks;
  bool holdNext = false;
  // Holds the pending answer of the held chunk. The test calls it once to let the session go on.
  std::function<void()> held;
  TranscribeOutcome clipOutcome{std::nullopt, TranscribeReason::noSpeech, std::nullopt, std::nullopt};
  std::vector<std::size_t> clipSamples;
};

// A panel the "user" can edit.
class EditablePanel : public ContinuousTranscriptionPanel {
 public:
  void userEdit(const QString& text) { setText(text); }
};

class ContinuousDictationTest : public DictationFixture {
 protected:
  void SetUp() override {
    DictationFixture::SetUp();
    RecognitionSettings::setCloudWhisperEnabled(false);
  }

  // `deviceAudio` false: only the buffers the test feeds reach the
  // controller, not the test server's silent microphone.
  void startApp(bool deviceAudio = false) {
    // The test keeps its own share of the bridge, so it can script texts and read chunk sizes
    // while the app uses the same object.
    bridge = std::make_shared<ChunkBridge>();
    app = std::make_unique<DictationApp>(DictationApp::Dependencies{bridge, {}, {}});
    // Connected before start(), so errors shown while the app is starting are collected too. Tests
    // compare the whole list, which also catches a message too many.
    QObject::connect(&app->facade(), &Dictation::errorShown,
                     [this](const QString&, const QString& message, double) { messages.push_back(message); });
    app->setContinuousPanel(panel);
    app->start();
    if (!deviceAudio) app->audioInput().setOnAudioData({});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->engineState() != DictationApp::EngineState::loading; }));
    ASSERT_EQ(app->engineState(), DictationApp::EngineState::ready);
  }

  // Starts the session through the key listener's callback, as a key press would. It returns void
  // because the ASSERT macros leave the function with a plain return.
  void startContinuous() {
    ASSERT_TRUE(app->keyListener().onContinuousTriggered);
    app->keyListener().onContinuousTriggered();
    ASSERT_TRUE(app->isRecording());
    ASSERT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::continuous);
    // The test shares the job because the app lets go of it when the session ends, while the
    // record and its error message are checked after that.
    job = app->currentJob();
    ASSERT_NE(job, nullptr);
    ASSERT_NE(job->record, nullptr);
    EXPECT_EQ(job->record->mode, DictationMode::continuous);
    EXPECT_TRUE(panel->isVisible());
  }

  // Buffers of 0.1 s at a constant level (its RMS), the clock moving with
  // them.
  void feed(float level, int buffers) {
    // With a constant level the RMS equals the level itself, so a test can place a buffer exactly
    // above or below the voice threshold.
    const std::vector<float> samples(bufferSamples, level);
    for (int i = 0; i < buffers; ++i) {
      app->handleAudioBuffer(samples.data(), samples.size());
      // The clock moves after the buffer is handed over, so whatever is due at the new time
      // already sees that audio. Cuts at a pause depend on this step; feeding without it leaves
      // session time standing still.
      advance(100ms);
    }
  }

  // Quiet room: the profile settles at its floor of 0.018.
  void profileQuietRoom() { feed(0.005F, 30); }

  // Collects the events of one name from every tracking request the service has received in this
  // test, oldest first. The list keeps growing across the sessions of a test, so index 0 is the
  // first event of the whole test and counts are cumulative.
  std::vector<QJsonObject> events(const QString& name) const {
    std::vector<QJsonObject> out;
    for (const auto& r : service.requests("/zoved/track-event")) {
      const QJsonObject body = QJsonDocument::fromJson(r.body).object();
      const QJsonObject info = body.value("event_info").toObject();
      // An event may arrive wrapped in event_info or as the body itself, and its properties may be
      // nested or flat; both shapes are accepted. A body that is not JSON becomes an empty object,
      // whose type matches no name.
      const QJsonObject event = info.isEmpty() ? body : info;
      if (event.value("event_type").toString() == name) {
        const QJsonObject properties = event.value("properties").toObject();
        out.push_back(properties.isEmpty() ? event : properties);
      }
    }
    return out;
  }

  // Waits for at least count events, since tracking requests arrive some time after the action. A
  // test that needs an exact number has to compare the size as well.
  bool eventually(const QString& name, std::size_t count = 1) {
    return TestEnvironment::waitUntil([&] { return events(name).size() >= count; }, 5s);
  }

  // Sees that a transcript is there, not which session left it.
  bool delivered() {
    return TestEnvironment::waitUntil([&] { return app->lastTranscriptText().has_value(); }, 10s);
  }

  // Recording ends at once, but the last chunk and the delivery finish later; isLiveFinalizing()
  // covers that stretch. Checks on the outcome belong after this wait.
  void stopAndWait() {
    app->toggleContinuousDictation();
    EXPECT_FALSE(app->isRecording());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !app->isLiveFinalizing(); }, 15s));
  }

  // The same with the panel on screen, whose drain runs on the clock.
  void stopAndWaitForTheDrain() {
    app->toggleContinuousDictation();
    EXPECT_FALSE(app->isRecording());
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] {
          // The clock is manual, so waiting alone would not move the drain forward. Each pass of
          // the wait pushes it 15 ms further.
          advance(15ms);
          return !app->isLiveFinalizing();
        },
        15s));
  }

  void TearDown() override {
    // app is null when a test ends before startApp(), for example when it skips itself.
    if (app) app->shutdown();
    // The app goes here and not with the other members: messages is declared after it and would be
    // destroyed first, while the error handler still refers to it.
    app.reset();
    // The setting is static and outlives the app, so a test that turned the cloud on must not pass
    // it on to the next one.
    RecognitionSettings::setCloudWhisperEnabled(false);
  }

  std::shared_ptr<ChunkBridge> bridge;
  std::shared_ptr<EditablePanel> panel = std::make_shared<EditablePanel>();
  std::unique_ptr<DictationApp> app;
  std::shared_ptr<DictationJob> job;
  std::vector<QString> messages;
};

}  // namespace

TEST(ContinuousCloudCircuitBreaker, OnlyTheFirstEligibleFailureTripsUntilReset) {
  ContinuousCloudCircuitBreaker breaker;
  EXPECT_FALSE(breaker.isTripped());
  // A 400 is an answer to this one request and leaves the breaker closed, while a network error or
  // a 503 trips it.
  EXPECT_FALSE(breaker.tripIfEligible(CloudWhisperError::http(400, {})));
  EXPECT_FALSE(breaker.isTripped());
  EXPECT_TRUE(breaker.tripIfEligible(CloudWhisperError::network(QStringLiteral("reset"), false)));
  EXPECT_TRUE(breaker.isTripped());
  // The return value reports the change, not the state: a 503 would be eligible, as the last check
  // shows, but the breaker has already tripped. A caller can therefore announce the switch once.
  EXPECT_FALSE(breaker.tripIfEligible(CloudWhisperError::http(503, {})));
  breaker.reset();
  EXPECT_FALSE(breaker.isTripped());
  EXPECT_TRUE(breaker.tripIfEligible(CloudWhisperError::http(503, {})));
}

TEST(ContinuousTranscriptionPanel, KeepsTheTextWithTheSpacingItNeeds) {
  ContinuousTranscriptionPanel panel;
  EXPECT_EQ(panel.currentText(), "");
  panel.appendChunk("Hello there.");
  // A blank chunk adds neither text nor space. The next chunk gets the one space it lacks, and "
  // Fine", which brings its own, does not get a second.
  panel.appendChunk("   ");
  panel.appendChunk("How are you?");
  panel.appendChunk(" Fine");
  EXPECT_EQ(panel.currentText(), "Hello there. How are you? Fine");
  panel.clear();
  EXPECT_EQ(panel.currentText(), "");
}

// The profile takes 30 buffers, 3 s, and sets the threshold to the largest of 3.5 times the mean,
// 1.3 times the peak and 0.018. For the second case the mean is 0.045 / 6 = 0.0075, giving
// 0.02625, and the peak gives 0.04 x 1.3 = 0.052, so the peak decides.
TEST_F(ContinuousDictationTest, NoiseProfileSetsTheVoiceThreshold) {
  signIn();
  startApp();
  const struct {
    std::vector<float> levels;
    float expected;
  } cases[] = {
      // 3.5 x the mean (0.006) wins.
      {{0.004F, 0.008F}, 0.021F},
      // 1.3 x the peak wins.
      {{0.001F, 0.001F, 0.001F, 0.001F, 0.001F, 0.04F}, 0.052F},
      // The floor.
      {{0.001F}, 0.018F},
  };
  for (const auto& c : cases) {
    startContinuous();
    // Levels repeat in a cycle. Thirty buffers are a whole number of cycles for lists of 1, 2 and
    // 6 levels, so the mean over the profile equals the mean of the list.
    for (int i = 0; i < 29; ++i) feed(c.levels[i % c.levels.size()], 1);
    // One buffer short of the full profile the provisional threshold of 0.03 still holds. In the
    // second case 0.04 buffers have gone by without ending the profile early.
    EXPECT_FLOAT_EQ(app->continuousVoiceThreshold(), 0.03F);
    // Index 29 continues the cycle: 29 % 2 = 1 picks 0.008, and 29 % 6 = 5 picks 0.04.
    feed(c.levels[29 % c.levels.size()], 1);
    EXPECT_NEAR(app->continuousVoiceThreshold(), c.expected, 1e-5);
    stopAndWait();
  }
  // Speech in the first buffer ends the profile with the fallback, and
  // that buffer is voice.
  startContinuous();
  bridge->texts = {QStringLiteral("early words")};
  const std::size_t before = bridge->chunks.size();  // earlier final cuts
  // A level of 0.06 is enough to count as speech during the profile, where 0.04 was still taken as
  // noise.
  feed(0.06F, 10);
  EXPECT_FLOAT_EQ(app->continuousVoiceThreshold(), 0.04F);
  feed(0.001F, 20);
  // The single new chunk shows that the audio that broke off the profile went on to recognition
  // and was not dropped with it.
  EXPECT_EQ(bridge->chunks.size(), before + 1);
  stopAndWait();
}

// The pause that ends a chunk depends on how the person speaks. After one onset a cut needs
// somewhere between 1.3 and 1.8 s of silence; after eight quick onsets about one second is enough.
TEST_F(ContinuousDictationTest, OneOnsetWaitsForTheLongPauseAndManyOnsetsCutAtTheShortOne) {
  signIn();
  startApp();
  startContinuous();
  profileQuietRoom();
  EXPECT_TRUE(bridge->chunks.empty());  // the profile's quiet audio was dropped

  // One unbroken second of speech: a slow speaker.
  feed(0.2F, 10);
  feed(0.005F, 13);  // 1.3 s of silence
  EXPECT_TRUE(bridge->chunks.empty());
  feed(0.005F, 5);  // 1.8 s
  ASSERT_EQ(bridge->chunks.size(), 1U);
  // The bound is 16,000 samples of speech plus 15 quiet buffers, 40,000 samples or 2.5 s. The cut
  // may come at any poll after that, so the exact size is left open.
  EXPECT_GE(bridge->chunks[0], 16000U + 15 * bufferSamples);  // trailing silence included

  // Eight onsets in 1.6 s: a fast speaker.
  feed(0.005F, 30);
  const std::size_t before = bridge->chunks.size();
  // Each pass is 0.1 s of voice and 0.1 s of quiet, so every loud buffer follows a quiet one and
  // counts as a new onset.
  for (int i = 0; i < 8; ++i) {
    feed(0.2F, 1);
    feed(0.005F, 1);
  }
  feed(0.005F, 5);  // 0.7 s since the last voice
  EXPECT_EQ(bridge->chunks.size(), before);
  // At this length of silence the slow speaker above had not been cut yet, so the cut can only
  // come from the shorter pause.
  feed(0.005F, 4);  // 1.1 s
  EXPECT_EQ(bridge->chunks.size(), before + 1);
  stopAndWait();
}

TEST_F(ContinuousDictationTest, SilenceAloneIsDroppedWithoutRecognition) {
  signIn();
  startApp();
  startContinuous();
  profileQuietRoom();
  feed(0.005F, 40);
  EXPECT_TRUE(bridge->chunks.empty());
  // Forty quiet buffers are 64,000 samples, yet fewer than 8,000, half a second, are still held.
  // Quiet audio is let go as the session runs, so a long silence does not pile up.
  EXPECT_LT(app->continuousBufferedSampleCount(), 8000U);
  EXPECT_EQ(panel->currentText(), "");
  EXPECT_TRUE(events("transcription_success").empty());
  // The forced final cut is the one exception: silence then goes too, when
  // there is enough of it.
  feed(0.005F, 2);
  stopAndWait();
  // Whether the leftover silence is long enough for a forced cut depends on where the last drop
  // fell, so both counts are accepted. Either way no text results, because nothing is scripted.
  EXPECT_TRUE(bridge->chunks.empty() || bridge->chunks.size() == 1U);
  EXPECT_EQ(messages, std::vector<QString>{"No speech detected."});
  EXPECT_EQ(job->record->errorMessage, "No transcription result - audio may be too short or unclear");
  ASSERT_TRUE(eventually("transcription_empty"));
  EXPECT_EQ(events("transcription_empty")[0].value("reason").toString(), "continuous_no_speech");
}

// When the cloud drops the connection, the chunk that failed is recognised on the device, so its
// words are kept. The rest of the session then skips the cloud.
TEST_F(ContinuousDictationTest, NetworkFailureTripsToTheDeviceOnceAndKeepsTheChunk) {
  signIn();
  // Three dropped answers leave room for retries of the first chunk. The test requires at least
  // one request and does not fix the number of attempts.
  service.script("POST", "/stt", {ScriptedAnswer::dropped(), ScriptedAnswer::dropped(), ScriptedAnswer::dropped()});
  RecognitionSettings::setCloudWhisperEnabled(true);
  startApp();
  startContinuous();
  bridge->texts = {QStringLiteral("first part"), QStringLiteral("second part")};
  feed(0.2F, 10);
  feed(0.001F, 20);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return panel->currentText() == "first part"; }, 10s))
      << panel->currentText().toStdString();
  EXPECT_TRUE(app->isContinuousBreakerTripped());
  // Taken after the trip, so the comparison further down shows that the second chunk made no
  // request at all.
  const std::size_t cloudCalls = service.requestCount("/stt");
  EXPECT_GE(cloudCalls, 1U);
  ASSERT_TRUE(eventually("cloud_live_tripped_to_local"));
  EXPECT_EQ(events("cloud_live_tripped_to_local")[0].value("segment_index").toInt(), 0);

  feed(0.2F, 10);
  feed(0.001F, 20);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return panel->currentText() == "first part second part"; }, 10s));
  EXPECT_EQ(service.requestCount("/stt"), cloudCalls);  // straight to the device
  // One of the two is the chunk that failed in the cloud, handed over to the device; the other
  // went there directly.
  EXPECT_EQ(bridge->chunks.size(), 2U);
  stopAndWait();
  EXPECT_EQ(job->record->engine, "mixed");
  ASSERT_TRUE(delivered());
  EXPECT_TRUE(app->lastTranscriptText()->contains("second part"));
  // The second chunk and the stop added no further event: the switch is reported once in a
  // session.
  EXPECT_EQ(events("cloud_live_tripped_to_local").size(), 1U);

  // A new session starts with the breaker reset.
  startContinuous();
  EXPECT_FALSE(app->isContinuousBreakerTripped());
  stopAndWait();
}

// A 400 does not trip the breaker and does not send the chunk to the device. The chunk is lost,
// the next one goes to the cloud as before, and the loss is reported at the end of the session.
TEST_F(ContinuousDictationTest, StatusOutsideTheFallbackSetLosesOnlyThatChunk) {
  signIn();
  service.script("POST", "/stt",
                 {ScriptedAnswer::json(400, R"({"error":"bad"})"), ScriptedAnswer::json(200, R"({"text":"later words"})")});
  RecognitionSettings::setCloudWhisperEnabled(true);
  startApp();
  startContinuous();
  feed(0.2F, 10);
  feed(0.001F, 20);
  // The failed chunk leaves no text to wait for, so the wait is on the record's chunk count, which
  // rises for failures too.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return job->record->chunkCount == 1; }, 10s));
  EXPECT_EQ(job->record->chunkReasonCounts.value("exception"), 1);
  EXPECT_FALSE(app->isContinuousBreakerTripped());
  EXPECT_EQ(panel->currentText(), "");

  feed(0.2F, 10);
  feed(0.001F, 20);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return panel->currentText() == "later words"; }, 10s));
  EXPECT_EQ(service.requestCount("/stt"), 2U);
  EXPECT_TRUE(bridge->chunks.empty());
  stopAndWait();
  ASSERT_TRUE(delivered());
  ASSERT_TRUE(eventually("transcription_failed"));
  const QJsonObject failed = events("transcription_failed")[0];
  EXPECT_EQ(failed.value("reason").toString(), "continuous_chunk_failures");
  // The event reports lost chunks even though the session delivered text; this flag tells such a
  // session from one that lost everything.
  EXPECT_TRUE(failed.value("session_had_text").toBool());
  EXPECT_TRUE(events("cloud_live_tripped_to_local").empty());
}

namespace {

// The texts stored in the history, newest first, once any is there.
QStringList storedHistoryTexts() {
  QStringList texts;
  TestEnvironment::waitUntil([&] {
    QFuture<TranscriptHistoryResult<QList<TranscriptEntry>>> rows = TranscriptHistoryDatabase::shared().fetchRecent(10);
    // Blocks until the query is done, then the outer wait repeats it. A failed query reads as an
    // empty list and is tried again; if no row turns up in time, the result is empty.
    rows.waitForFinished();
    texts.clear();
    for (const TranscriptEntry& entry : rows.result().value_or(QList<TranscriptEntry>())) texts.append(entry.text);
    return !texts.isEmpty();
  });
  return texts;
}

}  // namespace

TEST_F(ContinuousDictationTest, StopDrainsTheChunkInFlightAndDeliversTheWholeTextInOrder) {
  signIn();
  startApp();
  startContinuous();
  bridge->texts = {QStringLiteral("first sentence"), QStringLiteral("second sentence")};
  // Keeps the first chunk unanswered, so the stop below meets one chunk in flight and more speech
  // still in the buffer.
  bridge->holdNext = true;
  feed(0.2F, 10);
  feed(0.001F, 20);
  ASSERT_EQ(bridge->chunks.size(), 1U);
  ASSERT_TRUE(bridge->held);
  // Spoken while the first chunk is out: polls skip, the audio waits.
  feed(0.2F, 8);
  feed(0.001F, 20);
  EXPECT_EQ(bridge->chunks.size(), 1U);
  // 8 loud and 20 quiet buffers were fed since the chunk went out, and the 28 must still be there:
  // silence is not dropped and no cut is made while an answer is pending.
  EXPECT_GE(app->continuousBufferedSampleCount(), 28 * bufferSamples);

  app->toggleContinuousDictation();
  EXPECT_FALSE(app->isRecording());
  EXPECT_TRUE(app->isLiveFinalizing());
  EXPECT_TRUE(panel->isEditingLocked());
  // Gives the final cut 300 ms to appear too early. It has to wait for the held answer, or the two
  // texts could arrive in the wrong order.
  EXPECT_FALSE(TestEnvironment::waitUntil([&] { return bridge->chunks.size() > 1; }, 300ms));
  // Answering the first chunk is what lets the final cut go out and the session finish.
  bridge->held();
  ASSERT_TRUE(delivered());
  EXPECT_EQ(bridge->chunks.size(), 2U);
  // Nothing spoken was lost: the two chunks hold every buffer fed.
  EXPECT_EQ(bridge->chunks[0] + bridge->chunks[1], 58 * bufferSamples);
  const QString text = *app->lastTranscriptText();
  // The searches leave out the first letter, because formatting may capitalise the start of a
  // sentence.
  EXPECT_LT(text.indexOf("irst sentence"), text.indexOf("econd sentence")) << text.toStdString();
  // indexOf() gives -1 for a missing text, which would also be less than any real position. This
  // check makes sure the first sentence is really there.
  EXPECT_GE(text.indexOf("irst sentence"), 0);
  EXPECT_FALSE(app->isLiveFinalizing());
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(app->currentTriggerSource(), DictationApp::DictationTriggerSource::none);
  EXPECT_EQ(app->currentJob(), nullptr);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    for (const QJsonObject& e : events("transcription_success")) {
      if (e.value("continuous_finalize").toBool()) return e.value("continuous_segment_count").toInt() == 2;
    }
    return false;
  }));
  EXPECT_TRUE(events("transcription_empty").empty());
  EXPECT_TRUE(events("transcription_failed").empty());
  // The finished session is one history entry.
  EXPECT_EQ(storedHistoryTexts(), QStringList{text});
}

TEST_F(ContinuousDictationTest, TheDeliveredTextIsThePanelsAsTheUserLeftIt) {
  signIn();
  startApp();
  const struct {
    QString edit;
    bool delivers;
  } cases[] = {{QStringLiteral("edited by hand"), true}, {QString(), false}};
  for (const auto& c : cases) {
    messages.clear();
    startContinuous();
    bridge->texts = {QStringLiteral("hello world")};
    feed(0.2F, 10);
    feed(0.001F, 20);
    ASSERT_EQ(panel->currentText(), "hello world");
    // The edit comes after the chunk's text is in the panel, so it replaces that text. The stop
    // has to read the panel again and not the texts it collected from recognition.
    panel->userEdit(c.edit);
    stopAndWait();
    if (c.delivers) {
      ASSERT_TRUE(delivered());
      EXPECT_TRUE(app->lastTranscriptText()->contains("dited by hand"));
      EXPECT_TRUE(messages.empty());
    } else {
      EXPECT_EQ(messages, std::vector<QString>{"No speech detected."});
      ASSERT_TRUE(eventually("transcription_empty"));
      const QJsonObject empty = events("transcription_empty")[0];
      EXPECT_EQ(empty.value("reason").toString(), "continuous_no_speech");
      // Having text is judged by the panel at the end, not by recognition: one chunk did bring
      // words, but the user deleted them, and the session ends as if nothing had been said.
      EXPECT_FALSE(empty.value("session_had_text").toBool());
      EXPECT_EQ(empty.value("chunks_with_text").toInt(), 1);
    }
    EXPECT_FALSE(panel->isVisible());
  }
}

// The panel the shell installs: what the user types into it is what the
// session delivers, after the text has drained away.
TEST_F(ContinuousDictationTest, TheOnScreenPanelDeliversTheUsersEdits) {
  signIn();
  startApp();
  auto box = std::make_shared<ContinuousTranscriptionBox>();
  app->setContinuousPanel(box);
  // startContinuous() is not used here because it checks the fixture's own panel, which the box
  // has just replaced.
  app->keyListener().onContinuousTriggered();
  ASSERT_TRUE(app->isRecording());
  ASSERT_NE(box->window(), nullptr);
  EXPECT_TRUE(box->window()->isVisible());
  profileQuietRoom();
  bridge->texts = {QStringLiteral("hello world")};
  feed(0.2F, 10);
  feed(0.001F, 20);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return box->currentText() == "hello world"; }));

  QTextEdit& text = *box->content()->textView();
  // Puts the cursor behind the dictated text, so the typed words are appended to it.
  QTest::keyClick(&text, Qt::Key_End);
  QTest::keyClicks(&text, " and more by hand");
  app->toggleContinuousDictation();
  // Editing is locked as soon as the stop is requested; text typed while the session is being
  // delivered could no longer be part of it.
  EXPECT_TRUE(text.isReadOnly());
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] {
        advance(15ms);
        return app->lastTranscriptText().has_value();
      },
      15s));
  EXPECT_TRUE(app->lastTranscriptText()->contains("ello world and more by hand"))
      << app->lastTranscriptText()->toStdString();
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !box->window()->isVisible(); }));
  // Typing counts as the user's edits; the panel's own inserts do not.
  EXPECT_TRUE(eventually("continuous_box_displayed"));
  EXPECT_TRUE(eventually("continuous_box_hidden"));
  const auto keystrokes = static_cast<std::size_t>(QStringLiteral(" and more by hand").size());
  // The typed string has 17 characters and each one is an event, so 17 are expected.
  ASSERT_TRUE(eventually("continuous_box_manual_edit", keystrokes));
  // The wait above is content with 17 or more. After another second of session time an exact count
  // shows that inserting the chunk and draining the text were not counted as edits.
  advance(1s);
  EXPECT_EQ(events("continuous_box_manual_edit").size(), keystrokes);
}

// A memory whose expansion holds its own cue: the draft shows the expansion
// and the paste has it once, whichever panel took the piece.
TEST_F(ContinuousDictationTest, AMemoryCueIsExpandedOnceFromTheDraftToThePaste) {
  // The cue "addr" is also the start of its own expansion. Expanding "my address: 5 Main St" a
  // second time could turn the "addr" inside "address" into another copy of the street, which the
  // count of "5 Main St" would show.
  ZovedMemoryStorage::saveEntries({MemoryEntry(QStringLiteral("addr"), QStringLiteral("address: 5 Main St"))});
  signIn();
  startApp();
  const QString drafted = QStringLiteral("my address: 5 Main St is below");
  enum class Panel { kept, onScreen, arrivesMidSession };
  const struct {
    const char* name;
    Panel panel;
  } cases[] = {{"kept without a window", Panel::kept},
               {"a window installed mid-session", Panel::arrivesMidSession},
               {"on screen", Panel::onScreen}};
  // The order of the cases matters. The first two need the fixture's panel still installed when
  // they start, and once a box has taken its place it is not put back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ContinuousTranscriptionBox> box;
    if (c.panel == Panel::onScreen) {
      box = std::make_shared<ContinuousTranscriptionBox>();
      app->setContinuousPanel(box);
    }
    app->keyListener().onContinuousTriggered();
    ASSERT_TRUE(app->isRecording());
    profileQuietRoom();
    bridge->texts = {QStringLiteral("my addr is below")};
    feed(0.2F, 10);
    feed(0.001F, 20);
    if (c.panel == Panel::arrivesMidSession) {
      // The piece has already been expanded in the old panel when the window arrives. The new
      // panel must take it over as it is and not expand it again.
      ASSERT_EQ(panel->currentText(), drafted);
      box = std::make_shared<ContinuousTranscriptionBox>();
      app->setContinuousPanel(box);
    }
    const ContinuousTranscriptionPanel& shown = box ? static_cast<ContinuousTranscriptionPanel&>(*box) : *panel;
    EXPECT_EQ(shown.currentText(), drafted);
    stopAndWaitForTheDrain();
    ASSERT_TRUE(app->lastTranscriptText().has_value());
    const QString pasted = *app->lastTranscriptText();
    EXPECT_TRUE(pasted.contains(QStringLiteral("address: 5 Main St is below"))) << pasted.toStdString();
    EXPECT_EQ(pasted.count(QStringLiteral("5 Main St")), 1) << pasted.toStdString();
  }
}

TEST_F(ContinuousDictationTest, EscapeDiscardsTheSessionAndItsText) {
  signIn();
  startApp();
  startContinuous();
  bridge->texts = {QStringLiteral("discard me")};
  feed(0.2F, 10);
  feed(0.001F, 20);
  ASSERT_EQ(panel->currentText(), "discard me");
  // Leaves speech in the buffer that no pause has cut yet, so the escape has both shown text and
  // waiting audio to discard.
  feed(0.2F, 8);
  app->handleEscapePressed();
  EXPECT_FALSE(app->isRecording());
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(panel->currentText(), "");
  EXPECT_EQ(job->record->errorMessage, "cancelled: user_cancelled");
  EXPECT_EQ(app->continuousBufferedSampleCount(), 0U);
  // No more polls, no final cut, nothing pasted.
  advance(2000ms);
  EXPECT_EQ(bridge->chunks.size(), 1U);
  EXPECT_FALSE(TestEnvironment::waitUntil([&] { return app->lastTranscriptText().has_value(); }, 300ms));
}

TEST_F(ContinuousDictationTest, TextOfASessionWhoseApplicationQuitIsKeptNotPasted) {
  signIn();
  startApp();
  startContinuous();
  // Set by hand so that the job belongs to a known application; the termination below has to carry
  // the same id to be matched.
  job->sourceAppBundleId = QStringLiteral("org.example.editor");
  bridge->texts = {QStringLiteral("keep this")};
  feed(0.2F, 10);
  feed(0.001F, 20);
  app->handleApplicationTerminated(QStringLiteral("org.example.editor"));
  EXPECT_TRUE(job->sourceAppQuitWhileRecording);
  stopAndWait();
  ASSERT_TRUE(delivered());
  // The whole text is compared, since it is kept exactly as recognised, without the capital letter
  // and trailing space that pasted text gets in the last test.
  EXPECT_EQ(app->lastTranscriptText(), "keep this");
  EXPECT_FALSE(job->sourceAppQuitWhileRecording);
  // No paste ran: its bookkeeping did not.
  EXPECT_FALSE(app->lastSessionEndedAt().has_value());
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(storedHistoryTexts(), QStringList{QStringLiteral("keep this")});
}

TEST_F(ContinuousDictationTest, AnUtteranceLongerThanTheDecodeCapIsCutAtTheCap) {
  signIn();
  startApp();
  startContinuous();
  bridge->texts = {QStringLiteral("capped part"), QStringLiteral("the rest")};
  // 4,800,000 samples, which is 3000 buffers, so the 3010 fed below go ten buffers past the cap.
  const std::size_t cap = 300 * 16000;  // the built-in maximum session length
  const std::vector<float> speech(bufferSamples, 0.2F);
  const int buffers = 3010;
  for (int i = 0; i < buffers; ++i) {
    // The buffers go in directly and the clock stands still, so the cut at the cap comes from the
    // arriving audio and not from a pause or a poll.
    app->handleAudioBuffer(speech.data(), speech.size());
    if (i % 250 == 0) {
      EXPECT_LT(app->continuousBufferedSampleCount(), cap);
    }
  }
  // 3010 x 1600 = 4,816,000 samples were fed and 4,800,000 were cut away. The 16,000 left, one
  // second, stay in the buffer for the next chunk, so no speech is lost at the seam.
  EXPECT_EQ(app->continuousBufferedSampleCount(), buffers * bufferSamples - cap);
  TestEnvironment::processEvents();
  stopAndWait();
  ASSERT_EQ(bridge->chunks.size(), 2U);
  EXPECT_EQ(bridge->chunks[0], cap);
  EXPECT_EQ(bridge->chunks[1], buffers * bufferSamples - cap);
  ASSERT_TRUE(delivered());
  const QString text = *app->lastTranscriptText();
  EXPECT_LT(text.indexOf("apped part"), text.indexOf("he rest")) << text.toStdString();
}

// Audio captured between the key press and the start of the real recording is not thrown away when
// the microphone goes. It is finished as a push-to-talk clip, with the loss message shown whether
// or not it holds words.
TEST_F(ContinuousDictationTest, MicLossDuringPreRollBecomesAPushToTalkDictation) {
  signIn();
  startApp();
  const struct {
    std::optional<QString> text;
    bool delivers;
  } cases[] = {{QStringLiteral("said before the threshold"), true}, {std::nullopt, false}};
  for (const auto& c : cases) {
    messages.clear();
    bridge->clipOutcome = TranscribeOutcome{c.text, c.text ? TranscribeReason::success : TranscribeReason::noSpeech,
                                            std::nullopt, std::nullopt};
    // The clock moves only when the test advances it, so the start time in the record can be
    // compared for equality although the loss comes 0.3 s later.
    const QDateTime pressedAt = clock->now();
    app->handlePushToTalkPressed();
    ASSERT_TRUE(app->isPreRollCapturing());
    // Kept here because the app drops its current job as soon as the microphone is lost.
    std::shared_ptr<DictationJob> preRoll = app->currentJob();
    const std::vector<float> speech(bufferSamples, 0.2F);
    for (int i = 0; i < 3; ++i) {
      app->handleAudioBuffer(speech.data(), speech.size());
      advance(100ms);
    }
    app->abortDictationDueToMicDisconnect();
    EXPECT_FALSE(app->isPreRollCapturing());
    EXPECT_EQ(app->currentJob(), nullptr);
    ASSERT_NE(preRoll->record, nullptr);
    EXPECT_EQ(preRoll->record->mode, DictationMode::pushToTalk);
    EXPECT_EQ(preRoll->record->startedAt, pressedAt);
    // Three buffers, 4800 samples or 0.3 s, reach the recognizer whole, although the recording
    // proper had not begun.
    EXPECT_EQ(bridge->clipSamples.back(), 3 * bufferSamples);
    // The pending start of the real recording is gone.
    advance(1000ms);
    EXPECT_FALSE(app->isRecording());
    if (c.delivers) {
      ASSERT_TRUE(delivered());
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !messages.empty(); }));
      EXPECT_EQ(messages, std::vector<QString>{DictationApp::micDisconnectedMessage});
    } else {
      ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !messages.empty(); }));
      // Nothing was recognised, yet no second message about missing speech appears next to the one
      // about the microphone.
      EXPECT_EQ(messages, std::vector<QString>{DictationApp::micDisconnectedMessage});
      EXPECT_EQ(preRoll->record->errorMessage, DictationApp::micDisconnectedMessage);
    }
    EXPECT_EQ(app->jobsInSpeechToTextCount(), 0U);
  }
  // One event for each of the two cases.
  ASSERT_TRUE(eventually("mic_routing_session_device_disconnected", 2));
  EXPECT_EQ(events("mic_routing_session_device_disconnected")[0].value("context").toString(), "preroll");
}

TEST_F(ContinuousDictationTest, MicLossDuringContinuousDictationFinishesAndDelivers) {
  signIn();
  startApp();
  startContinuous();
  bridge->texts = {QStringLiteral("before the loss"), QStringLiteral("right at the end")};
  feed(0.2F, 10);
  feed(0.001F, 20);
  // No silence follows this speech, so it is still uncut when the microphone goes. The final cut
  // has to pick it up as the second text.
  feed(0.2F, 8);
  app->abortDictationDueToMicDisconnect();
  EXPECT_FALSE(app->isRecording());
  ASSERT_TRUE(delivered());
  const QString text = *app->lastTranscriptText();
  EXPECT_LT(text.indexOf("efore the loss"), text.indexOf("ight at the end")) << text.toStdString();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !messages.empty(); }));
  EXPECT_EQ(messages, std::vector<QString>{DictationApp::micDisconnectedMessage});
  EXPECT_FALSE(app->isLiveFinalizing());
  EXPECT_FALSE(panel->isVisible());
  ASSERT_TRUE(eventually("mic_routing_session_device_disconnected"));
  EXPECT_EQ(events("mic_routing_session_device_disconnected")[0].value("context").toString(), "recording");

  // With nothing dictated, the loss message stands alone.
  messages.clear();
  startContinuous();
  app->abortDictationDueToMicDisconnect();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !app->isLiveFinalizing(); }));
  EXPECT_EQ(messages, std::vector<QString>{DictationApp::micDisconnectedMessage});
}

// The real thing: the microphone the hands-free dictation records from is
// unplugged from the test session's PulseAudio server.
TEST_F(ContinuousDictationTest, UnpluggingTheMicrophoneMidHandsFreeDeliversWhatWasCaptured) {
  // Skipping before any setup is fine: TearDown() copes with an app that was not created.
  if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
  signIn();
  PulseModules modules;
  const QString sink = PulseModules::uniqueName("lost_mic_sink");
  const QString source = PulseModules::uniqueName("lost_mic");
  ASSERT_TRUE(modules.load("module-null-sink", {"sink_name=" + sink, "rate=16000", "channels=1"}));
  // The microphone is a remapped source that reads the null sink's monitor. It is a module of its
  // own, so unloading it makes the device vanish while the sink stays.
  const std::optional<unsigned> sourceModule =
      modules.load("module-remap-source", {"master=" + sink + ".monitor", "source_name=" + source,
                                           "source_properties=\"device.description='Headset'\""});
  ASSERT_TRUE(sourceModule.has_value());
  MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
  // The source was loaded a moment ago, so the device list is read again before the selection
  // names it.
  routing.refreshDeviceListQuietly();
  routing.setSavedSelection(MicrophoneSelection::specific(source));
  // Recognition stays on the device even with the cloud on.
  RecognitionSettings::setCloudWhisperEnabled(true);
  // True keeps the device's audio connected, because here the real stream has to break.
  startApp(true);
  bridge->clipOutcome = TranscribeOutcome{QStringLiteral("words before the unplug"), TranscribeReason::success,
                                          std::nullopt, std::nullopt};

  app->toggleHandsFreeDictation();
  ASSERT_TRUE(app->isRecording());
  // The session must be tied to the test's own source; otherwise unloading that source would not
  // interrupt it.
  ASSERT_EQ(app->audioInput().sessionLockedUID(), source);
  std::shared_ptr<DictationJob> lost = app->currentJob();
  advance(1000ms);
  ASSERT_TRUE(modules.unload(*sourceModule));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !app->isRecording(); }, 5s));
  EXPECT_EQ(app->currentJob(), nullptr);
  ASSERT_EQ(bridge->clipSamples.size(), 1U);
  ASSERT_TRUE(delivered());
  EXPECT_TRUE(app->lastTranscriptText()->contains("unplug"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !messages.empty(); }));
  EXPECT_EQ(messages, std::vector<QString>{DictationApp::micDisconnectedMessage});
  EXPECT_EQ(service.requestCount("/stt"), 0U);
  // The clock was advanced by 1000 ms, and the duration follows that clock, not the real time the
  // device was open. That is why it can be compared so closely.
  EXPECT_NEAR(lost->record->audioDurationSec, 1.0, 1e-9);
  ASSERT_TRUE(eventually("mic_routing_session_device_disconnected"));
  EXPECT_EQ(events("mic_routing_session_device_disconnected")[0].value("context").toString(), "recording");
  bool stopReason = false;
  for (const QJsonObject& e : events("dictation_stop")) stopReason |= e.value("reason").toString() == "mic_disconnected";
  EXPECT_TRUE(stopReason);
}

namespace {

// Plays the window manager, which the test display lacks: the front window
// is the one last asked for, and every request is kept.
class WindowManagerStandIn : public FocusedWindow {
 public:
  std::optional<RunningApplication> frontmostApplication() override { return front; }
  std::optional<QString> windowTitle(const RunningApplication& app) override {
    // A title is given only for the window in front; a request about another window gets none.
    return front && front->windowId == app.windowId ? front->windowTitle : std::nullopt;
  }
  bool activate(const RunningApplication& app) override {
    // Requests are logged apart from the resulting front window, so a test can also tell that a
    // window was asked for just once.
    activations.push_back(app.windowId);
    front = app;
    return true;
  }

  std::optional<RunningApplication> front;
  std::vector<quint64> activations;
};

RunningApplication windowOf(const QString& instance, quint64 windowId) {
  return RunningApplication{.processIdentifier = std::nullopt,
                            .instanceName = instance,
                            .className = instance,
                            .windowTitle = instance + QStringLiteral(" window"),
                            .desktopFileId = std::nullopt,
                            .windowId = windowId};
}

}  // namespace

// The user dictates for one window, then looks elsewhere (another window, or
// the panel); however the session ends without a paste, they are taken back.
TEST_F(ContinuousDictationTest, EndingWithoutTextBringsTheStartWindowBack) {
  auto* windows = &SharedInstances::install<FocusedWindow>(std::make_unique<WindowManagerStandIn>());
  auto& wm = static_cast<WindowManagerStandIn&>(*windows);
  const RunningApplication editor = windowOf(QStringLiteral("editor"), 11);
  const RunningApplication browser = windowOf(QStringLiteral("browser"), 22);
  signIn();
  startApp();
  const struct {
    const char* name;
    bool escape;
  } cases[] = {{"escape", true}, {"nothing recognised", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The front window has to be set before the session starts, since that is when the app notes
    // where to return.
    wm.front = editor;
    wm.activations.clear();
    messages.clear();
    startContinuous();
    ASSERT_TRUE(job->liveStartBundleId.has_value());
    feed(0.2F, 10);
    feed(0.001F, 20);  // a chunk that recognises nothing
    wm.front = browser;
    if (c.escape) {
      app->handleEscapePressed();
      EXPECT_FALSE(app->isRecording());
    } else {
      stopAndWait();
      EXPECT_EQ(messages, std::vector<QString>{"No speech detected."});
    }
    // Exactly one request, for window 11, where dictation began. The session neither stayed with
    // the browser, window 22, nor asked for the editor twice.
    EXPECT_EQ(wm.activations, std::vector<quint64>{editor.windowId});
    EXPECT_EQ(wm.front, editor);
    // The remembered window is cleared after the return, so it cannot be used a second time for
    // this job.
    EXPECT_FALSE(job->liveStartBundleId.has_value());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(app->lastTranscriptText().has_value());
  }
}

namespace {

// Plays the window manager over the real windows of the test display: the
// front window is the one with the input focus, and an activation moves
// the focus there.
class FocusMovingWindowManager : public FocusedWindow {
 public:
  std::optional<RunningApplication> frontmostApplication() override { return real->frontmostApplication(); }
  std::optional<QString> windowTitle(const RunningApplication& app) override { return real->windowTitle(app); }
  // The test display has no window manager to ask, so the focus is moved directly. Questions about
  // the front window still go to the real implementation, which then sees the move.
  bool activate(const RunningApplication& app) override { return returnFocusTo(app.windowId); }

  std::unique_ptr<FocusedWindow> real = FocusedWindow::makeShared();
};

// The language model taking its time: the first run waits until released.
class HeldFormattingStage : public TextPipelineStage {
 public:
  QString name() const override { return QStringLiteral("held_formatting"); }
  QCoro::Task<QString> run(QString text, std::shared_ptr<TextPipelineRun>) override {
    // The coroutine holds its own shares of the flag and the counter, so while it is suspended it
    // does not depend on the stage object still being there.
    const std::shared_ptr<bool> holding = holding_;
    const std::shared_ptr<int> runs = runs_;
    *runs += 1;
    while (*holding) co_await QCoro::sleepFor(10ms);
    co_return text;
  }

  // The flag stays down afterwards, so the second session passes through the stage without
  // waiting.
  void release() { *holding_ = false; }
  int runs() const { return *runs_; }

 private:
  std::shared_ptr<bool> holding_ = std::make_shared<bool>(true);
  std::shared_ptr<int> runs_ = std::make_shared<int>(0);
};

// The stored history, newest first.
QList<TranscriptEntry> storedHistoryEntries() {
  QFuture<TranscriptHistoryResult<QList<TranscriptEntry>>> rows = TranscriptHistoryDatabase::shared().fetchRecent(10);
  // Blocks for one query and reads a failure as an empty list. Unlike storedHistoryTexts() it does
  // not retry, so a caller waits around it.
  rows.waitForFinished();
  return rows.result().value_or(QList<TranscriptEntry>());
}

}  // namespace

// Two sessions, each started in its own window, the second asked for while
// the first is still being formatted: the first keeps the panel and its
// text, the second waits with the capsule saying so, and each text lands
// in the window its session started in, the history naming that window.
TEST_F(ContinuousDictationTest, BackToBackSessionsDeliverEachTextToItsOwnWindow) {
  // The test moves real input focus between windows, which needs the X11 display of the test run.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the test display";
  SharedInstances::install<FocusedWindow>(std::make_unique<FocusMovingWindowManager>());
  TextReceiver notes;
  const std::optional<RunningApplication> notesWindow = startStayingReceiver(notes, QStringLiteral("zoved_notes"));
  ASSERT_TRUE(notesWindow.has_value()) << notes.transcript().toStdString();
  TextReceiver mail;
  const std::optional<RunningApplication> mailWindow = startStayingReceiver(mail, QStringLiteral("zoved_mail"));
  ASSERT_TRUE(mailWindow.has_value()) << mail.transcript().toStdString();
  signIn();
  startApp();
  std::vector<std::pair<QString, QString>> refusals;
  QObject::connect(&app->facade(), &Dictation::startRefused, [&](const QString& reason, const QString& message) {
    refusals.emplace_back(reason, message);
  });
  auto formatting = std::make_shared<HeldFormattingStage>();
  app->registerPipelineStage(TextPipeline::Slot::languageModelFormatting, formatting);

  // Focus comes first because the session records the window in front at its start, and that
  // window decides where its text will go.
  ASSERT_TRUE(focusWindow(*notesWindow));
  startContinuous();
  EXPECT_EQ(job->liveStartBundleId, QStringLiteral("zoved_notes"));
  bridge->texts = {QStringLiteral("first session words")};
  feed(0.2F, 10);
  feed(0.001F, 20);
  ASSERT_EQ(panel->currentText(), "first session words");
  app->toggleContinuousDictation();
  // The counter rises when the stage is entered, so from here on the first session is certainly
  // stuck in formatting.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return formatting->runs() == 1; }));

  // The user moves on and asks for the next session while the first formats.
  ASSERT_TRUE(focusWindow(*mailWindow));
  app->keyListener().onContinuousTriggered();
  EXPECT_FALSE(app->isRecording());
  ASSERT_EQ(refusals.size(), 1U);
  EXPECT_EQ(refusals[0].second, "Still working, one moment");
  // The refused start must not clear or hide the panel, which still belongs to the first session.
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->currentText(), "first session words");

  formatting->release();
  ASSERT_TRUE(notes.waitForText(QStringLiteral("First session words "), 10s)) << notes.transcript().toStdString();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !app->isLiveFinalizing(); }));
  EXPECT_FALSE(panel->isVisible());

  // Delivering the first text took the focus back to the notes window, so the mail window needs it
  // again before the second session.
  ASSERT_TRUE(focusWindow(*mailWindow));
  startContinuous();
  EXPECT_EQ(job->liveStartBundleId, QStringLiteral("zoved_mail"));
  bridge->texts = {QStringLiteral("second session words")};
  feed(0.2F, 10);
  feed(0.001F, 20);
  stopAndWait();
  ASSERT_TRUE(mail.waitForText(QStringLiteral("Second session words "), 10s)) << mail.transcript().toStdString();
  // The first receiver still holds just its own text, so nothing of the second session went to the
  // wrong window.
  EXPECT_EQ(notes.text(), "First session words ");
  EXPECT_EQ(refusals.size(), 1U);

  // The history row may be written after the text has landed, so the test waits for both rows
  // before comparing them.
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return storedHistoryEntries().size() == 2; }));
  const QList<TranscriptEntry> stored = storedHistoryEntries();
  EXPECT_EQ(stored[0].text, "Second session words ");
  EXPECT_EQ(stored[0].sourceAppBundleId, QStringLiteral("zoved_mail"));
  EXPECT_EQ(stored[1].text, "First session words ");
  EXPECT_EQ(stored[1].sourceAppBundleId, QStringLiteral("zoved_notes"));
}
