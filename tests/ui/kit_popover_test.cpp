/*
 * Checks a popup that hangs from an anchor widget, first as plain placement arithmetic on an
 * invented screen, then with real popups. PopoverHost supplies the window, the anchor, the content
 * and a closing callback; a test opens the popup, ends it in some way and reads back what the
 * callback recorded. Two things must hold at each ending: the owner hears of it exactly once, and
 * the popup object is deleted.
 */
#include "tests/support/test_environment.h"
#include "ui/kit/anchored_popover.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

TEST(AnchoredPopoverPlacementTest, HangsCentredUnderTheAnchorAndStaysOnTheScreen) {
  const QRect screen(0, 0, 1000, 800);
  const QSize popup(200, 100);
  struct Case {
    const char* name;
    QRect anchor;
    QPoint expected;
  };
  // An anchor at x 400, 26 wide, has its integer centre at 412, so a popup 200 wide starts at 312.
  // At x 10 the same sum gives 22 - 100 = -78, held to 0; at x 960 it gives 872, whose right end
  // would be 1072, so it is held to 800. An anchor ending at 766 leaves less than the popup's
  // height of 100 above the screen's end at 800, so the popup goes above.
  const Case cases[] = {
      {"centred below", QRect(400, 100, 26, 26), QPoint(412 - 100, 126 + AnchoredPopover::kGap)},
      {"held at the left edge", QRect(10, 100, 26, 26), QPoint(0, 126 + AnchoredPopover::kGap)},
      {"held at the right edge", QRect(960, 100, 26, 26), QPoint(800, 126 + AnchoredPopover::kGap)},
      {"above when no room below", QRect(400, 740, 26, 26), QPoint(312, 740 - AnchoredPopover::kGap - 100)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnchoredPopover::placement(c.anchor, popup, screen), c.expected) << c.name;
  }
  // No room above either: below, where the anchor is.
  EXPECT_EQ(AnchoredPopover::placement(QRect(400, 50, 26, 720), QSize(200, 100), screen).y(),
            770 + AnchoredPopover::kGap);
}

namespace {

// A window with an anchor button and another control, and a popup content
// holding a field and a button that dismisses.
class PopoverHost {
 public:
  PopoverHost() {
    window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    anchor = new QPushButton(QStringLiteral("Anchor"));
    elsewhere = new QPushButton(QStringLiteral("Elsewhere"));
    column->addWidget(anchor);
    column->addWidget(elsewhere);
    // The stretch keeps both buttons at the top and the window's lower part empty, which the
    // outside press relies on.
    column->addStretch();
    window->resize(400, 300);
    window->show();
    processEvents();
  }

  // Each call builds new content and points `field`, `save` and `popover` at it.
  AnchoredPopover* open() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    field = new QLineEdit;
    save = new QPushButton(QStringLiteral("Save"));
    column->addWidget(field);
    column->addWidget(save);
    // Set before the call, because `open` can run the callback before it returns, as it does for a
    // null anchor; set afterwards, this would overwrite the callback's false.
    opened = true;
    popover = AnchoredPopover::open(anchor, content, [this] {
      opened = false;
      ++closings;
    });
    // With the popover as receiver, the connection ends when the popover is deleted.
    QObject::connect(save, &QPushButton::clicked, popover, &AnchoredPopover::dismiss);
    processEvents();
    return popover;
  }

  std::unique_ptr<QWidget> window;
  QPushButton* anchor = nullptr;
  QPushButton* elsewhere = nullptr;
  QLineEdit* field = nullptr;
  QPushButton* save = nullptr;
  // A QPointer turns null when the popover is deleted, so tests can ask whether it is gone without
  // touching freed memory.
  QPointer<AnchoredPopover> popover;
  bool opened = false;
  int closings = 0;
};

}  // namespace

