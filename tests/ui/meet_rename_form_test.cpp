/*
 * Exercises the rename form and the pencil button that belongs beside a name, in real shown
 * windows and with synthetic keys, clicks and pointer events. A helper puts one form in its own
 * window and collects what it commits in a list, so the tests check both how often a commit
 * happens and with which text. Showing the form is what starts a round: it fills the field, takes
 * the focus and allows one commit. The refusal test also counts this process's playback streams on
 * the sound server, so it is skipped where no server answers.
 */
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/test_environment.h"
#include "ui/kit/anchored_popover.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/meetings/meet_rename_form.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

// A form shown in a window, as a host shows it, recording its commits.
struct ShownForm {
  // The commit callback captures this, so a ShownForm has to stay where it was built. Events are
  // processed once here so that the first showing has taken effect before a test looks at the
  // form.
  explicit ShownForm(MeetRenameForm::Values values) {
    window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    form = new MeetRenameForm(std::move(values), [this](QString text) { commits << text; });
    column->addWidget(form);
    window->show();
    processEvents();
  }

  // The layout makes the window the form's parent, so the window owns it and the plain pointer
  // below is good only as long as the window lives.
  std::unique_ptr<QWidget> window;
  MeetRenameForm* form = nullptr;
  QStringList commits;
};

// Our playback streams as the sound server lists them.
int ownSinkInputs() {
  // Counts how often this process's id line occurs in pactl's listing. A failed call gives -1,
  // which matches neither the 0 nor the 1 the test waits for, so a failure cannot pass as silence.
  const auto inputs = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
  return inputs ? int(inputs->count(QStringLiteral("application.process.id = \"%1\"").arg(getpid()))) : -1;
}

}  // namespace

TEST(MeetRenameFormTest, TheTitleFormIsNamedByKind) {
  MeetItem meeting = storedItem(MeetJobKind::meeting, 0, MeetItemStatus::ready, QStringLiteral("Weekly sync"));
  MeetItem transcription = storedItem(MeetJobKind::transcriber, 0, MeetItemStatus::ready, QStringLiteral("Lecture"));
  // The values are, in order, the heading, the placeholder, the initial text, whether there is a
  // clear button, whether that button is enabled, and the field width in pixels.
  EXPECT_EQ(MeetRenameForm::titleValues(meeting),
            (MeetRenameForm::Values{QStringLiteral("Name this meeting"), QStringLiteral("Meeting name"),
                                    QStringLiteral("Weekly sync"), false, false, 260}));
  EXPECT_EQ(MeetRenameForm::titleValues(transcription),
            (MeetRenameForm::Values{QStringLiteral("Name this transcription"), QStringLiteral("Transcription name"),
                                    QStringLiteral("Lecture"), false, false, 260}));
  // Memberwise forms keep the 200 px default.
  EXPECT_EQ(MeetRenameForm::Values{}.fieldWidth, 200);
}

TEST(MeetRenameFormTest, ShowingPutsTheNameInAFocusedFieldOfTheGivenWidth) {
  ShownForm shown(MeetRenameForm::titleValues(
      storedItem(MeetJobKind::meeting, 0, MeetItemStatus::ready, QStringLiteral("Weekly sync"))));
  MeetRenameForm* form = shown.form;
  EXPECT_EQ(form->headingText()->text(), QStringLiteral("Name this meeting"));
  EXPECT_EQ(form->field()->placeholderText(), QStringLiteral("Meeting name"));
  EXPECT_EQ(form->field()->text(), QStringLiteral("Weekly sync"));
  // The first flag is false for a title, so no clear button is built at all, rather than a
  // disabled one.
  EXPECT_EQ(form->clearButton(), nullptr);
  // The drawn box is exactly the field width; the wrapper keeps room for a ring.
  EXPECT_EQ(form->fieldBox()->width() - 2 * PasteableTextFieldWrapper::kFocusRingWidth, 260);
  // The window system grants the focus some time after the window is shown, so this has to be
  // waited for.
  EXPECT_TRUE(waitUntil([&] { return form->field()->hasFocus(); }));
  EXPECT_EQ(form->saveButton()->accessibleName(), QStringLiteral("Save"));
  EXPECT_EQ(form->accessibleName(), QStringLiteral("Name this meeting"));
}

// Return in the field and Save both commit, but only the first of them
// counts until the form is shown again; the text goes untrimmed.
TEST(MeetRenameFormTest, OneCommitPerShowingWithTheTextAsTyped) {
  ShownForm shown({QStringLiteral("Name this speaker"), QStringLiteral("Their name"), QStringLiteral("Ada"), true, true, 200});
  MeetRenameForm* form = shown.form;
  ASSERT_TRUE(waitUntil([&] { return form->field()->hasFocus(); }));
  // Typing then replaces the initial "Ada" instead of adding to it.
  form->field()->selectAll();
  QTest::keyClicks(form->field(), QStringLiteral("  Grace "));
  QTest::keyClick(form->field(), Qt::Key_Return);
  form->saveButton()->click();
  // This is the third try in the same showing, after Return in the field and a click on Save. The
  // list still holds a single entry, with the two leading spaces and the trailing one kept.
  QTest::keyClick(form, Qt::Key_Return);
  EXPECT_EQ(shown.commits, QStringList{QStringLiteral("  Grace ")});

  // Shown again: the initial name and one more commit, here by Save.
  form->hide();
  // Hiding and showing the same object is enough to begin a new round: the typed text is dropped
  // for the initial one and the commit is allowed again.
  form->show();
  processEvents();
  EXPECT_EQ(form->field()->text(), QStringLiteral("Ada"));
  EXPECT_FALSE(form->hasCommitted());
  form->saveButton()->click();
  EXPECT_EQ(shown.commits, (QStringList{QStringLiteral("  Grace "), QStringLiteral("Ada")}));

  // Return while another control of the form has the focus is Save.
  form->hide();
  form->show();
  processEvents();
  // With the focus on the clear button, Return could be taken as a press of it and commit an empty
  // text. The third commit being "Ada" shows that it saves instead.
  form->clearButton()->setFocus();
  QTest::keyClick(form->clearButton(), Qt::Key_Return);
  EXPECT_EQ(shown.commits.size(), 3);
  EXPECT_EQ(shown.commits.last(), QStringLiteral("Ada"));
}

