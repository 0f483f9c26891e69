#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

// (Replaced by SupportChatBackend, support_chat_backend.h.)
// What the support chat needs from whatever provides it: loading the chat
// and telling its page to open or close. Nothing provides one yet; the
// default backend has no chat, so an open never succeeds.
class SupportChatLoader {
 public:
  virtual ~SupportChatLoader() = default;
  // True when the chat is ready to show.
  virtual QCoro::Task<bool> load() = 0;
  virtual void openPage() {}
  virtual void closePage() {}
};

// The support chat's state as the dashboard sees it: whether its panel is
// open or opening, and whether support sent a reply the user has not seen.
// Main thread only.
class SupportChatController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
  Q_PROPERTY(bool isOpening READ isOpening NOTIFY isOpeningChanged)
  Q_PROPERTY(bool hasUnread READ hasUnread WRITE setHasUnread NOTIFY hasUnreadChanged)

 public:
  static SupportChatController& shared();

  explicit SupportChatController(std::shared_ptr<SupportChatLoader> backend = nullptr);

  bool isOpen() const { return isOpen_; }
  bool isOpening() const { return isOpening_; }
  bool hasUnread() const { return hasUnread_; }
  // Posts the unread notice (the tray's dot follows it) when it changes.
  void setHasUnread(bool unread);

  // While an open is under way, answers whether the panel is open now;
  // otherwise loads the chat and opens the panel, true on success.
  QCoro::Task<bool> open();
  // Closes an open panel; nothing otherwise.
  void hide();

  // The widget showing the loaded chat; none while unloaded. (Placeholder
  // until the controller drives the web page.)
  QWidget* webView() const { return webView_; }

 Q_SIGNALS:
  void isOpenChanged();
  void isOpeningChanged();
  void hasUnreadChanged();
  void webViewChanged();

 private:
  static QCoro::Task<bool> runOpen(QPointer<SupportChatController> self, std::shared_ptr<SupportChatLoader> backend);
  void setOpen(bool open);
  void setOpening(bool opening);

  std::shared_ptr<SupportChatLoader> backend_;
  bool isOpen_ = false;
  bool isOpening_ = false;
  bool hasUnread_ = false;
  QPointer<QWidget> webView_;
};
