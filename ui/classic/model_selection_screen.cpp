/*
 * Turns two radio button choices into a model id and hands it, with a language, to the model
 * manager and the speech bridge. The constructor detects the processor first, because its size
 * mapping decides both the layout and the size each answer stands for. A toggle copies the radios
 * into isMultilingual_ and isFastMode_, and the download line and Continue both derive the id from
 * those flags, so the two agree. Continue stores the choice, starts a download if the model is
 * missing, then completes. The download callbacks hold a guarded pointer to the screen and their
 * own copies of the strings they post.
 */
#include "ui/classic/model_selection_screen.h"

#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/onboarding_flow_config.h"
#include "core/telemetry.h"
#include "dictation/dictation_app.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "recognition/model_manager.h"
#include "recognition/whisper_bridge.h"
#include "ui/classic/classic_style.h"
#include "ui/setup/setup_cards.h"
#include "ui/setup/setup_style.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

const Log& modelSelectionScreenLog() {
  static const Log l(QStringLiteral("ModelSelectionScreen"));
  return l;
}

QLabel* modelSelectionLabel(const QString& text, const QFont& font, SystemColor color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  SetupStyle::setTextColor(label, SetupStyle::system(color));
  return label;
}

// A control indented under its question; `fill` lets it take the rest of
// the row (a wrapping label), else it keeps its own width.
void modelSelectionAddIndented(QVBoxLayout* layout, QWidget* widget, int indent, bool fill = false) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(indent, 0, 0, 0);
  // A stretch of 1 gives the widget all the spare width. With 0 the trailing stretch takes it
  // instead, which keeps a radio button at its own size against the indent.
  row->addWidget(widget, fill ? 1 : 0);
  if (!fill) row->addStretch(1);
  layout->addLayout(row);
}

// Takes the map by value so that callers can pass a braced list, which is then moved rather than
// copied into the post.
void modelSelectionPost(const QString& name, QVariantMap userInfo) {
  NotificationCenter::defaultCenter().post(name, nullptr, std::move(userInfo));
}

}  // namespace

// The order matters: the mapping settles showPerformanceSection_, buildViews() reads that flag to
// lay out the card, and updateDownloadInfo() writes to a label that buildViews() creates. The flag
// turns false when both sizes are the same, for example "small-q8" for fast and advanced, as there
// is then nothing to choose. Without a mapping it keeps its default of true.
ModelSelectionScreen::ModelSelectionScreen(QWidget* parent) : ClassicOnboardingScreen(parent) {
  processorKey_ = ModelManager::detectHardwareProcessorKey();
  processorMapping_ = ModelManager::processorMapping(processorKey_);
  if (processorMapping_) showPerformanceSection_ = processorMapping_->fastSizeKey != processorMapping_->advancedSizeKey;
  const QString none = QStringLiteral("nil");
  modelSelectionScreenLog().info(QStringLiteral("Processor: %1, Fast: %2, Advanced: %3")
                                     .arg(processorKey_, processorMapping_ ? processorMapping_->fastSizeKey : none,
                                          processorMapping_ ? processorMapping_->advancedSizeKey : none));
  buildViews();
  updateDownloadInfo();
  modelSelectionScreenLog().debug(QStringLiteral("ModelSelectionScreen loaded - Processor: %1").arg(processorKey_));
}

ModelSelectionScreen::~ModelSelectionScreen() = default;

