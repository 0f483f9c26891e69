#pragma once

#include "meetings/store/meet_chat.h"
#include "ui/kit/card.h"

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class MeetChatStore;
class MeetActivityIndicator;
class MeetMarkdownView;
class PasteableTextField;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QVBoxLayout;
class ZovedSettingsRowDivider;

// What the chat views read of a meeting's chat store, as one value: the
// store's properties, or a fixture's for the snapshot scenes.
struct MeetChatState {
  QList<MeetChatThread> threads;
  QList<MeetChatMessage> messages;
  std::optional<QUuid> selectedThreadID;
  bool isAnswering = false;
  std::optional<QString> lastFailure;

  static MeetChatState of(const MeetChatStore& store);
  // The title of the selected thread; none when nothing is selected or the
  // selection is not among the threads.
  std::optional<QString> openTitle() const;
};

// One conversation about a meeting: the questions and answers, the
// thinking and failure lines, openers while it is empty, and the composer.
// It never changes the store: questions leave through onSend. The text
// being typed belongs to the owner (typed / setTyped / onTypedChanged).
class MeetChatConversation : public ZovedCard {
  Q_OBJECT

 public:
  // Blank once trimmed of spaces and line breaks.
  static bool isBlank(const QString& typed);

  explicit MeetChatConversation(QWidget* parent = nullptr);
  ~MeetChatConversation() override;

  // The header follows: a back button only with onBack, the title or
  // "New chat"; no header at all without either.
  void setHeader(std::optional<QString> title, std::function<void()> onBack);
  std::function<void(QString)> onSend;
  std::function<void(QString)> onTypedChanged;

  // Redraws from the store's values. Changes of the message count, of the
  // answering flag and a new failure scroll to the foot; `fresh` (the view
  // just came on screen) only takes the values as the starting point.
  void setState(const MeetChatState& state, const QStringList& openers, bool fresh = false);

  void setTyped(const QString& typed);
  QString typed() const;
  // What Return and the send button do: nothing for blank text or while
  // answering; otherwise empties the field and hands on the text as typed.
  void send();

  // Parts, for the tests; null when not shown.
  QWidget* header() const { return header_; }
  QAbstractButton* backButton() const { return back_; }
  QLabel* titleText() const { return title_; }
  QWidget* headerDivider() const { return headerDivider_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QWidget* emptyState() const { return emptyState_; }
  QList<QAbstractButton*> openerChips() const { return chips_; }
  // The rows built so far, in the messages' order (see isBuilding).
  QList<QWidget*> messageRows() const { return messageRows_; }
  QWidget* thinkingRow() const { return thinking_; }
  QLabel* failureText() const { return failure_; }
  QWidget* footAnchor() const { return foot_; }
  QLineEdit* composerField() const;
  QAbstractButton* sendButton() const { return send_; }
  // The conversation is scrolled to its foot.
  bool isAtFoot() const;
  // Rows are still to come: a long conversation is shown from its top a few
  // rows each turn of the event loop, so that no number of stored answers
  // holds the window.
  bool isBuilding() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuildBody();
  void updateBody(const QList<MeetChatMessage>& shown);
  void buildRows();
  void applyEnabled();
  void scrollToFoot();
  QWidget* askedRow(const MeetChatMessage& message, bool styled);
  // The markdown a row's view shows: a question's reads as written.
  static QString shownMarkdown(const MeetChatMessage& message);
  // The column of the group that holds row `row`, made when missing.
  QVBoxLayout* groupFor(qsizetype row);
  // The width a row has in the body's column.
  int rowWidth() const;
  QWidget* answeredRow(const MeetChatMessage& message, bool styled);

  MeetChatState state_;
  QStringList openers_;
  std::optional<QString> titleValue_;
  std::function<void()> onBack_;
  QWidget* header_ = nullptr;
  QAbstractButton* back_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* headerDivider_ = nullptr;
  QVBoxLayout* outer_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* bodyColumn_ = nullptr;
  QWidget* emptyState_ = nullptr;
  QList<QAbstractButton*> chips_;
  QList<QWidget*> messageRows_;
  // The rows' groups, in the body's column before the thinking row.
  QList<QWidget*> groups_;
  // Beside messageRows_: an answer's view while it waits for its text.
  QList<MeetMarkdownView*> unstyled_;
  QWidget* thinking_ = nullptr;
  QLabel* failure_ = nullptr;
  QWidget* foot_ = nullptr;
  PasteableTextField* field_ = nullptr;
  QAbstractButton* send_ = nullptr;
  bool settingTyped_ = false;
  bool followsFoot_ = false;
  QTimer* moreRows_ = nullptr;
};

// One thread of the list: its title and date, which open it, and a delete
// button that shows under the pointer (or with the keyboard focus) and
// keeps its place otherwise.
class MeetChatThreadRow : public QWidget {
  Q_OBJECT

