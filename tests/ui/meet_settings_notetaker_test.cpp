/*
 * Drives the meeting notetaker's settings sheet and its style editor through real widgets, with
 * clicks and key presses going in and rows, stored styles, settings and notifications read back.
 * The first fixture installs a fixed configuration and shows a parent window. The second derives
 * from it and opens the editor directly on that window, with a callback that only counts. Saves
 * and deletes finish after the click that starts them, so tests wait for a visible result, such as
 * a row or a pointer going null, before reading the database. Where nothing should happen, they
 * first let pending events run, so that a late effect would still be caught.
 */
#include "core/notification_names.h"
#include "keyboard/hotkey_settings.h"
#include "meetings/record/meeting_suggestion_coordinator.h"
#include "meetings/record/meetrecord_settings.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meetstore_settings.h"
#include "platform/base/notification_center.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/new_dashboard_window_controller.h"
#include "ui/dashboard/sidebar_view.h"
#include "ui/keyboard/sticky_key_settings_view_controller.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/kit/nav_item.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/rows.h"
#include "ui/meetings/meetings_tab_view.h"
#include "ui/meetsettings/meet_notetaker_settings_view.h"
#include "ui/meetsettings/meet_style_editor.h"

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

// Two built-in styles, the second the configured meeting default; meeting
// notes on, so the store reads the user's styles too; prompts of at most
// ten characters; recordings kept 72.5 hours.
const QByteArray kNotetakerConfig =
    R"({"feature":{"enabled":true},"retention":{"successHours":72.5},
  "templates":{"maxPromptChars":10,"defaultMeetingId":"notes","defaultTranscriberId":"notes","builtin":[
    {"id":"summary","name":"Summary","prompt":"Summarise."},
    {"id":"notes","name":"Notes","prompt":"Notes."}]}})";

// Holds one configured service and one parent window per test. Helpers that return a value check
// with EXPECT, because gtest's ASSERT macros work only in functions returning void; a failed check
// there marks the test but does not stop it.
class MeetSettingsNotetakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useMeetConfig(service, kNotetakerConfig);
    // The shared store may not have its styles yet when the configuration is set. Without this
    // wait a sheet opened at once could list no rows.
    ASSERT_TRUE(waitUntil([] { return !MeetTemplateStore::shared().templates().isEmpty(); }));
    window.resize(760, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // The sheet as the Meetings tab opens it over the dashboard window.
  MeetNotetakerSettingsView* openSheet() {
    // The parent window owns the sheet, so one still open at the end of a test goes with the
    // window. One that is closed deletes itself, which the tests see as `sheet` turning null.
    auto* made = new MeetNotetakerSettingsView(&window);
    sheet = made;
    made->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(made));
    return made;
  }

  // Saves a style through the store and returns it once the store can find it by id, so that a
  // sheet opened next already lists it. The prompt has to fit the configured ten characters.
  static MeetPromptTemplate createStyle(const QString& name, const QString& prompt) {
    MeetTemplateStore& store = MeetTemplateStore::shared();
    const std::optional<MeetPromptTemplate> created = runTask(store.create(name, prompt));
    EXPECT_TRUE(created.has_value());
    EXPECT_TRUE(waitUntil([&] { return store.templateWithID(created->id).has_value(); }));
    return *created;
  }

  // Returns the first row with that name, or null if there is none. Tests wait on both outcomes: a
  // row appearing after a save, and null after a delete. They look the row up again for each check
  // instead of keeping the pointer across a change.
  MeetNotetakerTemplateRow* row(const QString& name) const {
    for (MeetNotetakerTemplateRow* candidate : sheet->templateRows()) {
      if (candidate->style().name == name) return candidate;
    }
    return nullptr;
  }

  // Names in the order the sheet shows its rows, so a comparison checks order as well as content.
  QStringList rowNames() const {
    QStringList names;
    for (MeetNotetakerTemplateRow* candidate : sheet->templateRows()) names << candidate->style().name;
    return names;
  }

  // Returns the name of the row whose default badge shows, or an empty string if none does. Two
  // badges at once fail the test.
  QString defaultRowName() const {
    QStringList marked;
    for (MeetNotetakerTemplateRow* candidate : sheet->templateRows()) {
      // isVisibleTo asks whether the badge would show if its row did, so the answer does not
      // depend on the sheet being on screen.
      if (candidate->defaultBadge()->isVisibleTo(candidate)) marked << candidate->style().name;
    }
    EXPECT_LE(marked.size(), 1);
    return marked.value(0);
  }

  // The editor the sheet shows once it is up.
  MeetTemplateEditor* shownEditor() const {
    // The editor can exist before it is visible, and typing into it needs it up, so both are
    // waited for.
    EXPECT_TRUE(waitUntil([&] { return sheet->editor() && sheet->editor()->isVisible(); }));
    return sheet->editor();
  }

  // Text goes in at the cursor or over the selection. A caller that wants to replace what is there
  // must select it first.
  static void type(QWidget* into, const QString& text) {
    into->setFocus();
    QTest::keyClicks(into, text);
  }

  // Reads the database itself, not the store's list, so it shows what was really written. Built-in
  // styles come from the configuration and are not among the results.
  static QList<MeetPromptTemplate> storedUserStyles() {
    return finished(MeetingDatabase::shared().fetchTemplates()).value();
  }

  // Members are destroyed in reverse order: the window, with the sheets and editors it owns, goes
  // before the telemetry and the service.
  TestService service;
  KeptTelemetry telemetry;
  QWidget window;
  // Turns null by itself when the sheet is deleted, so waiting for null is how a test knows that a
  // closed sheet is gone.
  QPointer<MeetNotetakerSettingsView> sheet;
};

}  // namespace

