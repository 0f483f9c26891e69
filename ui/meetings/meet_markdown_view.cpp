#include "ui/meetings/meet_markdown_view.h"

#include "ui/kit/emoji_glyphs.h"
#include "ui/kit/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using Block = MeetMarkdownStyler::Block;
using Kind = MeetMarkdownStyler::Block::Kind;
using MeetMarkdownStyler::Look;

constexpr qreal kMdViewBody = 14;
constexpr qreal kMdViewLineSpacing = 6;
constexpr qsizetype kMdViewNameLength = 120;
constexpr int kMdViewParagraph = 4000;
const QString kMdViewSeparator = QStringLiteral("  \u00B7  ");

// A document long enough that laying it out, or freeing it, takes long:
// many short paragraphs cost more than their characters.
constexpr int kMdViewLongText = 4 * 1024;
constexpr int kMdViewLongBlocks = 200;
bool mdViewIsLong(const QTextDocument& document) {
  return document.characterCount() > kMdViewLongText || document.blockCount() > kMdViewLongBlocks;
}

// Work for the texts out of sight, a few at each pass of the event loop: a
// conversation of many answers laid out at a new width, or recoloured, at
// once would hold the window. One job a text; a text that comes into sight
// does its own at once.
class MdViewLater : public QObject {
 public:
  static MdViewLater& shared() {
    static MdViewLater* later = new MdViewLater(QCoreApplication::instance());
    return *later;
  }

  void add(QObject* owner, std::function<void()> job) {
    for (auto& [known, waiting] : jobs_) {
      if (known.data() == owner) {
        waiting = std::move(job);
        return;
      }
    }
    jobs_.append({owner, std::move(job)});
    if (!timer_.isActive()) timer_.start();
  }
  void drop(const QObject* owner) {
    jobs_.removeIf([owner](const auto& job) { return job.first.data() == owner; });
  }
  bool has(const QObject* owner) const {
    return std::any_of(jobs_.cbegin(), jobs_.cend(), [owner](const auto& job) { return job.first.data() == owner; });
  }
  void runNow(const QObject* owner) {
    for (qsizetype i = 0; i < jobs_.size(); ++i) {
      if (jobs_[i].first.data() != owner) continue;
      const std::function<void()> job = jobs_.takeAt(i).second;
      job();
      return;
    }
  }

 private:
  explicit MdViewLater(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    // A moment between passes: the compositor and the workers get the
    // processor too.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, [this] { runSome(); });
  }

  void runSome() {
    QElapsedTimer spent;
    spent.start();
    while (!jobs_.isEmpty() && spent.nsecsElapsed() < kPassNs) {
      auto [owner, job] = jobs_.takeFirst();
      if (owner) job();
    }
    if (!jobs_.isEmpty()) timer_.start();
  }

  static constexpr qint64 kPassNs = 8'000'000;
  QList<std::pair<QPointer<QObject>, std::function<void()>>> jobs_;
  QTimer timer_;
};

// The selected text as written: emoji as their text, and a block's
// paragraphs (a long one goes on in further paragraphs, of the same user
// state) as one.
QString mdViewSelectedText(const QTextCursor& selection) {
  const int from = selection.selectionStart();
  const int to = selection.selectionEnd();
  QString out;
  QTextCursor part(selection.document());
  for (QTextBlock paragraph = selection.document()->findBlock(from); paragraph.isValid() && paragraph.position() <= to;
       paragraph = paragraph.next()) {
    const int start = std::max(from, paragraph.position());
    if (paragraph.position() > from && paragraph.userState() != paragraph.previous().userState()) out += u'\n';
    part.setPosition(start);
    part.setPosition(std::min(to, paragraph.position() + paragraph.length() - 1), QTextCursor::KeepAnchor);
    out += EmojiGlyphs::text(part);
  }
  return out;
}

// Out of the window's sight (scrolled away) while shown.
bool mdViewIsOutOfSight(const QWidget& widget) { return widget.isVisible() && widget.visibleRegion().isEmpty(); }

// The text of one document: read-only, without frame, scroll bars or
// background of its own, as tall as its text at the width it is given.
// A long document is laid out a slice at a time between events, its height
// growing as it goes: Qt's own lazy layout takes ever longer slices, up to
// 200,000 characters at once.
class MdViewText : public QTextBrowser {
 public:
  // Before each drawing: what its view left for later.
  std::function<void()> beforePaint;

