#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

// The keys the compositor runs our command-line actions with, as its
// config binds them: sway's loaded config (IPC GET_CONFIG), Hyprland's
// `hyprctl binds -j`. Both are asked off the main thread and the answer
// kept, so the windows read it at once; used on the main thread.
class CompositorBindings : public QObject {
  Q_OBJECT

 public:
  static CompositorBindings& shared();

  // The key bound to `action` ("push-to-talk", "hands-free", "paste-last",
  // "meeting"), in Zoved's notation ("Ctrl+F9"); none where the compositor
  // named none (not asked yet, no answer, no such binding). The first call
  // asks.
  std::optional<QString> key(const QString& action);
  // Asks the compositor again, in the background and one request at a
  // time; `changed` follows an answer that differs from the kept one.
  void refresh();

  // The actions' keys that a sway config binds in its default mode, the
  // first binding of each: `bindsym` and `bindcode` lines (commands in any
  // case, in blocks too, with their flags and `set` variables) whose
  // command execs our program with the action's arguments (push-to-talk:
  // `--dictation start`, else `--dictation toggle`), and that are still in
  // force at the config's end: a later binding of the same combination and
  // flags replaces one, `unbindsym`/`unbindcode` ends it. None where the
  // config is past what the reader makes (see longestSwayLine).
  static QHash<QString, QString> swayBindings(const QString& config);
  // The longest line the sway reader makes, its blocks' words and its
  // variables' values in, in characters: a longer line binds nothing here,
  // and all the lines of one config come to at most its own length and 4 Mi
  // characters more.
  static constexpr qsizetype longestSwayLine = 16 * 1024;
  // A sway key combination in Zoved's notation ("Mod4+Shift+d" is
  // "Super+Shift+D", "Mod4+plus" is "Super+Plus"); `code`: its key is a
  // key code (bindcode). None for a combination sway refuses or a key that
  // has no name.
  static std::optional<QString> swayKeyName(const QString& combination, bool code = false);
  // The actions' keys in Hyprland's `binds -j` answer, of the default
  // submap: `exec` of our program, or `global` of our portal shortcut (no
  // app id, or `zoved`).
  static QHash<QString, QString> hyprlandBindings(const QByteArray& json);

 Q_SIGNALS:
  void changed();

 private:
  void answered(const QHash<QString, QString>& keys);

  QHash<QString, QString> keys_;
  bool asked_ = false;
  bool asking_ = false;
  bool askAgain_ = false;
};