TEST_F(MeetSettingsNotetakerTest, TheSheetListsStylesWithTheirActionsAndOneDefault) {
  const MeetPromptTemplate mine = createStyle(QStringLiteral("Customer call"), QStringLiteral("Pains."));
  openSheet();
  EXPECT_EQ(sheet->size(), QSize(520, 520));
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

  // Built-ins in configuration order, then the user's.
  EXPECT_EQ(rowNames(), (QStringList{"Summary", "Notes", "Customer call"}));
  for (const char* builtin : {"Summary", "Notes"}) {
    SCOPED_TRACE(builtin);
    EXPECT_EQ(row(builtin)->primaryButton()->text(), "Duplicate");
    // A built-in has no delete button at all, rather than a disabled one.
    EXPECT_EQ(row(builtin)->deleteButton(), nullptr);
  }
  EXPECT_EQ(row("Customer call")->primaryButton()->text(), "Edit");
  ASSERT_NE(row("Customer call")->deleteButton(), nullptr);
  EXPECT_EQ(row("Customer call")->deleteButton()->text(), "Delete");
  EXPECT_EQ(defaultRowName(), "Notes");

  // The user's last pick is the default; deleting it (no confirmation)
  // moves the badge back to the configured default.
  MeetTemplateStore::shared().setDefault(mine.id, MeetJobKind::meeting);
  sheet->close();
  // openSheet overwrites `sheet`, so the old one has to be gone first; afterwards the pointer
  // would follow the new sheet and say nothing about the old.
  ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
  openSheet();
  EXPECT_EQ(defaultRowName(), "Customer call");
  QTest::mouseClick(row("Customer call")->deleteButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return row("Customer call") == nullptr; }));
  EXPECT_EQ(defaultRowName(), "Notes");
  EXPECT_TRUE(storedUserStyles().isEmpty());
  // The delete also clears the remembered pick. A leftover id would name a style that no longer
  // exists.
  EXPECT_FALSE(MeetStoreSettings::lastTemplateID(MeetJobKind::meeting).has_value());
  // The sheet is still the active modal widget, so no confirmation or error dialog has opened
  // above it.
  EXPECT_EQ(QApplication::activeModalWidget(), sheet.data());
}

