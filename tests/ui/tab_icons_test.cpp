#include "zoved_test_paths.h"

#include "tests/support/qt_printers.h"
#include "ui/kit/tab_icons.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace {

enum class Icon { home, homeActive, dictionary, settings, account };

const char* iconName(Icon icon) {
  switch (icon) {
    case Icon::home: return "home";
    case Icon::homeActive: return "home-active";
    case Icon::dictionary: return "dictionary";
    case Icon::settings: return "settings";
    case Icon::account: return "account";
  }
  return "";
}

// The icon alone on a transparent square of `size` points.
QImage render(Icon icon, qreal size, const QColor& color, qreal dpr) {
  const int side = qRound(size * dpr);
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  const QRectF rect(0, 0, size, size);
  switch (icon) {
    case Icon::home: TabIcons::paintHome(painter, rect, color, false); break;
    case Icon::homeActive: TabIcons::paintHome(painter, rect, color, true); break;
    case Icon::dictionary: TabIcons::paintDictionary(painter, rect, color); break;
    case Icon::settings: TabIcons::paintSettings(painter, rect, color); break;
    case Icon::account: TabIcons::paintAccount(painter, rect, color); break;
  }
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Opacity of the pixel under a point of the 15-unit grid.
double alphaAt(const QImage& image, qreal size, qreal x, qreal y) {
  const qreal scale = image.width() / size * size / 15;
  return qAlpha(image.pixel(static_cast<int>(x * scale), static_cast<int>(y * scale))) / 255.0;
}

const QColor kInk(0x1D, 0x1D, 0x1F);

// ---- Golden images: the four icons at 15 and 30 pt, device pixel ratio 2.
// ZOVED_UPDATE_GOLDENS=1 writes them anew instead of comparing.

struct Golden {
  Icon icon;
  int size;
};

class TabIconGoldenTest : public ::testing::TestWithParam<Golden> {};

TEST_P(TabIconGoldenTest, MatchesItsImage) {
  const Golden golden = GetParam();
  const QImage image = render(golden.icon, golden.size, kInk, 2);
  const QString path = QStringLiteral(ZOVED_SOURCE_DIR "/tests/ui/goldens/tab-icon-%1-%2.png")
                           .arg(QString::fromLatin1(iconName(golden.icon)))
                           .arg(golden.size);
  if (qEnvironmentVariable("ZOVED_UPDATE_GOLDENS") == QLatin1String("1")) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    return;
  }
  const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(expected.isNull()) << "missing golden " << path.toStdString();
  ASSERT_EQ(expected.size(), image.size());
  // Antialiasing may differ a little between builds; a moved or missing
  // stroke differs by far more.
  constexpr int kChannelTolerance = 12;
  int off = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb a = image.pixel(x, y);
      const QRgb b = expected.pixel(x, y);
      const int diff = std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                 std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      if (diff > kChannelTolerance) ++off;
    }
  }
  EXPECT_EQ(off, 0) << off << " pixels differ from " << path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Icons, TabIconGoldenTest,
    ::testing::ValuesIn(std::vector<Golden>{
        {Icon::home, 15}, {Icon::homeActive, 15}, {Icon::dictionary, 15}, {Icon::settings, 15}, {Icon::account, 15},
        {Icon::home, 30}, {Icon::homeActive, 30}, {Icon::dictionary, 30}, {Icon::settings, 30}, {Icon::account, 30}}),
    [](const auto& info) {
      std::string name = iconName(info.param.icon);
      std::replace(name.begin(), name.end(), '-', '_');
      return name + "_" + std::to_string(info.param.size);
    });

// ---- What the pictures must show, whatever their pixels

TEST(TabIconTest, ActiveHomeTintsTheInsideButNotTheDoor) {
  struct Case {
    const char* name;
    bool active;
    double colorAlpha;
    double inside;  // expected opacity inside the walls and under the roof
  };
  for (const Case& c : {Case{"inactive", false, 1.0, 0.0}, Case{"active", true, 1.0, 0.2},
                        Case{"active, half-transparent colour", true, 0.5, 0.1}}) {
    SCOPED_TRACE(c.name);
    QColor color = kInk;
    color.setAlphaF(static_cast<float>(c.colorAlpha));
    const QImage image = render(c.active ? Icon::homeActive : Icon::home, 150, color, 1);
    EXPECT_NEAR(alphaAt(image, 150, 3.5, 11), c.inside, 0.01);  // beside the door
    EXPECT_NEAR(alphaAt(image, 150, 7.5, 6), c.inside, 0.01);   // under the roof
    EXPECT_EQ(alphaAt(image, 150, 7.5, 12), 0.0);               // the door
    EXPECT_EQ(alphaAt(image, 150, 1, 1), 0.0);                  // outside
    EXPECT_NEAR(alphaAt(image, 150, 1.7, 10), c.colorAlpha, 0.01);  // the wall, outside the tint
  }
}

TEST(TabIconTest, StrokesScaleWithTheSize) {
  // Summed coverage down a column across the floor line is the line's width.
  for (const auto& [size, width] : {std::pair{15, 1.1}, std::pair{30, 2.2}, std::pair{60, 4.4}}) {
    const QImage image = render(Icon::home, size, Qt::black, 1);
    const int column = static_cast<int>(3.5 * size / 15);
    double covered = 0;
    for (int y = static_cast<int>(10.0 * size / 15); y < image.height(); ++y) {
      covered += qAlpha(image.pixel(column, y)) / 255.0;
    }
    EXPECT_NEAR(covered, width, 0.1) << "size " << size;
  }
}

}  // namespace