  explicit MdViewText(QWidget* parent) : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    // Selectable and copyable with the mouse and the keyboard; links
    // reachable with Tab and opened here, never by Qt for any scheme.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& link) { MeetMarkdownStyler::openLink(link); });
  }

  void watch(QTextDocument* document) {
    document->setDocumentMargin(0);
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    if (watched_ != layout) {
      layout->installEventFilter(this);
      connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { updateGeometry(); });
      watched_ = layout;
    }
    heights_.clear();
    // The widget lays out what its height shows: the old text's height
    // would take in all of a long new one at once.
    if (isVisible()) resize(width(), 1);
    setDocument(document);
    // Laid out at its width here, in the pass that brought it (those are
    // spread out), not in the column's next layout with all the others.
    if (!isLong() && testAttribute(Qt::WA_Resized) && !document->isEmpty()) measure(width());
    startSlices();
    updateGeometry();
  }

  // The document changed in place.
  void changed() {
    heights_.clear();
    startSlices();
    updateGeometry();
  }

  ~MdViewText() override { MdViewLater::shared().drop(this); }

  // Laying out a long document slice by slice, or out of sight, later.
  bool isLayingOut() const { return slicing_ || MdViewLater::shared().has(this); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    QTextDocument* text = document();
    if (text->isEmpty()) return 0;
    if (isLong()) return int(std::ceil(laidHeight_));
    for (const auto& [known, height] : heights_) {
      if (known == width) return height;
    }
    if (!heights_.isEmpty() && mdViewIsOutOfSight(*this)) {
      // Out of sight, measured later: meanwhile as tall as its lines at
      // the last width would be at this one.
      if (!wanted_.contains(width)) wanted_.append(width);
      auto* self = const_cast<MdViewText*>(this);
      MdViewLater::shared().add(self, [self] { self->measureWanted(); });
      const auto [known, height] = heights_.constLast();
      return int(std::ceil(qreal(height) * known / std::max(width, 1)));
    }
    return measure(width);
  }
  int measure(int width) const {
    QTextDocument* text = document();
    int height = 0;
    // A text not on screen is laid out at the width asked: the one it is
    // about to be given.
    if (text->textWidth() == width || viewport()->width() == width || !isVisible()) {
      if (text->textWidth() != width) text->setTextWidth(width);
      height = int(std::ceil(text->size().height()));
    } else {
      // Another width than the one shown: measured on a copy, so the shown
      // text keeps its lines.
      const std::unique_ptr<QTextDocument> measured(text->clone());
      measured->setDocumentMargin(0);
      measured->setTextWidth(width);
      height = int(std::ceil(measured->size().height()));
    }
    heights_.append({width, height});
    return height;
  }
  QSize sizeHint() const override {
    const int width = std::max(this->width(), 1);
    // Not placed yet, its width is none a column gives it: the text is
    // laid out when one is.
    if (!testAttribute(Qt::WA_Resized)) return {width, heights_.isEmpty() ? 0 : heights_.constLast().second};
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  // Emoji are objects in the document: a selection that holds any copies
  // as their text (Qt's own copy would give U+FFFC for each). A long
  // paragraph laid out as several copies as one.
  QMimeData* createMimeDataFromSelection() const override {
    const QString text = mdViewSelectedText(textCursor());
    if (text == textCursor().selection().toPlainText()) return QTextBrowser::createMimeDataFromSelection();
    auto* data = new QMimeData;
    data->setText(text);
    return data;
  }
  void resizeEvent(QResizeEvent* event) override {
    const bool newWidth = event->oldSize().width() != event->size().width();
    if (isLong()) {
      // Qt's text box would lay out all it shows at once, and it shows all
      // the text: a long one takes its new width here (out of sight, in
      // its turn), and the slices do the rest.
      QAbstractScrollArea::resizeEvent(event);  // NOLINT(bugprone-parent-virtual-call)
      if (newWidth && mdViewIsOutOfSight(*this)) {
        // Each new width lays out the start of the text at once, and a
        // conversation's many texts take one together.
        MdViewLater::shared().add(this, [this] {
          takeWidth();
          startSlices();
        });
        verticalScrollBar()->setValue(0);
        return;
      }
      takeWidth();
    } else if (document()->textWidth() == viewport()->width()) {
      // Laid out at this width already (measured for it): Qt's text box
      // would lay it out again.
      QAbstractScrollArea::resizeEvent(event);  // NOLINT(bugprone-parent-virtual-call)
    } else if (mdViewIsOutOfSight(*this)) {
      QAbstractScrollArea::resizeEvent(event);  // NOLINT(bugprone-parent-virtual-call)
      MdViewLater::shared().add(this, [this] { measureWanted(); });
    } else {
      QTextBrowser::resizeEvent(event);
    }
    // The text never scrolls inside its box.
    verticalScrollBar()->setValue(0);
    if (newWidth) startSlices();
  }
  void showEvent(QShowEvent* event) override {
    QTextBrowser::showEvent(event);
    // Measured at another width while hidden, and shown at its own.
    if (!isLong() && document()->textWidth() != viewport()->width()) document()->setTextWidth(viewport()->width());
  }
  void paintEvent(QPaintEvent* event) override {
    // Come into sight before its turn.
    MdViewLater::shared().runNow(this);
    if (beforePaint) beforePaint();
    QTextBrowser::paintEvent(event);
  }
  void wheelEvent(QWheelEvent* event) override { event->ignore(); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt's own steps wait while the slices run.
    if (watched == watched_ && event->type() == QEvent::Timer && slicing_) return true;
    return QTextBrowser::eventFilter(watched, event);
  }

 private:
  static constexpr int kSliceCharacters = 2000;
  static constexpr int kSliceBlocks = 50;
  static constexpr qint64 kSliceNs = 6'000'000;

  bool isLong() const { return mdViewIsLong(*document()); }

  // Each new width lays the whole text out anew: only a real change.
  void takeWidth() {
    if (document()->textWidth() != viewport()->width()) document()->setTextWidth(viewport()->width());
  }

  void startSlices() {
    if (!isLong()) {
      if (slicing_) MdViewLater::shared().drop(this);
      slicing_ = false;
      return;
    }
    // From the next pass of the event loop: whatever changed the text
    // (a new document, a new width) has cost this pass enough. The height
    // laid out before stands until the slices pass it, so that the text
    // never shrinks and grows again (a scroll bar would come and go).
    laidTo_ = 0;
    nextSlice();
  }
  // In the passes shared by all texts: several long ones laid out at a new
  // width together take their turns.
  void nextSlice() {
    slicing_ = true;
    MdViewLater::shared().add(this, [this] { layOutSlice(); });
  }

  void layOutSlice() {
    QTextDocument* text = document();
    QAbstractTextDocumentLayout* layout = text->documentLayout();
    const int end = text->characterCount();
    QElapsedTimer spent;
    spent.start();
    while (laidTo_ < end && spent.nsecsElapsed() < kSliceNs) {
      const QTextBlock from = text->findBlock(laidTo_);
      laidTo_ = std::min(end, laidTo_ + kSliceCharacters);
      QTextBlock block = text->findBlock(std::max(0, laidTo_ - 1));
      if (block.blockNumber() - from.blockNumber() > kSliceBlocks) {
        block = text->findBlockByNumber(from.blockNumber() + kSliceBlocks);
      }
      laidHeight_ = std::max(laidHeight_, layout->blockBoundingRect(block).bottom());
      laidTo_ = block.position() + block.length();
    }
    if (laidTo_ < end) {
      nextSlice();
    } else {
      slicing_ = false;
      laidHeight_ = layout->documentSize().height();
    }
    updateGeometry();
  }

  // The text laid out at its width, and measured at the widths asked for
  // while out of sight.
  void measureWanted() {
    if (!isLong() && document()->textWidth() != viewport()->width()) document()->setTextWidth(viewport()->width());
    const QList<int> wanted = std::exchange(wanted_, {});
    bool measured = false;
    for (const int width : wanted) {
      if (std::none_of(heights_.cbegin(), heights_.cend(), [width](const auto& known) { return known.first == width; })) {
        measure(width);
        measured = true;
      }
    }
    if (measured || !wanted.isEmpty()) updateGeometry();
  }

  mutable QList<std::pair<int, int>> heights_;
  mutable QList<int> wanted_;
  QAbstractTextDocumentLayout* watched_ = nullptr;
  bool slicing_ = false;
  int laidTo_ = 0;
  qreal laidHeight_ = 0;
};

