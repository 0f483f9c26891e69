#include "text/text_post_processing.h"

#include <QHash>
#include <QSet>

QString TextPostProcessing::ensureEndOfSessionSpacing(const QString& text) {
  if (text.isEmpty()) return text;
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

std::optional<QString> TextPostProcessing::editorIdentifier(const RunningApplication& application) {
  // The window classes these editors' Linux builds set.
  static const QHash<QString, QString> byWindowClass{
      {"code", "com.microsoft.VSCode"},
      {"code-oss", "com.microsoft.VSCode"},
      {"code - insiders", "com.microsoft.VSCodeInsiders"},
      {"code-insiders", "com.microsoft.VSCodeInsiders"},
      {"vscodium", "com.vscodium"},
      {"codium", "com.vscodium"},
      {"cursor", "com.todesktop.230313mzl4w4u92"},
  };
  for (const QString& name : {application.instanceName, application.className}) {
    if (auto it = byWindowClass.constFind(name.toLower()); it != byWindowClass.constEnd()) return *it;
  }
  return std::nullopt;
}

bool TextPostProcessing::isFrontmostAppSupportedEditor() {
  const auto front = FocusedWindow::shared().frontmostApplication();
  if (!front) return false;
  const auto identifier = editorIdentifier(*front);
  return identifier && isSupportedEditor(*identifier);
}
