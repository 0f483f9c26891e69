// The practice screens with the real controller on the test session: the
// screen's field has the focus, jfk.wav plays into the selected microphone
// while XTest works the hotkey, the router answers a fixed transcript, and
// the text arrives in the field through the input-method path.
#include "ui/onboarding/dictation_action_card.h"
#include "ui/onboarding/dictation_test_field.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/onboarding/onboarding_coordinator.h"
#include "ui/onboarding/onboarding_customize_view.h"
#include "ui/onboarding/onboarding_engine_view.h"
#include "ui/onboarding/onboarding_practice_views.h"
#include "ui/onboarding/onboarding_welcome_view.h"
#include "ui/onboarding/onboarding_screen.h"
#include "ui/overlays/bottom_status_indicator.h"
#include "ui/overlays/indicator_presenter.h"
#include "ui/kit/labels.h"
#include "ui/kit/paste_safe_text_field.h"

#include "account/account_settings.h"
#include "account/keychain_manager.h"
#include "account/user_session_manager.h"
#include "core/core_settings.h"
#include "core/error_message_catalog.h"
#include "core/remote_config.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/shared_instances.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"
#include "tests/support/text_receiver.h"
#include "text/deterministic_smart_formatting.h"
#include "text/local_cleanup_engine.h"
#include "text/text_post_processing.h"
#include "dictation/dictation.h"
#include "dictation/dictation_app.h"
#include "keyboard/key_listener.h"
#include "platform/desktop_session.h"
#include "platform/x11/key_code_map.h"
#include "platform/wayland/wlroots_insertion.h"
#include "platform/base/user_defaults.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_bridge.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/sway_desktop.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "zoved_test_paths.h"

#include <QApplication>
#include <QScopeGuard>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QTest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace std::chrono_literals;

namespace {

// The constant is pasted straight into a JSON string in two places, so it must contain no quotes
// or backslashes. Its 14 words are counted again in expectSuccess, and the tests search for "ask
// not what your country", so a new wording means changing those checks too.
const QString kTranscript = QStringLiteral("And so my fellow Americans, ask not what your country can do for you");

// Recognition goes to the cloud; the device part (no model can ship here)
// is ready at once and lets all audio through its voice filter.
class PassThroughBridge : public WhisperBridge {
 public:
  QCoro::Task<bool> initialize() override { co_return true; }
  QCoro::Task<bool> reinitialize() override { co_return true; }
  bool isModelLoaded() const override { return true; }
  // The completion is called before the function returns, and it reports no speech. Words that
  // reach the field therefore cannot come from this bridge; they have to come from the scripted
  // /stt answer.
  void transcribeClip(std::vector<float>, bool, ClipCompletion completion) override {
    completion({std::nullopt, TranscribeReason::noSpeech, std::nullopt, std::nullopt}, 0.25);
  }
  // The samples are moved out again untouched, so the filter neither shortens the clip nor drops
  // it as silence.
  QCoro::Task<VadFilterResult> vadFilter(std::vector<float> samples) override {
    co_return VadFilterResult{std::move(samples), DecodeDiagnostics{}};
  }
  void warmUp() override {}
  void requestWarmupAbort() override {}
  void shutdown() override {}
};

// Key codes in the controller's terms, pressed and released through XTest.
void sendKey(std::int64_t keyCode, bool down) {
  // Every call opens and closes its own connection. The key state lives in the X server, not in
  // the connection, so a key pressed by one call stays down until a second call releases it. An
  // ASSERT here leaves this helper and not the test that called it.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const std::optional<unsigned> code = KeyCodeMap::toX11(keyCode);
  ASSERT_TRUE(code.has_value());
  XTestFakeKeyEvent(display, *code, down ? True : False, 0);
  XFlush(display);
  XCloseDisplay(display);
}

// Unlike sendKey, this starts from a keysym and asks the server's own keymap for the key code.
// Press and release go out together, so it suits plain taps but not a held hotkey.
void tapX11Key(KeySym sym) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode code = XKeysymToKeycode(display, sym);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  XFlush(display);
  XCloseDisplay(display);
}

// The condition never holds, so waitUntil runs for its full time. That makes this a fixed delay
// that waits in the same way as the conditional waits.
void pause(std::chrono::milliseconds time) {
  TestEnvironment::waitUntil([] { return false; }, time);
}

