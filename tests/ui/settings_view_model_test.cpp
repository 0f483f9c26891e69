/*
 * Drives SettingsViewModel through its setters and its "...Selected" calls and checks the results
 * in the model's getters and signals, the stored settings, the telemetry and the download
 * requests. Settings and SharedInstances are shared by the whole process, so the order inside a
 * test matters: store the starting state, build the model, clear the events of the setup, then
 * act. A language, tier or engine choice whose model file is absent goes to the
 * ModelDownloadPresenter and takes effect when its onCompleted runs. Most tests end such a
 * download by hand through the presenter double; others install a presenter that downloads from
 * the local test service.
 */
#include "ui/settings/settings_view_model.h"

#include "account/account_settings.h"
#include "audio/audio_interruption_manager.h"
#include "audio/audio_settings.h"
#include "audio/microphone_routing_manager.h"
#include "core/core_settings.h"
#include "core/english_variant.h"
#include "formatting/smart_formatting_settings.h"
#include "history/transcript_history_settings.h"
#include "keyboard/hotkey_settings.h"
#include "platform/desktop/application.h"
#include "platform/base/log.h"
#include "platform/base/user_defaults.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/ui/settings_test_support.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/setup/model_download_sheet.h"
#include "text/deterministic_smart_formatting_settings.h"
#include "ui/settings/settings_tab_settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

// gtest finds this through argument-dependent lookup when a SettingsOptions comparison fails, so
// it has to stay in the namespace of SettingsOption and outside the anonymous one below.
inline void PrintTo(const SettingsOption& option, std::ostream* out) {
  *out << '(' << option.id.toStdString() << ", " << option.name.toStdString() << ')';
}

namespace {

// A catalogue whose entry for this machine's processor recommends
// `recommend` ("local", "cloud" or "cloudOnly"), with a small fast model and
// a larger advanced one.
QByteArray catalogueRecommending(const QString& recommend) {
  // Starts from the test service's catalogue and overrides a few entries, so languages and the
  // remaining sizes stay as that service defines them.
  QJsonObject doc = QJsonDocument::fromJson(TestService::modelConfigJson()).object();
  QJsonObject sizes = doc["modelSizes"].toObject();
  sizes["base"] = QJsonObject{{"displayName", "Base"},
                              {"downloadSizeMB", 142},
                              {"filenameEn", "ggml-base.en.bin"},
                              {"filenameMulti", "ggml-base.bin"}};
  // QJsonObject has value semantics: `sizes` is a copy, and without this write-back the new "base"
  // entry would never reach `doc`. The same holds for `processor` below.
  doc["modelSizes"] = sizes;
  QJsonObject processor = doc["processors"].toObject()["unknown"].toObject();
  // This entry is why the advanced tier leads to the model "en-base" in TierChangeAppliesItsModel,
  // while the fast tier stays on "en-tiny".
  processor["advanced"] = "base";
  processor["recommend"] = recommend;
  // Both keys get the same entry, the detected processor and the fallback "unknown", so the
  // expectations don't depend on the machine that runs the tests. If detection itself yields
  // "unknown", the two pairs coincide without harm.
  doc["processors"] = QJsonObject{{ModelManager::detectHardwareProcessorKey(), processor}, {"unknown", processor}};
  return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

// Makes the catalogue the current one, as a fresh start would.
void useCatalogue(const QString& recommend) {
  // The cache is written before the store is replaced, so whenever the new store reads it, it
  // finds this catalogue and not the previous one.
  RecognitionSettings::setModelConfigCache(catalogueRecommending(recommend));
  SharedInstances::install(std::make_unique<ModelConfigStore>());
}

// Puts a model's file in place so it counts as downloaded.
void placeModel(const QString& modelId) {
  // Opening a file for writing doesn't create missing directories, so the path has to exist first.
  QDir().mkpath(ModelManager::modelsDirectory());
  QFile file(QDir(ModelManager::modelsDirectory()).filePath(ModelManager::filename(modelId)));
  // A failed ASSERT in a helper returns from the helper, not from the test, so the calling test
  // runs on without the file and fails at its own checks as well.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("model");
}

// gtest builds a new fixture for each test, so the service, the recorder and the two doubles are
// set up again each time. SetUp runs after the members are constructed, and a test that wants
// another catalogue or presenter installs it in its own body.
class SettingsViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestEnvironment::useTestService(service);
    // "local" is the default recommendation here; tests about other recommendations call
    // useCatalogue again before they build their model.
    useCatalogue("local");
    // The routing service reports its first device scan itself, at launch.
    MicrophoneRoutingManager::shared();
    // Events caused by the setup are dropped, because tests index telemetry.events from 0 or
    // expect it to be empty.
    telemetry.events.clear();
  }

  TestService service;
  RecordingTelemetry telemetry;
  DesktopDouble& desktop = DesktopDouble::install();
  // `desktop` and `presenter` refer to the installed doubles: tests steer them through their
  // fields and read back what was asked of them. The tests that install another
  // ModelDownloadPresenter don't touch `presenter` afterwards, and a new test should keep to that.
  PresenterDouble& presenter = PresenterDouble::install();
};

