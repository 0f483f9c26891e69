/*
 * Checks the paste-safe text fields on two levels: tables of keys and states go straight to the
 * PasteSafeRules functions, then real widgets in an active window receive key events and clipboard
 * text. The widget tests build on a fixture that shows the window and sets the focus before keys
 * are sent, because focus decides whether text from the owner may replace what is shown. Callbacks
 * record into locals of the test, so what reached the owner can be compared with what the field
 * displays. The clipboard belongs to the whole process, so a test sets it right before pasting.
 * The last test reads pixels off the screen to see whether a focus ring was painted.
 */
#include "tests/support/qt_printers.h"
#include "ui/kit/paste_safe_rules.h"
#include "ui/kit/paste_safe_text_field.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace PasteSafeRules;

constexpr auto ctrl = Qt::ControlModifier;
constexpr auto shift = Qt::ShiftModifier;
constexpr auto alt = Qt::AltModifier;

// ---- The rules

TEST(PasteSafeRulesTest, EditCommandOfEachChord) {
  struct Row {
    int key;
    Qt::KeyboardModifiers modifiers;
    EditCommands commands;
    // Empty when the chord is not an edit command for that field; comparing optionals also catches
    // a chord that maps to the wrong command.
    std::optional<EditCommand> expect;
  };
  // The same chord can give different results under the two sets: Ctrl+Z is undo with
  // clipboardAndUndo and nothing with clipboard, while paste and cut work in both.
  const auto plain = EditCommands::clipboardAndUndo;
  const auto secure = EditCommands::clipboard;
  const std::vector<Row> rows{
      {Qt::Key_V, ctrl, plain, EditCommand::paste},
      {Qt::Key_C, ctrl, plain, EditCommand::copy},
      {Qt::Key_X, ctrl, plain, EditCommand::cut},
      {Qt::Key_A, ctrl, plain, EditCommand::selectAll},
      {Qt::Key_Z, ctrl, plain, EditCommand::undo},
      {Qt::Key_Z, ctrl | shift, plain, EditCommand::redo},
      {Qt::Key_V, ctrl | alt, plain, EditCommand::paste},  // other modifiers do not matter
      {Qt::Key_V, ctrl | shift, plain, std::nullopt},      // upper case matches none
      {Qt::Key_A, ctrl | shift, plain, std::nullopt},
      {Qt::Key_V, Qt::NoModifier, plain, std::nullopt},
      {Qt::Key_V, alt, plain, std::nullopt},
      {Qt::Key_Y, ctrl, plain, std::nullopt},
      {Qt::Key_Comma, ctrl, plain, std::nullopt},
      {Qt::Key_V, ctrl, secure, EditCommand::paste},
      {Qt::Key_X, ctrl, secure, EditCommand::cut},
      {Qt::Key_Z, ctrl, secure, std::nullopt},  // the secure field has no undo
      {Qt::Key_Z, ctrl | shift, secure, std::nullopt},
  };
  for (const Row& row : rows) {
    // Key and modifiers are joined into one key sequence, so a failing row is named by its chord,
    // such as Ctrl+V, instead of by a bare number.
    EXPECT_EQ(editCommandForKey(row.key, row.modifiers, row.commands), row.expect)
        << QKeySequence(row.key | row.modifiers.toInt()).toString().toStdString();
  }
}

// Runs one command through both Return rules. Shift+Return shows where they differ: with
// suppression on, the bound field swallows it, while the wrapper leaves it alone even though a
// submit is set.
TEST(PasteSafeRulesTest, ReturnRules) {
  struct Row {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool suppress;
    bool hasSubmit;
    bool boundHandles;
    bool wrapperHandles;
  };
  const std::vector<Row> rows{
      // key, modifiers, suppress, submit set | bound field, wrapper (submit runs exactly when it handles)
      {Qt::Key_Return, Qt::NoModifier, true, true, true, true},
      {Qt::Key_Enter, Qt::KeypadModifier, true, true, true, true},
      {Qt::Key_Return, shift, true, true, true, false},  // a line break is not a submit
      {Qt::Key_Return, Qt::NoModifier, false, false, false, false},
      {Qt::Key_Return, shift, false, true, false, false},
      {Qt::Key_Tab, Qt::NoModifier, true, true, false, false},
      {Qt::Key_Escape, Qt::NoModifier, true, true, false, false},
  };
  for (const Row& row : rows) {
    const TextCommand command = textCommandForKey(row.key, row.modifiers);
    EXPECT_EQ(boundFieldHandlesCommand(command, row.suppress), row.boundHandles) << row.key;
    int submits = 0;
    // A row without a submit passes an empty function, which the wrapper rule must answer with
    // false instead of calling it.
    const std::function<void()> submit = row.hasSubmit ? std::function<void()>([&] { ++submits; }) : nullptr;
    EXPECT_EQ(wrapperHandlesCommand(command, submit), row.wrapperHandles) << row.key;
    // Counting the calls proves that the rule itself runs the submit, once, and that a false
    // answer has no side effect.
    EXPECT_EQ(submits, row.wrapperHandles ? 1 : 0) << row.key;
  }
}

