/*
 * Builds font paths by filling style names into fixed patterns; the disk is not consulted, so a
 * path is returned even where its font is not installed.
 */
#include "platform/desktop/packaged_fonts.h"

namespace PackagedFonts {

QStringList interFaces() {
  const QString inter = QStringLiteral("/usr/share/fonts/opentype/inter/Inter-%1.otf");
  QStringList files;
  for (const char* style : {"Regular", "Medium", "SemiBold", "Bold"}) files << inter.arg(QLatin1String(style));
  return files;
}

QStringList dejaVuSansMonoFaces() {
  const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono%1.ttf");
  return {dejavu.arg(QString()), dejavu.arg(QStringLiteral("-Bold"))};
}

}  // namespace PackagedFonts
