#include "ui/classic/base_onboarding_screen.h"
#include "ui/classic/classic_rows.h"

#include "tests/support/test_environment.h"
#include "ui/kit/theme.h"
#include "ui/setup/setup_cards.h"
#include "ui/setup/setup_style.h"
#include "ui/setup/setup_symbol.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

QString plainTextOf(const QLabel* label) {
  QTextDocument document;
  document.setHtml(label->text());
  return document.toPlainText();
}

// A row shown alone in a window of a known width.
template <typename Row>
void showAtWidth(Row& row, int width) {
  row.resize(width, row.height());
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
}

// The colour the row paints at `point`, over a white page.
QColor paintedAt(QWidget& row, QPoint point) {
  QImage image(row.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  row.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image.pixelColor(point);
}

QColor overWhite(const ColorSpec& spec) {
  const QColor c = SetupStyle::color(spec);
  const double a = c.alphaF();
  return QColor::fromRgbF(static_cast<float>(c.redF() * a + (1 - a)), static_cast<float>(c.greenF() * a + (1 - a)),
                          static_cast<float>(c.blueF() * a + (1 - a)));
}

void expectNear(const QColor& actual, const QColor& expected) {
  EXPECT_NEAR(actual.red(), expected.red(), 3) << actual.name().toStdString() << " vs " << expected.name().toStdString();
  EXPECT_NEAR(actual.green(), expected.green(), 3);
  EXPECT_NEAR(actual.blue(), expected.blue(), 3);
}

}  // namespace

// --- permission row ----------------------------------------------------------------

TEST(ClassicPermissionRow, GrantingSwapsButtonAndCheckMarkAtOnePlaceAndRecolours) {
  PermissionRowView row("mic.fill", "Microphone", "To hear you.", "Grant");
  showAtWidth(row, 480);
  EXPECT_EQ(row.height(), 64);
  EXPECT_EQ(row.titleLabel()->text(), "Microphone");
  EXPECT_EQ(row.actionButton()->text(), "Grant");
  EXPECT_EQ(row.statusIcon()->accessibleName(), "Granted");
  EXPECT_EQ(row.statusIcon()->color(), ColorSpec::ofSystem(SystemColor::Green));

  // The set-up look: button, no check mark, the separator-coloured frame.
  EXPECT_TRUE(row.actionButton()->isVisible());
  EXPECT_FALSE(row.statusIcon()->isVisible());
  EXPECT_EQ(row.borderColor(), ColorSpec::ofSystem(SystemColor::Separator, 0.2));
  EXPECT_EQ(row.fillColor(), ColorSpec::ofSystem(SystemColor::ControlBackground));
  const int rightEdge = 480 - 16;
  EXPECT_EQ(row.actionButton()->geometry().right() + 1, rightEdge);
  EXPECT_EQ(row.actionButton()->width(), 80);

  row.setGranted(true);
  QApplication::processEvents();
  EXPECT_TRUE(row.isGranted);
  EXPECT_FALSE(row.actionButton()->isVisible());
  EXPECT_TRUE(row.statusIcon()->isVisible());
  EXPECT_EQ(row.statusIcon()->geometry().right() + 1, rightEdge);
  EXPECT_EQ(row.statusIcon()->geometry(), QRect(rightEdge - 24, 20, 24, 24));
  EXPECT_EQ(row.borderColor(), ColorSpec::ofSystem(SystemColor::Green, 0.3));
  EXPECT_EQ(row.fillColor(), ColorSpec::ofSystem(SystemColor::Green, 0.05));
  // The fill is what is painted, not only what is reported.
  expectNear(paintedAt(row, QPoint(6, 4)), overWhite(row.fillColor()));

  // Taking it back: the button again, and a green frame rather than the set-up one.
  row.setGranted(false);
  QApplication::processEvents();
  EXPECT_TRUE(row.actionButton()->isVisible());
  EXPECT_FALSE(row.statusIcon()->isVisible());
  EXPECT_EQ(row.borderColor(), ColorSpec::ofSystem(SystemColor::Green, 0.4));
  EXPECT_EQ(row.fillColor(), ColorSpec::ofSystem(SystemColor::ControlBackground));
  expectNear(paintedAt(row, QPoint(6, 4)), overWhite(row.fillColor()));
}

