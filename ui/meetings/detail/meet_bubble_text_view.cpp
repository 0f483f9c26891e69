/*
 * Lays out a transcript line and turns a click or selection into a stretch of text to edit.
 * Everything shares one coordinate: an index into `shownText_`, which is also the position in the
 * document, so marks, hit tests and selections compare directly. show() rebuilds the document;
 * characterIndex() goes from a point to an index and rangeRects() from indexes back to rectangles.
 * An edit starts from the mouse or keyboard handler, passes the host's consent in
 * beginCorrecting(), and ends in finish(), whichever way it closes. `field_` being set is what
 * marks an edit as open.
 */
#include "ui/meetings/detail/meet_bubble_text_view.h"

#include "audio/sound_manager.h"
#include "ui/kit/fonts.h"
#include "ui/kit/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Works on whole code points, so a letter stored as a surrogate pair is judged as one character.
// Combining marks count too.
bool bubbleHasLetterOrDigit(QStringView text) {
  for (const char32_t scalar : text.toUcs4()) {
    if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar)) return true;
  }
  return false;
}

// Both stretches are half-open, so neighbours that only touch do not overlap: 3 to 5 and 5 to 8
// give false, 3 to 6 and 5 to 8 give true.
bool bubbleOverlaps(qsizetype aStart, qsizetype aLength, qsizetype bStart, qsizetype bLength) {
  return aStart < bStart + bLength && bStart < aStart + aLength;
}

}  // namespace

// Built on the first call and kept for the life of the process. Scaling the point size by 14 over
// the body style's size reaches 14 px without knowing the screen's dots per inch.
const QFont& MeetBubbleTextView::font() {
  static const QFont font = [] {
    QFont f = Fonts::shared().font(TypeToken::body);
    const TypeSpec body = typeSpec(TypeToken::body);
    f.setPointSizeF(f.pointSizeF() * 14.0 / body.size);
    return f;
  }();
  return font;
}

MeetBubbleTextView::MeetBubbleTextView(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  // Comes after setReadOnly(), which sets interaction flags of its own. Keyboard selection is what
  // lets Return work on a stretch picked without the mouse.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setAcceptRichText(false);
  setUndoRedoEnabled(false);
  setFocusPolicy(Qt::StrongFocus);
  setViewportMargins(0, 0, 0, 0);
  document()->setDocumentMargin(0);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Layouts ask heightForWidth() only when the policy says so; without this the row would not grow
  // as the text wraps.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The row names it with its speaker and time.
  setAccessibleName(QStringLiteral("Transcript line"));
  // The text's and the dotted underline's colours come from the theme.
  connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
    // The colours are written into the character formats, so a new appearance needs a rebuild.
    // Forgetting the shown text gets past the early return in show(), which would otherwise see
    // the same text and marks.
    shownTextSet_.reset();
    show(QString(shownText_), QList<MeetCorrector::Mark>(marks_));
  });
}

// An edit still open is cancelled and the host still gets `onEnd`. The field may belong to the
// parent widget, so it would not go away with this view by itself. No refocus, as the view is
// going.
MeetBubbleTextView::~MeetBubbleTextView() { finish(false, false); }

