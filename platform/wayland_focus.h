#pragma once

#include "platform/focused_window.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The focused window of sway, through its IPC socket (SWAYSOCK): the focused
// node of `get_tree`, a native window by its app_id, an XWayland one by its
// X11 class and instance; the window id is sway's container id.
class SwayFocusedWindow : public FocusedWindow {
 public:
  explicit SwayFocusedWindow(QString socketPath);

  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<QString> windowTitle(const RunningApplication& app) override;
  bool activate(const RunningApplication& app) override;
  bool waitsOnOtherProcesses() const override { return true; }

  // The focused window of a `get_tree` answer; none when no window has the
  // focus (an empty workspace).
  static std::optional<RunningApplication> focusedInTree(const QJsonObject& tree);
  // One request and its answer (i3-ipc framing); none when sway does not
  // answer within 2 s in all, or its answer is larger than `maxAnswer`.
  static std::optional<QByteArray> request(const QString& socketPath, quint32 type, const QByteArray& payload = {});
  // A tree of a thousand windows is about 2 MB.
  static constexpr quint32 maxAnswer = 16U * 1024U * 1024U;

 private:
  QString socketPath_;
};

// Hyprland's active window through `hyprctl activewindow -j`; the window id
// is its address.
class HyprlandFocusedWindow : public FocusedWindow {
 public:
  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<QString> windowTitle(const RunningApplication& app) override;
  bool activate(const RunningApplication& app) override;
  bool waitsOnOtherProcesses() const override { return true; }

  static std::optional<RunningApplication> fromActiveWindow(const QJsonObject& window);
};

// A Wayland session whose compositor does not say which window has the
// focus: the application is unknown and the pipeline uses its defaults.
class UnknownFocusedWindow : public FocusedWindow {
 public:
  std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
  std::optional<QString> windowTitle(const RunningApplication&) override { return std::nullopt; }
  bool activate(const RunningApplication&) override { return false; }
};
