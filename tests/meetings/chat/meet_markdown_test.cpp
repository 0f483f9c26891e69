/*
 * Checks the two stages that read meeting notes: the block parser, which cuts a text into
 * headings, items, quotes, table rows and paragraphs, and the inline parser, which turns the text
 * of one block into styled runs. Block texts keep their inline markup, so the second parser can
 * work on what the first one gives. Tables of cases fix the accepted syntax, and generated texts
 * check rules that must hold for any input. The cache in front of the block parser is shared by
 * the process, so its test measures from whatever count it finds.
 */
#include "meetings/chat/meet_markdown_blocks.h"
#include "meetings/chat/meet_markdown_inline.h"

#include "tests/support/qt_printers.h"

#include <QRandomGenerator>
#include <QUuid>

#include <gtest/gtest.h>

#include <ostream>

using MeetMarkdownStyler::Block;
using Kind = MeetMarkdownStyler::Block::Kind;

namespace MeetMarkdownStyler {
// It has to live in the namespace of Block, where the test library finds it by argument-dependent
// lookup. The id is not printed, so two blocks that differ only in id look alike in a failure
// message.
void PrintTo(const Block& b, std::ostream* out) {
  *out << "{kind " << static_cast<int>(b.kind) << " level " << b.level << " marker '" << b.marker.toStdString()
       << "' depth " << b.depth << " text '" << b.text.toStdString() << "' cells [" << b.cells.join('|').toStdString()
       << "]}";
}
}  // namespace MeetMarkdownStyler

namespace MeetMarkdownInline {
// An attribute is printed only when set, and a link that is present but empty still shows as "
// link=", which tells it from no link.
void PrintTo(const Run& r, std::ostream* out) {
  *out << "{'" << r.text.toStdString() << "'" << (r.emphasis ? " em" : "") << (r.strong ? " strong" : "")
       << (r.code ? " code" : "") << (r.strikethrough ? " strike" : "")
       << (r.link ? " link=" + r.link->toStdString() : std::string()) << "}";
}
}  // namespace MeetMarkdownInline

