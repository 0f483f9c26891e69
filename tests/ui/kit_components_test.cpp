#include "tests/support/opened_links.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const QColor kBrand(0xFE, 0xC0, 0x07);

// Lays out and shows `widget` off screen at `width`.
void showAt(QWidget& widget, int width) {
  widget.resize(width, widget.sizeHint().height());
  widget.setAttribute(Qt::WA_DontShowOnScreen);
  widget.show();
  QCoreApplication::processEvents();
}

enum class Mode { off, listen, hold };

QString modeTitle(const Mode& mode) {
  switch (mode) {
    case Mode::off: return QStringLiteral("Off");
    case Mode::listen: return QStringLiteral("Listen");
    case Mode::hold: return QStringLiteral("Hold to talk");
  }
  return {};
}

}  // namespace

TEST(LearnMoreLink, WithoutAnAddressIsExactlyTheText) {
  for (const QString& text : {QString(), QStringLiteral("Plain"), QStringLiteral("  spaced <b>not bold</b>\nnext  ")}) {
    EXPECT_EQ(withLearnMoreLink(text, std::nullopt, kBrand), text);
  }
  LearnMoreLabel label(QStringLiteral("a <i>b</i>"), std::nullopt, TypeToken::micro, colorSpec(ColorToken::textTertiary));
  EXPECT_EQ(label.text(), QStringLiteral("a <i>b</i>"));
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

TEST(LearnMoreLink, WithAnAddressAppendsTwoSpacesAndABrandLinkWhileTheTextStaysPlain) {
  const QUrl url(QStringLiteral("https://example.com/help?topic=a&b=\"c\""));
  const QString html = withLearnMoreLink(QStringLiteral("Use <b> & more"), url, kBrand);
  // The description's markup is shown, not interpreted; the address cannot
  // break out of its attribute.
  EXPECT_TRUE(html.contains(QStringLiteral("Use &lt;b&gt; &amp; more  <a href=\"")));
  EXPECT_TRUE(html.contains(QStringLiteral("https://example.com/help?topic=a&amp;b=%22c%22\"")));
  EXPECT_TRUE(html.contains(QStringLiteral(">Learn more</a>")));
  EXPECT_TRUE(html.contains(kBrand.name(QColor::HexArgb)));
  EXPECT_TRUE(html.contains(QStringLiteral("white-space: pre-wrap")));

  LearnMoreLabel label(QStringLiteral("Sends usage data."), url, TypeToken::micro, colorSpec(ColorToken::textTertiary));
  EXPECT_EQ(label.textFormat(), Qt::RichText);
  EXPECT_TRUE(label.textInteractionFlags() & Qt::LinksAccessibleByMouse);
  EXPECT_FALSE(label.openExternalLinks());  // the label opens its own address, not the link text
}

namespace {

// Stands in for the desktop's handler of https addresses.
}  // namespace

TEST(LearnMoreLink, TheLinkOpensTheGivenAddressWhateverTheLinkTextSays) {
  OpenedLinks opened;
  const QUrl url(QStringLiteral("https://example.com/help"));
  LearnMoreLabel label(QStringLiteral("Explains."), url, TypeToken::micro, colorSpec(ColorToken::textTertiary));
  Q_EMIT label.linkActivated(QStringLiteral("https://elsewhere.example/"));
  EXPECT_EQ(opened.urls, QList<QUrl>{url});
}

TEST(Clickable, ShowsThePointingHandOverTheWidget) {
  QWidget widget;
  EXPECT_FALSE(widget.testAttribute(Qt::WA_SetCursor));
  makeClickable(&widget);
  EXPECT_EQ(widget.cursor().shape(), Qt::PointingHandCursor);
}

// A window holding a plain button, a kit button after it and a clickable
// card after that, shown and active.
struct FocusFixture {
  FocusFixture() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(button);
    layout->addWidget(card);
    card->setFixedSize(120, 40);
    // Named first: the interface a name change makes gives way to the button's.
    card->setAccessibleName(QStringLiteral("Transcript"));
    makeClickable(button);
    makeClickable(card, [this] { ++cardPresses; });
    QObject::connect(button, &QAbstractButton::clicked, [this] { ++buttonClicks; });
    window.show();
    exposed = QTest::qWaitForWindowExposed(&window);
    window.activateWindow();
    active = exposed && QTest::qWaitForWindowActive(&window);
  }

  QWidget window;
  QWidget* before = new OutlinedTextButton(QStringLiteral("Before"), TypeToken::button, QSizeF(8, 4));
  OutlinedTextButton* button = new OutlinedTextButton(QStringLiteral("Save"), TypeToken::button, QSizeF(8, 4));
  ZovedCard* card = new ZovedCard;
  int cardPresses = 0;
  int buttonClicks = 0;
  bool exposed = false;
  bool active = false;
};

