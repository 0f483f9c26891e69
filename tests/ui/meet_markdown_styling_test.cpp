/*
 * Checks how MeetMarkdownStyler turns markdown into a QTextDocument: the character and paragraph
 * formats it leaves there, the colours per appearance, and which link addresses open. Most tests
 * build a document with mdStyleAttributed, look up a run by its exact text with mdStyleFormatOf
 * and compare that format with the expected one. Lookups go by Qt's text fragments, so an expected
 * text has to end where the formatting changes, not where a word ends.
 */
#include "ui/kit/fonts.h"
#include "ui/meetings/meet_markdown_styling.h"

#include "tests/support/opened_links.h"
#include "tests/support/qt_printers.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <vector>

namespace {

using MeetMarkdownStyler::Look;

struct MdStylePiece {
  int block;
  QString text;
  QTextCharFormat format;
};

// A fragment is a run of characters in one format, so neighbours with equal formats come back as
// one piece. An empty block adds no piece but still counts in `index`.
std::vector<MdStylePiece> mdStylePieces(const QTextDocument& document) {
  std::vector<MdStylePiece> out;
  int index = 0;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next(), ++index) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.isValid()) out.push_back({index, fragment.text(), fragment.charFormat()});
    }
  }
  return out;
}

// The format of the piece that holds exactly `text`.
QTextCharFormat mdStyleFormatOf(const QTextDocument& document, const QString& text) {
  // The first match wins: of the two separators in a three-cell row, the later one is not looked
  // at. Spaces count, so "Call " is found and "Call" is not.
  for (const MdStylePiece& p : mdStylePieces(document)) {
    if (p.text == text) return p.format;
  }
  // This failure doesn't stop the test. The caller goes on with a default format, so its own
  // expectations may fail as well.
  ADD_FAILURE() << "no piece " << text.toStdString();
  return {};
}

// A QTextDocument can be neither copied nor moved, so the pointer is what lets a helper return
// one. References taken from `document` last as long as this struct does.
struct MdStyled {
  std::unique_ptr<QTextDocument> document = std::make_unique<QTextDocument>();
};

MdStyled mdStyleAttributed(const QString& markdown, const Look& look = Look{}) {
  MdStyled out;
  QTextCursor cursor(out.document.get());
  MeetMarkdownStyler::insertAttributed(cursor, markdown, look);
  return out;
}

QColor mdStyleLight(SystemColor role) { return systemColor(role, Appearance::Light); }

TEST(MeetMarkdownStylingTest, InlineRunsTakeTheirFacesSizesAndColours) {
  const MdStyled styled = mdStyleAttributed(
      QStringLiteral("Call `run()` **now**, *maybe* ~~never~~ [docs](https://docs.example/a)\n"
                     "## Plan **firm**\n"
                     "# Top **bold**"));
  const QTextDocument& doc = *styled.document;
  const Fonts& fonts = Fonts::shared();

  const QTextCharFormat body = mdStyleFormatOf(doc, QStringLiteral("Call "));
  EXPECT_EQ(body.font().pointSizeF(), 13);
  EXPECT_EQ(body.font().weight(), QFont::Normal);
  EXPECT_EQ(body.foreground().color(), mdStyleLight(SystemColor::Label));
  // The family is compared when Fonts reports one; an empty name skips the check.
  if (!fonts.textFamily().isEmpty()) {
    EXPECT_EQ(body.font().families().value(0), fonts.textFamily());
  }

  const QTextCharFormat code = mdStyleFormatOf(doc, QStringLiteral("run()"));
  EXPECT_EQ(code.font().pointSizeF(), 12) << "one point under the text around it";
  EXPECT_EQ(code.font().weight(), QFont::Normal);
  if (!fonts.monospaceFamily().isEmpty()) {
    EXPECT_EQ(code.font().families().value(0), fonts.monospaceFamily());
  }
  EXPECT_NE(code.font().families().value(0), body.font().families().value(0));

  // Strong is relative to the text around it: Normal rises to DemiBold in a paragraph, DemiBold to
  // Bold in a level-2 heading.
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("now")).font().weight(), QFont::DemiBold) << "strong in a paragraph";
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("firm")).font().weight(), QFont::Bold) << "strong in a level-2 heading";
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("Plan ")).font().weight(), QFont::DemiBold);
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("Plan ")).font().pointSizeF(), 15);
  // Strong adds nothing to a heading that is already Bold, so both runs share a format and merge
  // into the single piece "Top bold".
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("Top bold")).font().weight(), QFont::Bold) << "strong in a bold heading";
  EXPECT_TRUE(mdStyleFormatOf(doc, QStringLiteral("maybe")).font().italic());
  EXPECT_FALSE(mdStyleFormatOf(doc, QStringLiteral("now")).font().italic());
  EXPECT_TRUE(mdStyleFormatOf(doc, QStringLiteral("never")).font().strikeOut());

  const QTextCharFormat link = mdStyleFormatOf(doc, QStringLiteral("docs"));
  EXPECT_TRUE(link.isAnchor());
  EXPECT_EQ(link.anchorHref(), QStringLiteral("https://docs.example/a"));
  EXPECT_EQ(link.foreground().color(), mdStyleLight(SystemColor::Link));
  EXPECT_FALSE(body.isAnchor());
  EXPECT_EQ(doc.toPlainText(), QStringLiteral("Call run() now, maybe never docs\nPlan firm\nTop bold"));
}

