/*
 * Drives the add and edit sheet with simulated mouse and key input and checks what the user sees,
 * what gets stored and which telemetry is recorded. Each fixture seeds the stored list, builds a
 * real view model over it and presents a sheet whose save callback goes to that model, so refusals
 * come from the real rules rather than a stub. The store is shared between fixtures, and building
 * one overwrites what an earlier one saved. Two counters, one for save calls and one for
 * completions, let the tests tell a refused save from one that was never sent.
 */
#include "memory/memory_expansion.h"
#include "memory/memory_storage.h"
#include "memory/memory_view_model.h"
#include "tests/support/test_environment.h"
#include "tests/ui/recorded_telemetry.h"
#include "ui/kit/labels.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/theme.h"
#include "ui/memory/memory_editor_sheet.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QUuid>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using TestEnvironment::processEvents;

namespace {

// A fixed instant, so entries built from it do not depend on when the test runs.
const QDateTime kAdded(QDate(2026, 1, 5), QTime(9, 30), QTimeZone::utc());

// A shown window with a button behind the sheet, and the sheet saving
// through a real view model over the stored list.
struct EditorFixture {
  // Members are destroyed in reverse order: the sheet goes first, then the view model its save
  // callback uses, then the window it was presented over. Keep this declaration order.
  std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
  // Owned by the host through Qt parenting, so the raw pointer is valid only as long as the host
  // is. It has to be declared after the host.
  QPushButton* hostButton = new QPushButton(QStringLiteral("Behind"), host.get());
  std::unique_ptr<MemoryViewModel> vm;
  std::unique_ptr<MemoryEditorSheet> sheet;
  int attempts = 0;
  int completions = 0;

  explicit EditorFixture(const MemoryEditorMode& mode, const QList<MemoryEntry>& stored = {}) {
    // Seeds the store before the view model is built over it, and with the default argument clears
    // whatever an earlier fixture left there.
    ZovedMemoryStorage::saveEntries(stored);
    vm = std::make_unique<MemoryViewModel>();
    host->resize(900, 700);
    host->show();
    // Captures this, so a fixture must stay where it was constructed. An entry in the mode selects
    // update by its id; without one the save is an add.
    sheet = std::make_unique<MemoryEditorSheet>(mode, [this, mode](const QString& cue, const QString& expansion) {
      // Counted before the model decides, so refused saves count as well.
      ++attempts;
      return mode.entry ? vm->update(mode.entry->id, cue, expansion) : vm->add(cue, expansion);
    });
    sheet->present(host.get(), [this] { ++completions; });
  }

  MemoryEditorContentView& form() const { return *sheet->content(); }
  // Replaces the cue as typing or pasting would.
  void typeCue(const QString& text) const {
    // Selecting everything first makes insert replace the old cue. Otherwise a second call on the
    // same form would join the new text to the previous one.
    form().cueField()->field()->selectAll();
    form().cueField()->field()->insert(text);
  }
  void typeExpansion(const QString& text) const { form().expansionEditor()->textView()->setPlainText(text); }
};

}  // namespace