// The fixture splits a practice run into steps that have to follow one order: startController,
// openScreen, the hotkey press, playSpeech, the release or second chord, then expectSuccess.
// playSpeech and expectSuccess use `view`, so openScreen must have filled it first.
class PracticeEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    if (!PulseModules::serverAvailable() || qgetenv("DISPLAY").isEmpty() ||
        !TestEnvironment::privateKeyringAvailable()) {
      // GTEST_SKIP returns from this SetUp alone. The test body is then left out, but TearDown
      // still runs, and a derived SetUp has to ask IsSkipped itself before it goes on.
      GTEST_SKIP() << "needs the display, PulseAudio and keyring of scripts/test";
    }
    TestEnvironment::useTestService(service);
    AccountSettings::shared().setShareUsageData(true);
    CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
  }

  void startController() {
    // The answer is scripted and the account, engine choice and microphone are set up before the
    // controller exists, so it finds a signed-in cloud user and a working default source when it
    // starts.
    service.script("POST", "/stt",
                   ScriptedAnswer::json(200, QByteArray(R"({"text":")") + kTranscript.toUtf8() + "\"}"));
    ASSERT_TRUE(KeychainManager::shared().save("access-7", "com.zoved.radodar", "access_token"));
    ASSERT_TRUE(KeychainManager::shared().save("refresh-7", "com.zoved.radodar", "refresh_token"));
    UserDefaults::standard().setString("user_email", "user@example.com");
    // The session is loaded after both tokens and the address have been stored, because this is
    // the call that turns the stored values into the current session.
    UserSessionManager::shared().loadUserSession();
    RecognitionSettings::setCloudWhisperEnabled(true);

    sink = PulseModules::uniqueName("practice_sink");
    const QString source = PulseModules::uniqueName("practice_mic");
    // The null sink plays to nobody, but its monitor carries whatever is played into it. The
    // remapped source presents that monitor as an ordinary microphone, so a file played to the
    // sink is heard by the recorder. The sink name is a member because the playback helpers need
    // it later.
    ASSERT_TRUE(modules.load("module-null-sink", {"sink_name=" + sink, "rate=16000", "channels=1"}));
    ASSERT_TRUE(modules.load("module-remap-source", {"master=" + sink + ".monitor", "source_name=" + source,
                                                     "source_properties=\"device.description='Practice Microphone'\""}));
    // Making the source the default lets the controller pick it up without a device being chosen
    // in its settings.
    ASSERT_TRUE(PulseModules::pactl({"set-default-source", source}));

    app = std::make_unique<DictationApp>(DictationApp::Dependencies{std::make_shared<PassThroughBridge>(), {}, {}});
    app->start();
    // Engine and application report readiness separately, and both are awaited. A press while the
    // engine is still loading can be refused, as the test without a model shows.
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return app->facade().engineState() == DictationEngineState::ready; }));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->facade().appState() == AppState::ready; }));
  }

  // The screen in its own window, active, its field focused without a click.
  template <typename View>
  void openScreen() {
    // The view gets the shared model, whose completeAction counts into `completions`. That is how
    // expectSuccess sees that Continue was accepted.
    view = std::make_unique<View>(model);
    view->resize(960, 640);
    view->show();
    view->activateWindow();
    // Both conditions matter: key events from XTest go to the active window, and inserted text
    // goes to the focused widget. On a timeout the message names the widget class that had the
    // focus instead.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
      return QGuiApplication::applicationState() == Qt::ApplicationActive &&
             QApplication::focusWidget() == view->field()->editor();
    }, 5s)) << "focus: " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
  }

  // The hotkey must already be down, or the chord already sent, because the first wait expects the
  // screen to be listening within three seconds of starting the player.
  void playSpeech() {
    player.start("paplay", {"--device=" + sink, QStringLiteral(ZOVED_SHARED_DIR "/audio/jfk.wav")});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view->testState().isListening(); }, 3s));
    // The card's bars follow the controller's levels while the voice plays.
    qreal loudest = 0;
    // The condition does two jobs. On each poll it keeps the highest bar seen so far, and it ends
    // the wait once paplay has exited. The bars may have dropped again by then, so the peak has to
    // be gathered along the way.
    TestEnvironment::waitUntil([&] {
      for (qreal s : view->actionCard()->bars()->scales()) loudest = std::max(loudest, s);
      return player.state() == QProcess::NotRunning;
    }, 20s);
    EXPECT_GT(loudest, 0.5);
    // Recording runs on for 300 ms after the player ends, so the last words are not cut off by an
    // immediate key release.
    pause(300ms);
  }

  // The properties of every event of that name that reached the service.
  std::vector<QJsonObject> events(const QString& name) const {
    // The list is rebuilt from the recorded requests on each call, so the function can be polled
    // until an event arrives.
    std::vector<QJsonObject> out;
    for (const auto& r : service.requests(QStringLiteral("/zoved/track-event"))) {
      const QJsonObject body = QJsonDocument::fromJson(r.body).object();
      const QJsonObject info = body.value("event_info").toObject();
      // An event may arrive wrapped in "event_info" or as the body itself. An absent or empty
      // wrapper selects the body, so callers see one shape.
      const QJsonObject event = info.isEmpty() ? body : info;
      if (event.value("event_type").toString() == name) out.push_back(event);
    }
    return out;
  }

  // The field filled with the transcript, Continue enabled and one
  // completion reported for `mode`.
  void expectSuccess(const QString& mode) {
    QPlainTextEdit* editor = view->field()->editor();
    // Insertion runs asynchronously after the key release, hence the long wait. A failed EXPECT
    // lets the remaining checks run, so one run shows the state of the button and the events as
    // well.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return editor->toPlainText().contains("ask not what your country"); },
                                           15s))
        << editor->toPlainText().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return view->continueButton()->isEnabledState(); }));
    EXPECT_FALSE(view->testState().isListening());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !events("dictation_test_completed").empty(); }, 5s));
    const auto completed = events("dictation_test_completed");
    // This has to be an ASSERT, since front() below needs an element. The exact count also catches
    // a completion that was reported twice.
    ASSERT_EQ(completed.size(), 1U);
    // The properties may be nested or lie directly in the event; an absent or empty nested object
    // falls back to the event itself.
    const QJsonObject properties = completed.front().value("properties").toObject().isEmpty()
                                       ? completed.front()
                                       : completed.front().value("properties").toObject();
    EXPECT_EQ(properties.value("mode").toString(), mode);
    // The 14 is the word count of kTranscript, from "And" to "you", with "Americans," counted as
    // one word.
    EXPECT_EQ(properties.value("word_count").toInt(), 14);
    view->continueButton()->click();
    EXPECT_EQ(completions, 1);
  }

  void TearDown() override {
    // The view goes first and the controller is shut down before it is destroyed. `app` is null
    // when SetUp skipped or the test never started a controller, so it is checked.
    view.reset();
    if (app) app->shutdown();
    app.reset();
  }

  // Members are destroyed in reverse order, so the service and the audio modules, declared first,
  // outlive the player, the controller and the view that use them.
  TestService service;
  PulseModules modules;
  QString sink;
  QProcess player;
  std::unique_ptr<DictationApp> app;
  std::shared_ptr<OnboardingViewModel> model = [this] {
    auto m = std::make_shared<OnboardingViewModel>();
    m->completeAction = [this] { ++completions; };
    return m;
  }();
  std::unique_ptr<OnboardingPracticeView> view;
  int completions = 0;
};

}  // namespace

