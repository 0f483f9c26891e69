/*
 * Builds the nested frame of a dashboard page: a layout on the owner, a scroll area, a painted
 * background and the content column that callers fill. makeTabPage() is makeTabScrollPage() plus a
 * header. Qt's parent chain from the owner then holds all of it, so the owner should arrive
 * without a layout of its own.
 */
#include "ui/kit/tab_page.h"

#include "ui/kit/labels.h"
#include "ui/kit/theme.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Paints the content background, which follows the appearance.
class PageBackground : public QWidget {
 public:
  // Colours are read in paintEvent, so a repaint is enough; the connection ends with the widget.
  PageBackground() { connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
  }
};

}  // namespace

QWidget* newContentBackground() { return new PageBackground; }

QVBoxLayout* makeTabScrollPage(QWidget* owner, int spacing) {
  auto* outer = new QVBoxLayout(owner);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the page fill the viewport and follow its width; otherwise it would keep its own size.
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);

  auto* page = newContentBackground();
  auto* content = new QVBoxLayout(page);
  content->setContentsMargins(Spacing::contentH, Spacing::contentTop, Spacing::contentH, Spacing::contentBottom);
  content->setSpacing(spacing);
  // The page already has its layout here, as QScrollArea expects, and the scroll area takes
  // ownership of it.
  scroll->setWidget(page);
  return content;
}

QVBoxLayout* makeTabPage(QWidget* owner, const QString& title, const QString& subtitle) {
  QVBoxLayout* content = makeTabScrollPage(owner, Spacing::sectionGap);
  auto* header = new QVBoxLayout;
  header->setSpacing(Spacing::xxs);
  header->addWidget(new TokenLabel(title, TypeToken::title, colorSpec(ColorToken::textPrimary), -0.5));
  header->addWidget(new TokenLabel(subtitle, TypeToken::caption, colorSpec(ColorToken::textSecondary)));
  content->addLayout(header);
  return content;
}

void clearLayoutLater(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    // Deleting the item does not delete its widget, which waits for the event loop.
    delete item;
  }
}
