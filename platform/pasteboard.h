#pragma once

#include "platform/focused_window.h"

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

// Whether `items` hold exactly `text` as plain text (a clipboard tool that
// copies each new copy again offers the same bytes under its own names).
bool holdsText(const PasteboardSnapshot& items, const QString& text);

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
  // Who has read the text of our last writeString since it took the
  // clipboard, told apart where the clipboard can say who reads (X11: the
  // requestor of each request for its contents; wl-clipboard: the process
  // at the other end of the pipe our copy writes into), our own reads
  // aside. `window`: the window the paste goes to. None where the readers
  // cannot be told (nothing written, no such record, the window unknown).
  struct WrittenTextReads {
    // Our copy of the text still holds the clipboard: false once another
    // copy (the user's, or a clipboard tool's copy of ours) took its place.
    bool served = false;
    // Reads by the window (its process or a process it started; on X11 its
    // client).
    int byWindow = 0;
    // Reads by other programs.
    int byOthers = 0;
    // Reads whose reader could not be told (it was gone before it was
    // looked for, or it reads for several programs, as XWayland does).
    int unknown = 0;
    bool operator==(const WrittenTextReads&) const = default;
  };
  virtual std::optional<WrittenTextReads> writtenTextReads(const std::optional<RunningApplication>& window) const {
    (void)window;
    return std::nullopt;
  }
  // Whether its calls wait on other programs (wl-clipboard): they then run
  // off the main thread, one at a time; otherwise on the main thread.
  virtual bool waitsOnOtherProcesses() const { return false; }

  // Main-thread backends whose claims take only once a fresh time of the
  // window system's has been handled (X11: Qt claims with the last server
  // time it saw). The owner awaits `freshTime()` after a write when
  // `claimNeedsFreshTime()`, then writes once more.
  virtual bool claimNeedsFreshTime() const { return false; }
  // True once this thread has handled a fresh time, false after `timeout`
  // or where there is none to have. Never waited for in place.
  virtual QFuture<bool> freshTime(std::chrono::milliseconds) { return QtFuture::makeReadyFuture(false); }
};
