/*
 * Finds the window the user works in, describes it, hands focus back to a window, and reports when
 * the active window changes, using X properties and EWMH messages. X11FocusedWindow and the two
 * free functions open a Connection for one call and drop it, while ActiveWindowWatch keeps a
 * display open and lets Qt's event loop wake it through the socket. Lookups of titles, classes and
 * process ids pass through Connection::property, which answers nullopt for a missing property or a
 * failed request. A Connection has to be tested as a bool before its other methods are used, since
 * they hand display_ to Xlib unchecked.
 */
#include "platform/x11/x11_focused_window.h"

#include "platform/x11/x11_display.h"

#include <QByteArray>
#include <QList>
#include <QSocketNotifier>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Xlib's macros collide with ordinary C++ names.
#undef None
#undef Bool
#undef Status

#include <vector>

namespace {

constexpr XID noneId = 0L;  // X11 None: no window, no atom
// XGetInputFocus gives this value when the focus follows the pointer; it names no window that
// could be queried.
constexpr XID pointerRoot = 1L;

// One connection per call: no state shared between threads, and a display
// that comes or goes between calls is simply picked up or missed.
class Connection {
 public:
  Connection() {
    display_ = own_.get();
    if (display_) root_ = DefaultRootWindow(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return display_ != nullptr; }

  // An existing atom; none when no client ever named it (so no window can
  // carry a property by that name).
  Atom atom(const char* name) { return XInternAtom(display_, name, True); }

  // At most one of `bytes` and `longs` is filled, so `format` has to be checked before either is
  // read. A property that exists with no items leaves both empty.
  struct Property {
    Atom type = noneId;
    int format = 0;
    unsigned long items = 0;
    QByteArray bytes;                  // formats 8 and 16
    std::vector<unsigned long> longs;  // format 32 (Xlib hands them out as longs)
  };

  std::optional<Property> property(Window window, Atom name) {
    if (name == noneId) return std::nullopt;
    Atom type = noneId;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // 64 Ki longs: far beyond any title or class.
    const int status = XGetWindowProperty(display_, window, name, 0, 65536, False, AnyPropertyType, &type, &format,
                                          &items, &after, &data);
    // A property that does not exist still returns Success, but with type None, so the type tells
    // "absent" from "present but empty".
    if (status != Success || type == noneId) {
      if (data) XFree(data);
      return std::nullopt;
    }
    Property p;
    p.type = type;
    p.format = format;
    p.items = items;
    if (data) {
      if (format == 32) {
        // Xlib stores each 32-bit item in a C long, 8 bytes wide on 64-bit Linux, so walking the
        // data as 32-bit integers would misread it.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        p.longs.assign(values, values + items);
      } else {
        // `items` counts units of `format` bits, not bytes: 3 items of format 16 are 3 * 2 = 6
        // bytes.
        p.bytes = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(items * (format / 8)));
      }
      XFree(data);
    }
    return p;
  }

  // Whether a window manager announces the active window on the root.
  bool announcesActiveWindow() { return property(root_, atom("_NET_ACTIVE_WINDOW")).has_value(); }

  // Without a window manager nobody answers an activation request: the
  // focus is set directly.
  bool setInputFocus(Window window) {
    // The result says that the request was made, not that the focus moved: X refuses a window that
    // is not viewable, and X11Display swallows that error.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    return true;
  }

  bool exists(Window window) {
    XWindowAttributes attributes;
    // Waits for the server's answer; a closed window gives 0 here because the connection's error
    // hook keeps the BadWindow error from ending the process.
    return XGetWindowAttributes(display_, window, &attributes) != 0;
  }

  // The window the user works in: the window manager's active window, else
  // the client that holds the input focus.
  std::optional<Window> frontWindow() {
    if (auto active = property(root_, atom("_NET_ACTIVE_WINDOW"));
        active && active->format == 32 && !active->longs.empty()) {
      // The property may hold 0 when nothing is active, or still name a window that has just
      // closed; both cases fall through to the input focus.
      const Window window = active->longs.front();
      if (window != noneId && exists(window)) return window;
    }
    Window focus = noneId;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == noneId || focus == pointerRoot || focus == root_) return std::nullopt;
    // Toolkits often put the focus on an inner child window that carries no title or class, hence
    // the climb to its client.
    return clientWindow(focus);
  }

  std::optional<qint64> processIdentifier(Window window) {
    auto pid = property(window, atom("_NET_WM_PID"));
    if (!pid || pid->format != 32 || pid->longs.empty()) return std::nullopt;
    // Only the low 32 bits belong to the property, so the cast through quint32 drops whatever the
    // upper half of a 64-bit long holds and keeps the result non-negative.
    return static_cast<qint64>(static_cast<quint32>(pid->longs.front()));
  }