TEST_F(SettingsViewModelTest, BuildingReadsEverySourceAndWritesNothing) {
  UserDefaults& defaults = UserDefaults::standard();
  // These four settings are stored before the model exists, so the matching getters below show
  // that the constructor picked them up from their separate sources.
  SmartFormattingSettings::setEnabled(true);
  RecognitionSettings::setCloudWhisperEnabled(true);
  AudioSettings::shared().setSoundsMuted(true);
  AudioInterruptionManager::setMode(AudioInterruptionMode::mute);
  // Created after the writes above, so their own change posts aren't counted; what remains are
  // posts made while the model is built and read.
  PostCounter changes(QStringLiteral("zoved.appSettingsDidChange"));

  SettingsViewModel model;
  EXPECT_TRUE(model.smartFormattingEnabled());
  // Reads on although its key "zoved.liveDictation.aiFormattingEnabled" is absent, as the last
  // check of this test confirms. The value is derived for reading and not stored.
  EXPECT_TRUE(model.smartFormattingAllModes());
  EXPECT_TRUE(model.cloudWhisperEnabled());
  EXPECT_TRUE(model.isMuted());
  EXPECT_EQ(model.audioInterruptionMode(), "mute");
  EXPECT_FALSE(model.isAudioPermissionAlertPresented());
  // Unset keys: usage sharing reads on, the dock and admin switches off,
  // history on, the English variant automatic.
  EXPECT_TRUE(model.shareUsageData());
  EXPECT_FALSE(model.hideFromDock());
  EXPECT_FALSE(model.logSessionContentForTroubleshooting());
  EXPECT_TRUE(model.storeTranscriptHistoryOnDevice());
  EXPECT_EQ(model.englishVariantId(), "auto");
  EXPECT_EQ(model.selectedLanguageCode(), "en");
  EXPECT_EQ(model.selectedPerformanceTier(), "fast");
  EXPECT_EQ(model.availableTiers(),
            (SettingsOptions{{"fast", "Recommended - Fast & Accurate"}, {"advanced", "Advanced - Most Accurate"}}));
  EXPECT_EQ(model.availableLanguages(), (SettingsOptions{{"en", "English"}, {"de", "German (Deutsch)"}}));
  EXPECT_EQ(model.selectedLanguageName(), "English");

  // The message calls front(), which needs a non-empty list. gtest evaluates it when the check
  // fails, and in that case there is at least one event.
  EXPECT_TRUE(telemetry.events.empty()) << telemetry.names().front().toStdString();
  EXPECT_EQ(changes.count, 0);
  // Reading a default must not store it: an absent key still tells "never chosen" from "chosen,
  // and equal to the default".
  EXPECT_FALSE(defaults.contains("zoved.shareUsageData"));
  EXPECT_FALSE(DeterministicSmartFormattingSettings::storedLocalCleanupSwitch());
  EXPECT_FALSE(defaults.contains("zoved.liveDictation.aiFormattingEnabled"));
}