// How many pixels of `image` are close to the brand colour.
int brandPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - kBrand.red()) < 24 && std::abs(c.green() - kBrand.green()) < 24 &&
          std::abs(c.blue() - kBrand.blue()) < 24)
        ++count;
    }
  }
  return count;
}

// The ring shows for the focus Tab brings, in both appearances, and not for
// the focus a click brings; a click on a control that shows it takes it away.
TEST(FocusRing, ShowsForTheKeyboardsFocusAndNotForAClicks) {
  for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
    SCOPED_TRACE(appearance == Appearance::Light ? "light" : "dark");
    Theme::shared().setAppearanceOverride(appearance);
    FocusFixture f;
    ASSERT_TRUE(f.active);
    for (QWidget* control : {static_cast<QWidget*>(f.button), static_cast<QWidget*>(f.card)}) {
      f.before->setFocus(Qt::OtherFocusReason);
      const QImage plain = control->grab().toImage();
      EXPECT_EQ(brandPixels(plain), 0);

      control->setFocus(Qt::TabFocusReason);
      EXPECT_TRUE(FocusRing::isShown(control));
      EXPECT_GT(brandPixels(control->grab().toImage()), 2 * (control->width() + control->height()));

      QTest::mousePress(control, Qt::LeftButton, {}, QPoint(4, 4));
      QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(4, 4));
      EXPECT_TRUE(control->hasFocus());
      EXPECT_FALSE(FocusRing::isShown(control));

      f.before->setFocus(Qt::OtherFocusReason);
      QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(4, 4));
      ASSERT_TRUE(control->hasFocus());
      EXPECT_EQ(control->grab().toImage(), plain);
    }
  }
  Theme::shared().setAppearanceOverride(std::nullopt);
}

// Space, Return and Enter press a clickable card once each, other keys and
// chords do not; a clickable button still takes Space.
TEST(Clickable, TheKeyboardPressesWhatAClickPresses) {
  FocusFixture f;
  ASSERT_TRUE(f.active);
  EXPECT_TRUE(f.card->focusPolicy() & Qt::TabFocus);
  f.card->setFocus(Qt::TabFocusReason);
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(f.card, key);
  EXPECT_EQ(f.cardPresses, 3);
  QTest::keyClick(f.card, Qt::Key_A);
  QTest::keyClick(f.card, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(f.cardPresses, 3);

  f.button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(f.button, Qt::Key_Space);
  EXPECT_EQ(f.buttonClicks, 1);
}

// Assistive technologies read a clickable card as a button by its name and
// press it with their action.
TEST(Clickable, ACardReadsAsAButtonThatItsActionPresses) {
  FocusFixture f;
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(f.card);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Transcript"));
  EXPECT_TRUE(accessible->state().focusable);
  QAccessibleActionInterface* actions = accessible->actionInterface();
  ASSERT_NE(actions, nullptr);
  ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
  actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(f.cardPresses, 1);
}

TEST(Segmented, ASelectionMatchingNoOptionSelectsNoSegmentUntilOneIsClicked) {
  ZovedSegmented<Mode> control({Mode::listen, Mode::hold}, modeTitle, Mode::off);
  std::vector<Mode> told;
  control.onSelect = [&](const Mode& mode) { told.push_back(mode); };
  showAt(control, control.sizeHint().width());
  EXPECT_EQ(control.selectedIndex(), -1);
  ASSERT_EQ(control.count(), 2);
  EXPECT_EQ(control.title(1), QStringLiteral("Hold to talk"));

  QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRect(1).center().toPoint());
  EXPECT_EQ(control.selection(), Mode::hold);
  EXPECT_EQ(control.selectedIndex(), 1);
  // Clicking the selected segment sets the same value again.
  QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRect(1).center().toPoint());
  QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRect(0).center().toPoint());
  EXPECT_EQ(told, (std::vector<Mode>{Mode::hold, Mode::hold, Mode::listen}));
  EXPECT_EQ(control.selectedIndex(), 0);

  // The owner's change shows without telling the owner back.
  control.setSelection(Mode::off);
  EXPECT_EQ(control.selectedIndex(), -1);
  EXPECT_EQ(told.size(), 3U);
}