MdViewText* mdViewText(QTextBrowser* text) { return static_cast<MdViewText*>(text); }

QTextCharFormat mdViewFormat(qreal size, QFont::Weight weight, const QColor& color, const Look& look) {
  QTextCharFormat format;
  format.setFont(MeetMarkdownStyler::font(size, weight, look), QTextCharFormat::FontPropertiesAll);
  format.setForeground(color);
  return format;
}

// The inline text of a block, styled as the styler does, with at most
// kRunsPerBlock runs; the rest goes in as plain text.
void mdViewInline(QTextCursor& cursor, const QString& text, qreal size, QFont::Weight weight, const QColor& color,
                  const Look& look) {
  MeetMarkdownStyler::insertInline(cursor, text, size, weight, color, look, MeetMarkdownView::kRunsPerBlock);
}

// Punctuation and symbols that Inter's contextual forms look across: in a
// long stretch of them the shaper spends its whole budget on every glyph
// (about 5 us each, at every layout and again at every drawing of a line).
bool mdViewIsPunctuation(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x80) return !c.isLetterOrNumber();
  return (u >= 0x00A0 && u <= 0x00BF) || u == 0x00D7 || u == 0x00F7 || (u >= 0x2010 && u <= 0x2027) ||
         (u >= 0x2030 && u <= 0x205E) || (u >= 0x2190 && u <= 0x21FF);
}

