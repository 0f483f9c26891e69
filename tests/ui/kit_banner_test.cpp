/*
 * Checks the banner widget and its code chip: which parts appear for a given content, how they are
 * laid out, which colours they take and what a click or a hover does. Tests describe a banner
 * through its content and get it back from a helper already sized and laid out without being put
 * on screen, so geometry can be read straight away. Mouse and hover events are sent to the widgets
 * themselves, so the real pointer plays no part. One test changes the shared theme and has to
 * restore it afterwards.
 */
#include "ui/kit/banner.h"
#include "ui/kit/theme.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::unique_ptr<ZovedBanner> shown(ZovedBanner::Content content, int width = 640) {
  auto banner = std::make_unique<ZovedBanner>(std::move(content));
  // With this attribute show() still lays the banner out and makes its children count as visible,
  // but no window appears on the screen.
  banner->setAttribute(Qt::WA_DontShowOnScreen);
  // Uses the wrapped height at this width where the banner has one. Qt answers -1 for a widget
  // whose height does not depend on its width, and the size hint is taken instead.
  banner->resize(width, banner->heightForWidth(width) > 0 ? banner->heightForWidth(width) : banner->sizeHint().height());
  banner->show();
  // Pending layout work is done here, before any test reads positions.
  QCoreApplication::processEvents();
  return banner;
}

// Sends the event directly to the widget, which takes effect before the call returns and does not
// depend on where the real pointer is.
void hover(QWidget* widget, bool inside) {
  if (inside) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(widget, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
  }
}

}  // namespace

TEST(Banner, OnlySeverityIconAndMessageShowTheTileAndMessageAlone) {
  const auto banner = shown({.severity = ZovedBannerSeverity::warning,
                             .icon = "exclamationmark.triangle.fill",
                             .message = QStringLiteral("Heads up.")});
  EXPECT_EQ(banner->iconTile()->size(), QSize(30, 30));
  EXPECT_EQ(banner->iconTile()->symbol(), SymbolName("exclamationmark.triangle.fill"));
  EXPECT_EQ(banner->messageText()->text(), QStringLiteral("Heads up."));
  // Parts that the content does not ask for are never created, so the accessors return null
  // instead of a hidden widget.
  EXPECT_EQ(banner->titleText(), nullptr);
  EXPECT_EQ(banner->codeChip(), nullptr);
  EXPECT_TRUE(banner->actionRow().empty());
}

// Each outline button needs both its title and its action; the close
// button needs only onDismiss; the chip only a highlight.
TEST(Banner, ElementRules) {
  const auto act = [] {};
  struct Case {
    const char* name;
    ZovedBanner::Content content;
    // The expected flags name the secondary button before the primary one, while the content in
    // each case lists the primary pair first.
    bool secondary, primary, close, chip;
  };
  const Case cases[] = {
      {"primary title without action", {.message = QStringLiteral("m"), .primaryTitle = QStringLiteral("Go")}, false,
       false, false, false},
      {"primary action without title", {.message = QStringLiteral("m"), .primaryAction = act}, false, false, false, false},
      {"secondary title without action", {.message = QStringLiteral("m"), .secondaryTitle = QStringLiteral("Later")},
       false, false, false, false},
      {"secondary action without title", {.message = QStringLiteral("m"), .secondaryAction = act}, false, false, false,
       false},
      {"both pairs", {.message = QStringLiteral("m"), .primaryTitle = QStringLiteral("Go"), .primaryAction = act,
                      .secondaryTitle = QStringLiteral("Later"), .secondaryAction = act},
       true, true, false, false},
      {"dismiss only", {.message = QStringLiteral("m"), .onDismiss = act}, false, false, true, false},
      {"highlight without action", {.message = QStringLiteral("m"), .highlight = QStringLiteral("CODE")}, false, false,
       false, true},
      {"chip action without highlight", {.message = QStringLiteral("m"), .onHighlightTap = act}, false, false, false,
       false},
  };
  for (const Case& c : cases) {
    // The case's content is copied into the call, so the table stays intact.
    const auto banner = shown(c.content);
    // A pointer that is not null means the part exists. The half-filled pairs in the table must
    // leave it null.
    EXPECT_EQ(banner->secondaryButton() != nullptr, c.secondary) << c.name;
    EXPECT_EQ(banner->primaryButton() != nullptr, c.primary) << c.name;
    EXPECT_EQ(banner->closeButton() != nullptr, c.close) << c.name;
    EXPECT_EQ(banner->codeChip() != nullptr, c.chip) << c.name;
  }
}

