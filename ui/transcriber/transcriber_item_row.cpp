#include "ui/transcriber/transcriber_item_row.h"

#include "meetings/store/meeting_store.h"
#include "ui/kit/controls.h"
#include "ui/kit/painting.h"
#include "ui/kit/rows.h"
#include "ui/kit/theme.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal kHoverSymbolSide = 13;
constexpr int kImportBarHeight = 4;

QString durationText(double seconds) {
  const qint64 total = std::llround(seconds);
  const qint64 hours = total / 3600;
  const qint64 minutes = (total % 3600) / 60;
  const qint64 rest = total % 60;
  if (hours > 0) {
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
  }
  return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

// The failed item's strip: a warning line and Retry.
class FailureStrip : public QWidget {
 public:
  explicit FailureStrip(QWidget* parent = nullptr) : QWidget(parent) {
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::fillSquircle(painter, rect(), Radius::sm, Theme::shared().color(ColorToken::semanticErrorBackgroundSoft));
  }
};

}  // namespace

QString meetItemStatusWords(MeetItemStatus status) {
  switch (status) {
    case MeetItemStatus::recording:
      return QStringLiteral("Recording");
    case MeetItemStatus::mixing:
      return QStringLiteral("Finishing recording");
    case MeetItemStatus::queued:
      return QStringLiteral("Queued");
    case MeetItemStatus::uploading:
      return QStringLiteral("Uploading");
    case MeetItemStatus::processing:
      return QStringLiteral("Transcribing");
    case MeetItemStatus::waitingForNetwork:
      return QStringLiteral("Waiting for network");
    case MeetItemStatus::ready:
      return QStringLiteral("Ready");
    case MeetItemStatus::failed:
      return QStringLiteral("Failed");
    case MeetItemStatus::cancelled:
      return QStringLiteral("Cancelled");
  }
  return {};
}

QString meetItemMetaLine(const MeetItem& item, const QLocale& locale) {
  QStringList parts{meetItemStatusWords(item.status), transcriptTimestamp(item.createdAt, locale)};
  if (item.durationSeconds && *item.durationSeconds > 0) parts.append(durationText(*item.durationSeconds));
  return parts.join(QStringLiteral(" \u00B7 "));
}

