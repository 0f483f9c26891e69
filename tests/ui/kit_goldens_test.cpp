// The painted primitives against reference images: a change in how the kit
// paints shapes, hairlines, shadows, chips or tiles shows up here.
// ZOVED_UPDATE_GOLDENS=1 rewrites the references (tests/ui/goldens/).

#include "zoved_test_paths.h"

#include "ui/kit/banner.h"
#include "ui/kit/card.h"
#include "ui/kit/painting.h"
#include "ui/kit/rows.h"
#include "ui/kit/theme.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Largest difference allowed in any channel of any pixel (of 255).
constexpr int kTolerance = 6;

// A plain piece of the content background to put primitives on.
class Backdrop : public QWidget {
 public:
  // The fixed size sets the size of the reference image, so a changed number here needs new
  // references. Left out, `paint` is empty and the backdrop is bare ground for child widgets, as
  // the card, chip and tile use it.
  explicit Backdrop(QSize size, std::function<void(QPainter&)> paint = {}) : paint_(std::move(paint)) {
    setFixedSize(size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
    // Calling an empty `std::function` throws, hence the check.
    if (paint_) paint_(painter);
  }

 private:
  std::function<void(QPainter&)> paint_;
};

// Draws at a pixel ratio of 2 set on the image itself, so the result does not depend on the
// screen's scale: a 96 by 56 backdrop gives 192 by 112 pixels.
QImage render(QWidget& widget) {
  widget.setAttribute(Qt::WA_DontShowOnScreen);
  widget.show();
  QCoreApplication::processEvents();
  QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  // A new QImage holds uninitialised pixels, so it is cleared before anything is drawn.
  image.fill(Qt::transparent);
  widget.render(&image);
  return image.convertToFormat(QImage::Format_ARGB32);
}

std::unique_ptr<QWidget> squircle() {
  return std::make_unique<Backdrop>(QSize(96, 56), [](QPainter& painter) {
    const QRectF shape(8, 8, 80, 40);
    Painting::fillSquircle(painter, shape, Radius::lg, Theme::shared().color(ColorToken::cardBackground));
    Painting::strokeInside(painter, shape, Radius::lg, Theme::shared().color(ColorToken::border));
  });
}

// The card keeps 12 units of backdrop on the left, top and right and 16 below (72 - 12 - 44), room
// for the shadow that falls outside it. The backdrop is its parent and deletes it.
std::unique_ptr<QWidget> card() {
  auto backdrop = std::make_unique<Backdrop>(QSize(120, 72));
  (new ZovedCard(backdrop.get()))->setGeometry(12, 12, 96, 44);
  return backdrop;
}

std::unique_ptr<QWidget> keyChip() {
  auto backdrop = std::make_unique<Backdrop>(QSize(112, 40));
  auto* chip = new ZovedKeyChip(QStringLiteral("Ctrl Space"), backdrop.get());
  // No layout manages the chip, so it is given its own preferred size by hand.
  chip->setGeometry(QRect(QPoint(8, 8), chip->sizeHint()));
  return backdrop;
}

std::unique_ptr<QWidget> bannerTile() {
  auto backdrop = std::make_unique<Backdrop>(QSize(46, 46));
  const BannerColors colors = bannerColors(ZovedBannerSeverity::warning);
  (new SymbolView("exclamationmark.triangle.fill", 14, colors.accent, {{30, 30}, Radius::md, colors.accent.at(0.18)},
                  backdrop.get()))
      ->move(8, 8);
  return backdrop;
}

}  // namespace

TEST(KitGoldens, PaintedPrimitivesMatchTheirReferencesInBothAppearances) {
  const bool update = qEnvironmentVariableIntValue("ZOVED_UPDATE_GOLDENS") == 1;
  // Functions rather than finished widgets, so that each widget is built after the appearance
  // override is in place.
  const std::pair<const char*, std::unique_ptr<QWidget> (*)()> primitives[] = {
      {"squircle", squircle}, {"card", card}, {"key-chip", keyChip}, {"banner-tile", bannerTile}};
  for (const auto& [appearance, suffix] : {std::pair{Appearance::Light, "light"}, {Appearance::Dark, "dark"}}) {
    Theme::shared().setAppearanceOverride(appearance);
    for (const auto& [name, make] : primitives) {
      const auto widget = make();
      const QImage actual = render(*widget);
      const QString path = QStringLiteral(ZOVED_SOURCE_DIR "/tests/ui/goldens/%1-%2.png").arg(QLatin1String(name), QLatin1String(suffix));
      if (update) {
        // When updating, the image is only written and nothing is compared.
        ASSERT_TRUE(actual.save(path)) << path.toStdString();
        continue;
      }
      QImage expected(path);
      ASSERT_FALSE(expected.isNull()) << "missing " << path.toStdString() << "; run with ZOVED_UPDATE_GOLDENS=1";
      expected = expected.convertToFormat(QImage::Format_ARGB32);
      // The loop below reads both images at the same coordinates, so unequal sizes must stop the
      // test first.
      ASSERT_EQ(actual.size(), expected.size()) << path.toStdString();
      int worst = 0;
      QPoint where;
      for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
          const QRgb a = actual.pixel(x, y);
          const QRgb e = expected.pixel(x, y);
          // The pixel's difference is its worst channel, not a sum: channels off by 6, 3, 0 and 0
          // give 6 and pass, while a single 7 anywhere fails the image.
          const int difference = std::max({qAbs(qRed(a) - qRed(e)), qAbs(qGreen(a) - qGreen(e)),
                                           qAbs(qBlue(a) - qBlue(e)), qAbs(qAlpha(a) - qAlpha(e))});
          // The strict comparison keeps the first of equally bad pixels, in row order.
          if (difference > worst) {
            worst = difference;
            where = {x, y};
          }
        }
      }
      EXPECT_LE(worst, kTolerance) << path.toStdString() << " differs most at " << where.x() << "," << where.y();
    }
  }
  Theme::shared().setAppearanceOverride(std::nullopt);
}
