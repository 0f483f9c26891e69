#include "platform/x11/qt_pasteboard.h"

#include "platform/base/log.h"
#include "platform/base/serial_queue.h"
#include "platform/x11/x11_clipboard_reader.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How long another client's copy may take to answer each request, as
// wl-clipboard's reads wait.
constexpr auto otherOwnerLimit = 3000ms;

const Log& pasteboardLog() {
  static const Log instance(QStringLiteral("pasteboard"));
  return instance;
}

// Qt claims the clipboard with the last X server time it has seen. When
// another client took the clipboard after that time and Qt has not yet read
// the news, the server ignores the claim. A property change on a window of
// ours comes back with the server's current time, and Qt keeps the time of
// every property change it handles, so a second claim after it takes. The
// main thread's event loop handles the change like any other event: nothing
// waits for it in place.
class ServerTimeRefresh : public QAbstractNativeEventFilter {
 public:
  ServerTimeRefresh() = default;
  ServerTimeRefresh(const ServerTimeRefresh&) = delete;
  ServerTimeRefresh& operator=(const ServerTimeRefresh&) = delete;
  ~ServerTimeRefresh() override {
    finish(false);
    // Objects outliving the application are left to the process's end.
    if (!QCoreApplication::instance()) {
      (void)window_.release();
      (void)context_.release();
    }
  }

  // True once Qt has handled a fresh time, false after `timeout`, on other
  // platforms or when no event came back.
  QFuture<bool> start(std::chrono::milliseconds timeout) {
    if (promise_) return promise_->future();
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return QtFuture::makeReadyFuture(false);
    xcb_connection_t* connection = x11->connection();
    if (!window_) {
      window_ = std::make_unique<QWindow>();
      window_->create();
      const char name[] = "_ZOVED_TIME_PROBE";
      xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
          connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
      if (!reply) return QtFuture::makeReadyFuture(false);
      atom_ = reply->atom;
      std::free(reply);  // NOLINT(cppcoreguidelines-no-malloc): xcb allocates replies with malloc
    }
    if (!context_) context_ = std::make_unique<QObject>();
    promise_ = std::make_shared<QPromise<bool>>();
    promise_->start();
    QFuture<bool> future = promise_->future();
    qGuiApp->installNativeEventFilter(this);
    const quint8 value = 0;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window_->winId()), atom_,
                        XCB_ATOM_CARDINAL, 8, 1, &value);
    xcb_flush(connection);
    timeout_ = std::make_unique<QTimer>();
    timeout_->setSingleShot(true);
    QObject::connect(timeout_.get(), &QTimer::timeout, context_.get(), [this] { finish(false); });
    timeout_->start(timeout);
    return future;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || !promise_) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    if (notify->atom == atom_ && notify->window == static_cast<xcb_window_t>(window_->winId())) {
      // Answered once Qt's own handling, which takes the time, is done.
      QMetaObject::invokeMethod(context_.get(), [this] { finish(true); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  void finish(bool seen) {
    if (!promise_) return;
    if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
    timeout_.reset();
    const std::shared_ptr<QPromise<bool>> promise = std::move(promise_);
    promise->addResult(seen);
    promise->finish();
  }

  std::unique_ptr<QWindow> window_;
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QTimer> timeout_;
  std::shared_ptr<QPromise<bool>> promise_;
  xcb_atom_t atom_ = XCB_NONE;
};

// Who asks for the contents of our CLIPBOARD while it holds our text: each
// SelectionRequest to a window of ours, seen before Qt answers it, names
// the requestor's window, and so its client (the id's bits outside the
// server's resource id mask). Requests for the selection's own targets
// (TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS) read nothing of the text.
class SelectionRequests : public QAbstractNativeEventFilter {
 public:
  SelectionRequests() = default;
  SelectionRequests(const SelectionRequests&) = delete;
  SelectionRequests& operator=(const SelectionRequests&) = delete;
  ~SelectionRequests() override {
    if (installed_ && qGuiApp) qGuiApp->removeNativeEventFilter(this);
  }

  // From our write of the text on; false without an X connection.
  bool begin(xcb_connection_t* connection) {
    clients_.clear();
    watching_ = false;
    if (!connection || !qGuiApp) return false;
    if (clipboard_ == XCB_NONE) {
      clipboard_ = atom(connection, "CLIPBOARD");
      for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"}) {
        selectionTargets_.insert(atom(connection, name));
      }
      mask_ = xcb_get_setup(connection)->resource_id_mask;
    }
    if (clipboard_ == XCB_NONE) return false;
    if (!installed_) qGuiApp->installNativeEventFilter(this);
    installed_ = true;
    watching_ = true;
    return true;
  }
  void end() {
    watching_ = false;
    clients_.clear();
  }
  bool watching() const { return watching_; }
  // The client of each request for the contents, in order.
  const std::vector<quint32>& clients() const { return clients_; }
  quint32 clientOf(quint64 window) const { return static_cast<quint32>(window) & ~mask_; }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (!watching_ || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
    const auto* request = static_cast<const xcb_selection_request_event_t*>(message);
    if (request->selection != clipboard_ || selectionTargets_.contains(request->target)) return false;
    clients_.push_back(clientOf(request->requestor));
    return false;
  }

 private:
  static xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply) return XCB_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);  // NOLINT(cppcoreguidelines-no-malloc): xcb allocates replies with malloc
    return atom;
  }

  bool installed_ = false;
  bool watching_ = false;
  xcb_atom_t clipboard_ = XCB_NONE;
  QSet<xcb_atom_t> selectionTargets_;
  quint32 mask_ = 0;
  std::vector<quint32> clients_;
};

