#pragma once

#include "platform/pasteboard.h"
#include "platform/synthetic_keys.h"
#include "platform/wayland/wayland_tools.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// Keys posted through the compositor's virtual keyboard (wtype), on wlroots
// compositors. The virtual keyboard carries modifiers of its own, which the
// compositor sends to the focused window with our keys: a modifier the user
// holds does not join them, so there is nothing to wait for. A fresh
// virtual keyboard loses its first key while the window takes its keymap,
// so each run waits 200 ms before its first key. The paste chord's wtype
// then reads its standard input, which we never write: waiting there
// (/proc/<pid>/syscall) it has sent its keys, and that is when
// pasteOutcome() knows them out. It stays (its keyboard with it) until
// endPaste() closes that input, and then still `pasteSettle`, for a window
// that handles the chord late: so the keys go out, however soon the paste
// ends. Only the next chord or our end ends it sooner. Typed text goes to
// wtype on its standard input: another account can read a program's
// arguments.
// A window has a keyboard to receive keys on only once it has handled the
// seat's news that there is one: where sway's seat has no keyboard but
// virtual ones, a busy window would take that news after our keys were
// gone. So there a wtype of ours holds a keyboard (with no keys) from the
// start, looked for again before each run; it reads an input we never
// write, and ends when we do, however we end.
// One thread at a time.
class WtypeSyntheticKeys : public SyntheticKeys {
 public:
  // `swaySocket`: sway's IPC, which tells whether the seat has a keyboard.
  explicit WtypeSyntheticKeys(QString waylandDisplay, QString swaySocket = {});
  ~WtypeSyntheticKeys() override;

  std::expected<void, Error> postPaste(bool terminal) override;
  std::optional<std::expected<void, Error>> pasteOutcome() override;
  void endPaste() override;
  bool canPost() override;
  std::expected<void, Error> typeText(const QString& text) override;
  bool waitsOnOtherProcesses() const override { return true; }

  // The arguments of one run, for the paste chord or a text (which wtype
  // then reads from its standard input).
  static QStringList pasteArguments(bool terminal);
  static QStringList typingArguments();
  // How long the chord's keyboard stays after endPaste(): as long as a
  // restore waits after an unconfirmed paste.
  static constexpr std::chrono::milliseconds pasteSettle{1200};
  // Whether sway's get_inputs answer lists a keyboard that is not a
  // virtual one (a virtual one goes with its program).
  static bool listsOwnKeyboard(const QByteArray& inputs);
  // Whether a keyboard of ours is held now.
  bool holdsKeyboard();

 private:
  std::expected<void, Error> run(const QStringList& arguments, const QByteArray& input = {});
  static std::expected<void, Error> outcome(bool finished, int exitCode, const QByteArray& errors);
  void holdKeyboardWhereTheSeatHasNone();
  void holdKeyboardNow();
  // The first look for the seat's keyboard, begun when we are made; every
  // call waits for it first.
  void finishFirstLook();

  QString waylandDisplay_;
  QString swaySocket_;
  std::unique_ptr<ToolProcess> paste_;
  bool pasteKeysOut_ = false;
  QElapsedTimer pasteStarted_;
  std::unique_ptr<ToolProcess> keyboard_;
  std::thread firstLook_;
};

// The Wayland clipboard through wl-clipboard (the data-control protocol):
// while a native window has the focus the compositor does not bridge it to
// X11's. wl-copy offers one format per copy (with the plain-text names
// beside a text format), so a snapshot holds, and a restore writes, the
// item's plain text where it has one (markup pasted as text would be worse
// than the loss of its formatting), else its first format; a format that
// cannot be read (no answer within 3 s, or more than ToolRun's output
// limit) is left out, never restored as empty, and gives way to the next,
// but no more than `snapshotAttempts` formats are read (an owner offering
// a thousand formats too large to keep would hold the insertion for
// minutes) and after an owner that did not answer none of its other
// formats is asked. The change count moves when
// the offered formats or the text differ from what it last saw.
// Whatever we put on the clipboard (the dictated text, a restore) is served
// by a `wl-copy --foreground` of ours, which keeps it in a file under /tmp
// until the compositor cancels it; those still serving when the pasteboard
// ends are cancelled (the clipboard is cleared, as an X11 owner's contents
// end with it) and any file they leave is removed. The text's wl-copy
// serves each read through a "cat" of ours, which first notes the
// processes holding the read end of the reader's pipe (the reader waits
// there for the text): `writtenTextReads()` tells the window's reads (its
// process, or one it started) from other programs' and our own; its end,
// that another copy took its place. Every call runs its tools to their
// end: one thread at a time.
class WlClipboardPasteboard : public Pasteboard {
 public:
  explicit WlClipboardPasteboard(QString waylandDisplay);
  ~WlClipboardPasteboard() override;

  PasteboardSnapshot snapshot() override;
  bool writeString(const QString& text) override;
  void write(const PasteboardSnapshot& items) override;
  quint64 changeCount() const override;
  std::optional<WrittenTextReads> writtenTextReads(const std::optional<RunningApplication>& window) const override;
  bool waitsOnOtherProcesses() const override { return true; }

  // The one format of `offered` that a snapshot keeps, in order of choice.
  static QStringList formatsToKeep(const QStringList& offered);
  // The snapshot of the first format of `order` that `read` gives, trying
  // no more than `snapshotAttempts` and none after a read that `stalled`.
  using FormatReader = std::function<std::optional<QByteArray>(const QString& type, bool* stalled)>;
  static PasteboardSnapshot firstReadable(const QStringList& order, const FormatReader& read);
  static constexpr int snapshotAttempts = 3;

  // Who made one read of our text, from its line of the reads noted for
  // it ("read", then "name:pid,ppid,...:parent's name" for each holder of
  // the pipe's read end): ours (a wl-paste we started, or the "cat" it
  // passes the text through), the window's (its process or one below it),
  // another program's, or unknown (no holder was left, the window's
  // process is not known, or XWayland read it while the window may be an
  // X11 client, whose reads it makes).
  enum class Reader { ours, window, other, unknown };
  static Reader readerOf(const QByteArray& line, const std::optional<RunningApplication>& window, qint64 ourPid);

 private:
  class Source;

  QStringList types() const;
  // `stalled`: the owner did not answer within the time limit.
  std::optional<QByteArray> read(const QString& type, bool* stalled = nullptr,
                                 std::chrono::milliseconds limit = std::chrono::seconds(3)) const;
  QByteArray fingerprint() const;
  // Serves `data` as `type` from a wl-copy of ours until it owns the
  // clipboard; none when it did not take it. `noteReads`: through the
  // "cat" that notes each reader (`readersNoted_` says whether it did).
  Source* serve(const QString& type, const QByteArray& data, bool noteReads = false);
  // The folder of that "cat"; empty where it cannot be made.
  QString readerFolder();
  QByteArrayList notedReads(const Source& source) const;

  QString waylandDisplay_;
  mutable quint64 changeCount_ = 0;
  mutable QByteArray seen_;
  // Our wl-copy processes that still run, the newest last; `text_` is the
  // one serving our last written text while it is the newest.
  std::vector<std::unique_ptr<Source>> sources_;
  Source* text_ = nullptr;
  std::unique_ptr<QTemporaryDir> readerFolder_;
  bool readerFolderTried_ = false;
  // text_'s reads go through that "cat": its own first read was noted.
  bool readersNoted_ = false;
};
