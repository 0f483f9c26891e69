#pragma once

#include "platform/pasteboard.h"
#include "platform/synthetic_keys.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// Keys posted through the compositor's virtual keyboard (wtype), on wlroots
// compositors. The virtual keyboard carries modifiers of its own, which the
// compositor sends to the focused window with our keys: a modifier the user
// holds does not join them, so there is nothing to wait for. A fresh
// virtual keyboard loses its first key while the window takes its keymap,
// so each run waits 200 ms before its first key.
class WtypeSyntheticKeys : public SyntheticKeys {
 public:
  explicit WtypeSyntheticKeys(QString waylandDisplay);

  std::expected<void, Error> postPaste(bool terminal) override;
  bool canPost() override;
  std::expected<void, Error> typeText(const QString& text) override;

  // The arguments of one run, for the paste chord or a text.
  static QStringList pasteArguments(bool terminal);
  static QStringList typingArguments(const QString& text);

 private:
  std::expected<void, Error> run(const QStringList& arguments);

  QString waylandDisplay_;
};

// The Wayland clipboard through wl-clipboard (the data-control protocol):
// while a native window has the focus the compositor does not bridge it to
// X11's. wl-copy offers one format per copy (with the plain-text names
// beside a text format), so a restore writes the item's plain text where it
// has one (markup pasted as text would be worse than the loss of its
// formatting), else its first format. The change count
// moves when the offered formats or the text differ from what it last saw.
// A written text is served by a wl-copy of our own (in the foreground): the
// bytes it has written beyond our own reads tell that another application
// read the clipboard, which a restore waits for.
class WlClipboardPasteboard : public Pasteboard {
 public:
  explicit WlClipboardPasteboard(QString waylandDisplay);
  ~WlClipboardPasteboard() override;

  PasteboardSnapshot snapshot() override;
  bool writeString(const QString& text) override;
  void write(const PasteboardSnapshot& items) override;
  quint64 changeCount() const override;
  bool writtenTextUnread() const override;

 private:
  QStringList types() const;
  QByteArray read(const QString& type) const;
  QByteArray fingerprint() const;
  // What our text's wl-copy has written so far (/proc/<pid>/io); none once
  // it is gone.
  std::optional<qint64> sourceBytesWritten() const;

  QString waylandDisplay_;
  mutable quint64 changeCount_ = 0;
  mutable QByteArray seen_;
  // The wl-copy serving our last written text, and earlier ones that still
  // run until the compositor tells them another copy took over.
  std::unique_ptr<QProcess> source_;
  std::vector<std::unique_ptr<QProcess>> retired_;
  QByteArray sourceText_;
  // What source_ wrote for our own reads, and before any reader.
  mutable qint64 ownReadBytes_ = 0;
  qint64 sourceBaseline_ = 0;
};
