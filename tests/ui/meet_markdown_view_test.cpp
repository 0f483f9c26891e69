#include "ui/kit/theme.h"
#include "ui/meetings/meet_markdown_view.h"

#include "tests/support/opened_links.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

using MdViewRow = MeetMarkdownView::Row;

// The label's rich text read back as Qt reads it.
std::unique_ptr<QTextDocument> mdViewReadBack(const QLabel* label) {
  auto document = std::make_unique<QTextDocument>();
  document->setHtml(label->text());
  return document;
}

// The format of the first character of the `occurrence`th `text`.
QTextCharFormat mdViewFormatAt(const QTextDocument& document, const QString& text, int occurrence = 0) {
  const QString plain = document.toPlainText();
  qsizetype at = plain.indexOf(text);
  while (at >= 0 && occurrence-- > 0) at = plain.indexOf(text, at + 1);
  if (at < 0) {
    ADD_FAILURE() << "no text " << text.toStdString();
    return {};
  }
  QTextCursor cursor(const_cast<QTextDocument*>(&document));
  cursor.setPosition(static_cast<int>(at + 1));
  return cursor.charFormat();
}

// Colours read back from rich text keep their alpha to within a step.
void mdViewExpectColour(const QColor& actual, const QColor& expected) {
  EXPECT_EQ(actual.rgb() & RGB_MASK, expected.rgb() & RGB_MASK) << actual.name().toStdString();
  EXPECT_NEAR(actual.alpha(), expected.alpha(), 1);
}

// A view at a fixed width, laid out.
std::unique_ptr<MeetMarkdownView> mdViewShown(const QString& markdown, int width = 420) {
  auto view = std::make_unique<MeetMarkdownView>(markdown);
  view->resize(width, view->heightForWidth(width) > 0 ? view->heightForWidth(width) : 10);
  view->show();
  view->layout()->activate();
  view->resize(width, view->sizeHint().height());
  TestEnvironment::processEvents();
  return view;
}

QPoint mdViewPosition(const MeetMarkdownView& view, const QWidget* widget) { return widget->mapTo(&view, QPoint(0, 0)); }

TEST(MeetMarkdownViewTest, AnEmptyTextIsAColumnOfNoHeight) {
  for (const char* markdown : {"", "\n---\n  \n"}) {
    auto view = mdViewShown(QString::fromUtf8(markdown));
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_EQ(view->sizeHint().height(), 0) << markdown;
  }
}

TEST(MeetMarkdownViewTest, RowsAreSpacedAndIndentedByTheirKind) {
  auto view = mdViewShown(QStringLiteral("# Title\nText\n## Part\n### Small\n- one\n        - deep\n2. two\n"
                                   "| A | B |\n> quoted"));
  struct Want {
    const char* text;
    int top;
    int leading;
    qreal size;
  };
  const Want want[] = {
      {"Title", 0, 0, 17},   {"Text", 8, 0, 14},  {"Part", 28, 0, 15},  {"Small", 20, 0, 14}, {"one", 8, 2, 14},
      {"deep", 8, 34, 14},   {"two", 8, 2, 14},   {"A  \u00B7  B", 8, 14, 14}, {"quoted", 8, 14, 14},
  };
  const QList<MdViewRow>& rows = view->rows();
  ASSERT_EQ(rows.size(), static_cast<qsizetype>(std::size(want)));
  int bottom = 0;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const Want& w = want[i];
    SCOPED_TRACE(w.text);
    const MdViewRow& row = rows[i];
    EXPECT_EQ(row.text->accessibleName(), QString::fromUtf8(w.text));
    // The row's first visible part starts `leading` in and `top` below the row above.
    const QWidget* first = row.marker ? static_cast<QWidget*>(row.marker) : row.text;
    EXPECT_EQ(mdViewPosition(*view, first).x(), w.leading);
    EXPECT_EQ(mdViewPosition(*view, first).y() - bottom, w.top);
    bottom = mdViewPosition(*view, row.widget).y() + row.widget->height();
    const auto doc = mdViewReadBack(row.text);
    EXPECT_NEAR(doc->begin().begin().fragment().charFormat().font().pointSizeF(),
                w.size * 72.0 / row.text->logicalDpiY(), 0.01);
  }

  // The marker column: at least 14 wide, the text 10 after it, in the tertiary colour.
  const MdViewRow& deep = rows[5];
  ASSERT_NE(deep.marker, nullptr);
  EXPECT_EQ(deep.marker->text(), QStringLiteral("\u2022"));
  EXPECT_GE(deep.marker->width(), 14);
  EXPECT_EQ(mdViewPosition(*view, deep.text).x(), mdViewPosition(*view, deep.marker).x() + deep.marker->width() + 10);
  EXPECT_EQ(deep.marker->palette().color(QPalette::WindowText),
            systemColor(SystemColor::TertiaryLabel, Theme::shared().appearance()));
  EXPECT_EQ(rows[6].marker->text(), QStringLiteral("2."));
  EXPECT_EQ(mdViewPosition(*view, rows[6].text).x(), mdViewPosition(*view, rows[4].text).x()) << "one marker column";
  EXPECT_EQ(rows[0].marker, nullptr);
}

