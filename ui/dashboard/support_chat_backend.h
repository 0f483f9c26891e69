#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// The web page that shows the support chat, as the support chat controller
// drives it: one page per load, whose cookies and storage live in a store of
// their own per user. The web engine's backend is the real one; tests of the
// controller's rules use a scripted one. Main thread only.
class SupportChatBackend : public QObject {
  Q_OBJECT

 public:
  ~SupportChatBackend() override = default;

  // Loads `html` with `baseURL` (the chat origin and "/") in a new page
  // whose data lives in the store `storeID`, made on first use. Replaces a
  // page already loaded. The page keeps running without a window.
  virtual void load(const QUuid& storeID, const QString& html, const QUrl& baseURL) = 0;
  // Stops the page and drops it; its store stays on disk.
  virtual void unload() = 0;
  virtual bool isLoaded() const = 0;
  // Runs `statement` in the loaded page's main frame, ignoring its result;
  // nothing while unloaded.
  virtual void runScript(const QString& statement) = 0;
  // The widget that shows the loaded page, none while unloaded. The backend
  // owns it: a panel that adopts it hands it back (unparents it) when it
  // goes, and it disappears from the panel when the page is unloaded.
  virtual QWidget* view() = 0;
  // Deletes the store `storeID` from disk; `done` runs later on the main
  // thread with none on success, else the error's text.
  virtual void removeStore(const QUuid& storeID, std::function<void(std::optional<QString> error)> done) = 0;

 Q_SIGNALS:
  // A message of the loaded page that passed the bridge's checks (from the
  // page's own frame, on the chat origin, with a text type); `count` is 0
  // when the message carried no number.
  void messageReceived(const QString& type, int count);
  // The loaded page's web process ended.
  void renderProcessEnded();
};

// The web engine's backend, storing each user's data under the application's
// data folder.
std::shared_ptr<SupportChatBackend> makeWebSupportChatBackend();
