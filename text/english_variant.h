#pragma once

#include <QLatin1StringView>
#include <QSet>
#include <QString>

// The English spelling variant the remote formatting prompts are fetched for.
// Nothing is cached: every getter reads the user default and locale anew.
namespace EnglishVariant {

inline constexpr QLatin1StringView autoId{"auto"};
inline constexpr QLatin1StringView autoLabel{"Automatic (from system region)"};

// The stored choice ("zoved.englishVariant"), `autoId` when none is stored.
// Any stored id is used as is.
QString selectedId();
// `selectedId()`, or `autoDetectedId()` when that is `autoId`.
QString effectiveId();
// From the system locale's region.
QString autoDetectedId();
// "british" for a region in `britishSpellingRegions()`, else "american"
// (also for an empty region).
QString autoDetectedId(const QString& regionCode);
const QSet<QString>& britishSpellingRegions();

}  // namespace EnglishVariant