// A trigger makes SQLite abort the delete, so the failure comes from the database and takes the
// same path as a real one.
TEST_F(MeetSettingsNotetakerTest, ADeleteTheDatabaseRefusesLeavesTheRowAndShowsNothing) {
  createStyle(QStringLiteral("Mine"), QStringLiteral("P"));
  openSheet();
  execOnMeetingsFile(QStringLiteral("CREATE TRIGGER keep_styles BEFORE DELETE ON meet_prompt_templates "
                                    "BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
  // Counting starts after the style is created and the sheet is open, so only posts caused by the
  // delete are counted.
  PostCounter settings(NotificationName::meetingSettingsDidChange);
  const QString id = row("Mine")->style().id;
  QTest::mouseClick(row("Mine")->deleteButton(), Qt::LeftButton);
  // The database works in order: once a second delete has ended, so has the first.
  ASSERT_TRUE(runTask(MeetTemplateStore::shared().remove(id)));
  // Lets whatever the finished delete queued reach the sheet; without it the unchanged rows would
  // prove little.
  processEvents();
  EXPECT_EQ(rowNames(), (QStringList{"Summary", "Notes", "Mine"}));
  EXPECT_EQ(settings.count, 0);
  EXPECT_EQ(storedUserStyles().size(), 1);
}

TEST_F(MeetSettingsNotetakerTest, TheRetentionNoteShowsWholeHoursCutTowardZero) {
  openSheet();
  // The configuration's 72.5 hours appear as 72.
  EXPECT_EQ(sheet->retentionText()->text(),
            "Recordings are kept for 72 hours after a meeting, then deleted. A recording that failed to upload is "
            "kept until you delete it.");
  EXPECT_TRUE(sheet->retentionText()->wordWrap());

  // 72.999 giving 72 tells cutting from rounding, and 0.9 giving 0 does so at the low end. 1e20 is
  // beyond a 64-bit integer, whose largest value is about 9.2e18, so the number has to be
  // formatted without passing through one.
  const struct {
    double hours;
    const char* shown;
  } cases[] = {{48, "48"}, {0, "0"}, {0.9, "0"}, {72.999, "72"}, {1e20, "100000000000000000000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hours);
    // The word after the number is part of the prefix, so "72.999 hours" would not match the
    // expected "72 hours after".
    EXPECT_TRUE(MeetNotetakerSettingsModel::retentionNote(c.hours)
                    .startsWith(QStringLiteral("Recordings are kept for %1 hours after").arg(c.shown)));
  }
}

TEST_F(MeetSettingsNotetakerTest, TheKeyChipFollowsASavedBindingWithoutReopening) {
  openSheet();
  EXPECT_EQ(sheet->keyChip()->label(), "Not set");

  QTest::mouseClick(sheet->changeButton(), Qt::LeftButton);
  // Inside this test `window` is the key capture dialog and hides the fixture's parent window of
  // the same name.
  QDialog* window = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      // The sheet is a top-level dialog too, so it is ruled out first; the capture dialog is then
      // known by the controller it contains.
      if (dialog && dialog != sheet && dialog->isVisible() && dialog->findChild<StickyKeySettingsViewController*>()) {
        window = dialog;
      }
    }
    return window != nullptr;
  }));
  EXPECT_EQ(window->windowTitle(), "Change Meeting Notetaker Key");
  EXPECT_EQ(window->findChild<StickyKeySettingsViewController*>()->role(), HotkeyRole::meeting);

  // What the capture window does after a save.
  HotkeyBinding binding;
  binding.keyCode = 49;
  binding.modifierFlags = 0x40000;
  binding.description = QStringLiteral("Ctrl + Space");
  // The binding is stored before the notification is posted, so a listener that reads the settings
  // in response finds the new one.
  HotkeySettings::shared().setBinding(HotkeyRole::meeting, binding);
  NotificationCenter::defaultCenter().post(NotificationName::keyBindingDidChange);
  ASSERT_TRUE(waitUntil([&] { return sheet->keyChip()->label() == "Ctrl + Space"; }));
  // The chip must also agree with the text the settings give for this role, not just with the
  // literal above.
  EXPECT_EQ(sheet->keyChip()->label(), *HotkeySettings::chipDisplay(HotkeyRole::meeting));
  window->close();
}

TEST_F(MeetSettingsNotetakerTest, TheOfferSwitchWritesOnlyOnAChange) {
  PostCounter settings(NotificationName::meetingSettingsDidChange);
  // Read from the coordinator rather than written as a literal, so the test holds whether offers
  // are on or off by default.
  const bool configured = MeetingSuggestionCoordinator::shared().isEnabled();
  openSheet();
  ZovedSwitch* offer = sheet->detectionSwitch();
  // The configuration's default, unstored: opening writes nothing.
  EXPECT_EQ(offer->isChecked(), configured);
  processEvents();
  EXPECT_EQ(settings.count, 0);
  EXPECT_FALSE(MeetRecordSettings::detectionSwitch().has_value());

  QTest::mouseClick(offer, Qt::LeftButton);
  EXPECT_EQ(MeetingSuggestionCoordinator::shared().isEnabled(), !configured);
  QTest::mouseClick(offer, Qt::LeftButton);
  processEvents();
  // Two clicks give two posts, although the second only restores the starting value.
  EXPECT_EQ(settings.count, 2);
  // The switch is back at its default but is now a stored choice. Before the first click the
  // setting was empty, which is a different state from holding the same value.
  EXPECT_EQ(MeetRecordSettings::detectionSwitch(), std::optional<bool>(configured));

  // A change made elsewhere while the sheet is open does not move the switch.
  MeetingSuggestionCoordinator::shared().setEnabled(!configured);
  processEvents();
  EXPECT_EQ(offer->isChecked(), configured);
}