MeetItemListRow::MeetItemListRow(MeetItem item, Actions actions, bool dividerAbove, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), actions_(std::move(actions)) {
  setAttribute(Qt::WA_Hover);
  makeClickable(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  if (dividerAbove) {
    divider_ = new ZovedSettingsRowDivider;
    outer->addWidget(divider_);
  }

  auto* body = new QVBoxLayout;
  body->setContentsMargins(Spacing::lg, Spacing::md, Spacing::lg, Spacing::md);
  body->setSpacing(Spacing::xxs);
  outer->addLayout(body);

  auto* top = new QHBoxLayout;
  top->setSpacing(Spacing::sm);
  title_ = new TokenLabel(item_.title, TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary));
  title_->setTextInteractionFlags(Qt::NoTextInteraction);
  title_->setMinimumWidth(0);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  top->addWidget(title_, 1);
  renameField_ = new QLineEdit;
  renameField_->setFont(Theme::shared().font(TypeToken::bodyMedium));
  renameField_->setAccessibleName(QStringLiteral("Title"));
  renameField_->hide();
  renameField_->installEventFilter(this);
  connect(renameField_, &QLineEdit::returnPressed, this, &MeetItemListRow::commitRename);
  top->addWidget(renameField_, 1);

  if (MeetingStore::canRename(item_)) {
    auto* button = new SymbolButton(SymbolName("pencil"), kHoverSymbolSide, colorSpec(ColorToken::textSecondary));
    button->setToolTip(QStringLiteral("Rename"));
    button->setAccessibleName(QStringLiteral("Rename"));
    makeClickable(button);
    connect(button, &QAbstractButton::clicked, this, &MeetItemListRow::beginRename);
    rename_ = button;
    top->addWidget(button);
  }
  if (MeetingStore::canDelete(item_)) {
    auto* button = new SymbolButton(SymbolName("trash"), kHoverSymbolSide, colorSpec(ColorToken::textSecondary));
    button->setToolTip(QStringLiteral("Delete"));
    button->setAccessibleName(QStringLiteral("Delete"));
    makeClickable(button);
    connect(button, &QAbstractButton::clicked, this, [this] {
      if (actions_.onDelete) actions_.onDelete();
    });
    delete_ = button;
    top->addWidget(button);
  }
  body->addLayout(top);

  meta_ = new TokenLabel(meetItemMetaLine(item_), TypeToken::caption, colorSpec(ColorToken::textSecondary));
  body->addWidget(meta_);

  if (item_.status == MeetItemStatus::failed && item_.canRetry()) {
    auto* strip = new FailureStrip;
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(Spacing::sm, Spacing::xxs, Spacing::sm, Spacing::xxs);
    stripRow->addWidget(new TokenLabel(QStringLiteral("This transcription didn't finish."), TypeToken::caption,
                                       colorSpec(ColorToken::semanticError)),
                        1);
    auto* retry = new PlainTextButton(QStringLiteral("Retry"), TypeToken::button, colorSpec(ColorToken::brand));
    makeClickable(retry);
    connect(retry, &QAbstractButton::clicked, this, [this] {
      if (actions_.onRetry) actions_.onRetry();
    });
    retry_ = retry;
    stripRow->addWidget(retry);
    body->addSpacing(Spacing::xxs);
    body->addWidget(strip);
  }
  setHoverButtonsShown(false);
}

void MeetItemListRow::setHoverButtonsShown(bool shown) {
  const bool editing = renaming_;
  if (rename_) rename_->setVisible(shown && !editing);
  if (delete_) delete_->setVisible(shown && !editing);
}

void MeetItemListRow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHoverButtonsShown(true);
}

void MeetItemListRow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHoverButtonsShown(false);
}

void MeetItemListRow::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  if (renaming_) return;
  if (actions_.onOpen) actions_.onOpen();
}

void MeetItemListRow::beginRename() {
  if (!MeetingStore::canRename(item_)) return;
  renaming_ = true;
  renameField_->setText(item_.title);
  title_->hide();
  renameField_->show();
  setHoverButtonsShown(false);
  renameField_->setFocus();
  renameField_->selectAll();
}

void MeetItemListRow::commitRename() {
  if (!renaming_) return;
  const QString text = renameField_->text();
  cancelRename();
  // The store trims, checks and refuses a title that did not change; the
  // list follows its change notice.
  MeetingStore::shared().renameItem(item_, text);
}

void MeetItemListRow::cancelRename() {
  renaming_ = false;
  renameField_->hide();
  title_->show();
  setHoverButtonsShown(underMouse());
}

bool MeetItemListRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == renameField_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    cancelRename();
    return true;
  }
  if (watched == renameField_ && event->type() == QEvent::FocusOut && renaming_) commitRename();
  return QWidget::eventFilter(watched, event);
}

TranscriberImportRow::TranscriberImportRow(const QString& fileName, QWidget* parent) : QWidget(parent) {
  auto* body = new QVBoxLayout(this);
  body->setContentsMargins(Spacing::lg, Spacing::md, Spacing::lg, Spacing::md);
  body->setSpacing(Spacing::xxs);
  title_ = new TokenLabel(fileName, TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary));
  title_->setMinimumWidth(0);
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
  const int percent = total > 0 ? int(std::clamp<qint64>(copied * 100 / total, 0, 100)) : (copied > 0 ? 100 : 0);
  bar_->setValue(percent);
  meta_->setText(QStringLiteral("Copying \u00B7 %1%").arg(percent));
}

int TranscriberImportRow::percent() const { return bar_->value(); }
