#pragma once

#include "ui/meetings/detail/meet_item_page_model.h"

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>

class MeetLiveSummaryCard;
class MeetMarkdownView;
class MeetPartialResultBanner;
class MeetSummaryMissingCard;
class QMenu;
class QVBoxLayout;
class TokenLabel;
class ZovedSettingsRow;

// The "Rewrite as" menu's button: the text and a chevron in the outline
// look; a click opens the menu of summary styles under it.
class MeetRewriteMenuButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit MeetRewriteMenuButton(QMenu* menu, QWidget* parent = nullptr);

  QMenu* menu() const { return menu_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QMenu* menu_;
};

// The Summary pane of an item's page: the partial-result banner when due,
// then one of the live summary card, the missing-summary card, the summary
// card with its toolbar, or "No summary for this one.".
class MeetItemSummaryPane : public QWidget {
  Q_OBJECT

 public:
  explicit MeetItemSummaryPane(MeetItemPageModel& model, QWidget* parent = nullptr);
  ~MeetItemSummaryPane() override;

  // The shown elements, top to bottom (tests read their order).
  QList<QWidget*> elements() const;
  MeetPartialResultBanner* partialBanner() const { return banner_; }
  MeetLiveSummaryCard* liveCard() const { return liveCard_; }
  MeetSummaryMissingCard* missingCard() const { return missingCard_; }
  // The summary card's parts; null when it does not show.
  ZovedSettingsRow* toolbarRow() const { return toolbar_; }
  MeetRewriteMenuButton* rewriteButton() const { return rewrite_; }
  QAbstractButton* pdfButton() const { return pdf_; }
  QAbstractButton* copyButton() const { return copy_; }
  TokenLabel* rewritingText() const { return rewriting_; }
  TokenLabel* failureText() const { return failure_; }
  MeetMarkdownView* summaryView() const { return markdown_; }
  TokenLabel* emptyText() const { return empty_; }

 private:
  QStringList signature() const;
  void refresh();
  void rebuild();
  QWidget* buildSummaryCard();
  QWidget* buildToolbarControl();

  MeetItemPageModel& model_;
  QVBoxLayout* column_;
  QStringList built_;
  bool hasBuilt_ = false;
  MeetPartialResultBanner* banner_ = nullptr;
  MeetLiveSummaryCard* liveCard_ = nullptr;
  MeetSummaryMissingCard* missingCard_ = nullptr;
  ZovedSettingsRow* toolbar_ = nullptr;
  MeetRewriteMenuButton* rewrite_ = nullptr;
  QAbstractButton* pdf_ = nullptr;
  QAbstractButton* copy_ = nullptr;
  TokenLabel* rewriting_ = nullptr;
  TokenLabel* failure_ = nullptr;
  MeetMarkdownView* markdown_ = nullptr;
  TokenLabel* empty_ = nullptr;
};
