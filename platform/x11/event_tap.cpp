#include "platform/x11/event_tap.h"

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/x11/key_code_map.h"
#include "platform/x11/key_names.h"
#include "platform/x11/x11_display.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <poll.h>
#include <cerrno>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

// Xlib's macros collide with ordinary C++ names.
#undef None
#undef Bool
#undef Status
#undef min
#undef max


namespace {

const Log& eventTapLog() {
  static const Log l(QStringLiteral("eventtap"));
  return l;
}

// A grab that another client holds already fails with BadAccess; that key
// then simply reaches the focused application. Protocol errors on our own
// connection must never end the process.
int ignoreError(Display*, xError*, XExtCodes*, int* returnCode) {
  *returnCode = 0;
  return 1;
}
void ignoreIOErrorExit(Display*, void*) {}

// One attempt; the taps retry on X11Display's schedule.
Display* openDisplay() {
  const QByteArray name = qgetenv("DISPLAY");
  if (name.isEmpty()) return nullptr;
  Display* display = XOpenDisplay(name.constData());
  if (!display) return nullptr;
  XSetIOErrorExitHandler(display, ignoreIOErrorExit, nullptr);
  if (XExtCodes* codes = XAddExtension(display)) XESetError(display, codes->extension, ignoreError);
  return display;
}

// XInput 2.2: raw events reach the root window even while a client
// (ourselves included) holds a keyboard grab.
std::optional<int> inputOpcode(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return std::nullopt;
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success) return std::nullopt;
  if (major < 2 || (major == 2 && minor < 2)) return std::nullopt;
  return opcode;
}

class X11EventTap : public EventTap {
 public:
  X11EventTap(Kind kind, QString threadName) : kind_(kind), threadName_(std::move(threadName)) {}
  ~X11EventTap() override { stop(); }