TEST(AnchoredPopoverTest, OpensAsAPopupAtTheAnchorsBottomEdge) {
  PopoverHost host;
  AnchoredPopover* popover = host.open();
  ASSERT_NE(popover, nullptr);
  EXPECT_TRUE(popover->isVisible());
  EXPECT_EQ(popover->windowType(), Qt::Popup);
  EXPECT_EQ(popover->anchor(), host.anchor);
  const QPoint anchorBottom = host.anchor->mapToGlobal(QPoint(0, host.anchor->height()));
  EXPECT_EQ(popover->geometry().top(), anchorBottom.y() + AnchoredPopover::kGap);
  // Integer centres of an odd and an even width can lie a pixel apart, hence the tolerance of 1.
  EXPECT_NEAR(popover->geometry().center().x(), host.anchor->mapToGlobal(host.anchor->rect().center()).x(), 1);
}

// Every way the popup ends tells its owner once, and the popup goes.
TEST(AnchoredPopoverTest, EveryWayOfClosingClearsTheOwnersStateOnce) {
  struct Case {
    const char* name;
    std::function<void(PopoverHost&)> close;
  };
  const Case cases[] = {
      {"Escape in the field", [](PopoverHost& h) { QTest::keyClick(h.field, Qt::Key_Escape); }},
      // Through the window system, as a real press arrives: in the window's
      // far corner, clear of the popup.
      {"a press outside",
       [](PopoverHost& h) {
         const QPoint corner(h.window->width() - 4, h.window->height() - 4);
         // A failed ASSERT here leaves only this lambda; the loop's own checks still run.
         ASSERT_FALSE(h.popover->geometry().contains(h.window->mapToGlobal(corner)));
         QTest::mouseClick(h.window->windowHandle(), Qt::LeftButton, {}, corner);
       }},
      {"the content's Save", [](PopoverHost& h) { h.save->click(); }},
      {"the anchor hidden", [](PopoverHost& h) { h.anchor->hide(); }},
      {"the anchor deleted", [](PopoverHost& h) {
         delete h.anchor;
         // The loop looks at `anchor` again after closing, so the deleted pointer must be cleared.
         h.anchor = nullptr;
       }},
  };
  for (const Case& c : cases) {
    // A new host for each case starts `closings` at 0.
    PopoverHost host;
    host.open();
    ASSERT_TRUE(host.opened) << c.name;
    ASSERT_TRUE(host.popover) << c.name;
    EXPECT_EQ(QApplication::activePopupWidget(), host.popover.data()) << c.name;
    c.close(host);
    // The popup may be deleted in a later turn of the event loop, so this waits for it.
    EXPECT_TRUE(waitUntil([&] { return host.popover.isNull(); })) << c.name;
    EXPECT_FALSE(host.opened) << c.name;
    EXPECT_EQ(host.closings, 1) << c.name;
    // A later dismiss or hide of the anchor reports nothing more.
    if (host.anchor && host.anchor->isVisible()) host.anchor->hide();
    processEvents();
    EXPECT_EQ(host.closings, 1) << c.name;
  }
}

TEST(AnchoredPopoverTest, AWindowClosedUnderThePopupStillReportsItAndNoAnchorOpensNothing) {
  {
    PopoverHost host;
    host.open();
    // Deletes the anchor along with its window. No events are processed before the checks, so the
    // popup must be gone and reported by the time this returns.
    host.window.reset();
    EXPECT_TRUE(host.popover.isNull());
    EXPECT_EQ(host.closings, 1);
  }
  int closings = 0;
  QPointer<QWidget> content = new QWidget;
  // Without an anchor, `open` still takes over the content: it returns null, reports one closing
  // and deletes the content, all before returning. An owner that had marked itself open is thus
  // reset.
  EXPECT_EQ(AnchoredPopover::open(nullptr, content, [&] { ++closings; }), nullptr);
  EXPECT_EQ(closings, 1);
  EXPECT_TRUE(content.isNull());
}
