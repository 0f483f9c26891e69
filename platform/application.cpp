/*
 * Raises and activates each visible top-level window in turn; hidden ones are skipped, so they
 * stay hidden.
 */
#include "platform/application.h"

#include "platform/shared_instances.h"

#include <QApplication>
#include <QWidget>

Application& Application::shared() { return SharedInstances::get<Application>(); }

void Application::activate() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    window->raise();
    window->activateWindow();
  }
}
