#pragma once

#include "platform/x11/key_code_map.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

// Feeds a capture view the key events the X11 platform plugin produces
// (native scan code = the X server's key code), and answers the modal
// alerts the windows show.
namespace CaptureWindowDriver {

inline void key(QWidget* view, std::int64_t keyCode, bool press, bool repeat = false) {
  const auto x = KeyCodeMap::toX11(keyCode);
  QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, *x, 0, 0,
                  QString(), repeat);
  QApplication::sendEvent(view, &event);
}
inline void press(QWidget* view, std::int64_t keyCode) { key(view, keyCode, true); }
inline void release(QWidget* view, std::int64_t keyCode) { key(view, keyCode, false); }
inline void tap(QWidget* view, std::int64_t keyCode) {
  press(view, keyCode);
  release(view, keyCode);
}

// Clicks `button` in every alert that shows while it lives and keeps what
// the alerts said.
class AlertAnswerer {
 public:
  explicit AlertAnswerer(QString button) : button_(std::move(button)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(5);
  }
  QStringList messages;
  QStringList texts;

 private:
  void poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible()) continue;
      for (QAbstractButton* b : box->buttons()) {
        if (b->text() != button_) continue;
        messages << box->text();
        texts << box->informativeText();
        b->click();
        return;
      }
    }
  }
  QString button_;
  QTimer timer_;
};

}  // namespace CaptureWindowDriver
