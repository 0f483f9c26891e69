/*
 * Hands work to the application object's thread through Qt's event queue; with no application
 * object, work is dropped and isMainThread is false.
 */
#include "platform/base/main_queue.h"

#include <QCoreApplication>
#include <QThread>

void MainQueue::async(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool MainQueue::isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}
