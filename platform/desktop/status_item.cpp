/*
 * Keeps the title, image and dot as state and paints them into one tray icon. Each setter that
 * changes the look ends in refreshIcon(), which renders the picture again at several sizes and
 * hands it to the tray.
 */
#include "platform/desktop/status_item.h"

#include "platform/base/shared_instances.h"

#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace {

// The tray's usual red for a badge.
const QColor dotColor(255, 59, 48);

}  // namespace

TrayHost& TrayHost::shared() { return SharedInstances::get<TrayHost>(); }

bool TrayHost::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

StatusItem::StatusItem() : tray_(new QSystemTrayIcon(this)) {
  // A menu-bar item drops its menu on a plain click too; trays only do that
  // for the context click.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Trigger is the plain click. The menu pointer becomes null by itself when the menu is
    // destroyed elsewhere, so this also covers a deleted menu.
    if (reason != QSystemTrayIcon::Trigger || !menu_) return;
    menu_->popup(QCursor::pos());
  });
  // The icon is set before show(), because a tray item needs one to be visible.
  refreshIcon();
  if (TrayHost::shared().isAvailable()) tray_->show();
}

StatusItem::~StatusItem() { tray_->hide(); }

void StatusItem::setTitle(const QString& title) {
  title_ = title;
  refreshIcon();
}

void StatusItem::setImage(const QIcon& image) {
  image_ = image;
  refreshIcon();
}

void StatusItem::setToolTip(const QString& toolTip) { tray_->setToolTip(toolTip); }

QString StatusItem::toolTip() const { return tray_->toolTip(); }

void StatusItem::setMenu(QMenu* menu) {
  menu_ = menu;
  // The tray does not take ownership of the menu; the caller keeps it alive.
  tray_->setContextMenu(menu);
}

void StatusItem::setDotVisible(bool visible) {
  if (dotVisible_ == visible) return;
  dotVisible_ = visible;
  refreshIcon();
}

QImage StatusItem::renderedIcon(int size) const {
  QImage canvas(size, size, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!image_.isNull()) {
    painter.drawPixmap(0, 0, image_.pixmap(size, size));
  } else if (!title_.isEmpty()) {
    QFont font = painter.font();
    // Integer arithmetic: 22 gives 16 pixels, 48 gives 36.
    font.setPixelSize(size * 3 / 4);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, title_);
  }
  if (dotVisible_) {
    // Scaled from the 22-pixel layout: 6 across, 1 in from the top and right.
    const qreal scale = static_cast<qreal>(size) / iconSize;
    const qreal diameter = dotSize * scale;
    const qreal inset = dotInset * scale;
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColor);
    // At 22 pixels the dot's box starts at x = 22 - 6 - 1 = 15, y = 1. At 48 everything grows by
    // 48/22, giving a dot about 13.1 across.
    painter.drawEllipse(QRectF(size - diameter - inset, inset, diameter, diameter));
  }
  return canvas;
}

void StatusItem::refreshIcon() {
  QIcon icon;
  // Each size is painted separately, so the text and dot are drawn for that size instead of being
  // stretched from another.
  for (const int size : {16, iconSize, 32, 48}) icon.addPixmap(QPixmap::fromImage(renderedIcon(size)));
  tray_->setIcon(icon);
}