void ModelSelectionScreen::buildViews() {
  scrollView_ = new QScrollArea(this);
  contentView_ = new QWidget;
  ClassicStyle::fillWithScrollArea(this, scrollView_, contentView_);
  auto* content = new QVBoxLayout(contentView_);
  content->setContentsMargins(0, 40, 0, 30);
  content->setSpacing(0);

  brandingHeader_ = new BrandingHeaderView(contentView_);
  brandingHeader_->setFixedHeight(70);
  content->addWidget(brandingHeader_, 0, Qt::AlignHCenter);
  content->addSpacing(30);

  cardView_ = new QWidget(contentView_);
  cardView_->setFixedWidth(400);
  content->addWidget(cardView_, 0, Qt::AlignHCenter);
  auto* card = new QVBoxLayout(cardView_);
  card->setContentsMargins(0, 0, 0, 0);
  card->setSpacing(0);

  headerLabel_ = modelSelectionLabel(QStringLiteral("Let's tailor Zoved to you."), SetupStyle::font(24, QFont::Bold),
                                     SystemColor::Label, cardView_);
  headerLabel_->setAlignment(Qt::AlignCenter);
  headerLabel_->setWordWrap(true);
  card->addWidget(headerLabel_);
  subtitleLabel_ = new QLabel(cardView_);
  // A hidden widget takes no room in a layout, so the header is followed directly by the 32 pixel
  // gap.
  subtitleLabel_->hide();
  card->addWidget(subtitleLabel_);

  card->addSpacing(32);
  const QFont questionFont = SetupStyle::font(16, QFont::DemiBold);
  languageSectionLabel_ = modelSelectionLabel(QStringLiteral("What languages do you plan to use?"), questionFont,
                                              SystemColor::Label, cardView_);
  card->addWidget(languageSectionLabel_);
  card->addSpacing(12);
  englishRadio_ = new QRadioButton(QStringLiteral("English only"), cardView_);
  // Matches the initial isMultilingual_ of false. The toggled signals are connected at the end of
  // this method, so the flags and the radios have to start out equal by hand.
  englishRadio_->setChecked(true);
  modelSelectionAddIndented(card, englishRadio_, 16);
  card->addSpacing(8);
  multilingualRadio_ = new QRadioButton(QStringLiteral("English + others (supports 100+ languages)"), cardView_);
  modelSelectionAddIndented(card, multilingualRadio_, 16);
  // All four radios share cardView_ as parent, and Qt treats ungrouped radios of one parent as a
  // single exclusive set. The language pair must be in its own group before Advanced is checked
  // below, or that check would clear "English only".
  auto* languageGroup = new QButtonGroup(this);
  languageGroup->addButton(englishRadio_);
  languageGroup->addButton(multilingualRadio_);

  performanceSectionLabel_ = modelSelectionLabel(QStringLiteral("What model do you want to use?"), questionFont,
                                                 SystemColor::Label, cardView_);
  performanceInfoLabel_ = new QLabel(cardView_);
  performanceInfoLabel_->hide();
  fastRadio_ = new QRadioButton(QStringLiteral("Fast (accurate results, faster)"), cardView_);
  advancedRadio_ = new QRadioButton(QStringLiteral("Advanced (most accurate results)"), cardView_);
  // Matches the initial isFastMode_ of false.
  advancedRadio_->setChecked(true);
  auto* performanceGroup = new QButtonGroup(this);
  performanceGroup->addButton(fastRadio_);
  performanceGroup->addButton(advancedRadio_);
  // The performance radios exist in both cases, because performanceChanged() and the connection
  // below use them without a null check. Only their place in the layout depends on the flag.
  if (showPerformanceSection_) {
    card->addSpacing(28);
    card->addWidget(performanceSectionLabel_);
    card->addWidget(performanceInfoLabel_);
    card->addSpacing(12);
    modelSelectionAddIndented(card, fastRadio_, 16);
    card->addSpacing(8);
    modelSelectionAddIndented(card, advancedRadio_, 16);
  } else {
    // Out of the layout, so they take no room.
    performanceSectionLabel_->hide();
    // Hiding is needed as well: a visible child of cardView_ that no layout manages would be drawn
    // over the top left of the card.
    performanceInfoLabel_->hide();
    fastRadio_->hide();
    advancedRadio_->hide();
  }

  card->addSpacing(16);
  downloadInfoLabel_ =
      modelSelectionLabel(QString(), SetupStyle::font(13), SystemColor::SecondaryLabel, cardView_);
  downloadInfoLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  downloadInfoLabel_->setWordWrap(true);
  modelSelectionAddIndented(card, downloadInfoLabel_, 16, true);

  content->addStretch(1);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(0, 0, 40, 0);
  buttonRow->addStretch(1);
  continueButton_ = new QPushButton(QStringLiteral("Continue"), contentView_);
  continueButton_->setFixedWidth(120);
  continueButton_->setMinimumHeight(32);
  buttonRow->addWidget(continueButton_);
  content->addLayout(buttonRow);

  // One connection per pair is enough. The groups are exclusive, so picking either radio of a pair
  // toggles the connected one, and the handler runs once per change instead of twice.
  connect(multilingualRadio_, &QRadioButton::toggled, this, [this] { languageChanged(); });
  connect(fastRadio_, &QRadioButton::toggled, this, [this] { performanceChanged(); });
  connect(continueButton_, &QPushButton::clicked, this, [this] { continueClicked(); });
  // Return is Continue's key, wherever the focus is on the screen.
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
    // Qt tells the main Return key from the keypad's Enter, so each gets its own shortcut. Both go
    // through click(), which does nothing while the button is disabled.
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, continueButton_, &QPushButton::click);
  }
}

