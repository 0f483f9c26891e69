#include "ui/kit/theme.h"
#include "ui/meetings/meet_markdown_view.h"

#include "tests/support/opened_links.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/window_gap.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using MdBlock = MeetMarkdownStyler::Block;

const QTextDocument& mdViewDocument(const MeetMarkdownView& view) { return *view.textView()->document(); }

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

// Where the character at `position` is drawn, in the view's coordinates.
QPoint mdViewPoint(const MeetMarkdownView& view, int position) {
  QTextCursor cursor(view.textView()->document());
  cursor.setPosition(position);
  return view.textView()->viewport()->mapTo(&view, view.textView()->cursorRect(cursor).topLeft());
}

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
  view->resize(width, view->heightForWidth(width) > 0 ? view->heightForWidth(width) : view->sizeHint().height());
  TestEnvironment::processEvents();
  return view;
}

TEST(MeetMarkdownViewTest, AnEmptyTextIsAColumnOfNoHeight) {
  for (const char* markdown : {"", "\n---\n  \n"}) {
    auto view = mdViewShown(QString::fromUtf8(markdown));
    EXPECT_TRUE(view->blocks().isEmpty());
    EXPECT_EQ(view->sizeHint().height(), 0) << markdown;
    EXPECT_FALSE(view->textView()->isVisible());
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
      {"Title", 0, 0, 17},   {"Text", 8, 0, 14},  {"Part", 28, 0, 15},  {"Small", 20, 0, 14}, {"\u2022\tone", 8, 2, 14},
      {"\u2022\tdeep", 8, 34, 14}, {"2.\ttwo", 8, 2, 14}, {"A  \u00B7  B", 8, 14, 14}, {"quoted", 8, 14, 14},
  };
  const QTextDocument& document = mdViewDocument(*view);
  ASSERT_EQ(document.blockCount(), static_cast<int>(std::size(want)));
  EXPECT_EQ(view->blocks().size(), static_cast<qsizetype>(std::size(want)));
  qreal bottom = 0;
  int index = 0;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next(), ++index) {
    const Want& w = want[index];
    SCOPED_TRACE(w.text);
    EXPECT_EQ(block.text(), QString::fromUtf8(w.text));
    // The paragraph starts `leading` in and `top` below the one above.
    const QTextLayout* layout = block.layout();
    const qreal top = layout->position().y() + layout->lineAt(0).y();
    EXPECT_NEAR(top - bottom, w.top, 0.5);
    // Each line has its 6 of line spacing below it, the last one too.
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    bottom = layout->position().y() + last.y() + last.height() + 6;
    EXPECT_EQ(mdViewPoint(*view, block.position()).x(), w.leading);
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock);
    EXPECT_NEAR(cursor.charFormat().font().pointSizeF(), w.size * 72.0 / view->logicalDpiY(), 0.01);
  }

  // The marker column: at least 14 wide, the text 10 after it, in the tertiary colour.
  const QTextBlock deep = document.findBlockByNumber(5);
  const int deepText = mdViewPoint(*view, deep.position() + 2).x();
  EXPECT_GE(deepText, 34 + 14 + 10);
  EXPECT_LE(deepText, 34 + 14 + 10 + 1);
  mdViewExpectColour(mdViewFormatAt(document, QStringLiteral("\u2022\tdeep")).foreground().color(),
                     systemColor(SystemColor::TertiaryLabel, Theme::shared().appearance()));
  const QTextBlock one = document.findBlockByNumber(4);
  const QTextBlock two = document.findBlockByNumber(6);
  EXPECT_EQ(mdViewPoint(*view, two.position() + 3).x(), mdViewPoint(*view, one.position() + 2).x())
      << "one marker column";
}

