/*
 * Shows a meeting's transcript in a card, choosing between a line-by-line document, plain text and
 * a loading, waiting or empty message. The model holds the state: controls and rows write to it,
 * and its change signal comes back through refreshFromModel(). That method does the least work
 * that suffices, from a full rebuild when the kind of content or the line storage changed, through
 * rebuilding the rows when names changed, to refreshing the existing rows in place. The rows of a
 * document are created on demand by a MeetTranscriptColumn, which relies on each row's
 * heightForWidth().
 */
#include "ui/meetings/detail/meet_transcript_pane.h"

#include "meetings/policy/meet_policy.h"
#include "meetings/store/meet_transcript_document.h"
#include "ui/kit/anchored_popover.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/rows.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"
#include "ui/meetings/detail/meet_bubble_text_view.h"
#include "ui/meetings/detail/meet_copy_button.h"
#include "ui/meetings/detail/meet_corrections_list.h"
#include "ui/meetings/detail/meet_item_page_model.h"
#include "ui/meetings/detail/meet_speaker_label.h"
#include "ui/meetings/detail/meet_transcript_column.h"
#include "ui/meetings/meet_summary_status_views.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kTranscriptInsetTop = 28;
constexpr int kTranscriptInsetSide = 32;
constexpr int kTranscriptInsetBottom = 32;
constexpr int kTranscriptRowSpacing = 6;
constexpr int kTranscriptBubbleInsetV = 10;
// The height estimate in buildDocumentView() subtracts both side insets as a literal 28, so a
// change here has to be made there too.
constexpr int kTranscriptBubbleInsetH = 14;
constexpr qreal kTranscriptBubbleRadius = 12;

// The rounded shape behind a bubble's text, in the speaker's colour.
class TranscriptBubbleFrame : public QWidget {
 public:
  TranscriptBubbleFrame(ColorSpec color, QWidget* parent) : QWidget(parent), color_(color) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour is resolved at each paint, so a repaint is enough to follow an appearance change.
    Painting::fillSquircle(painter, QRectF(rect()), kTranscriptBubbleRadius, Theme::shared().color(color_));
  }

 private:
  ColorSpec color_;
};

// The note above the rows while the transcript shows as heard.
class TranscriptNoteBox : public QWidget {
 public:
  explicit TranscriptNoteBox(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::fillSquircle(painter, QRectF(rect()), Radius::md, Theme::shared().color(ColorToken::surfaceRaised));
  }
};

// A correction that touches three places reads "Return fixes all 3 in this meeting"; a single
// place gets the shorter wording without a number.
QString transcriptHintText(qsizetype places) {
  if (places == 1) return QStringLiteral("Return fixes it \u00B7 Esc cancels");
  return QStringLiteral("Return fixes all %1 in this meeting \u00B7 Esc cancels").arg(places);
}

// The rows or text scroll inside the card: a long meeting's card would
// otherwise be taller than any surface its shadow can be drawn on.
QScrollArea* transcriptScrollArea(QWidget* content, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so text wraps again when the card is resized instead
  // of running out sideways.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Hidden, but its value still follows scrolling, and MeetTranscriptColumn listens to that value
  // to build rows.
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->viewport()->setAutoFillBackground(false);
  area->setWidget(content);
  // Over the card's own colour (setWidget turns the fill on).
  content->setAutoFillBackground(false);
  area->setMinimumHeight(120);
  area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  area->setAccessibleName(QStringLiteral("Transcript"));
  return area;
}