  std::optional<QString> title(Window window) {
    const Atom utf8 = atom("UTF8_STRING");
    // If no client ever named UTF8_STRING, `utf8` is 0, which never matches because property()
    // returns no property of type 0. An empty _NET_WM_NAME falls through to WM_NAME.
    if (auto name = property(window, atom("_NET_WM_NAME")); name && name->format == 8 && name->type == utf8) {
      if (!name->bytes.isEmpty()) return QString::fromUtf8(name->bytes);
    }
    if (auto name = property(window, XA_WM_NAME); name && name->format == 8 && !name->bytes.isEmpty()) {
      // The property's type chooses the decoding: STRING is Latin-1 by the X conventions, so
      // reading it as UTF-8 would spoil accented letters.
      if (name->type == XA_STRING) return QString::fromLatin1(name->bytes);
      if (name->type == utf8) return QString::fromUtf8(name->bytes);
      return fromTextProperty(*name);
    }
    return std::nullopt;
  }

  // A text property of 8-bit items (UTF8_STRING or STRING); none when unset or empty.
  std::optional<QString> utf8Text(Window window, const char* name) {
    auto p = property(window, atom(name));
    if (!p || p->format != 8 || p->bytes.isEmpty()) return std::nullopt;
    QByteArray bytes = p->bytes;
    // Drops one terminator that a client counted as part of the value: "abc\0" becomes "abc", and
    // a lone "\0" counts as unset.
    if (bytes.endsWith('\0')) bytes.chop(1);
    if (bytes.isEmpty()) return std::nullopt;
    return QString::fromUtf8(bytes);
  }

  RunningApplication describe(Window window) {
    RunningApplication app;
    app.windowId = window;
    app.processIdentifier = processIdentifier(window);
    if (auto wmClass = property(window, XA_WM_CLASS); wmClass && wmClass->format == 8) {
      // "instance\0class\0"
      const QList<QByteArray> parts = wmClass->bytes.split('\0');
      // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty tail, so index 1 is the class;
      // a value without a NUL gives one part and leaves className alone.
      if (!parts.isEmpty()) app.instanceName = QString::fromLatin1(parts.value(0));
      if (parts.size() > 1) app.className = QString::fromLatin1(parts.value(1));
    }
    app.windowTitle = title(window);
    app.desktopFileId = utf8Text(window, "_GTK_APPLICATION_ID");
    if (!app.desktopFileId) app.desktopFileId = utf8Text(window, "_KDE_NET_WM_DESKTOP_FILE");
    return app;
  }

  // Asks the window manager to activate `window` (EWMH _NET_ACTIVE_WINDOW,
  // sent as a pager would, which focus-stealing prevention lets through).
  bool requestActivation(Window window) {
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    if (active == noneId || window == noneId) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    // The message names the target window but is sent to the root, where the substructure masks
    // deliver it to the window manager. A true result means it was sent, not that the manager
    // obeyed.
    event.xclient.window = window;
    event.xclient.message_type = active;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: pager
    event.xclient.data.l[1] = CurrentTime;
    const int sent = XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
    return sent != 0;
  }

  bool joinEveryWorkspace(Window window) {
    const Atom desktop = XInternAtom(display_, "_NET_WM_DESKTOP", False);
    if (desktop == noneId) return false;
    // EWMH's value for "all desktops". It is an unsigned long because XChangeProperty reads format
    // 32 data as an array of longs.
    constexpr unsigned long everyWorkspace = 0xFFFFFFFFUL;
    XChangeProperty(display_, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&everyWorkspace), 1);
    // A window manager reads the property when it starts managing a window; for one it already
    // manages, EWMH wants the change requested by message, so both are sent.
    if (announcesActiveWindow()) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = desktop;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(everyWorkspace);
      event.xclient.data.l[1] = 1;  // source: application
      XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XFlush(display_);
    return true;
  }

 private:
  // From the focus up to the top-level window: the first window that a
  // window manager manages (WM_STATE) or that names its class; else the
  // top-level window itself.
  std::optional<Window> clientWindow(Window focus) {
    // WM_STATE on an ancestor outranks a class found lower down, so the nearest class is only
    // remembered while climbing. With focus in A, inside B with a class, inside frame C under the
    // root, B is returned if none has WM_STATE. A window that closes midway ends the search with
    // nothing.
    const Atom wmState = atom("WM_STATE");
    std::optional<Window> withClass;
    Window window = focus;
    for (int depth = 0; depth < 64; ++depth) {
      if (property(window, wmState)) return window;
      if (!withClass && property(window, XA_WM_CLASS)) withClass = window;
      Window rootReturn = noneId, parent = noneId;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, window, &rootReturn, &parent, &children, &count)) return std::nullopt;
      if (children) XFree(children);
      if (parent == root_ || parent == noneId) return withClass.value_or(window);
      window = parent;
    }
    return withClass;
  }

  // Other encodings (COMPOUND_TEXT) through Xlib's conversion.
  std::optional<QString> fromTextProperty(const Property& p) {
    XTextProperty text;
    text.value = reinterpret_cast<unsigned char*>(const_cast<char*>(p.bytes.constData()));
    text.encoding = p.type;
    text.format = p.format;
    text.nitems = static_cast<unsigned long>(p.bytes.size());
    char** list = nullptr;
    int count = 0;
    std::optional<QString> result;
    // A positive result counts characters that could not be converted but still comes with a list,
    // so only negative results are failures. `text` borrows the bytes of `p`; the list is Xlib's
    // and is freed here.
    if (Xutf8TextPropertyToTextList(display_, &text, &list, &count) >= Success && list) {
      if (count > 0 && list[0] && list[0][0]) result = QString::fromUtf8(list[0]);
      XFreeStringList(list);
    }
    return result;
  }

  // Owns the connection that `display_` merely points to, and closes it when the Connection goes.
  X11Display own_;
  Display* display_ = nullptr;
  Window root_ = noneId;
};

