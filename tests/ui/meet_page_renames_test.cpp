/*
 * Tests speaker renaming from the page model down to the stored names, the chat's packed
 * transcript and the rewritten summary, then up through the label and its popover form. The
 * fixture stores one meeting and opens a page model on it, while scripted answers stand in for the
 * language model. A commit works asynchronously, so the tests wait for the database queue and the
 * rewrite before they compare the page with what is stored. The number of requests sent shows how
 * many rewrites a rename caused.
 */
#include "meetings/chat/meet_chat_store.h"
#include "meetings/chat/meet_language_model.h"
#include "meetings/chat/meet_summary_regenerator.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_database.h"
#include "platform/base/shared_instances.h"
#include "tests/meetings/chat/meet_chat_test_support.h"
#include "tests/support/test_environment.h"
#include "ui/kit/anchored_popover.h"
#include "ui/meetings/detail/meet_item_page_model.h"
#include "ui/meetings/detail/meet_speaker_label.h"
#include "ui/meetings/meet_rename_form.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

class MeetPageRenamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useMeetConfig(service, R"({"chat":{"system_prompt":"Answer from the meeting.",)"
                           R"("regenerate_system_prompt":"Rewrite the notes."}})");
    SharedInstances::install<MeetLanguageModel>(std::make_unique<LiveMeetLanguageModel>(accountTokenSource()));
    item = storedMeeting();
    // The styles on offer, as the running application has them long before.
    ASSERT_TRUE(waitUntil([] { return !MeetTemplateStore::shared().templates().isEmpty(); }));
    // Comes last because the page works on the stored item and the installed configuration, and
    // the wait above has made sure that the templates are there.
    model = std::make_unique<MeetItemPageModel>(item, [] {});
  }

  MeetSpeakerNames storedNames() { return finished(MeetingDatabase::shared().speakerNames(item.id)).value(); }
  // A missing item and an item without a summary both read as an empty string, so a wait for a
  // particular text simply goes on.
  QString storedSummary() {
    return finished(MeetingDatabase::shared().fetchItem(item.id)).value().value_or(MeetItem{}).summary.value_or(QString());
  }

  // Lets a rename run its course: each round lets the database's queue
  // finish what was asked of it and the page resume after it.
  void settle() {
    // Several rounds, because a commit may queue its next database step only after the page has
    // resumed from the one before. The count is asked for as a barrier and its result is dropped.
    for (int round = 0; round < 4; ++round) {
      finished(MeetingDatabase::shared().totalCount(MeetJobKind::meeting));
      processEvents();
    }
  }

  void waitForRewrites() {
    // A failed assertion here leaves this helper but not the calling test, which then goes on to
    // its own checks.
    ASSERT_TRUE(waitUntil([&] { return !MeetSummaryRegenerator::shared().isRegenerating(item.id); }));
    processEvents();
  }

  TestService service;
  ChatAccount account;
  MeetItem item;
  // Declared last and so destroyed first, while the item and the service still exist.
  std::unique_ptr<MeetItemPageModel> model;
};

// A window holding speaker labels, as the transcript pane shows them.
struct LabelWindow {
  LabelWindow() {
    window = std::make_unique<QWidget>();
    column = new QVBoxLayout(window.get());
  }
  MeetSpeakerRenameLabel* add(MeetItemPageModel& model, const QString& key, qint64 line) {
    // The key is passed twice, as the name shown and as the speaker's key. The window is the
    // parent and frees the label unless a test deletes it earlier.
    auto* label = new MeetSpeakerRenameLabel(model, key, key, line, QColor(), window.get());
    column->addWidget(label);
    return label;
  }
  void show() {
    window->resize(320, 200);
    window->show();
    processEvents();
  }

  std::unique_ptr<QWidget> window;
  QVBoxLayout* column = nullptr;
};

// Null both when no popover is open and when the popover holds something other than a rename form.
MeetRenameForm* formOf(MeetSpeakerRenameLabel* label) {
  return label->popover() ? qobject_cast<MeetRenameForm*>(label->popover()->content()) : nullptr;
}

}  // namespace

