/*
 * Finds an application by widening its identifier to a set of lower-case file names and scanning
 * the desktop-entry folders until one matches. Nothing is cached, so each lookup reads the folders
 * again.
 */
#include "platform/application_registry.h"

#include "platform/application_identity.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace ApplicationRegistry {

QStringList applicationDirs() {
  QStringList dirs;
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  // An unset variable also lands here, as an empty string is not an absolute path.
  if (!QDir::isAbsolutePath(dataHome)) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
  dirs << dataHome + QStringLiteral("/applications");
  QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    // Relative entries are invalid by the base-directory rules.
    if (QDir::isAbsolutePath(dir)) dirs << QDir::cleanPath(dir) + QStringLiteral("/applications");
  }
  return dirs;
}

std::optional<QString> desktopEntryPath(const QString& bundleID) {
  if (bundleID.isEmpty()) return std::nullopt;
  QSet<QString> names{bundleID.toLower()};
  for (const QString& name : ApplicationIdentity::aliasNames(bundleID)) names.insert(name);
  for (const QString& dir : applicationDirs()) {
    const QFileInfoList entries =
        QDir(dir).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& entry : entries) {
      // Only the last suffix is cut: com.visualstudio.code.desktop gives com.visualstudio.code, a
      // match for com.microsoft.VSCode. The user's folder comes first, so its entry wins over a
      // system one.
      if (names.contains(entry.completeBaseName().toLower())) return entry.absoluteFilePath();
    }
  }
  return std::nullopt;
}

}  // namespace ApplicationRegistry
