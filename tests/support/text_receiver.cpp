/*
 * Runs the receiver program as a child process and talks to it in lines over its standard input
 * and output. Incoming bytes all pass through readLines(), which turns finished lines into state:
 * the ready flag, the text, the last clipboard and the names of completed commands. The methods
 * that wait write their command first and then watch that state. Commands need a receiver launched
 * by start() or startOnWayland().
 */
#include "tests/support/text_receiver.h"
#include "zoved_test_paths.h"

#include "tests/support/test_environment.h"

#include <QElapsedTimer>
#include <QUrl>

TextReceiver::TextReceiver() {
  QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
  // Errors go straight to this process's own error output, so they show up in the test log and
  // don't mix with the protocol lines.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

TextReceiver::~TextReceiver() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.closeWriteChannel();  // the receiver quits at the end of its input
  // A receiver in the middle of a freeze doesn't notice the end of its input, hence the limit and
  // the kill. The second wait collects the killed process before process_ is destroyed.
  if (!process_.waitForFinished(3000)) {
    process_.kill();
    process_.waitForFinished(3000);
  }
}

bool TextReceiver::start(std::chrono::milliseconds timeout, const QStringList& arguments) {
  // The receiver shows its window on the display, whatever this process uses.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  return launch(environment, timeout, arguments);
}

bool TextReceiver::startOnWayland(const QString& waylandDisplay, std::chrono::milliseconds timeout,
                                  const QStringList& arguments) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
  environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
  environment.remove(QStringLiteral("DISPLAY"));
  return launch(environment, timeout, arguments);
}

bool TextReceiver::launch(const QProcessEnvironment& environment, std::chrono::milliseconds timeout,
                          const QStringList& arguments) {
  process_.setProcessEnvironment(environment);
  process_.start(QStringLiteral(ZOVED_TEXT_RECEIVER_PATH), arguments);
  if (!process_.waitForStarted(5000)) return false;
  // `timeout` covers only this wait for "ready"; starting the process has its own five seconds
  // above.
  return TestEnvironment::waitUntil([this] { return ready_; }, timeout);
}

void TextReceiver::readLines() {
  buffer_.append(process_.readAllStandardOutput());
  qsizetype end;
  // A read can end in the middle of a line. After "rea" and then "dy\ntext a", this handles
  // "ready" and keeps "text a" in the buffer until its newline comes.
  while ((end = buffer_.indexOf('\n')) >= 0) {
    const QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 1);
    lines_.append(QString::fromUtf8(line));
    if (line == "ready") {
      ready_ = true;
    } else if (line.startsWith("text ")) {
      text_ = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(5)));
    } else if (line == "text") {
      text_.clear();
    } else if (line.startsWith("clipboard")) {
      Formats formats;
      // An empty clipboard gives one empty part, which is skipped, so the result is an empty list
      // and not nullopt. Only the first '=' separates: "text%2Fplain=aGk=" becomes text/plain with
      // "hi", the base64 padding staying with the data.
      for (const QByteArray& part : line.mid(10).split(';')) {
        const qsizetype eq = part.indexOf('=');
        if (eq <= 0) continue;
        formats.append({QString::fromUtf8(QByteArray::fromPercentEncoding(part.left(eq))),
                        QByteArray::fromBase64(part.mid(eq + 1))});
      }
      lastClipboard_ = formats;
    } else if (line.startsWith("done ")) {
      done_.append(QString::fromUtf8(line.mid(5)));
    }
  }
}

bool TextReceiver::waitForText(const QString& expected, std::chrono::milliseconds timeout) {
  return TestEnvironment::waitUntil([&] { return text_ == expected; }, timeout);
}

bool TextReceiver::command(const QByteArray& line, std::chrono::milliseconds timeout) {
  const qsizetype space = line.indexOf(' ');
  const QString name = QString::fromUtf8(space < 0 ? line : line.left(space));
  // done_ only grows, so a repeated command is recognized by its count: after two earlier copies,
  // the wait ends at the third "done copy". The count has to be taken before the command is
  // written.
  const qsizetype before = done_.count(name);
  process_.write(line + '\n');
  return TestEnvironment::waitUntil([&] { return done_.count(name) > before; }, timeout);
}

bool TextReceiver::setClipboard(const Formats& formats) {
  QList<QByteArray> parts;
  for (const auto& [format, data] : formats) parts.append(QUrl::toPercentEncoding(format) + '=' + data.toBase64());
  return command("set-clipboard " + parts.join(';'));
}

bool TextReceiver::copy(const QString& text) { return command("copy " + QUrl::toPercentEncoding(text)); }

bool TextReceiver::copyUnheard(const QString& text) {
  const qsizetype before = done_.count(QStringLiteral("copy"));
  process_.write("copy " + QUrl::toPercentEncoding(text) + '\n');
  // QProcess reads the pipe here itself, the answer's lines included.
  QElapsedTimer waited;
  waited.start();
  while (done_.count(QStringLiteral("copy")) == before && waited.elapsed() < 5000) {
    // Emits readyReadStandardOutput as data comes in, so readLines() updates done_ from inside
    // this call. Each round waits only for what is left of the five seconds.
    if (!process_.waitForReadyRead(static_cast<int>(5000 - waited.elapsed()))) break;
  }
  return done_.count(QStringLiteral("copy")) > before;
}

std::optional<TextReceiver::Formats> TextReceiver::clipboard() {
  // Forgets the previous answer. The receiver prints the "clipboard" line before "done
  // dump-clipboard", so the new one is in place when command() returns true.
  lastClipboard_.reset();
  if (!command("dump-clipboard")) return std::nullopt;
  return lastClipboard_;
}

void TextReceiver::freeze(std::chrono::milliseconds duration) {
  process_.write("freeze " + QByteArray::number(qint64(duration.count())) + '\n');
}

bool TextReceiver::clear() { return command("clear") && waitForText({}); }

bool TextReceiver::activate() {
  // Cleared before the command goes out, so a "ready" handled earlier can't end the wait.
  ready_ = false;
  return command("activate") && TestEnvironment::waitUntil([this] { return ready_; });
}

QList<QPair<int, Qt::KeyboardModifiers>> TextReceiver::keyPresses(qsizetype fromLine) const {
  QList<QPair<int, Qt::KeyboardModifiers>> presses;
  for (const QString& line : lines_.mid(fromLine)) {
    const QStringList parts = line.split(u' ');
    // "qtkey press 41 2000000" gives Qt::Key_A with Shift, both numbers being hex. The "key" lines
    // and releases are passed over.
    if (parts.size() != 4 || parts[0] != u"qtkey" || parts[1] != u"press") continue;
    presses.append({parts[2].toInt(nullptr, 16), Qt::KeyboardModifiers::fromInt(parts[3].toInt(nullptr, 16))});
  }
  return presses;
}
