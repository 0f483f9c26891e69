/*
 * Drives MeetChatStore from a question to its stored answer, with the real meetings database
 * behind it and a test service in the place of the router. A typical test scripts the router's
 * answers, asks, waits until isAnswering falls, and then compares what the store shows, what the
 * database holds and what the router received. The fixture installs the language model and inserts
 * a meeting before it makes the store for that meeting's id. Log lines and telemetry events are
 * checked along the way, also for what they must leave out.
 */
#include "meetings/chat/meet_chat_store.h"

#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_path_mirror.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "platform/base/shared_instances.h"
#include "tests/meetings/chat/meet_chat_test_support.h"
#include "tests/support/coro.h"
#include "tests/support/qt_printers.h"

#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using Role = MeetChatTurn::Role;

class MeetChatStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useMeetConfig(service, R"({"chat":{"history_turns":4,"system_prompt":"Answer from the meeting."}})");
    // The history test counts on a limit of four messages. Stopping here shows a configuration
    // that was not taken up at its source, and not as a puzzling list of turns later.
    ASSERT_EQ(MeetConfigStore::shared().current().chat.historyTurns, 4);
    // The live client, over the configured router unless a test takes the
    // device offline.
    SharedInstances::install<MeetLanguageModel>(std::make_unique<LiveMeetLanguageModel>(
        accountTokenSource(), nullptr, [this] { return offlineRouter ? offlineRouter : MeetConfig::llmRouterURL(); }));
    item = storedMeeting();
    store = std::make_shared<MeetChatStore>(item.id);
  }

  // Asks and waits until the answer (or the failure) is in.
  void askAndWait(const QString& question) {
    // The wait relies on ask raising isAnswering before it returns; were it raised later, the wait
    // could end before the work began. A failed ASSERT leaves only this helper, and the calling
    // test runs on.
    store->ask(question);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !store->isAnswering(); }));
  }

  // Reads the database and not the store, so that a test can tell what was written from what is
  // merely shown.
  QList<MeetChatThread> storedThreads() { return finished(MeetingDatabase::shared().fetchThreads(item.id)).value(); }
  QList<MeetChatMessage> storedMessages(const QUuid& threadID) {
    return finished(MeetingDatabase::shared().fetchMessages(threadID)).value();
  }

  static QStringList texts(const QList<MeetChatMessage>& messages) {
    QStringList out;
    for (const MeetChatMessage& message : messages) out.append(rawValue(message.role) + ": " + message.content);
    return out;
  }

  void goOffline() {
    // Listening without a port number lets the system pick a free one. The probe closes as the
    // function returns, so nothing answers at that port and a connection is refused. The path
    // state has to change as well, because the model reports offline only when the path is down
    // too.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    offlineRouter = QUrl(QStringLiteral("http://127.0.0.1:%1/llm").arg(probe.serverPort()));
    MeetPathMirror::write(MeetPathState::unsatisfied);
  }

  // Members are destroyed in reverse order, so the fixture lets go of its store before the account
  // and the service go.
  TestService service;
  ChatAccount account;
  // Empty means the configured router. The model's lambda looks at this member when it is called,
  // so a test can redirect a model that is already installed.
  std::optional<QUrl> offlineRouter;
  MeetItem item;
  std::shared_ptr<MeetChatStore> store;
};