TEST(MeetMarkdownViewTest, WrappedItemTextStaysInItsOwnColumn) {
  const QString longText = QStringLiteral("word ").repeated(80).trimmed();
  auto view = mdViewShown(QStringLiteral("- ") + longText, 300);
  const QTextBlock block = mdViewDocument(*view).begin();
  const QTextLayout* layout = block.layout();
  ASSERT_GT(layout->lineCount(), 3) << "wrapped, never cut";
  const int textStart = mdViewPoint(*view, block.position() + 2).x();
  EXPECT_EQ(textStart, 2 + 14 + 10);
  for (int line = 1; line < layout->lineCount(); ++line) {
    EXPECT_EQ(mdViewPoint(*view, block.position() + layout->lineAt(line).textStart()).x(), textStart) << line;
  }
  EXPECT_GE(view->height(), int(layout->boundingRect().bottom()));
}

TEST(MeetMarkdownViewTest, TableRowsAndQuotesTakeTheirColours) {
  auto view = mdViewShown(QStringLiteral("| Solo |\n| A | **B** | C |\n> aside"));
  const Appearance appearance = Theme::shared().appearance();
  const QColor label = systemColor(SystemColor::Label, appearance);
  const QColor tertiary = systemColor(SystemColor::TertiaryLabel, appearance);
  const QTextDocument& document = mdViewDocument(*view);

  EXPECT_EQ(document.begin().text(), QStringLiteral("Solo")) << "no separator after a single cell";
  EXPECT_EQ(mdViewFormatAt(document, QStringLiteral("Solo")).font().weight(), QFont::DemiBold);

  EXPECT_EQ(document.findBlockByNumber(1).text(), QStringLiteral("A  \u00B7  B  \u00B7  C"));
  EXPECT_EQ(mdViewFormatAt(document, QStringLiteral("A ")).font().weight(), QFont::DemiBold);
  mdViewExpectColour(mdViewFormatAt(document, QStringLiteral("  \u00B7  ")).foreground().color(), tertiary);
  mdViewExpectColour(mdViewFormatAt(document, QStringLiteral("  \u00B7  "), 1).foreground().color(), label);
  EXPECT_EQ(mdViewFormatAt(document, QStringLiteral("B ")).font().weight(), QFont::DemiBold) << "strong, regular raised";

  mdViewExpectColour(mdViewFormatAt(document, QStringLiteral("aside")).foreground().color(),
                     systemColor(SystemColor::SecondaryLabel, appearance));
  EXPECT_EQ(mdViewPoint(*view, document.findBlockByNumber(2).position()).x(), 14);
}

// A long summary must not put a Tab stop on every block before the
// controls below it: the text is one stop, Tab inside it steps through its
// links, and the text is named and readable whole by a screen reader.
TEST(MeetMarkdownViewTest, TheTextIsOneTabStopWhoseLinksTabReachesAndItIsNamedAndReadable) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* before = new QPushButton(QStringLiteral("Before"), &window);
  QString markdown = QStringLiteral("## Decisions\nShip **Friday**\n- one\n- two\n");
  for (int i = 1; i <= 12; ++i) markdown += QStringLiteral("See [plan %1](https://plan.example/%1)\n").arg(i);
  markdown += QStringLiteral("End");
  auto* view = new MeetMarkdownView(markdown, &window);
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
  QStringList links;
  for (int i = 0; i < 40 && !after->hasFocus(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    if (focused != after && !stops.contains(focused)) stops << focused;
    if (focused == view->textView() && view->textView()->textCursor().hasSelection()) {
      links << view->textView()->textCursor().selectedText();
    }
  }
  ASSERT_TRUE(after->hasFocus());
  EXPECT_EQ(stops, QList<QWidget*>{view->textView()});
  QStringList wanted;
  for (int i = 1; i <= 12; ++i) wanted << QStringLiteral("plan %1").arg(i);
  EXPECT_EQ(links, wanted);
  // Shift+Tab goes back into the text at its last link.
  QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), view->textView());

  const Qt::TextInteractionFlags flags = view->textView()->textInteractionFlags();
  EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByMouse));
  EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByKeyboard));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view->textView());
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Decisions"));
  QAccessibleTextInterface* text = accessible->textInterface();
  ASSERT_NE(text, nullptr);
  const QString whole = text->text(0, text->characterCount());
  EXPECT_TRUE(whole.contains(QStringLiteral("Ship Friday"))) << whole.toStdString();
  EXPECT_TRUE(whole.endsWith(QStringLiteral("End"))) << whole.toStdString();

  QTextCursor selection(view->textView()->document());
  selection.setPosition(mdViewDocument(*view).findBlockByNumber(1).position());
  selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  EXPECT_EQ(selection.selectedText(), QStringLiteral("Ship Friday"));
}