// Stretches of at least this many such characters keep plain glyphs: no
// contextual forms, which such a stretch does not need.
constexpr qsizetype kMdViewPlainStretch = 16;

void mdViewPlainStretches(QTextCursor& cursor, const QTextBlock& paragraph) {
  const QString text = paragraph.text();
  QTextCharFormat plain;
  plain.setFontStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::PreferNoShaping));
  for (qsizetype i = 0; i < text.size();) {
    if (!mdViewIsPunctuation(text[i])) {
      ++i;
      continue;
    }
    qsizetype end = i;
    while (end < text.size() && mdViewIsPunctuation(text[end])) ++end;
    if (end - i >= kMdViewPlainStretch) {
      cursor.setPosition(paragraph.position() + int(i));
      cursor.setPosition(paragraph.position() + int(end), QTextCursor::KeepAnchor);
      cursor.mergeCharFormat(plain);
    }
    i = end;
  }
  cursor.movePosition(QTextCursor::End);
}

// Appends block `index` of `blocks` as a paragraph (`first`: fills the
// cursor's current paragraph instead of starting one), its emoji drawn at
// `ratio` (device pixels per pixel; 0: when first shown); the number of
// paragraphs it took.
int mdViewInsertBlock(QTextCursor& cursor, const QList<Block>& blocks, qsizetype index, bool first,
                       const Look& look, qreal ratio) {
  const Block& block = blocks[index];
  const QColor label = MeetMarkdownStyler::color(SystemColor::Label, look);
  const QColor secondary = MeetMarkdownStyler::color(SystemColor::SecondaryLabel, look);
  const QColor tertiary = MeetMarkdownStyler::color(SystemColor::TertiaryLabel, look);
  const qreal size = MeetMarkdownView::textSize(block);
  const QFont::Weight weight = MeetMarkdownView::textWeight(block);

  QTextBlockFormat paragraph;
  paragraph.setLineHeight(kMdViewLineSpacing, QTextBlockFormat::LineDistanceHeight);
  paragraph.setTopMargin(index == 0 ? 0 : MeetMarkdownView::topPadding(block));
  qreal leading = MeetMarkdownView::leadingPadding(block);
  QTextCharFormat marker = mdViewFormat(size, QFont::Normal, tertiary, look);
  if (block.kind == Kind::item) {
    // The marker hangs in a column of its own; wrapped lines stay with
    // the text after it.
    const qreal width = QFontMetricsF(marker.font()).horizontalAdvance(block.marker);
    const qreal column = std::max<qreal>(MeetMarkdownView::kMarkerWidth, std::ceil(width)) +
                         MeetMarkdownView::kMarkerGap;
    paragraph.setTextIndent(-column);
    paragraph.setTabPositions({QTextOption::Tab(column, QTextOption::LeftTab)});
    leading += column;
  }
  paragraph.setLeftMargin(leading);
  const QTextCharFormat body = mdViewFormat(size, weight, label, look);
  if (first) {
    cursor.setBlockFormat(paragraph);
    cursor.setBlockCharFormat(body);
  } else {
    cursor.insertBlock(paragraph, body);
  }

  switch (block.kind) {
    case Kind::tableRow:
      mdViewInline(cursor, block.cells.front(), size, QFont::DemiBold, label, look);
      if (block.cells.size() > 1) {
        cursor.insertText(kMdViewSeparator, mdViewFormat(size, QFont::Normal, tertiary, look));
        // The other cells as one text: their separators take the label
        // colour, and inline markdown reads across them.
        mdViewInline(cursor, block.cells.mid(1).join(kMdViewSeparator), size, QFont::Normal, label, look);
      }
      break;
    case Kind::item:
      cursor.insertText(block.marker + u'\t', marker);
      mdViewInline(cursor, block.text, size, weight, label, look);
      break;
    case Kind::quote:
      mdViewInline(cursor, block.text, size, weight, secondary, look);
      break;
    case Kind::heading:
    case Kind::paragraph:
      mdViewInline(cursor, block.text, size, weight, label, look);
      break;
  }

  // Block texts hold no character the cursor turns into a paragraph break
  // (the blocks are split at them): the block is this one paragraph.
  const QTextBlock whole = cursor.block();
  mdViewPlainStretches(cursor, whole);
  // Qt decodes a colour emoji's picture again at every layout and drawing:
  // each is an object sized and drawn from a cache.
  if (EmojiGlyphs::substitute(cursor, whole, ratio) > 0) cursor.movePosition(QTextCursor::End);
  // A paragraph is laid out whole: one longer than a bound goes on in
  // further paragraphs under its text, broken after a space.
  if (whole.length() - 1 <= kMdViewParagraph) return 1;
  const QString text = whole.text();
  QList<int> breaks;
  for (int start = 0; text.size() - start > kMdViewParagraph;) {
    int at = int(text.lastIndexOf(u' ', start + kMdViewParagraph - 1));
    if (at <= start) at = start + kMdViewParagraph - 1;
    if (text[at].isHighSurrogate()) ++at;
    breaks << at + 1;
    start = at + 1;
  }
  QTextBlockFormat rest = paragraph;
  rest.setTopMargin(0);
  rest.setTextIndent(0);
  rest.clearProperty(QTextFormat::TabPositions);
  for (qsizetype i = breaks.size() - 1; i >= 0; --i) {
    cursor.setPosition(whole.position() + breaks[i]);
    cursor.insertBlock(rest, cursor.charFormat());
  }
  cursor.movePosition(QTextCursor::End);
  return int(breaks.size()) + 1;
}

