/*
 * Checks how a sheet over a parent window ends: once, with one response and one run of its
 * completion, whichever way it was closed. A fixture holds the parent, a second window and the
 * sheet, and counts completions and clicks on the parent's button. Each test presents the sheet,
 * sends it or its surroundings mouse and key events, then compares the counters with the sheet's
 * own state.
 */
#include "ui/kit/sheet.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

// A parent window with a button, and a sheet with a field and a button.
struct SheetFixture {
  // Members are initialised in this order, so the parent has to come before its button and the
  // sheet before its field.
  std::unique_ptr<QWidget> parent = std::make_unique<QWidget>();
  QPushButton* parentButton = new QPushButton(QStringLiteral("Behind"), parent.get());
  std::unique_ptr<QWidget> otherWindow = std::make_unique<QWidget>();
  ZovedSheet* sheet = new ZovedSheet;
  QLineEdit* field = new QLineEdit(sheet);
  int completions = 0;
  int parentClicks = 0;

  SheetFixture() {
    parent->resize(600, 400);
    parent->show();
    otherWindow->resize(100, 100);
    otherWindow->move(900, 700);
    otherWindow->show();
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(field);
    sheet->resize(300, 200);
    // The lambda keeps the fixture's address, so the fixture must stay in place; its unique_ptr
    // members and destructor already rule out copies and moves.
    QObject::connect(parentButton, &QPushButton::clicked, [this] { ++parentClicks; });
  }
  // The body runs before the members are released, so the sheet goes before the parent window and
  // cannot be deleted a second time as its child.
  ~SheetFixture() { delete sheet; }

  void present() {
    sheet->present(parent.get(), [this] { ++completions; });
  }
};

}  // namespace

TEST(ZovedSheet, WithoutAParentNothingShowsAndTheCompletionNeverRuns) {
  SheetFixture f;
  f.sheet->present(nullptr, [&] { ++f.completions; });
  EXPECT_FALSE(f.sheet->isVisible());
  EXPECT_FALSE(f.sheet->isPresented());
  // Ending a sheet that was never presented must not run the completion either.
  f.sheet->endSheet(1);
  EXPECT_EQ(f.completions, 0);
}

TEST(ZovedSheet, EndsOnceWithItsResponseHoweverItEnds) {
  const struct {
    const char* how;
    std::function<void(SheetFixture&)> end;
    int response;
  } cases[] = {
      {"end OK", [](SheetFixture& f) { f.sheet->endSheet(1); }, 1},
      {"end cancel", [](SheetFixture& f) { f.sheet->endSheet(0); }, 0},
      {"window closed", [](SheetFixture& f) { f.sheet->close(); }, 0},
      {"press on the parent", [](SheetFixture& f) { QTest::mouseClick(f.parentButton, Qt::LeftButton); }, 0},
      {"press in another window", [](SheetFixture& f) { QTest::mouseClick(f.otherWindow.get(), Qt::LeftButton); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    SheetFixture f;
    f.present();
    ASSERT_TRUE(f.sheet->isVisible());
    EXPECT_EQ(f.sheet->sheetParent(), f.parent.get());
    c.end(f);
    // The test runs no event loop in between, so the sheet has to be hidden and its completion
    // done when the call or click returns.
    EXPECT_FALSE(f.sheet->isVisible());
    EXPECT_FALSE(f.sheet->isPresented());
    EXPECT_EQ(f.sheet->result(), c.response);
    EXPECT_EQ(f.completions, 1);
    // Nothing more ends it twice.
    f.sheet->endSheet(1);
    QTest::mouseClick(f.parentButton, Qt::LeftButton);
    EXPECT_EQ(f.completions, 1);
  }
}

TEST(ZovedSheet, APressOutsideStillReachesItsTarget) {
  SheetFixture f;
  f.present();
  QTest::mouseClick(f.parentButton, Qt::LeftButton);
  EXPECT_EQ(f.parentClicks, 1);
  EXPECT_EQ(f.completions, 1);
}

TEST(ZovedSheet, PressesInsideAndKeysThatUsuallyEndADialogDoNot) {
  SheetFixture f;
  f.present();
  QTest::mouseClick(f.field, Qt::LeftButton);
  QTest::mouseClick(f.sheet, Qt::LeftButton);
  // A right press on the parent leaves the sheet open, unlike the left press in the other tests.
  QTest::mouseClick(f.parentButton, Qt::RightButton);
  QTest::keyClick(f.field, Qt::Key_Return);
  QTest::keyClick(f.field, Qt::Key_Escape);
  EXPECT_TRUE(f.sheet->isPresented());
  EXPECT_EQ(f.completions, 0);
}

TEST(ZovedSheet, PresentingAgainKeepsOneWatch) {
  SheetFixture f;
  f.present();
  // A second watch for outside presses would show as a second completion after the single click
  // below.
  f.present();
  QTest::mouseClick(f.parentButton, Qt::LeftButton);
  EXPECT_EQ(f.completions, 1);
  EXPECT_FALSE(f.sheet->isPresented());
}

TEST(ZovedSheet, AnOwnerMayReleaseTheSheetInItsCompletion) {
  SheetFixture f;
  QPointer<ZovedSheet> held = f.sheet;
  f.sheet->present(f.parent.get(), [&] {
    // The completion runs inside the sheet's own code, so the sheet may only be released later,
    // not deleted on the spot.
    held->deleteLater();
    held = nullptr;
  });
  QTest::mouseClick(f.parentButton, Qt::LeftButton);
  // Deferred deletes normally wait for the event loop, which this test does not run, so they are
  // carried out here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(held, nullptr);
  f.sheet = nullptr;  // gone with deleteLater
}