TEST_F(MeetChatStoreTest, TheFirstQuestionWritesAThreadTheQuestionAndTheAnswerAndSelectsTheThread) {
  answerWith(service, {chatAnswer(QStringLiteral("  On Friday.  "))});
  // The fixed text has 34 characters and the filler 27, which makes 61: one more than a title may
  // have, so the title below is cut to 59 and an ellipsis.
  const QString question = QStringLiteral("When do we ship, and who said so? ") + QString(27, QLatin1Char('x'));
  ASSERT_EQ(question.size(), 61);
  LogCapture log;

  // The outer spaces and the line feed must be gone in the title, in the stored message, in the
  // request and in q_chars, which all show the bare question.
  askAndWait(QStringLiteral("  ") + question + QStringLiteral("\n"));

  EXPECT_EQ(store->lastFailure(), std::nullopt);
  const QList<MeetChatThread> threads = storedThreads();
  ASSERT_EQ(threads.size(), 1);
  EXPECT_EQ(threads[0].title, question.left(59) + QChar(0x2026));
  EXPECT_EQ(store->threads(), threads);
  EXPECT_EQ(store->selectedThreadID(), threads[0].id);
  // Stored in this order, and shown as stored.
  const QList<MeetChatMessage> stored = storedMessages(threads[0].id);
  EXPECT_EQ(texts(stored), QStringList({"user: " + question, "assistant: On Friday."}));
  EXPECT_EQ(store->messages(), stored);

  // The system prompt carries the packed transcript with times and names.
  const auto sent = routerRequests(service);
  ASSERT_EQ(sent.size(), 1U);
  // The starts at 5 and 65 seconds become [00:05] and [01:05], and the unnamed speaker_0 and
  // speaker_1 are counted from one.
  EXPECT_EQ(sentMessages(sent[0]),
            QStringList({"system: Answer from the meeting.\n\nTranscript:\n[00:05] Speaker 1: We ship on Friday.\n"
                         "[01:05] Speaker 2: Agreed.",
                         "user: " + question}));
  EXPECT_EQ(account.of(EventType::meetingChatAsked).size(), 1U);
  const QVariantMap event = account.of(EventType::meetingChatAsked).front();
  EXPECT_EQ(event.value("turn").toInt(), 1);
  EXPECT_EQ(event.value("outcome").toString(), QStringLiteral("ok"));
  EXPECT_EQ(event.value("saved").toBool(), true);
  EXPECT_TRUE(event.contains("ms"));
  // ctx_chars covers the packed transcript without the instruction: 37 characters, a line feed and
  // 26 more make 64. The a_chars value below is 10 because the answer is trimmed before it is
  // counted.
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_CHAT_ASK id=%1 turn=1 q_chars=61 ctx_chars=64 truncated=false")
                               .arg(item.id.toString(QUuid::WithoutBraces).toUpper())));
  EXPECT_TRUE(log.contains(QStringLiteral("a_chars=10 saved=true")));
  // Neither the question nor the answer reaches the log.
  EXPECT_FALSE(log.contains(QStringLiteral("When do we ship")));
  EXPECT_FALSE(log.contains(QStringLiteral("On Friday.")));
}

TEST_F(MeetChatStoreTest, BlankQuestionsAndQuestionsWhileAnsweringAreDropped) {
  QSignalSpy answering(store.get(), &MeetChatStore::isAnsweringChanged);
  // A question of white space alone is dropped before any state changes, so not even a brief
  // change of isAnswering is signalled.
  store->ask(QStringLiteral(" \n \n"));
  EXPECT_FALSE(store->isAnswering());
  EXPECT_EQ(answering.count(), 0);

  ScriptedAnswer slow = chatAnswer(QStringLiteral("First answer."));
  // The delay keeps the first answer pending while the second question is asked; without it the
  // drop would depend on timing.
  slow.delay = std::chrono::milliseconds(300);
  answerWith(service, {slow, chatAnswer(QStringLiteral("Third answer."))});
  store->ask(QStringLiteral("First?"));
  store->ask(QStringLiteral("Second?"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !store->isAnswering(); }));
  askAndWait(QStringLiteral("Third?"));

  // Only two answers are scripted. Had "Second?" been sent, it would have taken the answer meant
  // for the third question.
  EXPECT_EQ(routerRequests(service).size(), 2U);
  EXPECT_EQ(texts(store->messages()),
            QStringList({"user: First?", "assistant: First answer.", "user: Third?", "assistant: Third answer."}));
  // The thread of the first question stays selected, so the third question joins it and starts no
  // new one.
  EXPECT_TRUE(storedThreads().size() == 1);
}

