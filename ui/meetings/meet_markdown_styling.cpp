/*
 * Writes markdown blocks into a QTextDocument as formatted paragraphs through a QTextCursor.
 * insertAttributed sets each paragraph's margins and line distance from the per-kind spacing and
 * indent, then passes its text to insertInline, which inserts one formatted run after another.
 * Measures stay in design points until they are put into a format, where the Look's fontScale
 * applies to fonts and its lengthScale to distances. Two helpers decide which links may be opened
 * and open them.
 */
#include "ui/meetings/meet_markdown_styling.h"

#include "meetings/chat/meet_markdown_inline.h"
#include "ui/kit/fonts.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

// Exported by QtGui without a public header to declare it. It has to stand outside the namespace,
// or it would name another function.
Q_GUI_EXPORT int qt_defaultDpiY();

namespace MeetMarkdownStyler {

namespace {

using Kind = Block::Kind;

constexpr qreal kMdStyleBody = 13;
constexpr qreal kMdStyleLineSpacing = 2;
constexpr qreal kMdStyleWrapExtra = 16;
const QString kMdStyleRowSeparator = QStringLiteral("  \u00B7  ");

QTextCharFormat mdStyleFormat(const QFont& font, const QColor& color) {
  QTextCharFormat format;
  // Sets every font property, so nothing is left to be filled in from the document's default font.
  format.setFont(font, QTextCharFormat::FontPropertiesAll);
  format.setForeground(color);
  return format;
}

}  // namespace

// Font sizes are points already and keep scale 1; only lengths are converted. At a default of 96
// DPI the factor is 96 / 72 = 1.33, so a space of 18 points becomes 24 units.
Look Look::print() {
  // QTextDocument's lengths are pixels of Qt's default resolution, scaled to
  // the paint device when laid out on one.
  return Look{Appearance::Light, 1.0, qt_defaultDpiY() / 72.0, true};
}

Look Look::screen(Appearance appearance) {
  // As the kit's type styles: logical pixels through the screen's logical DPI.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  // At 96 DPI the font scale is 72 / 96 = 0.75: a size of 13 becomes 9.75 points, which is 13
  // pixels again on that screen. The inner test keeps a DPI of zero from dividing.
  return Look{appearance, 72.0 / (dpi > 0 ? dpi : 96.0), 1.0};
}

QColor color(SystemColor role, const Look& look) { return systemColor(role, look.appearance); }

QFont font(qreal size, QFont::Weight weight, const Look& look, bool monospaced) {
  const Fonts& fonts = Fonts::shared();
  QFont font = QGuiApplication::font();
  const QString& family = monospaced ? fonts.monospaceFamily() : fonts.textFamily();
  // Without a kit family, text stays in the application font's family, while code still asks for a
  // monospaced one.
  if (!family.isEmpty()) {
    font.setFamilies({family});
  } else if (monospaced) {
    font.setFamilies({QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
  }
  font.setPointSizeF(size * look.fontScale);
  font.setWeight(weight);
  // The font starts as a copy of the application's, so its slant is reset here like its weight
  // above.
  font.setItalic(false);
  font.setStyleStrategy(look.plainGlyphs ? QFont::StyleStrategy(QFont::PreferAntialias | QFont::PreferNoShaping)
                                         : QFont::PreferAntialias);
  return font;
}

void insertInline(QTextCursor& cursor, const QString& text, qreal size, QFont::Weight weight, const QColor& color,
                  const Look& look, qsizetype maxRuns) {
  const QList<MeetMarkdownInline::Run> runs = MeetMarkdownInline::parse(text);
  if (runs.isEmpty()) {
    cursor.insertText(text, mdStyleFormat(font(size, weight, look), color));
    return;
  }
  // Strong text has to stand out from its surroundings: Normal goes to DemiBold, DemiBold to Bold.
  // In text that is Bold already it makes no difference.
  const QFont::Weight strongWeight = weight == QFont::Normal ? QFont::DemiBold : QFont::Bold;
  // A negative maxRuns styles all runs. With 5 runs and a maxRuns of 3, three are styled and the
  // last two are joined below.
  const qsizetype styled = maxRuns < 0 ? runs.size() : std::min(maxRuns, runs.size());
  for (qsizetype i = 0; i < styled; ++i) {
    const MeetMarkdownInline::Run& run = runs[i];
    QFont face;
    // Code drops strong and emphasis, but strikethrough and links are applied after this choice
    // and so reach code as well.
    if (run.code) {
      face = font(size - 1, QFont::Normal, look, true);
    } else {
      face = font(size, run.strong ? strongWeight : weight, look);
      face.setItalic(run.emphasis);
    }
    face.setStrikeOut(run.strikethrough);
    QTextCharFormat format = mdStyleFormat(face, color);
    if (run.link) {
      format.setAnchor(true);
      format.setAnchorHref(*run.link);
      // Qualified because the parameter `color` hides the function of that name.
      format.setForeground(MeetMarkdownStyler::color(SystemColor::Link, look));
      format.setFontUnderline(false);
    }
    cursor.insertText(run.text, format);
  }
  if (styled == runs.size()) return;
  // One insertion for all the remaining runs keeps long text cheap; links among them lose their
  // address and code its face.
  QString rest;
  for (qsizetype i = styled; i < runs.size(); ++i) rest += runs[i].text;
  cursor.insertText(rest, mdStyleFormat(font(size, weight, look), color));
}

qreal size(const Block& block) {
  if (block.kind != Kind::heading) return kMdStyleBody;
  if (block.level == 1) return 17;
  if (block.level == 2) return 15;
  // Deeper headings have the body's size and differ from it by weight and space only.
  return 13;
}

QFont::Weight weight(const Block& block) {
  if (block.kind != Kind::heading) return QFont::Normal;
  return block.level == 1 ? QFont::Bold : QFont::DemiBold;
}

qreal spacingBefore(const Block& block) {
  // With no default case the compiler can warn when a Kind is left out; the return at the end
  // covers any other value.
  switch (block.kind) {
    case Kind::heading:
      return block.level == 1 ? 18 : block.level == 2 ? 16 : 12;
    case Kind::item:
    case Kind::tableRow:
      return 4;
    case Kind::paragraph:
    case Kind::quote:
      return 6;
  }
  return 6;
}

qreal indent(const Block& block) {
  switch (block.kind) {
    case Kind::item:
      // Depth 0 gives 14, depth 2 gives 14 + 32 = 46.
      return 14 + 16 * block.depth;
    case Kind::tableRow:
    case Kind::quote:
      return 14;
    case Kind::heading:
    case Kind::paragraph:
      return 0;
  }
  return 0;
}

void insertAttributed(QTextCursor& cursor, const QString& markdown, const Look& look) {
  insertAttributed(cursor, blocks(markdown), look);
}

void insertAttributed(QTextCursor& cursor, const QList<Block>& list, const Look& look) {
  const QColor label = color(SystemColor::Label, look);
  const QColor secondary = color(SystemColor::SecondaryLabel, look);
  const QColor tertiary = color(SystemColor::TertiaryLabel, look);
  const QTextCharFormat plainBody = mdStyleFormat(font(kMdStyleBody, QFont::Normal, look), label);
  // Groups all insertions into one edit and one undo step. It must be matched by endEditBlock, so
  // the loop may not return early.
  cursor.beginEditBlock();
  bool first = true;
  for (const Block& block : list) {
    QTextBlockFormat paragraph;
    paragraph.setTopMargin(spacingBefore(block) * look.lengthScale);
    // LineDistanceHeight adds this distance between lines instead of fixing their height.
    paragraph.setLineHeight(kMdStyleLineSpacing * look.lengthScale, QTextBlockFormat::LineDistanceHeight);
    // Qt indents the first line relative to the others: a hanging indent.
    paragraph.setLeftMargin((indent(block) + kMdStyleWrapExtra) * look.lengthScale);
    // For an item at depth 1 and scale 1 the indent is 30: the left margin is 46 and the first
    // line starts at 46 - 16 = 30, with wrapped lines at 46.
    paragraph.setTextIndent(-kMdStyleWrapExtra * look.lengthScale);
    if (first) {
      // The first block takes over the cursor's paragraph and replaces its format; inserting a new
      // one would leave the old paragraph above it.
      cursor.setBlockFormat(paragraph);
      cursor.setBlockCharFormat(plainBody);
      first = false;
    } else {
      cursor.insertBlock(paragraph, plainBody);
    }
    switch (block.kind) {
      case Kind::heading:
        insertInline(cursor, block.text, size(block), weight(block), label, look);
        break;
      case Kind::item: {
        QTextCharFormat marker = plainBody;
        marker.setForeground(secondary);
        cursor.insertText(block.marker + QStringLiteral("  "), marker);
        insertInline(cursor, block.text, kMdStyleBody, QFont::Normal, label, look);
        break;
      }
      case Kind::tableRow: {
        QTextCharFormat separator = plainBody;
        separator.setForeground(tertiary);
        // Cells become one line of text rather than a table: three cells get two separators, and
        // the first cell is semibold as the row's label.
        for (qsizetype i = 0; i < block.cells.size(); ++i) {
          if (i > 0) cursor.insertText(kMdStyleRowSeparator, separator);
          insertInline(cursor, block.cells[i], kMdStyleBody, i == 0 ? QFont::DemiBold : QFont::Normal, label, look);
        }
        break;
      }
      case Kind::paragraph:
        insertInline(cursor, block.text, kMdStyleBody, QFont::Normal, label, look);
        break;
      case Kind::quote:
        // The secondary colour is only the base; links inside the quote still take the link
        // colour.
        insertInline(cursor, block.text, kMdStyleBody, QFont::Normal, secondary, look);
        break;
    }
  }
  cursor.endEditBlock();
}

bool mayOpenLink(const QUrl& url) {
  // An address without a scheme, such as a relative path, has an empty one here and is refused.
  const QString scheme = url.scheme().toLower();
  return url.isValid() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

// False means either a refused scheme or a desktop that could not open the address; callers can't
// tell which.
bool openLink(const QUrl& url) {
  if (!mayOpenLink(url)) return false;
  return QDesktopServices::openUrl(url);
}

}  // namespace MeetMarkdownStyler