TEST_F(PracticeEndToEnd, HoldingPushToTalkFillsTheFieldAndEnablesContinue) {
  startController();
  openScreen<OnboardingPTTTestView>();
  sendKey(KeyListener::defaultPushToTalkKeyCode, true);
  playSpeech();
  // playSpeech returns after the clip has finished, so the key is held for the whole recording and
  // this release is what ends it.
  sendKey(KeyListener::defaultPushToTalkKeyCode, false);
  expectSuccess("ptt");
}

TEST_F(PracticeEndToEnd, HandsFreeToggleFillsTheFieldAndEnablesContinue) {
  startController();
  openScreen<OnboardingHandsfreeTestView>();
  // The default hands-free chord, Control + Space, once to start and once
  // to stop.
  auto toggle = [] {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode space = XKeysymToKeycode(display, XK_space);
    // Control goes down before Space and comes up after it, so Space is never pressed without its
    // modifier. The whole chord is released before the function returns, which lets the second
    // call count as a new press.
    XTestFakeKeyEvent(display, control, True, 0);
    XTestFakeKeyEvent(display, space, True, 0);
    XTestFakeKeyEvent(display, space, False, 0);
    XTestFakeKeyEvent(display, control, False, 0);
    XFlush(display);
    XCloseDisplay(display);
  };
  toggle();
  playSpeech();
  toggle();
  expectSuccess("handsfree");
}

