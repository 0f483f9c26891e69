/*
 * Normalizes dots and spaces in a chunk of text, using a pattern compiled once.
 */
#include "text/transcript_cleaner.h"

#include <QStringList>

const std::optional<IcuRegex>& TranscriptCleaner::repeatedDotsPattern() {
  static const std::optional<IcuRegex> pattern = [] {
    IcuRegex regex(uR"re((\.\s*){2,})re", /*caseInsensitive=*/false);
    return regex.isValid() ? std::optional<IcuRegex>(std::move(regex)) : std::nullopt;
  }();
  return pattern;
}

QString TranscriptCleaner::normalizeDotsAndSpacesForOverlay(const QString& text) {
  QString out = text.trimmed();
  if (out.isEmpty()) return out;
  // The pattern also takes the white space after the last dot: "Wait. . . what" becomes
  // "Wait...what". Without a pattern this step is skipped.
  if (const auto& dots = repeatedDotsPattern()) out = dots->replaceAll(out, u"...");
  // Only spaces collapse; tabs and line feeds inside stay.
  out = out.split(u' ', Qt::SkipEmptyParts).join(u' ');
  return out.trimmed();
}
