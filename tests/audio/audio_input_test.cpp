/*
 * Runs the microphone input against a PulseAudio server. A test loads a virtual microphone,
 * chooses it in the routing manager and starts an AudioInput, which locks that source for the
 * recording. A tone played into the microphone's sink then comes back through the audio callback,
 * where length and pitch are measured, while the events sent meanwhile are read from the test
 * service. Choosing has to come before starting, and the loaded modules have to outlive the
 * inputs. Without a server the tests are skipped.
 */
#include "audio/audio_input.h"

#include "core/core_settings.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "audio/hal_mic_capture.h"
#include "audio/microphone_routing_manager.h"
#include "audio/voice_processed_mic_capture.h"
#include "platform/base/main_queue.h"
#include "platform/base/user_defaults.h"
#include "tests/support/coro.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>

#include "tests/support/received_samples.h"
#include "tests/support/tone_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>

using namespace std::chrono_literals;

namespace {

using namespace ToneAnalysis;

// A microphone plugged into the test server: a 48 kHz stereo null sink whose
// monitor is remapped as a source with a description of our choosing, so
// what is played into the sink is what the source records.
struct Microphone {
  // Borrowed, so it must outlive this object, which unloads nothing by itself when it goes.
  PulseModules& modules;
  QString sink;
  QString source;
  std::optional<unsigned> sinkModule;
  std::optional<unsigned> sourceModule;

  // Unique names keep two microphones made from the same stem apart on the server.
  Microphone(PulseModules& modules, const QString& stem, const QString& description)
      : modules(modules), sink(PulseModules::uniqueName(stem + "_sink")), source(PulseModules::uniqueName(stem)) {
    // The same format, rate and channel count as writeTone() produces and play() announces, so the
    // tone enters the sink unconverted.
    sinkModule = modules.load(QStringLiteral("module-null-sink"),
                              {"sink_name=" + sink, "format=float32le", "rate=48000", "channels=2"});
    // The source records from this sink's monitor, so without the sink there is nothing to remap
    // and plugged() stays false.
    if (sinkModule) {
      // The description becomes the device's display name. It is quoted twice, once for the module
      // argument and once for the property list inside it, because it contains spaces; a single
      // quote in it would end the value early.
      sourceModule = modules.load(QStringLiteral("module-remap-source"),
                                  {"master=" + sink + ".monitor", "source_name=" + source,
                                   "source_properties=\"device.description='" + description + "'\""});
    }
  }
  bool plugged() const { return sourceModule.has_value(); }
  // Call it only while plugged() holds, since it dereferences the module id. The exchange clears
  // the id first, so plugged() is false from then on even if unloading fails. The sink stays
  // loaded.
  bool unplug() { return modules.unload(*std::exchange(sourceModule, std::nullopt)); }

  // A tenth of a second of silence, then a 1 kHz sine at half scale on both
  // channels.
  QString writeTone(double seconds) const {
    // Named after the unique sink, so several microphones can keep their files side by side.
    const QString path = QDir(TestEnvironment::homeDir()).filePath(sink + ".raw");
    QFile file(path);
    // An empty path tells the caller that no file was written.
    if (!file.open(QIODevice::WriteOnly)) return {};
    // 4800 frames are a tenth of a second at 48 kHz. Nothing is written to them; the vector's
    // zeros are the silence.
    const int leadIn = 4800;
    const int frames = int(seconds * 48000);
    // Two floats per frame, left and right interleaved: one second of tone takes (4800 + 48000) *
    // 2 = 105600 values.
    std::vector<float> data(size_t(leadIn + frames) * 2);
    for (int i = 0; i < frames; ++i) {
      // One period is 48 frames long, so frame 12 carries the peak of 0.5.
      const float x = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * i / 48000));
      data[size_t(leadIn + i) * 2] = data[size_t(leadIn + i) * 2 + 1] = x;
    }
    file.write(reinterpret_cast<const char*>(data.data()), qint64(data.size() * sizeof(float)));
    return path;
  }

  // Only starts pacat and returns; the caller owns the process and has to keep it alive while the
  // tone plays.
  void play(QProcess& player, const QString& file) const {
    player.start(QStringLiteral("pacat"), {"--playback", "--raw", "--latency-msec=50", "--device=" + sink,
                                           "--format=float32le", "--rate=48000", "--channels=2", file});
  }

  // Plays `file` to its end and waits until a tenth of a second of quiet
  // followed the tone in `received`.
  bool playAndHear(const QString& file, ReceivedSamples& received) const {
    QProcess player;
    play(player, file);
    // Samples arrive at 16 kHz, so 1600 of them are a tenth of a second. The end of the player
    // alone is not enough, because audio still in the buffers is delivered after it.
    return TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }) &&
           TestEnvironment::waitUntil([&] { return quietAfterLoud(received.copy()) >= 1600; });
  }
};

