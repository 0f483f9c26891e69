/*
 * Checks that Fonts turns type tokens into fonts of the right family, weight and pixel size, both
 * with the installed faces and with files that cannot be loaded. The first test uses the shared
 * instance, and the second builds its own Fonts from bad paths and listens to the log while it is
 * constructed. The expected size and weight come from typeSpec(), so the tests follow changes to
 * the type styles.
 */
#include "platform/base/log.h"
#include "tests/support/qt_printers.h"
#include "ui/kit/fonts.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace {

// The logical-pixel height a font renders at.
qreal pixelHeight(const QFont& font) { return QFontInfo(font).pixelSize(); }

TEST(Fonts, TypeStylesUseThePackagedFaces) {
  const Fonts& fonts = Fonts::shared();
  ASSERT_EQ(fonts.textFamily(), QStringLiteral("Inter")) << "fonts-inter must be installed (scripts/setup)";
  ASSERT_EQ(fonts.monospaceFamily(), QStringLiteral("DejaVu Sans Mono"));

  struct Case {
    TypeToken token;
    QString family;
  };
  const Case cases[] = {
      {TypeToken::body, QStringLiteral("Inter")},
      {TypeToken::title, QStringLiteral("Inter")},  // headings are drawn in Inter too
      {TypeToken::badgeLabel, QStringLiteral("Inter")},
      {TypeToken::keyChipMono, QStringLiteral("DejaVu Sans Mono")},
      {TypeToken::codeChip, QStringLiteral("DejaVu Sans Mono")},
      {TypeToken::bannerAction, QFontInfo(QGuiApplication::font()).family()},
  };
  for (const Case& c : cases) {
    const QFont font = fonts.font(c.token);
    const std::string name(typeTokenName(c.token));
    // QFontInfo reports the font that was actually matched, while QFont::family() would return the
    // requested name even if that face were missing.
    EXPECT_EQ(QFontInfo(font).family(), c.family) << name;
    EXPECT_EQ(font.weight(), typeSpec(c.token).weight) << name;
    EXPECT_NEAR(pixelHeight(font), typeSpec(c.token).size, 0.5) << name;
  }
  EXPECT_TRUE(QFontInfo(fonts.font(TypeToken::keyChipMono)).fixedPitch());
  EXPECT_EQ(QFontInfo(fonts.font(TypeToken::title)).weight(), QFont::Bold);
}

TEST(Fonts, MissingOrBrokenFilesFallBackToTheDefaultFontAtTheStylesSize) {
  QTemporaryFile notAFont;
  ASSERT_TRUE(notAFont.open());
  notAFont.write("not a font");
  // Closing writes the bytes out, and the file stays on disk until the QTemporaryFile is
  // destroyed, so its name is still valid below.
  notAFont.close();

  QStringList errors;
  // Registered before Fonts is constructed, because the errors are logged during construction. It
  // captures a local list by reference and so has to be removed before the test ends.
  const int sink = Log::addSink([&](const Log::Record& record) {
    if (record.category == QStringLiteral("fonts") && record.level == Log::Level::Error) errors << record.message;
  });
  const Fonts fonts({{QStringLiteral("/nonexistent/Inter-Regular.otf"), notAFont.fileName()},
                     {QStringLiteral("/nonexistent/Mono.ttf")}});
  Log::removeSink(sink);

  EXPECT_TRUE(fonts.textFamily().isEmpty());
  EXPECT_TRUE(fonts.monospaceFamily().isEmpty());
  // Three files fail, two for the text face and one for the monospace face, yet two errors are
  // expected.
  EXPECT_EQ(errors.size(), 2) << errors.join(u'\n').toStdString();  // once per face, not per file

  const QString fallback = QGuiApplication::font().family();
  for (TypeToken token : {TypeToken::body, TypeToken::title, TypeToken::keyChipMono, TypeToken::button}) {
    const QFont font = fonts.font(token);
    const std::string name(typeTokenName(token));
    // Even the monospace token falls back to the application font here, keeping its own size and
    // weight.
    EXPECT_EQ(font.family(), fallback) << name;
    EXPECT_NEAR(pixelHeight(font), typeSpec(token).size, 0.5) << name;
    EXPECT_EQ(font.weight(), typeSpec(token).weight) << name;
  }
}

}  // namespace