QString ModelSelectionScreen::screenId() const { return OnboardingFlowConfig::ScreenID::modelSelection; }

QString ModelSelectionScreen::displayName() const { return QStringLiteral("Model Selection"); }

QString ModelSelectionScreen::selectedSizeKey(const std::optional<ProcessorModelMapping>& mapping, bool isFastMode) {
  if (!mapping) return QStringLiteral("small-q8");
  const bool singleOption = mapping->fastSizeKey == mapping->advancedSizeKey;
  // The condition reads as (singleOption || isFastMode). With fast key A and advanced key B, fast
  // mode gives A and the other mode B; with A for both, A comes back whatever the flag says.
  return singleOption || isFastMode ? mapping->fastSizeKey : mapping->advancedSizeKey;
}

// Works from its arguments alone, so a result can be had for any mapping without a screen. The
// member overload below passes in the screen's current state.
QString ModelSelectionScreen::selectedModelId(const std::optional<ProcessorModelMapping>& mapping,
                                              bool isMultilingual, bool isFastMode) {
  return ModelManager::modelId(isMultilingual, selectedSizeKey(mapping, isFastMode));
}

QString ModelSelectionScreen::selectedModelId() const {
  return selectedModelId(processorMapping_, isMultilingual_, isFastMode_);
}

// The download line is worked out again here, because the model may have arrived or gone between
// construction and this appearance.
void ModelSelectionScreen::willAppear() {
  Telemetry::trackEvent(EventType::onboardingModelSelectionViewLoaded,
                        {{QStringLiteral("processor_key"), processorKey_},
                         {QStringLiteral("show_performance_section"), showPerformanceSection_}});
  updateDownloadInfo();
}

// Reads the radio into the flag that the rest of the class uses; continueClicked() never looks at
// the radios. The two setChecked() calls do not re-enter this handler, because setting a radio to
// the state it already has emits no toggled signal.
void ModelSelectionScreen::languageChanged() {
  isMultilingual_ = multilingualRadio_->isChecked();
  englishRadio_->setChecked(!isMultilingual_);
  multilingualRadio_->setChecked(isMultilingual_);
  updateDownloadInfo();
}

// The counterpart of languageChanged() for the size. isFastMode_ must be updated before
// updateDownloadInfo(), which derives the model id from it.
void ModelSelectionScreen::performanceChanged() {
  isFastMode_ = fastRadio_->isChecked();
  fastRadio_->setChecked(isFastMode_);
  advancedRadio_->setChecked(!isFastMode_);
  updateDownloadInfo();
}

// Both branches set the text and the colour, since the label is reused: a switch from an available
// model to a missing one has to undo the green as well as the wording.
void ModelSelectionScreen::updateDownloadInfo() {
  const QString modelId = selectedModelId();
  if (ModelManager::shared().isModelAvailable(modelId)) {
    downloadInfoLabel_->setText(QString::fromUtf8("✓ This model is ready to use"));
    SetupStyle::setTextColor(downloadInfoLabel_, SetupStyle::system(SystemColor::Green));
  } else {
    downloadInfoLabel_->setText(
        QString::fromUtf8("📥 Requires %1MB download").arg(ModelManager::downloadSizeMB(modelId)));
    SetupStyle::setTextColor(downloadInfoLabel_, SetupStyle::system(SystemColor::SecondaryLabel));
  }
}