namespace {

// These builders leave id at its default. Cases of one line compare against that directly, while
// the test of many lines sets each id to the block's position.
Block mdHeading(int level, QString text) { return Block{.kind = Kind::heading, .text = std::move(text), .level = level}; }
Block mdItem(QString marker, int depth, QString text) {
  return Block{.kind = Kind::item, .text = std::move(text), .marker = std::move(marker), .depth = depth};
}
// Dash, star and plus all come out with this one marker, so the character used in the source is
// not kept.
Block mdBullet(int depth, QString text) { return mdItem(QStringLiteral("\u2022"), depth, std::move(text)); }
Block mdRow(QStringList cells) { return Block{.kind = Kind::tableRow, .cells = std::move(cells)}; }
Block mdParagraph(QString text) { return Block{.kind = Kind::paragraph, .text = std::move(text)}; }
Block mdQuote(QString text) { return Block{.kind = Kind::quote, .text = std::move(text)}; }

// One line, read alone: the block it gives, or none.
TEST(MeetMarkdownBlocksTest, EachLineIsReadAsOneBlock) {
  struct Case {
    const char* line;
    std::optional<Block> block;
  };
  // Depth grows with indentation but stops at 3: one space gives 0, two and four give 1, eight
  // give 2, twelve and twenty both give 3. Tabs count like four spaces, so two tabs match eight. A
  // heading loses just one space after its hashes, which is why "##  Spaced" keeps a leading one.
  // Empty table cells vanish, so "|a||b|" has two cells, and a separator cell needs a dash, so
  // "|::|" is an ordinary row.
  const Case cases[] = {
      // rules: one character kind, three or more, nothing else
      {"---", std::nullopt},
      {"  *****  ", std::nullopt},
      {"___", std::nullopt},
      {"- - -", mdBullet(0, "- -")},
      {"--", mdParagraph("--")},
      {"-*-", mdParagraph("-*-")},
      // headings
      {"# One", mdHeading(1, "One")},
      {"## Two", mdHeading(2, "Two")},
      {"### Three", mdHeading(3, "Three")},
      {"   ## Indented", mdHeading(2, "Indented")},
      {"##  Spaced", mdHeading(2, " Spaced")},
      {"#### Four", mdParagraph("#### Four")},
      {"#NoSpace", mdParagraph("#NoSpace")},
      // bullets and their depth
      {"- dash", mdBullet(0, "dash")},
      {"* star", mdBullet(0, "star")},
      {"+ plus", mdBullet(0, "plus")},
      {" - one space", mdBullet(0, "one space")},
      {"  - two spaces", mdBullet(1, "two spaces")},
      {"    - four spaces", mdBullet(1, "four spaces")},
      {"        - eight spaces", mdBullet(2, "eight spaces")},
      {"\t\t- two tabs", mdBullet(2, "two tabs")},
      {"            - twelve spaces", mdBullet(3, "twelve spaces")},
      {"\t\t\t- three tabs", mdBullet(3, "three tabs")},
      {"                    - twenty spaces", mdBullet(3, "twenty spaces")},
      // numbered items
      {"1. first", mdItem("1.", 0, "first")},
      {"1) paren", mdItem("1.", 0, "paren")},
      {"12. twelve", mdItem("12.", 0, "twelve")},
      {"123. three digits", mdItem("123.", 0, "three digits")},
      {"1234. four digits", mdParagraph("1234. four digits")},
      {"1.no space", mdParagraph("1.no space")},
      {"  2. nested", mdItem("2.", 1, "nested")},
      {"\u0663. Arabic-Indic", mdItem("\u0663.", 0, "Arabic-Indic")},
      // quotes
      {"> quoted **text**", mdQuote("quoted **text**")},
      {">joined", mdParagraph(">joined")},
      // tables
      {"| a | b |", mdRow({"a", "b"})},
      {"|a||b|", mdRow({"a", "b"})},
      {"| only |", mdRow({"only"})},
      {"| a | b", mdRow({"a", "b"})},
      {"||", mdParagraph("||")},
      {"|---|:--:|", std::nullopt},
      {"| - | - |", std::nullopt},
      {"|::|", mdRow({"::"})},
      {"a | b | c", mdParagraph("a | b | c")},
      // paragraphs keep inline markdown and inner spaces
      {"  plain  *text*  ", mdParagraph("plain  *text*")},
      {"", std::nullopt},
      {" \t ", std::nullopt},
  };
  for (const Case& c : cases) {
    const QList<Block> got = MeetMarkdownStyler::parse(QString::fromUtf8(c.line));
    if (!c.block) {
      EXPECT_TRUE(got.isEmpty()) << '"' << c.line << "\" gave " << ::testing::PrintToString(got);
    } else {
      // This must stop the test on a mismatch, since front() on an empty list is undefined.
      ASSERT_EQ(got.size(), 1) << c.line;
      EXPECT_EQ(got.front(), *c.block) << c.line;
    }
  }
}

TEST(MeetMarkdownBlocksTest, LinesAreSplitAtEveryLineBreakAndIdsCountTheBlocks) {
  // Besides CR LF and LF, the text breaks lines at U+2028, U+0085, U+2029, vertical tab, form
  // feed, U+FDD0 and U+FDD1. The literal is cut after \x0c on purpose: a hex escape takes every
  // hex digit that follows, so joined to "framed" it would swallow the f.
  const QString text = QStringLiteral(
      "# Notes\r\n\n"
      "| Owner | Task |\n"
      "|-------|------|\n"
      "| Ada | ship |\u2028"
      "first line\u0085second line\u2029"
      "---\n\n"
      "- done\x0b> said\x0c"
      "framed\uFDD0- marked\uFDD1"
      "last");
  const QList<Block> got = MeetMarkdownStyler::parse(text);
  // Blank lines, the table separator and the rule give no block and use up no id: the heading is
  // 0, the rows are 1 and 2 despite the separator between them, and "last" is 9.
  const QList<Block> want = {mdHeading(1, "Notes"), mdRow({"Owner", "Task"}), mdRow({"Ada", "ship"}),
                             mdParagraph("first line"), mdParagraph("second line"), mdBullet(0, "done"), mdQuote("said"),
                             mdParagraph("framed"), mdBullet(0, "marked"), mdParagraph("last")};
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
  for (int i = 0; i < got.size(); ++i) {
    Block expected = want[i];
    expected.id = i;
    EXPECT_EQ(got[i], expected);
  }
  EXPECT_TRUE(MeetMarkdownStyler::parse(QStringLiteral("\n\n***\n   \n")).isEmpty());
}

TEST(MeetMarkdownBlocksTest, TheCacheServesRepeatsAndEmptiesWholeBeforeThe65thText) {
  // The random part makes this text new to the cache, whatever earlier tests have put there.
  const QString seen = QStringLiteral("# cached %1").arg(QUuid::createUuid().toString());
  EXPECT_EQ(MeetMarkdownStyler::blocks(seen), MeetMarkdownStyler::parse(seen));
  const int afterFirst = MeetMarkdownStyler::cachedTextCount();
  EXPECT_EQ(MeetMarkdownStyler::blocks(seen), MeetMarkdownStyler::parse(seen));
  EXPECT_EQ(MeetMarkdownStyler::cachedTextCount(), afterFirst) << "a repeat is not stored again";

  // Each text carries its own number and the unique text above, so each adds one entry until 64
  // are held. If the cache was already full, the loop does nothing.
  for (int n = afterFirst; n < 64; ++n) MeetMarkdownStyler::blocks(QStringLiteral("- text %1 %2").arg(n).arg(seen));
  EXPECT_EQ(MeetMarkdownStyler::cachedTextCount(), 64);
  const QString sixtyFifth = QStringLiteral("> the 65th");
  EXPECT_EQ(MeetMarkdownStyler::blocks(sixtyFifth), QList<Block>{mdQuote("the 65th")});
  // A count of 1 shows that the full cache is emptied as a whole before the new text goes in;
  // dropping a single old entry would leave 64.
  EXPECT_EQ(MeetMarkdownStyler::cachedTextCount(), 1);
}

using InlineRun = MeetMarkdownInline::Run;

InlineRun mdText(QString t) { return InlineRun{.text = std::move(t)}; }
InlineRun mdEm(QString t) { return InlineRun{.text = std::move(t), .emphasis = true}; }
InlineRun mdStrong(QString t) { return InlineRun{.text = std::move(t), .strong = true}; }
InlineRun mdCode(QString t) { return InlineRun{.text = std::move(t), .code = true}; }
InlineRun mdStrike(QString t) { return InlineRun{.text = std::move(t), .strikethrough = true}; }
InlineRun mdLink(QString t, QString address) { return InlineRun{.text = std::move(t), .link = std::move(address)}; }

// Runs whose attributes match are joined, so cases do not depend on where
// the parser happened to cut the text.
QList<InlineRun> mdJoined(const QList<InlineRun>& runs) {
  QList<InlineRun> out;
  for (const InlineRun& r : runs) {
    // Empty runs are reported here before joining could hide them.
    EXPECT_FALSE(r.text.isEmpty());
    InlineRun bare = r;
    if (!out.isEmpty()) {
      // The copy of the last run takes over the new text, so comparing the two tests the
      // attributes alone. A field added to the run type is covered as long as its equality
      // operator includes it.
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
  // The builders set one attribute each, so runs that combine two are put together here.
  InlineRun strongEm = mdStrong("both");
  strongEm.emphasis = true;
  InlineRun strongLink = mdLink("site", "https://a.example");
  strongLink.strong = true;
  InlineRun codeLink = mdLink("x()", "https://b.example");
  codeLink.code = true;
  // In "*a **b*" the single closing star pairs with the nearer star of the double one, so "*a *"
  // stays text and only b is emphasised. Nested emphasis sets the same flag again: the five runs
  // of "*a *b *c* b* a*" join into one emphasised "a b c b a". A numeric reference to a
  // line-ending character becomes a space, and one to U+FDD0 or U+FDD1 becomes U+FFFD. A reference
  // without its semicolon, such as "&#65", stays as written.
  const Case cases[] = {
      {"plain", {mdText("plain")}},
      {"a *b* c", {mdText("a "), mdEm("b"), mdText(" c")}},
      {"a _b_ c", {mdText("a "), mdEm("b"), mdText(" c")}},
      {"**bold** and __also__", {mdStrong("bold"), mdText(" and "), mdStrong("also")}},
      {"***both***", {strongEm}},
      {"*outer **inner** outer*",
       {mdEm("outer "), InlineRun{.text = "inner", .emphasis = true, .strong = true}, mdEm(" outer")}},
      {"`a *b* c` d", {mdCode("a *b* c"), mdText(" d")}},
      {"`` a ` b ``", {mdCode("a ` b")}},
      {"~~gone~~ ~one~", {mdStrike("gone"), mdText(" "), mdStrike("one")}},
      {"~~~three~~~", {mdText("~~~three~~~")}},
      {"[site](https://a.example) rest", {mdLink("site", "https://a.example"), mdText(" rest")}},
      {"**[site](https://a.example)**", {strongLink}},
      {"[`x()`](https://b.example \"title\")", {codeLink}},
      {"<https://c.example/p?q=1>", {mdLink("https://c.example/p?q=1", "https://c.example/p?q=1")}},
      {"<ada@example.com>", {mdLink("ada@example.com", "mailto:ada@example.com")}},
      {"[file](file:///etc/passwd)", {mdLink("file", "file:///etc/passwd")}},
      {"[outer [inner](a)](b)", {mdText("[outer "), mdLink("inner", "a"), mdText("](b)")}},
      // malformed or unmatched markup stays as written
      {"**unclosed", {mdText("**unclosed")}},
      {"a * b * c", {mdText("a * b * c")}},
      {"snake_case_name", {mdText("snake_case_name")}},
      {"2*3*4", {mdText("2"), mdEm("3"), mdText("4")}},
      {"`open", {mdText("`open")}},
      {"[text](no close", {mdText("[text](no close")}},
      {"[text] (space)", {mdText("[text] (space)")}},
      {"*a **b*", {mdText("*a *"), mdEm("b")}},
      // block syntax inside a block is literal, and spaces stay
      {"# not a heading", {mdText("# not a heading")}},
      {"1. not a list", {mdText("1. not a list")}},
      {"  two  spaces  ", {mdText("  two  spaces  ")}},
      {"\\*escaped\\* &amp; &#x41; &bogus;", {mdText("*escaped* & A &bogus;")}},
      // a reference to a character that ends a line stays inside the line
      {"a&#10;b&#13;c&#x2029;d&#8232;e&#133;f&#11;g&#x0C;h", {mdText("a b c d e f g h")}},
      {"&#xFDD0;x&#xfdd1;", {mdText("\uFFFDx\uFFFD")}},
      // shapes that cost a careless parser quadratic time still read right
      {"*a *b *c* b* a*", {mdEm("a "), InlineRun{.text = "b ", .emphasis = true}, mdEm("c"), mdEm(" b"), mdEm(" a")}},
      {"[](([](([](", {mdText("[](([](([](")}},
      {"[x](a(b(c)))", {mdLink("x", "a(b(c))")}},
      {"` `` ``` `` x", {mdText("` "), mdCode("```"), mdText(" x")}},
      {"<a <b <https://c.example>", {mdText("<a <b "), mdLink("https://c.example", "https://c.example")}},
      {"&&&amp;&#65", {mdText("&&&&#65")}},
      {"[](x ([](x (y))", {mdText("[](x (")}},
      // long addresses, with brackets and escapes, read as short ones do
      {"[set](https://en.example.org/wiki/Set_(mathematics)) and",
       {mdLink("set", "https://en.example.org/wiki/Set_(mathematics)"), mdText(" and")}},
      {"[p](https://x.example/path/p\\)q)", {mdLink("p", "https://x.example/path/p)q")}},
      {"[o](https://x.example/path/(open", {mdText("[o](https://x.example/path/(open")}},
      {"[t](https://x.example/path/a(b) \"title\") x", {mdLink("t", "https://x.example/path/a(b)"), mdText(" x")}},
      // an address nested deeper than 32 brackets is no address
      {"[x]((((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))))",
       {mdText("[x]((((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))))")}},
  };
  for (const Case& c : cases) {
    QList<InlineRun> want;
    for (const InlineRun& r : c.runs) {
      // An empty run in the expected list would trip the check inside mdJoined and be blamed on
      // the parser.
      if (!r.text.isEmpty()) want << r;
    }
    // Both sides are joined, so the parser may split "plain" into several equal-styled runs
    // without failing.
    EXPECT_EQ(mdJoined(MeetMarkdownInline::parse(QString::fromUtf8(c.source))), mdJoined(want)) << c.source;
  }
  EXPECT_TRUE(MeetMarkdownInline::parse(QString()).isEmpty());
}

// Any text gives runs: none empty, never more text than went in (markup
// and entities only shrink it), and text without markup comes back whole.
TEST(MeetMarkdownInlineTest, AnyTextIsReadWithoutLosingOrInventingText) {
  // Mostly markup characters, so short random texts often form half-open or nested constructs. The
  // backslash occurs twice and is drawn twice as often as the others.
  const QString alphabet = QStringLiteral("*_~`[]()<>!&#;:\\\\ ax1\u00e9");
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  QRandomGenerator random(20261217);
  QStringList texts = {QStringLiteral("[[[[a](b)](c)](d)"), QStringLiteral("**_~~`x`~~_**"),
                       QStringLiteral("*a _b *c_ d* e_"), QStringLiteral("``` ``` ``"), QStringLiteral("<a:b> <c@d> <>"),
                       QStringLiteral("[a](<b>) [c](d \"t\") [e](f 'g') [h](i (j))"), QStringLiteral("&#0; &#x110000; &")};
  for (int i = 0; i < 3000; ++i) {
    QString text;
    // The upper bound is exclusive, so lengths run from 1 to 39.
    const int length = random.bounded(1, 40);
    for (int j = 0; j < length; ++j) text += alphabet[random.bounded(static_cast<int>(alphabet.size()))];
    texts << text;
  }
  for (const QString& text : texts) {
    const QList<InlineRun> runs = MeetMarkdownInline::parse(text);
    qsizetype total = 0;
    for (const InlineRun& r : runs) {
      EXPECT_FALSE(r.text.isEmpty()) << text.toStdString();
      // Only visible text is counted, in UTF-16 units. Link addresses are left out because they
      // can grow, as when an e-mail address gains "mailto:".
      total += r.text.size();
    }
    EXPECT_LE(total, text.size()) << text.toStdString();
  }
  const QString plain = QStringLiteral("Plain words, numbers 1.5 and (brackets-free) text \u00e9\u0301 \U0001F600");
  // The runs are not joined here: text without markup must come back as exactly one run, with its
  // combining accent and surrogate pair untouched.
  ASSERT_EQ(MeetMarkdownInline::parse(plain).size(), 1);
  EXPECT_EQ(MeetMarkdownInline::parse(plain).front(), mdText(plain));
}

}  // namespace
