/*
 * Checks the chat pane of a meeting from the rule that picks its content up to real key presses,
 * mouse clicks and timing limits. Three setups are used: a pane over a loaded store whose service
 * gives scripted answers, a pane fed from a ready-made fixture state, and a conversation widget on
 * its own that gets its state through setState. In the first, a typed question goes from the
 * composer to the store, and the changed state comes back as rows, a thinking row or a failure
 * line. Much of this happens in later turns of the event loop, so the tests process events or wait
 * for a condition before they look at widgets.
 */
#include "ui/meetings/meet_chat_pane.h"
#include "ui/meetings/meet_markdown_view.h"

#include "core/error_message_catalog.h"
#include "meetings/chat/meet_chat_store.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/store/meeting_database.h"
#include "tests/meetings/chat/meet_chat_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/qt_printers.h"
#include "tests/support/window_gap.h"
#include "ui/kit/theme.h"

#include <QClipboard>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using ChatScreen = MeetChatPane::Screen;
using ChatContent = MeetChatPane::Content;

// Gives each test its own scripted service, stored meeting and chat store. Panes are made in the
// test bodies as local objects, so they are gone before the store they refer to.
class MeetChatPaneTest : public ::testing::Test {
 protected:
  // The configuration has to be in place before a pane is made, since its two openers become the
  // chips of an empty conversation. The assertion stops the test here if the configuration did not
  // arrive, instead of letting it fail later on a missing chip.
  void SetUp() override {
    useMeetConfig(service, R"({"chat":{"openers":["Summarise this","What was decided?"]}})");
    ASSERT_EQ(MeetConfigStore::shared().current().chat.openers.size(), 2);
    item = storedMeeting();
    store = std::make_shared<MeetChatStore>(item.id);
  }

  // The pane as the page makes it: over a loaded store, on screen.
  std::unique_ptr<MeetChatPane> shownPane(bool hasTranscript = true) {
    // Loading is finished before the pane is constructed, so threads written earlier by
    // storeThread are there from the first layout. Call storeThread first when a test needs the
    // list to have rows at once.
    EXPECT_TRUE(runTask(store->load()));
    auto pane = std::make_unique<MeetChatPane>(*store, hasTranscript);
    pane->resize(520, 420);
    pane->show();
    TestEnvironment::processEvents();
    return pane;
  }

  // A thread with one exchange, written through the store.
  void storeThread(const QString& question, const QString& answer) {
    // The answer has to be scripted before ask starts the request. newThread then makes the
    // question open a thread of its own; without it a second call would add to the thread of the
    // first.
    answerWith(service, {chatAnswer(answer)});
    store->newThread();
    store->ask(question);
    // A fatal assertion in a helper leaves the helper, not the calling test. Waiting here means
    // the exchange is over when the caller goes on, and the new thread is still the store's
    // selected one.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !store->isAnswering(); }));
  }

  // Compares the whole button text and gives null when no button has it. The callers click the
  // result straight away, so the text passed in has to be exactly the one on the box.
  static QAbstractButton* chatButton(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == text) return button;
    }
    return nullptr;
  }

  // Sends the text as key events instead of setting it, so the field's own handling and the Return
  // shortcut for sending are both exercised. The field has to be enabled, which it is not while an
  // answer is pending.
  static void typeAndReturn(MeetChatConversation* conversation, const QString& text) {
    conversation->composerField()->setFocus();
    QTest::keyClicks(conversation->composerField(), text);
    QTest::keyClick(conversation->composerField(), Qt::Key_Return);
  }

  // Members are destroyed in reverse order, so the store goes first and the service last. Keep the
  // service above the store for that reason.
  TestService service;
  ChatAccount account;
  MeetItem item;
  std::shared_ptr<MeetChatStore> store;
};

// Covers the pure rules, which need no store, service or shown widget, and so uses no fixture.
TEST(MeetChatPaneRulesTest, ContentFollowsTranscriptScreenAndThreads) {
  struct Case {
    bool hasTranscript;
    ChatScreen screen;
    bool hasThreads;
    ChatContent content;
  };
  // A missing transcript wins over both other inputs. With a transcript, the list appears only for
  // the list screen with at least one thread: {true, list, true} gives threadList, while {true,
  // list, false} falls through to an empty conversation, as there is nothing to list.
  const Case cases[] = {
      {false, ChatScreen::list, true, ChatContent::nothingToAsk},
      {false, ChatScreen::thread, true, ChatContent::nothingToAsk},
      {false, ChatScreen::list, false, ChatContent::nothingToAsk},
      {true, ChatScreen::list, true, ChatContent::threadList},
      {true, ChatScreen::list, false, ChatContent::conversation},
      {true, ChatScreen::thread, true, ChatContent::conversation},
      {true, ChatScreen::thread, false, ChatContent::conversation},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetChatPane::contentFor(c.hasTranscript, c.screen, c.hasThreads), c.content);
  }

  const QUuid a = QUuid::createUuid();
  const QUuid b = QUuid::createUuid();
  MeetChatState state;
  // The title is looked up by the selected id. No selection gives no title, b gives "Second", and
  // an id that matches no thread gives no title either, so a stale selection is not an error.
  state.threads = {{a, {}, {}, QStringLiteral("First")}, {b, {}, {}, QStringLiteral("Second")}};
  EXPECT_EQ(state.openTitle(), std::nullopt);
  state.selectedThreadID = b;
  EXPECT_EQ(state.openTitle(), QStringLiteral("Second"));
  state.selectedThreadID = QUuid::createUuid();
  EXPECT_EQ(state.openTitle(), std::nullopt);

  EXPECT_TRUE(MeetChatConversation::isBlank(QStringLiteral(" \n\t ")));
  EXPECT_FALSE(MeetChatConversation::isBlank(QStringLiteral(" a ")));
}

