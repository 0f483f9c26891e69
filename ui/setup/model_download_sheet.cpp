/*
 * Turns the model manager's callbacks for one model into what the progress view shows, in a window
 * of fixed size. startDownload() begins a numbered attempt; success leads through a short timer to
 * onCompleted and accept(), while failure calls onFailed and leaves the sheet open, where the
 * view's retry starts another attempt. reject() raises the attempt number, so callbacks still on
 * their way count as outdated. An owner callback may delete the sheet, so a QPointer is checked
 * after it before a member is used again.
 */
#include "ui/setup/model_download_sheet.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "recognition/model_manager.h"
#include "ui/setup/download_progress_view.h"
#include "ui/setup/model_download_support_request.h"
#include "ui/setup/setup_style.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <chrono>

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 380;
constexpr int kProgressHeight = 260;

const Log& modelDownloadSheetLog() {
  static const Log l(QStringLiteral("ModelDownloadSheet"));
  return l;
}

// The family list is asked first because QFont quietly substitutes another family for one that is
// not installed.
QFont titleFont() {
  if (QFontDatabase::families().contains(QStringLiteral("Satoshi"))) {
    QFont satoshi(QStringLiteral("Satoshi"));
    satoshi.setPointSizeF(18);
    satoshi.setWeight(QFont::Bold);
    return satoshi;
  }
  return SetupStyle::font(18, QFont::Bold);
}

}  // namespace

ModelDownloadSheet::ModelDownloadSheet(QString modelId, QWidget* parent)
    : QDialog(parent), modelId_(std::move(modelId)) {
  // A titled window without close, minimise or resize controls.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Downloading Model"));
  // Taller than the 320 the layout was drawn for: the desktop's fonts need
  // the room for a two-line failure and the buttons under it.
  setFixedSize(kWidth, kHeight);

  titleLabel_ = new QLabel(QStringLiteral("Downloading Model"), this);
  titleLabel_->setFont(titleFont());
  titleLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
  SetupStyle::setTextColor(titleLabel_, SetupStyle::system(SystemColor::Label));
  titleLabel_->setGeometry(24, 24, kWidth - 48, titleLabel_->sizeHint().height());

  progressView_ = new DownloadProgressView(this);
  // QRect::bottom() is top + height - 1, so the 1 restores the real edge: a title 24 high spans 24
  // to 48, and the view runs from 64 to 324.
  progressView_->setGeometry(24, titleLabel_->geometry().bottom() + 1 + 16, kWidth - 48, kProgressHeight);

  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Return could then press
  // Cancel.
  cancelButton_->setAutoDefault(false);
  const int buttonHeight = cancelButton_->sizeHint().height();
  cancelButton_->setGeometry(kWidth - 24 - 80, kHeight - 20 - buttonHeight, 80, buttonHeight);
  // Escape reaches reject() through QDialog.
  connect(cancelButton_, &QPushButton::clicked, this, &ModelDownloadSheet::reject);

  DownloadProgressView::Configuration config;
  config.failedTitle = QStringLiteral("Download failed");
  config.showFallbackButton = false;
  config.showContactSupportButton = true;
  config.circleSize = 80;
  progressView_->configure(config);

  QPointer<ModelDownloadSheet> self(this);
  // The view stores these closures, so they hold a guarded pointer instead of a bare this.
  progressView_->onRetry = [self] {
    if (self) self->startDownload();
  };
  progressView_->onContactSupport = [self] {
    if (self) self->contactSupport();
  };
  SetupStyle::followTheme(this);
}

// Deleting the sheet in mid-transfer has to let go of the transfer. Completion, failure and
// reject() clear the flag first, so nothing is withdrawn twice.
ModelDownloadSheet::~ModelDownloadSheet() {
  if (isDownloading_) ModelManager::shared().withdrawFromModelDownload(modelId_, transfer_);
}