TEST_F(MeetPageRenamesTest, ANameIsStoredTrimmedThenTheNamesReloadTheChatRepacksAndTheSummaryIsRewritten) {
  // The answers are used up in order: the first question, the summary rewrite, the second
  // question. The indexes into the sent requests below rely on that order.
  answerWith(service, {chatAnswer(QStringLiteral("On Friday.")), chatAnswer(QStringLiteral("Dana agreed.")),
                       chatAnswer(QStringLiteral("Dana did."))});
  // The chat has packed the transcript with the old names.
  model->chat().ask(QStringLiteral("Who agreed?"));
  ASSERT_TRUE(waitUntil([&] { return !model->chat().isAnswering(); }));

  // What the page held at each step, as the steps happened.
  QStringList steps;
  // Other notices change the page too; a step is a change of the names up
  // to the rewrite (which changes the page again when it stores).
  QObject::connect(model.get(), &MeetItemPageModel::changed, [&] {
    // Once the rewrite has begun, further changes come from its result being stored and are left
    // out of the record.
    if (!steps.isEmpty() && steps.last().startsWith(QStringLiteral("rewrite"))) return;
    const QString step = QStringLiteral("changed names=") + model->speakerNames().value(QStringLiteral("speaker_1"));
    // Repeated notices with the same name count as one step, so the record does not depend on how
    // often the page reports a change.
    if (steps.isEmpty() || steps.last() != step) steps << step;
  });
  QObject::connect(&MeetSummaryRegenerator::shared(), &MeetSummaryRegenerator::inFlightChanged, [&] {
    // Notices that arrive while this item is not being rewritten, such as the one at the end, are
    // skipped.
    if (MeetSummaryRegenerator::shared().isRegenerating(item.id)) {
      // The stored name is read at the moment the rewrite starts, which shows that both the
      // database and the page had the new name by then.
      steps << QStringLiteral("rewrite stored=") + storedNames().value(QStringLiteral("speaker_1")) +
                   QStringLiteral(" names=") + model->speakerNames().value(QStringLiteral("speaker_1"));
    }
  });
  model->setRenamingLine(7);
  // Opening the line for renaming may itself report a change, so the record starts afresh here.
  steps.clear();

  model->commitRename(QStringLiteral("speaker_1"), QStringLiteral("  Dana \n"));
  // Checked before events run again: the commit closes the line at once, while storing takes
  // longer.
  EXPECT_EQ(model->renamingLine(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return storedSummary() == QStringLiteral("Dana agreed."); }));
  waitForRewrites();

  // The first step has no name yet because closing the line changes the page before the name is
  // stored. The reload then brings Dana, and the rewrite follows.
  EXPECT_EQ(steps, (QStringList{QStringLiteral("changed names="), QStringLiteral("changed names=Dana"),
                                QStringLiteral("rewrite stored=Dana names=Dana")}));
  EXPECT_EQ(storedNames(), (MeetSpeakerNames{{QStringLiteral("speaker_1"), QStringLiteral("Dana")}}));
  EXPECT_EQ(model->speakerNames(), storedNames());

  model->chat().ask(QStringLiteral("And now?"));
  ASSERT_TRUE(waitUntil([&] { return !model->chat().isAnswering(); }));
  const auto sent = routerRequests(service);
  ASSERT_EQ(sent.size(), 3U);
  // An unnamed speaker_1 is written as Speaker 2, as the keys count from zero and the labels from
  // one. The chat carries the transcript in its first message, the rewrite at the end of its last.
  EXPECT_TRUE(sentMessages(sent[0]).front().contains(QStringLiteral("Speaker 2: Agreed.")));
  EXPECT_TRUE(sentMessages(sent[1]).last().endsWith(QStringLiteral("\nDana: Agreed.")));
  EXPECT_TRUE(sentMessages(sent[2]).front().contains(QStringLiteral("Dana: Agreed.")))
      << sentMessages(sent[2]).join("|").toStdString();
}