TEST(ClassicPermissionRow, WritingTheFlagDirectlyChangesNothingShown) {
  PermissionRowView row("mic.fill", "Microphone", "To hear you.", "Grant");
  showAtWidth(row, 480);
  row.isGranted = true;
  QApplication::processEvents();
  EXPECT_TRUE(row.actionButton()->isVisible());
  EXPECT_FALSE(row.statusIcon()->isVisible());
  EXPECT_EQ(row.borderColor(), ColorSpec::ofSystem(SystemColor::Separator, 0.2));
}

// --- key rows ----------------------------------------------------------------------------

TEST(ClassicKeyRows, KeyNamesGiveTheButtonTitleAndTheSubtitlesSecondRun) {
  HotkeyRowView hotkey;
  StickyKeyRowView sticky;
  EXPECT_EQ(hotkey.height(), 52);
  EXPECT_EQ(sticky.height(), 52);
  // Before any name: the push-to-talk button names Fn, the hands-free one says "Set".
  EXPECT_EQ(hotkey.actionButton()->text(), "Change (Fn)");
  EXPECT_EQ(sticky.actionButton()->text(), "Set");
  EXPECT_EQ(hotkey.titleLabel()->text(), "Push-to-talk Mode");
  EXPECT_EQ(sticky.titleLabel()->text(), "Hands-free Mode");
  EXPECT_EQ(hotkey.borderColor(), ColorSpec::ofSystem(SystemColor::Separator, 0.15));

  const QString pttSentence = "This is your push-to-talk key. Press to Talk. Release to Type. ";
  const QString handsFreeSentence = "This is your hands-free toggle. Press to start. Press again to stop. ";
  struct Case {
    const char* label;
    std::function<void()> set;
    QWidget* row;
    QString button;
    QString subtitle;
  };
  const auto labelOf = [&](QWidget* row) {
    return row == &hotkey ? hotkey.subtitleLabel() : sticky.subtitleLabel();
  };
  const auto buttonOf = [&](QWidget* row) {
    return row == &hotkey ? hotkey.actionButton() : sticky.actionButton();
  };
  for (const Case& c : {
           Case{"ptt X", [&] { hotkey.setKeyName("X"); }, &hotkey, "Change (X)", pttSentence + "Current hotkey: X"},
           // The push-to-talk row takes an empty name as it is.
           Case{"ptt empty", [&] { hotkey.setKeyName(""); }, &hotkey, "Change ()", pttSentence + "Current hotkey: "},
           Case{"ptt markup", [&] { hotkey.setKeyName("<b>&"); }, &hotkey, "Change (<b>&)",
                pttSentence + "Current hotkey: <b>&"},
           Case{"hf none", [&] { sticky.setKeyName(std::nullopt); }, &sticky, "Change (Fn)",
                handsFreeSentence + "Current hotkey: Fn"},
           Case{"hf empty", [&] { sticky.setKeyName(QString()); }, &sticky, "Change (Fn)",
                handsFreeSentence + "Current hotkey: Fn"},
           Case{"hf Right Ctrl", [&] { sticky.setKeyName("Right Ctrl"); }, &sticky, "Change (Right Ctrl)",
                handsFreeSentence + "Current hotkey: Right Ctrl"},
       }) {
    SCOPED_TRACE(c.label);
    c.set();
    EXPECT_EQ(buttonOf(c.row)->text(), c.button);
    EXPECT_EQ(plainTextOf(labelOf(c.row)), c.subtitle);
  }
  // The hands-free subtitle keeps wrapping; the push-to-talk one never did.
  EXPECT_TRUE(sticky.subtitleLabel()->wordWrap());
  EXPECT_FALSE(hotkey.subtitleLabel()->wordWrap());
}

TEST(ClassicKeyRows, TheCurrentKeyRunIsBoldInTheLabelColourOfTheCurrentAppearance) {
  Theme::shared().setAppearanceOverride(Appearance::Light);
  HotkeyRowView row;
  row.setKeyName("F5");
  const auto boldRunColour = [&] {
    QTextDocument document;
    document.setHtml(row.subtitleLabel()->text());
    QTextCursor cursor = document.find("Current hotkey: F5");
    EXPECT_FALSE(cursor.isNull());
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(cursor.charFormat().font().pixelSize(), 13);
    return cursor.charFormat().foreground().color();
  };
  EXPECT_EQ(boldRunColour(), SetupStyle::color(SetupStyle::system(SystemColor::Label)));
  const QColor light = boldRunColour();

  Theme::shared().setAppearanceOverride(Appearance::Dark);
  EXPECT_EQ(boldRunColour(), SetupStyle::color(SetupStyle::system(SystemColor::Label)));
  EXPECT_NE(boldRunColour(), light);
  Theme::shared().setAppearanceOverride(std::nullopt);
}

