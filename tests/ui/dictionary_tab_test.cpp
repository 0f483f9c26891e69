// The Dictionary tab and its bulk editor, offscreen.
#include "ui/dictionary/dictionary_tab_view.h"

#include "memory/dictionary_view_model.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/dictionary/dictionary_bulk_edit_sheet.h"
#include "ui/kit/card.h"
#include "ui/kit/labels.h"
#include "ui/kit/paste_safe_text_field.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Returns the words in model order, so comparing the result with a literal list checks order and
// duplicates as well as content.
QStringList words(const DictionaryViewModel& vm) {
  QStringList out;
  for (const DictionaryEntry& entry : vm.entries()) out << entry.word;
  return out;
}

// A tab over these words, which it neither reads nor writes until changed.
std::unique_ptr<DictionaryTabView> tabWith(const QStringList& list) {
  QList<DictionaryEntry> entries;
  for (const QString& word : list) entries << DictionaryEntry(word);
  // The tests keep no pointer of their own to this model and reach it through `viewModel()`, so
  // each check sees the same state that the tab is showing.
  auto tab = std::make_unique<DictionaryTabView>(new DictionaryViewModel(entries));
  tab->resize(760, 640);
  return tab;
}

// Shows the tab as the active window, the bulk editor's parent.
void showActive(QWidget& tab) {
  tab.show();
  tab.activateWindow();
  // A failed ASSERT only returns from this helper, not from the test that called it. Callers
  // therefore wrap the call in ASSERT_NO_FATAL_FAILURE to stop there too.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&tab));
}

// Goes through the real button rather than calling `presentBulkEdit()`. ASSERT macros need a
// function returning void, so a missing sheet is only an EXPECT failure here and the callers
// assert on the pointer again before using it.
DictionaryBulkEditSheet* openBulkEdit(DictionaryTabView& tab) {
  QTest::mouseClick(tab.bulkEditButton(), Qt::LeftButton);
  DictionaryBulkEditSheet* sheet = tab.bulkEditSheet();
  EXPECT_NE(sheet, nullptr);
  return sheet;
}

// Typed text goes in at the cursor or replaces the selection; nothing is cleared first. Callers
// that want only the new text call `clear()` or `selectAll()` beforehand.
void typeInto(QWidget* widget, const QString& text) {
  widget->setFocus();
  QTest::keyClicks(widget, text);
}

TEST(DictionaryTab, EmptyStateRowsDividersAndFooter) {
  struct Case {
    QStringList words;
    // Dividers sit between rows, so three words give two, while one word or none gives zero.
    int dividers;
    const char* footer;
  };
  const Case cases[] = {
      {{}, 0, "0 words in your dictionary"},
      {{"Zoved"}, 0, "1 word in your dictionary"},
      {{"Zoved", "Kestrel", "Quorum"}, 2, "3 words in your dictionary"},
  };
  for (const Case& c : cases) {
    // Names the failing case by its footer text, since all cases run the same lines.
    SCOPED_TRACE(c.footer);
    auto tab = tabWith(c.words);
    EXPECT_EQ(tab->footer()->text(), QString::fromUtf8(c.footer));
    if (c.words.isEmpty()) {
      ASSERT_NE(tab->emptyState(), nullptr);
      EXPECT_EQ(tab->emptyState()->messageText()->text(), QStringLiteral("No words yet"));
      EXPECT_EQ(tab->emptyState()->hintText()->text(),
                QStringLiteral("Type a word above and tap Add to teach Zoved a new term."));
      EXPECT_EQ(tab->wordList(), nullptr);
      // The empty tab has no word list, so the row checks below apply only to the other cases.
      continue;
    }
    EXPECT_EQ(tab->emptyState(), nullptr);
    ASSERT_NE(tab->wordList(), nullptr);
    // Must be an ASSERT, because the loop below indexes the rows by the positions of the expected
    // words.
    ASSERT_EQ(tab->wordRows().size(), c.words.size());
    for (int i = 0; i < c.words.size(); ++i) EXPECT_EQ(tab->wordRows()[i]->wordText()->text(), c.words[i]);
    EXPECT_EQ(tab->dividerCount(), c.dividers);
  }
}

