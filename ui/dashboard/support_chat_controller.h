#pragma once

#include "ui/dashboard/support_chat_backend.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "platform/base/notification_center.h"

class Log;
class QWidget;
class Timer;
struct SupportChatLoadRun;

// The support chat: one page (behind a SupportChatBackend) for the signed-in
// user, kept loaded for a while after the user last opened it so replies
// arrive at once, and otherwise loaded hidden now and then to learn the
// unread count. Publishes whether the panel is open or opening and whether
// an unread reply exists. Each user's chat data lives in a store of its own,
// removed when the account changes. Main thread only.
class SupportChatController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
  Q_PROPERTY(bool isOpening READ isOpening NOTIFY isOpeningChanged)
  Q_PROPERTY(bool hasUnread READ hasUnread WRITE setHasUnread NOTIFY hasUnreadChanged)

 public:
  // The user default listing the stores whose removal failed (UUID texts).
  static inline const QString pendingRemovalKey = QStringLiteral("zoved.support_chat.pending_data_removal");

  // What the started record says: who opened the chat and when (none: the
  // record has no usable time, which counts as long ago).
  struct Started {
    QString email;
    std::optional<QDateTime> openedAt;
  };

  static SupportChatController& shared();
  static const Log& log();

  // `backend` none: the web engine's, made when first needed; a controller
  // without any behaves as if no page could load.
  explicit SupportChatController(std::shared_ptr<SupportChatBackend> backend = nullptr);
  ~SupportChatController() override;

  bool isOpen() const { return isOpen_; }
  bool isOpening() const { return isOpening_; }
  bool hasUnread() const { return hasUnread_; }
  // Posts supportChatUnreadChanged (the tray's dot follows it) when it changes.
  void setHasUnread(bool unread);
  // The loaded page's view, none while unloaded.
  QWidget* webView() const;

  // While an open is under way, answers whether the panel is open now;
  // otherwise loads the chat and opens the panel, true on success.
  QCoro::Task<bool> open();
  // Closes an open panel and tells the page; nothing otherwise.
  void hide();
  // At launch and after an account change: picks up the signed-in user's
  // live window or background checks, and retries failed store removals.
  void resume();

  // The store of a user's chat data: the first 16 bytes of the SHA-256 of
  // "zoved.support_chat." and the trimmed, lower-cased address.
  static QUuid dataStoreID(const QString& email);
  static bool sameEmail(const QString& a, const QString& b);
  static std::optional<Started> readStarted();

 Q_SIGNALS:
  void isOpenChanged();
  void isOpeningChanged();
  void hasUnreadChanged();
  void webViewChanged();

 private:
  enum class Mode { off, live, check };
  class EscapeFilter;

  static QCoro::Task<bool> runOpen(QPointer<SupportChatController> self);
  static QCoro::Task<std::optional<QString>> loadChat(QPointer<SupportChatController> self);
  static QCoro::Task<> runLoad(QPointer<SupportChatController> self, std::shared_ptr<SupportChatLoadRun> run);
  static QCoro::Task<std::optional<QString>> performLoad(QPointer<SupportChatController> self);
  static QCoro::Task<> runCheck(QPointer<SupportChatController> self);
  static QCoro::Task<> resumeLive(QPointer<SupportChatController> self, QDateTime end);
  static void removeStore(const std::shared_ptr<SupportChatBackend>& backend, const QUuid& storeID);
  static void writeStarted(const QString& email);
  static std::optional<QString> currentEmail();
  static bool hasChatted();

  SupportChatBackend* backend();
  bool isLoaded() const;
  void unloadChat();
  void setOpen(bool open);
  void setOpening(bool opening);
  void goLive(const QDateTime& until);
  void endLive();
  void startChecks();
  void didWake();
  void accountChanged();
  void stop(const QString& previousEmail);
  void removePendingData();
  void handle(const QString& type, int count);
  void renderProcessEnded();
  void tellChat(const QString& type);
  void tellTheme();
  bool escapePressed(QObject* watched);

  std::shared_ptr<SupportChatBackend> backend_;
  bool backendMade_ = false;
  bool isOpen_ = false;
  bool isOpening_ = false;
  bool hasUnread_ = false;
  Mode mode_ = Mode::off;
  std::optional<QDateTime> liveUntil_;
  std::unique_ptr<Timer> liveTimer_;
  std::unique_ptr<Timer> checkTimer_;
  std::unique_ptr<Timer> checkGiveUpTimer_;
  std::unique_ptr<Timer> wakeCheckTimer_;
  std::shared_ptr<SupportChatLoadRun> loadRun_;
  std::optional<int> lastUnread_;
  std::optional<QString> loadedEmail_;
  std::optional<QString> sessionEmail_;
  QUrl chatOrigin_;
  std::unique_ptr<EscapeFilter> escapeFilter_;
  bool observesAppearance_ = false;
  ObserverToken authObserver_;
  ObserverToken wakeObserver_;
};
