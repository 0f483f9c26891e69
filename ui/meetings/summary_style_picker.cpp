/*
 * Draws a framed button with its text on the left and a chevron on the right, and pops up a menu
 * below it on a click. setTemplates() refills that menu and sets the text, then asks for a new
 * size; a choice leaves through onChoose, and the text stays as it is until the next
 * setTemplates(). sizeHint() and paintEvent() use the same spacings, so they have to change
 * together.
 */
#include "ui/meetings/summary_style_picker.h"

#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/painting.h"
#include "ui/kit/symbols.h"
#include "ui/kit/theme.h"

#include <QMenu>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace {

constexpr qreal kPickerChevronSide = 9;

}  // namespace

SummaryStylePicker::SummaryStylePicker(QWidget* parent) : QAbstractButton(parent) {
  setFont(Theme::shared().font(TypeToken::caption));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
  setText(QStringLiteral("Summary style"));
  setAccessibleName(QStringLiteral("Summary style"));
  makeClickable(this);
  menu_ = new QMenu(this);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // Before the first setTemplates() the button is enabled but its menu has no entries, so a
    // click then opens nothing.
    if (menu_->isEmpty()) return;
    menu_->popup(mapToGlobal(QPoint(0, height())));
  });
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void SummaryStylePicker::setTemplates(const QList<MeetPromptTemplate>& templates, const std::optional<QString>& label) {
  menu_->clear();
  for (const MeetPromptTemplate& item : templates) {
    QAction* action = menu_->addAction(item.name);
    // A copy for the lambda, which runs after the loop has ended and the caller's list may be
    // gone.
    const QString id = item.id;
    connect(action, &QAction::triggered, this, [this, id] {
      if (onChoose) onChoose(id);
    });
  }
  setEnabled(!templates.isEmpty());
  setText(label.value_or(QStringLiteral("Summary style")));
  updateGeometry();
  update();
}

QSize SummaryStylePicker::sizeHint() const {
  const QFontMetrics metrics(font());
  const qreal width = metrics.horizontalAdvance(text()) + Spacing::sm + kPickerChevronSide + 2 * Spacing::md;
  const qreal height = std::max<qreal>(metrics.height(), kPickerChevronSide) + 2 * Spacing::sm;
  // One spare pixel: the text is measured in fractions, drawn in whole pixels.
  return {qCeil(width) + 1, qCeil(height)};
}

void SummaryStylePicker::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.5);
  const QRectF area = rect();
  Painting::fillSquircle(painter, area, Radius::md, theme.color(ColorToken::contentBackground));
  Painting::strokeInside(painter, area, Radius::md, theme.color(ColorToken::border));
  const QRectF chevron(area.right() - Spacing::md - kPickerChevronSide, (area.height() - kPickerChevronSide) / 2, kPickerChevronSide,
                       kPickerChevronSide);
  Symbols::paint(painter, chevron, SymbolName("chevron.down"), theme.color(ColorToken::textSecondary));
  painter.setPen(theme.color(ColorToken::textPrimary));
  painter.setFont(font());
  // The room left is the full width minus the chevron, one small gap and two medium ones: the same
  // amounts sizeHint() adds to the text, so at the hinted width the text fits uncut.
  const QRectF textArea(Spacing::md, 0, chevron.left() - Spacing::sm - Spacing::md, area.height());
  painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font()).elidedText(text(), Qt::ElideRight, qFloor(textArea.width())));
  FocusRing::paint(painter, this, area, Radius::md);
}
