#pragma once

#include "platform/focused_window.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The compositor's focused window kept for calls on the main thread, which
// never wait on the compositor: a thread of its own holds a connection to
// the compositor's events and reads the focused window afresh after
// connecting and after each event (a burst of them once), and connects
// again with back-off (0.1 s doubling to 5 s) while the compositor is away
// or drops each connection; only one that lasted 5 s starts the back-off
// again. Meanwhile the window is unknown. Work handed to it (a focus request) runs
// on that thread.
class FocusFollower {
 public:
  // `connectEvents`: a socket that turns readable at each event, or -1.
  // `fetch`: the focused window now, bounded; it may give up once `cancel`
  // turns readable (the follower is going).
  FocusFollower(std::function<int()> connectEvents,
                std::function<std::optional<RunningApplication>(int cancel)> fetch);
  ~FocusFollower();
  FocusFollower(const FocusFollower&) = delete;
  FocusFollower& operator=(const FocusFollower&) = delete;

  std::optional<RunningApplication> focused() const;
  void post(std::function<void(int cancel)> work);

 private:
  void run();
  void runPosted();
  void keep(std::optional<RunningApplication> focused);
  // Until `fd` is readable (true), posted work comes, `timeoutMs` passes
  // or the follower goes.
  bool wait(int fd, int timeoutMs);

  std::function<int()> connectEvents_;
  std::function<std::optional<RunningApplication>(int)> fetch_;
  mutable std::mutex mutex_;
  std::optional<RunningApplication> focused_;
  std::deque<std::function<void(int)>> posted_;
  int stop_ = -1;  // eventfds
  int wake_ = -1;
  std::thread thread_;
};

// The focused window of sway, through its IPC socket (SWAYSOCK): the focused
// node of `get_tree`, a native window by its app_id, an XWayland one by its
// X11 class and instance; the window id is sway's container id. On the main
// thread the answers are the followed window (sway's "window" and
// "workspace" events) and a focus request is sent from the follower's
// thread; other threads ask sway themselves and wait for its answer.
class SwayFocusedWindow : public FocusedWindow {
 public:
  explicit SwayFocusedWindow(QString socketPath);
  ~SwayFocusedWindow() override;

  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<QString> windowTitle(const RunningApplication& app) override;
  bool activate(const RunningApplication& app) override;
  bool waitsOnOtherProcesses() const override { return true; }

  // The focused window of a `get_tree` answer; none when no window has the
  // focus (an empty workspace).
  static std::optional<RunningApplication> focusedInTree(const QJsonObject& tree);
  // One request and its answer (i3-ipc framing); none when sway does not
  // answer within 2 s in all, or its answer is larger than `maxAnswer`.
  // It gives up at once when `cancel`, if any, turns readable.
  static std::optional<QByteArray> request(const QString& socketPath, quint32 type, const QByteArray& payload = {},
                                           int cancel = -1);
  // A tree of a thousand windows is about 2 MB.
  static constexpr quint32 maxAnswer = 16U * 1024U * 1024U;

 private:
  std::optional<RunningApplication> askSway(int cancel) const;
  bool focus(const RunningApplication& app, int cancel) const;

  QString socketPath_;
  std::unique_ptr<FocusFollower> follower_;
};

// Hyprland's active window through `hyprctl activewindow -j`; the window id
// is its address. On the main thread, as on sway: the window followed
// through Hyprland's event socket (.socket2.sock), focus requests sent from
// the follower's thread.
class HyprlandFocusedWindow : public FocusedWindow {
 public:
  HyprlandFocusedWindow();
  ~HyprlandFocusedWindow() override;
  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<QString> windowTitle(const RunningApplication& app) override;
  bool activate(const RunningApplication& app) override;
  bool waitsOnOtherProcesses() const override { return true; }

  static std::optional<RunningApplication> fromActiveWindow(const QJsonObject& window);
  // Hyprland's event socket: under $XDG_RUNTIME_DIR/hypr, else /tmp/hypr
  // (before 0.40); none without an instance signature.
  static QString eventSocketPath();

 private:
  std::unique_ptr<FocusFollower> follower_;
};

// A Wayland session whose compositor does not say which window has the
// focus: the application is unknown and the pipeline uses its defaults.
class UnknownFocusedWindow : public FocusedWindow {
 public:
  std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
  std::optional<QString> windowTitle(const RunningApplication&) override { return std::nullopt; }
  bool activate(const RunningApplication&) override { return false; }
};
