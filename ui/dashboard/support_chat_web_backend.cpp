#include "ui/dashboard/support_chat_web_backend.h"

#include "platform/base/app_paths.h"
#include "ui/dashboard/support_chat_page.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <climits>
#include <cmath>

// How a message of the hosted frame reaches the application.
//
// The hosted frame shares the shell's origin, so it can run code in the
// shell's main world (through `parent`), change its prototypes and post or
// dispatch anything there. Nothing in that world is trusted. The web channel
// and the relay script live in an isolated script world of the main frame
// only (ApplicationWorld, not injected into sub-frames): no script of the
// frame or of the shell's main world can see `qt.webChannelTransport` or
// the relay's variables. The relay listens to the window's message events
// itself and applies the shell's checks there, with values the browser sets
// and scripts cannot forge: the event is trusted (not made by a script), its
// source is the shell's frame and its origin is the chat origin; the data
// carries `source` "zoved-support-chat". The backend then checks that the
// bridge belongs to the loaded page, and that the page's main frame is still
// on the chat origin.
namespace {

constexpr char16_t chatRelayScript[] = uR"ZOVED((function () {
  var origin = __ZOVED_CHAT_ORIGIN__;
  var bridge = null;
  var waiting = [];
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.zovedSupportChat;
    waiting.forEach(function (m) { bridge.post(m.type, m.count); });
    waiting = [];
  });
  window.addEventListener('message', function (event) {
    var frame = document.querySelector('iframe');
    if (!event.isTrusted || !frame || event.source !== frame.contentWindow) return;
    if (event.origin !== origin) return;
    var data = event.data;
    if (!data || data.source !== 'zoved-support-chat') return;
    var message = { type: String(data.type), count: Number(data.count) || 0 };
    if (bridge) bridge.post(message.type, message.count); else waiting.push(message);
  });
})();
)ZOVED";

QString supportChatWebChannelScript() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QWebEngineScript supportChatIsolatedScript(const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace

// One load of the shell: the navigation rule, windows, files, permissions.
class SupportChatWebPage : public QWebEnginePage {
 public:
  SupportChatWebPage(QWebEngineProfile* profile, QUrl chatOrigin, QObject* parent)
      : QWebEnginePage(profile, parent), chatOrigin_(std::move(chatOrigin)) {
    connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
      // No second page: the link goes to the browser (or nowhere).
      SupportChatPage::openInBrowser(request.requestedUrl());
    });
  }

  void loadShell(const QString& html) {
    shellPending_ = true;
    setHtml(html, chatOrigin_);
  }

  const QUrl& chatOrigin() const { return chatOrigin_; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    // The shell's own content arrives as a data address once, at load.
    if (isMainFrame && shellPending_ && url.scheme() == QLatin1String("data")) {
      shellPending_ = false;
      return true;
    }
    if (SupportChatPage::leavesPage(chatOrigin_, url, type == NavigationTypeLinkClicked, isMainFrame)) {
      SupportChatPage::openInBrowser(url);
      return false;
    }
    return true;
  }

  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

  QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles, const QStringList&) override {
    QWidget* parent = nullptr;
    if (QWidget* shown = QWebEngineView::forPage(this); shown && shown->window()->isVisible()) {
      parent = shown->window();
    }
    QFileDialog dialog(parent);
    dialog.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    switch (mode) {
      case FileSelectOpenMultiple: dialog.setFileMode(QFileDialog::ExistingFiles); break;
      case FileSelectUploadFolder: dialog.setFileMode(QFileDialog::Directory); break;
      default: dialog.setFileMode(QFileDialog::ExistingFile); break;
    }
    if (!oldFiles.isEmpty()) dialog.selectFile(oldFiles.first());
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
  }

  // The chat service's console may print its own addresses, which carry the
  // chat key: none of it reaches the log.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

 private:
  QUrl chatOrigin_;
  bool shellPending_ = false;
};