TEST_F(MeetPageRenamesTest, AnUnchangedNameOrClearingAnUnnamedSpeakerWritesNothingClearingANameRewrites) {
  answerWith(service, {chatAnswer(QStringLiteral("Dana agreed.")), chatAnswer(QStringLiteral("Speaker 2 agreed."))});
  model->commitRename(QStringLiteral("speaker_1"), QStringLiteral("Dana"));
  ASSERT_TRUE(waitUntil([&] { return routerRequests(service).size() == 1; }));
  waitForRewrites();
  // Capturing starts after the first rename has finished, so that its log line cannot be mistaken
  // for one from the cases below.
  LogCapture log;

  struct Case {
    const char* key;
    const char* typed;
  };
  // The cases are the same name, the same name once trimmed, and an empty and a blank name for a
  // speaker who has none.
  for (const Case& c : {Case{"speaker_1", "Dana"}, Case{"speaker_1", "  Dana\t"}, Case{"speaker_0", ""},
                        Case{"speaker_0", "   "}}) {
    model->setRenamingLine(3);
    model->commitRename(QString::fromUtf8(c.key), QString::fromUtf8(c.typed));
    // The line closes even when there is nothing to write.
    EXPECT_EQ(model->renamingLine(), std::nullopt);
    settle();
    EXPECT_FALSE(log.contains(QStringLiteral("MEET_SPEAKER_RENAME"))) << c.key << " '" << c.typed << "'";
  }
  // Still the single request from naming Dana, so none of the four cases started a rewrite.
  EXPECT_EQ(routerRequests(service).size(), 1U);

  // Clear on the named speaker removes the name and rewrites once more.
  model->commitRename(QStringLiteral("speaker_1"), QString());
  ASSERT_TRUE(waitUntil([&] { return storedSummary() == QStringLiteral("Speaker 2 agreed."); }));
  waitForRewrites();
  EXPECT_TRUE(model->speakerNames().isEmpty());
  EXPECT_TRUE(storedNames().isEmpty());
  // Without a stored name, the transcript sent for the second rewrite falls back to the numbered
  // label.
  EXPECT_TRUE(sentMessages(routerRequests(service).at(1)).last().endsWith(QStringLiteral("\nSpeaker 2: Agreed.")));
}

// A page left open on an item deleted meanwhile: the database refuses the
// name and the page keeps what it showed.
TEST_F(MeetPageRenamesTest, ANameForADeletedItemChangesNothingOnThePage) {
  answerWith(service, {chatAnswer(QStringLiteral("Dana agreed."))});
  model->commitRename(QStringLiteral("speaker_1"), QStringLiteral("Dana"));
  settle();
  ASSERT_EQ(model->speakerNames().value(QStringLiteral("speaker_1")), QStringLiteral("Dana"));
  waitForRewrites();
  // The rewrite's own notice has reached the page before the count starts.
  ASSERT_TRUE(waitUntil([&] { return model->current() && model->current()->summary == QStringLiteral("Dana agreed."); }));
  settle();

  ASSERT_TRUE(finished(MeetingDatabase::shared().deleteItem(item.id)).has_value());
  int changes = 0;
  // Counting starts after the deletion, so what is counted comes from the refused name. No line
  // was opened for renaming, so the commit has none to close.
  QObject::connect(model.get(), &MeetItemPageModel::changed, [&] { ++changes; });
  model->commitRename(QStringLiteral("speaker_0"), QStringLiteral("Eve"));
  settle();

  EXPECT_EQ(changes, 0);
  // The page still shows Dana although the stored names went with the item.
  EXPECT_EQ(model->speakerNames(), (MeetSpeakerNames{{QStringLiteral("speaker_1"), QStringLiteral("Dana")}}));
  EXPECT_TRUE(storedNames().isEmpty());
  EXPECT_FALSE(MeetSummaryRegenerator::shared().isRegenerating(item.id));
  EXPECT_EQ(routerRequests(service).size(), 1U);
}