TEST(Banner, SecondaryLeftOfPrimaryAndCloseRightmostEachRunningItsOwnAction) {
  // The actions capture this string by reference and append their names to it. It is declared
  // before the banner so that it outlives them.
  std::string ran;
  const auto banner = shown({.severity = ZovedBannerSeverity::error,
                             .icon = "exclamationmark.circle.fill",
                             .title = QStringLiteral("Microphone unavailable"),
                             .message = QStringLiteral("Zoved cannot hear the selected microphone. ").repeated(6),
                             .highlight = QStringLiteral("E-42"),
                             .primaryTitle = QStringLiteral("Open Settings"),
                             .primaryAction = [&] { ran += "primary "; },
                             .secondaryTitle = QStringLiteral("Retry"),
                             .secondaryAction = [&] { ran += "secondary "; },
                             .onDismiss = [&] { ran += "dismiss "; }});
  const auto row = banner->actionRow();
  ASSERT_EQ(row.size(), 3U);
  EXPECT_EQ(row[0], banner->secondaryButton());
  EXPECT_EQ(row[1], banner->primaryButton());
  EXPECT_EQ(row[2], banner->closeButton());
  // In Qt the right edge of a rectangle is its last pixel column, left + width - 1, so a strict
  // comparison means the two buttons share no column.
  EXPECT_LT(row[0]->geometry().right(), row[1]->geometry().left());
  EXPECT_LT(row[1]->geometry().right(), row[2]->geometry().left());
  // Only direct children are compared, as their positions share the banner's coordinates. The
  // check covers the text column and the icon as well as the buttons.
  for (QWidget* child : banner->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child != row[2] && child->isVisible()) {
      EXPECT_LE(child->geometry().right(), row[2]->geometry().left());
    }
  }
  EXPECT_EQ(banner->secondaryButton()->text(), QStringLiteral("Retry"));
  EXPECT_EQ(banner->closeButton()->toolTip(), QStringLiteral("Dismiss"));
  // Clicked from left to right, so the order of the names in the string proves both the layout and
  // which action each button runs. The dismissal comes last.
  for (QAbstractButton* button : row) QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(ran, "secondary primary dismiss ");

  // A long message wraps whole; the title, message and chip stack in that
  // order, and the icon tile stays centred against them.
  const QLabel* message = banner->messageText();
  // At least the height needed to wrap the whole text at the present width, so no line is cut off.
  EXPECT_GE(message->height(), message->heightForWidth(message->width()));
  EXPECT_LT(banner->titleText()->geometry().bottom(), message->geometry().top());
  // The bottom edge is the last pixel row: a message that ends on row 99 requires the chip to
  // start at row 107 or lower, which leaves seven clear rows between them.
  EXPECT_LE(message->geometry().bottom() + 8, banner->codeChip()->geometry().top());
  const int columnCentre = (banner->titleText()->geometry().top() + banner->codeChip()->geometry().bottom()) / 2;
  // The centre is worked out in whole pixels, so a difference of up to two is accepted.
  EXPECT_NEAR(banner->iconTile()->geometry().center().y(), columnCentre, 2);
}