TEST(Segmented, HugsItsTitlesOrSharesTheFullWidth) {
  ZovedSegmented<Mode> hugging({Mode::off, Mode::listen, Mode::hold}, modeTitle, Mode::off);
  ZovedSegmented<Mode> filling({Mode::off, Mode::listen, Mode::hold}, modeTitle, Mode::off, true);
  QWidget row;
  auto* layout = new QVBoxLayout(&row);
  layout->addWidget(&hugging);
  layout->addWidget(&filling);
  showAt(row, 900);

  EXPECT_EQ(hugging.width(), hugging.sizeHint().width());
  EXPECT_LT(hugging.segmentRect(0).width(), hugging.segmentRect(2).width());  // "Off" is shorter
  EXPECT_EQ(filling.width(), layout->contentsRect().width());
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(filling.segmentRect(i).width(), (filling.width() - 4) / 3.0, 0.01);
  }
  // The segment's whole rectangle takes the click, far from its title.
  const QRectF last = filling.segmentRect(2);
  QTest::mouseClick(&filling, Qt::LeftButton, {}, QPoint(qRound(last.right() - 3), qRound(last.top() + 2)));
  EXPECT_EQ(filling.selection(), Mode::hold);
  layout->removeWidget(&hugging);
  layout->removeWidget(&filling);
  hugging.setParent(nullptr);
  filling.setParent(nullptr);
}

TEST(SectionHeader, ShowsItsButtonOnlyWithBothALabelAndAnAction) {
  int runs = 0;
  const auto action = [&] { ++runs; };
  struct Case {
    std::optional<QString> label;
    bool withAction;
    bool button;
  };
  for (const Case& c : {Case{QStringLiteral("View all"), true, true}, Case{QStringLiteral("View all"), false, false},
                        Case{std::nullopt, true, false}, Case{std::nullopt, false, false}}) {
    ZovedSectionHeader header(QStringLiteral("Recent"), c.label, c.withAction ? std::function<void()>(action) : nullptr);
    EXPECT_EQ(header.titleText()->text(), QStringLiteral("Recent"));
    ASSERT_EQ(header.actionButton() != nullptr, c.button);
    if (c.button) {
      EXPECT_EQ(header.actionButton()->text(), QStringLiteral("View all"));
      header.actionButton()->click();
      EXPECT_EQ(runs, 1);
    }
  }
}

TEST(StatCard, ShowsTheLabelUpperCasedOverTheValue) {
  ZovedStatCard card("waveform", colorSpec(ColorToken::statBlueTint), colorSpec(ColorToken::statBlue),
                     QStringLiteral("Words dictated"), QStringLiteral("1,204"));
  EXPECT_EQ(card.labelText()->text(), QStringLiteral("WORDS DICTATED"));
  EXPECT_EQ(card.valueText()->text(), QStringLiteral("1,204"));
  EXPECT_EQ(card.icon()->size(), QSize(30, 30));
}

