#include "snapshots/snapshot_scene.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// What a screen reader announces for a widget.
QString spokenName(QWidget* widget) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  return accessible ? accessible->text(QAccessible::Name).trimmed() : QString();
}

// Every control that Tab reaches has a name a screen reader can announce, in
// every scene it appears in.
TEST(SceneAccessibilityTest, EveryTabStopOfEveryScreenIsNamed) {
  installManualClock();
  int scenesChecked = 0;
  for (const SnapshotScene& scene : snapshotScenes()) {
    SCOPED_TRACE(scene.name.toStdString());
    ++scenesChecked;
    const std::unique_ptr<QWidget> root = scene.make();
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    for (QWidget* widget : root->findChildren<QWidget*>()) {
      if (!widget->isVisibleTo(root.get()) || !(widget->focusPolicy() & Qt::TabFocus)) continue;
      // A scroll area's own frame takes focus only to pass it on.
      if (widget->inherits("QAbstractScrollArea") && !widget->inherits("QAbstractItemView") &&
          !widget->inherits("QTextEdit") && !widget->inherits("QPlainTextEdit")) {
        continue;
      }
      EXPECT_FALSE(spokenName(widget).isEmpty())
          << widget->metaObject()->className() << " \"" << widget->objectName().toStdString() << "\"";
    }
  }
  EXPECT_GT(scenesChecked, 10);
}

}  // namespace