TEST_F(MeetChatStoreTest, OnlyCompleteExchangesWithinTheHistoryLimitAreSent) {
  answerWith(service, {chatAnswer(QStringLiteral("a"))});
  askAndWait(QStringLiteral("A"));
  // B meets an offline device: it stays in the thread unanswered.
  goOffline();
  LogCapture log;
  askAndWait(QStringLiteral("B"));
  EXPECT_EQ(store->lastFailure(), QStringLiteral("network"));
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_CHAT_FAIL reason=network")));
  // The newest event is at the back; the one for A comes before it.
  const QVariantMap failed = account.of(EventType::meetingChatAsked).back();
  // A failed question reports neither a duration nor whether an answer was saved, as there is no
  // answer.
  EXPECT_EQ(failed.keys(), QStringList({"outcome", "turn"}));
  EXPECT_EQ(failed.value("outcome").toString(), QStringLiteral("network"));
  // The turn is the question's place among the thread's messages, not among its questions: A and a
  // come first, so B is 3.
  EXPECT_EQ(failed.value("turn").toInt(), 3);
  // Both halves of the offline state are undone, or C would fail just as B did.
  offlineRouter.reset();
  MeetPathMirror::write(MeetPathState::satisfied);

  answerWith(service, {chatAnswer(QStringLiteral("c"))});
  askAndWait(QStringLiteral("C"));
  EXPECT_EQ(store->lastFailure(), std::nullopt);
  answerWith(service, {chatAnswer(QStringLiteral("d"))});
  askAndWait(QStringLiteral("D"));

  const auto sent = routerRequests(service);
  // B went to the closed port, so the service saw only the requests for A, C and D.
  ASSERT_EQ(sent.size(), 3U);
  // C went with A and a; D with A, a, C and c, never with B.
  EXPECT_EQ(sentMessages(sent[1]).mid(1), QStringList({"user: A", "assistant: a", "user: C"}));
  // mid(1) leaves out the system message. A, a, C and c fill the limit of four exactly, and D
  // comes on top of it.
  EXPECT_EQ(sentMessages(sent[2]).mid(1),
            QStringList({"user: A", "assistant: a", "user: C", "assistant: c", "user: D"}));
  EXPECT_EQ(texts(storedMessages(*store->selectedThreadID())),
            QStringList({"user: A", "assistant: a", "user: B", "user: C", "assistant: c", "user: D", "assistant: d"}));
}

TEST_F(MeetChatStoreTest, AnItemWithoutTranscriptJsonFailsWithoutAThread) {
  // The item is inserted without transcript JSON and gets a store of its own, since the fixture's
  // meeting has one.
  const MeetItem bare = storedMeeting(std::nullopt);
  auto plain = std::make_shared<MeetChatStore>(bare.id);
  plain->ask(QStringLiteral("Anything?"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !plain->isAnswering(); }));

  // The transcript is needed before anything is written or sent. A question that fails at this
  // point leaves no empty thread behind, makes no request and reports no event.
  EXPECT_EQ(plain->lastFailure(), QStringLiteral("meet_result_empty"));
  EXPECT_TRUE(plain->threads().isEmpty());
  EXPECT_TRUE(finished(MeetingDatabase::shared().fetchThreads(bare.id)).value().isEmpty());
  EXPECT_TRUE(routerRequests(service).empty());
  EXPECT_TRUE(account.events.empty());
}

TEST_F(MeetChatStoreTest, AnAnswerThatCannotBeStoredIsShownUnsavedAndReportedSo) {
  // The trigger aborts the insert of assistant rows only, so the question is stored as usual and
  // just the answer is refused.
  execOnMeetingsFile(QStringLiteral("CREATE TRIGGER refuse_answers BEFORE INSERT ON meet_chat_messages "
                                    "WHEN NEW.role = 'assistant' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  answerWith(service, {chatAnswer(QStringLiteral("Kept in memory."))});
  LogCapture log;

  askAndWait(QStringLiteral("Will it save?"));

  ASSERT_EQ(store->messages().size(), 2);
  EXPECT_TRUE(store->messages()[0].isPersisted);
  EXPECT_FALSE(store->messages()[1].isPersisted);
  EXPECT_EQ(store->messages()[1].content, QStringLiteral("Kept in memory."));
  EXPECT_EQ(texts(storedMessages(*store->selectedThreadID())), QStringList({"user: Will it save?"}));
  // The user still gets an answer, so a failed write is not a failed question; isPersisted on the
  // message tells the difference.
  EXPECT_EQ(store->lastFailure(), std::nullopt);
  // Stays false both when the line is missing and when it has another level, so the check below
  // covers the two at once.
  bool doneAtError = false;
  for (const Log::Record& record : log.records()) {
    if (record.message.startsWith(QStringLiteral("MEET_CHAT_DONE ")) && record.message.endsWith(" saved=false"))
      doneAtError = record.level == Log::Level::Error;
  }
  EXPECT_TRUE(doneAtError);
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_CHAT_UNSAVED id=%1 role=assistant")
                               .arg(item.id.toString(QUuid::WithoutBraces).toUpper())));
  EXPECT_EQ(account.of(EventType::meetingChatAsked).front().value("saved").toBool(), false);
}