TEST(EmptyState, WrapsALongMessageCentredAndFillsTheSpaceOffered) {
  QWidget parent;
  auto* layout = new QHBoxLayout(&parent);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* empty = new ZovedEmptyState("mic", QStringLiteral("Nothing here yet. ").repeated(20), QStringLiteral("Hint"),
                                    &parent);
  layout->addWidget(empty);
  parent.resize(500, 400);
  parent.setAttribute(Qt::WA_DontShowOnScreen);
  parent.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(empty->size(), QSize(500, 400));
  EXPECT_TRUE(empty->messageText()->wordWrap());
  EXPECT_TRUE(empty->messageText()->alignment() & Qt::AlignHCenter);
  EXPECT_LE(empty->messageText()->geometry().right(), 500 - 28);
  EXPECT_GT(empty->messageText()->height(), QFontMetrics(empty->messageText()->font()).height() * 2);
}

// The card's shadow falls outside the card, so a sibling on the parent
// draws it; it must follow the card and go with it.
TEST(Card, ItsShadowFollowsTheCardAndGoesWithIt) {
  QWidget parent;
  parent.resize(300, 200);
  auto* card = new ZovedCard(&parent);
  card->setGeometry(40, 40, 100, 60);
  parent.setAttribute(Qt::WA_DontShowOnScreen);
  parent.show();
  QCoreApplication::processEvents();
  const auto others = [&] {
    std::vector<QWidget*> widgets;
    for (QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child != card) widgets.push_back(child);
    }
    return widgets;
  };
  ASSERT_EQ(others().size(), 1U);
  QWidget* shadow = others().front();
  EXPECT_TRUE(shadow->geometry().contains(card->geometry()));
  EXPECT_TRUE(shadow->isVisible());
  EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));

  card->move(120, 90);
  EXPECT_EQ(shadow->geometry().center(), card->geometry().center());
  card->hide();
  EXPECT_FALSE(shadow->isVisible());
  delete card;
  EXPECT_TRUE(others().empty());
}

// Repaints draw the blurred shadow kept for the card's size; only a new
// size (or colour, or pixel ratio) blurs again, and the kept image is the
// one a fresh blur gives.
TEST(Card, RepaintsReuseTheBlurredShadowOfItsSize) {
  QWidget parent;
  parent.resize(400, 300);
  auto* card = new ZovedCard(&parent);
  card->setGeometry(40, 40, 123, 61);
  const auto render = [&] { return parent.grab().toImage(); };
  const int before = Painting::shadowImagesMade();
  const QImage first = render();
  EXPECT_EQ(Painting::shadowImagesMade(), before + 1);
  for (int repaint = 0; repaint < 3; ++repaint) render();
  card->move(200, 150);  // a move keeps the size
  const QImage moved = render();
  EXPECT_EQ(Painting::shadowImagesMade(), before + 1);
  EXPECT_EQ(moved.copy(QRect(190, 140, 145, 85)), first.copy(QRect(30, 30, 145, 85)));

  // Wider only: its corners are blurred as before, and the middle stretched.
  card->resize(124, 61);
  render();
  EXPECT_EQ(Painting::shadowImagesMade(), before + 1);
  card->resize(124, 62);
  render();
  EXPECT_EQ(Painting::shadowImagesMade(), before + 2);

  // A colour of its own is blurred anew, and what is kept equals a fresh blur.
  const Painting::Shadow other{QColor(10, 20, 30, 200), 4, QPointF(0, 1)};
  QImage kept(80, 80, QImage::Format_ARGB32_Premultiplied);
  QImage fresh(80, 80, QImage::Format_ARGB32_Premultiplied);
  for (QImage* image : {&kept, &fresh}) {
    image->fill(Qt::transparent);
    QPainter painter(image);
    Painting::paintShadow(painter, QRectF(20, 20, 40, 40), 8, other);
  }
  EXPECT_EQ(Painting::shadowImagesMade(), before + 3);
  EXPECT_EQ(kept, fresh);
}

