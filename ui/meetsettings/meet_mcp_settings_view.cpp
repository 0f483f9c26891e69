#include "ui/meetsettings/meet_mcp_settings_view.h"

#include "ui/kit/rows.h"
#include "ui/kit/theme.h"
#include "ui/meetsettings/meet_mcp_settings_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

MeetMCPSettingsView::MeetMCPSettingsView(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Zoved Meeting MCP"));
  setWindowModality(Qt::WindowModal);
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
  done_ = new QPushButton(QStringLiteral("Done"));
  done_->setObjectName(QStringLiteral("done"));
  done_->setDefault(true);
  done_->setAutoDefault(true);
  done_->setMinimumHeight(32);
  done_->setMinimumWidth(80);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  bar->addWidget(done_);
  column->addLayout(bar);
}

void MeetMCPSettingsView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
}
