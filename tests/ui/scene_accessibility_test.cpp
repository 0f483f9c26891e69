#include "snapshots/snapshot_scene.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// What a screen reader announces for a widget.
QString spokenName(QWidget* widget) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  return accessible ? accessible->text(QAccessible::Name).trimmed() : QString();
}

// A scroll area's own frame takes focus only to pass it on.
bool isScrollFrame(const QWidget* widget) {
  return widget->inherits("QAbstractScrollArea") && !widget->inherits("QAbstractItemView") &&
         !widget->inherits("QTextEdit") && !widget->inherits("QPlainTextEdit");
}

// The controls Tab reaches in `root`: shown, enabled, taking Tab focus
// themselves (not through a proxy), scroll frames aside.
std::vector<QWidget*> tabStops(QWidget* root) {
  std::vector<QWidget*> stops;
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(root) || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus)) continue;
    if (widget->focusProxy() || isScrollFrame(widget)) continue;
    stops.push_back(widget);
  }
  return stops;
}

// What the pointer can press: an enabled button, or a widget that shows the
// pointing hand, that mouse events reach.
bool takesClicks(QWidget* widget, QWidget* root) {
  if (!widget->isVisibleTo(root) || !widget->isEnabled()) return false;
  const bool pressable = qobject_cast<QAbstractButton*>(widget) ||
                         (widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::PointingHandCursor);
  if (!pressable) return false;
  for (QWidget* at = widget; at && at != root; at = at->parentWidget()) {
    if (at->testAttribute(Qt::WA_TransparentForMouseEvents)) return false;
  }
  return true;
}

// Whether Tab reaches `widget`: itself, through its focus proxy, or as a
// member of a group that takes one Tab stop and moves by the arrow keys.
// Such groups are Qt's tab bars and item views; the kit's own (the
// segmented control) paint their members, so they are one widget.
bool reachedByTab(QWidget* widget, QWidget* root) {
  QWidget* target = widget->focusProxy() ? widget->focusProxy() : widget;
  if (target->focusPolicy() & Qt::TabFocus) return true;
  for (QWidget* at = widget->parentWidget(); at && at != root->parentWidget(); at = at->parentWidget()) {
    const bool group = at->inherits("QTabBar") || at->inherits("QAbstractItemView");
    if (group && (at->focusPolicy() & Qt::TabFocus)) return true;
  }
  return false;
}

std::string describe(const QWidget* widget) {
  std::string text = widget->metaObject()->className();
  if (!widget->objectName().isEmpty()) text += " \"" + widget->objectName().toStdString() + "\"";
  const QString name = spokenName(const_cast<QWidget*>(widget));
  if (!name.isEmpty()) text += " (" + name.left(40).toStdString() + ")";
  return text;
}

// One scene, shown in an active window.
struct ShownScene {
  explicit ShownScene(const SnapshotScene& scene) : root(scene.make()) {
    root->show();
    exposed = QTest::qWaitForWindowExposed(root.get());
    root->activateWindow();
    active = exposed && QTest::qWaitForWindowActive(root.get());
  }

  std::unique_ptr<QWidget> root;
  bool exposed = false;
  bool active = false;
};

// Prints, after the failures, the classes that failed and the scenes they
// failed in.
void summarize(const char* what, const std::map<std::string, std::set<std::string>>& scenesByClass) {
  if (scenesByClass.empty()) return;
  std::string text = what;
  text += ":\n";
  for (const auto& [className, scenes] : scenesByClass) {
    text += "  " + className + ":";
    for (const std::string& scene : scenes) text += " " + scene;
    text += "\n";
  }
  ADD_FAILURE() << text;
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
      if (!widget->isVisibleTo(root.get()) || !(widget->focusPolicy() & Qt::TabFocus) || isScrollFrame(widget)) continue;
      EXPECT_FALSE(spokenName(widget).isEmpty())
          << widget->metaObject()->className() << " \"" << widget->objectName().toStdString() << "\"";
    }
  }
  EXPECT_GT(scenesChecked, 10);
}