TEST_F(MeetSettingsNotetakerTest, TheMeetingsTabsSettingsButtonOpensTheSheetOverTheDashboard) {
  NewDashboardWindowController dashboard;
  dashboard.window()->show();
  // The Meetings page has to be selected first, because page() gives the page now showing and the
  // cast below expects that one.
  QTest::mouseClick(dashboard.shell()->sidebar()->navItem(DashboardTab::meetings), Qt::LeftButton);
  auto* tab = qobject_cast<MeetingsTabView*>(dashboard.shell()->page());
  ASSERT_NE(tab, nullptr);
  // The second round shows that a closed sheet does not keep the button from opening another.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(waitUntil([&] { return tab->settingsButton()->isVisible(); }));
    QTest::mouseClick(tab->settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dashboard.window()->findChild<MeetNotetakerSettingsView*>() != nullptr; }));
    // This sheet is created by the tab, not by openSheet, so the fixture's `sheet` does not follow
    // it and a separate guarded pointer is needed.
    QPointer<MeetNotetakerSettingsView> opened = dashboard.window()->findChild<MeetNotetakerSettingsView*>();
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(opened->windowModality(), Qt::WindowModal);
    // Return closes it, and the button opens a fresh one afterwards.
    QTest::keyClick(opened.data(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return opened.isNull(); }));
  }
  dashboard.window()->close();
}

// Opening the editor from a row leaves the sheet up beneath it, so one pass can check both
// dialogs.
TEST_F(MeetSettingsNotetakerTest, EveryControlOfBothSheetsIsATabStopWithAName) {
  createStyle(QStringLiteral("Mine"), QStringLiteral("P"));
  openSheet();
  QTest::mouseClick(row("Mine")->primaryButton(), Qt::LeftButton);
  MeetTemplateEditor* editor = shownEditor();
  for (QDialog* dialog : {static_cast<QDialog*>(sheet.data()), static_cast<QDialog*>(editor)}) {
    SCOPED_TRACE(dialog->windowTitle().toStdString());
    int controls = 0;
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
      // findChildren goes down through child dialogs as well, so the window() test keeps the
      // editor's widgets out of the sheet's count. Hidden widgets and those that take focus by
      // click only are passed over.
      if (widget->window() != dialog || !widget->isVisibleTo(dialog) || !(widget->focusPolicy() & Qt::TabFocus)) {
        continue;
      }
      // The count is what gives the loop its force: a control that lost its tab stop would be
      // skipped above without failing any check.
      ++controls;
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
      ASSERT_NE(accessible, nullptr);
      EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << widget->metaObject()->className();
    }
    // Sheet: Done, Change, the switch, New, and Duplicate, Duplicate, Edit,
    // Delete; editor: the two fields and two buttons.
    EXPECT_EQ(controls, dialog == editor ? 4 : 8);
  }
}

// The sheet is opened afresh for each way of closing, since a closed one is deleted.
TEST_F(MeetSettingsNotetakerTest, ReturnAndDoneCloseTheSheet) {
  openSheet();
  QTest::keyClick(sheet.data(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));

  openSheet();
  QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
}

TEST_F(MeetSettingsNotetakerTest, WithNoStylesTheCardHasOnlyItsHeadingRow) {
  // A fixture with nothing set gives the view no styles, whatever the shared store holds; the two
  // configured built-ins do not appear here.
  MeetNotetakerSettingsModel::Fixture fixture;
  MeetNotetakerSettingsView bare(fixture);
  EXPECT_TRUE(bare.templateRows().isEmpty());
  // The New button sits in the heading row, and that row in the card, hence two steps up.
  auto* card = bare.newButton()->parentWidget()->parentWidget();
  EXPECT_EQ(card->findChildren<ZovedSettingsRowDivider*>().size(), 0);
  EXPECT_EQ(card->findChildren<ZovedSettingsRow*>().size(), 1);
}