// A thread is stored on purpose: it shows that the missing transcript decides the content, even
// when there are old questions to list.
TEST_F(MeetChatPaneTest, WithoutATranscriptThereIsNothingToAsk) {
  storeThread(QStringLiteral("Who spoke?"), QStringLiteral("Two people."));
  auto pane = shownPane(false);
  EXPECT_EQ(pane->content(), ChatContent::nothingToAsk);
  ASSERT_TRUE(pane->nothingToAskView()->isVisible());
  EXPECT_EQ(pane->nothingToAskView()->messageText()->text(), QStringLiteral("Nothing to ask about yet"));
  EXPECT_EQ(pane->nothingToAskView()->hintText()->text(), QStringLiteral("This meeting has no transcript to answer from"));
  EXPECT_GE(pane->nothingToAskView()->height(), 180);
  // Even on the thread screen.
  pane->startNewChat();
  // startNewChat switches to the thread screen, yet the content stays the same because the
  // transcript is checked before the screen.
  EXPECT_EQ(pane->content(), ChatContent::nothingToAsk);
  EXPECT_FALSE(pane->conversation()->isVisible());
  EXPECT_FALSE(pane->threadListView()->isVisible());
}

TEST_F(MeetChatPaneTest, ANewMeetingOpensOnAnEmptyConversationAndAQuestionGoesToTheStore) {
  // The delay keeps the store in its answering state long enough to look at the thinking row and
  // the disabled controls. An immediate answer could arrive during processEvents and skip that
  // state.
  ScriptedAnswer slow = chatAnswer(QStringLiteral("We ship on **Friday**."));
  slow.delay = std::chrono::milliseconds(400);
  answerWith(service, {slow});
  auto pane = shownPane();
  MeetChatConversation* conversation = pane->conversation();
  EXPECT_EQ(pane->content(), ChatContent::conversation);
  EXPECT_TRUE(conversation->isVisible());
  // With no threads there is no list to go back to and no title to show, so the header and its
  // divider stay hidden until the first question has made a thread.
  EXPECT_FALSE(conversation->header()->isVisible());
  EXPECT_FALSE(conversation->headerDivider()->isVisible());
  EXPECT_EQ(conversation->composerField()->placeholderText(), QStringLiteral("Ask about this meeting"));
  EXPECT_TRUE(conversation->composerField()->hasFocus());
  ASSERT_NE(conversation->emptyState(), nullptr);
  ASSERT_EQ(conversation->openerChips().size(), 2);
  EXPECT_EQ(conversation->openerChips()[1]->text(), QStringLiteral("What was decided?"));

  // Blank text: nothing is sent and the text stays.
  typeAndReturn(conversation, QStringLiteral("   "));
  // Three spaces count as blank, so neither the button nor the Return key may send them. The field
  // keeps them, and the test clears it by hand before typing the real question.
  EXPECT_FALSE(conversation->sendButton()->isEnabled());
  EXPECT_EQ(conversation->composerField()->text(), QStringLiteral("   "));
  EXPECT_FALSE(store->isAnswering());
  conversation->composerField()->clear();

  // The spaces around the question are there to be trimmed. The composer passes them on and the
  // store removes them, which is seen below in the thread's title and in the question row.
  typeAndReturn(conversation, QStringLiteral("  When do we ship?  "));
  EXPECT_EQ(conversation->composerField()->text(), QString());
  // The pane holds the typed text as well as the field does, so both have to be emptied once a
  // question is accepted. Otherwise the sent text could come back when the conversation is shown
  // again.
  EXPECT_EQ(pane->typed(), QString());
  // The store is already answering when the Return key has been handled. The widgets are examined
  // only after the next processEvents, because they follow the store's change.
  ASSERT_TRUE(store->isAnswering());
  TestEnvironment::processEvents();
  // While answering: thinking, and nothing to press.
  ASSERT_NE(conversation->thinkingRow(), nullptr);
  EXPECT_TRUE(conversation->thinkingRow()->findChild<QLabel*>()->text() == QStringLiteral("Thinking…"));
  EXPECT_EQ(conversation->emptyState(), nullptr);
  EXPECT_EQ(conversation->failureText(), nullptr);
  EXPECT_FALSE(conversation->composerField()->isEnabled());
  EXPECT_FALSE(conversation->sendButton()->isEnabled());
  EXPECT_FALSE(pane->newChatButton()->isEnabled());

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !store->isAnswering(); }));
  TestEnvironment::processEvents();
  // The store got the question and trimmed it.
  ASSERT_EQ(store->threads().size(), 1);
  // The title of a new thread is its first question, here without the two spaces typed on each
  // side.
  EXPECT_EQ(store->threads()[0].title, QStringLiteral("When do we ship?"));
  ASSERT_EQ(conversation->messageRows().size(), 2);
  EXPECT_EQ(conversation->thinkingRow(), nullptr);
  EXPECT_EQ(conversation->composerField()->placeholderText(), QStringLiteral("Ask a follow-up"));
  // The thread has a title and a way back now.
  EXPECT_TRUE(conversation->header()->isVisible());
  EXPECT_TRUE(conversation->backButton()->isVisible());
  EXPECT_EQ(conversation->titleText()->text(), QStringLiteral("When do we ship?"));
  // The question is literal, the answer is markdown.
  EXPECT_EQ(conversation->messageRows()[0]->findChild<QLabel*>(QStringLiteral("question"))->text(),
            QStringLiteral("When do we ship?"));
  auto* answer = conversation->messageRows()[1]->findChild<MeetMarkdownView*>();
  ASSERT_NE(answer, nullptr);
  // markdown() gives the source with its asterisks, not the rendered text, so this shows that the
  // answer reached the view unchanged.
  EXPECT_EQ(answer->markdown(), QStringLiteral("We ship on **Friday**."));
  EXPECT_EQ(conversation->messageRows()[1]->findChild<QLabel*>(QStringLiteral("unsaved")), nullptr);
}