TEST(MeetMarkdownViewTest, LinksOpenOnlyForWebAndMailAddresses) {
  OpenedLinks opened({QStringLiteral("https"), QStringLiteral("file")});
  auto view = mdViewShown(QStringLiteral("See [notes](https://notes.example/1) or [disk](file:///etc/passwd)"));
  const QTextDocument& document = mdViewDocument(*view);
  const QColor link = systemColor(SystemColor::Link, Theme::shared().appearance());
  mdViewExpectColour(mdViewFormatAt(document, QStringLiteral("notes")).foreground().color(), link);
  EXPECT_FALSE(mdViewFormatAt(document, QStringLiteral("notes")).fontUnderline()) << "the colour alone marks a link";
  mdViewExpectColour(mdViewFormatAt(document, QStringLiteral("disk")).foreground().color(), link);
  EXPECT_EQ(mdViewFormatAt(document, QStringLiteral("disk")).anchorHref(), QStringLiteral("file:///etc/passwd"));

  Q_EMIT view->textView()->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
  EXPECT_TRUE(opened.urls.isEmpty());
  Q_EMIT view->textView()->anchorClicked(QUrl(QStringLiteral("https://notes.example/1")));
  EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(QStringLiteral("https://notes.example/1"))});
  EXPECT_EQ(view->textView()->source(), QUrl()) << "the view never follows a link itself";
}

TEST(MeetMarkdownViewTest, ALinkIsReachedAndOpenedWithTheKeyboard) {
  OpenedLinks opened;
  auto view = mdViewShown(QStringLiteral("Read [the plan](https://plan.example/q3) first"));
  QApplication::setActiveWindow(view.get());
  QTextBrowser* text = view->textView();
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
  const QTextDocument& document = mdViewDocument(*view);
  mdViewExpectColour(mdViewFormatAt(document, QStringLiteral("plain")).foreground().color(),
                     systemColor(SystemColor::Label, Appearance::Dark));
  mdViewExpectColour(mdViewFormatAt(document, QStringLiteral("\u2022")).foreground().color(),
                     systemColor(SystemColor::TertiaryLabel, Appearance::Dark));
  Theme::shared().setAppearanceOverride(std::nullopt);
}

// A summary that is still being written grows at its end: the paragraphs
// before the change stay as they are, a selection in them too.
TEST(MeetMarkdownViewTest, AGrowingTextKeepsWhatItShowsAndChangesOnlyItsEnd) {
  auto view = mdViewShown(QStringLiteral("## Notes\nFirst point.\nSecond"));
  QTextDocument* document = view->textView()->document();
  QTextCursor selection(document);
  selection.setPosition(document->findBlockByNumber(1).position());
  selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  view->textView()->setTextCursor(selection);
  const QTextBlock first = document->findBlockByNumber(1);

  view->setMarkdown(QStringLiteral("## Notes\nFirst point.\nSecond point, **done**.\n- next"));
  EXPECT_FALSE(view->isBuilding());
  EXPECT_EQ(view->textView()->document(), document) << "changed in place";
  EXPECT_EQ(document->findBlockByNumber(1), first);
  EXPECT_EQ(view->textView()->textCursor().selectedText(), QStringLiteral("First point."));
  EXPECT_EQ(document->toPlainText(), QStringLiteral("Notes\nFirst point.\nSecond point, done.\n\u2022\tnext"));
  EXPECT_EQ(mdViewFormatAt(*document, QStringLiteral("done")).font().weight(), QFont::DemiBold);
  EXPECT_EQ(document->blockCount(), 4);

  // A shorter text drops the paragraphs it no longer has.
  view->setMarkdown(QStringLiteral("## Notes\nFirst point."));
  EXPECT_EQ(document->toPlainText(), QStringLiteral("Notes\nFirst point."));
  view->setMarkdown(QString());
  EXPECT_TRUE(view->blocks().isEmpty());
  EXPECT_FALSE(view->textView()->isVisible());
}

