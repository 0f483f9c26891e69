/*
 * Shows the stored memories as a searchable, sortable list and opens the editor for adding or
 * changing one. The model holds the entries, the query and the order; the controls only call it,
 * and its change signals lead to rebuildList(), which replaces the list or the empty state as a
 * whole. Rows take their entry and query when they are built and report edits and deletions
 * through callbacks. The matching text widget splits a text into marked and plain runs and does
 * its own line layout, cutting with an ellipsis at a line limit.
 */
#include "ui/memory/memory_tab_view.h"

#include "core/telemetry.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/rows.h"
#include "ui/kit/symbols.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"
#include "ui/memory/memory_flow_arrow.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The shown texts are in the kit's text face at 13 pt.
QFont textFont(QFont::Weight weight) {
  // Starts from the theme's body font for the family, then sets a fixed pixel size, so rows,
  // examples and the search field share the same metrics.
  QFont font = Theme::shared().font(TypeToken::body);
  font.setPixelSize(13);
  font.setWeight(weight);
  return font;
}

// A flat rounded box: a fill, and optionally a 0.5 pt inside border.
class RoundedPanel : public QWidget {
 public:
  // Keeps the colour's token, not the colour itself, so that the repaint after an appearance
  // change picks up the new value.
  RoundedPanel(ColorToken fill, qreal radius) : fill_(fill), radius_(radius) {
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::shared();
    Painting::fillSquircle(painter, QRectF(rect()), radius_, theme.color(fill_));
    Painting::strokeInside(painter, QRectF(rect()), radius_, theme.color(ColorToken::border));
  }

 private:
  ColorToken fill_;
  qreal radius_;
};

