// A stand-in for "the focused application": one window with a focused line
// edit on the X display. Protocol, one line each way, UTF-8, values in
// percent-encoding:
//   out "ready"                      the line edit has the keyboard focus
//   out "text <value>"               after every change of the line edit
//   out "key <press|release> <code>" every key event the line edit gets (X key code)
//   out "qtkey <press|release> <key> <modifiers>"  the same event as Qt names it (hex)
//   out "paste-finds <format>,..."   the clipboard's formats as a paste key arrives
//   out "clipboard <format>=<base64>;..."  answer to "dump-clipboard"
//   in  "set-clipboard <format>=<base64>;..."  owns the clipboard with those formats
//   in  "copy <value>"               owns the clipboard with that text, as a user copy
//                                    (claimed at the server's time of now, as a copy
//                                    made with a key is, later than anything seen before)
//   in  "dump-clipboard"             prints what the clipboard holds now
//   in  "freeze <ms>"                says "freezing", then handles nothing for that long
//                                    (a busy application: what comes meanwhile waits)
//   in  "clear"                      empties the line edit
//   in  "activate"                   asks for the focus again
// Every command is answered with "done <command>" once carried out.
// Arguments: "--multiline" for a plain text edit instead of the line edit
// (line breaks and tabs arrive as text); "--stay-put" to take the focus only
// at the start and on "activate", not back from a window that took it (two
// receivers then stand for two applications the user moves between); Qt's
// own "-name <instance>" sets the window's WM_CLASS instance, so the window
// can pose as another application; "--no-paste" for a window that takes
// the paste chord (it is reported) and never pastes, so never reads the
// clipboard.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

void say(const QByteArray& line) {
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

QByteArray encode(const QString& value) { return QUrl::toPercentEncoding(value); }

QMimeData* decodeFormats(const QByteArray& encoded) {
  auto* mime = new QMimeData;
  for (const QByteArray& part : encoded.split(';')) {
    const qsizetype eq = part.indexOf('=');
    if (eq <= 0) continue;
    mime->setData(QString::fromUtf8(QByteArray::fromPercentEncoding(part.left(eq))),
                  QByteArray::fromBase64(part.mid(eq + 1)));
  }
  return mime;
}

QByteArray dumpClipboard() {
  QByteArray out = "clipboard ";
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (!mime) return out;
  QList<QByteArray> parts;
  for (const QString& format : mime->formats()) {
    parts.append(QUrl::toPercentEncoding(format) + '=' + mime->data(format).toBase64());
  }
  return out + parts.join(';');
}

// Reports the key events that reach the line edit, so a test can tell a
// swallowed key from one that got through.
class KeyLog : public QObject {
 public:
  using QObject::QObject;
  bool pastes = true;
  bool eventFilter(QObject* watched, QEvent* event) override {

    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const QByteArray kind = event->type() == QEvent::KeyPress ? "press " : "release ";
      say("key " + kind + QByteArray::number(key->nativeScanCode()));
      say("qtkey " + kind + QByteArray::number(key->key(), 16) + ' ' +
          QByteArray::number(static_cast<uint>(key->modifiers().toInt()), 16));
      // What a paste is about to find, for a test that finds nothing pasted
      // (the formats only: reading the data would be a second read).
      if (event->type() == QEvent::KeyPress && key->matches(QKeySequence::Paste)) {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        say("paste-finds " + (mime ? mime->formats().join(QLatin1Char(',')).toUtf8() : QByteArray("nothing")));
        if (!pastes) return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

// Brings Qt's idea of the server's time up to now: a change of a property
// of `window` comes back with the server's time, which Qt keeps as it
// handles the event (a key press would do the same).
class FreshTime : public QAbstractNativeEventFilter {
 public:
  explicit FreshTime(QWidget& window) : window_(window) {}

  void take() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    const char name[] = "_ZOVED_RECEIVER_TIME";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    if (!reply) return;
    atom_ = reply->atom;
    std::free(reply);  // NOLINT(cppcoreguidelines-no-malloc): xcb allocates replies with malloc
    seen_ = false;
    qGuiApp->installNativeEventFilter(this);
    const quint8 value = 0;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window_.winId()), atom_,
                        XCB_ATOM_CARDINAL, 8, 1, &value);
    xcb_flush(connection);
    QElapsedTimer waited;
    waited.start();
    while (!seen_ && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    qGuiApp->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    if (notify->atom == atom_ && notify->window == static_cast<xcb_window_t>(window_.winId())) seen_ = true;
    return false;
  }

 private:
  QWidget& window_;
  xcb_atom_t atom_ = XCB_NONE;
  bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Zoved text receiver"));
  auto* layout = new QVBoxLayout(&window);
  const bool multiline = QCoreApplication::arguments().contains(QStringLiteral("--multiline"));
  QLineEdit* lineEdit = multiline ? nullptr : new QLineEdit(&window);
  QPlainTextEdit* plain = multiline ? new QPlainTextEdit(&window) : nullptr;
  QWidget* edit = multiline ? static_cast<QWidget*>(plain) : lineEdit;
  layout->addWidget(edit);
  window.resize(640, multiline ? 200 : 80);

  KeyLog keyLog;
  keyLog.pastes = !QCoreApplication::arguments().contains(QStringLiteral("--no-paste"));
  FreshTime freshTime(window);
  edit->installEventFilter(&keyLog);
  if (lineEdit) {
    QObject::connect(lineEdit, &QLineEdit::textChanged, [](const QString& text) { say("text " + encode(text)); });
  } else {
    QObject::connect(plain, &QPlainTextEdit::textChanged, [plain] { say("text " + encode(plain->toPlainText())); });
  }

  const bool staysPut = QCoreApplication::arguments().contains(QStringLiteral("--stay-put"));
  bool announced = false;
  bool wantsFocus = true;
  QTimer focusCheck;
  auto activate = [&] {
    window.raise();
    window.activateWindow();
    edit->setFocus();
  };
  QObject::connect(&focusCheck, &QTimer::timeout, [&] {
    if (window.isActiveWindow() && edit->hasFocus()) {
      if (!announced) say("ready");
      announced = true;
      if (staysPut) wantsFocus = false;
      return;
    }
    announced = false;
    if (wantsFocus) activate();
  });
  focusCheck.start(50);

  QByteArray pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      QCoreApplication::quit();
      return;
    }
    pending.append(buffer, n);
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(end);
      pending.remove(0, end + 1);
      const qsizetype space = line.indexOf(' ');
      const QByteArray command = space < 0 ? line : line.left(space);
      const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1);
      if (command == "set-clipboard") {
        QGuiApplication::clipboard()->setMimeData(decodeFormats(argument), QClipboard::Clipboard);
      } else if (command == "copy") {
        if (QGuiApplication::platformName() == QLatin1String("xcb")) freshTime.take();
        QGuiApplication::clipboard()->setText(QString::fromUtf8(QByteArray::fromPercentEncoding(argument)),
                                              QClipboard::Clipboard);
      } else if (command == "freeze") {
        say("freezing");
        std::this_thread::sleep_for(std::chrono::milliseconds(argument.toInt()));
      } else if (command == "dump-clipboard") {
        say(dumpClipboard());
      } else if (command == "clear") {
        if (lineEdit) lineEdit->clear();
        if (plain) plain->clear();
      } else if (command == "activate") {
        wantsFocus = true;
        activate();
      }
      say("done " + command);
    }
  });

  window.show();
  activate();
  return app.exec();
}
