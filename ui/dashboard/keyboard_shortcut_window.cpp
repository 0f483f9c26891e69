#include "ui/dashboard/keyboard_shortcut_window.h"

#include "platform/base/notification_center.h"
#include "ui/dashboard/dashboard_notification_names.h"
#include "ui/dashboard/dashboard_tab.h"
#include "ui/kit/paste_safe_rules.h"

#include <QKeyEvent>
#include <QShortcut>

KeyboardShortcutWindow::KeyboardShortcutWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  // A window shortcut is tried before the focused widget gets the key, so a
  // text field neither types the comma nor keeps the chord. Exactly
  // Control+,: with Alt as well it may be a character of the layout.
  auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
  settings->setContext(Qt::WindowShortcut);
  connect(settings, &QShortcut::activated, this, [] {
    NotificationCenter::defaultCenter().post(DashboardNotificationName::dashboardSelectTab, nullptr,
                                             {{QStringLiteral("tab"), DashboardTab(DashboardTab::settings).rawValue()}});
  });
}

void KeyboardShortcutWindow::keyPressEvent(QKeyEvent* event) {
  // An editing chord the focused widget left alone goes to the nearest
  // widget on the focus chain that has the command.
  using namespace PasteSafeRules;
  if (const auto command = editCommandForKey(event->key(), event->modifiers(), EditCommands::clipboard)) {
    if (sendEditCommand(focusWidget(), this, *command)) {
      event->accept();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}