TEST_F(MeetChatPaneTest, TheComposerHandsOnTheTextAsTyped) {
  // The conversation is used without a pane or store, so what it passes to onSend can be compared
  // letter for letter. Its state changes only when the test calls setState.
  MeetChatConversation conversation;
  QStringList sent;
  conversation.onSend = [&](const QString& text) { sent.append(text); };
  conversation.resize(400, 300);
  conversation.show();
  // The third argument asks for a fresh start, as for the first state or another thread. Where it
  // is left out, the existing rows are kept and only the differences are applied.
  conversation.setState(MeetChatState{}, {QStringLiteral("Opener")}, true);

  conversation.setTyped(QStringLiteral("  spaced **out**  "));
  QTest::mouseClick(conversation.sendButton(), Qt::LeftButton);
  // Trimming is not the composer's task: both pairs of spaces are still there. The same text sent
  // through the store would lose them.
  EXPECT_EQ(sent, QStringList({QStringLiteral("  spaced **out**  ")}));
  EXPECT_EQ(conversation.typed(), QString());

  // A chip sends its text exactly and leaves the typed text alone.
  conversation.setTyped(QStringLiteral("half a question"));
  QTest::mouseClick(conversation.openerChips()[0], Qt::LeftButton);
  EXPECT_EQ(sent.last(), QStringLiteral("Opener"));
  EXPECT_EQ(conversation.typed(), QStringLiteral("half a question"));

  // While answering nothing leaves; the header and chips are disabled.
  conversation.setHeader(std::nullopt, [] {});
  // A header with no title but with a back action is that of a new chat, and gets a fixed text in
  // place of the title.
  EXPECT_EQ(conversation.titleText()->text(), QStringLiteral("New chat"));
  MeetChatState answering;
  answering.isAnswering = true;
  conversation.setState(answering, {QStringLiteral("Opener")});
  // send() is called directly, past the disabled button, so the refusal has to lie in send()
  // itself. The count stays at 2, one from the button and one from the chip, and the typed text is
  // not lost.
  conversation.send();
  EXPECT_EQ(sent.size(), 2);
  EXPECT_FALSE(conversation.backButton()->isEnabled());
  EXPECT_EQ(conversation.typed(), QStringLiteral("half a question"));

  // A title alone: no back button.
  conversation.setHeader(QStringLiteral("Budget"), {});
  // An empty back action hides the button but not the title. Visibility is asked relative to the
  // conversation, so the answer does not depend on whether the conversation itself is on screen.
  EXPECT_TRUE(conversation.header()->isVisibleTo(&conversation));
  EXPECT_FALSE(conversation.backButton()->isVisibleTo(&conversation));
  EXPECT_EQ(conversation.titleText()->text(), QStringLiteral("Budget"));

  // No openers: the sentence alone.
  conversation.setState(MeetChatState{}, {});
  // Passing an empty list removes the chips of the earlier state, but the empty state itself
  // remains with its one sentence.
  ASSERT_NE(conversation.emptyState(), nullptr);
  EXPECT_TRUE(conversation.openerChips().isEmpty());
  EXPECT_EQ(conversation.emptyState()->findChild<QLabel*>()->text(),
            QStringLiteral("The transcript is already on this computer, so answers cost no transcription minutes."));
}

// Each question and answer changes the conversation a few times over; the
// rows already there stay as they are (a selection in an answer survives),
// and only what changed is built.
TEST_F(MeetChatPaneTest, TheConversationGrowsWithoutRebuildingItsRows) {
  MeetChatConversation conversation;
  conversation.resize(420, 400);
  conversation.show();
  const QUuid thread = QUuid::createUuid();
  // Each call makes a new id, so two messages are never taken for the same one, even with equal
  // text. Changing a message further down edits the content and leaves its id alone.
  const auto message = [&](MeetChatTurn::Role role, const QString& content) {
    return MeetChatMessage{.id = QUuid::createUuid(), .threadID = thread, .role = role, .content = content,
                           .createdAt = QDateTime::currentDateTimeUtc(), .isPersisted = true};
  };
  MeetChatState state;
  state.selectedThreadID = thread;
  state.messages = {message(MeetChatTurn::Role::user, QStringLiteral("When do we ship?")),
                    message(MeetChatTurn::Role::assistant, QStringLiteral("On **Friday**."))};
  conversation.setState(state, {}, true);
  ASSERT_EQ(conversation.messageRows().size(), 2);
  // The widget pointers are kept to compare them after each setState. Equal pointers prove that
  // the rows were reused, which equal text would not.
  const QList<QWidget*> first = conversation.messageRows();
  QTextBrowser* answer = first[1]->findChild<MeetMarkdownView*>()->textView();
  QTextCursor selection(answer->document());
  // A new cursor starts at position 0, so moving to 2 with the anchor kept selects "On" from the
  // rendered "On Friday.". The selection lives in the view, so it is lost if the row is built
  // again.
  selection.setPosition(2, QTextCursor::KeepAnchor);
  answer->setTextCursor(selection);

  // Asked: the question appears, then the thinking row.
  state.messages << message(MeetChatTurn::Role::user, QStringLiteral("Who owns it?"));
  state.isAnswering = true;
  // The new question and the answering flag come in one state. That gives a third message row plus
  // the thinking row, which is not counted among messageRows.
  conversation.setState(state, {});
  ASSERT_EQ(conversation.messageRows().size(), 3);
  EXPECT_EQ(conversation.messageRows().mid(0, 2), first);
  ASSERT_NE(conversation.thinkingRow(), nullptr);

  // Answered, then the stored copy of the answer replaces the shown one.
  state.messages << message(MeetChatTurn::Role::assistant, QStringLiteral("Ada."));
  state.isAnswering = false;
  conversation.setState(state, {});
  EXPECT_EQ(conversation.thinkingRow(), nullptr);
  ASSERT_EQ(conversation.messageRows().size(), 4);
  EXPECT_EQ(conversation.messageRows().mid(0, 2), first);
  QWidget* asked = conversation.messageRows()[2];
  // The id stays and the text changes, as when a stored copy takes the place of the shown one. The
  // fourth row must show the new text; the test does not ask whether its widget is reused, only
  // that the three rows above it are.
  state.messages.last().content = QStringLiteral("Ada, with Ben.");
  conversation.setState(state, {});
  ASSERT_EQ(conversation.messageRows().size(), 4);
  EXPECT_EQ(conversation.messageRows().mid(0, 2), first);
  EXPECT_EQ(conversation.messageRows()[2], asked);
  EXPECT_EQ(conversation.messageRows()[3]->findChild<MeetMarkdownView*>()->markdown(), QStringLiteral("Ada, with Ben."));
  EXPECT_EQ(answer->textCursor().selectedText(), QStringLiteral("On"));
  // In order, above the foot.
  TestEnvironment::processEvents();
  QList<QWidget*> order;
  // The foot anchor is added after the rows, so the loop below also checks that nothing is placed
  // under it. Positions are mapped to the scrolled widget to compare them in one coordinate
  // system, and they are valid only after the layout run by processEvents.
  for (QWidget* row : conversation.messageRows()) order << row;
  order << conversation.footAnchor();
  QWidget* body = conversation.scrollArea()->widget();
  for (int i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1]->mapTo(body, QPoint()).y(), order[i]->mapTo(body, QPoint()).y());

  // Another thread starts over.
  conversation.setState(state, {}, true);
  // The state is the same as before, ids included, so it is the flag alone that makes the
  // conversation drop its rows and build new ones.
  EXPECT_NE(conversation.messageRows().front(), first.front());
}

