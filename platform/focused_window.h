#pragma once

#include <QString>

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
// Calls are synchronous on the caller's thread and safe from any thread;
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
};