TEST(MeetRenameFormTest, ClearCommitsTheEmptyTextAndIsOffOnlyWhenNothingCanBeCleared) {
  ShownForm named({QStringLiteral("Name this speaker"), QStringLiteral("Their name"), QStringLiteral("Ada"), true, true, 200});
  ASSERT_NE(named.form->clearButton(), nullptr);
  EXPECT_TRUE(named.form->clearButton()->isEnabled());
  named.form->clearButton()->click();
  // This is a list with one empty string in it, not an empty list: clearing is a commit of its
  // own.
  EXPECT_EQ(named.commits, QStringList{QString()});

  // The first flag still asks for the button, but the second says there is no name to clear. It is
  // therefore shown disabled, and click() on a disabled button does nothing.
  ShownForm unnamed({QStringLiteral("Name this speaker"), QStringLiteral("Their name"), QString(), true, false, 200});
  EXPECT_EQ(unnamed.form->field()->text(), QString());
  EXPECT_FALSE(unnamed.form->clearButton()->isEnabled());
  unnamed.form->clearButton()->click();
  EXPECT_TRUE(unnamed.commits.isEmpty());
}

// A text the host refuses sounds the error through the sound server and
// leaves the form open for a better one.
TEST(MeetRenameFormTest, ARefusedTextSoundsTheErrorAndKeepsTheFormOpen) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  // The test puts its own short tone in the resources folder under the error sound's name, so that
  // the refusal has something to play.
  ASSERT_TRUE(PulseTest::writeToneWav(TestEnvironment::resourcesDir() + QStringLiteral("/sound_error.wav"), 2, 440, 0.1));
  ShownForm shown({QStringLiteral("Name this meeting"), QStringLiteral("Meeting name"), QStringLiteral("Sync"), false, false, 260});
  shown.form->refuses = [](const QString& text) { return text.contains(u'\t'); };
  // Starting from zero streams is what lets the count of one below be put down to the refused
  // text.
  ASSERT_EQ(ownSinkInputs(), 0);

  // The text goes straight to commit(), past the line edit. A refusal leaves hasCommitted() false,
  // so it does not use up this showing's one commit and the good title below still gets through.
  shown.form->commit(QStringLiteral("Bad\ttitle"));
  EXPECT_TRUE(shown.commits.isEmpty());
  EXPECT_FALSE(shown.form->hasCommitted());
  // A stream is listed only while it plays, so the count is polled from right after the refusal.
  EXPECT_TRUE(waitUntil([] { return ownSinkInputs() == 1; }, std::chrono::seconds(2)));

  shown.form->commit(QStringLiteral("Good title"));
  EXPECT_EQ(shown.commits, QStringList{QStringLiteral("Good title")});
  // The result is left unchecked on purpose: this only gives the sound up to five seconds to end,
  // so that it does not run on past the test.
  TestEnvironment::waitUntil([] { return ownSinkInputs() == 0; }, std::chrono::seconds(5));
}

TEST(MeetRenameButtonTest, ThePencilShowsUnderThePointerWithoutMovingTheName) {
  int clicks = 0;
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* button = new MeetRenameButton(QStringLiteral("Quarterly planning"),
                                      {TypeToken::title, colorSpec(ColorToken::textPrimary), -0.5, TypeToken::body,
                                       Qt::AlignTop},
                                      QStringLiteral("Rename"), [&] { ++clicks; });
  column->addWidget(button);
  window.show();
  processEvents();
  // The keyboard focus shows the pencil too; here neither focus nor pointer.
  button->clearFocus();
  // The events are sent by hand so that the outcome does not hang on where the real pointer
  // happens to be.
  QEvent away(QEvent::Leave);
  QCoreApplication::sendEvent(button, &away);
  EXPECT_EQ(button->toolTip(), QStringLiteral("Rename"));
  EXPECT_FALSE(button->showsPencil());
  // Both places are noted while the pencil is not shown, to be compared with the places under the
  // pointer.
  const QRect nameAt = button->nameText()->geometry();
  const QRect pencilAt = button->pencil()->geometry();
  // The pencil widget stays visible to Qt even while showsPencil() is false. A widget hidden with
  // setVisible(false) would normally give up its place in the layout, and the name could shift
  // when it came back.
  EXPECT_TRUE(button->pencil()->isVisible());

  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), button->mapToGlobal(QPointF(2, 2)));
  QCoreApplication::sendEvent(button, &enter);
  EXPECT_TRUE(button->showsPencil());
  // A layout change would only be queued by the enter event, so pending events run before the
  // places are compared.
  processEvents();
  EXPECT_EQ(button->nameText()->geometry(), nameAt);
  EXPECT_EQ(button->pencil()->geometry(), pencilAt);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(button, &leave);
  EXPECT_FALSE(button->showsPencil());

  // The click lands on the name, not on the pencil, and still counts once: the whole button is the
  // target.
  QTest::mouseClick(button, Qt::LeftButton, {}, button->nameText()->geometry().center());
  EXPECT_EQ(clicks, 1);
}