// A stored conversation of 40 answers of 3 kB (styling them at once held
// the window for half a second): its first rows show at once, the rest come
// while the window's timers keep running, and a question asked meanwhile
// keeps the conversation at its foot as the rows above it come in.
TEST_F(MeetChatPaneTest, ALongStoredConversationShowsWithoutHoldingTheWindow) {
  MeetChatConversation conversation;
  conversation.resize(420, 400);
  conversation.show();
  TestEnvironment::processEvents();
  const QUuid thread = QUuid::createUuid();
  MeetChatState state;
  state.selectedThreadID = thread;
  for (int i = 0; i < 40; ++i) {
    QString answer = QStringLiteral("## Item %1\n").arg(i);
    // Whole blocks are added until the text has at least 3000 characters, so an answer is a little
    // longer than that. arg replaces each %1 in the block, in the service name and in the link
    // alike.
    while (answer.size() < 3000) {
      answer += QStringLiteral("**Ada** owns the rollout of `service-%1`, with *Ben* as backup; the plan is in "
                               "[the doc](https://docs.example.com/%1).\n- Draft the checklist\n  - ask support\n")
                    .arg(i);
    }
    // The question goes in before its answer, so messages alternate: 40 rounds give 80 messages,
    // with questions at even indexes.
    for (const auto& [role, content] : {std::pair{MeetChatTurn::Role::user, QStringLiteral("And item %1?").arg(i)},
                                        std::pair{MeetChatTurn::Role::assistant, answer}}) {
      state.messages << MeetChatMessage{.id = QUuid::createUuid(), .threadID = thread, .role = role,
                                        .content = content, .createdAt = QDateTime::currentDateTimeUtc(),
                                        .isPersisted = true};
    }
  }
  int ticksWhileBuilding = 0;
  QTimer tick;
  tick.setInterval(10);
  // Ticks count only while rows are still being built. If the build held the event loop from start
  // to end, the timer could not fire in between and the count would stay at 0.
  QObject::connect(&tick, &QTimer::timeout, [&] { ticksWhileBuilding += conversation.isBuilding() ? 1 : 0; });
  tick.start();

  conversation.setState(state, {}, true);
  // No events have been processed since setState, so these checks see what it did on its own: some
  // rows are there at once, but fewer than the 80 messages.
  ASSERT_TRUE(conversation.isBuilding());
  ASSERT_FALSE(conversation.messageRows().isEmpty());
  EXPECT_LT(conversation.messageRows().size(), state.messages.size());
  EXPECT_EQ(conversation.messageRows().front()->accessibleName(), QStringLiteral("You: And item 0?"));
  // A question before the rest has come.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return conversation.messageRows().size() > 4; }));
  // This is message 81, added while earlier rows are still missing. It has to end up last, after
  // the rows that are yet to come, and must not restart the build.
  state.messages << MeetChatMessage{.id = QUuid::createUuid(), .threadID = thread, .role = MeetChatTurn::Role::user,
                                    .content = QStringLiteral("Anything else?"),
                                    .createdAt = QDateTime::currentDateTimeUtc(), .isPersisted = true};
  state.isAnswering = true;
  conversation.setState(state, {});

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !conversation.isBuilding(); }, std::chrono::seconds(60)));
  EXPECT_GE(ticksWhileBuilding, 3) << "the window's timers ran while the rows came";
  const QList<QWidget*> rows = conversation.messageRows();
  // Once the build is over, row i belongs to message i. The loop compares the answers one by one,
  // so a row that was skipped, doubled or put in the wrong place by the late question shows up
  // with its index.
  ASSERT_EQ(rows.size(), state.messages.size());
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (state.messages[i].role == MeetChatTurn::Role::user) continue;
    auto* view = rows[i]->findChild<MeetMarkdownView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->markdown(), state.messages[i].content) << i;
  }
  ASSERT_NE(conversation.thinkingRow(), nullptr);
  TestEnvironment::processEvents();
  QWidget* body = conversation.scrollArea()->widget();
  EXPECT_LT(rows.last()->mapTo(body, QPoint()).y(), conversation.thinkingRow()->mapTo(body, QPoint()).y());
  // The last rows get their height in later turns of the loop, so reaching the foot is waited for.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return conversation.isAtFoot(); }));
  // A conversation that fits its window is at its foot without scrolling. A maximum above 0 shows
  // that the check before this one had something to prove.
  EXPECT_GT(conversation.scrollArea()->verticalScrollBar()->maximum(), 0);
}