// A long text from a server is styled away from the window's thread: the
// text before stays on screen until it is ready. A block of very many
// formatted runs keeps all its words, its runs past the bound plain, and a
// very long paragraph goes on in further paragraphs.
TEST(MeetMarkdownViewTest, ALongTextIsStyledOnAWorkerAndKeepsAllItsWords) {
  auto view = mdViewShown(QStringLiteral("Short answer"));
  QString markdown = QStringLiteral("# Long\n");
  const qsizetype runs = MeetMarkdownView::kRunsPerBlock + 500;
  for (qsizetype i = 0; i < runs; ++i) markdown += QStringLiteral("*a%1* b ").arg(i);
  ASSERT_GT(markdown.size(), MeetMarkdownView::kStyleAtOnce);

  view->setMarkdown(markdown);
  EXPECT_TRUE(view->isBuilding());
  EXPECT_EQ(view->markdown(), markdown);
  EXPECT_EQ(mdViewDocument(*view).toPlainText(), QStringLiteral("Short answer")) << "until the new one is ready";
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));

  const QTextDocument& document = mdViewDocument(*view);
  EXPECT_EQ(document.thread(), view->thread());
  QString words = document.toPlainText();
  words.remove(u'\n');
  QString wanted = QStringLiteral("Long");
  for (qsizetype i = 0; i < runs; ++i) wanted += QStringLiteral("a%1 b ").arg(i);
  EXPECT_EQ(words, wanted.trimmed());
  int italic = 0;
  for (QTextBlock block = document.begin().next(); block.isValid(); block = block.next()) {
    EXPECT_LE(block.length() - 1, 4000);
    for (auto it = block.begin(); !it.atEnd(); ++it) italic += it.fragment().charFormat().fontItalic() ? 1 : 0;
  }
  EXPECT_EQ(italic, MeetMarkdownView::kRunsPerBlock / 2) << "every other run is emphasis";
  EXPECT_FALSE(mdViewFormatAt(document, QStringLiteral("a%1 ").arg(runs - 1)).fontItalic());
  EXPECT_TRUE(mdViewFormatAt(document, QStringLiteral("a0 ")).fontItalic());
  EXPECT_GT(view->sizeHint().height(), 100);

  // A newer text set while one is styled wins.
  view->setMarkdown(markdown + QStringLiteral("\nlast"));
  view->setMarkdown(QStringLiteral("Final"));
  EXPECT_FALSE(view->isBuilding());
  auto* worker = view->findChild<QFutureWatcherBase*>();
  ASSERT_NE(worker, nullptr);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return worker->isFinished(); }));
  TestEnvironment::processEvents();
  EXPECT_EQ(mdViewDocument(*view).toPlainText(), QStringLiteral("Final"));
}

}  // namespace

QString mdViewRepeated(const char* unit, int times) { return QString::fromUtf8(unit).repeated(times); }