// The Add button follows the model; Return asks the model whatever the
// button shows, and a refused word stays in the field.
TEST(DictionaryTab, AddRefusesBlanksAndCaseDuplicatesAndClearsAfterAnAdd) {
  auto tab = tabWith({"Zephyr"});
  PasteableTextField* field = tab->addField();
  EXPECT_EQ(field->placeholderText(), QStringLiteral("Add a word or phrase\u2026"));
  EXPECT_FALSE(tab->addButton()->isEnabled());

  // Three spaces stand for a blank entry, and "zEPHYR" differs from the stored "Zephyr" only in
  // case.
  for (const QString& refused : {QStringLiteral("   "), QStringLiteral("zEPHYR")}) {
    field->clear();
    typeInto(field, refused);
    // The model holds the field's text exactly as typed, spaces included.
    EXPECT_EQ(tab->viewModel().newWord(), refused);
    EXPECT_FALSE(tab->addButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(words(tab->viewModel()), QStringList{"Zephyr"});
    EXPECT_EQ(field->text(), refused);
  }

  field->clear();
  // The surrounding spaces do not block the add, and they are gone from the stored word: " Kestrel
  // " ends up as "Kestrel".
  typeInto(field, QStringLiteral(" Kestrel "));
  EXPECT_TRUE(tab->addButton()->isEnabled());
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(words(tab->viewModel()), (QStringList{"Zephyr", "Kestrel"}));
  EXPECT_EQ(field->text(), QString());
  EXPECT_FALSE(tab->addButton()->isEnabled());

  typeInto(field, QStringLiteral("Quorum"));
  QTest::mouseClick(tab->addButton(), Qt::LeftButton);
  EXPECT_EQ(words(tab->viewModel()), (QStringList{"Zephyr", "Kestrel", "Quorum"}));
  EXPECT_EQ(field->text(), QString());
  ASSERT_EQ(tab->wordRows().size(), 3);
  EXPECT_EQ(tab->wordRows().last()->wordText()->text(), QStringLiteral("Quorum"));
  // The expected text comes from the same formatting function, so this checks that a new entry
  // carries today's date without fixing the format.
  EXPECT_EQ(tab->wordRows().last()->dateText()->text(), dictionaryDateText(QDateTime::currentDateTime()));
  EXPECT_EQ(tab->footer()->text(), QStringLiteral("3 words in your dictionary"));
}

TEST(DictionaryTab, TheDeleteButtonShowsOnHoverAndRemovesItsRow) {
  auto tab = tabWith({"Zoved", "Kestrel"});
  WordRow* row = tab->wordRows().last();
  EXPECT_FALSE(row->isHovered());
  // The enter and leave events are sent by hand, so hovering does not depend on where a real
  // pointer is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(row, &enter);
  EXPECT_TRUE(row->isHovered());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(row, &leave);
  EXPECT_FALSE(row->isHovered());

  // The row has just reported that it is no longer hovered, so this also shows that the button's
  // click does not depend on hover. Afterwards the rows are read from the tab again, as `row` has
  // been removed from the list.
  QTest::mouseClick(row->deleteButton(), Qt::LeftButton);
  EXPECT_EQ(words(tab->viewModel()), QStringList{"Zoved"});
  ASSERT_EQ(tab->wordRows().size(), 1);
  EXPECT_EQ(tab->dividerCount(), 0);
  EXPECT_EQ(tab->footer()->text(), QStringLiteral("1 word in your dictionary"));
}

TEST(DictionaryTab, BulkEditOpensOverTheWindowWithTheWordsAndSaves) {
  auto tab = tabWith({"Zoved", "Kestrel"});
  ASSERT_NO_FATAL_FAILURE(showActive(*tab));
  DictionaryBulkEditSheet* sheet = openBulkEdit(*tab);
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->sheetParent(), tab.get());
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Bulk Edit Dictionary"));
  EXPECT_EQ(sheet->minimumSize(), QSize(400, 300));
  DictionaryBulkEditContent* content = sheet->content();
  PasteableTextView* editor = content->editor()->textView();
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("Zoved, Kestrel"));
  EXPECT_EQ(content->wordCountHint()->text(), QStringLiteral("2 words"));

  editor->selectAll();
  // One input shows two different rules. The hint skips the blank but counts the repeated "a",
  // giving 3 words, while saving also drops the repeat and leaves "a" and "b".
  typeInto(editor, QStringLiteral("a, , b, a"));
  EXPECT_EQ(content->csv(), QStringLiteral("a, , b, a"));
  EXPECT_EQ(content->wordCountHint()->text(), QStringLiteral("3 words"));
  // The list is not touched before Save.
  EXPECT_EQ(words(tab->viewModel()), (QStringList{"Zoved", "Kestrel"}));

  // The QPointer turns null when the sheet is destroyed, which lets the end of the test tell a
  // closed sheet from a deleted one.
  QPointer<DictionaryBulkEditSheet> watched(sheet);
  QTest::mouseClick(content->saveButton(), Qt::LeftButton);
  EXPECT_EQ(words(tab->viewModel()), (QStringList{"a", "b"}));
  EXPECT_EQ(tab->footer()->text(), QStringLiteral("2 words in your dictionary"));
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(tab->bulkEditSheet(), nullptr);
  // No event loop runs here to carry out a deferred delete, so it is flushed explicitly before the
  // pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());
}