// Each stored conversation the pane may open on, shown in full, laid out at
// a new width and recoloured while a 1 ms timer on the window's thread
// records the longest gap: many short answers (a row shown lays out the
// column that holds it), a few long ones, many of 10 kB (each laid out in
// slices, and out of sight in its turn), emoji on every line (each drawn
// from a cache), and long questions (a label lays its text out whole at
// each width it is asked for, and draws colour emoji slowly). Under the
// sanitizers, where every step is several times slower, the conversations
// are smaller (the questions stay long enough to be shown as answers).
void chatShowsShapesWithoutHoldingTheWindow() {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kScale = 4;
#else
  // The scale divides counts or sizes: with 4, the 200 answers become 50, the 30 kB answers 7.5 kB
  // and the long question 8,000 letters. The emoji question keeps its 2,000 characters.
  constexpr int kScale = 1;
#endif
  const auto answerOf = [](const QString& line) {
    // Returns a function that builds the answer for an index and a size. The line is captured by
    // value because the returned function outlives the reference it was given as.
    return [line](int index, qsizetype size) {
      QString text = QStringLiteral("## Item %1\n").arg(index);
      while (text.size() < size) text += line.arg(index);
      return text;
    };
  };
  const auto plainAnswer = answerOf(QStringLiteral(
      "**Ada** owns the rollout of `service-%1`, with *Ben* as backup; the plan is in "
      "[the doc](https://docs.example.com/%1).\n- Draft the checklist\n  - ask support\n"));
  const auto emojiAnswer = answerOf(QStringLiteral("- \u2705 **Ada** takes report %1 to the board by Friday \U0001F680\n"));
  // Stops at the first length that reaches the size, so the result can be longer by part of a
  // piece. The 30-letter piece below needs 1,067 copies to reach 32,000 and gives 32,010 letters,
  // with a space at the end.
  const auto repeated = [](const QString& piece, qsizetype size) {
    QString text;
    while (text.size() < size) text += piece;
    return text;
  };
  // An empty question stands for the short "And item N?" of each round. A filled one is used as it
  // is, and also turns on the copy check at the end of the loop.
  struct Shape {
    const char* name;
    int answers;
    qsizetype answerSize;
    std::function<QString(int, qsizetype)> answer;
    QString question;
  };
  QList<Shape> shapes = {
      {"200 answers of 1 kB", 200 / kScale, 1024, plainAnswer, {}},
      {"5 answers of 30 kB", 5, 30 * 1024 / kScale, plainAnswer, {}},
      {"40 answers of 10 kB", 40 / kScale, 10 * 1024, plainAnswer, {}},
      {"200 answers with an emoji on every line", 200 / kScale, 1024, emojiAnswer, {}},
      {"a question of 32,000 letters", 1, 200, plainAnswer,
       repeated(QStringLiteral("abcdefghij klmnopq rstuvw xyz "), 32000 / kScale)},
      {"a question of 2,000 characters of emoji", 1, 200, plainAnswer,
       repeated(QStringLiteral("\U0001F389 yes \u2705 ok \U0001F1E9\U0001F1EA "), 2000)},
  };
  // The appearance is fixed before the first pane is made, so the later switch to dark is a real
  // change on any machine, whatever its system setting.
  Theme::shared().setAppearanceOverride(Appearance::Light);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const QUuid thread = QUuid::createUuid();
    // The pane gets its whole state from the fixture, so no store or service is involved and the
    // times measured are those of the widgets.
    MeetChatPane::Fixture fixture;
    fixture.screen = ChatScreen::thread;
    fixture.state.selectedThreadID = thread;
    fixture.state.threads = {{thread, {}, QDateTime::currentDateTimeUtc(), QStringLiteral("Rollout")}};
    for (int i = 0; i < shape.answers; ++i) {
      const QString question = shape.question.isEmpty() ? QStringLiteral("And item %1?").arg(i) : shape.question;
      for (const auto& [role, content] : {std::pair{MeetChatTurn::Role::user, question},
                                          std::pair{MeetChatTurn::Role::assistant, shape.answer(i, shape.answerSize)}}) {
        fixture.state.messages << MeetChatMessage{.id = QUuid::createUuid(), .threadID = thread, .role = role,
                                                  .content = content, .createdAt = QDateTime::currentDateTimeUtc(),
                                                  .isPersisted = true};
      }
    }
    // Work left over from the previous shape is finished here, before the measurement starts, so
    // it is not charged to this one. The gap recorder comes before the pane so that the pane's
    // construction is measured too.
    TestEnvironment::processEvents();
    WindowGap gap;
    MeetChatPane pane(fixture, true);
    pane.resize(520, 420);
    pane.show();
    MeetChatConversation* conversation = pane.conversation();
    // Building has two levels: the conversation adds rows over time, and each markdown view lays
    // out its text in slices. Both must be done, and the row count must match, since a
    // conversation that has not begun its work is not building either. The views are looked up
    // anew at each poll because rows keep arriving.
    const auto settled = [&] {
      const bool shown = TestEnvironment::waitUntil(
          [&] {
            if (conversation->isBuilding() || conversation->messageRows().size() != fixture.state.messages.size()) {
              return false;
            }
            for (const MeetMarkdownView* view : conversation->findChildren<MeetMarkdownView*>()) {
              if (view->isBuilding()) return false;
            }
            return true;
          },
          std::chrono::seconds(60));
      // The last layout and painting.
      TestEnvironment::processEvents();
      return shown;
    };
    ASSERT_TRUE(settled());
    EXPECT_LE(gap.longest(), 50) << "ms on the window's thread to open the conversation";
    // Each step starts from zero, so the longest gap after it belongs to that step alone: opening,
    // the new width, then the new appearance.
    gap.reset();
    pane.resize(380, 420);
    ASSERT_TRUE(settled());
    EXPECT_LE(gap.longest(), 50) << "ms on the window's thread at a new width";
    gap.reset();
    Theme::shared().setAppearanceOverride(Appearance::Dark);
    ASSERT_TRUE(settled());
    EXPECT_LE(gap.longest(), 50) << "ms on the window's thread at an appearance change";
    // The next shape starts in the light appearance again, as the first did. The change back is
    // waited for but not measured.
    Theme::shared().setAppearanceOverride(Appearance::Light);
    ASSERT_TRUE(settled());

    const QList<QWidget*> rows = conversation->messageRows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
      // The accessible name puts the speaker before the text, as in "You: And item 0?", so only
      // the end is compared with the message.
      EXPECT_TRUE(rows[i]->accessibleName().endsWith(fixture.state.messages[i].content)) << i;
    }
    auto* last = rows.last()->findChild<MeetMarkdownView*>();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->markdown(), fixture.state.messages.last().content);
    // A long question reads as written, and copies so.
    if (!shape.question.isEmpty()) {
      // A short question is a label named "question"; a long one is a markdown view under the same
      // name. Looking it up by the view's type therefore also checks which of the two was chosen.
      auto* question = rows.first()->findChild<MeetMarkdownView*>(QStringLiteral("question"));
      ASSERT_NE(question, nullptr);
      QTextBrowser* text = question->textView();
      EXPECT_TRUE(text->isVisible());
      EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
      text->selectAll();
      text->copy();
      // Its long paragraph is laid out in parts, copied as one.
      EXPECT_EQ(QGuiApplication::clipboard()->text(), shape.question);
    }
  }
  // Removes the override, which is shared by the whole process, so that later tests see the normal
  // appearance.
  Theme::shared().setAppearanceOverride(std::nullopt);
}

