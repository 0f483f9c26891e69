#include "snapshots/classic_setup_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "recognition/model_config_store.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "ui/classic/model_selection_screen.h"
#include "ui/classic/setup_screen.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRadioButton>

#include <optional>

namespace {

constexpr QSize kClassicSetupSceneScreenSize(600, 600);

// Two screens side by side, each at the classic window's size.
std::unique_ptr<QWidget> classicSetupPair(QWidget* left, QWidget* right) {
  auto pair = std::make_unique<QWidget>();
  auto* layout = new QHBoxLayout(pair.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (QWidget* screen : {left, right}) {
    screen->setFixedSize(kClassicSetupSceneScreenSize);
    layout->addWidget(screen);
  }
  pair->setFixedSize(kClassicSetupSceneScreenSize.width() * 2, kClassicSetupSceneScreenSize.height());
  return pair;
}

// The packaged catalogue, with this machine's processor class offering its
// two model sizes (as the catalogue's "unknown" class does), while `build`
// runs; then the packaged catalogue again.
template <typename Build>
auto withClassicSetupCatalogue(Build build) {
  QJsonObject doc;
  if (std::optional<QString> path = Bundle::main().pathForResource(QStringLiteral("ProcessorModelConfig"),
                                                                    QStringLiteral("json"))) {
    QFile file(*path);
    if (file.open(QIODevice::ReadOnly)) doc = QJsonDocument::fromJson(file.readAll()).object();
  }
  QJsonObject processors = doc[QStringLiteral("processors")].toObject();
  processors[ModelManager::detectHardwareProcessorKey()] = processors[QStringLiteral("unknown")];
  doc[QStringLiteral("processors")] = processors;
  RecognitionSettings::setModelConfigCache(QJsonDocument(doc).toJson(QJsonDocument::Compact));
  SharedInstances::install(std::make_unique<ModelConfigStore>());
  auto result = build();
  RecognitionSettings::clearModelConfigCache();
  SharedInstances::install(std::make_unique<ModelConfigStore>());
  return result;
}

}  // namespace

std::unique_ptr<QWidget> makeClassicSetup() {
  auto* downloading = new SetupScreen;
  downloading->updateProgress(0.42);
  auto* failed = new SetupScreen;
  failed->updateProgress(0.3);
  failed->handleDownloadFailed(QStringLiteral("The network connection was lost."), QStringLiteral("en-base-q8"));
  return classicSetupPair(downloading, failed);
}

std::unique_ptr<QWidget> makeClassicModelSelection() {
  return withClassicSetupCatalogue([] {
    auto* missing = new ModelSelectionScreen;
    // The fast English model on disk (the scenes run under a fresh HOME).
    QDir().mkpath(ModelManager::modelsDirectory());
    QFile model(QDir(ModelManager::modelsDirectory()).filePath(ModelManager::filename(QStringLiteral("en-base-q8"))));
    if (model.open(QIODevice::WriteOnly)) model.write("model");
    model.close();
    auto* ready = new ModelSelectionScreen;
    ready->fastRadio()->setChecked(true);
    // Gone again, so the next build of this scene starts without it.
    QFile::remove(model.fileName());
    return classicSetupPair(missing, ready);
  });
}
