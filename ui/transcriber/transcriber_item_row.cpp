/*
 * Shows one running file copy as a name, a percentage and a bar, with setProgress keeping the last
 * two in step.
 */
#include "ui/transcriber/transcriber_item_row.h"

#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kImportBarHeight = 4;

}  // namespace

TranscriberImportRow::TranscriberImportRow(const QString& fileName, QWidget* parent) : QWidget(parent) {
  auto* body = new QVBoxLayout(this);
  body->setContentsMargins(Spacing::lg, Spacing::md, Spacing::lg, Spacing::md);
  body->setSpacing(Spacing::xxs);
  title_ = new TokenLabel(fileName, TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary));
  title_->setMinimumWidth(0);
  // The ignored width hint keeps a long file name from widening the row.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  body->addWidget(title_);
  meta_ = new TokenLabel(QString(), TypeToken::caption, colorSpec(ColorToken::textSecondary));
  body->addWidget(meta_);
  bar_ = new QProgressBar;
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(kImportBarHeight);
  bar_->setAccessibleName(QStringLiteral("Copying %1").arg(fileName));
  body->addSpacing(Spacing::xxs);
  body->addWidget(bar_);
  setProgress(0, 0);
}

void TranscriberImportRow::setProgress(qint64 copied, qint64 total) {
  // Whole percent, rounded down: 3 of 8 bytes gives 37. With a total of zero the division is
  // skipped, and the row shows 0 until something has been copied, then 100.
  const int percent = total > 0 ? int(std::clamp<qint64>(copied * 100 / total, 0, 100)) : (copied > 0 ? 100 : 0);
  bar_->setValue(percent);
  meta_->setText(QStringLiteral("Copying \u00B7 %1%").arg(percent));
}

int TranscriberImportRow::percent() const { return bar_->value(); }
