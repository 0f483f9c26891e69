/*
 * Registers the packaged font files with Qt when the object is built, keeps one family name for
 * text and one for monospace, and builds a QFont from them for each type style. The font database
 * needs the application object, so that must exist first. A family that failed to load stays
 * empty, and font() then falls back to the application's font.
 */
#include "ui/kit/fonts.h"

#include "platform/base/log.h"
#include "platform/base/shared_instances.h"
#include "platform/desktop/packaged_fonts.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace {

const Log& logger() {
  static const Log log(QStringLiteral("fonts"));
  return log;
}

}  // namespace

Fonts& Fonts::shared() { return SharedInstances::get<Fonts>(); }

Fonts::Files Fonts::installedFiles() { return {PackagedFonts::interFaces(), PackagedFonts::dejaVuSansMonoFaces()}; }

Fonts::Fonts(const Files& files)
    : textFamily_(load(files.text, "text")), monospaceFamily_(load(files.monospace, "monospaced")) {}

// Registers every file, since each may add a weight, but returns the family of the first that
// loads. An absent file and one Qt can't read both count as missing: if the second of three fails,
// the family is still set and a notice names that file.
QString Fonts::load(const QStringList& files, const char* what) {
  QString family;
  QStringList missing;
  for (const QString& path : files) {
    const int id = QFileInfo::exists(path) ? QFontDatabase::addApplicationFont(path) : -1;
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
      missing << QFileInfo(path).fileName();
    } else if (family.isEmpty()) {
      family = families.first();
    }
  }
  if (family.isEmpty()) {
    logger().error(QStringLiteral("the %1 face is missing (%2); using the default font")
                       .arg(QLatin1String(what), missing.join(QStringLiteral(", "))));
  } else if (!missing.isEmpty()) {
    logger().notice(
        QStringLiteral("%1 face files missing: %2").arg(QLatin1String(what), missing.join(QStringLiteral(", "))));
  }
  return family;
}

QFont Fonts::font(TypeToken token) const {
  const TypeSpec spec = typeSpec(token);
  QString family;
  switch (spec.role) {
    case FaceRole::Display:
    case FaceRole::Text:
      family = textFamily_;
      break;
    case FaceRole::Monospace:
      family = monospaceFamily_;
      break;
    case FaceRole::System:
      break;
  }
  QFont font = QGuiApplication::font();
  // The application's font is the base, so an empty family simply keeps its face; for monospace
  // the hint still steers Qt's matching towards a fixed-width one.
  if (!family.isEmpty()) {
    font.setFamilies({family});
  } else if (spec.role == FaceRole::Monospace) {
    font.setStyleHint(QFont::Monospace);
  }
  // Points are what QFont takes for fractional sizes; the screen's logical
  // DPI turns the style's pixels into them.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  // At 96 DPI a size of 16 becomes 16 * 72 / 96 = 12 points. A missing screen or a DPI of zero
  // counts as 96, which avoids dividing by zero.
  font.setPointSizeF(spec.size * 72.0 / (dpi > 0 ? dpi : 96.0));
  font.setWeight(spec.weight);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}