// Every switch with side effects: an equal value notifies nobody but is
// still written and reported.
TEST_F(SettingsViewModelTest, EveryAssignmentRunsItsEffectsButOnlyChangesNotify) {
  // One row per switch. Pointers to members let a single loop run the same steps on all of them,
  // so a new switch with side effects needs a row and no new test code.
  struct Case {
    const char* name;
    void (SettingsViewModel::*set)(bool);
    bool (SettingsViewModel::*get)() const;
    void (SettingsViewModel::*changed)();
    QString event;  // empty: none
    QString property;
    // Asks the settings classes or UserDefaults directly, past the model, so a setter that changed
    // its own field alone would fail. Absent keys read as false through value_or.
    std::function<bool()> stored;
    bool postsAppSettings;
  };
  // Rows share the stored settings, and nothing resets them between rows. The cloud row also asks
  // hasChosenEngine, so a switch that merely reads on without a recorded choice doesn't pass.
  const std::vector<Case> cases = {
      {"mute", &SettingsViewModel::setIsMuted, &SettingsViewModel::isMuted, &SettingsViewModel::isMutedChanged,
       "setting_mute_toggled", "muted", [] { return AudioSettings::shared().soundsMuted(); }, false},
      {"share usage", &SettingsViewModel::setShareUsageData, &SettingsViewModel::shareUsageData,
       &SettingsViewModel::shareUsageDataChanged, "setting_share_usage_data_toggled", "enabled",
       [] { return UserDefaults::standard().storedBool("zoved.shareUsageData").value_or(false); }, true},
      {"hide from dock", &SettingsViewModel::setHideFromDock, &SettingsViewModel::hideFromDock,
       &SettingsViewModel::hideFromDockChanged, "setting_hide_from_dock_toggled", "hidden",
       [] { return SettingsTabSettings::hideFromDock(); }, true},
      {"history", &SettingsViewModel::setStoreTranscriptHistoryOnDevice,
       &SettingsViewModel::storeTranscriptHistoryOnDevice, &SettingsViewModel::storeTranscriptHistoryOnDeviceChanged,
       "setting_transcript_storage_toggled", "enabled",
       [] { return UserDefaults::standard().storedBool("zoved.storeTranscriptHistoryOnDevice").value_or(false); },
       false},
      {"all-mode formatting", &SettingsViewModel::setSmartFormattingAllModes,
       &SettingsViewModel::smartFormattingAllModes, &SettingsViewModel::smartFormattingAllModesChanged,
       "setting_live_dictation_ai_formatting_toggled", "enabled",
       [] { return UserDefaults::standard().storedBool("zoved.liveDictation.aiFormattingEnabled").value_or(false); },
       true},
      {"formatting", &SettingsViewModel::setSmartFormattingEnabled, &SettingsViewModel::smartFormattingEnabled,
       &SettingsViewModel::smartFormattingEnabledChanged, "smart_formatting_toggle", "enabled",
       [] { return UserDefaults::standard().storedBool("zoved.smartFormatting.enabled").value_or(false); }, true},
      {"spoken punctuation", &SettingsViewModel::setSpokenPunctuationEnabled,
       &SettingsViewModel::spokenPunctuationEnabled, &SettingsViewModel::spokenPunctuationEnabledChanged, "", "",
       [] { return DeterministicSmartFormattingSettings::isEnabled(); }, true},
      {"session content", &SettingsViewModel::setLogSessionContentForTroubleshooting,
       &SettingsViewModel::logSessionContentForTroubleshooting,
       &SettingsViewModel::logSessionContentForTroubleshootingChanged, "", "",
       [] { return UserDefaults::standard().storedBool("zoved.adminSessionContentLogging").value_or(false); }, true},
      {"cloud engine", &SettingsViewModel::setCloudWhisperEnabled, &SettingsViewModel::cloudWhisperEnabled,
       &SettingsViewModel::cloudWhisperEnabledChanged, "setting_cloud_whisper_toggled", "enabled",
       [] { return RecognitionSettings::cloudWhisperEnabled() && RecognitionSettings::hasChosenEngine(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model per row starts from what the rows before it left in storage, which is why its
    // events are cleared and its value is read instead of assumed.
    SettingsViewModel model;
    telemetry.events.clear();
    QSignalSpy spy(&model, c.changed);
    // Switches start differently, history on and the dock switch off for instance. From true the
    // three calls below carry true, false, true; from false they carry false, true, true.
    const bool current = (model.*c.get)();
    PostCounter posts(QStringLiteral("zoved.appSettingsDidChange"));

    (model.*c.set)(current);
    // The first call repeats the held value, so the signal stays silent; the second one flips it
    // and brings the count to exactly one.
    EXPECT_EQ(spy.count(), 0);
    (model.*c.set)(!current);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ((model.*c.get)(), !current);
    EXPECT_EQ(c.stored(), !current);
    (model.*c.set)(true);
    // The sequence ends on true because an absent key reads as false: a stored false could be
    // mistaken for no write at all, a stored true can't.
    EXPECT_TRUE(c.stored()) << "the value is written even when the model already held it";

    if (c.event.isEmpty()) {
      EXPECT_TRUE(telemetry.events.empty());
    } else {
      // Three calls give three events, including the one that changed nothing. ASSERT stops here
      // on a wrong count, so the indexes below stay in range.
      ASSERT_EQ(telemetry.events.size(), 3u);
      for (const auto& e : telemetry.events) EXPECT_EQ(e.name, c.event);
      EXPECT_EQ(telemetry.events[0].properties.value(c.property), current);
      EXPECT_EQ(telemetry.events[1].properties.value(c.property), !current);
    }
    // Checks whether a post happened, not how many, since a setter may post through more than one
    // settings class.
    EXPECT_EQ(posts.count > 0, c.postsAppSettings);
  }
}

// Whole property maps are compared, so an added, renamed or dropped property fails here, whereas
// the table test above looks at a single property of each event.
TEST_F(SettingsViewModelTest, EventPropertiesNameTheirContext) {
  SettingsViewModel model;
  model.setSmartFormattingAllModes(true);
  model.setSmartFormattingEnabled(false);
  model.setCloudWhisperEnabled(true);
  // The events stand in the order of the three calls, which is what ties each index below to its
  // setter.
  ASSERT_EQ(telemetry.events.size(), 3u);
  EXPECT_EQ(telemetry.events[0].properties, (QVariantMap{{"enabled", true}, {"scope", "all_modes"}}));
  EXPECT_EQ(telemetry.events[1].properties,
            (QVariantMap{{"enabled", false}, {"source", "settings"}, {"backend", "local"}}));
  // The catalogue recommends the device engine, so choosing the cloud goes
  // against the recommendation.
  EXPECT_EQ(telemetry.events[2].properties,
            (QVariantMap{{"enabled", true}, {"source", "settings"}, {"recommended", false}}));
}

TEST_F(SettingsViewModelTest, SwitchingFormattingOffKeepsTheOnDeviceCleanUpOn) {
  SettingsViewModel model;
  // Stored as off first, so that a later true can come from nothing but the switch-off under test.
  DeterministicSmartFormattingSettings::setLocalCleanupEnabled(false);
  model.setSmartFormattingEnabled(false);
  EXPECT_EQ(DeterministicSmartFormattingSettings::storedLocalCleanupSwitch(), false)
      << "off over off is no switch-off";
  // Formatting has to be on before it can be switched off: the clean-up is turned on by the step
  // from on to off, not by assigning false.
  model.setSmartFormattingEnabled(true);
  model.setSmartFormattingEnabled(false);
  EXPECT_EQ(DeterministicSmartFormattingSettings::storedLocalCleanupSwitch(), true);
}

TEST_F(SettingsViewModelTest, DockSwitchSetsTheActivationPolicy) {
  SettingsViewModel model;
  model.setHideFromDock(true);
  EXPECT_EQ(Application::shared().activationPolicy(), Application::ActivationPolicy::accessory);
  // Going back to regular checks the second direction and also leaves the shared Application in
  // its normal policy for tests that run later in the same process.
  model.setHideFromDock(false);
  EXPECT_EQ(Application::shared().activationPolicy(), Application::ActivationPolicy::regular);
}

// Asking for "pause" needs the system audio permission. When it is refused, the model goes back to
// the mode it had before, unless that was itself "pause", which can't be kept without the
// permission and becomes "none".
TEST_F(SettingsViewModelTest, RefusedPauseRestoresTheEarlierModeAndRaisesTheAlert) {
  struct Case {
    AudioInterruptionMode start;
    QString restored;
  };
  for (const Case& c : {Case{AudioInterruptionMode::mute, "mute"}, Case{AudioInterruptionMode::none, "none"},
                        Case{AudioInterruptionMode::pause, "none"}}) {
    SCOPED_TRACE(c.restored.toStdString());
    // The starting mode and the refusal are both in place before the model is built, because the
    // mode to go back to is the one the model holds at the time of the request.
    AudioInterruptionManager::setMode(c.start);
    desktop.systemAudioGranted = false;
    SettingsViewModel model;
    telemetry.events.clear();
    QSignalSpy alert(&model, &SettingsViewModel::isAudioPermissionAlertPresentedChanged);

    model.setAudioInterruptionMode("pause");
    // One call, two events: first the requested "pause", then the mode it fell back to. Starting
    // from mute, the recorded modes are "pause", "mute".
    ASSERT_EQ(telemetry.events.size(), 2u);
    EXPECT_EQ(telemetry.events[0].name, "setting_audio_interruption_changed");
    EXPECT_EQ(telemetry.events[0].properties.value("mode"), "pause");
    EXPECT_EQ(telemetry.events[1].name, "setting_audio_interruption_changed");
    EXPECT_EQ(telemetry.events[1].properties.value("mode"), c.restored);
    EXPECT_EQ(model.audioInterruptionMode(), c.restored);
    // The model's text and the manager's stored mode have to agree after the fallback; otherwise
    // the page would show one mode while another is in force.
    EXPECT_EQ(rawValue(AudioInterruptionManager::mode()), c.restored);
    EXPECT_TRUE(model.isAudioPermissionAlertPresented());
    EXPECT_EQ(alert.count(), 1);
    model.setIsAudioPermissionAlertPresented(false);
    EXPECT_EQ(model.audioInterruptionMode(), c.restored) << "dismissing changes nothing else";
  }
}

// The permission is requested for "pause" alone, so choosing "mute" or "none" must not bring up a
// system prompt. Here the desktop double grants the request.
TEST_F(SettingsViewModelTest, PauseAsksOnlyForPauseAndUnknownModesAreKeptInert) {
  SettingsViewModel model;
  model.setAudioInterruptionMode("mute");
  model.setAudioInterruptionMode("none");
  EXPECT_EQ(desktop.systemAudioRequests, 0);
  model.setAudioInterruptionMode("pause");
  EXPECT_EQ(desktop.systemAudioRequests, 1);
  EXPECT_EQ(AudioInterruptionManager::mode(), AudioInterruptionMode::pause);
  EXPECT_FALSE(model.isAudioPermissionAlertPresented());

  telemetry.events.clear();
  model.setAudioInterruptionMode("loud");
  // An unknown id is kept as the model's text, but it reaches neither the manager, which stays on
  // pause, nor the telemetry. The two may therefore differ after such an assignment.
  EXPECT_EQ(model.audioInterruptionMode(), "loud");
  EXPECT_EQ(AudioInterruptionManager::mode(), AudioInterruptionMode::pause);
  EXPECT_TRUE(telemetry.events.empty());
}

TEST_F(SettingsViewModelTest, EngineTextsFollowTheRecommendation) {
  struct Case {
    const char* recommend;
    // The suffix is part of the display name and never of the id, so code that compares ids isn't
    // affected by the recommendation.
    SettingsOptions engines;
    bool localUnavailable;
    bool cloudOnlySentence;
  };
  const std::vector<Case> cases = {
      {"local",
       {{"local", "Local (on-device)  ·  Recommended for this computer"}, {"cloud", "Cloud"}},
       false,
       false},
      {"cloud",
       {{"local", "Local (on-device)"}, {"cloud", "Cloud  ·  Recommended for this computer"}},
       false,
       false},
      {"cloudOnly",
       {{"local", "Local (on-device)  ·  Not supported on this computer"}, {"cloud", "Cloud"}},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recommend);
    // The three functions checked below are static and hold no model state: they have to follow
    // the catalogue that is current at the time of the call.
    useCatalogue(c.recommend);
    EXPECT_EQ(SettingsViewModel::availableEngines(), c.engines);
    EXPECT_EQ(SettingsViewModel::unavailableEngineIds(), c.localUnavailable ? QSet<QString>{"local"} : QSet<QString>{});
    EXPECT_EQ(SettingsViewModel::dictationEngineDescription().startsWith("This computer can't run on-device models"),
              c.cloudOnlySentence);
  }
  SettingsViewModel model;
  // The loop ended with the "cloudOnly" catalogue, yet the label is the bare engine name: the
  // notes about recommendation and support belong to the rows, not to the label.
  EXPECT_EQ(model.dictationEngineLabel(), "Local (on-device)");
  model.dictationEngineSelected("cloud");
  EXPECT_EQ(model.dictationEngineLabel(), "Cloud");
}

TEST_F(SettingsViewModelTest, ChoosingTheDeviceEngine) {
  RecognitionSettings::setCloudWhisperEnabled(false);
  {
    // The inner block destroys this model before the settings are changed, so the second half
    // works with one that has read the new state.
    SettingsViewModel model;
    model.dictationEngineSelected("local");
    EXPECT_TRUE(telemetry.events.empty()) << "already local";
  }

  // Cloud on, the advanced tier stored, the fast model present: the tier
  // drops to fast first, then the cloud goes off.
  RecognitionSettings::setCloudWhisperEnabled(true);
  RecognitionSettings::setPerformanceTier("advanced");
  // Only the fast model's file is present. The stored advanced tier would need "en-base", so
  // dropping to fast is what lets the switch go through without a download.
  placeModel("en-tiny");
  SettingsViewModel model;
  model.dictationEngineSelected("local");
  // The order matters as well as the names: the tier has to be settled before the cloud goes off,
  // so that the device engine never takes over with a tier whose model is absent.
  EXPECT_EQ(telemetry.names(), (std::vector<QString>{"performance_changed", "setting_cloud_whisper_toggled"}));
  EXPECT_EQ(telemetry.events[0].properties,
            (QVariantMap{{"tier", "fast"}, {"model_id", "en-tiny"}, {"source", "settings"}}));
  EXPECT_EQ(ModelManager::readSelectedPerformanceTier(), "fast");
  EXPECT_FALSE(model.cloudWhisperEnabled());
  EXPECT_FALSE(RecognitionSettings::cloudWhisperEnabled());
  EXPECT_TRUE(presenter.requests.empty());
}

TEST_F(SettingsViewModelTest, TheDeviceEngineWaitsForItsModelAndIsRefusedWhereItCannotRun) {
  RecognitionSettings::setCloudWhisperEnabled(true);
  // Held by pointer so the test can destroy the model while a download is still pending.
  auto model = std::make_unique<SettingsViewModel>();
  model->dictationEngineSelected("local");
  ASSERT_EQ(presenter.requests.size(), 1u);
  EXPECT_EQ(presenter.requests[0].modelId, "en-tiny");
  EXPECT_TRUE(model->cloudWhisperEnabled()) << "nothing changes before the download ends";
  // The double merely records requests; calling onCompleted plays the end of the download.
  presenter.requests[0].onCompleted();
  EXPECT_FALSE(model->cloudWhisperEnabled());

  // A download that ends after the tab went away changes nothing.
  model->dictationEngineSelected("cloud");
  // The previous step put the engine back on the cloud. The model file is still absent, so
  // choosing the device engine again produces a second request.
  model->dictationEngineSelected("local");
  ASSERT_EQ(presenter.requests.size(), 2u);
  model.reset();
  // The completion runs after its model is gone. It must neither touch the destroyed object nor
  // store the local engine, so the cloud setting stays on.
  presenter.requests[1].onCompleted();
  EXPECT_TRUE(RecognitionSettings::cloudWhisperEnabled());

  useCatalogue("cloudOnly");
  SettingsViewModel cloudOnly;
  telemetry.events.clear();
  cloudOnly.dictationEngineSelected("local");
  EXPECT_TRUE(cloudOnly.cloudWhisperEnabled());
  EXPECT_TRUE(telemetry.events.empty());
  // Still the two requests from above: where the device engine can't run, the choice is dropped
  // before anything is asked for.
  EXPECT_EQ(presenter.requests.size(), 2u);
}

TEST_F(SettingsViewModelTest, LanguageChangeWaitsForTheDownloadedModel) {
  SettingsViewModel model;
  model.languageSelected("en");
  EXPECT_TRUE(telemetry.events.empty()) << "the current language sends nothing";

  QSignalSpy changed(&model, &SettingsViewModel::selectedLanguageCodeChanged);
  model.languageSelected("de");
  // The click is reported at once, while the change itself is reported after the download, so the
  // two events tell an attempt from a completed change.
  EXPECT_EQ(telemetry.names(), std::vector<QString>{"language_change_clicked"});
  ASSERT_EQ(presenter.requests.size(), 1u);
  // German needs the multilingual model "multi-tiny", whereas English at the same tier uses
  // "en-tiny". Changing the language can therefore mean changing the model.
  EXPECT_EQ(presenter.requests[0].modelId, "multi-tiny");
  EXPECT_EQ(model.selectedLanguageCode(), "en");
  EXPECT_EQ(ModelManager::selectedLanguage(), "en");

  presenter.requests[0].onCompleted();
  EXPECT_EQ(model.selectedLanguageCode(), "de");
  // The selected name is the plain "German", while the row in availableLanguages reads "German
  // (Deutsch)".
  EXPECT_EQ(model.selectedLanguageName(), "German");
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(ModelManager::selectedLanguage(), "de");
  EXPECT_EQ(ModelManager::readSelectedModelId(), "multi-tiny");
  ASSERT_EQ(telemetry.events.size(), 2u);
  EXPECT_EQ(telemetry.events[1].name, "language_changed");
  EXPECT_EQ(telemetry.events[1].properties,
            (QVariantMap{{"language_code", "de"}, {"model_id", "multi-tiny"}, {"source", "settings"}}));
}

// What the dashboard's download sheet does for the model: download from
// the model store and report only a finished download.
class DownloadingPresenter : public ModelDownloadPresenter {
 public:
  // The callbacks run after present has returned, so onCompleted is captured by copy. They also
  // hold `this`, so the presenter has to stay alive until the download has ended one way or the
  // other.
  void present(const QString& modelId, std::function<void()> onCompleted) override {
    ModelManager::DownloadCallbacks callbacks;
    callbacks.onCompleted = [this, onCompleted](const QString&) {
      ++finished;
      onCompleted();
    };
    // A failure is counted but not passed on, so the view model hears nothing and keeps its
    // language. The count lets the waiting test end in that case too.
    callbacks.onFailed = [this](const S3FileDownloader::Error&, const QString&) { ++failed; };
    ModelManager::shared().startModelDownload(modelId, callbacks);
  }
  int finished = 0;
  int failed = 0;
};

TEST_F(SettingsViewModelTest, LanguageAppliesOnlyAfterAVerifiedDownload) {
  // Points model downloads at the local test service. The trailing slash belongs to the base,
  // since file names such as ggml-tiny.bin follow directly after it.
  CoreSettings::shared().setRemoteConfigPayload(
      QJsonDocument(QJsonObject{{"settings", QJsonObject{{"models.base_url", service.baseUrl() + "/models/"}}}})
          .toJson());
  const QByteArray model = QByteArray("multilingual model ") + QByteArray(2048, 'm');
  // The checksum manifest holds the SHA-256 digest as 64 hex digits. The wrong digest below has
  // the same length and fails by its value, not by its form.
  const QByteArray digest = QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex();
  ScriptedAnswer file = ScriptedAnswer::json(200, model);
  file.contentType = "application/octet-stream";
  service.script("GET", "/models/ggml-tiny.bin", file);

  struct Case {
    const char* what;
    QByteArray manifestDigest;
    bool applied;
  };
  // The bad checksum has to come first. It leaves the language at "en"; after the good one "de" is
  // already selected, and choosing it again would start no download.
  for (const Case& c : {Case{"bad checksum", QByteArray(64, '0'), false}, Case{"good checksum", digest, true}}) {
    SCOPED_TRACE(c.what);
    service.script("GET", "/models/checksums.json",
                   ScriptedAnswer::json(200, R"({"ggml-tiny.bin":")" + c.manifestDigest + R"("})"));
    auto presenterOwned = std::make_unique<DownloadingPresenter>();
    // The reference is taken before ownership moves to SharedInstances, because the unique_ptr is
    // empty afterwards. A new presenter per case also starts both counters at zero.
    DownloadingPresenter& downloading = *presenterOwned;
    SharedInstances::install<ModelDownloadPresenter>(std::move(presenterOwned));
    SettingsViewModel model;
    telemetry.events.clear();
    model.languageSelected("de");
    // Exactly one of the two counters goes up, so a sum of 1 means the download has ended,
    // whatever its result.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return downloading.finished + downloading.failed == 1; }));
    EXPECT_EQ(model.selectedLanguageCode(), c.applied ? "de" : "en");
    EXPECT_EQ(ModelManager::selectedLanguage(), c.applied ? "de" : "en");
    // back() has something to read in both cases, since the click event is sent before the
    // download starts.
    const bool sent = telemetry.names().back() == "language_changed";
    EXPECT_EQ(sent, c.applied);
  }
}

// The program's presenter: the download sheet over the visible dashboard
// window, and the language only once the verified model is there.
TEST_F(SettingsViewModelTest, TheDashboardsDownloadSheetBringsTheModelBeforeTheLanguageApplies) {
  CoreSettings::shared().setRemoteConfigPayload(
      QJsonDocument(QJsonObject{{"settings", QJsonObject{{"models.base_url", service.baseUrl() + "/models/"}}}})
          .toJson());
  const QByteArray modelFile = QByteArray("multilingual model ") + QByteArray(2048, 'm');
  ScriptedAnswer file = ScriptedAnswer::json(200, modelFile);
  file.contentType = "application/octet-stream";
  service.script("GET", "/models/ggml-tiny.bin", file);
  service.script("GET", "/models/checksums.json",
                 ScriptedAnswer::json(200, R"({"ggml-tiny.bin":")" +
                                               QCryptographicHash::hash(modelFile, QCryptographicHash::Sha256).toHex() +
                                               R"("})"));
  SharedInstances::install<ModelDownloadPresenter>(ModelDownloadPresenter::makeShared());
  KeyboardShortcutWindow* window = NewDashboardWindowController::shared().window();
  // The sheet needs a visible dashboard window to open over, so the window is shown before the
  // language is chosen.
  window->show();

  SettingsViewModel model;
  model.languageSelected("de");
  // The QPointer becomes null when the sheet is deleted, which the wait below uses as its end
  // signal. The ASSERT comes first because a sheet that was never found would make that wait
  // succeed at once.
  QPointer<ModelDownloadSheet> sheet = window->findChild<ModelDownloadSheet*>();
  ASSERT_FALSE(sheet.isNull());
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(ModelManager::selectedLanguage(), "en");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sheet.isNull(); }, 15s));
  EXPECT_EQ(model.selectedLanguageCode(), "de");
  EXPECT_EQ(ModelManager::selectedLanguage(), "de");
  EXPECT_EQ(telemetry.names().back(), "language_changed");
  // The dashboard window is shared by the process. It is hidden again so that a later test which
  // expects no window for the download doesn't find this one.
  window->hide();
}

