#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPoint>
#include <QTest>
#include <QWidget>

// Lets posted events and short timers of the windows run.
inline void settleWindowEvents() {
  for (int i = 0; i < 3; ++i) {
    QTest::qWait(10);
    QCoreApplication::processEvents();
  }
}

// A left-button press, a move and a release on `widget`, in screen
// coordinates, as the window system delivers them.
inline void dragWithLeftButton(QWidget& widget, QPoint from, QPoint to) {
  const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(widget.mapFromGlobal(global)), QPointF(global), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  send(QEvent::MouseMove, to, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}