TEST(PasteSafeRulesTest, WhenABoundValueReachesTheControl) {
  struct Row {
    const char* bound;
    const char* shown;
    bool editing;
    OutsideUpdates updates;
    // Empty means leave the control alone, which differs from an empty QString: the row with bound
    // "" and shown "old" expects the control to be cleared.
    std::optional<QString> expect;
  };
  const auto idle = OutsideUpdates::whileNotEditing;
  const auto always = OutsideUpdates::always;
  const std::vector<Row> rows{
      {"new", "old", false, idle, QString("new")},
      {"new", "old", true, idle, std::nullopt},  // the user's typing is not overwritten
      {"same", "same", false, idle, std::nullopt},
      {"new", "old", true, always, QString("new")},
      {"", "old", false, always, QString("")},
      {"same", "same", true, always, std::nullopt},
  };
  for (const Row& row : rows) {
    // Equal texts give no update under either policy. With "new" bound over "old" during editing,
    // whileNotEditing withholds the text and always delivers it.
    EXPECT_EQ(textToShow(row.bound, row.shown, row.editing, row.updates), row.expect) << row.bound << row.shown;
  }
}

// ---- The widgets

class PasteSafeWidgetTest : public ::testing::Test {
 protected:
  // Shows `widget` in an active window and gives `focus` the focus.
  void showInWindow(QWidget* widget, QWidget* focus) {
    // The layout is installed on the window, so adding a widget makes the window its parent and
    // owner. Tests therefore create widgets with new and do not delete them.
    layout->addWidget(widget);
    window.show();
    window.activateWindow();
    // Focus inside a window takes effect once that window is active, so this wait has to come
    // before setFocus. A failed ASSERT returns from this helper, not from the calling test.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    focus->setFocus();
  }

  // Declared before the layout, whose initializer takes its address; members are initialized in
  // declaration order.
  QDialog window;
  QVBoxLayout* layout = new QVBoxLayout(&window);
};

TEST_F(PasteSafeWidgetTest, BoundFieldWritesEveryKeystrokeAndUndoes) {
  auto* bound = new PasteableBoundTextField("Add a word");
  QStringList written;
  bound->onTextChanged = [&](const QString& text) { written << text; };
  showInWindow(bound, bound->field());
  EXPECT_EQ(bound->field()->placeholderText(), "Add a word");
  EXPECT_EQ(bound->height(), 36);

  QTest::keyClicks(bound->field(), "ab");
  // Every keystroke hands over the whole text, not the added letter: "a" first, then "ab".
  EXPECT_EQ(written, (QStringList{"a", "ab"}));
  // Letters typed in a row form one undo step, so a single Ctrl+Z empties the field and a single
  // redo brings back both.
  QTest::keyClick(bound->field(), Qt::Key_Z, ctrl);
  EXPECT_EQ(bound->field()->text(), "");
  QTest::keyClick(bound->field(), Qt::Key_Z, ctrl | shift);
  EXPECT_EQ(bound->field()->text(), "ab");

  QGuiApplication::clipboard()->setText("c");
  QTest::keyClick(bound->field(), Qt::Key_V, ctrl);
  // The redo leaves the cursor behind "ab", so the pasted "c" lands at the end. The paste must
  // also reach onTextChanged, as typing does.
  EXPECT_EQ(bound->field()->text(), "abc");
  EXPECT_EQ(written.last(), "abc");
}

TEST_F(PasteSafeWidgetTest, BoundFieldShowsOutsideChangesOnlyWhenNotEdited) {
  auto* bound = new PasteableBoundTextField({});
  auto* other = new QPushButton("other");
  layout->addWidget(other);
  showInWindow(bound, bound->field());
  QTest::keyClicks(bound->field(), "typing");
  bound->setBoundText("from outside");
  EXPECT_EQ(bound->field()->text(), "typing");
  // Moving the focus away ends the editing. The same value is then bound a second time, and this
  // time it replaces "typing".
  other->setFocus();
  bound->setBoundText("from outside");
  EXPECT_EQ(bound->field()->text(), "from outside");
}