// Duplicate only fills the editor; nothing reaches the database until Save. The first half cancels
// and the second saves the same copy.
TEST_F(MeetSettingsNotetakerTest, DuplicatingABuiltInOpensANewStyleThatCancelLeavesUnsaved) {
  openSheet();
  QTest::mouseClick(row("Notes")->primaryButton(), Qt::LeftButton);
  MeetTemplateEditor* editor = shownEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->titleText()->text(), "New style");
  EXPECT_EQ(editor->nameField()->field()->text(), "Notes copy");
  EXPECT_EQ(editor->promptEditor()->textView()->toPlainText(), "Notes.");
  EXPECT_EQ(QApplication::activeModalWidget(), editor);

  QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return sheet->editor() == nullptr; }));
  // Cancelling must also clear the model's record of what is being edited, not just close the
  // window.
  EXPECT_FALSE(sheet->model()->editing().has_value());
  EXPECT_TRUE(storedUserStyles().isEmpty());

  // Saved, the copy is a new user style; the built-in stays as it was.
  QTest::mouseClick(row("Notes")->primaryButton(), Qt::LeftButton);
  editor = shownEditor();
  QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return row("Notes copy") != nullptr; }));
  // The new row and the closing of the editor are separate events, so each has its own wait.
  EXPECT_TRUE(waitUntil([&] { return sheet->editor() == nullptr; }));
  EXPECT_EQ(row("Notes copy")->primaryButton()->text(), "Edit");
  const QList<MeetPromptTemplate> stored = storedUserStyles();
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.first().prompt, "Notes.");
  // A copy that kept the id "notes" would clash with the built-in it came from.
  EXPECT_NE(stored.first().id, "notes");
  EXPECT_EQ(MeetTemplateStore::shared().templateWithID("notes")->name, "Notes");
  // One event for two Duplicate clicks: the cancelled copy is not reported as created.
  EXPECT_EQ(telemetry.of(EventType::meetingTemplateCreated).size(), 1u);
}

TEST_F(MeetSettingsNotetakerTest, NewAndEditSaveThroughTheStoreKeepingTheId) {
  openSheet();
  QTest::mouseClick(sheet->newButton(), Qt::LeftButton);
  EXPECT_TRUE(sheet->model()->isCreating());
  MeetTemplateEditor* editor = shownEditor();
  EXPECT_EQ(editor->titleText()->text(), "New style");
  EXPECT_EQ(editor->nameField()->field()->text(), "");
  // The spaces around the name are dropped on saving: "  Standup " becomes the row "Standup".
  type(editor->nameField()->field(), QStringLiteral("  Standup "));
  type(editor->promptEditor()->textView(), QStringLiteral("Blockers"));
  // Return in the name field is the Save key.
  QTest::keyClick(editor->nameField()->field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return row("Standup") != nullptr; }));
  EXPECT_FALSE(sheet->model()->isCreating());
  // Taken by value, because the id is compared later, after the edit has changed the row.
  const MeetPromptTemplate created = row("Standup")->style();

  QTest::mouseClick(row("Standup")->primaryButton(), Qt::LeftButton);
  editor = shownEditor();
  EXPECT_EQ(editor->titleText()->text(), "Edit style");
  EXPECT_EQ(editor->promptEditor()->textView()->toPlainText(), "Blockers");
  // Without the selection the new name would be added to "Standup" instead of replacing it.
  editor->nameField()->field()->selectAll();
  type(editor->nameField()->field(), QStringLiteral("Daily"));
  QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return row("Daily") != nullptr; }));
  // The same id and a single stored style show that the edit updated the entry and did not add a
  // second one.
  EXPECT_EQ(row("Daily")->style().id, created.id);
  EXPECT_EQ(storedUserStyles().size(), 1);
}

