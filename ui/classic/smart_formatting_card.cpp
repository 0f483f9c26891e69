#include "ui/classic/smart_formatting_card.h"

SmartFormattingCardView::SmartFormattingCardView(QWidget* parent) : QWidget(parent) {}

void SmartFormattingCardView::flushCloudAPIKey() {}

SmartFormattingRowView::SmartFormattingRowView(QWidget* parent) : QWidget(parent) {}

bool SmartFormattingRowView::isEnabled() const { return false; }

void SmartFormattingRowView::setEnabled(bool) {}

void SmartFormattingRowView::flushCloudAPIKey() {}
