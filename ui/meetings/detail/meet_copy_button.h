#pragma once

#include "ui/kit/symbols.h"
#include "ui/meetings/detail/meet_item_page_model.h"

#include <QAbstractButton>
#include <QString>

#include <functional>

// A text with a symbol before it, in the meeting views' outline look (card
// colour, hairline, radius md, padded md × xxs): the page's back button,
// the PDF button and the copy buttons.
class MeetOutlineLabelButton : public QAbstractButton {
  Q_OBJECT

 public:
  MeetOutlineLabelButton(const QString& label, SymbolName symbol, QWidget* parent = nullptr);

  void setLabel(const QString& label, SymbolName symbol);
  SymbolName symbol() const { return symbol_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolName symbol_;
};

// A copy button of the page: copies the text `text` gives at the click and
// reads "Copied" while the page's feedback names its target.
QAbstractButton* makeMeetCopyButton(MeetItemPageModel& model, std::function<QString()> text,
                                    MeetItemPageModel::CopyTarget target, const QString& title, QWidget* parent);
