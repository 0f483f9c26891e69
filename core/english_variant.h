#pragma once

#include "core/smart_formatting_prompt_config.h"

#include <QLatin1StringView>
#include <QList>
#include <QSet>
#include <QString>

// The English spelling variant the remote formatting prompts are fetched for.
// Nothing is cached: every getter reads the user default and locale anew.
namespace EnglishVariant {

inline constexpr QLatin1StringView autoId{"auto"};
inline constexpr QLatin1StringView autoLabel{"Automatic (from system region)"};

// The stored choice, `autoId` when none is stored.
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

// The settings picker: the automatic entry, then the variants the remote
// prompt configuration offers, in its order.
QList<SpellingVariantOption> pickerOptions();

// Stores the choice, sends "english_variant_selected" and refreshes the
// remote configuration (on the main queue, not awaited) so the prompts of
// the new variant arrive at once. Main thread.
void select(const QString& id);

}  // namespace EnglishVariant
