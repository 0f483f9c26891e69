// A window with a focused line edit on the test display. Prints one line per
// thing that happens, so a test can tell what reached a focused application:
//   shown <window id>     the window is mapped
//   focused               the window has the keyboard focus
//   key <press|release> <X key code>
//   text <line edit text>
// Quits when its standard input closes.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

namespace {

void say(const QString& line) {
  QTextStream out(stdout);
  out << line << Qt::endl;
}

class KeyLog : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      auto* key = static_cast<QKeyEvent*>(event);
      say(QStringLiteral("key %1 %2")
              .arg(event->type() == QEvent::KeyPress ? "press" : "release")
              .arg(key->nativeScanCode()));
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("key receiver");
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new QLineEdit(&window);
  layout->addWidget(edit);
  KeyLog log;
  edit->installEventFilter(&log);
  QObject::connect(edit, &QLineEdit::textChanged, [](const QString& text) { say("text " + text); });
  QObject::connect(&app, &QGuiApplication::focusWindowChanged, [&](QWindow* focus) {
    if (focus && focus == window.windowHandle()) say("focused");
  });
  window.resize(300, 80);
  window.show();
  edit->setFocus();
  window.activateWindow();
  QTimer::singleShot(0, [&] { say(QStringLiteral("shown %1").arg(window.winId())); });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });
  return app.exec();
}