class X11FocusedWindow : public FocusedWindow {
 public:
  std::optional<RunningApplication> frontmostApplication() override {
    Connection connection;
    if (!connection) return std::nullopt;
    auto window = connection.frontWindow();
    if (!window) return std::nullopt;
    return connection.describe(*window);
  }

  // Answers only while `app` is still in front, and reads the front window's title, which may
  // differ from app.windowId: if 0x10 and 0x20 both belong to process 500 and 0x20 is in front,
  // 0x20's title is returned.
  std::optional<QString> windowTitle(const RunningApplication& app) override {
    Connection connection;
    if (!connection) return std::nullopt;
    auto window = connection.frontWindow();
    if (!window) return std::nullopt;
    const bool sameWindow = *window == app.windowId;
    // The first test keeps two unset process ids from comparing equal and matching unrelated
    // windows.
    const bool sameProcess = app.processIdentifier && connection.processIdentifier(*window) == app.processIdentifier;
    if (!sameWindow && !sameProcess) return std::nullopt;
    return connection.title(*window);
  }

  bool activate(const RunningApplication& app) override {
    Connection connection;
    if (!connection || app.windowId == 0) return false;
    return connection.requestActivation(static_cast<Window>(app.windowId));
  }
};

}  // namespace

bool returnFocusTo(quint64 windowId) {
  Connection connection;
  if (!connection || windowId == 0) return false;
  const auto window = static_cast<Window>(windowId);
  // Protocol errors are swallowed on this connection, so a window that has closed must be caught
  // here for the caller to get false.
  if (!connection.exists(window)) return false;
  if (connection.announcesActiveWindow()) return connection.requestActivation(window);
  return connection.setInputFocus(window);
}

bool showOnEveryWorkspace(quint64 windowId) {
  Connection connection;
  if (!connection || windowId == 0) return false;
  const auto window = static_cast<Window>(windowId);
  if (!connection.exists(window)) return false;
  return connection.joinEveryWorkspace(window);
}

std::unique_ptr<FocusedWindow> makeX11FocusedWindow() { return std::make_unique<X11FocusedWindow>(); }

// Members are destroyed in reverse order, so `notifier` stops watching the socket before `own`
// closes it; keep `own` declared first.
struct ActiveWindowWatch::Impl {
  std::function<void()> changed;
  X11Display own;
  Display* display = nullptr;
  Atom activeWindow = noneId;
  bool announced = false;
  bool dispatching = false;
  std::unique_ptr<QSocketNotifier> notifier;

  void readAnnounced() {
    Atom type = noneId;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // One long is enough, as only the property's existence matters here, not which window it
    // names.
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), activeWindow, 0, 1, False,
                                          AnyPropertyType, &type, &format, &items, &after, &data);
    if (data) XFree(data);
    announced = status == Success && type != noneId;
  }

  void dispatch() {
    if (dispatching) return;
    dispatching = true;
    bool moved = false;
    // Drains the whole queue: Xlib may read several events off the socket at once, and the
    // notifier does not fire again for those already in Xlib's memory.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == PropertyNotify && event.xproperty.atom == activeWindow) {
        // A deleted property means that no window manager announces the active window any more;
        // that counts as a change too.
        announced = event.xproperty.state == PropertyNewValue;
        moved = true;
      }
    }
    dispatching = false;
    // Once per batch: a burst of changes ends at the last one.
    if (moved && changed) changed();
  }
};

ActiveWindowWatch::ActiveWindowWatch(std::function<void()> changed) : impl_(std::make_unique<Impl>()) {
  impl_->changed = std::move(changed);
}

ActiveWindowWatch::~ActiveWindowWatch() = default;

bool ActiveWindowWatch::start() {
  // The notifier doubles as the mark of a started watch, so a second call changes nothing.
  if (impl_->notifier) return true;
  impl_->display = impl_->own.get();
  if (!impl_->display) return false;
  Display* display = impl_->display;
  // Creates the atom if needed, so that a window manager started later is still recognised by it.
  impl_->activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  // Events are selected before the first read; the other way round, a change between the two would
  // go unnoticed.
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  impl_->readAnnounced();
  impl_->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
  // The raw pointer stays valid because Impl owns the notifier and so outlives the connection made
  // to it.
  Impl* impl = impl_.get();
  QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, [impl] { impl->dispatch(); });
  XFlush(display);
  return true;
}

bool ActiveWindowWatch::followsWindowManager() const { return impl_->notifier && impl_->announced; }
