#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The application that owns the front window, as the window system sees it.
struct RunningApplication {
  std::optional<qint64> processIdentifier;  // none when the window does not say
  QString instanceName;                     // WM_CLASS instance, e.g. "code"
  QString className;                        // WM_CLASS class, e.g. "Code"
  std::optional<QString> windowTitle;       // none when the window has no title
  // The desktop-file id the toolkit announces (_GTK_APPLICATION_ID, else
  // _KDE_NET_WM_DESKTOP_FILE), e.g. "org.gnome.TextEditor"; none when unset.
  std::optional<QString> desktopFileId;
  quint64 windowId = 0;                     // the window system's id of that window

  bool operator==(const RunningApplication&) const = default;
};

// The front application and its focused window's title (X11: EWMH
// _NET_ACTIVE_WINDOW, else the input focus when no window manager runs).
// Calls are synchronous on the caller's thread and safe from any thread
// (sway and Hyprland answer the main thread from the window they follow);
// without a reachable display every answer is none.
class FocusedWindow {
 public:
  virtual ~FocusedWindow() = default;

  static FocusedWindow& shared();
  static std::unique_ptr<FocusedWindow> makeShared();

  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // The title of `app`'s focused window now: the front window when it is
  // `app`'s (same process, or the same window when the process is unknown);
  // none otherwise or when it has no title.
  virtual std::optional<QString> windowTitle(const RunningApplication& app) = 0;
  // Asks the desktop to bring `app`'s window to the front; false when the
  // request could not be made. The window manager decides.
  virtual bool activate(const RunningApplication& app) = 0;
  // Whether its calls wait on another program (the compositor's IPC, a
  // tool): the text injector then asks off the main thread.
  virtual bool waitsOnOtherProcesses() const { return false; }
};

// Hands the keyboard focus back to `windowId`, a window the user worked in
// before a window of ours took it: the window manager activates it (EWMH
// _NET_ACTIVE_WINDOW client message) when one announces the active window;
// without one, the X input focus goes straight to it. False when the
// display is unreachable or the window is gone.
bool returnFocusTo(quint64 windowId);

// Puts a top-level window of ours on every workspace: its _NET_WM_DESKTOP
// becomes 0xFFFFFFFF, and a window manager that announces the active window
// is asked to move it there too (it may already have placed it on one
// workspace). False when the display is unreachable or the window is gone.
bool showOnEveryWorkspace(quint64 windowId);

// Follows the window manager's active window as it changes: EWMH
// _NET_ACTIVE_WINDOW on the root window, announced by PropertyNotify, so a
// switch is seen when it happens instead of at the next look. Reads its own
// X connection on the event loop of the thread that starts it (the main
// thread).
class ActiveWindowWatch {
 public:
  // `changed` runs on that event loop after each change of the property.
  explicit ActiveWindowWatch(std::function<void()> changed);
  ~ActiveWindowWatch();
  ActiveWindowWatch(const ActiveWindowWatch&) = delete;
  ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;

  // False without a reachable display.
  bool start();
  // Whether a window manager announces the active window (the root window
  // carries _NET_ACTIVE_WINDOW). Without one only the input focus tells,
  // and nothing announces its changes: the front window must be looked at.
  bool followsWindowManager() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