class AudioInputTest : public testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the bodies may take the server for
  // granted.
  void SetUp() override {
    if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
    TestEnvironment::useTestService(service);
    // Info events go out, so the routing events can be seen.
    CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
  }

  // Properties of each sent event of this name, in order.
  std::vector<QJsonObject> events(const QString& name) { return service.eventProperties(name); }

  // The list is refreshed first, so that a source loaded a moment ago is known to the routing when
  // it is selected.
  static void choose(const QString& source) {
    MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
    routing.refreshDeviceListQuietly();
    routing.setSavedSelection(MicrophoneSelection::specific(source));
  }

  // Both settings are static and would carry over into the next test. This also runs when a test
  // ends early on a failed assertion.
  void TearDown() override {
    AudioInput::setMicModeRulesProvider({});
    VoiceProcessedMicCapture::setForcedFailureForTesting(std::nullopt);
  }

  TestService service;
  PulseModules modules;  // outlives every input of a test
};

TEST_F(AudioInputTest, ToneFromTheLockedSourceReachesOnAudioData) {
  Microphone mic(modules, "zoved_input_tone", "Tone Mic");
  ASSERT_TRUE(mic.plugged());
  choose(mic.source);
  const QString tone = mic.writeTone(1.0);

  // Declared before the input, so it is destroyed after it and the callback never writes to a dead
  // object.
  ReceivedSamples received;
  AudioInput input;
  input.setOnAudioData(received.sink());
  input.startRecording();
  ASSERT_TRUE(input.isRecording());
  EXPECT_EQ(input.sessionLockedUID(), mic.source);

  ASSERT_TRUE(mic.playAndHear(tone, received)) << received.size() << " samples";
  input.stopRecording();
  EXPECT_FALSE(input.isRecording());
  EXPECT_EQ(input.sessionLockedUID(), std::nullopt);

  const auto span = loudSpan(received.copy());
  // One second of tone at 16 kHz is 16000 samples; the tolerance of 160 is 10 ms.
  EXPECT_NEAR(double(soundingLength(received.copy())), 16000.0, 160.0);
  // Also proves the rate conversion: 48 kHz samples passed on as if they were 16 kHz would sound
  // at about 333 Hz.
  EXPECT_EQ(dominantFrequency(span), 1000);

  // Nothing arrives after the stop.
  const size_t stopped = received.size();
  // Running into the timeout is the good outcome here.
  EXPECT_FALSE(TestEnvironment::waitUntil([&] { return received.size() > stopped; }, 300ms));

  // Events go out with a delay. Waiting for the stop event, the later of the two, lets the start
  // event be read without a wait of its own.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return events("mic_routing_capture_stopped").size() == 1; }));
  const auto started = events("mic_routing_capture_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], QJsonObject({{"session_device_id", mic.source},
                                     {"session_device_uid", mic.source},
                                     {"saved_selection", "specific:" + mic.source},
                                     {"resolved_display_name", "Tone Mic"}}));
  EXPECT_EQ(events("mic_routing_capture_stopped")[0],
            QJsonObject({{"session_device_id", mic.source}, {"session_device_uid", mic.source}}));
}