// Replaces the blocks from `from` on with those of `blocks`, in one edit.
// Each paragraph's user state is the index of its block. False when `stop`
// said to give up (the document is then incomplete).
bool mdViewReplaceTail(QTextDocument& document, const QList<Block>& blocks, qsizetype from, const Look& look,
                       qreal ratio, const std::function<bool()>& stop = {}) {
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  QTextBlock kept;  // the last paragraph before `from`
  if (from > 0) {
    kept = document.lastBlock();
    while (kept.isValid() && kept.userState() >= from) kept = kept.previous();
  }
  const QTextBlock replaced = kept.isValid() ? kept.next() : document.begin();
  bool fill = true;
  int number = 0;
  if (from >= blocks.size() && kept.isValid()) {
    // Nothing new: the paragraphs after the kept ones go, with the break
    // before them.
    cursor.setPosition(kept.position());
    cursor.movePosition(QTextCursor::EndOfBlock);
  } else if (replaced.isValid()) {
    // From the start of the first changed paragraph: a selection that ends
    // before it stays as it is.
    cursor.setPosition(replaced.position());
    number = replaced.blockNumber();
  } else {
    cursor.movePosition(QTextCursor::End);
    fill = false;
    number = document.blockCount();
  }
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  if (from == 0) document.begin().setUserState(-1);
  QList<int> paragraphs;
  for (qsizetype i = from; i < blocks.size(); ++i) {
    if (stop && stop()) {
      cursor.endEditBlock();
      return false;
    }
    paragraphs << mdViewInsertBlock(cursor, blocks, i, fill, look, ratio);
    fill = false;
  }
  QTextBlock paragraph = document.findBlockByNumber(number);
  for (qsizetype i = 0; i < paragraphs.size(); ++i) {
    for (int k = 0; k < paragraphs[i] && paragraph.isValid(); ++k, paragraph = paragraph.next()) {
      paragraph.setUserState(int(from + i));
    }
  }
  cursor.endEditBlock();
  return true;
}

