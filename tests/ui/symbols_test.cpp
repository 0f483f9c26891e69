#include "ui/kit/symbols.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>

namespace {

// Share of the square's pixels the symbol covers, and whether every
// covered pixel has the requested colour.
struct Coverage {
  double share = 0;
  bool onlyThatColour = true;
};

Coverage coverageOf(SymbolName symbol, qreal side, QColor color, qreal ratio) {
  const QImage image = Symbols::pixmap(symbol, side, color, ratio).toImage().convertToFormat(QImage::Format_ARGB32);
  Coverage coverage;
  int covered = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() == 0) continue;
      ++covered;
      if (pixel.alpha() > 200 && (qAbs(pixel.red() - color.red()) > 2 || qAbs(pixel.green() - color.green()) > 2 ||
                                  qAbs(pixel.blue() - color.blue()) > 2)) {
        coverage.onlyThatColour = false;
      }
    }
  }
  coverage.share = static_cast<double>(covered) / (image.width() * image.height());
  return coverage;
}

}  // namespace

// Every symbol of the registry is shipped and draws a picture, not a blank,
// in the colour it is given, at the sizes the windows use.
TEST(SymbolRegistry, EveryEntryIsShippedAndDrawsInTheGivenColour) {
  for (const SymbolEntry& entry : Symbols::all()) {
    const SymbolName symbol = SymbolName::fromRuntime(QString::fromUtf8(entry.name.data(), entry.name.size()));
    const std::string name(entry.name);
    ASSERT_EQ(symbol.name(), entry.name);
    EXPECT_TRUE(QFile::exists(Symbols::filePath(symbol))) << name;
    for (const qreal side : {15.0, 30.0}) {
      const Coverage coverage = coverageOf(symbol, side, QColor(0x12, 0x80, 0xe0), 2);
      EXPECT_GT(coverage.share, 0.05) << name << " at " << side;
      EXPECT_LT(coverage.share, 0.95) << name << " at " << side;
      EXPECT_TRUE(coverage.onlyThatColour) << name << " at " << side;
    }
  }
}

TEST(SymbolRegistry, NamesFromOutsideFallBackToTheInformationSymbol) {
  EXPECT_EQ(SymbolName::fromRuntime(QStringLiteral("trash")), SymbolName("trash"));
  EXPECT_EQ(SymbolName::fromRuntime(QStringLiteral("no.such.symbol")), SymbolName("info.circle"));
  EXPECT_EQ(SymbolName::fromRuntime(QString()), SymbolName("info.circle"));
}

// The picture is centred in the rectangle as a square of its shorter side
// and drawn sharp at the device's pixel ratio.
TEST(SymbolRegistry, PaintsCentredInTheShorterSide) {
  QImage canvas(40 * 2, 20 * 2, QImage::Format_ARGB32_Premultiplied);
  canvas.setDevicePixelRatio(2);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    Symbols::paint(painter, QRectF(0, 0, 40, 20), "xmark.circle.fill", Qt::red);
  }
  int left = canvas.width();
  int right = -1;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      if (canvas.pixelColor(x, y).alpha() == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  ASSERT_GE(right, 0);
  // The circle fills the 20 × 20 square in the middle: device pixels 20 to 60.
  EXPECT_NEAR(left, 20, 2);
  EXPECT_NEAR(right, 59, 2);
}