TEST_F(AudioInputTest, TheMicrophoneModeRulesChooseTheUnitAndAFailedVoiceProcessedStartFallsBackToRaw) {
  Microphone mic(modules, "zoved_input_mode", "Mode Mic");
  ASSERT_TRUE(mic.plugged());
  choose(mic.source);
  const QString tone = mic.writeTone(0.6);

  struct Case {
    const char* name;
    // Voice processing needs the first value true and a channel count above the second; the third
    // limits it to built-in microphones. With two channels a threshold of 1 is exceeded, one of 2
    // is not.
    std::optional<MeetMicModeRules> rules;  // none: no provider
    // The code the voice-processed start is made to fail with; empty lets it run normally.
    std::optional<int> forcedFailure;
    QStringList lines;  // the diagnostics lines of the start, in order
  };
  // The remapped microphone records two channels.
  const Case cases[] = {
      {"no provider", std::nullopt, std::nullopt, {"DICT_MIC_MODE mode=raw channels=2 builtin=0"}},
      {"voice processing off", MeetMicModeRules{false, 0, false}, std::nullopt,
       {"DICT_MIC_MODE mode=raw channels=2 builtin=0"}},
      {"threshold not exceeded", MeetMicModeRules{true, 2, false}, std::nullopt,
       {"DICT_MIC_MODE mode=raw channels=2 builtin=0"}},
      {"built-in only", MeetMicModeRules{true, 1, true}, std::nullopt,
       {"DICT_MIC_MODE mode=raw channels=2 builtin=0"}},
      {"voice-processed", MeetMicModeRules{true, 1, false}, std::nullopt,
       {"DICT_MIC_MODE mode=voiceProcessed channels=2 builtin=0"}},
      {"voice processing fails", MeetMicModeRules{true, 1, false}, -2,
       {"DICT_MIC_MODE mode=voiceProcessed channels=2 builtin=0", "DICT_MIC_MODE mode=raw reason=vp_failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rules) {
      AudioInput::setMicModeRulesProvider([rules = *c.rules] { return rules; });
    } else {
      AudioInput::setMicModeRulesProvider({});
    }
    // Set on each turn, also to empty, so that a failure forced by one case does not reach the
    // next.
    VoiceProcessedMicCapture::setForcedFailureForTesting(c.forcedFailure);

    // Has to exist before startRecording(), which logs the lines compared below.
    LogCapture log;
    ReceivedSamples received;
    AudioInput input;
    input.setOnAudioData(received.sink());
    input.startRecording();
    ASSERT_TRUE(input.isRecording());

    // The tone must come through in each case, so after the fallback the raw unit has to deliver
    // audio and not merely start.
    ASSERT_TRUE(mic.playAndHear(tone, received)) << received.size() << " samples";
    input.stopRecording();
    EXPECT_EQ(dominantFrequency(loudSpan(received.copy())), 1000);

    QStringList lines;
    for (const Log::Record& record : log.records()) {
      // Other parts log as well; only the lines about the chosen mode count.
      if (record.category != "diagnostics" || !record.message.startsWith("DICT_MIC_MODE")) continue;
      lines << record.message;
    }
    EXPECT_EQ(lines, c.lines);
    // A start rescued by the fallback is a success to the outside, so no failure may be reported.
    EXPECT_TRUE(events("audio_recording_start_failed").empty());
  }
}

TEST_F(AudioInputTest, UnpluggingTheLockedSourceTellsTheOwnerOnceOnTheMainThread) {
  Microphone mic(modules, "zoved_input_lost", "Lost Mic");
  ASSERT_TRUE(mic.plugged());
  choose(mic.source);

  AudioInput input;
  int disconnects = 0;
  bool onMain = false;
  input.setOnSessionDeviceDisconnected([&] {
    ++disconnects;
    // Noted inside the callback, since only there can the calling thread be told.
    onMain = MainQueue::isMainThread();
  });
  input.startRecording();
  ASSERT_TRUE(input.isRecording());

  ASSERT_TRUE(mic.unplug());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return disconnects > 0; }));
  EXPECT_TRUE(onMain);
  // Expected to time out: half a second passes without a second call.
  EXPECT_FALSE(TestEnvironment::waitUntil([&] { return disconnects > 1; }, 500ms));
  EXPECT_EQ(disconnects, 1);
  // More device events before the owner has stopped (the server tells of
  // one unplugging in several): the loss is not told again.
  {
    // A different microphone comes and goes, which makes the server send new device events while
    // the locked one is still missing.
    Microphone other(modules, "zoved_input_other", "Other Mic");
    ASSERT_TRUE(other.plugged());
    ASSERT_TRUE(other.unplug());
  }
  EXPECT_FALSE(TestEnvironment::waitUntil([&] { return disconnects > 1; }, 1s));
  EXPECT_EQ(disconnects, 1);
  // The owner ends the dictation; until then the lock stays.
  EXPECT_TRUE(input.isRecording());
  EXPECT_EQ(input.sessionLockedUID(), mic.source);
  input.stopRecording();
  EXPECT_FALSE(input.isRecording());
}

