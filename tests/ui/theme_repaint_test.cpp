#include "platform/portal/color_scheme.h"
#include "snapshots/snapshot_palette.h"
#include "snapshots/snapshot_scene.h"
#include "tests/support/fake_desktop_portal.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "ui/dashboard/app_shell_view.h"
#include "ui/dashboard/keyboard_shortcut_window.h"
#include "ui/dashboard/sidebar_view.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/kit/paste_safe_text_field.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using TestEnvironment::waitUntil;

constexpr uint kDark = 1;
constexpr uint kLight = 2;

// What the window shows: the offscreen platform's backing store, so a
// widget that was not asked to repaint still shows its old pixels (a
// render() would paint it afresh).
QImage onScreen(QWidget& window) {
  return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Lets the posted update requests run and reach the backing store.
void settle() {
  for (int i = 0; i < 3; ++i) {
    QTest::qWait(10);
    QCoreApplication::processEvents();
  }
}

// Without a focused field, so no text cursor (which blinks) shows.
std::unique_ptr<QWidget> shown(std::unique_ptr<QWidget> widget) {
  widget->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
  if (QWidget* focus = widget->focusWidget()) focus->clearFocus();
  settle();
  return widget;
}

// Pixels whose channels differ by more than `tolerance` (anti-aliasing of
// the same shapes may differ by a step or two), and where they are.
struct Difference {
  int pixels = 0;
  QRect box;
};

Difference compare(const QImage& a, const QImage& b, int tolerance = 2) {
  Difference difference;
  if (a.size() != b.size()) return {a.width() * a.height(), a.rect()};
  for (int y = 0; y < a.height(); ++y) {
    const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = left[x];
      const QRgb q = right[x];
      if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
          std::abs(qBlue(p) - qBlue(q)) > tolerance || std::abs(qAlpha(p) - qAlpha(q)) > tolerance) {
        ++difference.pixels;
        difference.box |= QRect(x, y, 1, 1);
      }
    }
  }
  return difference;
}

// Fails with where the images differ and which widget is painted there;
// both images are kept in the test's temporary folder.
void expectSame(const QImage& actual, const QImage& expected, QWidget& window, const QString& name) {
  const Difference difference = compare(actual, expected);
  if (difference.pixels == 0) return;
  QWidget* culprit = window.childAt(difference.box.center());
  const QString folder = QString::fromStdString(::testing::TempDir());
  actual.save(QDir(folder).filePath(name + QStringLiteral("-actual.png")));
  expected.save(QDir(folder).filePath(name + QStringLiteral("-expected.png")));
  ADD_FAILURE() << difference.pixels << " pixels differ in " << qPrintable(name) << " within ("
                << difference.box.x() << ", " << difference.box.y() << ", " << difference.box.width() << " x "
                << difference.box.height() << "), around a "
                << (culprit ? culprit->metaObject()->className() : window.metaObject()->className())
                << "; images in " << qPrintable(folder);
}

// How the application palette moves with the appearance.
enum class PaletteMode {
  followsAppearance,  // as the snapshot program sets it
  fixed,              // unchanged: only the theme's signal asks for a repaint
};

class ThemeRepaintTest : public ::testing::TestWithParam<PaletteMode> {
 protected:
  void TearDown() override {
    Theme::shared().setAppearanceOverride(std::nullopt);
    QApplication::setPalette(original_);
  }

  void pin(Appearance appearance) {
    Theme::shared().setAppearanceOverride(appearance);
    if (GetParam() == PaletteMode::followsAppearance) QApplication::setPalette(snapshotPalette(Theme::shared()));
    settle();
  }

  QPalette original_ = QApplication::palette();
};

