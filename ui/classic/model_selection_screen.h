#pragma once

#include "recognition/model_config.h"
#include "recognition/s3_file_downloader.h"
#include "ui/classic/classic_screen.h"

#include <QString>

#include <functional>
#include <optional>

class BrandingHeaderView;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;

// The classic "Model Selection" screen: English only or English and other
// languages, and, where the catalogue offers two sizes for this processor,
// the fast or the advanced model. Continue stores the chosen model, hands
// the language to the engine, starts the model's download in the background
// when the file is missing, and completes at once without waiting for it.
class ModelSelectionScreen final : public ClassicOnboardingScreen {
  Q_OBJECT

 public:
  explicit ModelSelectionScreen(QWidget* parent = nullptr);
  ~ModelSelectionScreen() override;

  QString screenId() const override;
  QString displayName() const override;
  bool canGoBack() const override { return false; }
  void willAppear() override;

  // Forwarded from the background download while the screen exists.
  std::function<void(const QString& modelId)> onDownloadStarted;
  std::function<void(double progress, const QString& modelId)> onDownloadProgress;
  std::function<void(const QString& modelId)> onDownloadCompleted;
  std::function<void(const S3FileDownloader::Error& error, const QString& modelId)> onDownloadFailed;

  // The size key the answers give: the mapping's fast size when it offers
  // one size or the fast model is chosen, else its advanced size; "small-q8"
  // without a mapping.
  static QString selectedSizeKey(const std::optional<ProcessorModelMapping>& mapping, bool isFastMode);
  static QString selectedModelId(const std::optional<ProcessorModelMapping>& mapping, bool isMultilingual,
                                 bool isFastMode);

  const QString& detectedProcessorKey() const { return processorKey_; }
  const std::optional<ProcessorModelMapping>& processorMapping() const { return processorMapping_; }
  bool showPerformanceSection() const { return showPerformanceSection_; }
  bool isMultilingual() const { return isMultilingual_; }
  bool isFastMode() const { return isFastMode_; }
  QString selectedModelId() const;

  QScrollArea* scrollView() const { return scrollView_; }
  BrandingHeaderView* brandingHeader() const { return brandingHeader_; }
  QWidget* cardView() const { return cardView_; }
  QLabel* headerLabel() const { return headerLabel_; }
  QLabel* languageSectionLabel() const { return languageSectionLabel_; }
  QRadioButton* englishRadio() const { return englishRadio_; }
  QRadioButton* multilingualRadio() const { return multilingualRadio_; }
  QLabel* performanceSectionLabel() const { return performanceSectionLabel_; }
  QRadioButton* fastRadio() const { return fastRadio_; }
  QRadioButton* advancedRadio() const { return advancedRadio_; }
  QLabel* downloadInfoLabel() const { return downloadInfoLabel_; }
  QPushButton* continueButton() const { return continueButton_; }

 private:
  void buildViews();
  void languageChanged();
  void performanceChanged();
  void continueClicked();
  void updateDownloadInfo();
  void startBackgroundDownload(const QString& modelId);

  QScrollArea* scrollView_ = nullptr;
  QWidget* contentView_ = nullptr;
  BrandingHeaderView* brandingHeader_ = nullptr;
  QWidget* cardView_ = nullptr;
  QLabel* headerLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  QLabel* languageSectionLabel_ = nullptr;
  QRadioButton* englishRadio_ = nullptr;
  QRadioButton* multilingualRadio_ = nullptr;
  QLabel* performanceSectionLabel_ = nullptr;
  QLabel* performanceInfoLabel_ = nullptr;
  QRadioButton* fastRadio_ = nullptr;
  QRadioButton* advancedRadio_ = nullptr;
  QLabel* downloadInfoLabel_ = nullptr;
  QPushButton* continueButton_ = nullptr;

  QString processorKey_ = QStringLiteral("unknown");
  std::optional<ProcessorModelMapping> processorMapping_;
  bool showPerformanceSection_ = true;
  bool isMultilingual_ = false;
  bool isFastMode_ = false;
};