// The model and the language are stored before the download starts and before the screen
// completes, so code run by either already finds the new selection. The size key is kept in its
// own variable because the event reports it beside the full id.
void ModelSelectionScreen::continueClicked() {
  const QString sizeKey = selectedSizeKey(processorMapping_, isFastMode_);
  const QString modelId = ModelManager::modelId(isMultilingual_, sizeKey);
  modelSelectionScreenLog().info(QStringLiteral("Selected model: %1 (processor: %2)").arg(modelId, processorKey_));
  ModelManager& manager = ModelManager::shared();
  manager.setSelectedModelId(modelId);
  WhisperBridge::setLanguage(isMultilingual_ ? QStringLiteral("auto") : QStringLiteral("en"));
  // Read once, before the download begins, so the event and the decision below rest on the same
  // answer.
  const bool requiresDownload = !manager.isModelAvailable(modelId);
  Telemetry::trackEvent(EventType::modelSelectionCompleted, {{QStringLiteral("model_id"), modelId},
                                                             {QStringLiteral("model_size"), sizeKey},
                                                             {QStringLiteral("processor_key"), processorKey_},
                                                             {QStringLiteral("is_multilingual"), isMultilingual_},
                                                             {QStringLiteral("is_fast_mode"), isFastMode_},
                                                             {QStringLiteral("requires_download"), requiresDownload}});
  QPointer<ModelSelectionScreen> self(this);
  if (requiresDownload) startBackgroundDownload(modelId);
  // A download callback may have reached an owner that let go of the screen.
  if (self) runOnComplete();
}

// Returns without waiting for the file. From here on the screen's callbacks receive the model id,
// while the progress and completion notifications carry the display name.
void ModelSelectionScreen::startBackgroundDownload(const QString& modelId) {
  const QString modelName = ModelManager::displayName(modelId);
  modelSelectionScreenLog().info(QStringLiteral("Starting download: %1").arg(modelId));
  Telemetry::trackEvent(EventType::modelDownloadStarted, {{QStringLiteral("model_id"), modelId}});
  const QString progressKey = QStringLiteral("progress");
  const QString nameKey = QStringLiteral("modelName");
  // Posts zero progress before the request is made, so listeners can show the download without
  // waiting for the first callback. onStarted therefore posts nothing itself.
  modelSelectionPost(NotificationName::modelDownloadProgress, {{progressKey, 0.0}, {nameKey, modelName}});

  // The download belongs to the model manager and outlives the screen: each
  // callback reaches the screen only while it exists, and posts regardless.
  QPointer<ModelSelectionScreen> self(this);
  ModelManager::DownloadCallbacks callbacks;
  callbacks.onStarted = [self](const QString& id) {
    if (self && self->onDownloadStarted) self->onDownloadStarted(id);
  };
  // The name and the keys are captured by value. The post after the screen's callback thus reads
  // nothing from the screen and works after it has been deleted.
  callbacks.onProgress = [self, modelName, progressKey, nameKey](double progress, const QString& id) {
    if (self && self->onDownloadProgress) self->onDownloadProgress(progress, id);
    modelSelectionPost(NotificationName::modelDownloadProgress, {{progressKey, progress}, {nameKey, modelName}});
  };
  callbacks.onCompleted = [self, modelName, nameKey](const QString& id) {
    if (self && self->onDownloadCompleted) self->onDownloadCompleted(id);
    modelSelectionPost(NotificationName::modelDownloadCompleted, {{nameKey, modelName}});
    // Comes after the callback and the notification, and is skipped when there is no shared
    // application object.
    if (DictationApp* app = DictationApp::shared()) app->reinitializeModel();
  };
  // The description is taken once, ahead of the screen's callback, and serves both the event and
  // the notification. The event is tracked only while the screen exists; the notification goes out
  // either way.
  callbacks.onFailed = [self](const S3FileDownloader::Error& error, const QString& id) {
    const QString description = error.localizedDescription();
    if (self) {
      Telemetry::trackEvent(EventType::modelDownloadFailed,
                            {{QStringLiteral("model_id"), id}, {QStringLiteral("error"), description}});
      if (self->onDownloadFailed) self->onDownloadFailed(error, id);
    }
    modelSelectionPost(NotificationName::modelDownloadFailed, {{QStringLiteral("error"), description}});
  };
  ModelManager::shared().startModelDownload(modelId, std::move(callbacks));
}
