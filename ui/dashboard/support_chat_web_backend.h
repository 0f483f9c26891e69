#pragma once

#include "ui/dashboard/support_chat_backend.h"

#include <QHash>
#include <QJsonValue>
#include <QPointer>

#include <vector>

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class SupportChatWebPage;

// The object the page's relay script calls over the web channel; one per
// loaded page. Only the relay, in a script world of its own in the page's
// main frame, can reach it.
class SupportChatBridge : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // A message of the page's frame, as the relay passed it on: `type` must be
  // a text, `count` a number (else 0).
  Q_INVOKABLE void post(const QJsonValue& type, const QJsonValue& count);

 Q_SIGNALS:
  void posted(const QString& type, int count);
};

// The support chat on QtWebEngine: one profile per store, its storage and
// cache in the store's folder under the application's data folder; one
// page per load, running without a window until a panel shows view().
class WebSupportChatBackend : public SupportChatBackend {
  Q_OBJECT

 public:
  WebSupportChatBackend();
  ~WebSupportChatBackend() override;

  void load(const QUuid& storeID, const QString& html, const QUrl& baseURL) override;
  void unload() override;
  bool isLoaded() const override;
  void runScript(const QString& statement) override;
  QWidget* view() override;
  void removeStore(const QUuid& storeID, std::function<void(std::optional<QString> error)> done) override;

  // The folder of the store `storeID`.
  static QString storeFolder(const QUuid& storeID);
  // The loaded page's web process, 0 while none runs.
  qint64 renderProcessId() const;
  // Asks the user whether the chat may use the microphone; true allows.
  // A question box unless replaced (tests answer it themselves).
  void setMicrophoneQuestion(std::function<bool()> ask) { askMicrophone_ = std::move(ask); }

 private:
  QWebEngineProfile* profileFor(const QUuid& storeID);
  void retirePage();
  void removeStoreNow(const QUuid& storeID, std::function<void(std::optional<QString> error)> done, int attempt = 0);
  void featureRequested(SupportChatWebPage* page, const QUrl& origin, int feature);

  QHash<QUuid, QWebEngineProfile*> profiles_;
  QPointer<SupportChatWebPage> page_;
  QPointer<QWebChannel> channel_;
  QPointer<SupportChatBridge> bridge_;
  QPointer<QWebEngineView> view_;
  QUuid storeID_;
  QUrl chatOrigin_;
  // Pages dropped but not yet deleted: a store's profile goes only after them.
  std::vector<QPointer<QWebEnginePage>> retired_;
  std::function<bool()> askMicrophone_;
};

// The web backend's factory: in the support chat's module, which the
// application loads when the chat first opens (support_chat_web_loader.cpp),
// and in the programs that link the web engine themselves (the tests).
extern "C" SupportChatBackend* zovedMakeWebSupportChatBackend();
