#include "meetings/chat/meet_markdown_blocks.h"
#include "meetings/chat/meet_markdown_inline.h"

#include "tests/support/qt_printers.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <ostream>

using MeetMarkdownStyler::Block;
using Kind = MeetMarkdownStyler::Block::Kind;

namespace MeetMarkdownStyler {
void PrintTo(const Block& b, std::ostream* out) {
  *out << "{kind " << static_cast<int>(b.kind) << " level " << b.level << " marker '" << b.marker.toStdString()
       << "' depth " << b.depth << " text '" << b.text.toStdString() << "' cells [" << b.cells.join('|').toStdString()
       << "]}";
}
}  // namespace MeetMarkdownStyler

namespace MeetMarkdownInline {
void PrintTo(const Run& r, std::ostream* out) {
  *out << "{'" << r.text.toStdString() << "'" << (r.emphasis ? " em" : "") << (r.strong ? " strong" : "")
       << (r.code ? " code" : "") << (r.strikethrough ? " strike" : "")
       << (r.link ? " link=" + r.link->toStdString() : std::string()) << "}";
}
}  // namespace MeetMarkdownInline

namespace {

Block heading(int level, QString text) { return Block{.kind = Kind::heading, .text = std::move(text), .level = level}; }
Block item(QString marker, int depth, QString text) {
  return Block{.kind = Kind::item, .text = std::move(text), .marker = std::move(marker), .depth = depth};
}
Block bullet(int depth, QString text) { return item(QStringLiteral("\u2022"), depth, std::move(text)); }
Block row(QStringList cells) { return Block{.kind = Kind::tableRow, .cells = std::move(cells)}; }
Block paragraph(QString text) { return Block{.kind = Kind::paragraph, .text = std::move(text)}; }
Block quote(QString text) { return Block{.kind = Kind::quote, .text = std::move(text)}; }

// One line, read alone: the block it gives, or none.
TEST(MeetMarkdownBlocksTest, EachLineIsReadAsOneBlock) {
  struct Case {
    const char* line;
    std::optional<Block> block;
  };
  const Case cases[] = {
      // rules: one character kind, three or more, nothing else
      {"---", std::nullopt},
      {"  *****  ", std::nullopt},
      {"___", std::nullopt},
      {"- - -", bullet(0, "- -")},
      {"--", paragraph("--")},
      {"-*-", paragraph("-*-")},
      // headings
      {"# One", heading(1, "One")},
      {"## Two", heading(2, "Two")},
      {"### Three", heading(3, "Three")},
      {"   ## Indented", heading(2, "Indented")},
      {"##  Spaced", heading(2, " Spaced")},
      {"#### Four", paragraph("#### Four")},
      {"#NoSpace", paragraph("#NoSpace")},
      // bullets and their depth
      {"- dash", bullet(0, "dash")},
      {"* star", bullet(0, "star")},
      {"+ plus", bullet(0, "plus")},
      {" - one space", bullet(0, "one space")},
      {"  - two spaces", bullet(1, "two spaces")},
      {"    - four spaces", bullet(1, "four spaces")},
      {"        - eight spaces", bullet(2, "eight spaces")},
      {"\t\t- two tabs", bullet(2, "two tabs")},
      {"            - twelve spaces", bullet(3, "twelve spaces")},
      {"\t\t\t- three tabs", bullet(3, "three tabs")},
      {"                    - twenty spaces", bullet(3, "twenty spaces")},
      // numbered items
      {"1. first", item("1.", 0, "first")},
      {"1) paren", item("1.", 0, "paren")},
      {"12. twelve", item("12.", 0, "twelve")},
      {"123. three digits", item("123.", 0, "three digits")},
      {"1234. four digits", paragraph("1234. four digits")},
      {"1.no space", paragraph("1.no space")},
      {"  2. nested", item("2.", 1, "nested")},
      {"\u0663. Arabic-Indic", item("\u0663.", 0, "Arabic-Indic")},
      // quotes
      {"> quoted **text**", quote("quoted **text**")},
      {">joined", paragraph(">joined")},
      // tables
      {"| a | b |", row({"a", "b"})},
      {"|a||b|", row({"a", "b"})},
      {"| only |", row({"only"})},
      {"| a | b", row({"a", "b"})},
      {"||", paragraph("||")},
      {"|---|:--:|", std::nullopt},
      {"| - | - |", std::nullopt},
      {"|::|", row({"::"})},
      {"a | b | c", paragraph("a | b | c")},
      // paragraphs keep inline markdown and inner spaces
      {"  plain  *text*  ", paragraph("plain  *text*")},
      {"", std::nullopt},
      {" \t ", std::nullopt},
  };
  for (const Case& c : cases) {
    const QList<Block> got = MeetMarkdownStyler::parse(QString::fromUtf8(c.line));
    if (!c.block) {
      EXPECT_TRUE(got.isEmpty()) << '"' << c.line << "\" gave " << ::testing::PrintToString(got);
    } else {
      ASSERT_EQ(got.size(), 1) << c.line;
      EXPECT_EQ(got.front(), *c.block) << c.line;
    }
  }
}

TEST(MeetMarkdownBlocksTest, LinesAreSplitAtEveryLineBreakAndIdsCountTheBlocks) {
  const QString text = QStringLiteral(
      "# Notes\r\n\n"
      "| Owner | Task |\n"
      "|-------|------|\n"
      "| Ada | ship |\u2028"
      "first line\u0085second line\u2029"
      "---\n\n"
      "- done\x0b> said\x0c"
      "last");
  const QList<Block> got = MeetMarkdownStyler::parse(text);
  const QList<Block> want = {heading(1, "Notes"), row({"Owner", "Task"}), row({"Ada", "ship"}),
                             paragraph("first line"), paragraph("second line"), bullet(0, "done"), quote("said"),
                             paragraph("last")};
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
  for (int i = 0; i < got.size(); ++i) {
    Block expected = want[i];
    expected.id = i;
    EXPECT_EQ(got[i], expected);
  }
  EXPECT_TRUE(MeetMarkdownStyler::parse(QStringLiteral("\n\n***\n   \n")).isEmpty());
}

TEST(MeetMarkdownBlocksTest, TheCacheServesRepeatsAndEmptiesWholeBeforeThe65thText) {
  const QString seen = QStringLiteral("# cached %1").arg(QUuid::createUuid().toString());
  EXPECT_EQ(MeetMarkdownStyler::blocks(seen), MeetMarkdownStyler::parse(seen));
  const int afterFirst = MeetMarkdownStyler::cachedTextCount();
  EXPECT_EQ(MeetMarkdownStyler::blocks(seen), MeetMarkdownStyler::parse(seen));
  EXPECT_EQ(MeetMarkdownStyler::cachedTextCount(), afterFirst) << "a repeat is not stored again";

  for (int n = afterFirst; n < 64; ++n) MeetMarkdownStyler::blocks(QStringLiteral("- text %1 %2").arg(n).arg(seen));
  EXPECT_EQ(MeetMarkdownStyler::cachedTextCount(), 64);
  const QString sixtyFifth = QStringLiteral("> the 65th");
  EXPECT_EQ(MeetMarkdownStyler::blocks(sixtyFifth), QList<Block>{quote("the 65th")});
  EXPECT_EQ(MeetMarkdownStyler::cachedTextCount(), 1);
}

using InlineRun = MeetMarkdownInline::Run;

InlineRun text(QString t) { return InlineRun{.text = std::move(t)}; }
InlineRun em(QString t) { return InlineRun{.text = std::move(t), .emphasis = true}; }
InlineRun strong(QString t) { return InlineRun{.text = std::move(t), .strong = true}; }
InlineRun code(QString t) { return InlineRun{.text = std::move(t), .code = true}; }
InlineRun strike(QString t) { return InlineRun{.text = std::move(t), .strikethrough = true}; }
InlineRun link(QString t, QString address) { return InlineRun{.text = std::move(t), .link = std::move(address)}; }

// Runs whose attributes match are joined, so cases do not depend on where
// the parser happened to cut the text.
QList<InlineRun> joined(const QList<InlineRun>& runs) {
  QList<InlineRun> out;
  for (const InlineRun& r : runs) {
    EXPECT_FALSE(r.text.isEmpty());
    InlineRun bare = r;
    if (!out.isEmpty()) {
      InlineRun last = out.back();
      last.text = bare.text;
      if (last == bare) {
        out.back().text += r.text;
        continue;
      }
    }
    out << r;
  }
  return out;
}

TEST(MeetMarkdownInlineTest, InlineMarkupBecomesRunsAndEverythingElseStaysText) {
  struct Case {
    const char* source;
    QList<InlineRun> runs;
  };
  InlineRun strongEm = strong("both");
  strongEm.emphasis = true;
  InlineRun strongLink = link("site", "https://a.example");
  strongLink.strong = true;
  InlineRun codeLink = link("x()", "https://b.example");
  codeLink.code = true;
  const Case cases[] = {
      {"plain", {text("plain")}},
      {"a *b* c", {text("a "), em("b"), text(" c")}},
      {"a _b_ c", {text("a "), em("b"), text(" c")}},
      {"**bold** and __also__", {strong("bold"), text(" and "), strong("also")}},
      {"***both***", {strongEm}},
      {"*outer **inner** outer*",
       {em("outer "), InlineRun{.text = "inner", .emphasis = true, .strong = true}, em(" outer")}},
      {"`a *b* c` d", {code("a *b* c"), text(" d")}},
      {"`` a ` b ``", {code("a ` b")}},
      {"~~gone~~ ~one~", {strike("gone"), text(" "), strike("one")}},
      {"~~~three~~~", {text("~~~three~~~")}},
      {"[site](https://a.example) rest", {link("site", "https://a.example"), text(" rest")}},
      {"**[site](https://a.example)**", {strongLink}},
      {"[`x()`](https://b.example \"title\")", {codeLink}},
      {"<https://c.example/p?q=1>", {link("https://c.example/p?q=1", "https://c.example/p?q=1")}},
      {"<ada@example.com>", {link("ada@example.com", "mailto:ada@example.com")}},
      {"[file](file:///etc/passwd)", {link("file", "file:///etc/passwd")}},
      {"[outer [inner](a)](b)", {text("[outer "), link("inner", "a"), text("](b)")}},
      // malformed or unmatched markup stays as written
      {"**unclosed", {text("**unclosed")}},
      {"a * b * c", {text("a * b * c")}},
      {"snake_case_name", {text("snake_case_name")}},
      {"2*3*4", {text("2"), em("3"), text("4")}},
      {"`open", {text("`open")}},
      {"[text](no close", {text("[text](no close")}},
      {"[text] (space)", {text("[text] (space)")}},
      {"*a **b*", {text("*a *"), em("b")}},
      // block syntax inside a block is literal, and spaces stay
      {"# not a heading", {text("# not a heading")}},
      {"1. not a list", {text("1. not a list")}},
      {"  two  spaces  ", {text("  two  spaces  ")}},
      {"\\*escaped\\* &amp; &#x41; &bogus;", {text("*escaped* & A &bogus;")}},
  };
  for (const Case& c : cases) {
    QList<InlineRun> want;
    for (const InlineRun& r : c.runs) {
      if (!r.text.isEmpty()) want << r;
    }
    EXPECT_EQ(joined(MeetMarkdownInline::parse(QString::fromUtf8(c.source))), joined(want)) << c.source;
  }
  EXPECT_TRUE(MeetMarkdownInline::parse(QString()).isEmpty());
}

}  // namespace