// The document of `blocks` without its layout, which the thread that shows
// it makes (EmojiGlyphs::install): made after the text, since one made
// before would lay out at every edit.
std::unique_ptr<QTextDocument> mdViewUnlaidDocument(const QList<Block>& blocks, const Look& look, qreal ratio,
                                                    const std::function<bool()>& stop = {}) {
  auto document = std::make_unique<QTextDocument>();
  document->setUndoRedoEnabled(false);
  document->setDocumentMargin(0);
  document->setDefaultFont(MeetMarkdownStyler::font(kMdViewBody, QFont::Normal, look));
  if (!mdViewReplaceTail(*document, blocks, 0, look, ratio, stop)) return nullptr;
  return document;
}

std::unique_ptr<QTextDocument> mdViewDocument(const QList<Block>& blocks, const Look& look, qreal ratio) {
  std::unique_ptr<QTextDocument> document = mdViewUnlaidDocument(blocks, look, ratio);
  EmojiGlyphs::install(*document);
  return document;
}

QString mdViewName(const QTextDocument& document) {
  QString name = EmojiGlyphs::text(document.begin()).replace(u'\t', u' ').simplified();
  if (name.size() > kMdViewNameLength) {
    qsizetype cut = kMdViewNameLength;
    if (name[cut - 1].isHighSurrogate()) --cut;
    name = name.left(cut) + u'\u2026';
  }
  return name;
}

bool mdViewIsMarker(QChar c) {
  return c == u'*' || c == u'_' || c == u'`' || c == u'~' || c == u'[' || c == u'<';
}

