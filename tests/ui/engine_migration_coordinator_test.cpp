/*
 * Runs EngineMigrationCoordinator against a local test service and checks when its engine prompt
 * appears and what each answer changes. The coordinator is used through static calls, so the tests
 * prepare the shared settings, session and model files first, call runIfNeeded(), and then reach
 * the open prompt through window(). Answers are given by clicking the real controls. Results are
 * read from the settings, the log and a recording telemetry backend. Choosing Cloud, or On-device
 * with the model present, commits at once; a missing model goes through a download sheet first.
 */
#include "ui/onboarding/engine_migration_coordinator.h"

#include "account/account_telemetry.h"
#include "account/user_session_manager.h"
#include "core/core_settings.h"
#include "core/event_type.h"
#include "core/remote_config.h"
#include "core/telemetry.h"
#include "formatting/smart_formatting_settings.h"
#include "platform/base/shared_instances.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "tests/support/qt_printers.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/kit/labels.h"
#include "ui/kit/controls.h"
#include "ui/onboarding/onboarding_engine_view.h"
#include "ui/onboarding/onboarding_layout.h"
#include "ui/setup/model_download_sheet.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

using TestEnvironment::waitUntil;

// Every event the prompt sends, in order.
class MigrationTelemetry : public TelemetryBackend {
 public:
  // The provider hands out this object itself, so it must not stay registered once the object is
  // gone. The destructor installs the account telemetry again for that reason.
  MigrationTelemetry() {
    Telemetry::setBackendProvider([this] { return this; });
  }
  ~MigrationTelemetry() override { installAccountTelemetry(); }

  bool isUsageDataSharingEnabled() const override { return true; }
  void trackEvent(EventType event, QVariantMap properties) override {
    events.emplace_back(eventTypeRawValue(event), std::move(properties));
  }
  // Events sent with a completion land in the same list as tracked ones, and the completion is
  // called with true before this returns. Code waiting for a delivery therefore goes on without a
  // network.
  void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) override {
    events.emplace_back(eventTypeRawValue(event), std::move(properties));
    if (completion) completion(true);
  }
  void sendSessionData(const SessionRecord&) override {}
  QString deviceID() const override { return QStringLiteral("device"); }
  std::optional<QString> currentAccessToken() const override { return std::nullopt; }

  // Returns copies in sending order, or an empty list when no such event was sent, so a caller has
  // to check the size before indexing.
  std::vector<QVariantMap> named(const QString& name) const {
    std::vector<QVariantMap> out;
    for (const auto& [eventName, properties] : events) {
      if (eventName == name) out.push_back(properties);
    }
    return out;
  }

  // Raw event name with its properties. The list is never cleared, so it grows over a whole test,
  // including the passes of a loop.
  std::vector<std::pair<QString, QVariantMap>> events;
};