  bool start(Callback callback) override {
    if (isRunning()) return true;
    callback_ = std::move(callback);
    if (kind_ == Kind::active) {
      const Installed installed = install();
      if (installed == Installed::unsupported) return false;
      running_ = true;
      if (installed == Installed::ok) {
        activate();
      } else {
        // Busy or not there yet: try again from the event loop, which keeps
        // running meanwhile (this runs at launch).
        failedAttempts_ = 1;
        retryTimer_ = Clock::shared().makeTimer();
        retryTimer_->onTimeout = [this] { retryActive(); };
        scheduleRetry();
      }
      return true;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return false;
    std::promise<bool> installed;
    std::future<bool> result = installed.get_future();
    // Running from here: a thread that gives up later clears it.
    running_ = true;
    thread_ = std::thread([this, &installed] { runThread(installed); });
    const bool ok = result.get();
    if (!ok) {
      thread_.join();
      ::close(wakeFd_);
      wakeFd_ = -1;
      running_ = false;
      return false;
    }
    return true;
  }

  void stop() override {
    if (kind_ == Kind::active) {
      retryTimer_.reset();
      notifier_.reset();
      if (display_) {
        for (const auto& [key, mask] : appliedGrabs_) XUngrabKey(display_, int(key), mask, DefaultRootWindow(display_));
        appliedGrabs_.clear();
        XCloseDisplay(display_);
        display_ = nullptr;
      }
      names_.reset();
      running_ = false;
      connected_ = false;
      resetKeyState();
      return;
    }
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    running_ = false;
  }

  bool isRunning() const override { return running_; }
  bool isConnected() const override { return running_ && connected_; }

  void setSwallowedKeys(std::vector<SwallowedKey> keys) override {
    if (keys == swallowed_) return;
    swallowed_ = std::move(keys);
    if (display_ && kind_ == Kind::active) {
      applyGrabs();
      // Events read while syncing wait in Xlib's queue, where the socket
      // notifier cannot see them; inside a dispatch the loop takes them.
      if (!dispatching_) dispatchPending();
    }
  }

 private:
  enum class Installed { ok, unreachable, unsupported };

  Installed install() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
      eventTapLog().error(QStringLiteral("event tap: no X display (DISPLAY is not set)"));
      return Installed::unsupported;
    }
    display_ = openDisplay();
    if (!display_) return Installed::unreachable;
    const auto opcode = inputOpcode(display_);
    if (!opcode) {
      eventTapLog().error(QStringLiteral("event tap: the X server has no XInput 2.2"));
      XCloseDisplay(display_);
      display_ = nullptr;
      return Installed::unsupported;
    }
    opcode_ = *opcode;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    readModifierMasks();
    XSync(display_, False);
    return Installed::ok;
  }

  // Active taps: the connection came up; events flow from here on.
  void activate() {
    connected_ = true;
    names_ = std::make_unique<KeyNames>();
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { dispatchPending(); });
    applyGrabs();
    dispatchPending();
  }

  void scheduleRetry() {
    if (const auto delay = X11Display::retryDelay(failedAttempts_)) {
      retryTimer_->start(*delay, false);
    } else {
      giveUp();
    }
  }

  void retryActive() {
    const Installed installed = install();
    if (installed == Installed::ok) {
      eventTapLog().info(QStringLiteral("event tap: the X display answered after %1 failed attempts").arg(failedAttempts_));
      activate();
      return;
    }
    ++failedAttempts_;
    if (installed == Installed::unsupported) {
      giveUp();
      return;
    }
    scheduleRetry();
  }

  // The display stayed away: stop, say so, and tell the owner last (it may
  // destroy this tap).
  void giveUp() {
    eventTapLog().error(QStringLiteral("event tap: the X display %1 stays unreachable after %2 attempts")
                    .arg(QString::fromLocal8Bit(qgetenv("DISPLAY")))
                    .arg(failedAttempts_));
    running_ = false;
    if (std::function<void()> unreachable = onDisplayUnreachable) unreachable();
  }

  void runThread(std::promise<bool>& installed) {
    pthread_setname_np(pthread_self(), threadName_.left(15).toUtf8().constData());
    Installed result = install();
    if (result == Installed::unsupported) {
      installed.set_value(false);
      return;
    }
    // The caller (the main thread at launch) waits no longer than the first
    // attempt; a busy display is retried here.
    installed.set_value(true);
    failedAttempts_ = result == Installed::ok ? 0 : 1;
    while (result != Installed::ok) {
      const auto delay = X11Display::retryDelay(failedAttempts_);
      if (!delay || result == Installed::unsupported) {
        giveUp();
        return;
      }
      pollfd wake{wakeFd_, POLLIN, 0};
      if (::poll(&wake, 1, int(delay->count())) > 0) return;  // stopped meanwhile
      result = install();
      if (result != Installed::ok) ++failedAttempts_;
    }
    names_ = std::make_unique<KeyNames>();
    connected_ = true;
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (true) {
      dispatchPending();
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) break;
      if (fds[0].revents & (POLLERR | POLLHUP)) break;
    }
    connected_ = false;
    names_.reset();
    XCloseDisplay(display_);
    display_ = nullptr;
  }

  void readModifierMasks() {
    optionMask_ = Mod1Mask;
    commandMask_ = Mod4Mask;
    numLockMask_ = Mod2Mask;
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return;
    const KeyCode alt = XKeysymToKeycode(display_, XK_Alt_L);
    const KeyCode super = XKeysymToKeycode(display_, XK_Super_L);
    const KeyCode numLock = XKeysymToKeycode(display_, XK_Num_Lock);
    for (int mod = 3; mod < 8; ++mod) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
        if (code == 0) continue;
        if (code == alt) optionMask_ = 1u << mod;
        if (code == super) commandMask_ = 1u << mod;
        if (code == numLock) numLockMask_ = 1u << mod;
      }
    }
    XFreeModifiermap(map);
  }

  unsigned x11Mask(std::uint64_t flags) const {
    unsigned mask = 0;
    if (flags & KeyEventFlags::shift) mask |= ShiftMask;
    if (flags & KeyEventFlags::control) mask |= ControlMask;
    if (flags & KeyEventFlags::option) mask |= optionMask_;
    if (flags & KeyEventFlags::command) mask |= commandMask_;
    return mask;
  }

  void applyGrabs() {
    const Window root = DefaultRootWindow(display_);
    for (const auto& [key, mask] : appliedGrabs_) XUngrabKey(display_, int(key), mask, root);
    appliedGrabs_.clear();
    for (const SwallowedKey& key : swallowed_) {
      const auto x = KeyCodeMap::toX11(key.keyCode);
      if (!x) continue;
      if (key.anyModifiers) {
        appliedGrabs_.emplace_back(*x, AnyModifier);
        continue;
      }
      const unsigned base = x11Mask(key.modifiers);
      for (unsigned locks : {0u, unsigned(LockMask), numLockMask_, unsigned(LockMask) | numLockMask_}) {
        appliedGrabs_.emplace_back(*x, base | locks);
      }
    }
    for (const auto& [key, mask] : appliedGrabs_) {
      XGrabKey(display_, int(key), mask, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display_, False);
  }

  bool isXTest(int deviceId) {
    if (auto it = xtestDevices_.find(deviceId); it != xtestDevices_.end()) return it->second;
    bool xtest = false;
    int count = 0;
    if (XIDeviceInfo* info = XIQueryDevice(display_, deviceId, &count)) {
      if (count > 0 && info[0].name) xtest = QByteArray(info[0].name).contains("XTEST");
      XIFreeDeviceInfo(info);
    }
    xtestDevices_[deviceId] = xtest;
    return xtest;
  }

  void resetKeyState() {
    heldModifiers_.clear();
    downKeys_.clear();
    capsLock_ = false;
  }

  void dispatchPending() {
    if (!display_ || dispatching_) return;
    dispatching_ = true;
    while (display_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        if (names_) names_->reload();
        continue;
      }
      if (event.type == KeyPress || event.type == KeyRelease) {
        // While one of our grabs holds the keyboard, the server sends us the
        // keyboard's events this way and no raw events. The press that
        // starts the grab comes both ways, the raw event first: counted
        // once, not again as a repeat (a shortcut that fires on repeats
        // would fire twice).
        if (event.type == KeyPress && downKeys_.contains(event.xkey.keycode)) continue;
        handleRaw(event.type == KeyPress, event.xkey.keycode, false, false);
        continue;
      }
      if (event.type != GenericEvent || event.xcookie.extension != opcode_) continue;
      if (!XGetEventData(display_, &event.xcookie)) continue;
      const int evtype = event.xcookie.evtype;
      if (evtype == XI_RawKeyPress || evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        const unsigned keycode = unsigned(raw->detail);
        const int source = raw->sourceid;
        const bool repeatFlag = (raw->flags & XIKeyRepeat) != 0;
        XFreeEventData(display_, &event.xcookie);
        handleRaw(evtype == XI_RawKeyPress, keycode, isXTest(source), repeatFlag);
      } else {
        XFreeEventData(display_, &event.xcookie);
      }
    }
    dispatching_ = false;
  }

  void handleRaw(bool press, unsigned keycode, bool synthetic, bool repeatFlag) {
    const auto code = KeyCodeMap::fromX11(keycode);
    if (!code) return;
    KeyEvent e;
    e.isSynthetic = synthetic;
    const bool modifier = KeyCodeMap::modifierKey(*code).has_value();
    if (modifier || *code == KeyCodeMap::capsLockKeyCode) {
      if (press) {
        if (heldModifiers_.contains(*code)) return;  // a held modifier repeating
        heldModifiers_.insert(*code);
        if (*code == KeyCodeMap::capsLockKeyCode) capsLock_ = !capsLock_;
      } else {
        if (!heldModifiers_.erase(*code)) return;
      }
      if (kind_ == Kind::listenOnly) return;
      e.type = KeyEvent::flagsChanged;
      e.keyCode = *code;
      e.flags = KeyCodeMap::flagsForHeldModifiers(heldModifiers_, capsLock_);
      deliver(e);
      return;
    }
    if (press) {
      e.isAutoRepeat = repeatFlag || downKeys_.contains(keycode);
      downKeys_.insert(keycode);
    } else {
      if (!downKeys_.erase(keycode)) return;
    }
    if (!press && kind_ == Kind::listenOnly) return;
    e.type = press ? KeyEvent::keyDown : KeyEvent::keyUp;
    e.keyCode = *code;
    e.flags = KeyCodeMap::flagsForHeldModifiers(heldModifiers_, capsLock_);
    if (names_) {
      e.charactersIgnoringModifiers = names_->charactersIgnoringModifiers(*code);
      if (press) e.character = names_->character(*code, e.flags);
    }
    deliver(e);
  }

  void deliver(const KeyEvent& e) {
    // Copy: the callback may stop this tap.
    if (Callback callback = callback_) callback(e);
  }

  Kind kind_;
  QString threadName_;
  Callback callback_;
  Display* display_ = nullptr;
  int opcode_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<KeyNames> names_;
  std::thread thread_;
  int wakeFd_ = -1;
  std::unique_ptr<Timer> retryTimer_;
  int failedAttempts_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  bool dispatching_ = false;

  std::vector<SwallowedKey> swallowed_;
  std::vector<std::pair<unsigned, unsigned>> appliedGrabs_;
  unsigned optionMask_ = Mod1Mask, commandMask_ = Mod4Mask, numLockMask_ = Mod2Mask;

  std::map<int, bool> xtestDevices_;
  std::set<std::int64_t> heldModifiers_;
  std::set<unsigned> downKeys_;
  bool capsLock_ = false;
};

}  // namespace

std::unique_ptr<EventTap> EventTap::make(Kind kind, QString threadName) {
  return std::make_unique<X11EventTap>(kind, std::move(threadName));
}

EventTap::Availability EventTap::availability() {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return Availability::unsupported;
  Display* display = openDisplay();
  if (!display) return Availability::unreachable;
  const bool ok = inputOpcode(display).has_value();
  XCloseDisplay(display);
  return ok ? Availability::available : Availability::unsupported;
}