// Each scene built in light and switched to dark shows what the same scene
// built in dark shows, and switched back what it showed before.
TEST_P(ThemeRepaintTest, EverySceneRepaintsInTheOtherAppearanceWithoutBeingRebuilt) {
  // Scenes with timed states (the history row's "Copied") stay as built
  // however slowly the comparison runs.
  installManualClock();
  // The light palette, which the fixed mode keeps throughout.
  Theme::shared().setAppearanceOverride(Appearance::Light);
  QApplication::setPalette(snapshotPalette(Theme::shared()));
  for (const SnapshotScene& scene : snapshotScenes()) {
    SCOPED_TRACE(scene.name.toStdString());
    pin(Appearance::Light);
    const auto widget = shown(scene.make());
    const QImage light = onScreen(*widget);

    pin(Appearance::Dark);
    const QImage flipped = onScreen(*widget);
    EXPECT_GT(compare(flipped, light).pixels, 0);
    {
      const auto fresh = shown(scene.make());
      expectSame(flipped, onScreen(*fresh), *widget, scene.name + QStringLiteral("-dark"));
    }

    pin(Appearance::Light);
    expectSame(onScreen(*widget), light, *widget, scene.name + QStringLiteral("-light"));
  }
}

INSTANTIATE_TEST_SUITE_P(Palettes, ThemeRepaintTest,
                         ::testing::Values(PaletteMode::followsAppearance, PaletteMode::fixed),
                         [](const ::testing::TestParamInfo<PaletteMode>& info) {
                           return std::string(info.param == PaletteMode::fixed ? "PaletteFixed"
                                                                               : "PaletteFollows");
                         });

// The dashboard's shell in its window with a page holding a paste-safe field.
struct Dashboard {
  Dashboard() {
    window.resize(KeyboardShortcutWindow::standardSize);
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    AppShellView::Options options;
    options.supportChat = new SupportChatController();
    options.supportChat->setParent(&window);
    options.makePage = [this](DashboardTab) {
      auto* page = new QWidget;
      auto* column = new QVBoxLayout(page);
      field = new PasteableBoundTextField(QStringLiteral("Add a word or phrase"), page);
      column->addWidget(field);
      column->addStretch();
      return page;
    };
    shell = new AppShellView(std::move(options), &window);
    layout->addWidget(shell);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();
  }

  QImage sidebar() {
    SidebarView* view = shell->sidebar();
    return onScreen(window).copy(QRect(view->mapTo(&window, QPoint()), view->size()));
  }

  KeyboardShortcutWindow window;
  AppShellView* shell = nullptr;
  QPointer<PasteableBoundTextField> field;
};

TEST(DashboardThemeTest, TheOpenWindowFollowsTheDesktopAndKeepsWhatWasTyped) {
  FakeDesktopPortal portal(kLight);
  ASSERT_TRUE(portal.isRegistered());
  ASSERT_TRUE(waitUntil([] { return ColorScheme::shared().isSettled(); }));
  Theme& theme = Theme::shared();
  ASSERT_EQ(theme.appearance(), Appearance::Light);

  Dashboard open;
  ASSERT_TRUE(open.field);
  PasteableTextField* field = open.field->field();
  QTest::keyClicks(field, QStringLiteral("hello world"));
  QTest::keyClick(field, Qt::Key_Left);
  QTest::keyClick(field, Qt::Key_Left);
  ASSERT_EQ(field->text(), QStringLiteral("hello world"));
  ASSERT_EQ(field->cursorPosition(), 9);
  const QImage light = open.sidebar();

  portal.setColorScheme(kDark);
  ASSERT_TRUE(waitUntil([&] { return theme.appearance() == Appearance::Dark; }));
  settle();
  const QImage flipped = open.sidebar();
  EXPECT_GT(compare(flipped, light).pixels, 0);
  {
    Dashboard fresh;
    expectSame(flipped, fresh.sidebar(), open.window, QStringLiteral("dashboard-sidebar-dark"));
  }

  // The same page and field, with the text and the cursor where they were.
  ASSERT_TRUE(open.field);
  EXPECT_EQ(open.field->field(), field);
  EXPECT_EQ(field->text(), QStringLiteral("hello world"));
  EXPECT_EQ(field->cursorPosition(), 9);
}

}  // namespace
