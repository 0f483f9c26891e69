#include "ui/kit/anchored_popover.h"

#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

QPointer<AnchoredPopover> AnchoredPopover::open(QWidget* anchor, QWidget* content, std::function<void()> onClosed) {
  if (!anchor) {
    delete content;
    if (onClosed) onClosed();
    return nullptr;
  }
  auto* popover = new AnchoredPopover(anchor, content, std::move(onClosed));
  popover->place();
  popover->show();
  popover->activateWindow();
  return popover;
}

AnchoredPopover::AnchoredPopover(QWidget* anchor, QWidget* content, std::function<void()> onClosed)
    // Owned by the anchor's window, not the anchor: the popup outlives a
    // rebuilt row long enough to report that it closed.
    : QWidget(anchor->window(), Qt::Popup | Qt::FramelessWindowHint),
      anchor_(anchor),
      content_(content),
      onClosed_(std::move(onClosed)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAccessibleName(content->accessibleName());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  column->addWidget(content);
  anchor->installEventFilter(this);
  connect(anchor, &QObject::destroyed, this, &AnchoredPopover::dismiss);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

AnchoredPopover::~AnchoredPopover() {
  // Deleted with its window before it closed: the owner still hears of it.
  finish();
}

QPoint AnchoredPopover::placement(const QRect& anchor, const QSize& size, const QRect& screen) {
  int x = anchor.center().x() - size.width() / 2;
  int y = anchor.bottom() + 1 + kGap;
  if (!screen.isEmpty()) {
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    const bool roomBelow = y + size.height() <= screen.bottom() + 1;
    const int above = anchor.top() - kGap - size.height();
    if (!roomBelow && above >= screen.top()) y = above;
  }
  return {x, y};
}

void AnchoredPopover::place() {
  adjustSize();
  if (!anchor_) return;
  const QRect global(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
  QScreen* screen = anchor_->screen() ? anchor_->screen() : QGuiApplication::primaryScreen();
  move(placement(global, size(), screen ? screen->availableGeometry() : QRect()));
}

void AnchoredPopover::dismiss() {
  if (isVisible()) {
    close();
    return;
  }
  finish();
  deleteLater();
}

void AnchoredPopover::finish() {
  if (finished_) return;
  finished_ = true;
  if (anchor_) anchor_->removeEventFilter(this);
  // Moved out first: the callback may delete what owns this popup.
  auto callback = std::exchange(onClosed_, nullptr);
  if (callback) callback();
}

bool AnchoredPopover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == anchor_ && event->type() == QEvent::Hide) dismiss();
  return QWidget::eventFilter(watched, event);
}

void AnchoredPopover::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

void AnchoredPopover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // However it went (Escape, a press outside, the owner), a hidden popup is done.
  finish();
  deleteLater();
}

void AnchoredPopover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Theme& theme = Theme::shared();
  painter.fillRect(rect(), theme.color(ColorToken::cardBackground));
  painter.setRenderHint(QPainter::Antialiasing);
  // A square window without a compositor: a hairline frame, no rounding.
  Painting::strokeInside(painter, QRectF(rect()), 0, theme.color(ColorToken::border), 1);
}