TEST(MeetChatPaneGapTest, AStoredConversationOfAnySizeShowsWithoutHoldingTheWindow) {
  chatShowsShapesWithoutHoldingTheWindow();
}

// Follows one conversation through a failure, two width changes and a new question. It checks the
// failure line and the rule for scrolling: the view follows its foot until the user leaves it.
TEST_F(MeetChatPaneTest, AFailedAnswerShowsTheCatalogueLineAtTheFoot) {
  // Enough conversation to scroll.
  storeThread(QStringLiteral("Long one?"),
              QString(QStringLiteral("A line of the answer, which wraps once the pane is narrower.\n")).repeated(40));
  auto pane = shownPane();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return true; }));
  // Opening is not immediate: the screen changes once the thread's messages have been loaded, so
  // the test waits for the screen before it uses the conversation.
  pane->open(store->threads()[0]);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pane->screen() == ChatScreen::thread; }));
  MeetChatConversation* conversation = pane->conversation();
  TestEnvironment::processEvents();

  answerWith(service, {ScriptedAnswer::json(500, "{}")});
  typeAndReturn(conversation, QStringLiteral("And then?"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !store->isAnswering(); }));
  // The store keeps the error code, and the pane turns it into the catalogue's sentence. The test
  // compares with the catalogue, so a new wording there does not break it.
  ASSERT_EQ(store->lastFailure(), QStringLiteral("meet_llm_failed"));
  TestEnvironment::processEvents();
  ASSERT_NE(conversation->failureText(), nullptr);
  EXPECT_EQ(conversation->failureText()->text(), ErrorMessageCatalog::shared().message(QStringLiteral("meet_llm_failed")));
  EXPECT_GT(conversation->scrollArea()->verticalScrollBar()->maximum(), 0);
  // The scroll waits for the new rows' layout, which a loaded machine may
  // finish a few turns of the loop later.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return conversation->isAtFoot(); }));

  // Rows that grow after the scroll (narrower, so the answer wraps again)
  // keep the conversation at its foot...
  QScrollBar* bar = conversation->scrollArea()->verticalScrollBar();
  // From a width of 520 the pane goes to 346 and later to 260. Each step wraps the long answer
  // into more lines and so makes the content taller.
  const int wide = pane->width();
  const int tallest = bar->maximum();
  pane->resize(wide * 2 / 3, pane->height());
  // The larger maximum is the sign that the answer has wrapped again. Checking the foot sooner
  // could pass on the old layout, before anything has grown.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return bar->maximum() > tallest; }));
  TestEnvironment::processEvents();
  EXPECT_TRUE(conversation->isAtFoot()) << bar->value() << " of " << bar->maximum();
  // ...until the user scrolls away: then it stays where they left it.
  QTest::keyClick(conversation->scrollArea(), Qt::Key_PageUp);
  // The value is read after Page Up and must lie above the foot, or the next step would not tell
  // staying in place from following the foot.
  const int left = bar->value();
  ASSERT_LT(left, bar->maximum());
  pane->resize(wide / 2, pane->height());
  TestEnvironment::processEvents();
  // The content grew again below the visible part, yet the value is unchanged: once the user has
  // scrolled away, new height no longer moves the view.
  EXPECT_EQ(bar->value(), left);
  pane->resize(wide, pane->height());
  TestEnvironment::processEvents();

  // The next accepted question hides it again.
  ScriptedAnswer slow = chatAnswer(QStringLiteral("Fine."));
  // The delay lets the test see that the failure line goes when the question is accepted, not when
  // its answer arrives.
  slow.delay = std::chrono::milliseconds(300);
  answerWith(service, {slow});
  typeAndReturn(conversation, QStringLiteral("Again?"));
  TestEnvironment::processEvents();
  EXPECT_EQ(conversation->failureText(), nullptr);
  // Waits for the answer so that no request is still running when the pane, the store and the
  // service are destroyed.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !store->isAnswering(); }));
}

TEST_F(MeetChatPaneTest, AnAnswerThatCouldNotBeStoredSaysSo) {
  // The trigger refuses only rows with the assistant role. The question is therefore stored as
  // usual and the answer alone fails, which is why one row has the note and the other does not.
  execOnMeetingsFile(QStringLiteral("CREATE TRIGGER refuse_answers BEFORE INSERT ON meet_chat_messages "
                                    "WHEN NEW.role = 'assistant' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  answerWith(service, {chatAnswer(QStringLiteral("Kept in memory."))});
  auto pane = shownPane();
  typeAndReturn(pane->conversation(), QStringLiteral("Will it save?"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !store->isAnswering(); }));
  TestEnvironment::processEvents();
  const QList<QWidget*> rows = pane->conversation()->messageRows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("unsaved")), nullptr);
  QLabel* note = rows[1]->findChild<QLabel*>(QStringLiteral("unsaved"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), QStringLiteral("Couldn't be saved. It will not be here next time."));
}