TEST_F(PracticeEndToEnd, LeavingAfterKeyPressesWithoutRecordingReportsItOnce) {
  // No controller is started here, so `app` stays null and the report has to come from the screen
  // alone.
  openScreen<OnboardingPTTTestView>();
  tapX11Key(XK_Shift_L);
  tapX11Key(XK_Shift_L);
  pause(300ms);
  // Destroying the view is what counts as leaving the screen. The two taps before it must still
  // lead to a single report.
  view.reset();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !events("dictation_test_no_hotkey_trigger").empty(); }, 5s));
  // The wait above ends at the first event. This pause gives a possible duplicate time to arrive
  // before the count is checked.
  pause(300ms);
  EXPECT_EQ(events("dictation_test_no_hotkey_trigger").size(), 1U);
  EXPECT_TRUE(events("dictation_test_completed").empty());
}

namespace {

// The capsule on the test display, noting each error it shows.
class NotedCapsule : public StatusIndicator {
 public:
  void showListening() override { capsule.showListening(); }
  void showTranscribing() override { capsule.showTranscribing(); }
  void showFormatting() override { capsule.showFormatting(); }
  void hide(bool keepToastVisible) override { capsule.hide(keepToastVisible); }
  void showError(const QString& message, std::optional<double> seconds, bool playSound) override {
    // The message is noted before it is passed on. Notes shown through showNote are not recorded,
    // even when they are flagged as errors, so an empty list speaks for showError alone.
    errors.push_back(message);
    capsule.showError(message, seconds, playSound);
  }
  void showNote(const QString& message, bool isError, double seconds) override {
    capsule.showNote(message, isError, seconds);
  }
  void setQueueChip(std::optional<int> count) override { capsule.setQueueChip(count); }
  void updateProgress(double fraction) override { capsule.updateProgress(fraction); }
  bool canShow() const override { return capsule.canShow(); }

