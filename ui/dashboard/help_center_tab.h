#pragma once

#include "ui/kit/labels.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QBoxLayout;
class SupportChatController;
class UnreadDot;

// The help centre's outlined button: card-coloured, larger insets than the
// settings tab's secondary button.
class SupportActionButton : public OutlinedTextButton {
  Q_OBJECT

 public:
  explicit SupportActionButton(const QString& label, QWidget* parent = nullptr);
};

// One row of the support card: title (with the unread dot), a description
// that can turn into an error, and a trailing control.
class SupportRow : public QWidget {
  Q_OBJECT

 public:
  SupportRow(const QString& title, const QString& description, QWidget* control, QWidget* parent = nullptr);

  void setDescription(const QString& description, bool isError);
  void setShowsDot(bool shows);

  TokenLabel* titleText() const { return title_; }
  TokenLabel* descriptionText() const { return description_; }
  bool descriptionIsError() const { return descriptionIsError_; }
  UnreadDot* dot() const { return dot_; }
  QWidget* control() const { return control_; }

 private:
  TokenLabel* title_;
  TokenLabel* description_;
  UnreadDot* dot_;
  QWidget* control_;
  bool descriptionIsError_ = false;
};

// The dashboard's Support page: the web help centre and the support chat in
// one card, then when support usually answers. Made anew on every visit,
// so a failure sentence lasts only while the page is shown.
class HelpCenterTabView : public QWidget {
  Q_OBJECT

 public:
  explicit HelpCenterTabView(SupportChatController& chat, QWidget* parent = nullptr);

  static const QString chatDescription;
  static const QString chatFailureDescription;

  bool chatFailed() const { return chatFailed_; }
  SupportRow* helpCenterRow() const { return helpCenterRow_; }
  SupportRow* chatRow() const { return chatRow_; }
  SupportActionButton* helpCenterButton() const { return helpCenterButton_; }
  SupportActionButton* chatButton() const { return chatButton_; }

  // The chat row's button: clears an earlier failure at once, then opens
  // the chat and notes whether that failed.
  void openChat();

 private:
  static QCoro::Task<> runOpenChat(QPointer<HelpCenterTabView> self, QPointer<SupportChatController> chat);
  void setChatFailed(bool failed);
  // The chat row follows the controller whoever changes it.
  void followChat();

  QPointer<SupportChatController> chat_;
  bool chatFailed_ = false;
  SupportRow* helpCenterRow_ = nullptr;
  SupportRow* chatRow_ = nullptr;
  SupportActionButton* helpCenterButton_ = nullptr;
  SupportActionButton* chatButton_ = nullptr;
};
