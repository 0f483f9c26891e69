#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

// Drives zoved_text_receiver (tests/support/text_receiver/): a window on the
// test display whose line edit has the keyboard focus, so that text typed or
// pasted "into the focused application" lands there. Waits run the event
// loop, so this process keeps answering the receiver's clipboard requests.
class TextReceiver {
 public:
  using Formats = QList<QPair<QString, QByteArray>>;

  TextReceiver();
  ~TextReceiver();

  // Starts the program and waits until its line edit has the focus.
  // `arguments`: the receiver's (see its source), e.g. {"-name", "xterm"}.
  bool start(std::chrono::milliseconds timeout = std::chrono::seconds(10), const QStringList& arguments = {});
  // The same as a native window of the Wayland compositor at
  // `waylandDisplay` (Qt's Wayland platform, no X display).
  bool startOnWayland(const QString& waylandDisplay, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                      const QStringList& arguments = {});
  qint64 processId() const { return process_.processId(); }
  // The line edit's text as last reported.
  QString text() const { return text_; }
  bool waitForText(const QString& expected, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // The receiver owns the clipboard with these formats (another
  // application's copy).
  bool setClipboard(const Formats& formats);
  bool copy(const QString& text);
  // The same, waiting for the answer without running this process's event
  // loop: the X server's news of the copy is still unhandled here when it
  // returns, as for a copy made right before a paste begins.
  bool copyUnheard(const QString& text);
  // What the receiver reads from the clipboard now.
  std::optional<Formats> clipboard();
  bool clear();
  // The receiver stops handling anything for `duration` (a busy
  // application: what comes meanwhile waits); returns at once.
  void freeze(std::chrono::milliseconds duration);
  // Whether it has begun such a freeze since start.
  bool froze() const { return lines_.contains(QStringLiteral("freezing")); }
  // Focus back on the receiver, waiting until it has it.
  bool activate();

  // The Qt keys pressed in the receiver, with their modifiers, from line
  // `fromLine` of `lines()` on.
  QList<QPair<int, Qt::KeyboardModifiers>> keyPresses(qsizetype fromLine = 0) const;

  // Every line the receiver wrote.
  const QStringList& lines() const { return lines_; }
  QString transcript() const { return lines_.join(u'\n'); }

 private:
  bool launch(const QProcessEnvironment& environment, std::chrono::milliseconds timeout, const QStringList& arguments);
  bool command(const QByteArray& line, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void readLines();

  QProcess process_;
  QByteArray buffer_;
  QStringList lines_;
  QString text_;
  bool ready_ = false;
  QStringList done_;
  std::optional<Formats> lastClipboard_;
};