// "Add new": a plus and the caption on the amber fill.
class AddNewButton : public QAbstractButton {
 public:
  AddNewButton() {
    setText(QStringLiteral("Add new"));
    setFont(Theme::shared().font(TypeToken::caption));
    makeClickable(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

  QSize sizeHint() const override {
    const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(text());
    // The sum runs from left to right: padding, plus, gap, caption, padding. It is rounded up
    // because a fractional text width cut down to a whole number could clip the last letter.
    return {static_cast<int>(std::ceil(2 * Spacing::md + kPlus + Spacing::xxs + textWidth)), 30};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Theme& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::fillSquircle(painter, QRectF(rect()), Radius::md, theme.color(ColorToken::badgePremiumBackground));
    const QColor ink = theme.color(ColorToken::badgePremiumText);
    QRectF plus(Spacing::md, 0, kPlus, kPlus);
    plus.moveTop((height() - kPlus) / 2.0);
    Symbols::paint(painter, plus, "plus", ink);
    painter.setPen(ink);
    painter.setFont(font());
    // The rectangle is as wide as the whole button and so runs past its right edge; with left
    // alignment only its left side places the text.
    painter.drawText(QRectF(plus.right() + Spacing::xxs, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
    FocusRing::paint(painter, this, QRectF(rect()), Radius::md, FocusRing::Under::brandFill);
  }

 private:
  static constexpr qreal kPlus = 10;
};

// A toolbar button: one 14 pt symbol in a 32 × 32 frame, clickable as a
// whole, in a colour that may change.
class ToolbarSymbolButton : public QAbstractButton {
 public:
  // The symbol has no visible text, so the label serves both as the tooltip and as the name for
  // assistive tools.
  ToolbarSymbolButton(SymbolName symbol, ColorToken color, const QString& label) : symbol_(symbol), color_(color) {
    setToolTip(label);
    setAccessibleName(label);
    setFixedSize(32, 32);
    makeClickable(this);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

  void setColor(ColorToken color) {
    color_ = color;
    update();
  }
  ColorToken color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF symbol(0, 0, 14, 14);
    symbol.moveCenter(QRectF(rect()).center());
    Symbols::paint(painter, symbol, symbol_, Theme::shared().color(color_));
    FocusRing::paint(painter, this, QRectF(rect()), Radius::md);
  }

 private:
  SymbolName symbol_;
  ColorToken color_;
};

// The first line's height of the 13 pt text, to centre the arrow on it.
int firstLineHeight() { return static_cast<int>(std::ceil(QFontMetricsF(textFont(QFont::Normal)).height())); }

MemoryFlowArrow* rowArrow() {
  auto* arrow = new MemoryFlowArrow(MemoryFlowArrowStyle::listRow);
  // The arrow centres its symbol in its own height. One text line high and placed at the top of a
  // row, it therefore points at the first line even when the texts wrap.
  arrow->setFixedHeight(firstLineHeight());
  return arrow;
}

struct Example {
  SymbolName symbol;
  QString label;
  QString cue;
  QString expansion;
};

QWidget* exampleRow(const Example& example) {
  auto* row = new QWidget;
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(Spacing::lg, Spacing::md, Spacing::lg, Spacing::md);
  column->setSpacing(Spacing::sm);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(Spacing::sm);
  auto* icon = new SymbolView(example.symbol, 11, colorSpec(ColorToken::badgePremiumBackground));
  icon->setFixedWidth(20);
  heading->addWidget(icon, 0, Qt::AlignVCenter);
  heading->addWidget(new TokenLabel(example.label, TypeToken::caption, colorSpec(ColorToken::textTertiary)), 1,
                     Qt::AlignVCenter);
  column->addLayout(heading);

  auto* flow = new QHBoxLayout;
  flow->setSpacing(Spacing::sm);
  // An example has no query, so none of its text is marked. The cue gets one line and the
  // expansion two, with equal stretch on both sides of the arrow.
  flow->addWidget(
      new MemorySearchHighlightText(example.cue, QString(), textFont(QFont::Medium), ColorToken::textSecondary, 1), 1,
      Qt::AlignVCenter);
  flow->addWidget(rowArrow(), 0, Qt::AlignVCenter);
  flow->addWidget(
      new MemorySearchHighlightText(example.expansion, QString(), textFont(QFont::Normal), ColorToken::textSecondary, 2),
      1, Qt::AlignVCenter);
  column->addLayout(flow);
  return row;
}

// What Memory is good for, while the user has none: three examples to read.
QWidget* memoryExamplesTip() {
  auto* tip = new QWidget;
  tip->setObjectName(QStringLiteral("memoryExamplesTip"));
  auto* column = new QVBoxLayout(tip);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Spacing::lg);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(Spacing::sm);
  heading->addWidget(new SymbolView("lightbulb.max.fill", 13, colorSpec(ColorToken::badgePremiumBackground)), 0, Qt::AlignVCenter);
  heading->addWidget(new TokenLabel(QStringLiteral("What can you use Memory for?"), TypeToken::bodyMedium,
                                    colorSpec(ColorToken::textSecondary)),
                     1, Qt::AlignVCenter);
  column->addLayout(heading);

  const Example examples[] = {
      {"textformat.abc", QStringLiteral("Fix tricky spellings Zoved mishears"), QStringLiteral("Chad gpt"),
       QStringLiteral("ChatGPT")},
      {"link", QStringLiteral("Shorthand for complex text like URLs"), QStringLiteral("my linkedin"),
       QStringLiteral("linkedin.com/in/alex-morgan")},
      {"text.quote", QStringLiteral("Store long instructions or prompts you reuse often"),
       QStringLiteral("research instructions"),
       QStringLiteral("Research on this topic objectively and comprehensively across multiple sources. Write a "
                      "concise summary of the findings and respond concisely in 2-3 sentences\u2026")},
  };
  auto* card = new RoundedPanel(ColorToken::cardBackground, Radius::lg);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  for (std::size_t i = 0; i < std::size(examples); ++i) {
    // Dividers go between rows only, so three examples get two of them.
    if (i > 0) rows->addWidget(new ZovedDivider(Spacing::lg));
    rows->addWidget(exampleRow(examples[i]));
  }
  column->addWidget(card);
  return tip;
}

}  // namespace

// Cuts the text into consecutive runs that together give back the full text, which layoutAt()
// needs to compute its offsets. Searching "Ana banana" for "an" gives "An" marked, "a b" plain,
// "an" marked, "an" marked and "a" plain.
QList<MemorySearchHighlight::Run> MemorySearchHighlight::runs(const QString& full, const QString& query) {
  const QString needle = query.trimmed();
  if (full.isEmpty()) return {};
  // A query of spaces only marks nothing. Without this return an empty needle would match at every
  // position with length 0, and the loop below would never advance.
  if (needle.isEmpty()) return {{full, false}};
  QList<Run> out;
  qsizetype position = 0;
  while (position < full.size()) {
    const qsizetype match = full.indexOf(needle, position, Qt::CaseInsensitive);
    if (match < 0) {
      out.append({full.mid(position), false});
      break;
    }
    if (match > position) out.append({full.mid(position, match - position), false});
    // Takes the piece from the text itself rather than from the query, so the shown capitals stay
    // as they were stored.
    out.append({full.mid(match, needle.size()), true});
    // Goes on after the match, so matches never overlap: "aaa" searched for "aa" marks the first
    // two letters only.
    position = match + needle.size();
  }
  return out;
}

// The runs are computed once, here. A changed query needs a new widget, which is what the rebuilt
// list provides.
MemorySearchHighlightText::MemorySearchHighlightText(const QString& full, const QString& query, const QFont& font,
                                                     ColorToken baseColor, int lineLimit, QWidget* parent)
    : QWidget(parent),
      full_(full),
      runs_(MemorySearchHighlight::runs(full, query)),
      font_(font),
      baseColor_(baseColor),
      lineLimit_(std::max(1, lineLimit)) {
  setFont(font_);
  // Its width is the share its row gives it, whatever the text's length.
  QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Lets the surrounding layout ask heightForWidth(), since the height depends on where the lines
  // wrap.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// Lays the text out for one width and returns it ready to draw. Both heightForWidth() and
// paintEvent() go through here, so the height reserved and the lines painted follow the same
// breaks.
std::unique_ptr<QTextLayout> MemorySearchHighlightText::layoutAt(qreal width) const {
  const Theme& theme = Theme::shared();
  // Line breaks of the text end lines; everything else wraps at the width.
  QString shown = full_;
  // One unit is replaced by one unit, so the offsets taken from the runs still fit the changed
  // text.
  shown.replace(u'\n', QChar::LineSeparator);
  QList<QTextLayout::FormatRange> formats;
  // The runs carry no positions; each one starts where the sizes of those before it add up to.
  // Runs of 3, 2 and 4 units start at 0, 3 and 5.
  qsizetype start = 0;
  for (const MemorySearchHighlight::Run& run : runs_) {
    QTextCharFormat format;
    if (run.marked) {
      format.setFontWeight(QFont::DemiBold);
      format.setForeground(theme.color(ColorToken::badgePremiumBackground));
      format.setFontUnderline(true);
    } else {
      format.setForeground(theme.color(baseColor_));
    }
    formats.append({static_cast<int>(start), static_cast<int>(run.text.size()), format});
    start += run.text.size();
  }

  // Lays out the first `length` units, with an ellipsis after them when
  // cut; returns the layout and whether it stays within the limit.
  const auto build = [&](qsizetype length, bool cut) {
    // The ellipsis follows the last word, not the space after it.
    while (cut && length > 0 && shown.at(length - 1).isSpace()) --length;
    auto layout = std::make_unique<QTextLayout>(cut ? shown.left(length) + QChar(0x2026) : shown, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    QList<QTextLayout::FormatRange> kept;
    for (const QTextLayout::FormatRange& range : formats) {
      if (range.start >= length) break;
      // A run that crosses the cut keeps only its front part: one that starts at 5 with 4 units,
      // cut at 7, keeps 2. Later runs are dropped by the break above.
      kept.append({range.start, static_cast<int>(std::min<qsizetype>(range.length, length - range.start)),
                   range.format});
    }
    if (cut) {
      QTextCharFormat ellipsis;
      ellipsis.setForeground(theme.color(baseColor_));
      // The ellipsis sits at index length, just after the kept text. It gets the base colour even
      // when the cut falls inside a marked run.
      kept.append({static_cast<int>(length), 1, ellipsis});
    }
    layout->setFormats(kept);
    layout->beginLayout();
    qreal y = 0;
    int lines = 0;
    bool fits = true;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
      // One line more than allowed is enough to know that the text does not fit, so the rest need
      // not be laid out.
      if (++lines > lineLimit_) {
        fits = false;
        break;
      }
      line.setLineWidth(width);
      // The position is stored in the line, which is why paintEvent() can draw every line at the
      // origin.
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout->endLayout();
    // The pair owns its layout, so a trial in the search below is freed as soon as its answer has
    // been read.
    return std::pair{std::move(layout), fits};
  };

  auto [whole, fits] = build(shown.size(), false);
  // The move is required: a name from a structured binding is not moved implicitly on return, and
  // a unique_ptr cannot be copied.
  if (fits) return std::move(whole);
  // The longest prefix that fits with its ellipsis, not splitting a pair.
  qsizetype low = 0;
  qsizetype high = shown.size();
  // A binary search over the prefix length, where low is the longest length known to fit. Each
  // step builds a complete layout, so a text of 200 units costs at most 8 trials instead of up to
  // 200.
  while (low < high) {
    // Rounds up so that the range always shrinks. With low 4 and high 5 it tries 5; rounding down
    // would try 4, set low to 4 again and never end.
    const qsizetype middle = (low + high + 1) / 2;
    if (build(middle, true).second) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  // If the next unit is a low surrogate, the prefix ends in the first half of a pair. Stepping
  // back one unit drops that character whole, and the shorter prefix still fits.
  if (low > 0 && low < shown.size() && shown.at(low).isLowSurrogate()) --low;
  return std::move(build(low, true).first);
}

int MemorySearchHighlightText::heightForWidth(int width) const {
  // An empty text still takes the height of one line, so a row with an empty expansion keeps its
  // shape.
  if (full_.isEmpty()) return static_cast<int>(std::ceil(QFontMetricsF(font_).height()));
  // A layout may ask with a width of 0 before it has a size; 1 keeps the line width positive.
  const auto layout = layoutAt(std::max(width, 1));
  qreal height = 0;
  for (int i = 0; i < layout->lineCount() && i < lineLimit_; ++i) height += layout->lineAt(i).height();
  return static_cast<int>(std::ceil(height));
}

QSize MemorySearchHighlightText::sizeHint() const {
  const qreal natural = QFontMetricsF(font_).horizontalAdvance(full_);
  // The wish is held between 40 and 240: a text 300 wide asks for 240 and one 12 wide for 40. The
  // height is then computed for that same width.
  const int width = static_cast<int>(std::ceil(std::min<qreal>(natural, 240)));
  return {std::max(width, 40), heightForWidth(std::max(width, 40))};
}

QSize MemorySearchHighlightText::minimumSizeHint() const {
  return {40, static_cast<int>(std::ceil(QFontMetricsF(font_).height()))};
}

void MemorySearchHighlightText::paintEvent(QPaintEvent*) {
  if (full_.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Theme::shared().color(baseColor_));
  // Laid out again at each paint, so the current width and the theme's current colours are used
  // without a cache that could go stale.
  const auto layout = layoutAt(width());
  for (int i = 0; i < layout->lineCount() && i < lineLimit_; ++i) {
    layout->lineAt(i).draw(&painter, QPointF(0, 0));
  }
}

MemoryRowActionButton::MemoryRowActionButton(SymbolName symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  setFixedSize(26, 26);
  // Tab reaches it; a click leaves the focus where it was.
  setFocusPolicy(Qt::TabFocus);
  makeClickable(this);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// Changes only what is painted. The button keeps its place in the layout, so revealing it does not
// shift the row's texts, and Tab can still reach it.
void MemoryRowActionButton::setRevealed(bool revealed) {
  if (revealed_ == revealed) return;
  revealed_ = revealed;
  update();
}

void MemoryRowActionButton::paintEvent(QPaintEvent*) {
  // Hidden until the pointer is over the row, or the keyboard is here.
  if (!revealed_ && !FocusRing::isShown(this)) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF symbol(0, 0, 11, 11);
  symbol.moveCenter(QRectF(rect()).center());
  Symbols::paint(painter, symbol, symbol_, Theme::shared().color(ColorToken::textTertiary));
  FocusRing::paint(painter, this, QRectF(rect()), Radius::sm);
}

// Members are initialised in the order of their declaration, so entry_ has to be declared before
// the text widgets and the timestamp that read it. The parameter itself has been moved from by
// then.
MemoryListRow::MemoryListRow(MemoryEntry entry, const QString& searchQuery, std::function<void()> onEdit,
                             std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent),
      entry_(std::move(entry)),
      onEdit_(std::move(onEdit)),
      onDelete_(std::move(onDelete)),
      cue_(new MemorySearchHighlightText(entry_.cue, searchQuery, textFont(QFont::Normal), ColorToken::textPrimary, 2)),
      expansion_(new MemorySearchHighlightText(entry_.expansion, searchQuery, textFont(QFont::Normal),
                                               ColorToken::textSecondary, 3)),
      timestamp_(new TokenLabel(entry_.displayTimestampLine(), TypeToken::micro, colorSpec(ColorToken::textTertiary))),
      edit_(new MemoryRowActionButton("pencil")),
      delete_(new MemoryRowActionButton("trash")) {
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Spacing::lg, Spacing::md, Spacing::lg, Spacing::md);
  row->setSpacing(Spacing::sm);

  auto* cueColumn = new QVBoxLayout;
  cueColumn->setSpacing(Spacing::xxs);
  cueColumn->addWidget(cue_);
  timestamp_->setWordWrap(true);
  // The ignored width hint stops a long timestamp line from widening the cue column; it wraps
  // there instead.
  timestamp_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  timestamp_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  cueColumn->addWidget(timestamp_);
  cueColumn->addStretch(1);
  row->addLayout(cueColumn, 1);
  row->addWidget(rowArrow(), 0, Qt::AlignTop);
  row->addWidget(expansion_, 1, Qt::AlignTop);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(Spacing::xxs);
  edit_->setAccessibleName(QStringLiteral("Edit memory"));
  delete_->setAccessibleName(QStringLiteral("Delete memory"));
  actions->addWidget(edit_);
  actions->addWidget(delete_);
  // Centred on the first line of text.
  actions->setContentsMargins(0, std::min(0, (firstLineHeight() - 26) / 2), 0, 0);
  row->addLayout(actions);
  row->setAlignment(actions, Qt::AlignTop);

  connect(edit_, &QAbstractButton::clicked, this, [this] {
    if (onEdit_) onEdit_();
  });
  connect(delete_, &QAbstractButton::clicked, this, [this] {
    if (onDelete_) onDelete_();
  });
}

// The one place where hovering changes; it keeps the background and both buttons in step.
void MemoryListRow::setHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  edit_->setRevealed(hovered);
  delete_->setRevealed(hovered);
  update();
}

// Qt sends no Leave to a widget when the pointer moves onto one of its children, so the row stays
// highlighted while the pointer is over its buttons.
bool MemoryListRow::event(QEvent* event) {
  if (event->type() == QEvent::Enter) setHovered(true);
  if (event->type() == QEvent::Leave) setHovered(false);
  return QWidget::event(event);
}

void MemoryListRow::paintEvent(QPaintEvent*) {
  if (!hovered_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The card's rounded corners clip the first and last rows.
  if (QWidget* card = parentWidget()) {
    // The card's outline is moved into the row's own coordinates: for a row at y 120 it shifts up
    // by 120. Middle rows are then not clipped, while the outer ones follow the corners. This
    // needs the card to be the row's direct parent.
    painter.setClipPath(Painting::squircle(QRectF(card->rect()), Radius::lg).translated(-QPointF(pos())));
  }
  painter.fillRect(rect(), Theme::shared().color(ColorToken::surfaceRaised));
}

// Builds the fixed parts once and leaves listSection_ empty for rebuildList(). The model's signals
// are connected before the first rebuild at the end.
MemoryTabView::MemoryTabView(QWidget* parent) : QWidget(parent), vm_(std::make_unique<MemoryViewModel>()) {
  QVBoxLayout* content = makeTabScrollPage(this, Spacing::lg);

  // The title row.
  auto* titleRow = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(Spacing::xxs);
  titles->addWidget(
      new TokenLabel(QStringLiteral("Memory"), TypeToken::title, colorSpec(ColorToken::textPrimary), -0.5));
  titles->addWidget(new TokenLabel(QStringLiteral("Shortcuts that Zoved expands into the text you actually mean"),
                                   TypeToken::caption, colorSpec(ColorToken::textTertiary), 0.1));
  titleRow->addLayout(titles, 1);
  addButton_ = new AddNewButton;
  connect(addButton_, &QAbstractButton::clicked, this, [this] { presentEditor(MemoryEditorMode::add()); });
  titleRow->addWidget(addButton_, 0, Qt::AlignTop);
  content->addLayout(titleRow);

  // The toolbar and its divider.
  auto* toolbar = new QVBoxLayout;
  toolbar->setSpacing(0);
  auto* tools = new QHBoxLayout;
  tools->setContentsMargins(0, Spacing::xxs, 0, Spacing::xxs);
  tools->setSpacing(Spacing::sm);
  tools->addStretch(1);
  searchToggle_ = new ToolbarSymbolButton("magnifyingglass", ColorToken::textTertiary, QStringLiteral("Search"));
  connect(searchToggle_, &QAbstractButton::clicked, this, &MemoryTabView::toggleSearch);
  tools->addWidget(searchToggle_);
  sortButton_ = new ToolbarSymbolButton("arrow.up.arrow.down", ColorToken::textTertiary, QStringLiteral("Sort"));
  sortMenu_ = new QMenu(this);
  // Each action captures its own option by value, since the loop variable is gone when the menu is
  // used.
  for (const MemorySortOption option : MemorySort::allCases) {
    sortMenu_->addAction(MemorySort::label(option), this, [this, option] { chooseSort(option); });
  }
  connect(sortButton_, &QAbstractButton::clicked, this,
          [this] { sortMenu_->popup(sortButton_->mapToGlobal(QPoint(0, sortButton_->height()))); });
  tools->addWidget(sortButton_);
  toolbar->addLayout(tools);
  toolbar->addWidget(new ZovedDivider(0));
  content->addLayout(toolbar);

  // The search field, shown by the toggle.
  searchRow_ = new RoundedPanel(ColorToken::cardBackground, Radius::icon);
  searchRow_->setMinimumHeight(44);
  auto* search = new QHBoxLayout(searchRow_);
  search->setContentsMargins(Spacing::md, Spacing::sm, Spacing::md, Spacing::sm);
  search->setSpacing(Spacing::sm);
  auto* glass = new SymbolView("magnifyingglass", 11, colorSpec(ColorToken::textTertiary));
  search->addWidget(glass, 0, Qt::AlignVCenter);
  searchField_ = new QLineEdit;
  searchField_->setFrame(false);
  searchField_->setPlaceholderText(QStringLiteral("Search\u2026"));
  searchField_->setAccessibleName(QStringLiteral("Search memories"));
  searchField_->setFont(textFont(QFont::Normal));
  QPalette clear = searchField_->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  searchField_->setPalette(clear);
  // textEdited is emitted only for the user's typing, not for setText(), so a query written back
  // from the model does not come round again.
  connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) { vm_->setSearchQuery(text); });
  search->addWidget(searchField_, 1, Qt::AlignVCenter);
  searchRow_->hide();
  content->addWidget(searchRow_);

  listSection_ = new QVBoxLayout;
  listSection_->setContentsMargins(0, 0, 0, 0);
  listSection_->setSpacing(Spacing::lg);
  content->addLayout(listSection_);
  content->addStretch(1);

  connect(vm_.get(), &MemoryViewModel::entriesChanged, this, &MemoryTabView::rebuildList);
  connect(vm_.get(), &MemoryViewModel::searchQueryChanged, this, [this] {
    // The field shows the model's query, whoever set it.
    if (searchField_->text() != vm_->searchQuery()) searchField_->setText(vm_->searchQuery());
    rebuildList();
  });
  connect(vm_.get(), &MemoryViewModel::sortOptionChanged, this, &MemoryTabView::rebuildList);
  rebuildList();
}

// The sheet's save callback holds a plain pointer to this view and uses vm_. Deleting the sheet
// here, while the members still exist, keeps that callback from outliving them; with no sheet the
// pointer is null and nothing happens.
MemoryTabView::~MemoryTabView() { delete memorySheetRef_.data(); }

void MemoryTabView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, for example when a minimised window is
  // restored. It neither reloads the model nor counts as another view of the tab.
  if (event->spontaneous()) return;
  vm_->load();
  Telemetry::trackEvent(EventType::memoryTabViewed);
}

QList<MemoryListRow*> MemoryTabView::rows() const {
  // Rows are found as direct children of the card, in line with the parent that rebuildList()
  // gives them. An empty state has no card and gives an empty list.
  return listCard_ ? listCard_->findChildren<MemoryListRow*>(Qt::FindDirectChildrenOnly) : QList<MemoryListRow*>{};
}

void MemoryTabView::rebuildList() {
  // Built afresh from the model: the list, its search and its order are
  // always the model's.
  for (QWidget* old : {listCard_, static_cast<QWidget*>(emptyState_), examples_}) {
    if (!old) continue;
    // Deletion waits for the event loop, so the old widgets are hidden first; a layout leaves out
    // hidden widgets, and old and new content are never shown together.
    old->hide();
    old->deleteLater();
  }
  // Cleared before anything new is built, since only one branch below is taken and the pointers of
  // the others must not refer to widgets about to be deleted.
  listCard_ = nullptr;
  emptyState_ = nullptr;
  examples_ = nullptr;

  const QList<MemoryEntry> shown = vm_->displayedEntries();
  if (!shown.isEmpty()) {
    auto* card = new ZovedCard;
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const QString query = vm_->searchQuery();
    for (qsizetype i = 0; i < shown.size(); ++i) {
      const MemoryEntry& entry = shown[i];
      if (i > 0) rows->addWidget(new ZovedDivider(Spacing::lg));
      // Both callbacks copy the entry, because the list it is read from ends with this function
      // while the row lives on. The card is passed as the parent for rows() and for the row's
      // clipping.
      rows->addWidget(new MemoryListRow(
          entry, query, [this, entry] { presentEditor(MemoryEditorMode::edit(entry)); },
          // The list is rebuilt at once; the old rows go later, so the
          // asking button outlives its click.
          [this, entry] { vm_->deleteEntry(entry); },
          card));
    }
    listCard_ = card;
    listSection_->addWidget(card);
    return;
  }
  // Nothing is shown, but for one of two reasons: there are no memories at all, which brings up
  // the examples, or the search has hidden the existing ones.
  if (vm_->entries().isEmpty()) {
    emptyState_ = new ZovedEmptyState("brain.head.profile", QStringLiteral("No memories yet"),
                                      QStringLiteral("Tap Add new to create a cue and the text Zoved should paste."));
    emptyState_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    listSection_->addWidget(emptyState_);
    examples_ = memoryExamplesTip();
    listSection_->addWidget(examples_);
  } else {
    emptyState_ = new ZovedEmptyState("brain.head.profile", QStringLiteral("No matches"),
                                      QStringLiteral("Try a different search."));
    emptyState_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    listSection_->addWidget(emptyState_);
  }
}

// Switches only the visibility of the field. The model's query is not touched, so the list stays
// as it was filtered.
void MemoryTabView::toggleSearch() {
  const bool wasShown = searchExpanded_;
  searchExpanded_ = !searchExpanded_;
  searchRow_->setVisible(searchExpanded_);
  updateSearchToggle();
  if (wasShown) {
    searchField_->clearFocus();
  } else {
    // Once the field is on screen.
    QTimer::singleShot(0, searchField_, [field = QPointer<QLineEdit>(searchField_)] {
      if (field && field->isVisible()) field->setFocus(Qt::OtherFocusReason);
    });
  }
  Telemetry::trackEvent(EventType::memorySearchToggled, {{QStringLiteral("search_visible"), searchExpanded_}});
}

void MemoryTabView::updateSearchToggle() {
  // The cast holds because the constructor stores a ToolbarSymbolButton in searchToggle_; a
  // different button class there would need a change here too.
  static_cast<ToolbarSymbolButton*>(searchToggle_)
      ->setColor(searchExpanded_ ? ColorToken::textPrimary : ColorToken::textTertiary);
}

void MemoryTabView::chooseSort(MemorySortOption option) {
  // The list is not rebuilt here: the model's sortOptionChanged signal does that.
  vm_->setSortOption(option);
  Telemetry::trackEvent(EventType::memorySortChanged, {{QStringLiteral("sort"), MemorySort::rawValue(option)}});
}

void MemoryTabView::presentEditor(const MemoryEditorMode& mode) {
  Telemetry::trackEvent(EventType::memoryEditorOpened, {{QStringLiteral("mode"), mode.tag()}});
  // A copy of the entry, because the save callback runs long after the mode reference has ended.
  // Its presence also decides whether a save updates that id or adds a new memory.
  const std::optional<MemoryEntry> edited = mode.entry;
  auto* sheet = new MemoryEditorSheet(mode, [this, edited](const QString& cue, const QString& expansion) {
    return edited ? vm_->update(edited->id, cue, expansion) : vm_->add(cue, expansion);
  });
  // A new editor replaces the one referenced before.
  if (memorySheetRef_) memorySheetRef_->deleteLater();
  // The sheet is created without a parent, so this reference is how the view and its destructor
  // reach it until the completion below lets go.
  memorySheetRef_ = sheet;

  QWidget* host = NewDashboardWindowController::shared().window();
  // The dashboard's window comes first; if it is missing or hidden, the application's active
  // window carries the sheet instead.
  if (!host || !host->isVisible()) host = QApplication::activeWindow();
  if (!host) return;
  const QPointer<MemoryTabView> self(this);
  sheet->present(host, [self, sheet = QPointer<MemoryEditorSheet>(sheet)] {
    if (!sheet) return;
    // Cleared only if it still points to this sheet, as a newer editor may have taken its place.
    // Both pointers are guarded because the view or the sheet can be gone before the completion
    // runs.
    if (self && self->memorySheetRef_ == sheet) self->memorySheetRef_ = nullptr;
    // Deletion is deferred because the completion is handed to the sheet itself and may run inside
    // one of its methods.
    sheet->deleteLater();
  });
}