QLabel* transcriptMessage(const QString& text, QWidget* parent) {
  auto* label = new TokenLabel(text, TypeToken::body, colorSpec(ColorToken::textTertiary), 0, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// ---- one row ----

MeetTranscriptRow::MeetTranscriptRow(MeetItemPageModel& model, const MeetTranscriptDocument& document,
                                     qsizetype index, bool showSpeaker, QWidget* parent)
    : QWidget(parent), model_(model) {
  MeetTranscriptDiagnostics::countRowBuilt();
  const MeetUtterance& line = document.lines()[index];
  lineID_ = line.id;
  ownText_ = line.text;
  const bool runStart = document.runStarts().contains(line.id);
  // The larger gap separates runs, so the very first row gets none even though it opens a run.
  topInset_ = runStart && index > 0 ? kRunGap : 0;

  std::optional<ColorPair> colors;
  if (showSpeaker) {
    if (const std::optional<qsizetype> position = document.speakerPosition(line)) {
      const auto palette = meetSpeakerPalette();
      // Positions past the end of the palette wrap around: with four colour pairs, position 5
      // takes pair 1. The first colour of a pair fills the bubble, the second draws the name.
      colors = palette[static_cast<std::size_t>(*position) % palette.size()];
    }
  }
  if (colors) bubbleColor_ = colors->first;
  const std::optional<QString> key = MeetTranscriptDocument::speakerKey(line);
  // A name is set only when the key exists and is not empty, which is what allows `*key` to be
  // read below once `name` has been checked.
  const std::optional<QString> name =
      showSpeaker && key && !key->isEmpty() ? document.displayName(line, model.speakerNames()) : std::nullopt;

  // Only the row that opens a run has a header; in the others header_ stays null, and both
  // heightForWidth() and place() test for that.
  if (runStart) {
    header_ = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(Spacing::xxs, 0, 0, 0);
    headerRow->setSpacing(Spacing::sm);
    if (name) {
      const ColorSpec nameColor = colors ? colors->second : colorSpec(ColorToken::textSecondary);
      QWidget* label = nullptr;
      // The choice between button and plain label is made once, here. refresh() does not revisit
      // it, so the pane rebuilds the rows when the right to rename changes.
      if (model.canRenameSpeakers()) {
        label = makeMeetSpeakerLabel(model, *name, *key, line.id, Theme::shared().color(nameColor), header_);
      } else {
        label = new TokenLabel(*name, TypeToken::micro, nameColor, 0, header_);
      }
      headerRow->addWidget(label, 0, Qt::AlignBaseline);
    }
    auto* time = new TokenLabel(MeetDuration::clock(line.start), TypeToken::micro,
                                colorSpec(ColorToken::textTertiary), 0, header_);
    time->setAccessibleName(QStringLiteral("Starts at %1").arg(time->text()));
    headerRow->addWidget(time, 0, Qt::AlignBaseline);
    headerRow->addStretch(1);
  }

  bubbleFrame_ = new TranscriptBubbleFrame(bubbleColor_.value_or(colorSpec(ColorToken::meetUnattributedBubble)), this);
  text_ = new MeetBubbleTextView(bubbleFrame_);
  // A screen reader hears who spoke and when on every line, not only on
  // the first of a run, where the eye reads them.
  const QString at = MeetDuration::clock(line.start);
  text_->setAccessibleName(name ? QStringLiteral("%1 at %2").arg(*name, at) : QStringLiteral("Line at %1").arg(at));
  text_->move(kTranscriptBubbleInsetH, kTranscriptBubbleInsetV);
  hint_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::textTertiary), 0, this);
  hint_->setContentsMargins(Spacing::xxs, 0, 0, 0);
  hint_->hide();

  // The callbacks reach the page only while it lives.
  const QPointer<MeetItemPageModel> page(&model);
  // Copied out because the callbacks run long after the `line` reference has gone out of scope.
  const qint64 id = line.id;
  text_->setHost({
      .hover = [page](const QString& key) -> std::optional<std::pair<QString, qsizetype>> {
        if (!page) return std::nullopt;
        const auto hover = page->hover(key);
        if (!hover) return std::nullopt;
        return std::pair{hover->heard, hover->places};
      },
      .onBegin = [page, id](const QString& word, const std::optional<QString>& key) {
        // Gives false once the page is gone, so no correction is reported as begun without a model
        // to hold it.
        return page && page->beginCorrection(id, word, key);
      },
      .onCommit = [page](const QString& text) {
        if (page) page->commitCorrection(text);
      },
      .onEnd = [page, id] {
        if (page) page->endCorrection(id);
      },
  });
  // Must come last, as it needs text_ and hint_, and must happen before the constructor returns,
  // as the column measures the row right after building it.
  refresh();
}