// Whatever the pointer can press, the keyboard reaches too.
TEST(SceneAccessibilityTest, EveryControlThePointerPressesIsATabStop) {
  installManualClock();
  std::map<std::string, std::set<std::string>> failures;
  for (const SnapshotScene& scene : snapshotScenes()) {
    SCOPED_TRACE(scene.name.toStdString());
    const std::unique_ptr<QWidget> root = scene.make();
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    for (QWidget* widget : root->findChildren<QWidget*>()) {
      if (!takesClicks(widget, root.get()) || reachedByTab(widget, root.get())) continue;
      ADD_FAILURE() << describe(widget) << " takes clicks but Tab never reaches it";
      failures[widget->metaObject()->className()].insert(scene.name.toStdString());
    }
  }
  summarize("Controls Tab never reaches", failures);
}

// Every Tab stop looks different while it has the keyboard focus: grabbed
// without the focus, then after Tab brought it (as a Tab key press does, the
// window is marked as moved by the keyboard, which Qt's styles look for).
TEST(SceneAccessibilityTest, EveryTabStopShowsTheKeyboardFocus) {
  installManualClock();
  std::map<std::string, std::set<std::string>> failures;
  for (const SnapshotScene& scene : snapshotScenes()) {
    SCOPED_TRACE(scene.name.toStdString());
    ShownScene shown(scene);
    ASSERT_TRUE(shown.exposed);
    ASSERT_TRUE(shown.active);
    QWidget* root = shown.root.get();
    root->setAttribute(Qt::WA_KeyboardFocusChange);
    for (QWidget* widget : tabStops(root)) {
      if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
      const QImage without = widget->grab().toImage();
      widget->setFocus(Qt::TabFocusReason);
      if (!widget->hasFocus()) {
        ADD_FAILURE() << describe(widget) << " is a Tab stop that does not take the focus";
        continue;
      }
      const QImage with = widget->grab().toImage();
      widget->clearFocus();
      if (with == without) {
        ADD_FAILURE() << describe(widget) << " looks the same with the keyboard focus as without";
        failures[widget->metaObject()->className()].insert(scene.name.toStdString());
      }
    }
  }
  summarize("Tab stops that do not show the focus", failures);
}

}  // namespace

namespace {

// Whether `later` comes before `earlier` when reading the screen: wholly
// above it, or beside it on its left.
bool readsBefore(const QRect& later, const QRect& earlier) {
  if (later.bottom() < earlier.top()) return true;
  const bool sameRow = later.top() <= earlier.bottom() && earlier.top() <= later.bottom();
  return sameRow && later.right() < earlier.left() && !earlier.contains(later);
}

}  // namespace

// On the onboarding screens Tab goes the way one reads them: top to bottom,
// left to right within a row.
TEST(SceneAccessibilityTest, TabFollowsTheLayoutOnTheOnboardingScreens) {
  installManualClock();
  int scenesChecked = 0;
  for (const SnapshotScene& scene : snapshotScenes()) {
    if (!scene.name.startsWith(QLatin1String("onboarding-"))) continue;
    SCOPED_TRACE(scene.name.toStdString());
    ++scenesChecked;
    const std::unique_ptr<QWidget> root = scene.make();
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    const std::vector<QWidget*> stops = tabStops(root.get());
    const std::set<QWidget*> isStop(stops.begin(), stops.end());
    QWidget* previous = nullptr;
    for (QWidget* at = root->nextInFocusChain(); at != root.get(); at = at->nextInFocusChain()) {
      if (!isStop.contains(at)) continue;
      const QRect place(at->mapTo(root.get(), QPoint(0, 0)), at->size());
      if (previous) {
        const QRect before(previous->mapTo(root.get(), QPoint(0, 0)), previous->size());
        EXPECT_FALSE(readsBefore(place, before)) << describe(at) << " comes after " << describe(previous);
      }
      previous = at;
    }
  }
  EXPECT_GT(scenesChecked, 5);
}