TEST(Banner, PromoAccentIsDarkerAmberInTheLightAppearance) {
  // The accent is a specification and not a fixed colour. The theme turns it into amber for the
  // current appearance at each call, so the same value gives two results below.
  const ColorSpec accent = bannerColors(ZovedBannerSeverity::promo).accent;
  Theme::shared().setAppearanceOverride(Appearance::Light);
  EXPECT_EQ(Theme::shared().color(accent), QColor(0xB3, 0x7A, 0x00));
  Theme::shared().setAppearanceOverride(Appearance::Dark);
  EXPECT_EQ(Theme::shared().color(accent), QColor(0xFE, 0xC0, 0x07));

  const auto banner = shown({.severity = ZovedBannerSeverity::promo,
                             .icon = "gift.fill",
                             .message = QStringLiteral("Two months free."),
                             .highlight = QStringLiteral("ZOVED"),
                             .highlightIcon = SymbolName("doc.on.doc")});
  // The parts are compared by their specification, before the theme resolves it, so these checks
  // hold in either appearance. The tile's fill is the accent at 18 percent opacity.
  EXPECT_EQ(banner->iconTile()->color(), accent);
  EXPECT_EQ(banner->iconTile()->tile()->fill, accent.at(0.18));
  EXPECT_EQ(banner->codeChip()->iconView()->color(), accent);
  // The theme is shared by the whole process, so an override left in place would carry over into
  // later tests.
  Theme::shared().setAppearanceOverride(std::nullopt);
}

TEST(BannerCodeChip, AClickableChipDeepensUnderThePointerAndRunsItsAction) {
  // Declared before the banner because the chip's action keeps a reference to it.
  int taps = 0;
  const auto banner = shown({.message = QStringLiteral("Use the code."),
                             .highlight = QStringLiteral("ZOVED-2026"),
                             .highlightIcon = SymbolName("doc.on.doc"),
                             .onHighlightTap = [&] { ++taps; }});
  ZovedBannerCodeChip* chip = banner->codeChip();
  ASSERT_NE(chip, nullptr);
  EXPECT_TRUE(chip->isClickable());
  EXPECT_EQ(chip->cursor().shape(), Qt::PointingHandCursor);
  // Opacity goes from 0.14 at rest to 0.22 under the pointer and must return to exactly the
  // resting value once the pointer leaves.
  EXPECT_DOUBLE_EQ(chip->fillOpacity(), 0.14);
  hover(chip, true);
  EXPECT_TRUE(chip->hovering());
  EXPECT_DOUBLE_EQ(chip->fillOpacity(), 0.22);
  hover(chip, false);
  EXPECT_DOUBLE_EQ(chip->fillOpacity(), 0.14);
  QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
  EXPECT_EQ(taps, 1);
  // The owner swaps the symbol once it has copied the code.
  chip->setIcon("checkmark.circle.fill");
  EXPECT_EQ(chip->iconView()->symbol(), SymbolName("checkmark.circle.fill"));
}

TEST(BannerCodeChip, WithoutAnActionItsTextIsSelectableAndItNeverHighlights) {
  // With neither an action nor an icon in the content, the chip is plain text: no icon view, no
  // pointing hand and no hover state.
  const auto banner = shown({.message = QStringLiteral("Quote this."), .highlight = QStringLiteral("REF 1")});
  ZovedBannerCodeChip* chip = banner->codeChip();
  ASSERT_NE(chip, nullptr);
  EXPECT_FALSE(chip->isClickable());
  EXPECT_EQ(chip->iconView(), nullptr);
  // Qt sets this attribute when a widget is given a cursor of its own, so its absence shows that
  // the chip keeps the inherited one.
  EXPECT_FALSE(chip->testAttribute(Qt::WA_SetCursor));
  EXPECT_TRUE(chip->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(chip->textLabel()->text(), QStringLiteral("REF 1"));
  hover(chip, true);
  // The enter event did reach the chip, but without an action it must leave both the hover flag
  // and the resting opacity alone.
  EXPECT_FALSE(chip->hovering());
  EXPECT_DOUBLE_EQ(chip->fillOpacity(), 0.14);
}