// Brings the row in line with the model without recreating widgets. The corrected text is used
// only if this line has one and the original is not asked for; otherwise the line's own text
// appears without marks.
void MeetTranscriptRow::refresh() {
  const auto& lines = model_.correctedLines();
  const auto found = lines.constFind(lineID_);
  if (!model_.showsOriginal() && found != lines.constEnd()) {
    text_->show(found->text, found->marks);
  } else {
    text_->show(ownText_, {});
  }
  text_->setCanCorrect(model_.canCorrect());
  const auto& pending = model_.pendingCorrection();
  const bool hinted = pending && pending->lineID == lineID_;
  const QString hintText = hinted ? transcriptHintText(pending->places) : QString();
  // Compared before the hint is touched, since afterwards the old state is lost. isHidden()
  // reports the label's own setting, while isVisible() would also be false whenever the row itself
  // is not on screen yet.
  const bool changedHint = hinted != !hint_->isHidden() || hint_->text() != hintText;
  hint_->setText(hintText);
  hint_->setVisible(hinted);
  place();
  // The hint changes the row's height. This request reaches the column as a LayoutRequest, which
  // makes it measure again; without it the hint could run into the next row.
  if (changedHint) updateGeometry();
}

// The text is fitted into what the insets leave, and the bubble then shrinks around it. At width
// 300, if that is within kBubbleMaxWidth, the text may use 272; a text of 200 by 40 gives a bubble
// of 228 by 60.
QSize MeetTranscriptRow::bubbleSize(int width) const {
  const qreal bubbleMax = std::min<qreal>(kBubbleMaxWidth, width);
  const QSize text = text_->fittingSize(bubbleMax - 2 * kTranscriptBubbleInsetH);
  return QSize(text.width() + 2 * kTranscriptBubbleInsetH, text.height() + 2 * kTranscriptBubbleInsetV);
}

// Has to add up the same parts and gaps as place(), because the column reserves exactly this
// height. A part added to only one of the two would be cut off or leave a hole.
int MeetTranscriptRow::heightForWidth(int width) const {
  int y = topInset_;
  if (header_) y += header_->sizeHint().height() + Spacing::xxs;
  y += bubbleSize(width).height();
  if (!hint_->isHidden()) y += Spacing::xxs + hint_->sizeHint().height();
  return y;
}

void MeetTranscriptRow::place() {
  const int w = width();
  // Without a width there is nothing to fit the text into; resizeEvent() calls again once the row
  // has one.
  if (w <= 0) return;
  int y = topInset_;
  if (header_) {
    const int h = header_->sizeHint().height();
    header_->setGeometry(0, y, w, h);
    y += h + Spacing::xxs;
  }
  const QSize bubble = bubbleSize(w);
  bubbleFrame_->setGeometry(0, y, bubble.width(), bubble.height());
  text_->setGeometry(kTranscriptBubbleInsetH, kTranscriptBubbleInsetV, bubble.width() - 2 * kTranscriptBubbleInsetH,
                     bubble.height() - 2 * kTranscriptBubbleInsetV);
  y += bubble.height();
  if (!hint_->isHidden()) {
    y += Spacing::xxs;
    hint_->setGeometry(0, y, w, hint_->sizeHint().height());
  }
}

void MeetTranscriptRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// ---- the pane ----

MeetTranscriptPane::MeetTranscriptPane(MeetItemPageModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  card_ = new ZovedCard(this);
  cardColumn_ = new QVBoxLayout(card_);
  cardColumn_->setContentsMargins(0, 0, 0, 0);
  cardColumn_->setSpacing(0);
  outer->addWidget(card_, 1);
  setAccessibleName(QStringLiteral("Transcript"));
  rebuild();
  connect(&model_, &MeetItemPageModel::changed, this, [this] { refreshFromModel(); });
  // Names are drawn in colours resolved when their rows were built.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
    if (column_) column_->rebuildRows();
  });
}

// The flag goes down before the popover is dismissed, so the callback handed over in
// syncPopover(), which holds a plain model pointer, leaves the model alone from here on.
MeetTranscriptPane::~MeetTranscriptPane() {
  *alive_ = false;
  if (popover_) popover_->dismiss();
}