// A long list builds its rows as they come into view, and a change keeps
// the rows of the threads that stay.
TEST_F(MeetChatPaneTest, TheThreadListBuildsRowsAsTheyComeIntoViewAndKeepsThem) {
  MeetChatPane::Fixture fixture;
  const QDateTime start = QDateTime::currentDateTimeUtc();
  // Creation times go back one second per thread, so "Thread 0" is the newest and the order in the
  // list is the order of the numbers.
  for (int i = 0; i < 100; ++i) {
    fixture.state.threads << MeetChatThread{.id = QUuid::createUuid(), .itemID = item.id,
                                            .createdAt = start.addSecs(-i), .title = QStringLiteral("Thread %1").arg(i)};
  }
  MeetChatPane pane(fixture, true);
  pane.resize(520, 420);
  pane.show();
  TestEnvironment::processEvents();
  ASSERT_EQ(pane.content(), ChatContent::threadList);
  // Only the first batch is built at the start, though the state holds 100 threads. The rest wait
  // until the list is scrolled.
  ASSERT_EQ(pane.threadRows().size(), MeetChatPane::threadRowsBatch);
  // The dividers run parallel to the rows, with null where a row has none. The last built row has
  // one here because the threads decide, not the rows built so far.
  EXPECT_NE(pane.rowDividers().last(), nullptr) << "more threads follow the last built row";
  const QList<MeetChatThreadRow*> first = pane.threadRows();

  QScrollBar* bar = pane.threadListScroll()->verticalScrollBar();
  // Going to the end of the scroll range brings in more rows, which moves the end further down, so
  // this has to be repeated. The limit of 10 rounds ends the loop if the list stops growing, and
  // the assertion after it reports that.
  for (int i = 0; i < 10 && pane.threadRows().size() < 100; ++i) {
    bar->setValue(bar->maximum());
    TestEnvironment::processEvents();
  }
  ASSERT_EQ(pane.threadRows().size(), 100);
  // The rows of the first batch are the same widgets as before: later batches are added behind
  // them, and the last row now has no divider.
  EXPECT_EQ(pane.threadRows().mid(0, first.size()), first);
  EXPECT_EQ(pane.rowDividers().last(), nullptr);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(pane.threadRows()[i]->thread().title, QStringLiteral("Thread %1").arg(i));
  }
}

TEST_F(MeetChatPaneTest, AThreadAddedToTheListKeepsTheOtherRows) {
  storeThread(QStringLiteral("Older question"), QStringLiteral("Older answer"));
  // Takes the store out of the thread just written, which would otherwise stay selected, as the
  // test on deleting the open thread shows.
  store->newThread();
  auto pane = shownPane();
  ASSERT_EQ(pane->threadRows().size(), 1);
  MeetChatThreadRow* older = pane->threadRows()[0];
  storeThread(QStringLiteral("Newer question"), QStringLiteral("Newer answer"));
  store->newThread();
  TestEnvironment::processEvents();
  ASSERT_EQ(pane->threadRows().size(), 2);
  EXPECT_EQ(pane->threadRows()[0]->thread().title, QStringLiteral("Newer question"));
  // The same pointer at a new index: the older row moved down for the new one and was not built
  // again. Its place on screen is checked separately below, since the order in the list of rows
  // does not prove the order in the layout.
  EXPECT_EQ(pane->threadRows()[1], older);
  EXPECT_NE(pane->rowDividers()[0], nullptr);
  EXPECT_EQ(pane->rowDividers()[1], nullptr);
  EXPECT_LT(pane->threadRows()[0]->y(), older->y());
}

TEST_F(MeetChatPaneTest, TheListOpensThreadsAndKeepsTheTypedText) {
  storeThread(QStringLiteral("Older question"), QStringLiteral("Older answer"));
  storeThread(QStringLiteral("Newer question"), QStringLiteral("Newer answer"));
  store->newThread();
  auto pane = shownPane();
  EXPECT_EQ(pane->content(), ChatContent::threadList);
  ASSERT_EQ(pane->threadRows().size(), 2);
  // Newest first; a divider after every row but the last.
  EXPECT_EQ(pane->threadRows()[0]->thread().title, QStringLiteral("Newer question"));
  EXPECT_NE(pane->rowDividers()[0], nullptr);
  EXPECT_EQ(pane->rowDividers()[1], nullptr);
  MeetChatThreadRow* older = pane->threadRows()[1];
  // Only the start of the name is compared, because what follows the comma is not the same on
  // every run.
  EXPECT_TRUE(older->openButton()->accessibleName().startsWith(QStringLiteral("Older question, ")));
  EXPECT_EQ(older->openButton()->accessibleDescription(), QStringLiteral("Opens this chat"));
  EXPECT_EQ(older->deleteButton()->accessibleName(), QStringLiteral("Delete Older question"));
  EXPECT_FALSE(older->showsDelete());
  EXPECT_EQ(pane->newChatButton()->toolTip(), QStringLiteral("Ask something new about this meeting"));

  // New chat: an untitled conversation with a way back.
  QTest::mouseClick(pane->newChatButton(), Qt::LeftButton);
  EXPECT_EQ(pane->screen(), ChatScreen::thread);
  MeetChatConversation* conversation = pane->conversation();
  EXPECT_EQ(conversation->titleText()->text(), QStringLiteral("New chat"));
  EXPECT_TRUE(conversation->backButton()->isVisible());
  QTest::keyClicks(conversation->composerField(), QStringLiteral("unsent"));
  // Escape goes back; the text stays with the pane.
  QTest::keyClick(conversation->composerField(), Qt::Key_Escape);
  EXPECT_EQ(pane->screen(), ChatScreen::list);
  // The draft belongs to the pane, not to a thread or to the composer. It survives the way back to
  // the list and is found in the field again below, after a different thread has been opened.
  EXPECT_EQ(pane->typed(), QStringLiteral("unsent"));

  QTest::mouseClick(pane->threadRows()[1]->openButton(), Qt::LeftButton);
  // The list stays until the messages are in.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pane->screen() == ChatScreen::thread; }));
  TestEnvironment::processEvents();
  EXPECT_EQ(conversation->titleText()->text(), QStringLiteral("Older question"));
  EXPECT_EQ(conversation->messageRows().size(), 2);
  EXPECT_EQ(conversation->composerField()->text(), QStringLiteral("unsent"));
  QTest::mouseClick(conversation->backButton(), Qt::LeftButton);
  // The back button leads to the list although a thread with messages is open: the screen decides,
  // as long as there are threads to list.
  EXPECT_EQ(pane->content(), ChatContent::threadList);
}