void SupportChatBridge::post(const QJsonValue& type, const QJsonValue& count) {
  if (!type.isString()) return;
  // The page's number may be anything a double holds (NaN, 1e300): cast
  // only what fits.
  const double value = count.isDouble() ? count.toDouble() : 0.0;
  const int number = std::isfinite(value) ? static_cast<int>(std::clamp(value, double(INT_MIN), double(INT_MAX))) : 0;
  Q_EMIT posted(type.toString(), number);
}

WebSupportChatBackend::WebSupportChatBackend() = default;

WebSupportChatBackend::~WebSupportChatBackend() {
  delete view_.data();
  delete page_.data();
  for (const QPointer<QWebEnginePage>& page : retired_) delete page.data();
  qDeleteAll(profiles_);
}

QString WebSupportChatBackend::storeFolder(const QUuid& storeID) {
  return AppPaths::applicationSupportDir() + QStringLiteral("/support-chat/") +
         storeID.toString(QUuid::WithoutBraces);
}

QWebEngineProfile* WebSupportChatBackend::profileFor(const QUuid& storeID) {
  if (QWebEngineProfile* profile = profiles_.value(storeID)) return profile;
  const QString folder = storeFolder(storeID);
  AppPaths::ensureDir(folder);
  auto* profile = new QWebEngineProfile(storeID.toString(QUuid::WithoutBraces));
  profile->setPersistentStoragePath(folder + QStringLiteral("/storage"));
  profile->setCachePath(folder + QStringLiteral("/cache"));
  profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profiles_.insert(storeID, profile);
  return profile;
}