// The order of the tests is the order of preference. A loaded document without lines is not shown
// as a document but falls through, so an item with plain text still shows that text.
MeetTranscriptPane::Content MeetTranscriptPane::chooseContent() const {
  const auto& document = model_.transcriptDocument();
  if (document && !document->lines().isEmpty()) return Content::document;
  const auto source = model_.transcriptSource().kind;
  // Loading means that a source for a document is known but the document has not arrived. Once it
  // is there, even empty, this no longer applies.
  if (!document && (source == MeetItemPageModel::TranscriptSource::Kind::saved ||
                    source == MeetItemPageModel::TranscriptSource::Kind::live)) {
    return Content::loading;
  }
  const auto& text = model_.shownItem().transcript;
  if (text && !text->isEmpty()) return Content::plain;
  if (model_.isWritingSummary()) return Content::waiting;
  return Content::none;
}

void MeetTranscriptPane::refreshFromModel() {
  const Content next = chooseContent();
  // The address of the line storage stands for the document shown, which spares comparing the
  // lines. For every other kind of content it is null, matching what rebuild() leaves in
  // shownLines_.
  const void* lines = next == Content::document ? model_.transcriptDocument()->lines().constData() : nullptr;
  // Plain text has no line storage to compare, so its text is checked against the label directly.
  if (next != content_ || lines != shownLines_ ||
      (next == Content::plain && message_ && message_->text() != *model_.shownItem().transcript)) {
    rebuild();
    return;
  }
  if (content_ != Content::document) return;
  updateToolbar();
  // Names and rename buttons are fixed when a row is constructed, so a change here needs new rows.
  // The remembered values are updated first, or each later signal would rebuild again.
  if (column_ && (shownNames_ != model_.speakerNames() || shownCanRename_ != model_.canRenameSpeakers())) {
    shownNames_ = model_.speakerNames();
    shownCanRename_ = model_.canRenameSpeakers();
    column_->rebuildRows();
    return;
  }
  if (column_) {
    // The cast holds because the builder passed in buildDocumentView() creates nothing but
    // MeetTranscriptRow. Rows not built yet need no refresh, as they read the model when they are
    // constructed.
    for (const auto& [index, row] : column_->builtRows()) static_cast<MeetTranscriptRow*>(row)->refresh();
  }
}

void MeetTranscriptPane::rebuild() {
  // The popover is anchored to the corrections button, so it has to go before that button does.
  if (popover_) popover_->dismiss();
  clearLayoutLater(cardColumn_);
  // The pointers into the old card are cleared together with its widgets. The toolbar and copy
  // button helpers take a non-null pointer with an unchanged key or title as reusable and would
  // otherwise keep a widget that is on its way out.
  toolbar_ = controls_ = nullptr;
  picker_ = nullptr;
  correctionsButton_ = copyButton_ = nullptr;
  copyTitle_.clear();
  toolbarKey_.clear();
  noteBox_ = nullptr;
  note_ = message_ = nullptr;
  column_ = nullptr;
  scrollArea_ = nullptr;
  content_ = chooseContent();
  shownLines_ = nullptr;

  switch (content_) {
    case Content::document:
      buildDocumentView();
      return;
    case Content::loading: {
      auto* box = new QWidget(card_);
      auto* row = new QHBoxLayout(box);
      row->setContentsMargins(Spacing::cardH, Spacing::cardH, Spacing::cardH, Spacing::cardH);
      row->setSpacing(Spacing::sm);
      row->addWidget(new MeetActivityIndicator(box), 0, Qt::AlignVCenter);
      message_ = transcriptMessage(QStringLiteral("Loading transcript\u2026"), box);
      row->addWidget(message_, 1, Qt::AlignVCenter);
      cardColumn_->addWidget(box);
      return;
    }
    case Content::plain: {
      // The value is present here, because chooseContent() picks this case only for a transcript
      // that exists and is not empty.
      const QString text = *model_.shownItem().transcript;
      // Has to precede the copy button, which is added to the controls row that this call creates.
      rebuildToolbarRow(false, std::nullopt, false);
      rebuildCopyButton(QStringLiteral("Copy"), true);
      cardColumn_->addWidget(new ZovedSettingsRowDivider(card_));
      auto* box = new QWidget(card_);
      auto* column = new QVBoxLayout(box);
      column->setContentsMargins(kTranscriptInsetSide, kTranscriptInsetTop, kTranscriptInsetSide,
                                 kTranscriptInsetBottom);
      message_ = new QLabel(text, box);
      // Keeps the label from reading angle brackets in the transcript as markup.
      message_->setTextFormat(Qt::PlainText);
      message_->setFont(MeetBubbleTextView::font());
      message_->setWordWrap(true);
      message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      message_->setMaximumWidth(kReadingWidth);
      const auto colour = [label = message_] {
        label->setStyleSheet(QStringLiteral("QLabel { color: %1; }")
                                 .arg(Theme::shared().color(ColorToken::textSecondary).name(QColor::HexArgb)));
      };
      colour();
      // The style sheet holds a resolved colour, so it must be written again when the appearance
      // changes. With the label as context, the connection ends when the label is deleted.
      connect(&Theme::shared(), &Theme::appearanceChanged, message_, colour);
      message_->setAccessibleName(QStringLiteral("Transcript"));
      column->addWidget(message_);
      column->addStretch(1);
      cardColumn_->addWidget(transcriptScrollArea(box, card_), 1);
      return;
    }
    case Content::waiting:
    case Content::none: {
      auto* box = new QWidget(card_);
      auto* row = new QHBoxLayout(box);
      row->setContentsMargins(Spacing::cardH, Spacing::cardH, Spacing::cardH, Spacing::cardH);
      message_ = transcriptMessage(content_ == Content::waiting
                                       ? QStringLiteral("Your transcript will appear here in a few seconds.")
                                       : QStringLiteral("No transcript for this one."),
                                   box);
      row->addWidget(message_);
      cardColumn_->addWidget(box);
      return;
    }
  }
}