void MeetBubbleTextView::show(const QString& text, const QList<MeetCorrector::Mark>& marks) {
  // `shownTextSet_` is empty until the first call, which tells "nothing shown yet" from "an empty
  // text shown"; a first call with an empty text therefore still builds.
  if (shownTextSet_ && *shownTextSet_ == text && marks_ == marks) return;
  shownTextSet_ = text;
  shownText_ = text;
  marks_ = marks;
  ++rebuilds_;
  lastFit_.reset();

  QTextDocument* doc = document();
  doc->clear();
  doc->setDefaultFont(font());
  QTextCursor cursor(doc);
  QTextBlockFormat block;
  block.setLineHeight(kLineSpacing, QTextBlockFormat::LineDistanceHeight);
  cursor.setBlockFormat(block);
  QTextCharFormat base;
  base.setFont(font());
  // From the theme, not the palette: a styled text edit keeps the palette it
  // was polished with.
  base.setForeground(Theme::shared().color(ColorToken::textPrimary));
  cursor.insertText(text, base);
  QTextCharFormat dotted;
  dotted.setUnderlineStyle(QTextCharFormat::DotLine);
  dotted.setUnderlineColor(Theme::shared().color(ColorToken::textSecondary));
  for (const MeetCorrector::Mark& mark : marks) {
    // A mark that does not fit the text is skipped rather than cut: in a text of 10, location 8
    // with length 3 would end at 11 and gets no underline.
    if (mark.location < 0 || mark.length <= 0 || mark.location + mark.length > text.size()) continue;
    cursor.setPosition(static_cast<int>(mark.location));
    cursor.setPosition(static_cast<int>(mark.location + mark.length), QTextCursor::KeepAnchor);
    // Merging changes the underline alone and leaves the font and text colour set above.
    cursor.mergeCharFormat(dotted);
  }
  // The size hints depend on the text, so the layout has to ask for them again.
  updateGeometry();
  viewport()->update();
}

// Remembers a single width, so alternating between two widths measures each time. show() must drop
// `lastFit_` whenever the text changes.
QSize MeetBubbleTextView::fittingSize(qreal width) const {
  const qreal containerWidth = (std::isfinite(width) && width > 0) ? width : 10000;
  if (lastFit_ && lastFit_->first == containerWidth) return lastFit_->second;
  // Measured on a copy, because setting a text width on the shown document would wrap it anew on
  // screen.
  std::unique_ptr<QTextDocument> measured(document()->clone());
  measured->setDocumentMargin(0);
  measured->setTextWidth(containerWidth);
  const qreal usedWidth = measured->idealWidth();
  const qreal usedHeight = measured->size().height();
  // The extra pixel keeps rounding from wrapping the last word, but the result stays within the
  // container: an ideal width of 80.3 gives 82 in a container of 200, and 81 in one of 81.
  const QSize size(static_cast<int>(std::min(std::ceil(usedWidth) + 1, containerWidth)),
                   static_cast<int>(std::ceil(usedHeight)));
  lastFit_ = std::pair{containerWidth, size};
  return size;
}

QSize MeetBubbleTextView::sizeHint() const { return fittingSize(width() > 0 ? width() : 10000); }
// Lets the layout make the view as narrow as it needs instead of holding it to a text edit's usual
// minimum.
QSize MeetBubbleTextView::minimumSizeHint() const { return QSize(0, 0); }
int MeetBubbleTextView::heightForWidth(int width) const { return fittingSize(width).height(); }

// Finds the line by height first, then the character by x, and last checks the point against that
// character's own box. The last step rejects a click in the empty space beside a short line, where
// the nearest character would otherwise answer.
std::optional<qsizetype> MeetBubbleTextView::characterIndex(const QPointF& point) const {
  if (shownText_.isEmpty()) return std::nullopt;
  // From viewport to document coordinates; rangeRects() takes the same offset off again.
  const QPointF p = point + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    if (!layout) continue;
    const QPointF origin = layout->position();
    for (int n = 0; n < layout->lineCount(); ++n) {
      const QTextLine line = layout->lineAt(n);
      const QRectF lineRect = line.rect().translated(origin);
      if (p.y() < lineRect.top() - 2 || p.y() > lineRect.bottom() + 2) continue;
      const int cursor = line.xToCursor(p.x() - origin.x(), QTextLine::CursorOnCharacter);
      if (cursor < line.textStart() || cursor >= line.textStart() + line.textLength()) continue;
      // In right-to-left text the next cursor position lies to the left, hence the min and max
      // below.
      const qreal x0 = line.cursorToX(cursor);
      const qreal x1 = line.cursorToX(cursor + 1);
      const QRectF glyph(QPointF(std::min(x0, x1) + origin.x() - 1, lineRect.top() - 2),
                         QPointF(std::max(x0, x1) + origin.x() + 1, lineRect.bottom() + 2));
      if (glyph.contains(p)) return block.position() + cursor;
    }
  }
  return std::nullopt;
}