TEST_F(AudioInputTest, PluggingADeviceRefreshesTheRoutingAndKeepsTheLockedSource) {
  Microphone locked(modules, "zoved_input_locked", "Locked Mic");
  ASSERT_TRUE(locked.plugged());
  choose(locked.source);

  AudioInput input;
  int disconnects = 0;
  input.setOnSessionDeviceDisconnected([&] { ++disconnects; });
  PostCounter routingChanges(NotificationName::microphoneRoutingStateDidChange);
  // Choosing the source may have left posts in the queue. They are let through before the baseline
  // is taken, so a later rise belongs to the new device.
  TestEnvironment::processEvents();
  const int before = routingChanges.count;

  // Idle: the new device is listed and the menus are told.
  Microphone first(modules, "zoved_input_first", "First Mic");
  ASSERT_TRUE(first.plugged());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return routingChanges.count > before; }));
  const auto devices = MicrophoneRoutingManager::shared().currentDevices();
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == first.source; }));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !events("audio_device_list_changed").empty(); }));
  // This event is for changes during a recording, and none is running yet.
  EXPECT_TRUE(events("mic_routing_hardware_notify_while_recording").empty());

  // Recording: another device changes nothing for the dictation.
  input.startRecording();
  ASSERT_TRUE(input.isRecording());
  // A new baseline, because the first microphone has already raised the count.
  const int whileRecording = routingChanges.count;
  Microphone second(modules, "zoved_input_second", "Second Mic");
  ASSERT_TRUE(second.plugged());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return routingChanges.count > whileRecording; }));
  ASSERT_TRUE(
      TestEnvironment::waitUntil([&] { return !events("mic_routing_hardware_notify_while_recording").empty(); }));
  // The event describes the locked source and not the one just plugged in: still_alive says that
  // the recording's own device is still there.
  EXPECT_EQ(events("mic_routing_hardware_notify_while_recording")[0],
            QJsonObject(
                {{"session_device_id", locked.source}, {"session_device_uid", locked.source}, {"still_alive", true}}));
  EXPECT_EQ(input.sessionLockedUID(), locked.source);
  EXPECT_EQ(disconnects, 0);
  input.stopRecording();
}