class QtPasteboard : public Pasteboard {
 public:
  QtPasteboard() {
    if (QClipboard* clipboard = this->clipboard()) {
      connection_ = QObject::connect(clipboard, &QClipboard::changed, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) ++changes_;
      });
    }
  }
  ~QtPasteboard() override {
    QObject::disconnect(connection_);
    cancelled_->store(true);
    reading_.reset();
  }

  // Another client's copy is read on a connection of our own, never
  // through Qt, which waits for its owner on the main thread (up to 5 s);
  // in place here, so the caller waits.
  PasteboardSnapshot snapshot() override {
    if (std::optional<PasteboardSnapshot> own = readInPlace()) return *own;
    return reader_->read(*cancelled_);
  }

  QFuture<PasteboardSnapshot> snapshotAsync() override {
    if (std::optional<PasteboardSnapshot> own = readInPlace()) return QtFuture::makeReadyFuture(*own);
    if (!reading_) reading_ = std::make_unique<SerialQueue>(QStringLiteral("x11.clipboard"));
    return reading_->submit([reader = reader_, cancelled = cancelled_] { return reader->read(*cancelled); });
  }

 private:
  // The clipboard where reading it waits on no other client: Qt's own off
  // X11, and ours while the server names a window of ours owner (Qt hands
  // out our own data then, without a round trip); none where another
  // client owns it.
  std::optional<PasteboardSnapshot> readInPlace() {
    QClipboard* clipboard = this->clipboard();
    if (!clipboard) return PasteboardSnapshot{};
    if (isX11() && !serverNamesUsOwner()) return std::nullopt;
    const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
    if (!mime) return PasteboardSnapshot{};
    // Another client took it meanwhile: Qt's stand-in for its copy would
    // ask the owner, waiting.
    if (isX11() && mime->inherits("QInternalMimeData")) return std::nullopt;
    PasteboardItem item;
    for (const QString& format : mime->formats()) {
      // The owner answers these about the selection itself, whatever it
      // holds; restored alone they would leave a clipboard without contents.
      if (selectionTargets().contains(format)) continue;
      const QByteArray data = mime->data(format);
      if (data.isNull()) {
        pasteboardLog().error(QStringLiteral("The clipboard's %1 could not be read: it is not kept").arg(format));
        continue;
      }
      item.formats.append({format, data});
    }
    if (item.formats.isEmpty()) return PasteboardSnapshot{};
    return PasteboardSnapshot{item};
  }

 public:
  bool writeString(const QString& text) override {
    QClipboard* clipboard = this->clipboard();
    if (!clipboard) return false;
    auto mime = std::make_unique<QMimeData>();
    mime->setText(text);
    clipboard->setMimeData(mime.release(), QClipboard::Clipboard);
    // Only a clipboard that other applications can read counts as written.
    if (!isX11()) return ownsWindowSystemClipboard(*clipboard);
    claimed_ = serverNamesUsOwner();
    if (claimed_) requests_.begin(x11Connection());
    return claimed_;
  }

  void write(const PasteboardSnapshot& items) override {
    QClipboard* clipboard = this->clipboard();
    if (!clipboard) return;
    // The clipboard holds one item; a later item's format replaces an
    // earlier one's.
    auto mime = std::make_unique<QMimeData>();
    for (const PasteboardItem& item : items) {
      for (const auto& [format, data] : item.formats) mime->setData(format, data);
    }
    clipboard->setMimeData(mime.release(), QClipboard::Clipboard);
    requests_.end();
    if (isX11()) claimed_ = serverNamesUsOwner();
  }

  // Qt hears that another client took the clipboard only when it handles
  // that event, which may still wait in the queue; the server knows at once.
  quint64 changeCount() const override {
    if (claimed_ && isX11() && !serverNamesUsOwner()) {
      claimed_ = false;
      ++changes_;
    }
    return changes_;
  }

  // The requests seen since our text took the clipboard; the window's are
  // those of its client. None without a window to tell them by.
  std::optional<WrittenTextReads> writtenTextReads(const std::optional<RunningApplication>& window) const override {
    if (!requests_.watching() || !window || window->windowId == 0) return std::nullopt;
    WrittenTextReads reads;
    reads.served = claimed_ && serverNamesUsOwner();
    const quint32 windowClient = requests_.clientOf(window->windowId);
    for (const quint32 client : requests_.clients()) {
      if (client == windowClient) ++reads.byWindow;
      else ++reads.byOthers;
    }
    return reads;
  }

  // Reads need no fresh time of Qt's: another client's copy is asked for
  // on our own connection at the server's time then (X11ClipboardReader).
  // The server ignored our claim (see ServerTimeRefresh).
  bool claimNeedsFreshTime() const override { return isX11() && clipboard() && !serverNamesUsOwner(); }
  QFuture<bool> freshTime(std::chrono::milliseconds timeout) override { return timeRefresh_.start(timeout); }

 private:
  static QClipboard* clipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
  }

  static bool ownsWindowSystemClipboard(QClipboard& clipboard) {
    const QString platform = QGuiApplication::platformName();
    // These keep the clipboard inside the process.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
    return clipboard.ownsClipboard();
  }

  static bool isX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

  // The clipboard's owner as the server names it: none without a display.
  static xcb_window_t serverOwner() {
    xcb_connection_t* connection = x11Connection();
    if (!connection) return XCB_NONE;
    const char name[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr);
    if (!atom) return XCB_NONE;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    std::free(atom);  // NOLINT(cppcoreguidelines-no-malloc): xcb allocates replies with malloc
    if (!owner) return XCB_NONE;
    const xcb_window_t window = owner->owner;
    std::free(owner);  // NOLINT(cppcoreguidelines-no-malloc)
    return window;
  }

  // Qt believes its claim even when the server ignored it; the server's
  // word is the owner's window, which is ours when it carries our
  // connection's resource id base.
  static bool serverNamesUsOwner() { return isOurs(serverOwner()); }

  static bool isOurs(xcb_window_t window) {
    xcb_connection_t* connection = x11Connection();
    if (!connection || window == XCB_NONE) return false;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    return (window & ~setup->resource_id_mask) == setup->resource_id_base;
  }

  static xcb_connection_t* x11Connection() {
    if (!qGuiApp) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
  }

  // The selection protocol's own targets, about the selection rather than
  // its contents (Qt offers them with every write of its own).
  static const QSet<QString>& selectionTargets() {
    static const QSet<QString> targets{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                       QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS")};
    return targets;
  }

  QMetaObject::Connection connection_;
  std::shared_ptr<X11ClipboardReader> reader_ = std::make_shared<X11ClipboardReader>(otherOwnerLimit);
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  // Made on the first read of another client's copy.
  std::unique_ptr<SerialQueue> reading_;
  mutable quint64 changes_ = 0;
  mutable bool claimed_ = false;  // the server named us owner after our last write
  ServerTimeRefresh timeRefresh_;
  SelectionRequests requests_;
};

}  // namespace

std::unique_ptr<Pasteboard> makeQtPasteboard() { return std::make_unique<QtPasteboard>(); }
