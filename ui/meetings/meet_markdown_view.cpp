#include "ui/meetings/meet_markdown_view.h"

#include "ui/kit/labels.h"
#include "ui/kit/theme.h"
#include "ui/meetings/meet_markdown_styling.h"

#include <QBoxLayout>
#include <QLabel>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <functional>

namespace {

using Block = MeetMarkdownStyler::Block;
using Kind = MeetMarkdownStyler::Block::Kind;

constexpr qreal kMdViewBody = 14;
constexpr qreal kMdViewLineSpacing = 6;
constexpr int kMdViewMarkerWidth = 14;
constexpr int kMdViewMarkerGap = 10;
const QString kMdViewSeparator = QStringLiteral("  \u00B7  ");

struct MdViewText {
  QString html;
  QString plain;
};

// One label's text, laid out by Qt from the formats the styler writes.
MdViewText mdViewText(const std::function<void(QTextCursor&)>& fill) {
  QTextDocument document;
  QTextCursor cursor(&document);
  QTextBlockFormat block;
  block.setLineHeight(kMdViewLineSpacing, QTextBlockFormat::LineDistanceHeight);
  cursor.setBlockFormat(block);
  fill(cursor);
  // Rich text underlines links by default; here the link colour alone marks them.
  QString html = document.toHtml();
  const QString style = QStringLiteral("<style type=\"text/css\">");
  const qsizetype at = html.indexOf(style);
  if (at >= 0) html.insert(at + style.size(), QStringLiteral("\na { text-decoration: none; }"));
  return {html, document.toPlainText()};
}

}  // namespace

MeetMarkdownView::MeetMarkdownView(const QString& markdown, QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, &MeetMarkdownView::restyle);
  setMarkdown(markdown);
}

void MeetMarkdownView::setMarkdown(const QString& markdown) {
  if (markdown == markdown_ && (!rows_.isEmpty() || markdown.isEmpty())) return;
  markdown_ = markdown;
  rebuild();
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

QLabel* MeetMarkdownView::makeLabel(QWidget* parent) {
  auto* label = new HeightKeepingLabel<QLabel>(parent);
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Selectable and copyable with the mouse and the keyboard; links reachable
  // with Tab and opened here, never by Qt for any scheme.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                 Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  label->setOpenExternalLinks(false);
  connect(label, &QLabel::linkActivated, label,
          [](const QString& link) { MeetMarkdownStyler::openLink(QUrl(link)); });
  return label;
}

void MeetMarkdownView::rebuild() {
  for (const Row& row : std::as_const(rows_)) delete row.widget;
  rows_.clear();
  blocks_ = MeetMarkdownStyler::blocks(markdown_);
  for (qsizetype i = 0; i < blocks_.size(); ++i) {
    const Block& block = blocks_[i];
    Row row;
    row.widget = new QWidget(this);
    row.widget->setObjectName(QStringLiteral("markdownRow%1").arg(i));
    auto* line = new QHBoxLayout(row.widget);
    line->setSpacing(kMdViewMarkerGap);
    line->setContentsMargins(qRound(leadingPadding(block)), i == 0 ? 0 : qRound(topPadding(block)), 0, 0);
    if (block.kind == Kind::item) {
      row.marker = new QLabel(block.marker, row.widget);
      row.marker->setTextFormat(Qt::PlainText);
      row.marker->setMinimumWidth(kMdViewMarkerWidth);
      row.marker->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      row.marker->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
      line->addWidget(row.marker, 0, Qt::AlignTop);
    }
    row.text = makeLabel(row.widget);
    line->addWidget(row.text, 1);
    column_->addWidget(row.widget);
    rows_ << row;
  }
  restyle();
}

void MeetMarkdownView::restyle() {
  using MeetMarkdownStyler::Look;
  const Look look = Look::screen(Theme::shared().appearance());
  const QColor label = MeetMarkdownStyler::color(SystemColor::Label, look);
  const QColor secondary = MeetMarkdownStyler::color(SystemColor::SecondaryLabel, look);
  const QColor tertiary = MeetMarkdownStyler::color(SystemColor::TertiaryLabel, look);
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    const Block& block = blocks_[i];
    const Row& row = rows_[i];
    const qreal size = textSize(block);
    const QFont::Weight weight = textWeight(block);
    MdViewText text;
    if (block.kind == Kind::tableRow) {
      text = mdViewText([&](QTextCursor& cursor) {
        MeetMarkdownStyler::insertInline(cursor, block.cells.front(), size, QFont::DemiBold, label, look);
        if (block.cells.size() > 1) {
          QTextCharFormat separator;
          separator.setFont(MeetMarkdownStyler::font(size, QFont::Normal, look), QTextCharFormat::FontPropertiesAll);
          separator.setForeground(tertiary);
          cursor.insertText(kMdViewSeparator, separator);
          // The other cells as one text: their separators take the label
          // colour, and inline markdown reads across them.
          MeetMarkdownStyler::insertInline(cursor, block.cells.mid(1).join(kMdViewSeparator), size, QFont::Normal,
                                           label, look);
        }
      });
    } else {
      const QColor color = block.kind == Kind::quote ? secondary : label;
      text = mdViewText([&](QTextCursor& cursor) {
        MeetMarkdownStyler::insertInline(cursor, block.text, size, weight, color, look);
      });
    }
    row.text->setText(text.html);
    static_cast<HeightKeepingLabel<QLabel>*>(row.text)->forgetHeights();
    row.text->setAccessibleName(text.plain);
    // One Tab stop for the whole text, its first block, and one more for a
    // block with a link; every block stays selectable with the mouse, and
    // with the keys once clicked.
    const bool hasLink = text.html.contains(QStringLiteral("<a href="));
    row.text->setFocusPolicy(i == 0 || hasLink ? Qt::StrongFocus : Qt::ClickFocus);
    if (row.marker) {
      row.marker->setFont(MeetMarkdownStyler::font(size, QFont::Normal, look));
      QPalette palette = row.marker->palette();
      palette.setColor(QPalette::WindowText, tertiary);
      row.marker->setPalette(palette);
      row.marker->setAccessibleName(block.marker);
    }
  }
}
