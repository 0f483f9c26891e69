#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// One item of the clipboard: every format (MIME type) it offers, in order,
// with its data.
struct PasteboardItem {
  QList<QPair<QString, QByteArray>> formats;
  bool operator==(const PasteboardItem&) const = default;
};

using PasteboardSnapshot = std::vector<PasteboardItem>;

// The general clipboard's backend (X11: the CLIPBOARD selection, through
// QClipboard, which holds one item). Its calls are made by its one owner,
// PasteboardQueue, in order: on the main thread, or on a thread of the
// owner's where they wait on other programs.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  static Pasteboard& shared();
  static std::unique_ptr<Pasteboard> makeShared();

  // Every format of every item with data; empty when the clipboard is empty.
  virtual PasteboardSnapshot snapshot() = 0;
  // The snapshot as the owner's turn on the main thread awaits it: where a
  // read would wait there on another program (X11's owner of a copy), it is
  // made on a thread of the backend's own; else snapshot() in place.
  virtual QFuture<PasteboardSnapshot> snapshotAsync() { return QtFuture::makeReadyFuture(snapshot()); }
  // Clears the clipboard and writes `text` as plain text; false when the
  // clipboard did not take it (no clipboard of the window system's).
  virtual bool writeString(const QString& text) = 0;
  // Clears the clipboard and writes the items back.
  virtual void write(const PasteboardSnapshot& items) = 0;
  // Moves on every change of the contents, ours or another application's.
  virtual quint64 changeCount() const = 0;
  // Whether the text of our last writeString is still on the clipboard and
  // known not to have been read by another application yet: a restore then
  // waits, so that a paste handled late still finds it. False where the
  // clipboard cannot tell.
  virtual bool writtenTextUnread() const { return false; }
  // What other applications have read of the text of our last writeString,
  // where the clipboard can tell (none elsewhere): the window's paste is
  // told from another program's read only by when it comes.
  struct WrittenTextReads {
    // False once another copy (the user's) has taken its place.
    bool served = false;
    // The bytes of it that other applications have read so far.
    qint64 bytesRead = 0;
  };
  virtual std::optional<WrittenTextReads> writtenTextReads() const { return std::nullopt; }
  // Whether its calls wait on other programs (wl-clipboard): they then run
  // off the main thread, one at a time; otherwise on the main thread.
  virtual bool waitsOnOtherProcesses() const { return false; }

  // Main-thread backends whose calls see the clipboard as the window system
  // has it now only once a fresh time of its has been handled (X11: Qt reads
  // and claims with the last server time it saw). The owner awaits
  // `freshTime()` before a snapshot when `readNeedsFreshTime()`, and after a
  // write when `claimNeedsFreshTime()`, then writes once more.
  virtual bool readNeedsFreshTime() const { return false; }
  virtual bool claimNeedsFreshTime() const { return false; }
  // True once this thread has handled a fresh time, false after `timeout`
  // or where there is none to have. Never waited for in place.
  virtual QFuture<bool> freshTime(std::chrono::milliseconds) { return QtFuture::makeReadyFuture(false); }
};