void MeetTranscriptPane::buildDocumentView() {
  const MeetTranscriptDocument& document = *model_.transcriptDocument();
  // These three values record what the view was built from; refreshFromModel() compares them with
  // the model to decide how much to redo.
  shownLines_ = document.lines().constData();
  shownNames_ = model_.speakerNames();
  shownCanRename_ = model_.canRenameSpeakers();

  controls_ = new QWidget(card_);
  auto* controlRow = new QHBoxLayout(controls_);
  controlRow->setContentsMargins(0, 0, 0, 0);
  controlRow->setSpacing(Spacing::sm);
  auto* picker = new ZovedSegmented<bool>({false, true}, [](const bool& original) {
    return original ? QStringLiteral("Original") : QStringLiteral("Corrected");
  }, model_.showsOriginal(), false, controls_);
  picker->setToolTip(QStringLiteral("Original shows the transcript exactly as it was heard"));
  picker->setAccessibleName(QStringLiteral("Transcript version"));
  picker->setAccessibleDescription(QStringLiteral("Original shows the transcript exactly as it was heard"));
  // The picker only tells the model; the rest of the pane follows through the change signal, as it
  // does for changes made elsewhere.
  picker->onSelect = [this](const bool& original) { model_.setShowsOriginal(original); };
  picker_ = picker;
  controlRow->addWidget(picker_);
  auto* corrections = makeMeetOutlineButton(model_.correctionCount() + QStringLiteral(" \u25BE"), controls_);
  corrections->setAccessibleName(QStringLiteral("Corrections"));
  corrections->setAccessibleDescription(QStringLiteral("Lists the corrections of this meeting"));
  corrections->setFocusPolicy(Qt::StrongFocus);
  makeClickable(corrections);
  // Flips the model's flag and leaves opening and closing to syncPopover(), so the flag and the
  // popover have one place where they are matched.
  connect(corrections, &QAbstractButton::clicked, this,
          [this] { model_.setShowsCorrectionsList(!model_.showsCorrectionsList()); });
  correctionsButton_ = corrections;
  controlRow->addWidget(correctionsButton_);

  // The toolbar does not exist yet; updateToolbar() later inserts it at position 0, above this
  // divider.
  cardColumn_->addWidget(new ZovedSettingsRowDivider(card_));
  noteBox_ = new QWidget(card_);
  auto* noteOuter = new QVBoxLayout(noteBox_);
  noteOuter->setContentsMargins(kTranscriptInsetSide, static_cast<int>(Spacing::lg), kTranscriptInsetSide, 0);
  auto* noteShape = new TranscriptNoteBox(noteBox_);
  noteShape->setMaximumWidth(kReadingWidth);
  auto* noteInner = new QVBoxLayout(noteShape);
  noteInner->setContentsMargins(Spacing::md, Spacing::sm, Spacing::md, Spacing::sm);
  note_ = new TokenLabel(QString(), TypeToken::micro, colorSpec(ColorToken::textSecondary), 0, noteShape);
  note_->setWordWrap(true);
  noteInner->addWidget(note_);
  noteOuter->addWidget(noteShape);
  noteShape->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  cardColumn_->addWidget(noteBox_);

  auto* rowsBox = new QWidget(card_);
  auto* rowsColumn = new QVBoxLayout(rowsBox);
  rowsColumn->setContentsMargins(kTranscriptInsetSide, kTranscriptInsetTop, kTranscriptInsetSide,
                                 kTranscriptInsetBottom);
  const bool showSpeaker = document.hasSpeakers();
  const QPointer<MeetItemPageModel> page(&model_);
  // The bubble's text per line of `width`: a rough count of wrapped lines.
  const qreal charWidth = QFontMetricsF(MeetBubbleTextView::font()).averageCharWidth();
  const qreal lineHeight = QFontMetricsF(MeetBubbleTextView::font()).height() + MeetBubbleTextView::kLineSpacing;
  column_ = new MeetTranscriptColumn(
      document.lines().size(), kTranscriptRowSpacing, kReadingWidth,
      [this, showSpeaker](qsizetype index, QWidget* parent) -> QWidget* {
        // The document is fetched from the model on each call, since rows are built while
        // scrolling, long after the local reference here is gone.
        return new MeetTranscriptRow(model_, *model_.transcriptDocument(), index, showSpeaker, parent);
      },
      [this, charWidth, lineHeight](qsizetype index, int width) {
        const auto& lines = model_.transcriptDocument()->lines();
        const bool runStart = model_.transcriptDocument()->runStarts().contains(lines[index].id);
        // At width 400, if kBubbleMaxWidth allows it, 372 remain for text. With characters 7 wide
        // that is 53 per line, so 120 characters take 3 lines; at a line height of 20 the estimate
        // is 60 plus 20 for the insets, 80 in all. The lower bounds keep narrow columns and empty
        // texts from giving a zero divisor or no line at all.
        const qreal textWidth = std::max<qreal>(std::min<qreal>(MeetTranscriptRow::kBubbleMaxWidth, width) - 28, 40);
        const qreal perLine = std::max<qreal>(std::floor(textWidth / std::max<qreal>(charWidth, 1)), 1);
        const int wrapped = std::max(1, static_cast<int>(std::ceil(lines[index].text.size() / perLine)));
        int h = static_cast<int>(wrapped * lineHeight) + 2 * kTranscriptBubbleInsetV;
        // Follows heightForWidth(): a row that opens a run also has a header with a gap below it
        // and, unless it is the first row, the run gap above.
        if (runStart) h += 18 + Spacing::xxs + (index > 0 ? MeetTranscriptRow::kRunGap : 0);
        return h;
      },
      rowsBox);
  column_->setAccessibleName(QStringLiteral("Transcript lines"));
  rowsColumn->addWidget(column_);
  rowsColumn->addStretch(1);
  scrollArea_ = transcriptScrollArea(rowsBox, card_);
  cardColumn_->addWidget(scrollArea_, 1);

  // Dereferences the picker, the corrections button and the note without checks, so it may run
  // only after all of them exist.
  updateToolbar();
  // A view built while the pane is hidden is not logged here; showEvent() does that when it
  // appears.
  if (isVisible()) model_.logTranscriptShown(document.lines().size());
}

