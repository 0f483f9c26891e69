#include "platform/desktop/application.h"

#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "platform/x11/taskbar_visibility.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace {

// Popups, tooltips and tool windows are never listed anyway.
bool isListed(const QWindow* window) {
  return window->type() == Qt::Window || window->type() == Qt::Dialog;
}

}  // namespace

Application& Application::shared() { return SharedInstances::get<Application>(); }

void Application::setActivationPolicy(ActivationPolicy policy) {
  policy_ = policy;
  const bool skipped = policy == ActivationPolicy::accessory;
  // The window manager drops a window's states when it is hidden, so each
  // showing needs them again.
  if (skipped && !watching_ && qApp) {
    qApp->installEventFilter(this);
    watching_ = true;
  }
  // Only windows that exist natively: one never shown gets its states when
  // it is.
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->handle() && isListed(window)) TaskbarVisibility::setSkipped(window, skipped);
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
  // Sent before the window is mapped, so it maps with the states set.
  if (event->type() == QEvent::Show && policy_ == ActivationPolicy::accessory && watched->isWindowType()) {
    auto* window = static_cast<QWindow*>(watched);
    if (!window->parent() && isListed(window)) TaskbarVisibility::setSkipped(window, true);
  }
  return false;
}

void Application::activate() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    window->raise();
    window->activateWindow();
  }
}

void Application::watchActivation() {
  if (watchingActivation_ || !qGuiApp) return;
  watchingActivation_ = true;
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) NotificationCenter::defaultCenter().post(didBecomeActiveNotification);
  });
}