// Runs the same two key presses with suppression on and off, so the second pass proves that Return
// would have reached the default button. A new dialog is built per pass because accepting it
// closes it.
TEST_F(PasteSafeWidgetTest, SuppressedReturnKeepsTextFocusAndTheDefaultButton) {
  for (const bool suppress : {true, false}) {
    SCOPED_TRACE(suppress);
    QDialog dialog;
    auto* dialogLayout = new QVBoxLayout(&dialog);
    auto* bound = new PasteableBoundTextField({});
    bound->suppressReturnKeyDefaultAction = suppress;
    auto* ok = new QPushButton("OK");
    // A Return that the line edit does not consume travels up to the dialog, which clicks its
    // default button; that click is wired to accept.
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialogLayout->addWidget(bound);
    dialogLayout->addWidget(ok);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    bound->field()->setFocus();
    QTest::keyClicks(bound->field(), "word");
    QSignalSpy returned(bound->field(), &QLineEdit::returnPressed);

    QTest::keyClick(bound->field(), Qt::Key_Return);
    QTest::keyClick(bound->field(), Qt::Key_Return, shift);
    EXPECT_EQ(bound->field()->text(), "word");
    // The result stays at Rejected until accept runs, so this comparison tells whether the Return
    // got through to the button.
    EXPECT_EQ(dialog.result() == QDialog::Accepted, !suppress);
    // Compared with zero instead of an exact number, since with suppression off both presses can
    // emit the signal.
    EXPECT_EQ(returned.count() > 0, !suppress);
    // With suppression off the dialog has been accepted and hidden by now, so visibility and focus
    // are checked for the suppressed pass alone.
    if (suppress) {
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_TRUE(bound->field()->hasFocus());
    }
  }
}

TEST_F(PasteSafeWidgetTest, ControlShiftVIsLeftToTheBaseField) {
  // Counts the pastes that reach the field through its own chord handling.
  class Field : public PasteableTextField {
   public:
    using PasteableTextField::PasteableTextField;
    int chordPastes = 0;

   protected:
    void keyPressEvent(QKeyEvent* event) override {
      // Asks the same rule with the field's own command set before passing the event on, so the
      // count reflects how the chord is classified, whatever the base class then does with it.
      if (editCommandForKey(event->key(), event->modifiers(), editCommands()) == EditCommand::paste) ++chordPastes;
      PasteableTextField::keyPressEvent(event);
    }
  };
  auto* field = new Field;
  showInWindow(field, field);
  QGuiApplication::clipboard()->setText("x");
  QTest::keyClick(field, Qt::Key_V, ctrl | shift);
  EXPECT_EQ(field->chordPastes, 0);
  QTest::keyClick(field, Qt::Key_V, ctrl);
  EXPECT_EQ(field->chordPastes, 1);
  // Tests the ending because the base field may have pasted on Ctrl+Shift+V as well: both "x" and
  // "xx" are acceptable here.
  EXPECT_TRUE(field->text().endsWith("x"));
}

TEST_F(PasteSafeWidgetTest, SecureFieldFiresItsActionAfterPasteAndCutOnly) {
  auto* field = new PasteableSecureTextField;
  int actions = 0;
  field->onAction = [&] { ++actions; };
  showInWindow(field, field);
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);

  QGuiApplication::clipboard()->setText("sk-secret");
  QTest::keyClick(field, Qt::Key_V, ctrl);
  EXPECT_EQ(field->text(), "sk-secret");
  EXPECT_EQ(actions, 1);

  // A known marker replaces the pasted secret, so a copy or cut that leaked the password would
  // overwrite it and be noticed.
  QGuiApplication::clipboard()->setText("unchanged");
  QTest::keyClick(field, Qt::Key_A, ctrl);
  QTest::keyClick(field, Qt::Key_C, ctrl);
  EXPECT_EQ(actions, 1);
  // A password never reaches the clipboard, by copy or by cut.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "unchanged");
  // Cut works on the selection left by Ctrl+A above. It empties the field and raises the count
  // from 1 to 2, although select all and copy left it at 1.
  QTest::keyClick(field, Qt::Key_X, ctrl);
  EXPECT_EQ(actions, 2);
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "unchanged");
}

TEST_F(PasteSafeWidgetTest, MultilineEditorKeepsTheUsersTextWhileFocused) {
  auto* editor = new PasteableMultilineTextEditor;
  auto* other = new QPushButton("other");
  layout->addWidget(other);
  QStringList written;
  editor->onTextChanged = [&](const QString& text) { written << text; };
  showInWindow(editor, editor->textView());

  // The editor is focused but still empty, and the bound text is held back all the same: focus
  // counts as editing, even before a key is pressed.
  editor->setBoundText("outside");
  EXPECT_EQ(editor->textView()->toPlainText(), "");
  QTest::keyClicks(editor->textView(), "hi");
  QTest::keyClick(editor->textView(), Qt::Key_Return);
  QTest::keyClicks(editor->textView(), "there");
  EXPECT_EQ(written.last(), "hi\nthere");
  // Asks only that the text changed, because how much of the typing one undo takes back is the
  // text view's own matter.
  QTest::keyClick(editor->textView(), Qt::Key_Z, ctrl);
  EXPECT_NE(editor->textView()->toPlainText(), "hi\nthere");

  other->setFocus();
  // Remembers the number of writes so far. If setBoundText echoed the text through onTextChanged,
  // the count would grow.
  const qsizetype writes = written.size();
  editor->setBoundText("outside");
  EXPECT_EQ(editor->textView()->toPlainText(), "outside");
  EXPECT_EQ(written.size(), writes);  // the owner's own text is not written back
}