TEST_F(SettingsViewModelTest, LanguageWithItsModelPresentAppliesAtOnce) {
  placeModel("multi-tiny");
  SettingsViewModel model;
  model.languageSelected("de");
  // With the file in place there is no request and no waiting: both events and the stored language
  // are there as soon as the call returns.
  EXPECT_TRUE(presenter.requests.empty());
  EXPECT_EQ(telemetry.names(), (std::vector<QString>{"language_change_clicked", "language_changed"}));
  EXPECT_EQ(ModelManager::selectedLanguage(), "de");
}

TEST_F(SettingsViewModelTest, WithoutAWindowForTheDownloadTheChoiceIsLoggedAndNotApplied) {
  SharedInstances::install<ModelDownloadPresenter>(ModelDownloadPresenter::makeShared());
  std::vector<QString> lines;
  // The sink keeps a reference to `lines`, so it is removed straight after the call and before
  // that vector goes out of scope. The filter leaves out records of other levels and categories.
  const int sink = Log::addSink([&](const Log::Record& r) {
    if (r.level == Log::Level::Error && r.category == "Settings") lines.push_back(r.message);
  });
  SettingsViewModel model;
  model.languageSelected("de");
  Log::removeSink(sink);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].contains("multi-tiny"));
  EXPECT_EQ(model.selectedLanguageCode(), "en");
  EXPECT_EQ(ModelManager::selectedLanguage(), "en");
}

