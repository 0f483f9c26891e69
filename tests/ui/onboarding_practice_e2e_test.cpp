// The practice screens with the real controller on the test session: the
// screen's field has the focus, jfk.wav plays into the selected microphone
// while XTest works the hotkey, the router answers a fixed transcript, and
// the text arrives in the field through the input-method path.
#include "ui/onboarding/dictation_action_card.h"
#include "ui/onboarding/dictation_test_field.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/onboarding/onboarding_practice_views.h"

#include "account/account_settings.h"
#include "account/keychain_manager.h"
#include "account/user_session_manager.h"
#include "core/core_settings.h"
#include "dictation/dictation.h"
#include "dictation/dictation_app.h"
#include "keyboard/key_listener.h"
#include "platform/key_code_map.h"
#include "platform/user_defaults.h"
#include "recognition/recognition_settings.h"
#include "recognition/whisper_bridge.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "zoved_test_paths.h"

#include <QApplication>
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

const QString kTranscript = QStringLiteral("And so my fellow Americans, ask not what your country can do for you");

// Recognition goes to the cloud; the device part (no model can ship here)
// is ready at once and lets all audio through its voice filter.
class PassThroughBridge : public WhisperBridge {
 public:
  QCoro::Task<bool> initialize() override { co_return true; }
  QCoro::Task<bool> reinitialize() override { co_return true; }
  bool isModelLoaded() const override { return true; }
  void transcribeClip(std::vector<float>, bool, ClipCompletion completion) override {
    completion({std::nullopt, TranscribeReason::noSpeech, std::nullopt, std::nullopt}, 0.25);
  }
  QCoro::Task<VadFilterResult> vadFilter(std::vector<float> samples) override {
    co_return VadFilterResult{std::move(samples), DecodeDiagnostics{}};
  }
  void warmUp() override {}
  void requestWarmupAbort() override {}
  void shutdown() override {}
};

// Key codes in the controller's terms, pressed and released through XTest.
void sendKey(std::int64_t keyCode, bool down) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const std::optional<unsigned> code = KeyCodeMap::toX11(keyCode);
  ASSERT_TRUE(code.has_value());
  XTestFakeKeyEvent(display, *code, down ? True : False, 0);
  XFlush(display);
  XCloseDisplay(display);
}

void tapX11Key(KeySym sym) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode code = XKeysymToKeycode(display, sym);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  XFlush(display);
  XCloseDisplay(display);
}

void pause(std::chrono::milliseconds time) {
  TestEnvironment::waitUntil([] { return false; }, time);
}

class PracticeEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    if (!PulseModules::serverAvailable() || qgetenv("DISPLAY").isEmpty() ||
        !TestEnvironment::privateKeyringAvailable()) {
      GTEST_SKIP() << "needs the display, PulseAudio and keyring of scripts/test";
    }
    TestEnvironment::useTestService(service);
    AccountSettings::shared().setShareUsageData(true);
    CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
  }

  void startController() {
    service.script("POST", "/stt",
                   ScriptedAnswer::json(200, QByteArray(R"({"text":")") + kTranscript.toUtf8() + "\"}"));
    ASSERT_TRUE(KeychainManager::shared().save("access-7", "com.zoved.radodar", "access_token"));
    ASSERT_TRUE(KeychainManager::shared().save("refresh-7", "com.zoved.radodar", "refresh_token"));
    UserDefaults::standard().setString("user_email", "user@example.com");
    UserSessionManager::shared().loadUserSession();
    RecognitionSettings::setCloudWhisperEnabled(true);

    sink = PulseModules::uniqueName("practice_sink");
    const QString source = PulseModules::uniqueName("practice_mic");
    ASSERT_TRUE(modules.load("module-null-sink", {"sink_name=" + sink, "rate=16000", "channels=1"}));
    ASSERT_TRUE(modules.load("module-remap-source", {"master=" + sink + ".monitor", "source_name=" + source,
                                                     "source_properties=\"device.description='Practice Microphone'\""}));
    ASSERT_TRUE(PulseModules::pactl({"set-default-source", source}));

    app = std::make_unique<DictationApp>(DictationApp::Dependencies{std::make_shared<PassThroughBridge>(), {}, {}});
    app->start();
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return app->facade().engineState() == DictationEngineState::ready; }));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app->facade().appState() == AppState::ready; }));
  }

  // The screen in its own window, active, its field focused without a click.
  template <typename View>
  void openScreen() {
    view = std::make_unique<View>(model);
    view->resize(960, 640);
    view->show();
    view->activateWindow();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
      return QGuiApplication::applicationState() == Qt::ApplicationActive &&
             QApplication::focusWidget() == view->field()->editor();
    }, 5s)) << "focus: " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
  }

  void playSpeech() {
    player.start("paplay", {"--device=" + sink, QStringLiteral(ZOVED_SHARED_DIR "/audio/jfk.wav")});
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view->testState().isListening(); }, 3s));
    // The card's bars follow the controller's levels while the voice plays.
    qreal loudest = 0;
    TestEnvironment::waitUntil([&] {
      for (qreal s : view->actionCard()->bars()->scales()) loudest = std::max(loudest, s);
      return player.state() == QProcess::NotRunning;
    }, 20s);
    EXPECT_GT(loudest, 0.5);
    pause(300ms);
  }

  // The properties of every event of that name that reached the service.
  std::vector<QJsonObject> events(const QString& name) const {
    std::vector<QJsonObject> out;
    for (const auto& r : service.requests(QStringLiteral("/zoved/track-event"))) {
      const QJsonObject body = QJsonDocument::fromJson(r.body).object();
      const QJsonObject info = body.value("event_info").toObject();
      const QJsonObject event = info.isEmpty() ? body : info;
      if (event.value("event_type").toString() == name) out.push_back(event);
    }
    return out;
  }

  // The field filled with the transcript, Continue enabled and one
  // completion reported for `mode`.
  void expectSuccess(const QString& mode) {
    QPlainTextEdit* editor = view->field()->editor();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return editor->toPlainText().contains("ask not what your country"); },
                                           15s))
        << editor->toPlainText().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return view->continueButton()->isEnabledState(); }));
    EXPECT_FALSE(view->testState().isListening());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !events("dictation_test_completed").empty(); }, 5s));
    const auto completed = events("dictation_test_completed");
    ASSERT_EQ(completed.size(), 1U);
    const QJsonObject properties = completed.front().value("properties").toObject().isEmpty()
                                       ? completed.front()
                                       : completed.front().value("properties").toObject();
    EXPECT_EQ(properties.value("mode").toString(), mode);
    EXPECT_EQ(properties.value("word_count").toInt(), 14);
    view->continueButton()->click();
    EXPECT_EQ(completions, 1);
  }

  void TearDown() override {
    view.reset();
    if (app) app->shutdown();
    app.reset();
  }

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
  openScreen<OnboardingPTTTestView>();
  tapX11Key(XK_Shift_L);
  tapX11Key(XK_Shift_L);
  pause(300ms);
  view.reset();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !events("dictation_test_no_hotkey_trigger").empty(); }, 5s));
  pause(300ms);
  EXPECT_EQ(events("dictation_test_no_hotkey_trigger").size(), 1U);
  EXPECT_TRUE(events("dictation_test_completed").empty());
}
