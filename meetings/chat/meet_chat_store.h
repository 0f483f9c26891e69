#pragma once

#include "meetings/chat/meet_language_model.h"
#include "meetings/chat/meet_transcript_packer.h"
#include "meetings/config/meet_config_snapshot.h"
#include "meetings/store/meet_chat.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// The chat about one meeting item, for the page that shows it: the item's
// threads (newest first), the open thread's messages, whether a question is
// being answered and the reason code of the last failed one. A question
// packs the corrected transcript once per store (until invalidated), opens
// a thread when none is selected, stores the question, asks the language
// model with the thread's newest complete exchanges and stores the answer.
// Each signal fires only when its property's whole value changed.
// Main thread only. Make it with std::make_shared when a question should
// outlive the page: an ask then holds the store until its answer is stored;
// otherwise the ask stops where it finds the store gone.
class MeetChatStore : public QObject, public std::enable_shared_from_this<MeetChatStore> {
  Q_OBJECT

 public:
  explicit MeetChatStore(QUuid itemID);
  ~MeetChatStore() override;

  const QUuid& itemID() const { return itemID_; }
  const QList<MeetChatThread>& threads() const { return threads_; }
  const QList<MeetChatMessage>& messages() const { return messages_; }
  const std::optional<QUuid>& selectedThreadID() const { return selectedThreadID_; }
  bool isAnswering() const { return isAnswering_; }
  const std::optional<QString>& lastFailure() const { return lastFailure_; }

  // The item's threads (none when they cannot be read), then the selected
  // thread's messages. The selection stays.
  QCoro::Task<> load();
  // Opens a thread (or, with none, a new conversation) and clears the last
  // failure.
  QCoro::Task<> select(std::optional<QUuid> threadID);
  // A new conversation: its first question writes the thread.
  void newThread();
  // Deletes the thread and its messages (a refused delete is ignored),
  // clears the selection when it was the open one, and reloads.
  QCoro::Task<> deleteThread(QUuid id);
  // The next question reads, corrects and packs the transcript again
  // (after a speaker rename or a word correction).
  void invalidateTranscript();
  // Returns at once; the answer arrives through the properties. A blank
  // question, or one sent while another is answered, is dropped.
  void ask(const QString& question);

 Q_SIGNALS:
  void threadsChanged();
  void messagesChanged();
  void selectedThreadIDChanged();
  void isAnsweringChanged();
  void lastFailureChanged();

 private:
  struct AskContext {
    QString question;
    MeetLLMOptions options;
    MeetConfigSnapshot::Chat chat;
    MeetLanguageModel* model = nullptr;
  };

  static QCoro::Task<> runAsk(std::shared_ptr<MeetChatStore> keep, QPointer<MeetChatStore> self, AskContext context);
  static QCoro::Task<> loadMessages(QPointer<MeetChatStore> self);
  static QCoro::Task<> runLoad(QPointer<MeetChatStore> self);
  static QCoro::Task<> runSelect(QPointer<MeetChatStore> self, std::optional<QUuid> threadID);
  static QCoro::Task<> runDelete(QPointer<MeetChatStore> self, QUuid id);
  static QCoro::Task<std::optional<MeetTranscriptPacker::Packed>> packedTranscriptText(QPointer<MeetChatStore> self,
                                                                                       qint64 maxChars);
  static QCoro::Task<std::optional<MeetChatThread>> ensureThread(QPointer<MeetChatStore> self, QString question);
  static QCoro::Task<bool> store(QPointer<MeetChatStore> self, QUuid itemID, MeetChatMessage message);

  void setThreads(QList<MeetChatThread> threads);
  void setMessages(QList<MeetChatMessage> messages);
  void setSelectedThreadID(std::optional<QUuid> threadID);
  void setAnswering(bool answering);
  void setLastFailure(std::optional<QString> reason);

  const QUuid itemID_;
  QList<MeetChatThread> threads_;
  QList<MeetChatMessage> messages_;
  std::optional<QUuid> selectedThreadID_;
  bool isAnswering_ = false;
  std::optional<QString> lastFailure_;
  std::optional<MeetTranscriptPacker::Packed> packedTranscript_;
};
