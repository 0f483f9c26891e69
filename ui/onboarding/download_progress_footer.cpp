#include "ui/onboarding/download_progress_footer.h"

#include "ui/kit/labels.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>

DownloadProgressFooter::DownloadProgressFooter(QWidget* parent)
    : QWidget(parent),
      message_(new TokenLabel(QString(), TypeToken::caption, colorSpec(ColorToken::textSecondary), 0, this)) {
  setFixedHeight(height);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(message_, 1);
  auto* retry = new PlainTextButton(QStringLiteral("Retry"), TypeToken::caption, colorSpec(ColorToken::brand), this);
  connect(retry, &QAbstractButton::clicked, this, [this] {
    if (onRetrySelected) onRetrySelected();
  });
  layout->addWidget(retry);
  auto* fallback = new PlainTextButton(QStringLiteral("Use Default"), TypeToken::caption, colorSpec(ColorToken::brand), this);
  connect(fallback, &QAbstractButton::clicked, this, [this] {
    if (onFallbackSelected) onFallbackSelected();
  });
  layout->addWidget(fallback);
  QWidget::hide();
}

void DownloadProgressFooter::hideFooter() {
  if (isStateHidden()) return;
  state_ = Hidden{};
  auto* effect = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", this);
  fade->setDuration(250);
  fade->setEndValue(0.0);
  connect(fade, &QPropertyAnimation::finished, this, [this] { QWidget::hide(); });
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}