TEST_F(SettingsViewModelTest, TierChangeAppliesItsModel) {
  SettingsViewModel model;
  model.performanceTierSelected("fast");
  EXPECT_TRUE(telemetry.events.empty());
  model.performanceTierSelected("advanced");
  // Unlike a language choice, a tier choice sends no click event; its single event follows the
  // completed change.
  EXPECT_TRUE(telemetry.events.empty()) << "no event before the change";
  ASSERT_EQ(presenter.requests.size(), 1u);
  EXPECT_EQ(presenter.requests[0].modelId, "en-base");
  presenter.requests[0].onCompleted();
  EXPECT_EQ(model.selectedPerformanceTier(), "advanced");
  EXPECT_EQ(model.selectedTierDisplayName(), "Advanced - Most Accurate");
  EXPECT_EQ(ModelManager::readSelectedModelId(), "en-base");
  EXPECT_EQ(telemetry.names(), std::vector<QString>{"performance_changed"});
}

TEST_F(SettingsViewModelTest, ChipTextsAndTheirFallbacks) {
  {
    SettingsViewModel model;
    EXPECT_EQ(model.pushToTalkKeyName(), "Right Ctrl");  // the default binding, in words
    EXPECT_EQ(model.continuousKeyName(), "Not set");
    // The expected text comes from HotkeySettings, so this checks that the model passes it on
    // unchanged. value() throws if there is no text, which fails the test.
    EXPECT_EQ(model.handsFreeKeyName(), HotkeySettings::chipDisplay(HotkeyRole::handsFree).value());
    EXPECT_EQ(model.pasteLastTranscriptShortcutDisplay(), QString::fromUtf8("Ctrl + Alt + V"));

    QSignalSpy chip(&model, &SettingsViewModel::pushToTalkKeyNameChanged);
    HotkeySettings::shared().setDescription(HotkeyRole::pushToTalk, "Right Alt");
    model.refreshKeyNames();
    EXPECT_EQ(model.pushToTalkKeyName(), "Right Alt");
    model.refreshKeyNames();
    // Two refreshes but one signal: the second finds the same text and stays silent.
    EXPECT_EQ(chip.count(), 1);

    // A copy of the current shortcut with one field changed. The key combination stays stored, and
    // the display still says "Off".
    PasteLastShortcut off = HotkeySettings::pasteLastShortcut();
    off.enabled = false;
    HotkeySettings::shared().setPasteLastShortcut(off);
    model.syncPasteLastTranscriptShortcutDisplay();
    EXPECT_EQ(model.pasteLastTranscriptShortcutDisplay(), "Off");
  }
  // Checked after the block, so it covers the model's destruction as well as the refreshes.
  EXPECT_TRUE(telemetry.events.empty());
}

