/*
 * Builds the engine choice screen under different recommendations and the setup screen in fixed
 * download states. The engine screens work through process-wide state: a patched catalogue goes
 * into the settings cache, the shared config store is replaced, the view is built, and then both
 * steps are undone. The setup screens each get a state object of their own, which a small callback
 * fills in.
 */
#include "snapshots/onboarding_engine_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "ui/onboarding/onboarding_engine_view.h"
#include "ui/onboarding/onboarding_setup_view.h"
#include "ui/onboarding/setup_view_state.h"
#include "ui/setup/download_progress_view.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace {


// The packaged catalogue with this machine's processor class recommending
// `recommend`, in force while the screen is built; the catalogue goes back
// to the packaged one afterwards.
std::unique_ptr<QWidget> engineScreen(const QString& recommend) {
  // Stays empty if the resource is missing, unreadable or not a JSON object; the steps below then
  // build a catalogue that holds just the patched entries.
  QJsonObject doc;
  if (std::optional<QString> path = Bundle::main().pathForResource(QStringLiteral("ProcessorModelConfig"),
                                                                    QStringLiteral("json"))) {
    QFile file(*path);
    if (file.open(QIODevice::ReadOnly)) doc = QJsonDocument::fromJson(file.readAll()).object();
  }
  QJsonObject processors = doc[QStringLiteral("processors")].toObject();
  // The unknown entry is the template: its other fields are carried over and only recommend is
  // replaced.
  QJsonObject entry = processors[QStringLiteral("unknown")].toObject();
  entry[QStringLiteral("recommend")] = recommend;
  // Stored under this machine's key and under unknown, so both entries carry the same
  // recommendation on any machine. toObject() returned copies, so the entry must be written back
  // into processors, and processors into doc.
  processors[ModelManager::detectHardwareProcessorKey()] = entry;
  processors[QStringLiteral("unknown")] = entry;
  doc[QStringLiteral("processors")] = processors;
  RecognitionSettings::setModelConfigCache(QJsonDocument(doc).toJson(QJsonDocument::Compact));
  // Replaced after the cache is set: a store that reads the cache when constructed would otherwise
  // miss the patch.
  SharedInstances::install(std::make_unique<ModelConfigStore>());

  auto view = std::make_unique<OnboardingEngineView>(std::make_shared<OnboardingViewModel>(), true, true,
                                                     std::nullopt);
  view->setFixedSize(kOnboardingWindowSize);

  // The cache is cleared before the next store is created, so that store cannot start from the
  // patched catalogue.
  RecognitionSettings::clearModelConfigCache();
  SharedInstances::install(std::make_unique<ModelConfigStore>());
  return view;
}

// A setup screen over a state it owns, set up by `prepare`.
template <class Prepare>
std::unique_ptr<QWidget> setupScreen(Prepare prepare) {
  auto* state = new SetupViewState;
  auto view = std::make_unique<OnboardingSetupView>(std::make_shared<OnboardingViewModel>(), state);
  // Makes the view the owner of the raw pointer: Qt deletes the state together with its parent.
  state->setParent(view.get());
  // Runs once the view holds the state, so the values reach it as changes to a live state.
  prepare(*state);
  // The dot stands still, so the picture is steady.
  view->progressView()->ring()->holdStill();
  view->setFixedSize(kOnboardingWindowSize);
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeEngineScreenLocal() { return engineScreen(QStringLiteral("local")); }
std::unique_ptr<QWidget> makeEngineScreenCloud() { return engineScreen(QStringLiteral("cloud")); }
std::unique_ptr<QWidget> makeEngineScreenCloudOnly() { return engineScreen(QStringLiteral("cloudOnly")); }

std::unique_ptr<QWidget> makeSetupScreenProgress() {
  return setupScreen([](SetupViewState& state) { state.setProgress(0.42); });
}

std::unique_ptr<QWidget> makeSetupScreenCompleted() {
  return setupScreen([](SetupViewState& state) {
    state.setProgress(1.0);
    state.setCompleted(true);
  });
}

std::unique_ptr<QWidget> makeSetupScreenNetworkFailed() {
  return setupScreen([](SetupViewState& state) {
    state.setProgress(0.6);
    state.setFailedMessage(QStringLiteral("The network connection was lost."));
    state.setFailedModelId(QStringLiteral("en-base-q8"));
    // The reason and the message set this scene apart from makeSetupScreenFailed(); progress and
    // model id are the same in both.
    state.setFailedReason(QStringLiteral("network"));
  });
}

std::unique_ptr<QWidget> makeSetupScreenFailed() {
  return setupScreen([](SetupViewState& state) {
    state.setProgress(0.6);
    state.setFailedMessage(QStringLiteral("There is not enough disk space to download the model."));
    state.setFailedModelId(QStringLiteral("en-base-q8"));
    state.setFailedReason(QStringLiteral("disk_space"));
  });
}