// In "the cat's hat" a click on the "a" (index 5) finds the boundaries 4 and 9, the word "cat's";
// dropping the possessive returns location 4, length 3. A click on the final "s" gives the same
// answer.
std::optional<std::pair<qsizetype, qsizetype>> MeetBubbleTextView::wordRange(const QPointF& point) const {
  const std::optional<qsizetype> hit = characterIndex(point);
  if (!hit) return std::nullopt;
  const qsizetype i = *hit;

  // The word the text's word boundaries put around i.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  qsizetype start = i;
  qsizetype end = i;
  if (U_SUCCESS(status) && words) {
    // Wraps the buffer of `shownText_` without copying it, so the string must stay unchanged while
    // the iterator is in use.
    const icu::UnicodeString text(false, reinterpret_cast<const char16_t*>(shownText_.utf16()),
                                  static_cast<int32_t>(shownText_.size()));
    words->setText(text);
    // The first boundary after i, then the one before that, enclose i even when i is itself the
    // start of a word. Without an iterator the stretch stays empty, and only a mark around i can
    // still answer.
    const int32_t after = words->following(static_cast<int32_t>(i));
    const int32_t before = words->preceding(after == icu::BreakIterator::DONE ? int32_t(shownText_.size()) : after);
    end = after == icu::BreakIterator::DONE ? shownText_.size() : after;
    start = before == icu::BreakIterator::DONE ? 0 : before;
  }
  qsizetype length = end - start;

  // A corrected stretch is always one piece.
  for (const MeetCorrector::Mark& mark : marks_) {
    const bool contains = mark.location <= i && i < mark.location + mark.length;
    if (contains || bubbleOverlaps(start, length, mark.location, mark.length)) {
      return std::pair{mark.location, mark.length};
    }
  }
  if (length <= 0) return std::nullopt;
  // The length test keeps a bare "'s" from shrinking to nothing.
  if (length > 2) {
    const QString ending = shownText_.mid(start + length - 2, 2).toLower();
    if (ending == QStringLiteral("'s") || ending == QStringLiteral("\u2019s")) length -= 2;
  }
  if (!bubbleHasLetterOrDigit(QStringView(shownText_).mid(start, length))) return std::nullopt;
  return std::pair{start, length};
}

QList<QRectF> MeetBubbleTextView::rangeRects(qsizetype location, qsizetype length) const {
  QList<QRectF> rects;
  const qsizetype end = location + length;
  const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    if (!layout) continue;
    const qsizetype blockStart = block.position();
    for (int n = 0; n < layout->lineCount(); ++n) {
      const QTextLine line = layout->lineAt(n);
      const qsizetype lineStart = blockStart + line.textStart();
      const qsizetype lineEnd = lineStart + line.textLength();
      const qsizetype from = std::max(location, lineStart);
      const qsizetype to = std::min(end, lineEnd);
      if (from >= to) continue;
      const qreal x0 = line.cursorToX(static_cast<int>(from - blockStart));
      const qreal x1 = line.cursorToX(static_cast<int>(to - blockStart));
      const QRectF lineRect = line.rect().translated(layout->position());
      rects.append(QRectF(QPointF(std::min(x0, x1) + layout->position().x(), lineRect.top()),
                          QPointF(std::max(x0, x1) + layout->position().x(), lineRect.bottom()))
                       .translated(-scroll));
    }
  }
  return rects;
}

QString MeetBubbleTextView::toolTipText(const QPointF& point) const {
  const std::optional<qsizetype> i = characterIndex(point);
  if (!i || !host_.hover) return {};
  for (const MeetCorrector::Mark& mark : marks_) {
    if (mark.location <= *i && *i < mark.location + mark.length) {
      const auto hover = host_.hover(mark.key);
      if (!hover) return {};
      return QStringLiteral("Heard as \u201C%1\u201D \u00B7 corrected in %2 %3")
          .arg(hover->first)
          .arg(hover->second)
          .arg(hover->second == 1 ? QStringLiteral("place") : QStringLiteral("places"));
    }
  }
  return {};
}

