/*
 * Decides between British and American spelling: a stored id wins, and the automatic one is
 * resolved through the region of the system locale.
 */
#include "text/english_variant.h"

#include "platform/user_defaults.h"

#include <QLocale>

namespace EnglishVariant {

QString selectedId() {
  return UserDefaults::standard().string(QStringLiteral("zoved.englishVariant")).value_or(autoId);
}

QString effectiveId() {
  const QString selected = selectedId();
  // Any stored id other than the automatic one is passed on unchecked.
  return selected == autoId ? autoDetectedId() : selected;
}

QString autoDetectedId() {
  // The territory code is empty for locales without a region (such as C).
  return autoDetectedId(QLocale::territoryToCode(QLocale::system().territory()));
}

// The comparison is exact: "GB" gives British, while an empty code, "gb" or a region outside the
// set gives American.
QString autoDetectedId(const QString& regionCode) {
  return britishSpellingRegions().contains(regionCode) ? QStringLiteral("british") : QStringLiteral("american");
}

const QSet<QString>& britishSpellingRegions() {
  static const QSet<QString> regions{
      QStringLiteral("GB"), QStringLiteral("AU"), QStringLiteral("NZ"), QStringLiteral("IE"), QStringLiteral("IN"),
      QStringLiteral("ZA"), QStringLiteral("SG"), QStringLiteral("MY"), QStringLiteral("HK"), QStringLiteral("NG"),
      QStringLiteral("KE"), QStringLiteral("PK"), QStringLiteral("LK"), QStringLiteral("GH"),
  };
  return regions;
}

}  // namespace EnglishVariant
