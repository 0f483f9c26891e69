#pragma once

#include "ui/dashboard/support_chat_backend.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/dashboard/support_chat_page.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

// A support chat page the test drives: it records what the controller asks
// of it (loads with their stores, statements run, store removals) and lets
// the test send the page's messages or end its web process. While loaded its
// view is a plain widget.
class ScriptedChat : public SupportChatBackend {
 public:
  ~ScriptedChat() override { delete view_; }

  struct Load {
    QUuid storeID;
    QString html;
    QUrl baseURL;
  };

  void load(const QUuid& storeID, const QString& html, const QUrl& baseURL) override {
    loads.push_back({storeID, html, baseURL});
    delete view_;
    view_ = new QWidget;
  }
  void unload() override {
    ++unloads;
    delete view_;
  }
  bool isLoaded() const override { return view_ != nullptr; }
  void runScript(const QString& statement) override {
    if (view_) scripts.push_back(statement);
  }
  QWidget* view() override { return view_; }
  // Answers from the event loop, as the web engine does; fails with
  // `removalError` while it is set.
  void removeStore(const QUuid& storeID, std::function<void(std::optional<QString>)> done) override {
    removals.push_back(storeID);
    QTimer::singleShot(0, [done = std::move(done), error = removalError] { done(error); });
  }

  void send(const QString& type, int count = 0) { Q_EMIT messageReceived(type, count); }
  void endProcess() { Q_EMIT renderProcessEnded(); }

  std::vector<Load> loads;
  int unloads = 0;
  std::vector<QString> scripts;
  std::vector<QUuid> removals;
  std::optional<QString> removalError;

 private:
  // A test may put the view in a window of its own, which may delete it.
  QPointer<QWidget> view_;
};

// Whether the support chat's page can be built for the configured frame
// address; tests that need a loaded chat skip without it.
inline bool supportChatPageAvailable() {
  return SupportChatPage::build(QStringLiteral("chat-key-1"), QStringLiteral("user@example.com"), QString(),
                                QStringLiteral("light"))
      .has_value();
}