TEST_F(SettingsViewModelTest, EnglishMenuLabelFallsBackToAutomatic) {
  SettingsViewModel model;
  EXPECT_EQ(model.englishVariantLabel(), SettingsViewModel::englishVariantOptions().front().name);
  // The setter accepts an id that matches no option, so the label needs a fallback for a value it
  // can't look up.
  model.setEnglishVariantId("klingon");
  EXPECT_EQ(model.englishVariantLabel(), QString(EnglishVariant::autoLabel));
  // Copied, so it stays valid even if englishVariantOptions returns a temporary list.
  const SettingsOption last = SettingsViewModel::englishVariantOptions().back();
  model.englishVariantSelected(last.id);
  EXPECT_EQ(model.englishVariantLabel(), last.name);
  EXPECT_EQ(EnglishVariant::selectedId(), last.id);
}

TEST_F(SettingsViewModelTest, HistorySwitchFollowsTheStoredSettingOnlyWhenItDiffers) {
  SettingsViewModel model;
  model.refreshTranscriptStorageSetting();
  EXPECT_TRUE(telemetry.events.empty());
  // Changed behind the model's back, as another part of the program might do; the refresh then
  // brings the model in line and reports the change.
  TranscriptHistorySettings::shared().setStorageEnabled(false);
  model.refreshTranscriptStorageSetting();
  EXPECT_FALSE(model.storeTranscriptHistoryOnDevice());
  EXPECT_EQ(telemetry.names(), std::vector<QString>{"setting_transcript_storage_toggled"});
}