// What styling costs is its paragraphs and runs, not its characters: texts
// of many small blocks, and texts with many markers, are styled on the
// worker although they are short, and arrive whole, one paragraph a block.
TEST(MeetMarkdownViewTest, TextsOfManyBlocksOrRunsAreStyledOnAWorker) {
  struct Case {
    const char* name;
    QString markdown;
    int paragraphs;
  };
  const Case cases[] = {
      {"one-letter items", mdViewRepeated("- a\n", 1000), 1000},
      {"one-letter lines", mdViewRepeated("a\n", 300), 300},
      {"short emphasis", mdViewRepeated("*a* ", 500), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.markdown.size(), MeetMarkdownView::kStyleAtOnce);
    auto view = mdViewShown(QStringLiteral("Short answer"));
    view->setMarkdown(c.markdown);
    EXPECT_TRUE(view->isBuilding());
    EXPECT_EQ(mdViewDocument(*view).toPlainText(), QStringLiteral("Short answer"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
    const QTextDocument& document = mdViewDocument(*view);
    ASSERT_EQ(document.blockCount(), c.paragraphs);
    EXPECT_EQ(document.lastBlock().userState(), c.paragraphs - 1);
    EXPECT_EQ(view->blocks().size(), c.paragraphs);
  }
  // A few blocks are still styled at once.
  auto view = mdViewShown(mdViewRepeated("- a\n", 20));
  EXPECT_FALSE(view->isBuilding());
  EXPECT_EQ(mdViewDocument(*view).blockCount(), 20);
}

// A long text is read into blocks on the worker, once: never on the
// window's thread, nor again when its document arrives.
TEST(MeetMarkdownViewTest, ALongTextIsReadOnTheWorkerOnly) {
  auto view = mdViewShown(QStringLiteral("Short answer"));
  const QString markdown = QStringLiteral("# Long\n") + mdViewRepeated("a\n", int(MeetMarkdownView::kReadAtOnce));
  const int cached = MeetMarkdownStyler::cachedTextCount();
  view->setMarkdown(markdown);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
  EXPECT_EQ(MeetMarkdownStyler::cachedTextCount(), cached) << "the main thread's reader never saw it";
  EXPECT_EQ(view->blocks().size(), MeetMarkdownView::kReadAtOnce + 1);
  EXPECT_EQ(mdViewDocument(*view).blockCount(), MeetMarkdownView::kReadAtOnce + 1);

  // A line more, once shown, changes only the end in place.
  QTextDocument* document = view->textView()->document();
  const QTextBlock first = document->begin();
  view->setMarkdown(markdown + QStringLiteral("- last"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
  EXPECT_EQ(view->textView()->document(), document);
  EXPECT_EQ(document->begin(), first);
  EXPECT_EQ(document->lastBlock().text(), QStringLiteral("\u2022\tlast"));
}

// A view that goes while its worker builds leaves no build behind: at a
// quit the application's fonts go next, and a build still using them
// would abort the process.
TEST(MeetMarkdownViewTest, AViewDestroyedWhileItsWorkerBuildsLeavesNoBuildRunning) {
  QThreadPool::globalInstance()->waitForDone();
  auto view = mdViewShown(QStringLiteral("Short answer"));
  view->setMarkdown(mdViewRepeated("- a\n", 150000));
  view->setMarkdown(mdViewRepeated("- b\n", 150000));
  ASSERT_TRUE(view->isBuilding());
  view.reset();
  // Styled whole, either text would take the worker many seconds; the pool
  // thread only still frees the given-up build's copies.
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; },
                                         std::chrono::seconds(3)));
  TestEnvironment::processEvents();
}

// Closing a view while its worker builds costs the window no more than a
// moment, wherever the build is: reading the text into blocks, styling it,
// or neither (the worker has given up). 240 kB of one-letter lines take the
// worker about a tenth of a second to read and seconds to style.
TEST(MeetMarkdownViewTest, AViewClosedWhileItsWorkerBuildsHoldsTheWindowAMomentOnly) {
  const QString markdown = mdViewRepeated("a\n", 120000);
  for (const int after : {0, 40, 150, 400}) {
    SCOPED_TRACE(after);
    QThreadPool::globalInstance()->waitForDone();
    auto view = mdViewShown(QStringLiteral("Short answer"));
    view->setMarkdown(markdown);
    ASSERT_TRUE(view->isBuilding());
    // The event loop runs a while before the view goes, the build with it.
    QElapsedTimer running;
    running.start();
    TestEnvironment::waitUntil([&] { return running.elapsed() >= after; });
    ASSERT_TRUE(view->isBuilding());
    WindowGap gap;
    TestEnvironment::processEvents();
    view.reset();
    TestEnvironment::processEvents();
    EXPECT_LE(gap.longest(), 50) << "ms on the window's thread";
    EXPECT_TRUE(TestEnvironment::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; },
                                           std::chrono::seconds(3)));
  }
}