// Every refused save names its rule in the Part's words, and the sheet stays
// open with the input as typed; a saved one closes it.
TEST(MemoryEditorSheet, SaveAttemptsShowTheirAlertOrClose) {
  const QString whenYouSay = QStringLiteral("\u201CWhen you say\u201D");
  const QString insertThisText = QStringLiteral("\u201CInsert this text\u201D");
  // The cases sit on either side of the limits. 60 emoji take 120 UTF-16 units, so that save goes
  // through only if characters are counted rather than QChars. "  brb " collides with the stored
  // "BRB" only if the comparison ignores both outer spaces and case.
  const struct {
    const char* what;
    QString cue;
    QString expansion;
    // Seeds the store, and is also what the store must still hold after a refusal.
    QList<MemoryEntry> stored;
    QString title;  // empty: saved and closed
    QString message;
  } cases[] = {
      {"60 emoji", QString(QStringLiteral("\U0001F600")).repeated(60), QStringLiteral("smile"), {}, {}, {}},
      {"61 characters", QString(61, u'a'), QStringLiteral("x"), {}, "Cannot save",
       whenYouSay + " can be at most 60 characters. Shorten it and try again."},
      {"4001 characters of expansion", QStringLiteral("brb"), QString(4001, u'x'), {}, "Cannot save",
       insertThisText + " can be at most 4000 characters. Shorten it and try again."},
      {"both too long", QString(61, u'a'), QString(4001, u'x'), {}, "Cannot save",
       whenYouSay + " can be at most 60 characters, and " + insertThisText +
           " at most 4000 characters. Shorten them and try again."},
      {"a cue another memory has in another case", QStringLiteral("  brb "), QStringLiteral("x"),
       {MemoryEntry(QStringLiteral("BRB"), QStringLiteral("Be right back."), kAdded)},
       "This memory key already exists", "Choose a different phrase under " + whenYouSay + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EditorFixture f(MemoryEditorMode::add(), c.stored);
    f.typeCue(c.cue);
    f.typeExpansion(c.expansion);
    QTest::mouseClick(f.form().saveButton(), Qt::LeftButton);
    // Input that is too long or duplicated still reaches the save callback; the refusal is the
    // model's answer, not a block in the form.
    EXPECT_EQ(f.attempts, 1);
    if (c.title.isEmpty()) {
      EXPECT_FALSE(f.sheet->isPresented());
      EXPECT_EQ(f.sheet->result(), 1);
      EXPECT_EQ(f.completions, 1);
      EXPECT_EQ(f.form().alertBox(), nullptr);
      continue;
    }
    EXPECT_TRUE(f.sheet->isPresented());
    EXPECT_EQ(f.completions, 0);
    QMessageBox* alert = f.form().alertBox();
    // ASSERT because the pointer is dereferenced below. A failure here ends the whole test, so the
    // remaining cases do not run.
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), c.title);
    EXPECT_EQ(alert->informativeText(), c.message);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), "OK");
    // For the duplicate case this is "  brb " with its spaces: the refused save must not write a
    // trimmed cue back into the field.
    EXPECT_EQ(f.form().cueField()->field()->text(), c.cue);
    EXPECT_EQ(f.form().expansion(), c.expansion);

    // OK goes back to the form with the input unchanged; nothing was stored.
    QTest::mouseClick(alert->buttons()[0], Qt::LeftButton);
    processEvents();
    EXPECT_FALSE(f.form().presentedAlert().has_value());
    EXPECT_TRUE(f.sheet->isPresented());
    EXPECT_EQ(f.form().cueField()->field()->text(), c.cue);
    EXPECT_EQ(ZovedMemoryStorage::loadEntries(), c.stored);
  }
}