TEST(MeetMarkdownStylingTest, EachBlockIsAParagraphWithItsSpacingAndHangingIndent) {
  const MdStyled styled = mdStyleAttributed(QStringLiteral(
      "# H1\n## H2\n### H3\n- item\n    - deeper\n3) third\n| Name | Role | Team |\n|---|---|---|\n| Solo |\n"
      "Para\n> Quote"));
  const QTextDocument& doc = *styled.document;
  struct Want {
    const char* text;
    qreal spaceBefore;
    qreal firstLineIndent;
  };
  // Eleven source lines give ten rows, as the table's delimiter line makes no paragraph. "3)" is
  // shown as "3.", and the nested item starts 16 further in than its parent, at 30.
  const Want want[] = {
      {"H1", 18, 0},
      {"H2", 16, 0},
      {"H3", 12, 0},
      {"\u2022  item", 4, 14},
      {"\u2022  deeper", 4, 30},
      {"3.  third", 4, 14},
      {"Name  \u00B7  Role  \u00B7  Team", 4, 14},
      {"Solo", 4, 14},
      {"Para", 6, 0},
      {"Quote", 6, 14},
  };
  // The count must match before the loop, which steps through blocks and rows together.
  ASSERT_EQ(doc.blockCount(), static_cast<int>(std::size(want))) << doc.toPlainText().toStdString();
  QTextBlock block = doc.begin();
  for (const Want& w : want) {
    SCOPED_TRACE(w.text);
    EXPECT_EQ(block.text(), QString::fromUtf8(w.text));
    const QTextBlockFormat format = block.blockFormat();
    EXPECT_EQ(format.topMargin(), w.spaceBefore);
    // Wrapped lines sit 16 further in than the first line, in every kind.
    EXPECT_EQ(format.leftMargin() + format.textIndent(), w.firstLineIndent);
    // The hanging indent comes from a negative textIndent: for the nested item, leftMargin 46 and
    // textIndent -16 put the first line at 30.
    EXPECT_EQ(format.leftMargin(), w.firstLineIndent + 16);
    // With this type the height is a distance added between lines. Under another type the same 2
    // would mean something else.
    EXPECT_EQ(format.lineHeightType(), QTextBlockFormat::LineDistanceHeight);
    EXPECT_EQ(format.lineHeight(), 2);
    block = block.next();
  }

  // The bullet and its two spaces form a piece of their own because their colour differs from the
  // item's text.
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("\u2022  ")).foreground().color(), mdStyleLight(SystemColor::SecondaryLabel));
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("Name")).font().weight(), QFont::DemiBold);
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("Role")).font().weight(), QFont::Normal);
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("  \u00B7  ")).foreground().color(), mdStyleLight(SystemColor::TertiaryLabel));
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("Solo")).font().weight(), QFont::DemiBold) << "a one-cell row";
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("Quote")).foreground().color(), mdStyleLight(SystemColor::SecondaryLabel));
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("H1")).font().pointSizeF(), 17);
  EXPECT_EQ(mdStyleFormatOf(doc, QStringLiteral("H3")).font().pointSizeF(), 13);
}