// With correction off, a field already open or no word under the pointer, the double-click keeps
// its usual meaning of selecting text.
void MeetBubbleTextView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (canCorrect_ && !field_ && event->button() == Qt::LeftButton) {
    if (const auto range = wordRange(event->position())) {
      beginCorrecting(range->first, range->second);
      event->accept();
      return;
    }
  }
  QTextEdit::mouseDoubleClickEvent(event);
}

void MeetBubbleTextView::keyPressEvent(QKeyEvent* event) {
  const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const QTextCursor selection = textCursor();
  if (canCorrect_ && !field_ && isReturn && selection.hasSelection()) {
    const qsizetype start = selection.selectionStart();
    const qsizetype length = selection.selectionEnd() - start;
    // A mark is edited whole or not at all. With a mark at 10 to 15, selecting 11 to 13 opens all
    // of 10 to 15, while 8 to 12, or a selection touching two marks, is refused.
    QList<MeetCorrector::Mark> touched;
    for (const MeetCorrector::Mark& mark : marks_) {
      if (bubbleOverlaps(start, length, mark.location, mark.length)) touched.append(mark);
    }
    if (touched.isEmpty()) {
      beginCorrecting(start, length);
    } else if (touched.size() == 1 && start >= touched[0].location &&
               start + length <= touched[0].location + touched[0].length) {
      beginCorrecting(touched[0].location, touched[0].length);
    } else {
      refuse();
    }
    event->accept();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void MeetBubbleTextView::refuse() { SoundManager::shared().playError(); }

void MeetBubbleTextView::beginCorrecting(qsizetype location, qsizetype length) {
  const QString word = shownText_.mid(location, length).trimmed();
  std::optional<QString> key;
  for (const MeetCorrector::Mark& mark : marks_) {
    if (bubbleOverlaps(location, length, mark.location, mark.length)) {
      key = mark.key;
      break;
    }
  }
  // The host is asked before anything changes, so a refusal leaves the selection and focus as they
  // were. Once it agrees, finish() owes it an `onEnd`. A host without `onBegin` counts as a
  // refusal.
  if (word.isEmpty() || !host_.onBegin || !host_.onBegin(word, key)) {
    refuse();
    return;
  }
  QTextCursor cursor(document());
  cursor.setPosition(static_cast<int>(location));
  cursor.setPosition(static_cast<int>(location + length), QTextCursor::KeepAnchor);
  setTextCursor(cursor);

  // Over the bubble's padding rather than inside the text, which would clip
  // the field's margin around the word.
  QWidget* host = parentWidget() ? parentWidget() : viewport();
  auto* field = new QLineEdit(word, host);
  field->setFont(font());
  field->setFrame(false);
  field->setAccessibleName(QStringLiteral("Correction"));
  field->setAccessibleDescription(QStringLiteral("Return fixes it, Escape cancels"));
  const QColor accent = palette().color(QPalette::Highlight);
  field->setStyleSheet(QStringLiteral("QLineEdit { border: 1.5px solid %1; border-radius: 5px; background: %2; "
                                      "color: %3; padding: 0 4px; }")
                           .arg(accent.name(QColor::HexArgb), palette().color(QPalette::Base).name(QColor::HexArgb),
                                palette().color(QPalette::Text).name(QColor::HexArgb)));
  field->installEventFilter(this);
  connect(field, &QLineEdit::returnPressed, this, [this] { finish(true); });
  connect(field, &QLineEdit::textChanged, this, [this] {
    // Adds back the 6 and 2 px that place() takes off, so the field keeps its corner while its
    // width follows the typing.
    if (field_) place(QRectF(field_->pos() + QPointF(6, 2), QSizeF(0, 0)), false);
  });
  // Must be set before place(), which does nothing without a field.
  field_ = field;

  // A stretch that wraps is joined into one box, so the field starts at the leftmost edge and the
  // top of the first line.
  QRectF word_rect;
  for (const QRectF& rect : rangeRects(location, length)) word_rect = word_rect.isNull() ? rect : word_rect.united(rect);
  // Into the field's parent's coordinates.
  word_rect.translate(viewport()->mapTo(host, QPoint(0, 0)));
  place(word_rect, true);
  field->show();
  field->raise();
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
}

// At first the field covers the word at least; later it may shrink with the text. For a word 40 px
// wide with 100 px of room it opens at 56 (text plus 16); typing up to 120 px of text stops it at
// 106, just past the text's right edge.
void MeetBubbleTextView::place(const QRectF& over, bool initial) {
  if (!field_) return;
  QWidget* host = field_->parentWidget();
  const QFontMetricsF metrics(font());
  const qreal textWidth = metrics.horizontalAdvance(field_->text());
  const qreal right = viewport()->mapTo(host, QPoint(viewport()->width(), 0)).x();
  const qreal room = right - over.left();
  const qreal width = initial ? std::min(std::max(room + 6, over.width() + 12), std::max(over.width() + 12, textWidth + 16))
                              : std::min(std::max(room + 6, 12.0), textWidth + 16);
  const qreal height = metrics.height() + 4;
  field_->setGeometry(QRectF(over.left() - 6, over.top() - 2, width, height).toAlignedRect());
}

// Does nothing without an open field, so every way of closing may call it and the host hears of
// the end once.
void MeetBubbleTextView::finish(bool commit, bool refocus) {
  if (!field_) return;
  QLineEdit* field = field_;
  // Cleared first: the focus change the removal causes finds nothing open.
  field_ = nullptr;
  const QString text = field->text();
  field->removeEventFilter(this);
  field->disconnect(this);
  field->hide();
  // Deleted later, because this often runs inside the field's own signal or event, which still
  // uses the field after returning.
  field->deleteLater();
  if (commit && host_.onCommit) host_.onCommit(text);
  if (host_.onEnd) host_.onEnd();
  // After a cancel, focus comes back only if no other widget has it, so clicking elsewhere does
  // not pull it away again.
  if (refocus && (commit || !QApplication::focusWidget())) {
    if (isVisible()) setFocus(Qt::OtherFocusReason);
  }
}

bool MeetBubbleTextView::eventFilter(QObject* watched, QEvent* event) {
  if (field_ && watched == field_) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      finish(false);
      // Swallowed, so that Escape closes only the field and does not travel on to a surrounding
      // dialog.
      return true;
    }
    if (event->type() == QEvent::FocusOut) {
      const auto reason = static_cast<QFocusEvent*>(event)->reason();
      // The field's own context menu keeps the edit.
      if (reason != Qt::PopupFocusReason) finish(false);
    }
  }
  return QTextEdit::eventFilter(watched, event);
}

bool MeetBubbleTextView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QPointF at = help->pos();
    for (const MeetCorrector::Mark& mark : marks_) {
      if (mark.location + mark.length > shownText_.size()) continue;
      // The rectangles give the tip its area: it goes away once the pointer leaves the fragment.
      // toolTipText() then repeats the finer test by character and may still answer with nothing.
      for (const QRectF& fragment : rangeRects(mark.location, mark.length)) {
        if (!fragment.contains(at)) continue;
        const QString tip = toolTipText(at);
        if (tip.isEmpty()) break;
        QToolTip::showText(help->globalPos(), tip, viewport(), fragment.toAlignedRect());
        return true;
      }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  return QTextEdit::viewportEvent(event);
}

void MeetBubbleTextView::hideEvent(QHideEvent* event) {
  // The field can be a sibling of this view, so hiding the view alone would leave it on screen.
  finish(false);
  QTextEdit::hideEvent(event);
}