TEST(ClassicRows, AClickRunsTheCallbackSetAtClickTimeAndNothingWithoutOne) {
  PermissionRowView permission("mic.fill", "Microphone", "To hear you.", "Grant");
  HotkeyRowView hotkey;
  StickyKeyRowView sticky;
  struct Case {
    const char* label;
    QPushButton* button;
    std::function<void()>* onAction;
  };
  for (const Case& c : {Case{"permission", permission.actionButton(), &permission.onAction},
                        Case{"hotkey", hotkey.actionButton(), &hotkey.onAction},
                        Case{"sticky", sticky.actionButton(), &sticky.onAction}}) {
    SCOPED_TRACE(c.label);
    c.button->click();  // nothing set: nothing happens
    int first = 0;
    int second = 0;
    *c.onAction = [&] { ++first; };
    *c.onAction = [&] { ++second; };
    c.button->click();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    *c.onAction = nullptr;
    c.button->click();
    EXPECT_EQ(second, 1);
  }
}

// --- base screen -----------------------------------------------------------------------

namespace {

class ClassicTestScreen : public BaseOnboardingScreen {
 public:
  explicit ClassicTestScreen(bool back = false) : back_(back) {}
  QString screenId() const override { return "test"; }
  QString displayName() const override { return "Test"; }
  bool canGoBack() const override { return back_; }

  int setups = 0;
  bool headerPlacedAtSetup = false;
  bool containerPlacedAtSetup = false;

 protected:
  void setupContent() override {
    ++setups;
    headerPlacedAtSetup = brandingHeader()->parentWidget() == this && layout() &&
                          layout()->indexOf(brandingHeader()) >= 0;
    containerPlacedAtSetup = contentContainer()->parentWidget() == this && layout()->indexOf(contentContainer()) >= 0;
    auto* inside = new QVBoxLayout(contentContainer());
    inside->addWidget(new QLabel("content"));
  }

 private:
  bool back_;
};

}  // namespace

TEST(ClassicBaseScreen, ActionsRunOnlyWhereTheContractAllows) {
  struct Case {
    const char* label;
    bool canGoBack;
    bool setActions;
    int completes;
    int backs;
  };
  for (const Case& c : {Case{"base, no actions", false, false, 0, 0}, Case{"base, actions", false, true, 1, 0},
                        Case{"back offered, none set", true, false, 0, 0},
                        Case{"back offered, set", true, true, 1, 1}}) {
    SCOPED_TRACE(c.label);
    ClassicTestScreen screen(c.canGoBack);
    int completes = 0;
    int backs = 0;
    int skips = 0;
    if (c.setActions) {
      screen.setOnComplete([&] { ++completes; });
      screen.setOnBack([&] { ++backs; });
      screen.setOnSkip([&] { ++skips; });
    }
    screen.proceedToNext();
    screen.goBack();
    EXPECT_EQ(completes, c.completes);
    EXPECT_EQ(backs, c.backs);
    EXPECT_EQ(skips, 0) << "nothing in the base skips";
    // The contract's defaults.
    EXPECT_TRUE(screen.canProceed());
    screen.willAppear();
    screen.willDisappear();
    EXPECT_EQ(completes, c.completes);
  }
}

TEST(ClassicBaseScreen, ContentIsSetUpOnceAfterHeaderAndContainerArePlaced) {
  ClassicTestScreen screen;
  EXPECT_EQ(screen.setups, 0) << "nothing is built before the view is asked for";
  QWidget* view = screen.view();
  EXPECT_EQ(view, &screen);
  screen.view();
  EXPECT_EQ(screen.setups, 1);
  EXPECT_TRUE(screen.headerPlacedAtSetup);
  EXPECT_TRUE(screen.containerPlacedAtSetup);

  screen.resize(800, 600);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  screen.view();
  EXPECT_EQ(screen.setups, 1);

  const QRect header = screen.brandingHeader()->geometry();
  EXPECT_EQ(header.top(), 40);
  EXPECT_EQ(header.height(), 70);
  EXPECT_NEAR(header.center().x(), 400, 1);
  EXPECT_LT(header.width(), 800) << "the header is as wide as its content";
  EXPECT_EQ(screen.contentContainer()->geometry(), QRect(0, 40 + 70 + 30, 800, 600 - 140));
}
