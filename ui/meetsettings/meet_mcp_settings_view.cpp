/*
 * Wraps one MeetMCPSettingsCard in a fixed-size modal dialog: the card sits on a scrolling page,
 * with a divider and the button bar pinned below it. The constructor does all the wiring; after
 * that the dialog just paints its background and handles keys. A click and Return both end in
 * QDialog::accept. The kept child pointers belong to the Qt parent chain that the layouts set up.
 */
#include "ui/meetsettings/meet_mcp_settings_view.h"

#include "ui/kit/rows.h"
#include "ui/kit/theme.h"
#include "ui/meetsettings/meet_mcp_settings_card.h"
#include "ui/meetsettings/meet_mcp_setup_widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

MeetMCPSettingsView::MeetMCPSettingsView(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Zoved Meeting MCP"));
  setWindowModality(Qt::WindowModal);
  // The dialog must be created with new, and callers' pointers to it dangle once it has closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(kWidth, kHeight);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  // Viewport and page paint no background, so the fill from paintEvent shows through behind the
  // card.
  scroll_->viewport()->setAutoFillBackground(false);
  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  card_ = new MeetMCPSettingsCard;
  pageLayout->addWidget(card_);
  scroll_->setWidget(page);
  column->addWidget(scroll_, 1);

  column->addWidget(new ZovedDivider);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(Spacing::xxl, Spacing::lg, Spacing::xxl, Spacing::lg);
  bar->addStretch(1);
  done_ = new MeetMCPActionButton(QStringLiteral("Done"));
  done_->setObjectName(QStringLiteral("done"));
  done_->setMinimumWidth(88);
  connect(done_, &QAbstractButton::clicked, this, &QDialog::accept);
  bar->addWidget(done_);
  column->addLayout(bar);
}

void MeetMCPSettingsView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
}

void MeetMCPSettingsView::keyPressEvent(QKeyEvent* event) {
  // Enter on the number pad carries KeypadModifier, so that bit is masked out. Shift+Return still
  // counts as modified and goes on to QDialog.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    done_->click();
    return;
  }
  QDialog::keyPressEvent(event);
}