// Whether styling the blocks from `from` on costs little: their paragraphs
// and runs, and their characters, within the bounds, and no more than a few
// emoji sequences never measured (about 1 ms each to measure and draw).
// Reads no further than the bounds.
bool mdViewIsCheap(const QList<Block>& blocks, qsizetype from) {
  qsizetype characters = 0;
  qsizetype runs = 0;
  QSet<QStringView> unknown;
  const auto count = [&](const QString& text) {
    characters += text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
      const QChar c = text[i];
      runs += mdViewIsMarker(c) ? 2 : 0;
      if (c.unicode() < 0x00A9 && !c.isDigit() && c != u'#' && c != u'*') continue;
      const qsizetype length = EmojiGlyphs::sequenceAt(text, i);
      if (length == 0) continue;
      // An object of its own, like a run.
      runs += 2;
      const QStringView sequence = QStringView(text).mid(i, length);
      if (unknown.size() <= MeetMarkdownView::kNewEmojiAtOnce && !EmojiGlyphs::isKnown(sequence)) {
        unknown.insert(sequence);
      }
      i += length - 1;
    }
  };
  for (qsizetype i = from; i < blocks.size(); ++i) {
    runs += MeetMarkdownView::kBlockRuns;
    count(blocks[i].text);
    for (const QString& cell : blocks[i].cells) count(cell);
    if (characters > MeetMarkdownView::kStyleAtOnce || runs > MeetMarkdownView::kRunsAtOnce ||
        unknown.size() > MeetMarkdownView::kNewEmojiAtOnce) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Frees the long documents the views no longer show on a thread of its
// own: one of many paragraphs takes tens of ms to free. When the last view
// that used it goes, it frees what it was given, then stops.
class MeetMarkdownView::Freer {
 public:
  Freer() {
    thread_.setObjectName(QStringLiteral("markdown-free"));
    thread_.start(QThread::LowPriority);
    stopper_.moveToThread(&thread_);
  }
  ~Freer() {
    // Events run in order: after every document handed over.
    QMetaObject::invokeMethod(&stopper_, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    thread_.wait();
  }
  Freer(const Freer&) = delete;
  Freer& operator=(const Freer&) = delete;

  // From the document's own thread.
  void free(QTextDocument* gone) {
    gone->moveToThread(&thread_);
    QMetaObject::invokeMethod(gone, [gone] { delete gone; }, Qt::QueuedConnection);
  }

  static std::shared_ptr<Freer> shared() {
    static std::weak_ptr<Freer> current;
    std::shared_ptr<Freer> freer = current.lock();
    if (!freer) {
      freer = std::make_shared<Freer>();
      current = freer;
    }
    return freer;
  }

 private:
  QThread thread_;
  QObject stopper_;
};

// A document no longer shown is freed in a pass of the event loop of its
// own, off the window's thread when it is long: that takes tens of ms, which
// must not add to the pass that swapped the new one in.
void MeetMarkdownView::Disposal::operator()(QTextDocument* gone) const {
  {
    std::lock_guard lock(builds->mutex);
    if (!builds->viewGone) {
      builds->letGo.insert(gone);
    } else if (gone->thread() != QThread::currentThread()) {
      // Only a pool thread's last copy of a result can land here, and the
      // view takes those before it goes; freed by the loop, if one comes.
      QTimer::singleShot(0, gone, [gone] { delete gone; });
      return;
    }
  }
  if (builds->viewGone) {
    delete gone;
    return;
  }
  QTimer::singleShot(1, Qt::PreciseTimer, gone, [gone, builds = builds] {
    std::shared_ptr<Freer> freer;
    {
      std::lock_guard lock(builds->mutex);
      if (!builds->letGo.remove(gone)) return;
      if (mdViewIsLong(*gone)) {
        if (!builds->freer) builds->freer = Freer::shared();
        freer = builds->freer;
      }
    }
    if (freer) {
      freer->free(gone);
    } else {
      delete gone;
    }
  });
}

MeetMarkdownView::MeetMarkdownView(const QString& markdown, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  text_ = new MdViewText(this);
  // Drawn in its colours: a recolouring left for later comes first, in the
  // next pass (not inside a drawing).
  mdViewText(text_)->beforePaint = [this] {
    if (!MdViewLater::shared().has(this)) return;
    QMetaObject::invokeMethod(this, [this] { MdViewLater::shared().runNow(this); }, Qt::QueuedConnection);
  };
  column->addWidget(text_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, &MeetMarkdownView::restyle);
  present(markdown, true);
}

MeetMarkdownView::~MeetMarkdownView() {
  MdViewLater::shared().drop(this);
  // A build still running gives up at its next block; none outlives the
  // view (at a quit, not the application's fonts either).
  shared_->newest = ~quint64(0);
  for (QFuture<Built>& running : running_) running.waitForFinished();
  // What is left is freed here, before the loop that would have freed it
  // may end with the view: first the text that shows a document.
  delete text_;
  text_ = nullptr;
  QSet<QTextDocument*> letGo;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->viewGone = true;
    letGo.swap(shared_->letGo);
  }
  qDeleteAll(letGo);
  // The last view lets the freer finish and stop.
  std::shared_ptr<Freer> freer;
  {
    std::lock_guard lock(shared_->mutex);
    freer.swap(shared_->freer);
  }
  freer.reset();
  for (QFuture<Built>& running : running_) {
    if (running.isValid() && running.resultCount() > 0) running.takeResult();
  }
  document_.reset();
}

void MeetMarkdownView::setMarkdown(const QString& markdown) {
  if (markdown == markdown_) return;
  present(markdown, false);
}

void MeetMarkdownView::restyle() {
  // Out of sight, recoloured later (or once it comes into sight).
  if (mdViewIsOutOfSight(*text_) || (isVisible() && visibleRegion().isEmpty())) {
    MdViewLater::shared().add(this, [this] { present(markdown_, true); });
    return;
  }
  present(markdown_, true);
}

qreal MeetMarkdownView::topPadding(const Block& block) {
  if (block.kind == Kind::heading) return block.level == 1 || block.level == 2 ? 28 : 20;
  return 8;
}

qreal MeetMarkdownView::leadingPadding(const Block& block) {
  switch (block.kind) {
    case Kind::item:
      return 2 + 16 * block.depth;
    case Kind::tableRow:
    case Kind::quote:
      return 14;
    case Kind::heading:
    case Kind::paragraph:
      return 0;
  }
  return 0;
}

qreal MeetMarkdownView::textSize(const Block& block) {
  if (block.kind != Kind::heading) return kMdViewBody;
  return block.level == 1 ? 17 : block.level == 2 ? 15 : 14;
}

QFont::Weight MeetMarkdownView::textWeight(const Block& block) {
  if (block.kind != Kind::heading) return QFont::Normal;
  return block.level == 1 ? QFont::Bold : QFont::DemiBold;
}

std::unique_ptr<QTextDocument> MeetMarkdownView::document(const QList<Block>& blocks, const Look& look) {
  return mdViewDocument(blocks, look, 0);
}

void MeetMarkdownView::present(const QString& markdown, bool restyle) {
  markdown_ = markdown;
  if (markdown.size() > kReadAtOnce) {
    build(markdown, {}, restyle);
    return;
  }
  const QList<Block> blocks = MeetMarkdownStyler::blocks(markdown);
  if (!showHere(blocks, restyle)) build({}, blocks, restyle);
}

bool MeetMarkdownView::showHere(const QList<Block>& blocks, bool restyle) {
  const Look look = Look::screen(Theme::shared().appearance());
  // The blocks already shown stay, with their selection: a text still being
  // written changes only at its end.
  const bool inPlace =
      !restyle && document_ && building_ == 0 && document_->lastBlock().userState() == shownBlocks_.size() - 1;
  qsizetype kept = 0;
  if (inPlace) {
    while (kept < blocks.size() && kept < shownBlocks_.size() && blocks[kept] == shownBlocks_[kept]) ++kept;
  }
  if (inPlace && mdViewIsCheap(blocks, kept)) {
    if (kept < blocks.size() || kept < shownBlocks_.size()) {
      mdViewReplaceTail(*document_, blocks, kept, look, text_->devicePixelRatioF());
    }
    adopt(nullptr, blocks);
    return true;
  }
  if (!mdViewIsCheap(blocks, 0)) return false;
  building_ = 0;
  shared_->newest = ++builds_;
  adopt(mdViewDocument(blocks, look, text_->devicePixelRatioF()).release(), blocks);
  return true;
}

void MeetMarkdownView::build(const QString& markdown, const QList<Block>& blocks, bool restyle) {
  // A long text is read and styled on a worker and its document handed to
  // this thread; only the newest build is shown.
  building_ = ++builds_;
  shared_->newest = building_;
  if (!watcher_) {
    watcher_ = new QFutureWatcher<Built>(this);
    connect(watcher_, &QFutureWatcherBase::finished, this, &MeetMarkdownView::arrived);
  }
  running_.removeIf([](const QFuture<Built>& running) { return running.isFinished(); });
  QThread* home = thread();
  const Look look = Look::screen(Theme::shared().appearance());
  // The text's width once shown (it is hidden while there is none).
  const int width = contentsRect().width();
  const qreal ratio = text_->devicePixelRatioF();
  // The worker holds its own copies and the shared number only.
  running_ << QtConcurrent::run([markdown, blocks, restyle, look, home, number = building_, width, ratio,
                                 shared = shared_]() -> Built {
    const auto stale = [&] { return shared->newest.load(std::memory_order_relaxed) != number; };
    Built built{number, restyle, markdown.isNull() ? blocks : MeetMarkdownStyler::parse(markdown, stale), nullptr};
    std::unique_ptr<QTextDocument> document =
        stale() ? nullptr : mdViewUnlaidDocument(built.blocks, look, ratio, stale);
    if (!document) return {};
    // At the width the text has now, so that its layout, made once it is
    // shown, never takes in the whole text at no width at all. A layout
    // made here would lay out in steps on a timer that goes with it to the
    // window's thread, while the text waits its turn to be shown.
    document->setTextWidth(width);
    document->moveToThread(home);
    // A document never shown is deleted on the thread it belongs to.
    built.document.reset(document.release(), Disposal{shared});
    return built;
  });
  watcher_->setFuture(running_.back());
}

void MeetMarkdownView::arrived() {
  const Built built = watcher_->result();
  if (!built.document || built.build != building_) return;
  // Shown in its turn: many texts styled together arrive together, and
  // each takes its layout here.
  MdViewLater::shared().add(this, [this, built] { showBuilt(built); });
}

void MeetMarkdownView::showBuilt(const Built& built) {
  if (built.build != building_) return;
  building_ = 0;
  // A text that only grew keeps the paragraphs shown when its new end costs
  // little; otherwise the worker's document is shown.
  if (!built.restyle && !shownBlocks_.isEmpty() && !built.blocks.isEmpty() &&
      built.blocks.constFirst() == shownBlocks_.constFirst() && showHere(built.blocks, false)) {
    return;
  }
  document_ = built.document;
  EmojiGlyphs::install(*document_);
  adopt(built.document.get(), built.blocks);
}

void MeetMarkdownView::adopt(QTextDocument* document, const QList<Block>& blocks) {
  shownBlocks_ = blocks;
  if (document && document != document_.get()) {
    document_ = std::shared_ptr<QTextDocument>(document, Disposal{shared_});
  }
  if (document) {
    mdViewText(text_)->watch(document_.get());
  } else {
    mdViewText(text_)->changed();
  }
  text_->setVisible(!blocks.isEmpty());
  text_->setAccessibleName(blocks.isEmpty() ? QString() : mdViewName(*document_));
  text_->updateGeometry();
  updateGeometry();
}

bool MeetMarkdownView::isBuilding() const {
  return building_ != 0 || mdViewText(text_)->isLayingOut() || MdViewLater::shared().has(this);
}