TEST_F(MeetChatPaneTest, RowsAndNewChatAreDisabledWhileAnswering) {
  storeThread(QStringLiteral("First"), QStringLiteral("One"));
  auto pane = shownPane();
  ASSERT_EQ(pane->threadRows().size(), 1);
  QTest::mouseClick(pane->newChatButton(), Qt::LeftButton);
  ScriptedAnswer slow = chatAnswer(QStringLiteral("Two"));
  // Holds the answer back for 400 ms, so the disabled state can be checked in the list and in the
  // conversation before it ends.
  slow.delay = std::chrono::milliseconds(400);
  answerWith(service, {slow});
  typeAndReturn(pane->conversation(), QStringLiteral("Second"));
  ASSERT_TRUE(store->isAnswering());
  // Escape does nothing while the back button is disabled.
  QTest::keyClick(pane->conversation(), Qt::Key_Escape);
  EXPECT_EQ(pane->screen(), ChatScreen::thread);
  EXPECT_FALSE(pane->newChatButton()->isEnabled());
  // The rows exist and follow the answering state even while the pane shows the conversation, so
  // they can be checked without going back to the list.
  for (MeetChatThreadRow* row : pane->threadRows()) {
    EXPECT_FALSE(row->openButton()->isEnabled());
    EXPECT_FALSE(row->deleteButton()->isEnabled());
  }
  // Hovering still highlights a row and shows its (disabled) delete button.
  MeetChatThreadRow* hovered = pane->threadRows()[0];
  // The event is made by hand and sent straight to the row, so the test does not depend on where
  // the real pointer is. sendEvent delivers it at once, and the checks need no wait.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QCoreApplication::sendEvent(hovered, &enter);
  EXPECT_TRUE(hovered->isHovered());
  EXPECT_TRUE(hovered->showsDelete());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(hovered, &leave);
  EXPECT_FALSE(hovered->showsDelete());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !store->isAnswering(); }));
  TestEnvironment::processEvents();
  // The second question has made a thread of its own, so there are two rows, and both can be
  // opened again now that the answer is in.
  ASSERT_EQ(pane->threadRows().size(), 2);
  for (MeetChatThreadRow* row : pane->threadRows()) EXPECT_TRUE(row->openButton()->isEnabled());
  EXPECT_TRUE(pane->newChatButton()->isEnabled());
}

TEST_F(MeetChatPaneTest, DeletingTheOpenThreadClearsTheSelectionAndReturnsToTheList) {
  storeThread(QStringLiteral("Keep me"), QStringLiteral("Kept"));
  storeThread(QStringLiteral("Delete me"), QStringLiteral("Gone"));
  auto pane = shownPane();
  ASSERT_EQ(store->selectedThreadID(), store->threads()[0].id);
  // A copy, not a reference: the store's list changes when the thread is deleted, while the thread
  // is still needed for the request.
  const MeetChatThread doomed = store->threads()[0];
  // The pane opens on the list; the store still has the thread selected.
  ASSERT_EQ(pane->content(), ChatContent::threadList);
  pane->confirmDelete(doomed);
  // confirmDelete returns with the box open, so the test can find the button and click it. The
  // thread leaves the store later, hence the wait.
  chatButton(pane->confirmation(), QStringLiteral("Delete"))->click();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return store->threads().size() == 1; }));
  TestEnvironment::processEvents();
  // Deleting the selected thread must also clear the selection, or the store would go on pointing
  // at a thread that no longer exists.
  EXPECT_EQ(store->selectedThreadID(), std::nullopt);
  EXPECT_EQ(pane->content(), ChatContent::threadList);
  ASSERT_EQ(pane->threadRows().size(), 1);
  EXPECT_EQ(pane->threadRows()[0]->thread().title, QStringLiteral("Keep me"));
  EXPECT_EQ(pane->rowDividers()[0], nullptr);
}

TEST_F(MeetChatPaneTest, DeletingAsksFirstAndTheLastThreadLeavesAnEmptyConversation) {
  storeThread(QStringLiteral("Only thread"), QStringLiteral("Answer"));
  auto pane = shownPane();
  ASSERT_EQ(pane->threadRows().size(), 1);
  MeetChatThreadRow* row = pane->threadRows()[0];

  // Cancel and Escape delete nothing and clear what was pending.
  QTest::mouseClick(row->deleteButton(), Qt::LeftButton);
  ASSERT_NE(pane->confirmation(), nullptr);
  EXPECT_EQ(pane->confirmation()->text(), QStringLiteral("Delete this chat?"));
  EXPECT_EQ(pane->confirmation()->informativeText(),
            QStringLiteral("The questions and answers in it will be permanently deleted. This cannot be undone."));
  // The thread waits in pendingDelete while the box is open. Each way of closing the box has to
  // clear it, or a later confirmation could start with an old thread.
  ASSERT_TRUE(pane->pendingDelete().has_value());
  chatButton(pane->confirmation(), QStringLiteral("Cancel"))->click();
  TestEnvironment::processEvents();
  EXPECT_FALSE(pane->pendingDelete().has_value());
  pane->confirmDelete(row->thread());
  QTest::keyClick(pane->confirmation(), Qt::Key_Escape);
  TestEnvironment::processEvents();
  EXPECT_FALSE(pane->pendingDelete().has_value());
  // Reads the database itself, because the store's list alone would not show whether a cancelled
  // deletion had reached the stored thread.
  EXPECT_EQ(finished(MeetingDatabase::shared().fetchThreads(item.id)).value().size(), 1);

  // The capture has to start before the deletion, so that the log line written by it is caught.
  LogCapture log;
  pane->confirmDelete(row->thread());
  chatButton(pane->confirmation(), QStringLiteral("Delete"))->click();
  // The pending thread is cleared by the click itself, before the store has finished deleting, so
  // this is checked without waiting.
  EXPECT_FALSE(pane->pendingDelete().has_value());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return store->threads().isEmpty(); }));
  TestEnvironment::processEvents();
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_CHAT_THREAD_DELETE")));
  EXPECT_TRUE(finished(MeetingDatabase::shared().fetchThreads(item.id)).value().isEmpty());
  // No threads: an empty new conversation without a way back, though the
  // screen is the list.
  EXPECT_EQ(pane->screen(), ChatScreen::list);
  // This is the {true, list, false} case of the content rule: the pane never left the list screen,
  // but with no threads it shows the empty conversation, and the header stays hidden as there is
  // nowhere to go back to.
  EXPECT_EQ(pane->content(), ChatContent::conversation);
  EXPECT_TRUE(pane->conversation()->isVisible());
  EXPECT_FALSE(pane->conversation()->header()->isVisible());
  EXPECT_NE(pane->conversation()->emptyState(), nullptr);
  EXPECT_TRUE(pane->threadRows().isEmpty());
}

}  // namespace