TEST_F(PasteSafeWidgetTest, WrapperReturnSubmitsOrTakesItsDefault) {
  QFont font;
  font.setPointSize(15);
  // Given no submit, so Return has to fall through to the line edit and emit returnPressed. The
  // second wrapper has one, which consumes the key: one submit and no signal.
  auto* plain = new PasteableTextFieldWrapper("Where did you hear of us?", false, true, font);
  int submits = 0;
  auto* secure = new PasteableTextFieldWrapper({}, true, true, font, [&] { ++submits; });
  layout->addWidget(secure);
  showInWindow(plain, plain->field());
  EXPECT_EQ(plain->field()->font().pointSize(), 15);
  EXPECT_EQ(secure->field()->echoMode(), QLineEdit::Password);

  QSignalSpy plainReturned(plain->field(), &QLineEdit::returnPressed);
  QTest::keyClick(plain->field(), Qt::Key_Return);
  EXPECT_EQ(plainReturned.count(), 1);

  secure->field()->setFocus();
  QSignalSpy secureReturned(secure->field(), &QLineEdit::returnPressed);
  QTest::keyClick(secure->field(), Qt::Key_Return);
  EXPECT_EQ(submits, 1);
  EXPECT_EQ(secureReturned.count(), 0);

  // The owner's text replaces the shown one even while it is edited.
  QTest::keyClicks(secure->field(), "typed");
  secure->setBoundText("set");
  EXPECT_EQ(secure->field()->text(), "set");
  secure->setFieldEnabled(false);
  EXPECT_FALSE(secure->field()->isEnabled());
}

// Where a wrapper's ring goes (outside the bezel, midway down the left
// edge), as the window shows it: a missed repaint on a focus change shows.
QColor ringPixel(QWidget& window, QWidget* wrapper) {
  // Gives the paint that follows a focus change time to reach the screen before the grab.
  QTest::qWait(20);
  QCoreApplication::processEvents();
  // Grabs from the screen instead of rendering the widget. Rendering would paint afresh and hide a
  // stale ring.
  const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
  return shown.pixelColor(wrapper->mapTo(&window, QPoint(1, wrapper->height() / 2)));
}

// Allows each channel a difference of 2 for rounding in blending and display: 100 matches 102 but
// not 103. Alpha is not compared.
bool nearColor(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
         std::abs(a.blue() - b.blue()) <= 2;
}

// Blends a translucent colour onto an opaque one, channel by channel. With alpha 0.5, a top value
// of 200 over 100 gives 200 * 0.5 + 100 * 0.5 = 150.
QColor over(const QColor& top, const QColor& bottom) {
  const auto mix = [&](int t, int b) { return qRound(t * top.alphaF() + b * (1 - top.alphaF())); };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

TEST_F(PasteSafeWidgetTest, OnlyTheFocusedSecureWrapperShowsAFocusRing) {
  auto* plain = new PasteableTextFieldWrapper("Where did you hear of us?", false, true, QFont());
  auto* secure = new PasteableTextFieldWrapper("API key", true, true, QFont());
  layout->addWidget(plain);
  showInWindow(secure, secure->field());
  const QColor background = window.palette().color(QPalette::Window);
  const QColor ring = over(PasteableTextFieldWrapper::focusRingColor(), background);
  // If ring and background were nearly the same colour, the checks below would pass whether or not
  // a ring was drawn, so the test stops here.
  ASSERT_FALSE(nearColor(ring, background));

  EXPECT_PRED2(nearColor, ringPixel(window, secure), ring);
  EXPECT_PRED2(nearColor, ringPixel(window, plain), background);

  // Focus on the plain wrapper must remove the ring from the secure one without drawing its own.
  // Focusing the secure one again shows that the ring comes back.
  plain->field()->setFocus();
  EXPECT_PRED2(nearColor, ringPixel(window, plain), background);
  EXPECT_PRED2(nearColor, ringPixel(window, secure), background);
  secure->field()->setFocus();
  EXPECT_PRED2(nearColor, ringPixel(window, secure), ring);
}

}  // namespace