// A user who finished onboarding in an earlier version: signed in, no
// engine choice on record, the prompt on the test display.
class EngineMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service_);
    // The model store is the test service; the catalogue as a run cached it.
    const QJsonObject root{{"settings", QJsonObject{{"models.base_url", service_.baseUrl() + "/models/"}}}};
    // The settings payload points the model base URL at the test service, and the catalogue is
    // cached. Both are stored before the two shared instances below are replaced, so the new ones
    // start with these values in place.
    CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(root).toJson());
    RecognitionSettings::setModelConfigCache(TestService::modelConfigJson());
    SharedInstances::install<RemoteConfig>(std::make_unique<RemoteConfig>());
    SharedInstances::install<ModelConfigStore>(std::make_unique<ModelConfigStore>());
  }

  // GTEST_SKIP and ASSERT return from this helper alone. A caller therefore needs two checks:
  // ASSERT_NO_FATAL_FAILURE for a failed sign-in, and IsSkipped() for a missing keyring, since a
  // skip does not count as a failure.
  void signInAfterOnboarding() {
    if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
    ASSERT_TRUE(StoredSession::store());
    ASSERT_TRUE(UserSessionManager::shared().isAuthenticated());
    UserSessionManager::shared().completeOnboarding();
  }

  // Null when no prompt is open. The view is looked up again on each call, so no stale pointer is
  // kept between prompts.
  static OnboardingEngineView* engineView() {
    KeyboardShortcutWindow* window = EngineMigrationCoordinator::window();
    return window ? window->findChild<OnboardingEngineView*>() : nullptr;
  }

  // Picks an engine on the prompt and presses Continue, as a user does.
  static void choose(bool cloud) {
    OnboardingEngineView* view = engineView();
    ASSERT_NE(view, nullptr);
    view->selectEngine(cloud);
    // Makes sure that the selection took effect before Continue is pressed; otherwise the wrong
    // engine would be committed and the failure would show up far from its cause.
    ASSERT_EQ(view->selectedIsCloud(), cloud);
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);
  }

  // The prompt was taken down: no window is current and the old one is gone.
  static bool promptClosed(const QPointer<KeyboardShortcutWindow>& window) {
    // The coordinator must have let go of the window already, and if it has not, this returns
    // false without waiting. The widget itself may be deleted later, so the wait runs until the
    // QPointer becomes null.
    return EngineMigrationCoordinator::window() == nullptr && waitUntil([&] { return window.isNull(); });
  }

  // Puts a five-byte file under the name the model manager expects. That is enough for the
  // coordinator to treat the model as present; the content is no real model. The file is flushed
  // and closed when the QFile goes out of scope.
  static void placeModel(const QString& modelId) {
    QDir().mkpath(ModelManager::modelsDirectory());
    QFile file(QDir(ModelManager::modelsDirectory()).filePath(ModelManager::filename(modelId)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("model");
  }

  // The store serves the model with a manifest whose digest matches or not.
  void scriptStore(const QString& modelId, bool goodChecksum) {
    // 12 bytes of text and 65,536 bytes of filler make a body of 65,548 bytes.
    const QByteArray model = QByteArray("model bytes ") + QByteArray(64 * 1024, 'm');
    const QString file = ModelManager::filename(modelId);
    // The wrong digest is the SHA-256 of other bytes, so it is still 64 well-formed hex digits.
    // The download then fails on the comparison and not on parsing the manifest.
    const QByteArray digest =
        QCryptographicHash::hash(goodChecksum ? model : QByteArray("other"), QCryptographicHash::Sha256).toHex();
    service_.script("GET", "/models/checksums.json",
                    ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{file, QString::fromLatin1(digest)}}).toJson()));
    // The json() helper is used to get a 200 answer with this body; the content type is then
    // changed, because the model is served as binary data.
    ScriptedAnswer answer = ScriptedAnswer::json(200, model);
    answer.contentType = "application/octet-stream";
    service_.script("GET", "/models/" + file, answer);
  }

  // Declared before the telemetry, so it is destroyed after it: the service still exists while the
  // telemetry destructor installs the account backend again.
  TestService service_;
  MigrationTelemetry telemetry_;
};

}  // namespace

// Onboarding is completed first, so the missing sign-in is what holds the prompt back. This test
// needs no keyring because it stores no session.
TEST_F(EngineMigrationTest, ASignedOutUserIsNotAsked) {
  UserSessionManager::shared().completeOnboarding();
  ASSERT_FALSE(UserSessionManager::shared().isAuthenticated());
  EngineMigrationCoordinator::runIfNeeded();
  EXPECT_EQ(EngineMigrationCoordinator::window(), nullptr);
  EXPECT_TRUE(telemetry_.named("engine_migration_prompt_shown").empty());
}