void MeetTranscriptPane::rebuildToolbarRow(bool hasSpeakers, const std::optional<QString>& hint, bool withDocument) {
  // Speakers with the hint "A" give the key "1|A". As long as the key stays the same the row is
  // kept, so frequent change signals do not recreate the toolbar.
  const QString key = QStringLiteral("%1|%2").arg(hasSpeakers).arg(hint.value_or(QString()));
  if (toolbar_ && key == toolbarKey_) return;
  toolbarKey_ = key;
  if (!controls_) {
    controls_ = new QWidget(card_);
    auto* controlRow = new QHBoxLayout(controls_);
    controlRow->setContentsMargins(0, 0, 0, 0);
    controlRow->setSpacing(Spacing::sm);
  }
  // The controls outlive the row: the popover hangs from one of them.
  controls_->setParent(card_);
  QWidget* old = toolbar_;
  toolbar_ = new ZovedSettingsRow(hasSpeakers ? SymbolName("person.2") : SymbolName("text.alignleft"), 2,
                                  hasSpeakers ? QStringLiteral("Speakers identified") : QString(), hint, std::nullopt,
                                  controls_, card_);
  toolbar_->setAccessibleName(QStringLiteral("Transcript toolbar"));
  // setParent() hides a widget, so the controls have to be shown again explicitly after moving
  // into the new row.
  controls_->show();
  if (old) {
    // Swapping in place keeps the toolbar above the divider and the rows.
    cardColumn_->replaceWidget(old, toolbar_);
    old->hide();
    old->deleteLater();
  } else {
    cardColumn_->insertWidget(0, toolbar_);
  }
  Q_UNUSED(withDocument);
}