// The form never sends a blank cue (Save stays disabled), so the empty-key
// rule reaches the editor only from the model, before any length rule.
TEST(MemoryEditorSheet, ABlankCueIsRefusedFirstAndCannotBeSaved) {
  // Breaks two rules at once, an empty cue and 5000 characters against a limit of 4000, so the
  // result shows which one is checked first.
  const std::optional<MemoryValidationIssue> issue =
      MemoryViewModel::validationIssue(QString(), QString(5000, u'x'));
  ASSERT_EQ(issue, MemoryValidationIssue::emptyKey);
  const MemoryEditorAlert alert = *MemoryEditorAlert::forResult(MemorySaveResult::validationFailed(*issue));
  EXPECT_EQ(alert.title(), "Cannot save");
  EXPECT_EQ(alert.message(), "Enter what you want to say (the memory key) before saving.");
  EXPECT_EQ(MemoryEditorAlert::forResult(MemorySaveResult::couldNotSave())->message(),
            "This memory could not be saved. Try closing the editor and opening it again.");
  EXPECT_FALSE(MemoryEditorAlert::forResult(MemorySaveResult::saved()).has_value());

  EditorFixture f(MemoryEditorMode::add());
  // Shortcuts answer in the active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.sheet.get()));
  EXPECT_FALSE(f.form().saveButton()->isEnabled());
  QTest::keyClicks(f.form().cueField()->field(), QStringLiteral("   "));
  // Too long as well, yet no alert is expected below, because the blank cue stops the save before
  // any length is checked.
  f.typeExpansion(QString(5000, u'x'));
  EXPECT_FALSE(f.form().canSave());
  EXPECT_FALSE(f.form().saveButton()->isEnabled());
  QTest::keyClick(f.form().cueField()->field(), Qt::Key_S, Qt::ControlModifier);
  // Called directly, past the disabled button and the shortcut, to show that save() itself refuses
  // a blank cue.
  f.form().save();
  EXPECT_EQ(f.attempts, 0);
  EXPECT_EQ(f.form().alertBox(), nullptr);

  QTest::keyClicks(f.form().cueField()->field(), QStringLiteral("a"));
  // The expansion still holds 5000 characters here, so Save depends on the cue not being blank and
  // not on lengths.
  EXPECT_TRUE(f.form().saveButton()->isEnabled());
  // Ctrl+S saves like the button; the cue goes trimmed, the expansion as typed.
  f.typeExpansion(QStringLiteral(" line one\nline two "));
  QTest::keyClick(f.form().cueField()->field(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(f.attempts, 1);
  EXPECT_FALSE(f.sheet->isPresented());
  ASSERT_EQ(f.vm->entries().size(), 1);
  // The field held three spaces and then "a", so this shows the trimming.
  EXPECT_EQ(f.vm->entries()[0].cue, "a");
  EXPECT_EQ(f.vm->entries()[0].expansion, " line one\nline two ");
}

TEST(MemoryEditorSheet, ReturnInTheCueFieldDoesNothing) {
  EditorFixture f(MemoryEditorMode::add());
  // A cue alone is enough to save, so a Return that triggered Save would raise the attempt count.
  QTest::keyClicks(f.form().cueField()->field(), QStringLiteral("brb"));
  QTest::keyClick(f.form().cueField()->field(), Qt::Key_Return);
  QTest::keyClick(f.form().cueField()->field(), Qt::Key_Enter);
  QTest::keyClick(f.form().cueField()->field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(f.attempts, 0);
  EXPECT_TRUE(f.sheet->isPresented());
  EXPECT_EQ(f.form().cue(), "brb");
}

TEST(MemoryEditorSheet, EditModeShowsTheTimestampLineInATallerSheet) {
  const MemoryEntry entry(QUuid::createUuid(), QStringLiteral("brb"), QStringLiteral("Be right back."), kAdded,
                          kAdded.addDays(3));
  EditorFixture edit(MemoryEditorMode::edit(entry), {entry});
  // Built second on purpose or not, it empties the shared store after the edit fixture's view
  // model was created, and the edit save at the end must still succeed.
  EditorFixture add(MemoryEditorMode::add());

  EXPECT_EQ(edit.sheet->windowTitle(), "Edit memory");
  EXPECT_EQ(edit.form().titleText()->text(), "Edit memory");
  ASSERT_NE(edit.form().timestampText(), nullptr);
  EXPECT_EQ(edit.form().timestampText()->text(), entry.displayTimestampLine());
  EXPECT_EQ(edit.form().cueField()->field()->text(), "brb");
  EXPECT_EQ(edit.form().expansionEditor()->textView()->toPlainText(), "Be right back.");
  EXPECT_TRUE(edit.form().saveButton()->isEnabled());

  EXPECT_EQ(add.sheet->windowTitle(), "Add memory");
  EXPECT_EQ(add.form().timestampText(), nullptr);
  EXPECT_EQ(add.form().cueField()->field()->placeholderText(), "e.g. my linkedin");
  EXPECT_EQ(add.sheet->width(), 440);
  EXPECT_EQ(edit.sheet->height() - add.sheet->height(), 90);
  EXPECT_EQ(add.sheet->minimumSize(), QSize(400, 380));

  // Its own cue, unchanged, is no duplicate.
  QTest::mouseClick(edit.form().saveButton(), Qt::LeftButton);
  EXPECT_FALSE(edit.sheet->isPresented());
  EXPECT_EQ(edit.form().alertBox(), nullptr);
}

TEST(MemoryEditorSheet, AClickOutsideCancelsAndAClickInsideDoesNot) {
  // Created before the fixtures so that it is in place for both sheets; its events add up across
  // them.
  RecordedTelemetry telemetry;
  const MemoryEntry entry(QStringLiteral("brb"), QStringLiteral("Be right back."), kAdded);
  EditorFixture f(MemoryEditorMode::edit(entry), {entry});
  QTest::mouseClick(f.form().cueField()->field(), Qt::LeftButton);
  QTest::mouseClick(f.form().titleText(), Qt::LeftButton);
  EXPECT_TRUE(f.sheet->isPresented());
  EXPECT_TRUE(telemetry.named("memory_editor_cancelled").empty());

  QTest::mouseClick(f.hostButton, Qt::LeftButton);
  EXPECT_FALSE(f.sheet->isPresented());
  // A cancelled sheet ends with 0, a saved one with 1; the completion runs in both cases.
  EXPECT_EQ(f.sheet->result(), 0);
  EXPECT_EQ(f.completions, 1);
  ASSERT_EQ(telemetry.named("memory_editor_cancelled").size(), 1u);
  EXPECT_EQ(telemetry.named("memory_editor_cancelled")[0], (QVariantMap{{"mode", "edit"}}));
  EXPECT_EQ(f.attempts, 0);

  EditorFixture cancelled(MemoryEditorMode::add());
  QTest::mouseClick(cancelled.form().cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(cancelled.sheet->isPresented());
  EXPECT_EQ(cancelled.completions, 1);
  // One more event after the first sheet's, so the add sheet's is at index 1.
  ASSERT_EQ(telemetry.named("memory_editor_cancelled").size(), 2u);
  EXPECT_EQ(telemetry.named("memory_editor_cancelled")[1], (QVariantMap{{"mode", "add"}}));
}

// While an alert is up a click elsewhere does not throw the input away.
TEST(MemoryEditorSheet, AClickOutsideWhileAnAlertIsUpKeepsTheSheet) {
  EditorFixture f(MemoryEditorMode::add());
  f.typeCue(QString(61, u'a'));
  QTest::mouseClick(f.form().saveButton(), Qt::LeftButton);
  // Without an alert the next click would simply cancel the sheet, and the checks after it would
  // say nothing about this rule.
  ASSERT_NE(f.form().alertBox(), nullptr);
  QTest::mouseClick(f.hostButton, Qt::LeftButton);
  EXPECT_TRUE(f.sheet->isPresented());
  EXPECT_EQ(f.form().cue(), QString(61, u'a'));
}

TEST(MemoryEditorSheet, TheCountersCountCharactersAsTypedAndTurnRedPastTheLimit) {
  EditorFixture f(MemoryEditorMode::add());
  const ColorSpec normal = colorSpec(ColorToken::textTertiary);
  const ColorSpec over = colorSpec(ColorToken::semanticError);
  EXPECT_EQ(f.form().cueCounter()->text(), "0 / 60");
  EXPECT_EQ(f.form().expansionCounter()->text(), "0 / 4000");

  // Outer spaces count: 1 + 58 + 1 gives 60, which is at the limit and not over it. The thumb and
  // its skin tone are two code points but one character, so with " ok" the count is 4.
  const struct {
    const char* what;
    QString cue;
    QString counter;
    bool isOver;
  } cases[] = {
      {"58 characters with a space on each side", " " + QString(58, u'a') + " ", "60 / 60", false},
      {"61 characters", QString(61, u'a'), "61 / 60", true},
      {"an emoji with a skin tone is one character", QStringLiteral("\U0001F44D\U0001F3FD ok"), "4 / 60", false},
      {"a letter with a combining accent is one", QStringLiteral("e\u0301"), "1 / 60", false},
  };
  // One form serves all the cases, so the colour must also return to normal after the 61-character
  // cue.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.typeCue(c.cue);
    EXPECT_EQ(f.form().cueCounter()->text(), c.counter);
    EXPECT_EQ(f.form().cueCounter()->color(), c.isOver ? over : normal);
  }
  // Typed again because the last case left another cue in the field. A count of exactly 60 must
  // also be accepted on save.
  f.typeCue(" " + QString(58, u'a') + " ");
  QTest::mouseClick(f.form().saveButton(), Qt::LeftButton);
  EXPECT_FALSE(f.sheet->isPresented());

  EditorFixture g(MemoryEditorMode::add());
  g.typeExpansion(QString(4001, u'x'));
  EXPECT_EQ(g.form().expansionCounter()->text(), "4001 / 4000");
  EXPECT_EQ(g.form().expansionCounter()->color(), over);
  // Replaces the 4001 characters in the same form: exactly 4000 is allowed, and the red goes away
  // again.
  g.typeExpansion(QString(4000, u'x'));
  EXPECT_EQ(g.form().expansionCounter()->color(), normal);
}