void ModelDownloadSheet::startDownload() {
  // Set before the manager is called: a callback that ran inside startModelDownload() could then
  // clear the flag without it being set again afterwards.
  isDownloading_ = true;
  closeTimer_.reset();
  progressView_->reset();
  // A retry finds the sheet already on screen. open() does not block, so the download is requested
  // right after it.
  if (!isVisible()) open();
  Telemetry::trackEvent(EventType::modelDownloadStarted, {{QStringLiteral("model_id"), modelId_}});

  // Callbacks of an earlier attempt, or of one cancelled, are not this one's.
  const std::uint64_t attempt = ++attempt_;
  QPointer<ModelDownloadSheet> self(this);
  // After a retry attempt_ is 2, so a late callback that captured 1 compares unequal and does
  // nothing. The null check comes first, since the sheet may be gone.
  const auto current = [self, attempt] { return self && self->attempt_ == attempt; };
  ModelManager::DownloadCallbacks callbacks;
  callbacks.onStarted = [self, current](const QString&) {
    if (current()) self->progressView_->showInProgress();
  };
  callbacks.onProgress = [self, current](double fraction, const QString&) {
    if (current()) self->progressView_->updateProgress(fraction);
  };
  callbacks.onCompleted = [self, current](const QString&) {
    if (current()) self->handleCompletion();
  };
  callbacks.onFailed = [self, current](const S3FileDownloader::Error& error, const QString&) {
    if (current()) self->handleFailure(error);
  };
  // The number is kept because withdrawFromModelDownload() needs it together with the model id.
  transfer_ = ModelManager::shared().startModelDownload(modelId_, std::move(callbacks));
}

// The flag goes down at once, so closing during the 800 ms in which the completed state is shown
// does not withdraw a finished download.
void ModelDownloadSheet::handleCompletion() {
  isDownloading_ = false;
  progressView_->showCompleted();
  QPointer<ModelDownloadSheet> self(this);
  closeTimer_ = Clock::shared().after(std::chrono::milliseconds(800), [self] {
    // Queued, so that an owner may delete the sheet in onCompleted while
    // its timer is no longer running.
    QMetaObject::invokeMethod(
        self,
        [self] {
          if (!self) return;
          if (self->onCompleted) self->onCompleted();
          // Tested again because onCompleted may just have deleted the sheet.
          if (self) self->accept();
        },
        Qt::QueuedConnection);
  });
}

// The error is stored before onFailed runs, so the owner can already read lastError() there. It is
// not cleared by a retry and holds the latest failure.
void ModelDownloadSheet::handleFailure(const S3FileDownloader::Error& error) {
  isDownloading_ = false;
  lastError_ = error;
  const QString description = error.localizedDescription();
  const QString reason = ModelManager::failureReason(error);
  modelDownloadSheetLog().error(QStringLiteral("Model download failed for %1 (%2)").arg(modelId_, reason));
  Telemetry::trackEvent(EventType::modelDownloadFailed, {{QStringLiteral("model_id"), modelId_},
                                                         {QStringLiteral("error"), description},
                                                         {QStringLiteral("error_domain"), QStringLiteral("ModelDownload")},
                                                         {QStringLiteral("error_code"), static_cast<int>(error.kind)},
                                                         {QStringLiteral("failure_reason"), reason}});
  QPointer<ModelDownloadSheet> self(this);
  if (onFailed) onFailed();
  if (!self) return;
  progressView_->showFailed(description, reason != QLatin1String("network"));
}

// The two literals are sent only if no failure has been recorded yet.
void ModelDownloadSheet::contactSupport() {
  QString reason = QStringLiteral("unknown");
  QString description = QStringLiteral("Model download failed");
  if (lastError_) {
    reason = ModelManager::failureReason(*lastError_);
    description = lastError_->localizedDescription();
  }
  ModelDownloadSupportRequest::send(modelId_, reason, description, progressView_);
}

// The order matters: the attempt number rises before the withdrawal, so a callback it might cause
// is ignored, and isDownloading_ falls before onCancelled, so a sheet deleted there does not
// withdraw again in its destructor.
void ModelDownloadSheet::reject() {
  // Later callbacks of this download are no longer the sheet's.
  ++attempt_;
  closeTimer_.reset();
  if (isDownloading_) {
    isDownloading_ = false;
    ModelManager::shared().withdrawFromModelDownload(modelId_, transfer_);
  }
  QPointer<ModelDownloadSheet> self(this);
  if (onCancelled) onCancelled();
  if (self) QDialog::reject();
}