// Changes one condition at a time within the same session. The first two runs must leave no window
// and no event, so the single event at the end belongs to the third run.
TEST_F(EngineMigrationTest, OnlyAUserPastOnboardingWithoutAChoiceIsAsked) {
  if (!TestEnvironment::privateKeyringAvailable()) GTEST_SKIP() << "needs the test keyring of scripts/test";
  ASSERT_TRUE(StoredSession::store());
  ASSERT_TRUE(UserSessionManager::shared().isAuthenticated());
  // Still in onboarding.
  EngineMigrationCoordinator::runIfNeeded();
  EXPECT_EQ(EngineMigrationCoordinator::window(), nullptr);
  // Past it, with a choice on record.
  UserSessionManager::shared().completeOnboarding();
  RecognitionSettings::setHasChosenEngine(true);
  EngineMigrationCoordinator::runIfNeeded();
  EXPECT_EQ(EngineMigrationCoordinator::window(), nullptr);
  EXPECT_TRUE(telemetry_.named("engine_migration_prompt_shown").empty());
  // Past it without one.
  RecognitionSettings::setHasChosenEngine(false);
  EngineMigrationCoordinator::runIfNeeded();
  EXPECT_NE(EngineMigrationCoordinator::window(), nullptr);
  EXPECT_EQ(telemetry_.named("engine_migration_prompt_shown").size(), 1u);
}

TEST_F(EngineMigrationTest, ChoosingCloudForcesFormattingOnRecordsTheChoiceAndIsNotAskedAgain) {
  ASSERT_NO_FATAL_FAILURE(signInAfterOnboarding());
  if (IsSkipped()) return;
  // Starts from off, so finding it on after the choice shows that choosing Cloud switched it.
  SmartFormattingSettings::setSmartFormattingForAllModes(false);
  LogCapture log;

  EngineMigrationCoordinator::runIfNeeded();
  QPointer<KeyboardShortcutWindow> window = EngineMigrationCoordinator::window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(960, 640));
  // Equal minimum and maximum sizes keep the user from resizing the window.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_TRUE(window->windowTitle().isEmpty());
  // No close control, and a close asked of the window is refused.
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(log.contains(QString::fromUtf8("Engine migration: no engine choice on record — presenting engine window")));

  // The engine screen without its progress bar, the switch as the settings have it.
  OnboardingEngineView* view = engineView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->progressBar(), nullptr);
  // The test sets no performance tier, so the text expected is the one for the default tier,
  // "fast".
  EXPECT_EQ(view->subtitleLabel()->text(), EngineMigrationCoordinator::subheader(QStringLiteral("fast")));
  EXPECT_TRUE(view->subtitleLabel()->text().startsWith("Zoved now offers a Cloud engine"));

  const auto shown = telemetry_.named("engine_migration_prompt_shown");
  ASSERT_EQ(shown.size(), 1u);
  // The recommendation depends on the machine that runs the test, so the expected value is
  // computed with the same two calls and not written down.
  const bool recommendedLocal = ModelManager::recommendedEngineIsLocal(ModelManager::detectHardwareProcessorKey());
  EXPECT_EQ(shown[0].value("recommended"), recommendedLocal ? "local" : "cloud");
  EXPECT_EQ(shown[0].value("hardware"), ModelManager::detectHardwareProcessorKey());
  EXPECT_EQ(shown[0].value("prior_tier"), "fast");

  // A second run while it is open only brings it forward.
  EngineMigrationCoordinator::runIfNeeded();
  // The same window pointer and an unchanged event count show that the second run neither replaced
  // the prompt nor reported it again.
  EXPECT_EQ(EngineMigrationCoordinator::window(), window);
  EXPECT_EQ(telemetry_.named("engine_migration_prompt_shown").size(), 1u);

  ASSERT_NO_FATAL_FAILURE(choose(true));
  EXPECT_TRUE(RecognitionSettings::cloudWhisperEnabled());
  EXPECT_TRUE(SmartFormattingSettings::smartFormattingForAllModes());
  EXPECT_TRUE(RecognitionSettings::hasChosenEngine());
  // Checked after the settings: the prompt goes away as part of the commit, without a call from
  // the test.
  EXPECT_TRUE(promptClosed(window));
  EXPECT_TRUE(log.contains("Engine migration: user chose Cloud"));

  const auto formatting = telemetry_.named("smart_formatting_toggle");
  ASSERT_EQ(formatting.size(), 1u);
  EXPECT_EQ(formatting[0].value("enabled"), true);
  EXPECT_EQ(formatting[0].value("source"), "migration");
  EXPECT_EQ(formatting[0].value("backend"), rawValue(SmartFormattingSettings::backend()));
  const auto result = telemetry_.named("setting_cloud_whisper_toggled");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].value("enabled"), true);
  EXPECT_EQ(result[0].value("source"), "migration");
  // Here "recommended" is a bool telling whether the choice matched the recommendation, while the
  // prompt event carries the engine name under the same key. On a machine where local is
  // recommended, choosing Cloud gives "local" there and false here.
  EXPECT_EQ(result[0].value("recommended"), !recommendedLocal);
  EXPECT_EQ(result[0].value("outcome"), "chose_cloud");

  // The next start does not ask.
  EngineMigrationCoordinator::runIfNeeded();
  EXPECT_EQ(EngineMigrationCoordinator::window(), nullptr);
  EXPECT_EQ(telemetry_.named("engine_migration_prompt_shown").size(), 1u);
}

