/*
 * Speaks a text by writing it into a one-pixel label in the target's top-level window and raising
 * an accessibility alert on that label. The label is made at the first announcement, found again
 * by its object name, and destroyed with its window.
 */
#include "platform/desktop/announcer.h"

#include "platform/base/shared_instances.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QWidget>

const QString AccessibleStatusAnnouncer::labelName = QStringLiteral("zoved-announcement");

Announcer& Announcer::shared() { return SharedInstances::get<Announcer>(); }

std::unique_ptr<Announcer> Announcer::makeShared() { return std::make_unique<AccessibleStatusAnnouncer>(); }

void AccessibleStatusAnnouncer::announce(const QString& text, QWidget* window) {
  QWidget* host = window ? window->window() : QApplication::activeWindow();
  if (!host) return;
  auto* label = host->findChild<QLabel*>(labelName, Qt::FindDirectChildrenOnly);
  if (!label) {
    label = new QLabel(host);
    label->setObjectName(labelName);
    label->setAccessibleDescription(QStringLiteral("Status"));
    // Present in the accessibility tree but out of sight: a hidden widget
    // is not offered to screen readers.
    label->setGeometry(-1, -1, 1, 1);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A child added to a window already on screen stays hidden until shown explicitly.
    label->show();
  }
  label->setText(text);
  // Set before the alert goes out, so a screen reader that asks for the name gets the new text.
  label->setAccessibleName(text);
  QAccessibleEvent alert(label, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}
