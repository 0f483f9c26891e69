#include "platform/desktop/announcer.h"

#include <QAccessible>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

std::vector<std::pair<QObject*, QAccessible::Event>>* announcerSeen = nullptr;

void recordAccessibilityUpdate(QAccessibleEvent* event) {
  if (announcerSeen) announcerSeen->emplace_back(event->object(), event->type());
}

}  // namespace

TEST(AnnouncerTest, TheTextGoesIntoTheWindowsStatusLabelWithAnAlert) {
  std::vector<std::pair<QObject*, QAccessible::Event>> seen;
  announcerSeen = &seen;
  // As when a screen reader listens: only then are updates sent on.
  QAccessible::setActive(true);
  const bool accessible = QAccessible::isActive();
  QAccessible::installUpdateHandler(recordAccessibilityUpdate);

  QWidget window;
  auto* inner = new QWidget(&window);
  window.show();
  AccessibleStatusAnnouncer announcer;
  announcer.announce(QStringLiteral("Copied"), inner);
  announcer.announce(QStringLiteral("Added to Codex."), &window);

  QAccessible::installUpdateHandler(nullptr);
  QAccessible::setActive(false);
  announcerSeen = nullptr;

  const QList<QLabel*> labels = window.findChildren<QLabel*>(AccessibleStatusAnnouncer::labelName);
  ASSERT_EQ(labels.size(), 1);  // one per window, reused
  QLabel* label = labels.first();
  EXPECT_EQ(label->text(), QStringLiteral("Added to Codex."));
  EXPECT_EQ(label->accessibleName(), QStringLiteral("Added to Codex."));
  EXPECT_TRUE(label->isVisible());
  // Updates reach a listener only where the platform has an accessibility
  // bridge (not on the offscreen platform of the tests).
  if (accessible) {
    int alerts = 0;
    for (const auto& [object, type] : seen) {
      if (object == label && type == QAccessible::Alert) ++alerts;
    }
    EXPECT_EQ(alerts, 2);
  }

  // Without a window nothing is there to speak from, and nothing breaks.
  AccessibleStatusAnnouncer().announce(QStringLiteral("alone"));
}
