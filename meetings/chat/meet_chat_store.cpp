/*
 * Runs the chat about one meeting: it loads threads and messages from the database, puts questions
 * to the language model and signals changes. A question passes through ask into runAsk, which
 * packs the transcript, finds or creates the thread, stores the question, calls the model and
 * stores the answer. The coroutines reach the store through a QPointer and test it again before
 * touching the store after a wait, because the store may be destroyed meanwhile. The setters
 * signal only on a real change.
 */
#include "meetings/chat/meet_chat_store.h"

#include "core/character_count.h"
#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "core/uuid_text.h"
#include "meetings/chat/meet_chat_prompt_builder.h"
#include "meetings/chat/meet_summary_regenerator.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/store/meet_word_correction.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

#include <qcoro/qcorofuture.h>

namespace {

using ChatLevel = DiagnosticsLog::Level;

const Log& chatLog() {
  static const Log log(QStringLiteral("meet.chat"));
  return log;
}

QString chatFlag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

MeetChatStore::MeetChatStore(QUuid itemID) : itemID_(itemID) {}

MeetChatStore::~MeetChatStore() = default;

// The member is replaced before the signal goes out, so a slot that reads it back sees the new
// list. An equal list ends early, and a reload that finds nothing new causes no signal.
void MeetChatStore::setThreads(QList<MeetChatThread> threads) {
  if (threads == threads_) return;
  threads_ = std::move(threads);
  Q_EMIT threadsChanged();
}

void MeetChatStore::setMessages(QList<MeetChatMessage> messages) {
  if (messages == messages_) return;
  messages_ = std::move(messages);
  Q_EMIT messagesChanged();
}

void MeetChatStore::setSelectedThreadID(std::optional<QUuid> threadID) {
  if (threadID == selectedThreadID_) return;
  selectedThreadID_ = threadID;
  Q_EMIT selectedThreadIDChanged();
}

void MeetChatStore::setAnswering(bool answering) {
  if (answering == isAnswering_) return;
  isAnswering_ = answering;
  Q_EMIT isAnsweringChanged();
}

void MeetChatStore::setLastFailure(std::optional<QString> reason) {
  if (reason == lastFailure_) return;
  lastFailure_ = std::move(reason);
  Q_EMIT lastFailureChanged();
}

QCoro::Task<> MeetChatStore::load() { return runLoad(this); }

QCoro::Task<> MeetChatStore::runLoad(QPointer<MeetChatStore> self) {
  if (!self) co_return;
  auto fetching = MeetingDatabase::shared().fetchThreads(self->itemID_);
  auto threads = co_await fetching;
  if (!self) co_return;
  // A failed read shows an empty list rather than keeping the old one.
  self->setThreads(threads ? std::move(*threads) : QList<MeetChatThread>());
  auto messages = loadMessages(self);
  co_await messages;
}

QCoro::Task<> MeetChatStore::loadMessages(QPointer<MeetChatStore> self) {
  if (!self) co_return;
  // No open thread means no messages, so the list is cleared without asking the database.
  if (!self->selectedThreadID_) {
    self->setMessages({});
    co_return;
  }
  const QUuid threadID = *self->selectedThreadID_;
  auto fetching = MeetingDatabase::shared().fetchMessages(threadID);
  auto messages = co_await fetching;
  if (!self) co_return;
  self->setMessages(messages ? std::move(*messages) : QList<MeetChatMessage>());
}

QCoro::Task<> MeetChatStore::select(std::optional<QUuid> threadID) { return runSelect(this, threadID); }

QCoro::Task<> MeetChatStore::runSelect(QPointer<MeetChatStore> self, std::optional<QUuid> threadID) {
  if (!self) co_return;
  // Must come before loadMessages, which reads the selection to know what to fetch.
  self->setSelectedThreadID(threadID);
  self->setLastFailure(std::nullopt);
  auto loading = loadMessages(self);
  co_await loading;
  if (!self || !threadID) co_return;
  DiagnosticsLog::event(QStringLiteral("MEET_CHAT_THREAD_OPEN id=%1 thread=%2 messages=%3")
                            .arg(upperUuidText(self->itemID_), upperUuidText(*threadID))
                            .arg(self->messages_.size()),
                        ChatLevel::info);
}

// Only clears the selection and what is shown. No thread is written until a question is asked,
// when ensureThread finds none selected and creates one.
void MeetChatStore::newThread() {
  setSelectedThreadID(std::nullopt);
  setMessages({});
  setLastFailure(std::nullopt);
  DiagnosticsLog::event(QStringLiteral("MEET_CHAT_THREAD_NEW id=") + upperUuidText(itemID_), ChatLevel::info);
}

QCoro::Task<> MeetChatStore::deleteThread(QUuid id) { return runDelete(this, id); }

QCoro::Task<> MeetChatStore::runDelete(QPointer<MeetChatStore> self, QUuid id) {
  if (!self) co_return;
  // A refused delete shows up as the thread coming back with the reload.
  auto deleting = MeetingDatabase::shared().deleteThread(id);
  co_await deleting;
  if (!self) co_return;
  // Cleared before the reload, so that loadMessages empties the message list instead of fetching
  // the deleted thread. This happens even when the delete was refused: the thread then returns to
  // the list but is no longer open.
  if (self->selectedThreadID_ == id) self->setSelectedThreadID(std::nullopt);
  auto loading = runLoad(self);
  co_await loading;
  if (!self) co_return;
  DiagnosticsLog::event(QStringLiteral("MEET_CHAT_THREAD_DELETE id=%1 thread=%2 remaining=%3")
                            .arg(upperUuidText(self->itemID_), upperUuidText(id))
                            .arg(self->threads_.size()),
                        ChatLevel::info);
}

// Needed after a change to the transcript, the speaker names or the word corrections; until then
// packedTranscriptText keeps answering from its cache.
void MeetChatStore::invalidateTranscript() { packedTranscript_.reset(); }

void MeetChatStore::ask(const QString& question) {
  const QString trimmed = question.trimmed();
  // A blank question is ignored, and so is one asked while another is being answered; it is not
  // queued.
  if (trimmed.isEmpty() || isAnswering_) return;
  // Set here, before the coroutine's first wait, so a second call is already refused. Each way out
  // of runAsk that still has a store must clear it, or no further question would be accepted.
  setAnswering(true);
  setLastFailure(std::nullopt);
  // Taken once: a configuration change during the answer does not touch it.
  AskContext context{trimmed, MeetLLMOptions::current(), MeetConfigStore::shared().current().chat,
                     &MeetComposition::languageModel()};
  // The lock gives null when no shared pointer owns the store; then nothing keeps the store alive
  // and the QPointer alone guards it. The returned task is not awaited: the work goes on after ask
  // returns.
  runAsk(weak_from_this().lock(), this, std::move(context));
}

// Gives the transcript as prompt text, from the cache when there is one. None means that the store
// is gone, the read failed, the meeting does not exist or its transcript cannot be decoded; runAsk
// reports the last three as an empty result.
QCoro::Task<std::optional<MeetTranscriptPacker::Packed>> MeetChatStore::packedTranscriptText(
    QPointer<MeetChatStore> self, qint64 maxChars) {
  if (!self) co_return std::nullopt;
  // Copies: QCoro moves from a non-const lvalue that is co_returned, which
  // would empty the cache.
  if (self->packedTranscript_) {
    std::optional<MeetTranscriptPacker::Packed> cached = self->packedTranscript_;
    co_return cached;
  }
  const QUuid itemID = self->itemID_;
  auto fetching = MeetingDatabase::shared().fetchItem(itemID);
  auto item = co_await fetching;
  // Two layers are tested: whether the read succeeded, then whether it found a meeting.
  if (!self || !item || !*item) co_return std::nullopt;
  std::optional<MeetTranscript> transcript = (*item)->decodedTranscript();
  if (!transcript) co_return std::nullopt;

  auto naming = MeetingStore::shared().speakerNames(itemID);
  const QMap<QString, QString> names = co_await naming;
  auto correcting = MeetingStore::shared().wordCorrections(itemID);
  const QList<MeetWordCorrection> corrections = co_await correcting;
  // One test is enough for both waits above, since neither step between them touches the store.
  if (!self) co_return std::nullopt;

  MeetSpeakerNames labels;
  for (auto it = names.cbegin(); it != names.cend(); ++it) labels.insert(it.key(), it.value());
  // Corrections go in before packing, so the packer works on the corrected words.
  const MeetTranscript corrected = MeetCorrector(corrections).apply(*transcript);
  const MeetTranscriptPacker::Packed packed = MeetTranscriptPacker::pack(corrected, labels, maxChars, true);
  self->packedTranscript_ = packed;
  co_return packed;
}

// Gives the open thread, or creates one titled after the question. A selected id that is not in
// the list also leads to a new thread.
QCoro::Task<std::optional<MeetChatThread>> MeetChatStore::ensureThread(QPointer<MeetChatStore> self,
                                                                       QString question) {
  if (!self) co_return std::nullopt;
  if (self->selectedThreadID_) {
    for (const MeetChatThread& thread : self->threads_) {
      if (thread.id == *self->selectedThreadID_) co_return thread;
    }
  }
  MeetChatThread thread{QUuid::createUuid(), self->itemID_, Clock::shared().now(),
                        MeetChatPromptBuilder::title(question)};
  // Written to the database before it is shown, so a failed insert leaves the list and the
  // selection as they were.
  auto inserting = MeetingDatabase::shared().insertThread(thread);
  auto inserted = co_await inserting;
  if (!self || !inserted) co_return std::nullopt;
  QList<MeetChatThread> threads = self->threads_;
  threads.prepend(thread);
  self->setThreads(std::move(threads));
  // Must be done before the question is stored, because store shows a message only when its thread
  // is the selected one.
  self->setSelectedThreadID(thread.id);
  co_return thread;
}

// Saves a message and shows it. A failed save does not hide the message: it is shown marked as not
// persisted, and the result is false. The meeting's id is passed in because the log line needs it
// even when the store is gone.
QCoro::Task<bool> MeetChatStore::store(QPointer<MeetChatStore> self, QUuid itemID, MeetChatMessage message) {
  auto inserting = MeetingDatabase::shared().insertMessage(message);
  auto inserted = co_await inserting;
  if (!inserted) {
    message.isPersisted = false;
    chatLog().error(QStringLiteral("meet chat message not saved: ") + meetingDatabaseErrorName(inserted.error()));
    DiagnosticsLog::event(QStringLiteral("MEET_CHAT_UNSAVED id=%1 role=%2")
                              .arg(upperUuidText(itemID), rawValue(message.role)),
                          ChatLevel::error);
  }
  // Shown only while its thread is the open one.
  if (self && self->selectedThreadID_ == message.threadID) {
    // Works on a copy, since setMessages compares the new list with the member and would signal
    // nothing if the member itself had been appended to.
    QList<MeetChatMessage> messages = self->messages_;
    messages.append(message);
    self->setMessages(std::move(messages));
  }
  co_return message.isPersisted;
}

QCoro::Task<> MeetChatStore::runAsk(std::shared_ptr<MeetChatStore> keep, QPointer<MeetChatStore> self,
                                    AskContext context) {
  // `keep` holds a shared store alive until the answer is stored.
  (void)keep;
  // Comes first, so a meeting without a usable transcript leaves no empty thread behind.
  auto packing = packedTranscriptText(self, context.chat.maxTranscriptChars);
  const std::optional<MeetTranscriptPacker::Packed> packed = co_await packing;
  if (!self) co_return;
  if (!packed) {
    self->setLastFailure(QStringLiteral("meet_result_empty"));
    self->setAnswering(false);
    co_return;
  }

  auto opening = ensureThread(self, context.question);
  const std::optional<MeetChatThread> thread = co_await opening;
  if (!self) co_return;
  if (!thread) {
    self->setLastFailure(QStringLiteral("meet_llm_failed"));
    self->setAnswering(false);
    co_return;
  }

  const QUuid itemID = self->itemID_;
  // Copied before the wait below, so opening another thread meanwhile does not change what the
  // model is sent. The new question is not in it; the turns builder adds that itself.
  const QList<MeetChatMessage> history = self->messages_;
  MeetChatMessage asked{QUuid::createUuid(), thread->id, MeetChatTurn::Role::user, context.question,
                        Clock::shared().now(), true};
  auto storingQuestion = store(self, itemID, std::move(asked));
  // The result is not used: a question that could not be saved is still put to the model.
  co_await storingQuestion;

  const QList<MeetChatTurn> turns =
      MeetChatPromptBuilder::turns(history, context.question, context.chat.historyTurns);
  // Taken after the question is stored, so the reported time covers the model's answer and the
  // saving of it.
  const auto started = Clock::shared().monotonicNow();
  // The turn figure counts messages sent, the question included: two earlier pairs and the
  // question give 5.
  DiagnosticsLog::event(QStringLiteral("MEET_CHAT_ASK id=%1 turn=%2 q_chars=%3 ctx_chars=%4 truncated=%5")
                            .arg(upperUuidText(itemID))
                            .arg(turns.size())
                            .arg(characterCount(context.question))
                            .arg(characterCount(packed->text))
                            .arg(chatFlag(packed->truncated)),
                        ChatLevel::info);

  const QString system = MeetChatPromptBuilder::system(context.chat.systemPrompt, packed->text);
  auto answering = context.model->complete(system, turns, context.options);
  // The store is not tested after this wait, because a paid-for answer is saved to its thread even
  // when the store is gone or another thread is open.
  const MeetLLMResult answer = co_await answering;

  if (answer) {
    MeetChatMessage reply{QUuid::createUuid(), thread->id, MeetChatTurn::Role::assistant, *answer,
                          Clock::shared().now(), true};
    auto storingAnswer = store(self, itemID, std::move(reply));
    const bool saved = co_await storingAnswer;
    const qint64 ms = (Clock::shared().monotonicNow() - started).count();
    DiagnosticsLog::event(QStringLiteral("MEET_CHAT_DONE ms=%1 a_chars=%2 saved=%3")
                              .arg(ms)
                              .arg(characterCount(*answer))
                              .arg(chatFlag(saved)),
                          saved ? ChatLevel::info : ChatLevel::error);
    // The outcome is "ok" whenever the model answered; a failed save shows only in the saved flag.
    Telemetry::trackEvent(EventType::meetingChatAsked, {{QStringLiteral("turn"), turns.size()},
                                                        {QStringLiteral("outcome"), QStringLiteral("ok")},
                                                        {QStringLiteral("ms"), ms},
                                                        {QStringLiteral("saved"), saved}});
  } else {
    const QString reason = MeetSummaryRegenerator::reason(answer.error());
    // The question stays in the thread without an answer, and later prompts leave it out because
    // it forms no pair.
    if (self) self->setLastFailure(reason);
    chatLog().error(QStringLiteral("meet chat failed: ") + reason);
    DiagnosticsLog::event(QStringLiteral("MEET_CHAT_FAIL reason=") + reason, ChatLevel::error);
    Telemetry::trackEvent(EventType::meetingChatAsked,
                          {{QStringLiteral("turn"), turns.size()}, {QStringLiteral("outcome"), reason}});
  }
  // Comes last, so the answer or the failure is already in place when observers learn that
  // answering has ended.
  if (self) self->setAnswering(false);
}