TEST(DictionaryTab, TheWordCountSkipsBlanksAndCountsRepeats) {
  // Only commas separate words: "alpha\nbeta" counts as one, and ",, ," holds nothing but blanks
  // and counts as zero.
  const std::pair<QString, QString> cases[] = {
      {"", "0 words"}, {"solo", "1 word"}, {"a, , b, a", "3 words"}, {"alpha\nbeta", "1 word"}, {",, ,", "0 words"}};
  for (const auto& [csv, text] : cases) EXPECT_EQ(DictionaryBulkEditContent::wordCountText(csv), text) << csv.toStdString();
  // A sheet can also be built directly, without a tab; its save callback does nothing because only
  // the initial text and hint are checked.
  DictionaryBulkEditSheet empty(QString(), [](const QString&) {});
  EXPECT_EQ(empty.content()->editor()->textView()->toPlainText(), QString());
  EXPECT_EQ(empty.content()->wordCountHint()->text(), QStringLiteral("0 words"));
}

TEST(DictionaryTab, ControlSSavesAndReturnStartsANewLine) {
  auto tab = tabWith({"Zoved"});
  ASSERT_NO_FATAL_FAILURE(showActive(*tab));
  DictionaryBulkEditSheet* sheet = openBulkEdit(*tab);
  ASSERT_NE(sheet, nullptr);
  // The offscreen platform leaves activation to the test, as a window
  // manager would do it for the new dialog.
  sheet->activateWindow();
  // Qt gives keyboard focus and window shortcuts to the active window, so the typing below has to
  // wait until the sheet is active.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == sheet; }));
  PasteableTextView* editor = sheet->content()->editor()->textView();
  editor->selectAll();
  typeInto(editor, QStringLiteral("alpha"));
  QTest::keyClick(editor, Qt::Key_Return);
  QTest::keyClicks(editor, QStringLiteral("beta, gamma"));
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->content()->csv(), QStringLiteral("alpha\nbeta, gamma"));
  EXPECT_EQ(sheet->content()->wordCountHint()->text(), QStringLiteral("2 words"));

  QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
  // The line break stays inside its word: the text splits at the comma into "alpha\nbeta" and
  // "gamma", matching the hint's 2 words.
  EXPECT_EQ(words(tab->viewModel()), (QStringList{"alpha\nbeta", "gamma"}));
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(tab->bulkEditSheet(), nullptr);
}