  BottomStatusIndicator capsule;
  std::vector<QString> errors;
};

QJsonObject screenEntry(const QString& id, int order) {
  return {{"id", id}, {"order", order}, {"is_required", true}, {"can_skip", true}, {"can_go_back", false}};
}

// A new user: nothing stored but what the first launch fetched (the remote
// document with the model store and a short flow, the model catalogue).
class NewUserPath : public PracticeEndToEnd {
 protected:
  void SetUp() override {
    PracticeEndToEnd::SetUp();
    // The skip in the base SetUp returned only from that function. Without this check the code
    // below would run without the display, sound server or keyring it needs.
    if (IsSkipped()) return;
    QJsonArray flow;
    // Orders count from 1: with the default list "welcome" gets 1 and "ptt_test" gets 4. The list
    // is read here, so a derived fixture must change `screens` before calling this SetUp.
    for (const QString& id : screens) flow.append(screenEntry(id, int(flow.size()) + 1));
    const QJsonObject root{{"flags", QJsonObject{{"events.send_info", true}}},
                           {"settings", QJsonObject{{"models.base_url", service.baseUrl() + "/models/"}}},
                           {"onboarding", QJsonObject{{"version", 7}, {"screens", flow}}}};
    // This replaces the payload set by the base SetUp, which is why the event flag is repeated in
    // the new document.
    CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(root).toJson());
    // Every Linux processor is "unknown" to the catalogue, which recommends
    // the cloud engine for it.
    RecognitionSettings::setModelConfigCache(
        TestService::modelConfigJson().replace(R"("recommend":"local")", R"("recommend":"cloud")"));
    // The new instances are installed once the payload and the catalogue are stored, so state held
    // by earlier instances in this process does not reach the test.
    SharedInstances::install<RemoteConfig>(std::make_unique<RemoteConfig>());
    SharedInstances::install<ModelConfigStore>(std::make_unique<ModelConfigStore>());
    service.script("POST", "/stt",
                   ScriptedAnswer::json(200, QByteArray(R"({"text":")") + kTranscript.toUtf8() + "\"}"));
    // This differs from kTranscript by a comma after "so" and a final full stop, so the inserted
    // text shows whether it came through the /llm answer or was formatted locally.
    formatted = QStringLiteral("And so, my fellow Americans, ask not what your country can do for you.");
    service.script("POST", "/llm",
                   ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{
                                                                  {"message", QJsonObject{{"role", "assistant"},
                                                                                          {"content", formatted}}}}}}})
                                                 .toJson()));
    sink = PulseModules::uniqueName("newuser_sink");
    const QString source = PulseModules::uniqueName("newuser_mic");
    ASSERT_TRUE(modules.load("module-null-sink", {"sink_name=" + sink, "rate=16000", "channels=1"}));
    ASSERT_TRUE(modules.load("module-remap-source", {"master=" + sink + ".monitor", "source_name=" + source,
                                                     "source_properties=\"device.description='New Microphone'\""}));
    ASSERT_TRUE(PulseModules::pactl({"set-default-source", source}));
    // The real controller with the real recognizer, as the shell starts it.
    app = std::make_unique<DictationApp>();
    // The indicator is set before start, so errors raised during startup are noted too. Unlike
    // startController, this does not wait for readiness: no user is signed in and no engine has
    // been chosen yet.
    app->facade().setIndicator(std::make_shared<IndicatorPresenter>(capsule));
    app->start();
  }

  void TearDown() override {
    // A coordinator can still be unfinished here, after a failed ASSERT or in the on-device test,
    // which never clicks Continue on the practice screen. It is finished and released before the
    // base class shuts the controller down.
    if (coordinator && !coordinator->didFinish()) coordinator->finishAndShowDashboard();
    coordinator.reset();
    PracticeEndToEnd::TearDown();
  }

  // Before signInByCode there is no coordinator, so this gives null and screenId gives a default
  // QString. Waits for a named screen then stay false instead of dereferencing null.
  OnboardingScreen* screen() const { return coordinator ? coordinator->currentScreen() : nullptr; }
  QString screenId() const { return screen() ? screen()->screenId() : QString(); }
  template <typename View>
  View* shown() const {
    // findChild matches by type and accepts subclasses, so practice() can ask for the base class
    // OnboardingPracticeView and receive the push-to-talk screen. The result is null when no such
    // widget is in the window.
    return coordinator && coordinator->window() ? coordinator->window()->findChild<View*>() : nullptr;
  }

  // Onboarding from its first screen to the engine screen: sign-in by code.
  void signInByCode() {
    coordinator = OnboardingCoordinatorV2::create();
    // The hooks are replaced before start, so a relaunch during onboarding would run a harmless
    // program and raise a counter instead of ending the test process.
    coordinator->relaunchHooks().program = QStringLiteral("/bin/true");
    coordinator->relaunchHooks().terminate = [this] { ++terminations; };
    coordinator->relaunchHooks().hide = [] {};
    coordinator->start(true);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screenId() == "welcome"; }));
    auto* welcome = shown<OnboardingWelcomeView>();
    ASSERT_NE(welcome, nullptr);
    QTest::mouseClick(welcome->getStartedButton(), Qt::LeftButton);
    // QTest sends these keys directly to the widget, so they need no window focus, unlike the
    // hotkeys that go through the X server.
    QTest::keyClicks(welcome->emailField()->field(), QStringLiteral("new@example.com"));
    QTest::keyClick(welcome->emailField()->field(), Qt::Key_Return);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return welcome->codeField()->isVisible(); }));
    QTest::keyClicks(welcome->codeField()->field(), QStringLiteral("123456"));
    QTest::mouseClick(welcome->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screenId() == "engine_selection"; }));
    EXPECT_TRUE(UserSessionManager::shared().isAuthenticated());
  }

  // The practice screen of the onboarding window, its field focused.
  OnboardingPracticeView* practice() {
    // The onboarding window owns this view, so it is a plain pointer and the fixture's own `view`
    // stays empty. Callers must check for null, which means that no practice screen is shown.
    auto* view = shown<OnboardingPracticeView>();
    if (!view) return nullptr;
    coordinator->window()->activateWindow();
    TestEnvironment::waitUntil([&] { return QApplication::focusWidget() == view->field()->editor(); }, 5s);
    return view;
  }

  void holdAndSpeak(const std::function<bool()>& recording) {
    sendKey(KeyListener::defaultPushToTalkKeyCode, true);
    player.start("paplay", {"--device=" + sink, QStringLiteral(ZOVED_SHARED_DIR "/audio/jfk.wav")});
    // The caller supplies the sign of recording: the practice screen's state during onboarding, or
    // app->isRecording() when another application has the focus. It is an EXPECT so that the
    // release below is reached even on failure and the key does not stay down for later tests.
    EXPECT_TRUE(TestEnvironment::waitUntil(recording, 3s));
    TestEnvironment::waitUntil([&] { return player.state() == QProcess::NotRunning; }, 20s);
    pause(300ms);
    sendKey(KeyListener::defaultPushToTalkKeyCode, false);
  }

  // The push-to-talk practice, filled by the real controller, then the end
  // of onboarding.
  void practiseAndFinish() {
    OnboardingPracticeView* field = practice();
    ASSERT_NE(field, nullptr);
    holdAndSpeak([&] { return field->testState().isListening(); });
    QPlainTextEdit* editor = field->field()->editor();
    EXPECT_TRUE(TestEnvironment::waitUntil(
        [&] { return editor->toPlainText().contains("ask not what your country"); }, 15s))
        << editor->toPlainText().toStdString();
    EXPECT_TRUE(capsule.errors.empty());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return field->continueButton()->isEnabledState(); }));
    // "ptt_test" is the last entry in both flows, so Continue here ends the onboarding rather than
    // opening another screen.
    field->continueButton()->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return coordinator->didFinish(); }));
  }

  // The first dictation after onboarding, into another application.
  void dictateIntoAnotherApplication(const QString& expected) {
    TextReceiver receiver;
    ASSERT_TRUE(receiver.start()) << receiver.transcript().toStdString();
    // The receiver must be running before the key goes down, since the text is inserted into
    // whatever application has the focus.
    holdAndSpeak([&] { return app->isRecording(); });
    EXPECT_TRUE(receiver.waitForText(expected, 15s)) << receiver.transcript().toStdString();
  }

  // What the pipeline makes of the router's text with the choice's formatting.
  QString expectedText() const {
    // With smart formatting on, the expected text starts from the scripted /llm answer; with it
    // off, from the local formatter's version of kTranscript. Cleanup and end spacing are then
    // applied with the application's own functions, so the expectation follows the current
    // settings.
    const QString text =
        SmartFormattingSettings::isEnabled() ? formatted : DeterministicSmartFormatting::format(kTranscript).text;
    return TextPostProcessing::ensureEndOfSessionSpacing(
        LocalCleanupEngine::shared().clean(text, LocalCleanupEngine::dynamicOptions()).cleanedText);
  }

  // The screens of the onboarding the remote document sends.
  QStringList screens{"welcome", "engine_selection", "setup", "ptt_test"};
  // The presenter works on this very object, and derived members die before the base's `app`.
  // TearDown therefore has to release the controller while the capsule still exists.
  NotedCapsule capsule;
  std::shared_ptr<OnboardingCoordinatorV2> coordinator;
  QString formatted;
  int terminations = 0;
};

