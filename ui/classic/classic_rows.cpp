#include "ui/classic/classic_rows.h"

// Stand-ins until the rows' layout and behaviour are filled in.
PermissionRowView::PermissionRowView(const QString&, const QString&, const QString&, const QString&, QWidget* parent)
    : QWidget(parent), iconView_(nullptr), titleLabel_(nullptr), subtitleLabel_(nullptr), actionButton_(nullptr),
      statusIcon_(nullptr) {}
void PermissionRowView::setGranted(bool granted) { isGranted = granted; }
void PermissionRowView::paintEvent(QPaintEvent*) {}
void PermissionRowView::didClickAction() {
  if (auto action = onAction) action();
}

HotkeyRowView::HotkeyRowView(QWidget* parent)
    : QWidget(parent), titleLabel_(nullptr), subtitleLabel_(nullptr), actionButton_(nullptr) {}
void HotkeyRowView::setKeyName(const QString&) {}
void HotkeyRowView::paintEvent(QPaintEvent*) {}
void HotkeyRowView::didClickAction() {
  if (auto action = onAction) action();
}

StickyKeyRowView::StickyKeyRowView(QWidget* parent)
    : QWidget(parent), titleLabel_(nullptr), subtitleLabel_(nullptr), actionButton_(nullptr) {}
void StickyKeyRowView::setKeyName(const std::optional<QString>&) {}
void StickyKeyRowView::paintEvent(QPaintEvent*) {}
void StickyKeyRowView::didClickAction() {
  if (auto action = onAction) action();
}