TEST(MeetMarkdownViewTest, WrappedItemTextStaysInItsOwnColumn) {
  const QString longText = QStringLiteral("word ").repeated(80).trimmed();
  auto view = mdViewShown(QStringLiteral("- ") + longText, 300);
  const MdViewRow& row = view->rows().front();
  EXPECT_GT(row.text->height(), 3 * row.text->fontMetrics().height()) << "wrapped, never cut";
  EXPECT_EQ(mdViewPosition(*view, row.text).x(), 2 + row.marker->width() + 10);
  EXPECT_LE(mdViewPosition(*view, row.text).x() + row.text->width(), view->width());
  EXPECT_GE(view->height(), mdViewPosition(*view, row.text).y() + row.text->height());
}

TEST(MeetMarkdownViewTest, TableRowsAndQuotesTakeTheirColours) {
  auto view = mdViewShown(QStringLiteral("| Solo |\n| A | **B** | C |\n> aside"));
  const Appearance appearance = Theme::shared().appearance();
  const QColor label = systemColor(SystemColor::Label, appearance);
  const QColor tertiary = systemColor(SystemColor::TertiaryLabel, appearance);

  const auto solo = mdViewReadBack(view->rows()[0].text);
  EXPECT_EQ(solo->toPlainText(), QStringLiteral("Solo")) << "no separator after a single cell";
  EXPECT_EQ(mdViewFormatAt(*solo, QStringLiteral("Solo")).font().weight(), QFont::DemiBold);

  const auto three = mdViewReadBack(view->rows()[1].text);
  EXPECT_EQ(three->toPlainText(), QStringLiteral("A  \u00B7  B  \u00B7  C"));
  EXPECT_EQ(mdViewFormatAt(*three, QStringLiteral("A")).font().weight(), QFont::DemiBold);
  mdViewExpectColour(mdViewFormatAt(*three, QStringLiteral("  \u00B7  ")).foreground().color(), tertiary);
  mdViewExpectColour(mdViewFormatAt(*three, QStringLiteral("  \u00B7  "), 1).foreground().color(), label);
  EXPECT_EQ(mdViewFormatAt(*three, QStringLiteral("B")).font().weight(), QFont::DemiBold) << "strong, regular raised";

  const auto quote = mdViewReadBack(view->rows()[2].text);
  mdViewExpectColour(mdViewFormatAt(*quote, QStringLiteral("aside")).foreground().color(), systemColor(SystemColor::SecondaryLabel, appearance));
  EXPECT_EQ(mdViewPosition(*view, view->rows()[2].text).x(), 14);
}

