#pragma once

#include "platform/pasteboard.h"

#include <atomic>
#include <chrono>
#include <memory>

// Another client's CLIPBOARD read on an X connection of our own (one
// window of its own, ConvertSelection at a time fetched from the server,
// INCR for big contents), so that an owner that never answers holds only
// the thread that reads. Every format it offers, named as Qt names them
// (STRING, UTF8_STRING and TEXT as "text/plain" in UTF-8), without the
// protocol's TARGETS, MULTIPLE, TIMESTAMP and SAVE_TARGETS and without any
// that could not be read; an owner that did not answer one request within
// `limit` is asked nothing more. One thread at a time.
class X11ClipboardReader {
 public:
  explicit X11ClipboardReader(std::chrono::milliseconds limit);
  ~X11ClipboardReader();
  X11ClipboardReader(const X11ClipboardReader&) = delete;
  X11ClipboardReader& operator=(const X11ClipboardReader&) = delete;

  // Empty when the clipboard is, when no display can be had, or when
  // nothing could be read; ends early once `cancelled` is set.
  PasteboardSnapshot read(const std::atomic<bool>& cancelled);

  // What one read may hold of a format: a bigger one is left out.
  static constexpr qint64 formatLimitBytes = 256LL * 1024 * 1024;

  struct Connection;

 private:
  std::chrono::milliseconds limit_;
  std::unique_ptr<Connection> connection_;
};
