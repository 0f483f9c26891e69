/*
 * Adds the separating space to a text and checks an application's identifier against a fixed set
 * of editors.
 */
#include "text/text_post_processing.h"

#include "platform/apps/application_identity.h"

#include <QSet>

QString TextPostProcessing::ensureEndOfSessionSpacing(const QString& text) {
  if (text.isEmpty()) return text;
  // The empty check has to come first, as back() needs a character. "Done." becomes "Done. ",
  // while a text ending in a line break stays unchanged.
  const QChar last = text.back();
  // Every Unicode white-space character lies in the Basic Multilingual Plane.
  if (last.isSpace()) return text;
  return text + u' ';
}

bool TextPostProcessing::isSupportedEditor(const QString& bundleIdentifier) {
  static const QSet<QString> editors{"com.cursor.Cursor",     "com.todesktop.230313mzl4w4u92",
                                     "com.microsoft.VSCode",  "com.microsoft.VSCodeInsiders",
                                     "com.vscodium",          "app.codem"};
  return editors.contains(bundleIdentifier);
}

bool TextPostProcessing::isFrontmostAppSupportedEditor() {
  const auto front = FocusedWindow::shared().frontmostApplication();
  // No front application and no identifier both count as unsupported.
  if (!front) return false;
  const auto identifier = ApplicationIdentity::canonicalIdentifier(*front);
  return identifier && isSupportedEditor(*identifier);
}