 public:
  MeetChatThreadRow(MeetChatThread thread, bool isBusy, std::function<void()> onOpen, std::function<void()> onDelete,
                    QWidget* parent = nullptr);

  const MeetChatThread& thread() const { return thread_; }
  void setBusy(bool busy);
  bool isHovered() const { return hovered_; }
  QAbstractButton* openButton() const { return open_; }
  QAbstractButton* deleteButton() const { return delete_; }
  // The delete button is drawn (it is always laid out).
  bool showsDelete() const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void setHovered(bool hovered);

  MeetChatThread thread_;
  bool hovered_ = false;
  QAbstractButton* open_;
  QAbstractButton* delete_;
};

// The Chat pane of a meeting's page over the page's chat store, which it
// never loads, makes or releases: the thread list (New chat, open, delete
// with a confirmation) and the open conversation. Without a transcript it
// only says there is nothing to ask about. It owns the text being typed,
// so an unsent question survives going back, opening and New chat.
class MeetChatPane : public QWidget {
  Q_OBJECT

 public:
  enum class Screen { list, thread };
  enum class Content { nothingToAsk, threadList, conversation };
  static Content contentFor(bool hasTranscript, Screen screen, bool hasThreads);

  // What the snapshot scenes show without a store.
  struct Fixture {
    MeetChatState state;
    QStringList openers;
    Screen screen = Screen::list;
    QString typed;
    bool hoverFirstRow = false;
  };

  MeetChatPane(MeetChatStore& store, bool hasTranscript, QWidget* parent = nullptr);
  MeetChatPane(Fixture fixture, bool hasTranscript, QWidget* parent = nullptr);
  ~MeetChatPane() override;

  Screen screen() const { return screen_; }
  Content content() const;
  const QString& typed() const { return typed_; }
  const std::optional<MeetChatThread>& pendingDelete() const { return pendingDelete_; }

  // The row actions and New chat.
  void open(const MeetChatThread& thread);
  void confirmDelete(const MeetChatThread& thread);
  void startNewChat();

  ZovedEmptyState* nothingToAskView() const { return nothingToAsk_; }
  QWidget* threadListView() const { return listPage_; }
  QAbstractButton* newChatButton() const { return newChat_; }
  // The rows built so far, in order: the first `threadRowsBatch` threads,
  // and a batch more each time the list is scrolled to its end.
  static constexpr qsizetype threadRowsBatch = 40;
  QList<MeetChatThreadRow*> threadRows() const { return rows_; }
  QScrollArea* threadListScroll() const { return listScroll_; }
  // The divider after each row, null for the last.
  QList<QWidget*> rowDividers() const { return dividers_; }
  MeetChatConversation* conversation() const { return conversation_; }
  QMessageBox* confirmation() const { return confirmation_; }

 private:
  void build();
  void followStore();
  MeetChatState state() const;
  QStringList openers() const;
  void rebuildRows();
  void buildRowsNearTheEnd();
  void refresh();
  void setScreen(Screen screen);
  static QCoro::Task<> runOpen(QPointer<MeetChatPane> self, QPointer<MeetChatStore> store, QUuid threadID);
  static QCoro::Task<> runDelete(QPointer<MeetChatPane> self, QPointer<MeetChatStore> store, QUuid threadID);

  QPointer<MeetChatStore> store_;
  std::optional<Fixture> fixture_;
  bool hasTranscript_;
  Screen screen_ = Screen::list;
  QString typed_;
  std::optional<MeetChatThread> pendingDelete_;
  std::optional<Content> shown_;

  QStackedLayout* pages_ = nullptr;
  ZovedEmptyState* nothingToAsk_ = nullptr;
  QWidget* nothingPage_ = nullptr;
  QWidget* listPage_ = nullptr;
  QVBoxLayout* listColumn_ = nullptr;
  QAbstractButton* newChat_ = nullptr;
  QList<MeetChatThreadRow*> rows_;
  QList<QWidget*> dividers_;
  QScrollArea* listScroll_ = nullptr;
  qsizetype threadRowsWanted_ = threadRowsBatch;
  MeetChatConversation* conversation_ = nullptr;
  QPointer<QMessageBox> confirmation_;
};