// A long document no longer shown is freed off the window's thread (that
// takes tens of ms); and the documents a view showed are freed by the time
// it is gone, without another pass of the loop: at a quit none would come.
TEST(MeetMarkdownViewTest, AViewGoneLeavesNoDocumentBehind) {
  auto view = mdViewShown(QStringLiteral("Short answer"));
  view->setMarkdown(mdViewRepeated("- a\n", 1000));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
  const QPointer<QTextDocument> first = view->textView()->document();
  std::atomic<QThread*> freedOn = nullptr;
  QObject::connect(first, &QObject::destroyed, [&] { freedOn = QThread::currentThread(); });
  view->setMarkdown(mdViewRepeated("- b\n", 1000));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
  const QPointer<QTextDocument> shown = view->textView()->document();
  ASSERT_NE(shown, first);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return freedOn.load() != nullptr; }));
  EXPECT_NE(freedOn.load(), view->thread());
  // One more built and never shown: a newer text is shown at once.
  view->setMarkdown(mdViewRepeated("- c\n", 1000));
  view->setMarkdown(QStringLiteral("Final"));
  QThreadPool::globalInstance()->waitForDone();
  view.reset();
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(shown.isNull());
}

// Qt's frame markers (U+FDD0, U+FDD1) become paragraph breaks in a text
// document: they end lines, so a long line before one still keeps the
// paragraph bound and each paragraph's block index is its own.
// A paragraph longer than the view lays out whole goes on in further
// paragraphs: copying, of all of it or of a part across a break, gives it
// as written, one line, while the text's own lines stay lines.
TEST(MeetMarkdownViewTest, ALongParagraphCopiesAsWritten) {
  const QString words = mdViewRepeated("abcdefghij klmnopq rstuvw xyz ", 300).trimmed();
  const struct {
    const char* name;
    QString paragraph;
  } cases[] = {
      {"words", words},
      {"no space", QString(9000, u'x')},
      {"emoji", mdViewRepeated("\U0001F389 yes \u2705 ok ", 700).trimmed()},
  };
  for (const auto& [name, paragraph] : cases) {
    SCOPED_TRACE(name);
    const QString written = QStringLiteral("First line\n") + paragraph + QStringLiteral("\nLast line");
    auto view = mdViewShown(written);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
    QTextBrowser* text = view->textView();
    ASSERT_GT(text->document()->blockCount(), 3) << "the paragraph is laid out in parts";

    text->selectAll();
    text->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), written);

    // From inside the first part to inside the second.
    const QTextBlock second = text->document()->findBlockByNumber(2);
    QTextCursor across(text->document());
    across.setPosition(second.position() - 20);
    across.setPosition(second.position() + 20, QTextCursor::KeepAnchor);
    text->setTextCursor(across);
    text->copy();
    const QString part = QGuiApplication::clipboard()->text();
    EXPECT_GE(part.size(), 39) << "the 40 positions but the break";
    EXPECT_TRUE(written.contains(part)) << part.toStdString();
  }
}