TEST_F(SettingsViewModelTest, HistorySettingReadsTheOlderKeyAndDefaultsOn) {
  UserDefaults& defaults = UserDefaults::standard();
  // Three stages: no key reads on, the older key alone decides with false, and the newer key then
  // wins with true although the older one still says false.
  EXPECT_TRUE(TranscriptHistorySettings::isStorageEnabled());
  defaults.setBool("zoved.transcriptHistory.storageEnabled", false);
  EXPECT_FALSE(TranscriptHistorySettings::isStorageEnabled());
  defaults.setBool("zoved.storeTranscriptHistoryOnDevice", true);
  EXPECT_TRUE(TranscriptHistorySettings::isStorageEnabled());
}

TEST_F(SettingsViewModelTest, MicrophoneRowsAndPermission) {
  desktop.microphoneGranted = false;
  SettingsViewModel model;
  EXPECT_FALSE(model.micPermissionGranted());
  // front() and back() below need at least one row, so an empty menu ends the test here.
  ASSERT_FALSE(model.micMenuItems().empty());
  EXPECT_EQ(model.micMenuItems().front().id, "auto");
  EXPECT_EQ(model.micSelectionLabel(), model.micMenuItems().front().name);

  // A saved microphone that is gone shows the last row.
  MicrophoneRoutingManager::shared().setSavedSelection(MicrophoneSelection::specific("unplugged"));
  model.refreshMicrophoneUI();
  // The saved id "unplugged" matches no present device, and the label then takes the last row
  // instead of falling back to "auto".
  EXPECT_EQ(model.micSelectionLabel(), model.micMenuItems().back().name);

  desktop.microphoneGranted = true;
  QSignalSpy granted(&model, &SettingsViewModel::micPermissionGrantedChanged);
  model.grantMicrophoneAccess();
  EXPECT_EQ(desktop.microphoneRequests, 1);
  // The answer to the permission request may arrive later, so the test lets events run until the
  // model shows it.
  TestEnvironment::waitUntil([&] { return model.micPermissionGranted(); });
  EXPECT_EQ(granted.count(), 1);

  model.microphoneSelected("auto");
  EXPECT_EQ(model.micSelectionLabel(), model.micMenuItems().front().name);
}

}  // namespace