// A long shape's shadow is its corners' blur with the straight middle
// stretched: two lengths give the same ends, and every middle column is
// the same as the one beside it.
TEST(Card, ALongShadowKeepsItsCornersAndAnEvenMiddle) {
  const Painting::Shadow shadow = Painting::cardShadow();
  const auto shadowOf = [&](int width) {
    QImage image(width + 40, 1200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Painting::paintShadow(painter, QRectF(20, 20, width, 1100), 12, shadow);
    return image;
  };
  const QImage shorter = shadowOf(300);
  const QImage longer = shadowOf(420);
  EXPECT_EQ(shorter.copy(0, 0, 80, 1200), longer.copy(0, 0, 80, 1200));
  EXPECT_EQ(shorter.copy(shorter.width() - 80, 0, 80, 1200), longer.copy(longer.width() - 80, 0, 80, 1200));
  for (int x = 100; x < longer.width() - 100; x += 37) {
    EXPECT_EQ(longer.copy(x, 0, 1, 1200), longer.copy(x + 1, 0, 1, 1200)) << x;
  }
  // Across the middle rows the fall-off at the right edge mirrors the left.
  for (int k = -4; k < 4; ++k) {
    EXPECT_EQ(qAlpha(longer.pixel(20 + k, 600)), qAlpha(longer.pixel(20 + 420 - 1 - k, 600))) << k;
  }
  EXPECT_GT(qAlpha(longer.pixel(20, 600)), 0);
}

TEST(TokenLabel, TakesTheColourOfTheAppearanceItIsShownIn) {
  Theme::shared().setAppearanceOverride(Appearance::Light);
  TokenLabel label(QStringLiteral("Title"), TypeToken::body, colorSpec(ColorToken::textPrimary));
  EXPECT_EQ(label.palette().color(QPalette::WindowText), resolve(colorSpec(ColorToken::textPrimary), Appearance::Light));
  Theme::shared().setAppearanceOverride(Appearance::Dark);
  EXPECT_EQ(label.palette().color(QPalette::WindowText), resolve(colorSpec(ColorToken::textPrimary), Appearance::Dark));
  Theme::shared().setAppearanceOverride(std::nullopt);
}

// A long column of wrapped labels keeps their heights between layouts; a
// height kept past a change of its text or font would cut the text off.
TEST(HeightKeepingLabel, GivesTheLabelsHeightsAndForgetsThemWhenTheTextOrFontChanges) {
  HeightKeepingLabel<QLabel> kept(QStringLiteral("Short"));
  QLabel plain(QStringLiteral("Short"));
  for (QLabel* label : {static_cast<QLabel*>(&kept), &plain}) label->setWordWrap(true);
  const QString longer = QStringLiteral("A much longer text that wraps onto several lines at this width.");
  for (const int width : {80, 200, 80}) EXPECT_EQ(kept.heightForWidth(width), plain.heightForWidth(width)) << width;
  const int shortHeight = kept.heightForWidth(80);

  kept.setText(longer);
  kept.forgetHeights();
  plain.setText(longer);
  EXPECT_GT(kept.heightForWidth(80), shortHeight);
  EXPECT_EQ(kept.heightForWidth(80), plain.heightForWidth(80));

  // A font change forgets by itself.
  QFont bigger = kept.font();
  bigger.setPointSizeF(bigger.pointSizeF() * 2);
  const int before = kept.heightForWidth(200);
  kept.setFont(bigger);
  plain.setFont(bigger);
  EXPECT_GT(kept.heightForWidth(200), before);
  EXPECT_EQ(kept.heightForWidth(200), plain.heightForWidth(200));
}

TEST(Segmented, EachSegmentReadsAsAButtonWithItsTitleSelectedWhenItsOptionIs) {
  ZovedSegmented<Mode> control({Mode::off, Mode::listen, Mode::hold}, modeTitle, Mode::listen);
  showAt(control, control.sizeHint().width());
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(&control);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->childCount(), 3);
  for (int i = 0; i < 3; ++i) {
    QAccessibleInterface* segment = group->child(i);
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->role(), QAccessible::Button);
    EXPECT_EQ(segment->text(QAccessible::Name), control.title(i));
    EXPECT_EQ(bool(segment->state().selected), i == 1) << i;
    EXPECT_EQ(group->indexOfChild(segment), i);
  }
  control.setSelection(Mode::hold);
  EXPECT_TRUE(group->child(2)->state().selected);
  EXPECT_FALSE(group->child(1)->state().selected);
}