TEST(MeetMarkdownViewTest, FrameMarkersEndLinesAndKeepTheParagraphBoundAndBlockIndexes) {
  const QString line = mdViewRepeated("abcdefgh", 1250);
  const QString markdown = line + QStringLiteral("\uFDD0end\uFDD1- more\u2029last");
  auto view = mdViewShown(QStringLiteral("Short answer"));
  view->setMarkdown(markdown);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
  ASSERT_EQ(view->blocks().size(), 4);
  QTextDocument* document = view->textView()->document();
  QStringList texts(4);
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    EXPECT_LE(block.length() - 1, 4000);
    ASSERT_GE(block.userState(), 0);
    ASSERT_LT(block.userState(), 4);
    texts[block.userState()] += block.text();
  }
  EXPECT_EQ(texts, (QStringList{line, QStringLiteral("end"), QStringLiteral("\u2022\tmore"), QStringLiteral("last")}));

  // The block indexes hold, so a text that grows changes in place.
  const QTextBlock first = document->begin();
  view->setMarkdown(markdown + QStringLiteral("\n- next"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
  EXPECT_EQ(view->textView()->document(), document);
  EXPECT_EQ(document->begin(), first);
  EXPECT_EQ(document->lastBlock().text(), QStringLiteral("\u2022\tnext"));
  EXPECT_EQ(document->lastBlock().userState(), 4);
}

// What a character reference decodes to stays in its block's paragraph: a
// table whose cells hold "&#10;" (as language models write a line break in
// a cell) keeps one paragraph a row, and a reference to a frame marker or
// another line end after a long line keeps the paragraph bound. A line end
// shows as the space a web page shows, a frame marker as U+FFFD.
TEST(MeetMarkdownViewTest, CharacterReferencesNeverBreakABlocksParagraph) {
  struct Case {
    const char* name;
    QString markdown;
    QStringList texts;  // each block's shown text, in order
    int paragraphs;
  };
  QString table = QStringLiteral("| Who | Notes |\n|---|---|\n");
  QStringList rows{QStringLiteral("Who  \u00B7  Notes")};
  for (int i = 0; i < 242; ++i) {
    table += QStringLiteral("| Ada&#10;%1 | one&#10;two&#13;&#10;three |\n").arg(i);
    rows << QStringLiteral("Ada %1  \u00B7  one two  three").arg(i);
  }
  const QString line = mdViewRepeated("abcdefgh ", 1400);
  const Case cases[] = {
      {"a table with line feeds in its cells", table, rows, 243},
      {"references after a long line",
       line + QStringLiteral("&#xFDD0;a&#xFDD1;b&#13;c&#8233;d&#8232;e\n- next"),
       {line + QStringLiteral("\uFFFDa\uFFFDb c d e"), QStringLiteral("\u2022\tnext")},
       // the long line goes on in three more paragraphs, broken after spaces
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = mdViewShown(QStringLiteral("Short answer"));
    view->setMarkdown(c.markdown);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
    ASSERT_EQ(view->blocks().size(), c.texts.size());
    QTextDocument* document = view->textView()->document();
    QStringList texts(c.texts.size());
    int paragraphs = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next(), ++paragraphs) {
      EXPECT_LE(block.length() - 1, 4000);
      ASSERT_GE(block.userState(), 0);
      ASSERT_LT(block.userState(), c.texts.size());
      texts[block.userState()] += block.text();
    }
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(paragraphs, c.paragraphs);

    // The block indexes hold, so a text that grows changes in place.
    const QTextBlock first = document->begin();
    view->setMarkdown(c.markdown + QStringLiteral("\n- last"));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
    EXPECT_EQ(view->textView()->document(), document);
    EXPECT_EQ(document->begin(), first);
    EXPECT_EQ(document->lastBlock().userState(), c.texts.size());
  }
}

// The text face's contextual forms cost the shaper its whole budget on
// every glyph of a long stretch of punctuation, at each layout and each
// drawing: such a stretch keeps plain glyphs, ordinary text its forms.
TEST(MeetMarkdownViewTest, LongStretchesOfPunctuationKeepPlainGlyphs) {
  const auto plain = [](const QTextDocument& document, const QString& text) {
    return mdViewFormatAt(document, text).fontStyleStrategy() & QFont::PreferNoShaping;
  };
  auto view = mdViewShown(QStringLiteral("See (a), [b] -> c: ok!\n") + mdViewRepeated("[](", 1333) +
                          QStringLiteral(" then words\n") + mdViewRepeated("[[ ", 20) + QStringLiteral("x"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
  const QTextDocument& document = mdViewDocument(*view);
  EXPECT_FALSE(plain(document, QStringLiteral("(a)")));
  EXPECT_FALSE(plain(document, QStringLiteral("-> c")));
  EXPECT_TRUE(plain(document, QStringLiteral("[]([](")));
  EXPECT_FALSE(plain(document, QStringLiteral("then words")));
  EXPECT_TRUE(plain(document, QStringLiteral("[[ [[")));
  EXPECT_FALSE(plain(document, QStringLiteral("x")));
}

// Qt decodes the colour emoji font's pictures again at every layout and
// drawing (about 1 ms an emoji): a summary with an emoji on every line, as
// language models write them, or a text of flags is shown, laid out at a
// new width and recoloured without holding the window; each emoji is one
// object of the text, and copying and the view's name still give it.
TEST(MeetMarkdownViewTest, EmojiTextsHoldTheWindowAMomentOnlyAndCopyAsWritten) {
  QString flags;
  for (int i = 0; i < 1000; ++i) flags += QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7");
  const struct {
    const char* name;
    QString markdown;
  } cases[] = {
      {"an emoji on every line, 8 kB",
       mdViewRepeated("- \u2705 **Ada** takes the report to the board by Friday \U0001F680\n", 136)},
      {"2,000 flags", flags},
  };
  for (const auto& [name, markdown] : cases) {
    SCOPED_TRACE(name);
    Theme::shared().setAppearanceOverride(Appearance::Light);
    auto view = mdViewShown(QStringLiteral("Short answer"));
    WindowGap gap;
    view->setMarkdown(markdown);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
    view->repaint();
    TestEnvironment::processEvents();
    EXPECT_LE(gap.longest(), 50) << "ms on the window's thread to show the text";
    gap.reset();
    view->resize(300, view->height());
    TestEnvironment::processEvents();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
    view->repaint();
    EXPECT_LE(gap.longest(), 50) << "ms on the window's thread at a new width";
    gap.reset();
    Theme::shared().setAppearanceOverride(Appearance::Dark);
    TestEnvironment::processEvents();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view->isBuilding(); }));
    view->repaint();
    EXPECT_LE(gap.longest(), 50) << "ms on the window's thread at an appearance change";

    QTextBrowser* text = view->textView();
    EXPECT_FALSE(text->document()->toPlainText().contains(QChar(0xD83D))) << "emoji left as glyphs";
    text->selectAll();
    text->copy();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied.count(QStringLiteral("\U0001F680")), markdown.count(QStringLiteral("\U0001F680")));
    EXPECT_EQ(copied.count(QStringLiteral("\U0001F1EB\U0001F1F7")), markdown.count(QStringLiteral("\U0001F1EB\U0001F1F7")));
    EXPECT_TRUE(copied.contains(markdown.startsWith(u'-') ? QStringLiteral("\u2705 Ada takes")
                                                            : QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB")))
        << copied.left(40).toStdString();
    EXPECT_TRUE(text->accessibleName().contains(markdown.startsWith(u'-') ? QStringLiteral("\u2705 Ada")
                                                                          : QStringLiteral("\U0001F1E9\U0001F1EA")));
  }
  Theme::shared().setAppearanceOverride(std::nullopt);
}