TEST(MeetMarkdownStylingTest, NothingToShowLeavesTheDocumentEmpty) {
  // Blank lines and rules produce no block. An empty QTextDocument still has one empty paragraph,
  // so isEmpty() would turn false if even a paragraph break were inserted.
  for (const char* markdown : {"", "\n\n", "---\n\n***\n  \n"}) {
    EXPECT_TRUE(mdStyleAttributed(QString::fromUtf8(markdown)).document->isEmpty()) << markdown;
  }
}

TEST(MeetMarkdownStylingTest, PaperIsLightAndInPointsTheScreenFollowsTheAppearance) {
  const Look paper = Look::print();
  EXPECT_EQ(paper.appearance, Appearance::Light);
  EXPECT_EQ(MeetMarkdownStyler::font(13, QFont::Normal, paper).pointSizeF(), 13);

  const MdStyled dark = mdStyleAttributed(QStringLiteral("> said [it](mailto:a@b.example)"), Look::screen(Appearance::Dark));
  EXPECT_EQ(mdStyleFormatOf(*dark.document, QStringLiteral("said ")).foreground().color(),
            systemColor(SystemColor::SecondaryLabel, Appearance::Dark));
  EXPECT_EQ(mdStyleFormatOf(*dark.document, QStringLiteral("it")).foreground().color(),
            systemColor(SystemColor::Link, Appearance::Dark));
  // If both appearances had the same link colour, the dark check above would pass even with the
  // appearance ignored.
  EXPECT_NE(systemColor(SystemColor::Link, Appearance::Dark), mdStyleLight(SystemColor::Link));
}

TEST(MeetMarkdownStylingTest, LinksOfAnySchemeAreStyledButOnlyWebAndMailOpen) {
  struct Case {
    const char* address;
    bool opens;
  };
  // QUrl lowercases the scheme, so "HTTP" counts as http. The last two addresses have no scheme at
  // all and must be refused.
  const Case cases[] = {
      {"https://example.com/a", true}, {"HTTP://example.com", true}, {"mailto:ada@example.com", true},
      {"file:///etc/passwd", false},   {"javascript:alert(1)", false}, {"zoved://activate?token=x", false},
      {"relative/path", false},        {"", false},
  };
  OpenedLinks opened({QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("mailto"),
                      QStringLiteral("file"), QStringLiteral("zoved")});
  for (const Case& c : cases) {
    const QUrl url(QString::fromUtf8(c.address));
    EXPECT_EQ(MeetMarkdownStyler::mayOpenLink(url), c.opens) << c.address;
    // `opened` collects across the cases, so each one is measured against the size just before it:
    // an address that opens adds one, a refused one adds nothing.
    const qsizetype before = opened.urls.size();
    EXPECT_EQ(MeetMarkdownStyler::openLink(url), c.opens) << c.address;
    EXPECT_EQ(opened.urls.size(), before + (c.opens ? 1 : 0)) << c.address;
  }
  // Refusal happens on opening, not on styling: a file link keeps its address and the link colour.
  const MdStyled styled = mdStyleAttributed(QStringLiteral("[local](file:///etc/passwd)"));
  EXPECT_EQ(mdStyleFormatOf(*styled.document, QStringLiteral("local")).anchorHref(), QStringLiteral("file:///etc/passwd"));
  EXPECT_EQ(mdStyleFormatOf(*styled.document, QStringLiteral("local")).foreground().color(), mdStyleLight(SystemColor::Link));
}

}  // namespace