// Both passes have the model file in place, so no download is needed. They differ in the tier
// stored before the prompt, which decides whether the selected model is rewritten.
TEST_F(EngineMigrationTest, OnDeviceWithTheModelPresentCommitsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(signInAfterOnboarding());
  if (IsSkipped()) return;
  struct Case {
    const char* name;
    QString priorTier;
    bool switchesTier;  // and so sets the model and the recognition language
  };
  const Case cases[] = {
      {"fast tier: only the switches and the record change", QStringLiteral("fast"), false},
      {"retired advanced tier: back to the fast model", QStringLiteral("advanced"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pass before has recorded a choice, which would keep the prompt from opening. Cloud and
    // formatting are set to on so that the change to off can be seen in each pass.
    RecognitionSettings::setHasChosenEngine(false);
    RecognitionSettings::setCloudWhisperEnabled(true);
    SmartFormattingSettings::setSmartFormattingForAllModes(true);
    RecognitionSettings::setPerformanceTier(c.priorTier);
    // A made-up id that differs from the fast model, so an untouched selection can be told from a
    // rewritten one.
    const QString selectedBefore = QStringLiteral("earlier-model");
    RecognitionSettings::setSelectedModel(selectedBefore);
    const QString fastModel = ModelManager::currentFastModelId();
    // The file must be there before Continue is pressed, or the choice would open the download
    // sheet instead of committing.
    ASSERT_NO_FATAL_FAILURE(placeModel(fastModel));
    // Created inside the loop, so that each pass is checked against its own capture.
    LogCapture log;

    EngineMigrationCoordinator::runIfNeeded();
    QPointer<KeyboardShortcutWindow> window = EngineMigrationCoordinator::window();
    ASSERT_NE(window, nullptr);
    OnboardingEngineView* view = engineView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->subtitleLabel()->text(), EngineMigrationCoordinator::subheader(c.priorTier));
    // The on-device formatting switch turned off before continuing.
    view->selectEngine(false);
    ASSERT_NE(view->formattingSwitch(), nullptr);
    // The switch starts on, as set above, so one click turns it off. The assertion after it
    // confirms this before anything is committed.
    QTest::mouseClick(view->formattingSwitch(), Qt::LeftButton);
    ASSERT_FALSE(view->formattingOn());
    QTest::mouseClick(view->continueButton(), Qt::LeftButton);

    EXPECT_FALSE(RecognitionSettings::cloudWhisperEnabled());
    EXPECT_FALSE(SmartFormattingSettings::smartFormattingForAllModes());
    EXPECT_TRUE(RecognitionSettings::hasChosenEngine());
    EXPECT_EQ(ModelManager::readSelectedPerformanceTier(), "fast");
    // From "fast" the selection stays "earlier-model"; from "advanced" it becomes the current fast
    // model, and the language line appears in the log.
    EXPECT_EQ(RecognitionSettings::selectedModelOrEmpty(), c.switchesTier ? fastModel : selectedBefore);
    EXPECT_EQ(log.contains("Setting Whisper language to"), c.switchesTier);
    EXPECT_TRUE(log.contains("Engine migration: committed to Local (Recommended model " + fastModel + ")"));
    EXPECT_TRUE(telemetry_.named("engine_migration_download_started").empty());
    ASSERT_FALSE(telemetry_.named("setting_cloud_whisper_toggled").empty());
    // Events add up over the passes, so the last one belongs to this pass; in the second pass the
    // first entry is still that of the first.
    EXPECT_EQ(telemetry_.named("setting_cloud_whisper_toggled").back().value("outcome"), "chose_local");
    EXPECT_EQ(telemetry_.named("smart_formatting_toggle").back().value("enabled"), false);
    EXPECT_TRUE(promptClosed(window));
  }
  EXPECT_TRUE(EngineMigrationCoordinator::subheader("advanced").startsWith("The Advanced on-device model is retired"));
}

TEST_F(EngineMigrationTest, OnDeviceWithoutTheModelDownloadsInASheetThatCanFailAndBeCancelled) {
  ASSERT_NO_FATAL_FAILURE(signInAfterOnboarding());
  if (IsSkipped()) return;
  const QString modelId = ModelManager::currentFastModelId();
  // With the model already on disk the choice would commit at once, and no sheet would open for
  // the rest of the test.
  ASSERT_FALSE(ModelManager::shared().isModelAvailable(modelId));
  EngineMigrationCoordinator::runIfNeeded();
  QPointer<KeyboardShortcutWindow> window = EngineMigrationCoordinator::window();
  ASSERT_NE(window, nullptr);

  // A download whose checksum does not match fails in the sheet; the sheet
  // and the prompt stay up.
  scriptStore(modelId, false);
  ASSERT_NO_FATAL_FAILURE(choose(false));
  QPointer<ModelDownloadSheet> sheet = EngineMigrationCoordinator::downloadSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), window);
  // Window modality blocks the prompt behind the sheet without blocking the application's other
  // windows.
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(telemetry_.named("engine_migration_download_started").at(0).value("model_id"), modelId);
  // The download runs asynchronously, so the test waits for the failure event before it looks at
  // the sheet.
  ASSERT_TRUE(waitUntil([&] { return !telemetry_.named("engine_migration_download_failed").empty(); }));
  const QVariantMap failed = telemetry_.named("engine_migration_download_failed").at(0);
  EXPECT_EQ(failed.value("model_id"), modelId);
  EXPECT_FALSE(failed.value("error").toString().isEmpty());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(EngineMigrationCoordinator::window(), window);

  // Cancel: back to the prompt, nothing recorded.
  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  // The coordinator drops the sheet during the click itself, while the widget may be deleted a
  // little later; hence one immediate check and one wait.
  EXPECT_EQ(EngineMigrationCoordinator::downloadSheet(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return sheet.isNull(); }));
  EXPECT_EQ(telemetry_.named("engine_migration_download_cancelled").size(), 1u);
  // A cancelled download must not count as an answer. Otherwise the user would have a local engine
  // on record without its model and would not be asked again.
  EXPECT_FALSE(RecognitionSettings::hasChosenEngine());
  EXPECT_TRUE(telemetry_.named("setting_cloud_whisper_toggled").empty());
  ASSERT_EQ(EngineMigrationCoordinator::window(), window);
  EXPECT_TRUE(window->isVisible());

  // Again, with a good model: recorded and closed once the sheet has shown
  // the completion.
  scriptStore(modelId, true);
  // The same prompt takes a second answer after the cancel; it has not been closed or opened again
  // in between.
  ASSERT_NO_FATAL_FAILURE(choose(false));
  ASSERT_NE(EngineMigrationCoordinator::downloadSheet(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return RecognitionSettings::hasChosenEngine(); }));
  EXPECT_TRUE(ModelManager::shared().isModelAvailable(modelId));
  // One success event in total, so the failed first attempt did not report one. The toggle event
  // below is likewise the first, since the cancel left none.
  EXPECT_EQ(telemetry_.named("engine_migration_download_succeeded").size(), 1u);
  EXPECT_EQ(telemetry_.named("setting_cloud_whisper_toggled").at(0).value("outcome"), "chose_local");
  EXPECT_FALSE(RecognitionSettings::cloudWhisperEnabled());
  EXPECT_TRUE(promptClosed(window));
  EXPECT_EQ(EngineMigrationCoordinator::downloadSheet(), nullptr);
}