TEST(DictionaryTab, CancelAndAnOutsidePressLeaveTheListAlone) {
  auto tab = tabWith({"Zoved", "Kestrel"});
  ASSERT_NO_FATAL_FAILURE(showActive(*tab));
  // Each entry is one way to leave the editor without saving. They share a signature so that the
  // loop can run the same checks on both.
  const std::function<void(DictionaryTabView&, DictionaryBulkEditSheet&)> ends[] = {
      [](DictionaryTabView&, DictionaryBulkEditSheet& sheet) {
        QTest::mouseClick(sheet.content()->cancelButton(), Qt::LeftButton);
      },
      // Below the sheet, on the tab's window.
      [](DictionaryTabView& tab, DictionaryBulkEditSheet&) {
        // With the tab at the 640 height set by `tabWith`, this presses at (10, 630). The point
        // has to stay outside the sheet's area for the press to count as an outside one.
        QTest::mouseClick(&tab, Qt::LeftButton, {}, QPoint(10, tab.height() - 10));
      },
  };
  // Both passes use the same tab, so the second also shows that the editor can be opened again
  // after a cancel.
  for (const auto& end : ends) {
    DictionaryBulkEditSheet* sheet = openBulkEdit(*tab);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->isVisible());
    // Leaves an unsaved change in the editor; without it, an unchanged list at the end would prove
    // nothing.
    typeInto(sheet->content()->editor()->textView(), QStringLiteral(", Quorum"));
    // Presses inside the sheet keep it open.
    QTest::mouseClick(sheet->content()->editor()->textView()->viewport(), Qt::LeftButton);
    QTest::mouseClick(sheet->content(), Qt::LeftButton);
    ASSERT_TRUE(sheet->isVisible());
    end(*tab, *sheet);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(tab->bulkEditSheet(), nullptr);
    EXPECT_EQ(words(tab->viewModel()), (QStringList{"Zoved", "Kestrel"}));
  }
}

// The dashboard's own page loads the stored words; its editor opens over the
// dashboard while that is on screen, even when another window is active.
TEST(DictionaryTab, TheDashboardPageOpensItsEditorOverTheVisibleDashboard) {
  NewDashboardWindowController& dashboard = NewDashboardWindowController::shared();
  // The tab must be selected first, since `page()` is then expected to be the dictionary page and
  // the cast gives null for any other type.
  dashboard.shell()->viewModel().setSelectedTab(DashboardTab::dictionary);
  auto* tab = qobject_cast<DictionaryTabView*>(dashboard.shell()->page());
  ASSERT_NE(tab, nullptr);
  // Unlike the tabs made by `tabWith`, this page depends on stored data, which must hold exactly
  // the word "Zoved" when the page loads.
  EXPECT_EQ(words(tab->viewModel()), QStringList{"Zoved"});

  dashboard.window()->show();
  QWidget other;
  ASSERT_NO_FATAL_FAILURE(showActive(other));
  // Makes sure the two candidates differ, so the parent check below can tell the dashboard from
  // the active window.
  ASSERT_EQ(QApplication::activeWindow(), &other);
  tab->presentBulkEdit();
  ASSERT_NE(tab->bulkEditSheet(), nullptr);
  EXPECT_EQ(tab->bulkEditSheet()->sheetParent(), dashboard.window());
  tab->bulkEditSheet()->endSheet(0);
  EXPECT_EQ(tab->bulkEditSheet(), nullptr);
  // The dashboard is shared and outlives this test, so its window is closed rather than left on
  // screen for tests that need no active window.
  dashboard.window()->close();
}

TEST(DictionaryTab, WithoutAWindowBulkEditShowsNothing) {
  auto tab = tabWith({"Zoved"});
  // Precondition: the tab is never shown and no window may be left active by an earlier test, or
  // the editor would have something to open over.
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  tab->presentBulkEdit();
  ASSERT_NE(tab->bulkEditSheet(), nullptr);
  // The editor object exists even though it was not shown, so a non-null `bulkEditSheet()` does
  // not by itself mean that one is on screen.
  EXPECT_FALSE(tab->bulkEditSheet()->isVisible());
  EXPECT_FALSE(tab->bulkEditSheet()->isPresented());
  // The next Bulk Edit replaces the unshown editor.
  QPointer<DictionaryBulkEditSheet> first(tab->bulkEditSheet());
  tab->presentBulkEdit();
  // The replacement is a different object at once, but the old editor may live on until its
  // deferred delete is flushed, hence the order of these checks.
  EXPECT_NE(tab->bulkEditSheet(), first.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
}

}  // namespace
