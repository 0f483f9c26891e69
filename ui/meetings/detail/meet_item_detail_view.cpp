/*
 * Shows the page of one item: a lasting header with a single pane below it, both working on the
 * page model that the view owns. followPane runs at construction and on each model change, and
 * replaces the pane when the model's choice no longer matches what was built. Show and hide events
 * tell the model when the page comes and goes.
 */
#include "ui/meetings/detail/meet_item_detail_view.h"

#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"
#include "ui/kit/tokens.h"
#include "ui/meetings/detail/meet_item_detail_header.h"
#include "ui/meetings/detail/meet_item_summary_pane.h"
#include "ui/meetings/detail/meet_transcript_pane.h"
#include "ui/meetings/meet_chat_pane.h"
#include "ui/meetings/meet_item_page.h"

#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

MeetItemDetailView::MeetItemDetailView(const MeetItem& item, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<MeetItemPageModel>(item, std::move(onBack))) {
  setAccessibleName(item.title);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new MeetItemDetailHeader(*model_, this);
  column->addWidget(header_);
  paneArea_ = new QVBoxLayout;
  paneArea_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(paneArea_, 1);

  // Back from anywhere on the page, a focused field included.
  auto* back = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), this);
  back->setContext(Qt::WidgetWithChildrenShortcut);
  connect(back, &QShortcut::activated, this, [this] { model_->goBack(); });

  connect(model_.get(), &MeetItemPageModel::changed, this, &MeetItemDetailView::followPane);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  followPane();
}

MeetItemDetailView::~MeetItemDetailView() {
  // Said here because ~QWidget can no longer reach this class's hideEvent. The model may already
  // have heard it from an earlier hide.
  model_->disappeared();
  // Every widget of the page reads the model, panes waiting for their
  // deferred deletion too: they all go before it.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void MeetItemDetailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as a minimised window being restored.
  // Only a show made by the application counts as the page appearing.
  if (!event->spontaneous()) model_->appeared();
}

void MeetItemDetailView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A minimised window still shows the page.
  if (!event->spontaneous()) model_->disappeared();
}

void MeetItemDetailView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
}

void MeetItemDetailView::followPane() {
  using Pane = MeetItemPageModel::Pane;
  const Pane pane = model_->pane();
  const bool hasTranscript = model_->hasSavedTranscript();
  // The chat pane is given the transcript state when it is built, so it alone is rebuilt when a
  // saved transcript arrives or goes. The other panes are replaced only on a change of pane.
  if (builtPane_ == pane && (pane != Pane::chat || builtWithTranscript_ == hasTranscript)) return;
  // Noted before building, so a change signalled by a pane under construction does not start the
  // same build again.
  builtPane_ = pane;
  builtWithTranscript_ = hasTranscript;

  clearLayoutLater(paneArea_);
  // The old widgets are on their way out, so all four pointers are cleared and each branch below
  // sets just its own.
  reading_ = nullptr;
  summary_ = nullptr;
  transcript_ = nullptr;
  chat_ = nullptr;

  if (pane == Pane::chat) {
    auto* holder = new QWidget(this);
    auto* padded = new QVBoxLayout(holder);
    padded->setContentsMargins(int(Spacing::contentH), 0, int(Spacing::contentH), int(Spacing::contentBottom));
    chat_ = new MeetChatPane(model_->chat(), hasTranscript, holder);
    padded->addWidget(chat_);
    paneArea_->addWidget(holder);
    return;
  }
  if (pane == Pane::transcript) {
    // The transcript scrolls its own rows, building only those near the
    // viewport, so it takes the page's remaining height rather than a
    // scroll area as tall as every row.
    auto* holder = newContentBackground();
    auto* padded = new QVBoxLayout(holder);
    padded->setContentsMargins(int(Spacing::contentH), 0, int(Spacing::contentH), int(Spacing::contentBottom));
    transcript_ = new MeetTranscriptPane(*model_, holder);
    padded->addWidget(transcript_);
    paneArea_->addWidget(holder);
    return;
  }
  // Reached for the summary alone; the two panes above return without a reading_ area.
  reading_ = new QScrollArea(this);
  reading_->setFrameShape(QFrame::NoFrame);
  reading_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  reading_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The document takes the viewport's width, so the text wraps to the page, which has no
  // horizontal scroll bar.
  reading_->setWidgetResizable(true);
  auto* document = newContentBackground();
  auto* content = new QVBoxLayout(document);
  content->setContentsMargins(int(Spacing::contentH), 0, int(Spacing::contentH), int(Spacing::contentBottom));
  content->setSpacing(int(Spacing::sectionGap));
  summary_ = new MeetItemSummaryPane(*model_, document);
  content->addWidget(summary_);
  content->addStretch();
  reading_->setWidget(document);
  paneArea_->addWidget(reading_);
}

void installMeetItemDetailPage() {
  // The page is made without a parent, so whoever calls the factory has to place it and take
  // ownership.
  meetItemPageFactory() = [](const MeetItem& item, std::function<void()> onBack) -> QWidget* {
    return new MeetItemDetailView(item, std::move(onBack));
  };
}