TEST_F(MeetSettingsNotetakerTest, AFailedOrRefusedStoreCallStillClosesTheEditor) {
  const MeetPromptTemplate mine = createStyle(QStringLiteral("Mine"), QStringLiteral("P"));
  openSheet();

  // The style went away after the sheet listed it: the update writes nothing.
  QTest::mouseClick(row("Mine")->primaryButton(), Qt::LeftButton);
  MeetTemplateEditor* editor = shownEditor();
  ASSERT_TRUE(runTask(MeetTemplateStore::shared().remove(mine.id)));
  // Save must run against a store that no longer knows the id; otherwise this would be an ordinary
  // update.
  ASSERT_TRUE(waitUntil([&] { return !MeetTemplateStore::shared().templateWithID(mine.id).has_value(); }));
  QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return sheet->editor() == nullptr; }));
  // The update does not bring the deleted style back as a new one.
  EXPECT_TRUE(storedUserStyles().isEmpty());

  // The database refuses the write: nothing shows and the editor closes.
  execOnMeetingsFile(QStringLiteral("CREATE TRIGGER refuse_styles BEFORE INSERT ON meet_prompt_templates "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  QTest::mouseClick(sheet->newButton(), Qt::LeftButton);
  editor = shownEditor();
  // Name and prompt both pass the editor's own checks, "Prompt" being six characters of ten, so
  // the refusal can come only from the trigger.
  type(editor->nameField()->field(), QStringLiteral("New one"));
  type(editor->promptEditor()->textView(), QStringLiteral("Prompt"));
  QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return sheet->editor() == nullptr; }));
  EXPECT_TRUE(storedUserStyles().isEmpty());
  // The refused style is not listed either, so the sheet does not run ahead of the database.
  EXPECT_EQ(rowNames(), (QStringList{"Summary", "Notes"}));
}

// --- the editor alone ----------------------------------------------------------

class MeetStyleEditorTest : public MeetSettingsNotetakerTest {
 protected:
  // Opens the editor with no sheet behind it; without a style it starts a new one. The callback
  // only counts, so nothing closes the editor when it finishes and a test can look at it
  // afterwards.
  MeetTemplateEditor* openEditor(std::optional<MeetPromptTemplate> style = std::nullopt) {
    auto* made = new MeetTemplateEditor(std::move(style), [this] { ++finishes; }, &window);
    // Makes a real close delete the editor, which `editor` then reports by turning null.
    made->setAttribute(Qt::WA_DeleteOnClose);
    editor = made;
    made->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(made));
    return made;
  }

  // Replaces both fields, so one open editor can serve several cases. For an empty value the
  // selection is removed with the Delete key, since typing an empty string presses no key and
  // would leave the old text.
  void fill(const QString& name, const QString& prompt) {
    editor->nameField()->field()->selectAll();
    if (name.isEmpty()) {
      editor->nameField()->field()->setFocus();
      QTest::keyClick(editor->nameField()->field(), Qt::Key_Delete);
    } else {
      type(editor->nameField()->field(), name);
    }
    // The prompt arrives as a paste would.
    editor->promptEditor()->textView()->selectAll();
    if (prompt.isEmpty()) {
      editor->promptEditor()->textView()->setFocus();
      QTest::keyClick(editor->promptEditor()->textView(), Qt::Key_Delete);
    } else {
      // Goes in as a single insertion over the selection, with its line breaks kept as text.
      editor->promptEditor()->textView()->insertPlainText(prompt);
    }
  }

  // How often the editor has called its finish callback, added up over each editor a test opens.
  int finishes = 0;
  QPointer<MeetTemplateEditor> editor;
};

TEST_F(MeetStyleEditorTest, InvalidInputShowsItsMessageAndWritesNothing) {
  openEditor();
  EXPECT_EQ(editor->width(), 460);
  EXPECT_FALSE(editor->problemText()->isVisible());
  const struct {
    const char* why;
    QString name;
    QString prompt;
    QString message;
  } cases[] = {
      {"a blank name, checked before the empty prompt", QStringLiteral("  "), QString(),
       QStringLiteral("Give it a name.")},
      {"a prompt of blank lines", QStringLiteral("N"), QStringLiteral("\n \n"),
       QStringLiteral("Say what the summary should contain.")},
      {"one character over the limit once trimmed", QStringLiteral("N"), QStringLiteral(" 12345678901 "),
       QStringLiteral("That is longer than 10 characters, which is more than the summariser accepts.")},
  };
  // The cases share one editor, so each message must also replace the one before. The last prompt
  // is 13 characters with its spaces and 11 without, one over the limit of 10.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fill(c.name, c.prompt);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(editor->problemText()->text(), c.message);
    EXPECT_TRUE(editor->problemText()->isVisible());
  }
  // The message stays while the user types, until the next Save.
  type(editor->nameField()->field(), QStringLiteral("x"));
  EXPECT_TRUE(editor->problemText()->isVisible());
  processEvents();
  // A refused Save does not count as finishing; the presenter hears nothing until the user saves
  // or cancels.
  EXPECT_EQ(finishes, 0);
  EXPECT_TRUE(storedUserStyles().isEmpty());

  // Cancel after a message closes without saving.
  QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(finishes, 1);
  EXPECT_TRUE(storedUserStyles().isEmpty());
}