// The same new user on sway: the session is sway's from the start, the
// permission screen is in the flow, and after onboarding the user's own
// compositor binding drives push-to-talk.
class NewUserOnSway : public NewUserPath {
 protected:
  void SetUp() override {
    if (!SwayDesktop::available()) GTEST_SKIP() << "needs the sway of scripts/test, wtype, wl-clipboard and foot";
    // The compositor starts before the base SetUp, because the controller created there must
    // already find a sway session.
    sway.emplace();
    screens = {"welcome", "engine_selection", "customize", "ptt_test"};
    NewUserPath::SetUp();
  }
  void TearDown() override {
    // The onboarding windows and the controller are taken down first, while the compositor they
    // run on is still there. If SetUp skipped early, `sway` is empty and the reset does nothing.
    NewUserPath::TearDown();
    sway.reset();
  }

  std::optional<SwayDesktop> sway;
};

}  // namespace

// On-device chosen, no model: a press says why on the capsule and on the
// practice screen, and leaving it reports no missing hotkey (it arrived).
TEST_F(PracticeEndToEnd, WithoutAModelThePressSaysWhyOnTheCapsuleAndThePracticeScreen) {
  ASSERT_TRUE(KeychainManager::shared().save("access-7", "com.zoved.radodar", "access_token"));
  ASSERT_TRUE(KeychainManager::shared().save("refresh-7", "com.zoved.radodar", "refresh_token"));
  UserDefaults::standard().setString("user_email", "user@example.com");
  UserSessionManager::shared().loadUserSession();
  RecognitionSettings::setCloudWhisperEnabled(false);
  NotedCapsule noted;
  app = std::make_unique<DictationApp>();
  app->facade().setIndicator(std::make_shared<IndicatorPresenter>(noted));
  // The guard is declared after `noted`, so it runs before `noted` is destroyed, also when an
  // ASSERT leaves the test early. The presenter thus never outlives the capsule it writes to. The
  // fixture's TearDown then finds both pointers empty.
  const auto stop = qScopeGuard([&] {
    view.reset();
    app->shutdown();
    app.reset();
  });
  app->start();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->modelStatus() == DictationApp::ModelStatus::missing; }));
  // A missing model leaves the engine in the loading state; the press below is made in that state.
  EXPECT_EQ(app->engineState(), DictationEngineState::loading);

  openScreen<OnboardingPTTTestView>();
  sendKey(KeyListener::defaultPushToTalkKeyCode, true);
  const QString text = ErrorMessageCatalog::shared().message("model_not_ready");
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !noted.errors.empty(); }, 3s));
  sendKey(KeyListener::defaultPushToTalkKeyCode, false);
  // Comparing the whole list checks the wording and also that one press produced one error.
  EXPECT_EQ(noted.errors, std::vector<QString>{text});
  EXPECT_TRUE(view->refusalNote()->isVisible());
  EXPECT_EQ(view->refusalNote()->text(), text);
  EXPECT_FALSE(view->testState().isListening());
  view.reset();
  // An event that must not appear cannot be waited for, so the test allows half a second for it to
  // arrive and then checks that there is none.
  pause(500ms);
  EXPECT_TRUE(events("dictation_test_no_hotkey_trigger").empty());
}

