#include "ui/kit/sheet.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

// Where a sheet sits below its parent's top edge.
constexpr int kTopInset = 32;

}  // namespace

ZovedSheet::ZovedSheet(QWidget* parent) : QDialog(parent) {
  setWindowModality(Qt::NonModal);
  setSizeGripEnabled(false);
}

ZovedSheet::~ZovedSheet() { removeMonitor(); }

QWidget* ZovedSheet::sheetParent() const { return presented_ ? parentWindow_.data() : nullptr; }

void ZovedSheet::present(QWidget* parentWindow, std::function<void()> completion) {
  if (!parentWindow) return;
  removeMonitor();
  parentWindow_ = parentWindow->window();
  // Re-parenting a widget resets its window flags: keep it a dialog.
  if (parentWidget() != parentWindow_) setParent(parentWindow_, windowFlags() | Qt::Dialog);
  setWindowModality(Qt::NonModal);
  completion_ = std::move(completion);
  presented_ = true;

  const QRect frame = parentWindow_->geometry();
  const QSize size = sizeHint().expandedTo(minimumSize()).expandedTo(this->size());
  move(frame.x() + (frame.width() - size.width()) / 2, frame.y() + kTopInset);

  qApp->installEventFilter(this);
  monitoring_ = true;
  show();
  raise();
  activateWindow();
}

void ZovedSheet::endSheet(int response) {
  if (presented_) done(response);
}

void ZovedSheet::done(int response) {
  if (!presented_) {
    QDialog::done(response);
    return;
  }
  presented_ = false;
  removeMonitor();
  QDialog::done(response);
  if (std::function<void()> completion = std::exchange(completion_, {})) completion();
}

void ZovedSheet::outsideClick() { endSheet(0); }

bool ZovedSheet::isInside(QObject* target, const QPoint& globalPosition) const {
  if (frameGeometry().contains(globalPosition)) return true;
  // Our own alerts and menus are part of the sheet, wherever they open.
  for (QWidget* widget = qobject_cast<QWidget*>(target); widget; widget = widget->parentWidget()) {
    if (widget == this) return true;
  }
  return false;
}

bool ZovedSheet::eventFilter(QObject* watched, QEvent* event) {
  // A press reaches the window object and then the widget; the widget's
  // delivery is the one that names the target.
  if (event->type() == QEvent::MouseButtonPress && presented_ && isVisible() && watched->isWidgetType()) {
    const auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() == Qt::LeftButton && !isInside(watched, press->globalPosition().toPoint())) outsideClick();
  }
  return false;
}

void ZovedSheet::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void ZovedSheet::removeMonitor() {
  if (!monitoring_) return;
  qApp->removeEventFilter(this);
  monitoring_ = false;
}