// A long summary must not put a Tab stop on every block before the
// controls below it: Tab reaches its first block and each block with a
// link; every block stays selectable.
TEST(MeetMarkdownViewTest, TabReachesTheTextOnceAndItsLinksAndEveryBlockIsSelectable) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* before = new QPushButton(QStringLiteral("Before"), &window);
  auto* view = new MeetMarkdownView(
      QStringLiteral("## Decisions\nShip **Friday**\n- one\n- two\nSee [the plan](https://plan.example)\nEnd"), &window);
  auto* after = new QPushButton(QStringLiteral("After"), &window);
  column->addWidget(before);
  column->addWidget(view);
  column->addWidget(after);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  before->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return before->hasFocus(); }));

  QList<QWidget*> stops;
  for (int i = 0; i < 20 && !after->hasFocus(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // A label with a link steps through its links before it lets Tab go.
    if (QApplication::focusWidget() != after && !stops.contains(QApplication::focusWidget())) {
      stops << QApplication::focusWidget();
    }
  }
  ASSERT_TRUE(after->hasFocus());
  EXPECT_EQ(stops, (QList<QWidget*>{view->rows()[0].text, view->rows()[4].text}));

  for (const MdViewRow& row : view->rows()) {
    const Qt::TextInteractionFlags flags = row.text->textInteractionFlags();
    EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByKeyboard));
    EXPECT_TRUE(row.text->focusPolicy() & Qt::ClickFocus);
  }
  QLabel* paragraph = view->rows()[1].text;
  EXPECT_EQ(paragraph->accessibleName(), QStringLiteral("Ship Friday"));
  paragraph->setSelection(0, 11);
  EXPECT_EQ(paragraph->selectedText(), QStringLiteral("Ship Friday"));
}

TEST(MeetMarkdownViewTest, LinksOpenOnlyForWebAndMailAddresses) {
  OpenedLinks opened({QStringLiteral("https"), QStringLiteral("file")});
  auto view = mdViewShown(QStringLiteral("See [notes](https://notes.example/1) or [disk](file:///etc/passwd)"));
  QLabel* text = view->rows().front().text;
  const auto doc = mdViewReadBack(text);
  const QColor link = systemColor(SystemColor::Link, Theme::shared().appearance());
  mdViewExpectColour(mdViewFormatAt(*doc, QStringLiteral("notes")).foreground().color(), link);
  EXPECT_FALSE(mdViewFormatAt(*doc, QStringLiteral("notes")).fontUnderline()) << "the colour alone marks a link";
  mdViewExpectColour(mdViewFormatAt(*doc, QStringLiteral("disk")).foreground().color(), link);
  EXPECT_EQ(mdViewFormatAt(*doc, QStringLiteral("disk")).anchorHref(), QStringLiteral("file:///etc/passwd"));

  Q_EMIT text->linkActivated(QStringLiteral("file:///etc/passwd"));
  EXPECT_TRUE(opened.urls.isEmpty());
  Q_EMIT text->linkActivated(QStringLiteral("https://notes.example/1"));
  EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(QStringLiteral("https://notes.example/1"))});
}

TEST(MeetMarkdownViewTest, ALinkIsReachedAndOpenedWithTheKeyboard) {
  OpenedLinks opened;
  auto view = mdViewShown(QStringLiteral("Read [the plan](https://plan.example/q3) first"));
  QApplication::setActiveWindow(view.get());
  QLabel* text = view->rows().front().text;
  text->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return text->hasFocus(); }));
  QTest::keyClick(text, Qt::Key_Tab);
  QTest::keyClick(text, Qt::Key_Return);
  EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(QStringLiteral("https://plan.example/q3"))});
}

TEST(MeetMarkdownViewTest, AnAppearanceChangeRecoloursTheText) {
  Theme::shared().setAppearanceOverride(Appearance::Light);
  auto view = mdViewShown(QStringLiteral("- plain"));
  Theme::shared().setAppearanceOverride(Appearance::Dark);
  const MdViewRow& row = view->rows().front();
  mdViewExpectColour(mdViewFormatAt(*mdViewReadBack(row.text), QStringLiteral("plain")).foreground().color(), systemColor(SystemColor::Label, Appearance::Dark));
  EXPECT_EQ(row.marker->palette().color(QPalette::WindowText),
            systemColor(SystemColor::TertiaryLabel, Appearance::Dark));
  Theme::shared().setAppearanceOverride(std::nullopt);
}

}  // namespace