TEST_F(AudioInputTest, CurrentInputDeviceNameNamesTheResolvedDevice) {
  Microphone mic(modules, "zoved_input_named", "Named Mic");
  ASSERT_TRUE(mic.plugged());
  MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
  routing.refreshDeviceListQuietly();

  struct Case {
    MicrophoneSelection selection;
    // Empty when the selection resolves to no device.
    std::optional<QString> name;
  };
  const Case cases[] = {
      {MicrophoneSelection::specific(mic.source), QStringLiteral("Named Mic")},
      // The test server has no built-in microphone.
      {MicrophoneSelection::builtInSelection(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection.analyticsDescription().toStdString());
    routing.setSavedSelection(c.selection);
    // A static call: the name comes from the saved selection, so no input has to be created or
    // started.
    EXPECT_EQ(AudioInput::currentInputDeviceName(), c.name);
  }
}

TEST_F(AudioInputTest, NoResolvedDeviceLeavesTheInputIdleAndStopDoesNothing) {
  // The server's own source is set aside, so no input device is left.
  const QString testSource = qEnvironmentVariable("ZOVED_TEST_PULSE_SOURCE");
  QString listed;
  // Each line of the short list holds the module's id, name and arguments, separated by tabs.
  ASSERT_TRUE(PulseModules::pactl({"list", "short", "modules"}, &listed));
  std::optional<QString> setAside;
  for (const QString& line : listed.split('\n')) {
    if (line.contains("module-null-source") && line.contains("source_name=" + testSource)) {
      // The first column is the id that unload-module takes: a line starting "23", tab,
      // "module-null-source" yields "23".
      setAside = line.section('\t', 0, 0);
    }
  }
  ASSERT_TRUE(setAside);
  ASSERT_TRUE(PulseModules::pactl({"unload-module", *setAside}));
  // Puts the source back in its destructor, so later tests find it even if an assertion ends this
  // one early. It is also made the default again, since loading it does not by itself promise
  // that.
  struct Restore {
    QString source;
    ~Restore() {
      PulseModules::pactl({"load-module", "module-null-source", "source_name=" + source});
      PulseModules::pactl({"set-default-source", source});
    }
  } restore{testSource};

  AudioInput input;
  input.startRecording();
  EXPECT_FALSE(input.isRecording());
  EXPECT_EQ(input.sessionLockedUID(), std::nullopt);
  // Called twice without a recording: neither call may fail or report a stop.
  input.stopRecording();
  input.stopRecording();
  // The refused start is reported exactly once, and the two stops add nothing to it.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return events("audio_no_input_channels").size() == 1; }));
  EXPECT_TRUE(events("mic_routing_capture_started").empty());
  EXPECT_FALSE(TestEnvironment::waitUntil([&] { return !events("mic_routing_capture_stopped").empty(); }, 300ms));
}

TEST_F(AudioInputTest, InitializeRefreshesTheRoutingThenTellsTheMenus) {
  MicrophoneRoutingManager& routing = MicrophoneRoutingManager::shared();
  AudioInput input;
  Microphone mic(modules, "zoved_input_init", "Init Mic");
  ASSERT_TRUE(mic.plugged());
  // Plugging the microphone in can cause posts of its own, so the check below asks for at least
  // one and not for exactly one.
  PostCounter routingChanges(NotificationName::microphoneRoutingStateDidChange);

  EXPECT_TRUE(runTask(input.initialize()));
  // Posted on the main thread before the task ends.
  EXPECT_GE(routingChanges.count, 1);
  // The microphone was loaded after the input was made and nothing here refreshed the list by
  // hand, yet it has to be listed.
  const auto devices = routing.currentDevices();
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == mic.source; }));
}

TEST(HALMicCaptureTest, RefusesToStartWithoutAUnitAndReportsAMissingSource) {
  if (!PulseModules::serverAvailable()) GTEST_SKIP() << "needs the PulseAudio server of scripts/test";
  HALMicCapture capture;
  // Started without configure(), so there is no unit to run and the error must say so instead of
  // the call crashing.
  const auto unconfigured = capture.start();
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().domain, "HALMicCapture");
  EXPECT_EQ(unconfigured.error().code, -1);
  EXPECT_EQ(unconfigured.error().description, "No audio unit");

  const auto missing = capture.configure(QStringLiteral("zoved_no_such_source"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, -5);
  EXPECT_EQ(missing.error().description, "Set current device failed");
  // A failed configure() leaves no half-made unit behind: starting gives the same -1 as before it.
  EXPECT_EQ(capture.start().error().code, -1);
  // Disposing must be harmless with no unit present, and again when repeated.
  capture.disposeUnit();
  capture.disposeUnit();
}

}  // namespace