TEST_F(MeetStyleEditorTest, TheCounterCountsTheUntrimmedTextWhileSavingCountsTheTrimmedOne) {
  openEditor();
  EXPECT_EQ(editor->counter()->text(), "0 / 10");
  // Ten characters as the user sees them, an emoji and an accented letter
  // among them, in blank lines: red at 13, and still saved.
  const QString prompt = QString::fromUtf8("\n12345678\xF0\x9F\x91\x8D\x65\xCC\x81\n\n");
  // The count is 1 line break, 8 digits, 1 emoji, 1 accented letter and 2 line breaks: 13, or 10
  // once trimmed. The emoji takes two UTF-16 units and the letter is an e with a combining accent,
  // so QString::size() would give 15 and 12, and a limit based on it would refuse the save.
  fill(QStringLiteral("Emoji"), prompt);
  EXPECT_EQ(editor->prompt(), prompt);
  EXPECT_EQ(editor->counter()->text(), "13 / 10");
  EXPECT_TRUE(editor->counter()->isOverLimit());
  QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return finishes == 1; }));
  EXPECT_FALSE(editor->problem().has_value());
  const QList<MeetPromptTemplate> stored = storedUserStyles();
  ASSERT_EQ(stored.size(), 1);
  // Only the surrounding line breaks are removed; the letter and its accent are stored as the two
  // code points they came as.
  EXPECT_EQ(stored.first().prompt, QString::fromUtf8("12345678\xF0\x9F\x91\x8D\x65\xCC\x81"));
  EXPECT_EQ(stored.first().name, "Emoji");

  // The plain rules: exactly the limit is not over it.
  EXPECT_FALSE(MeetStyleEditorRules::isOverLimit(QStringLiteral("1234567890"), 10));
  EXPECT_TRUE(MeetStyleEditorRules::isOverLimit(QStringLiteral("12345678901"), 10));
  // Two code points that show as a single character count as one.
  EXPECT_EQ(MeetStyleEditorRules::counterText(QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"), 4000),
            "1 / 4000");
}

TEST_F(MeetStyleEditorTest, OneSaveWritesOnceHoweverOftenItIsPressed) {
  openEditor();
  fill(QStringLiteral("Once"), QStringLiteral("1234567890"));
  // Both calls come before the test waits for anything, so the second finds the first save still
  // unfinished, as a quick double press would.
  editor->save();
  editor->save();
  QTest::keyClick(editor->nameField()->field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return finishes == 1; }));
  // Gives a second finish the chance to arrive, which the wait above would not notice because it
  // stops at the first.
  processEvents();
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(storedUserStyles().size(), 1);
  EXPECT_EQ(telemetry.of(EventType::meetingTemplateCreated).size(), 1u);
}

TEST_F(MeetStyleEditorTest, EscapeAndTheCloseButtonCancelOnce) {
  openEditor();
  QTest::keyClick(editor.data(), Qt::Key_Escape);
  EXPECT_EQ(finishes, 1);
  // The editor waits for its presenter to close it, and finishes only once.
  EXPECT_TRUE(editor->isVisible());
  QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(finishes, 1);
  // This is the presenter's part: it really closes the editor, which is then deleted, and it does
  // not report another finish.
  editor->dismiss();
  ASSERT_TRUE(waitUntil([&] { return editor.isNull(); }));
  EXPECT_EQ(finishes, 1);

  openEditor();
  // Closing the window counts as a cancel and leaves the editor up as well. The total is 2 because
  // the first editor already added one.
  editor->close();
  EXPECT_EQ(finishes, 2);
  EXPECT_TRUE(editor->isVisible());
}