TEST_F(MeetChatStoreTest, ARenamedSpeakerReachesTheNextQuestionOnlyAfterInvalidation) {
  answerWith(service, {chatAnswer(QStringLiteral("ok"))});
  askAndWait(QStringLiteral("One?"));
  // The rename changes the stored meeting behind the store's back. The store goes on with the
  // transcript it packed for the first question, so "Two?" still carries the old name;
  // invalidateTranscript makes the next question pack it afresh.
  ASSERT_TRUE(runTask(MeetingStore::shared().renameSpeaker(item.id, QStringLiteral("speaker_0"), QStringLiteral("Ada"))));
  askAndWait(QStringLiteral("Two?"));
  store->invalidateTranscript();
  askAndWait(QStringLiteral("Three?"));

  const auto sent = routerRequests(service);
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_TRUE(sentMessages(sent[1]).front().contains(QStringLiteral("[00:05] Speaker 1: We ship"))) << sentMessages(sent[1]).join("|").toStdString();
  EXPECT_TRUE(sentMessages(sent[2]).front().contains(QStringLiteral("[00:05] Ada: We ship")));
}

TEST_F(MeetChatStoreTest, AnAnswerForAThreadTheUserLeftIsStoredButNotShown) {
  answerWith(service, {chatAnswer(QStringLiteral("first"))});
  askAndWait(QStringLiteral("Opening question"));
  const QUuid first = *store->selectedThreadID();

  ScriptedAnswer slow = chatAnswer(QStringLiteral("late"));
  // Leaves time to start a new conversation while the answer is still on its way.
  slow.delay = std::chrono::milliseconds(300);
  answerWith(service, {slow});
  store->ask(QStringLiteral("Follow-up"));
  // The question is stored and shown; then the user starts a new conversation.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return store->messages().size() == 3; }));
  store->newThread();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !store->isAnswering(); }));

  // The late answer belongs to the thread it was asked in, not to the one selected when it
  // arrives, so the emptied page stays empty.
  EXPECT_TRUE(store->messages().isEmpty());
  EXPECT_EQ(store->selectedThreadID(), std::nullopt);
  EXPECT_EQ(texts(storedMessages(first)).last(), QStringLiteral("assistant: late"));

  ASSERT_TRUE(runTask(store->select(first)));
  // Selecting the thread reads it back from the database, with the late answer as its fourth
  // message.
  EXPECT_EQ(store->messages().size(), 4);
}

TEST_F(MeetChatStoreTest, DeletingTheOpenThreadClearsTheSelectionAndAnotherKeepsIt) {
  answerWith(service, {chatAnswer(QStringLiteral("x"))});
  askAndWait(QStringLiteral("Older thread"));
  const QUuid older = *store->selectedThreadID();
  store->newThread();
  askAndWait(QStringLiteral("Newer thread"));
  const QUuid newer = *store->selectedThreadID();
  EXPECT_EQ(store->threads().size(), 2);
  // The newest thread comes first.
  EXPECT_EQ(store->threads().front().id, newer);

  LogCapture log;
  ASSERT_TRUE(runTask(store->deleteThread(older)));
  // Deleting a thread that isn't open touches neither the selection nor the messages shown;
  // deleting the open one further down clears both.
  EXPECT_EQ(store->selectedThreadID(), newer);
  EXPECT_EQ(store->messages().size(), 2);
  EXPECT_TRUE(log.contains(QStringLiteral("thread=%1 remaining=1").arg(older.toString(QUuid::WithoutBraces).toUpper())));

  ASSERT_TRUE(runTask(store->deleteThread(newer)));
  EXPECT_EQ(store->selectedThreadID(), std::nullopt);
  EXPECT_TRUE(store->messages().isEmpty());
  EXPECT_TRUE(store->threads().isEmpty());
  EXPECT_TRUE(storedThreads().isEmpty());

  // A fresh store loads what is there; a page that reopens shows it again.
  answerWith(service, {chatAnswer(QStringLiteral("y"))});
  askAndWait(QStringLiteral("Third thread"));
  auto reopened = std::make_shared<MeetChatStore>(item.id);
  ASSERT_TRUE(runTask(reopened->load()));
  // load brings back the list of threads but selects none, which is why the messages stay empty
  // until a thread is chosen.
  EXPECT_EQ(reopened->threads(), store->threads());
  EXPECT_TRUE(reopened->messages().isEmpty());
}

}  // namespace