// Sign-in by code, the preselected engine (cloud), the push-to-talk
// practice filled by the real controller, then the first dictation into
// another application, all without a restart.
TEST_F(NewUserPath, ThePreselectedEngineDictatesDuringAndAfterOnboarding) {
  signInByCode();
  // An ASSERT inside a helper ends only the helper. This check stops the test as well, before it
  // uses screens that were never reached.
  ASSERT_FALSE(HasFatalFailure());
  auto* engine = shown<OnboardingEngineView>();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->selectedIsCloud(), true);
  engine->continueButton()->click();
  EXPECT_TRUE(RecognitionSettings::cloudWhisperEnabled());
  // "setup" lies between the two screens in this flow, and the test expects it to move on without
  // a click.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screenId() == "ptt_test"; }, 5s));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->engineState() == DictationEngineState::ready; }));
  EXPECT_NE(app->modelStatus(), DictationApp::ModelStatus::loaded) << "no on-device model is needed";

  practiseAndFinish();
  ASSERT_FALSE(HasFatalFailure());

  dictateIntoAnotherApplication(expectedText());
  // One request belongs to the practice and one to the dictation into the receiver; a third would
  // mean that a clip was sent twice.
  EXPECT_EQ(service.requestCount("/stt"), 2U);
}

// On-device chosen: the model downloads during onboarding and the running
// controller loads and uses it at once (the test model decodes noise, so
// only its use is checked).
TEST_F(NewUserPath, OnDeviceLoadsTheModelDownloadedDuringOnboarding) {
  QFile model(QStringLiteral(ZOVED_SHARED_DIR "/models/for-tests-ggml-tiny.en.bin"));
  ASSERT_TRUE(model.open(QIODevice::ReadOnly));
  const QByteArray bytes = model.readAll();
  // The file name comes from the same ModelManager functions for language and processor, so the
  // scripted paths match the model this machine asks for.
  const QString modelId =
      ModelManager::modelIdForLanguage(ModelManager::selectedLanguage(), ModelManager::detectHardwareProcessorKey());
  const QString file = ModelManager::filename(modelId);
  // The checksum is computed from the very bytes served below, so the download can be verified
  // against it. The document maps the file name to the SHA-256 in hex.
  service.script("GET", "/models/checksums.json",
                 ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{file, QString::fromLatin1(QCryptographicHash::hash(
                                                                                 bytes, QCryptographicHash::Sha256)
                                                                                 .toHex())}})
                                               .toJson()));
  ScriptedAnswer answer = ScriptedAnswer::json(200, bytes);
  answer.contentType = "application/octet-stream";
  service.script("GET", "/models/" + file, answer);

  signInByCode();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(app->engineState(), DictationEngineState::loading) << "no model yet";
  auto* engine = shown<OnboardingEngineView>();
  ASSERT_NE(engine, nullptr);
  engine->selectEngine(false);
  engine->continueButton()->click();
  EXPECT_FALSE(RecognitionSettings::cloudWhisperEnabled());
  // The longer limit leaves time for the model to be fetched while the flow passes the setup
  // screen.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screenId() == "ptt_test"; }, 15s));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->engineState() == DictationEngineState::ready; }, 15s));
  EXPECT_EQ(app->modelStatus(), DictationApp::ModelStatus::loaded);

  std::vector<QString> outcomes;
  // The connection is made before the key press, so the outcome cannot arrive unnoticed.
  QObject::connect(&app->facade(), &Dictation::jobSettled,
                   [&](const QString&, const QString& outcome) { outcomes.push_back(outcome); });
  OnboardingPracticeView* field = practice();
  ASSERT_NE(field, nullptr);
  holdAndSpeak([&] { return field->testState().isListening(); });
  // Decoding runs on the processor of the test machine, so the limit is far longer than for the
  // scripted cloud answer.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !outcomes.empty(); }, 60s));
  EXPECT_NE(outcomes.front(), "failed");
  EXPECT_EQ(service.requestCount("/stt"), 0U) << "recognised on this computer";
}