TEST_F(MeetPageRenamesTest, ALabelOpensItsOwnFormAndTheFormCommitsOncePerShowing) {
  LabelWindow window;
  MeetSpeakerRenameLabel* first = window.add(*model, QStringLiteral("speaker_1"), 1);
  MeetSpeakerRenameLabel* again = window.add(*model, QStringLiteral("speaker_1"), 4);
  window.show();
  EXPECT_EQ(first->toolTip(), QStringLiteral("Rename this speaker"));

  QTest::mouseClick(first, Qt::LeftButton);
  EXPECT_EQ(model->renamingLine(), 1);
  processEvents();
  MeetRenameForm* form = formOf(first);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(again->popover(), nullptr);
  // The speaker has no name yet, so the form starts empty, and its Clear button is present but
  // disabled.
  EXPECT_EQ(form->values(), (MeetRenameForm::Values{QStringLiteral("Name this speaker"), QStringLiteral("Their name"),
                                                    QString(), true, false, 200}));
  ASSERT_NE(form->clearButton(), nullptr);
  EXPECT_FALSE(form->clearButton()->isEnabled());

  // The answer has to be ready before Return, since the commit leads to a rewrite request.
  answerWith(service, {chatAnswer(QStringLiteral("Dana agreed."))});
  LogCapture log;
  QTest::keyClicks(form->field(), QStringLiteral(" Dana "));
  // The field keeps the spaces as typed; they are trimmed on the way to the database.
  ASSERT_EQ(form->typed(), QStringLiteral(" Dana "));
  QTest::keyClick(form->field(), Qt::Key_Return);
  // A second Return of the same showing finds it committed.
  form->commit(QStringLiteral("Eve"));
  EXPECT_EQ(model->renamingLine(), std::nullopt);
  settle();
  EXPECT_EQ(first->popover(), nullptr);
  EXPECT_EQ(storedNames(), (MeetSpeakerNames{{QStringLiteral("speaker_1"), QStringLiteral("Dana")}}));
  // One log line for two commits confirms that Eve was dropped and not merely overwritten.
  EXPECT_EQ(log.allText().count(QStringLiteral("MEET_SPEAKER_RENAME")), 1);
  waitForRewrites();

  // The other line's label opens with the stored name and Clear enabled;
  // Escape closes it and stores nothing.
  QTest::mouseClick(again, Qt::LeftButton);
  processEvents();
  MeetRenameForm* second = formOf(again);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->popover(), nullptr);
  EXPECT_EQ(second->values().initialName, QStringLiteral("Dana"));
  EXPECT_TRUE(second->clearButton()->isEnabled());
  QTest::keyClick(again->popover(), Qt::Key_Escape);
  processEvents();
  EXPECT_EQ(again->popover(), nullptr);
  EXPECT_EQ(model->renamingLine(), std::nullopt);
  settle();
  EXPECT_EQ(log.allText().count(QStringLiteral("MEET_SPEAKER_RENAME")), 1);
}

TEST_F(MeetPageRenamesTest, ARebuiltLabelKeepsTheLineBeingRenamed) {
  LabelWindow window;
  auto* label = window.add(*model, QStringLiteral("speaker_0"), 2);
  window.show();
  model->setRenamingLine(2);
  processEvents();
  ASSERT_NE(label->popover(), nullptr);

  // Deleting the label while its popover is open stands for the pane rebuilding its rows. The
  // renaming line lives in the model and must outlast the widget.
  delete label;
  processEvents();
  EXPECT_EQ(model->renamingLine(), 2);
  // The new label has the same line number as the one in the model, so it opens its popover
  // without a click.
  auto* rebuilt = window.add(*model, QStringLiteral("speaker_0"), 2);
  processEvents();
  EXPECT_NE(rebuilt->popover(), nullptr);
}

TEST_F(MeetPageRenamesTest, WithoutASavedTranscriptTheNameIsPlainText) {
  // The page has no saved transcript document, which rules out renaming here. The tests above get
  // around this by building the rename label directly.
  ASSERT_FALSE(model->canRenameSpeakers());
  std::unique_ptr<QWidget> label(
      makeMeetSpeakerLabel(*model, QStringLiteral("Speaker 1"), QStringLiteral("speaker_0"), 1, QColor(), nullptr));
  EXPECT_EQ(qobject_cast<QAbstractButton*>(label.get()), nullptr);
  EXPECT_EQ(label->accessibleName(), QStringLiteral("Speaker 1"));
}