void MeetTranscriptPane::rebuildCopyButton(const QString& title, bool plain) {
  // The title alone decides whether the button is kept. Plain and document views both use "Copy"
  // with different text sources, which works because rebuild() clears the button between them.
  if (copyButton_ && title == copyTitle_) return;
  copyTitle_ = title;
  // Both places that create controls_ give it a QHBoxLayout, which this cast relies on.
  auto* row = static_cast<QHBoxLayout*>(controls_->layout());
  if (copyButton_) {
    row->removeWidget(copyButton_);
    copyButton_->hide();
    copyButton_->deleteLater();
  }
  std::function<QString()> text;
  if (plain) {
    // The text is read from the model when the function is called, so the button need not be
    // replaced when the transcript changes.
    text = [this] { return model_.shownItem().transcript.value_or(QString()); };
  } else {
    text = [this] { return model_.transcriptCopyText(); };
  }
  copyButton_ = makeMeetCopyButton(model_, std::move(text), MeetItemPageModel::CopyTarget::transcript, title, controls_);
  copyButton_->setAccessibleName(title);
  copyButton_->setAccessibleDescription(QStringLiteral("Copies the transcript"));
  row->addWidget(copyButton_);
}

void MeetTranscriptPane::updateToolbar() {
  const MeetTranscriptDocument& document = *model_.transcriptDocument();
  rebuildToolbarRow(document.hasSpeakers(), model_.speakerHint(), true);
  const bool hasCorrections = !model_.corrections().isEmpty();
  const bool original = model_.showsOriginal();
  // Without corrections both versions would be the same, so there is nothing to pick. The
  // corrections button is hidden in the original view as well.
  picker_->setVisible(hasCorrections);
  static_cast<ZovedSegmented<bool>*>(picker_)->setSelection(original);
  correctionsButton_->setVisible(hasCorrections && !original);
  correctionsButton_->setText(model_.correctionCount() + QStringLiteral(" \u25BE"));
  correctionsButton_->updateGeometry();
  rebuildCopyButton(original ? QStringLiteral("Copy original") : QStringLiteral("Copy"), false);
  noteBox_->setVisible(original);
  note_->setText(QStringLiteral("Showing the transcript exactly as it was heard, before your %1. It can't be edited.")
                     .arg(model_.correctionCount()));
  // Comes last because it checks whether the corrections button is visible, which was settled just
  // above.
  syncPopover();
}

void MeetTranscriptPane::syncPopover() {
  // isVisibleTo(this) asks whether the button would show if the pane did, so a pane that is not on
  // screen does not by itself count as a hidden button.
  const bool wanted = model_.showsCorrectionsList() && correctionsButton_ && correctionsButton_->isVisibleTo(this);
  if (wanted && !popover_) {
    std::weak_ptr<bool> alive = alive_;
    MeetItemPageModel* model = &model_;
    popover_ = AnchoredPopover::open(correctionsButton_, new MeetCorrectionsList(model_), [alive, model] {
      // Clears the flag, or the next sync would find the list still wanted and open it again. The
      // weak pointer covers a pane already destroyed, the value one that is being destroyed.
      if (alive.lock() && *alive.lock()) model->setShowsCorrectionsList(false);
    });
  } else if (!model_.showsCorrectionsList() && popover_) {
    popover_->dismiss();
  }
}

void MeetTranscriptPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Both checks are needed: content_ records what was last built, while the model may have dropped
  // its document since.
  if (content_ == Content::document && model_.transcriptDocument()) {
    model_.logTranscriptShown(model_.transcriptDocument()->lines().size());
  }
  syncPopover();
}