// A new user on sway, from an empty profile through the real onboarding:
// the permission screen says how this session types and where its keys come
// from, the practice fills its field (Zoved's windows are XWayland's), and
// the first dictation after onboarding, driven by a sway binding of the
// command-line actions, lands in a native Wayland window with the user's
// copy back on the clipboard.
TEST_F(NewUserOnSway, ThePermissionScreenNamesTheSessionsPathsAndTheFirstDictationLandsInANativeWindow) {
  // This checks the premise first: on this session the shared key sender must be the wtype one, or
  // the later insertion would test another path.
  ASSERT_NE(dynamic_cast<WtypeSyntheticKeys*>(&SyntheticKeys::shared()), nullptr);
  signInByCode();
  ASSERT_FALSE(HasFatalFailure());
  auto* engine = shown<OnboardingEngineView>();
  ASSERT_NE(engine, nullptr);
  engine->continueButton()->click();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screenId() == "customize"; }, 5s));

  auto* customize = shown<OnboardingCustomizeView>();
  ASSERT_NE(customize, nullptr);
  QStringList texts;
  for (const QLabel* label : customize->findChildren<QLabel*>()) texts << label->text();
  const DesktopSession session = DesktopSession::detect();
  ASSERT_EQ(session.compositor, DesktopSession::Compositor::sway);
  // contains() on a list compares whole entries, so a label must carry exactly this sentence, not
  // merely include it.
  EXPECT_TRUE(texts.contains(session.insertionPathText(true))) << texts.join(" | ").toStdString();
  EXPECT_TRUE(session.insertionPathText(true).contains("wtype"));
  EXPECT_TRUE(texts.contains(session.keyPathText())) << texts.join(" | ").toStdString();
  customize->continueButton()->click();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return screenId() == "ptt_test"; }, 5s));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->engineState() == DictationEngineState::ready; }));

  practiseAndFinish();
  ASSERT_FALSE(HasFatalFailure());

  // The lines Settings shows for sway, bound by the user.
  ASSERT_TRUE(sway->bindPushToTalk());
  ASSERT_TRUE(sway->listenFor(app->facade()));
  TextReceiver receiver;
  ASSERT_TRUE(receiver.startOnWayland(sway->display())) << receiver.transcript().toStdString();
  // The receiver has to be the front window before anything is dictated, because the text goes to
  // the focused window. Matching the process id rules out another window that happens to be in
  // front.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    const auto front = sway->front();
    return front && front->processIdentifier == receiver.processId();
  }));
  // The copy is made after onboarding and just before the dictation, so the later clipboard check
  // concerns this one insertion and not the earlier practice.
  ASSERT_TRUE(sway->copy("the user's copy"));
  sway->holdPushToTalk(sink, [&] { return app->isRecording(); });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(receiver.waitForText(expectedText(), 15s)) << receiver.transcript().toStdString();
  EXPECT_TRUE(capsule.errors.empty());
  // The clipboard is polled because the user's copy may return a moment after the text has landed
  // in the window.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sway->clipboard() == "the user's copy"; }, 4s))
      << sway->clipboard().toStdString();
  EXPECT_EQ(service.requestCount("/stt"), 2U);
}