void WebSupportChatBackend::load(const QUuid& storeID, const QString& html, const QUrl& baseURL) {
  retirePage();
  storeID_ = storeID;
  chatOrigin_ = baseURL;

  auto* page = new SupportChatWebPage(profileFor(storeID), baseURL, nullptr);
  page_ = page;
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);

  auto* bridge = new SupportChatBridge(page);
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("zovedSupportChat"), bridge);
  page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
  bridge_ = bridge;
  channel_ = channel;

  QString originText = baseURL.toString(QUrl::FullyEncoded);
  if (originText.endsWith(QLatin1Char('/'))) originText.chop(1);
  QString relay = QString::fromUtf16(chatRelayScript);
  relay.replace(QStringLiteral("__ZOVED_CHAT_ORIGIN__"),
                QString::fromUtf8(QJsonDocument(QJsonArray{originText}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
  page->scripts().insert(supportChatIsolatedScript(QStringLiteral("zoved-webchannel"), supportChatWebChannelScript()));
  page->scripts().insert(supportChatIsolatedScript(QStringLiteral("zoved-relay"), relay));

  connect(bridge, &SupportChatBridge::posted, this, [this, page](const QString& type, int count) {
    // Messages of a page dropped meanwhile, or of a shell that left the
    // chat origin, go nowhere.
    if (page != page_.data()) return;
    if (!SupportChatPage::isChatOrigin(page->chatOrigin(), page->url())) return;
    Q_EMIT messageReceived(type, count);
  });
  connect(page, &QWebEnginePage::featurePermissionRequested, this,
          [this, page](const QUrl& origin, QWebEnginePage::Feature feature) {
            featureRequested(page, origin, int(feature));
          });
  connect(page, &QWebEnginePage::renderProcessTerminated, this, [this, page] {
    if (page == page_.data()) Q_EMIT renderProcessEnded();
  });

  page->loadShell(html);
}

void WebSupportChatBackend::featureRequested(SupportChatWebPage* page, const QUrl& origin, int feature) {
  const bool microphone = feature == QWebEnginePage::MediaAudioCapture;
  if (!microphone || !SupportChatPage::isChatOrigin(page->chatOrigin(), origin)) {
    page->setFeaturePermission(origin, QWebEnginePage::Feature(feature), QWebEnginePage::PermissionDeniedByUser);
    return;
  }
  // Asked outside the engine's call, which must not wait for the user.
  QTimer::singleShot(0, this, [this, guarded = QPointer<SupportChatWebPage>(page), origin] {
    if (!guarded) return;
    bool allowed = false;
    if (askMicrophone_) {
      allowed = askMicrophone_();
    } else {
      QWidget* parent = view_ && view_->window()->isVisible() ? view_->window() : nullptr;
      allowed = QMessageBox::question(parent, tr("Zoved support"),
                                      tr("Allow the support chat to use your microphone?")) == QMessageBox::Yes;
    }
    if (!guarded) return;
    guarded->setFeaturePermission(origin, QWebEnginePage::MediaAudioCapture,
                                  allowed ? QWebEnginePage::PermissionGrantedByUser
                                          : QWebEnginePage::PermissionDeniedByUser);
  });
}

void WebSupportChatBackend::retirePage() {
  if (view_) {
    // Out of any panel at once; deleted with the page.
    view_->hide();
    view_->setParent(nullptr);
    view_->deleteLater();
  }
  view_.clear();
  if (page_) {
    if (bridge_) bridge_->disconnect(this);
    page_->disconnect(this);
    page_->triggerAction(QWebEnginePage::Stop);
    retired_.emplace_back(page_.data());
    // Later: this may run inside one of the page's own calls.
    page_->deleteLater();
  }
  page_.clear();
  bridge_.clear();
  channel_.clear();
  std::erase_if(retired_, [](const QPointer<QWebEnginePage>& page) { return page.isNull(); });
}

void WebSupportChatBackend::unload() { retirePage(); }

bool WebSupportChatBackend::isLoaded() const { return !page_.isNull(); }

void WebSupportChatBackend::runScript(const QString& statement) {
  if (page_) page_->runJavaScript(statement, QWebEngineScript::MainWorld);
}

QWidget* WebSupportChatBackend::view() {
  if (!page_) return nullptr;
  if (!view_) {
    view_ = new QWebEngineView();
    view_->setPage(page_);
    view_->setAccessibleName(tr("Support chat"));
  }
  return view_;
}

qint64 WebSupportChatBackend::renderProcessId() const { return page_ ? page_->renderProcessPid() : 0; }

void WebSupportChatBackend::removeStore(const QUuid& storeID, std::function<void(std::optional<QString> error)> done) {
  // The store goes after every page that used it.
  QWebEngineProfile* profile = profiles_.value(storeID);
  if (profile) {
    if (page_ && page_->profile() == profile) {
      QTimer::singleShot(0, this, [done = std::move(done)] {
        done(QStringLiteral("The support chat's data is in use"));
      });
      return;
    }
    std::erase_if(retired_, [](const QPointer<QWebEnginePage>& page) { return page.isNull(); });
    for (const QPointer<QWebEnginePage>& page : retired_) {
      if (page->profile() != profile) continue;
      connect(page.data(), &QObject::destroyed, this, [this, storeID, done = std::move(done)]() mutable {
        QTimer::singleShot(0, this, [this, storeID, done = std::move(done)]() mutable {
          removeStore(storeID, std::move(done));
        });
      });
      return;
    }
  }
  removeStoreNow(storeID, std::move(done));
}

void WebSupportChatBackend::removeStoreNow(const QUuid& storeID,
                                           std::function<void(std::optional<QString> error)> done, int attempt) {
  delete profiles_.take(storeID);
  QDir dir(storeFolder(storeID));
  if (!dir.exists() || dir.removeRecursively()) {
    QTimer::singleShot(0, this, [done = std::move(done)] { done(std::nullopt); });
    return;
  }
  // The engine may still be closing the store's files just after its
  // profile went: try again a few times before reporting.
  if (attempt < 10) {
    QTimer::singleShot(std::chrono::milliseconds(200), this, [this, storeID, done = std::move(done), attempt]() mutable {
      removeStoreNow(storeID, std::move(done), attempt + 1);
    });
    return;
  }
  QTimer::singleShot(0, this, [done = std::move(done)] {
    done(tr("Could not delete the folder of the support chat's data"));
  });
}

SupportChatBackend* zovedMakeWebSupportChatBackend() { return new WebSupportChatBackend(); }
