#include "install/install_tree.h"

#include "platform/bundle.h"
#include "platform/property_list.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QVariantMap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class InstallTreeKind { missing, file, folder, other };

// By lstat: a link is never taken for what it points to.
InstallTreeKind installTreeKindOf(const QString& path) {
  struct stat status {};
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return InstallTreeKind::missing;
  if (S_ISREG(status.st_mode)) return InstallTreeKind::file;
  if (S_ISDIR(status.st_mode)) return InstallTreeKind::folder;
  return InstallTreeKind::other;
}

// Whether the folder holds `required` and nothing outside `allowed`.
bool installTreeEntriesWithin(const QString& folder, const QSet<QString>& allowed, const QStringList& required) {
  if (installTreeKindOf(folder) != InstallTreeKind::folder) return false;
  const QStringList entries =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    if (!allowed.contains(entry)) return false;
  }
  for (const QString& entry : required) {
    if (!entries.contains(entry)) return false;
  }
  return true;
}

std::optional<QString> installTreeInfoText(const QString& tree, const QString& key) {
  const std::optional<QVariant> root =
      PropertyList::readFile(QDir(tree).filePath(QStringLiteral("share/zoved/Info.plist")));
  if (!root || root->typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariant value = root->toMap().value(key);
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

}  // namespace

namespace InstallTree {

QString running() { return QDir::cleanPath(Bundle::main().resourcesDir() + QStringLiteral("/../..")); }

QString programPath(const QString& tree) { return QDir(tree).filePath(QStringLiteral("bin/zoved")); }

QString version(const QString& tree) {
  return installTreeInfoText(tree, QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("0"));
}

QString identifier(const QString& tree) {
  return installTreeInfoText(tree, QStringLiteral("CFBundleIdentifier")).value_or(QString());
}

bool holdsOnlyARelease(const QString& tree) {
  const QDir dir(tree);
  const QString bin = QStringLiteral("bin");
  const QString share = QStringLiteral("share");
  const QString zoved = QStringLiteral("zoved");
  const QString applications = QStringLiteral("applications");
  if (!installTreeEntriesWithin(tree, {bin, share, markerName}, {bin, share})) return false;
  if (!installTreeEntriesWithin(dir.filePath(bin), {zoved, QStringLiteral("zoved-mcp")}, {zoved})) return false;
  if (installTreeKindOf(programPath(tree)) != InstallTreeKind::file) return false;
  if (!installTreeEntriesWithin(dir.filePath(share), {zoved, applications}, {zoved})) return false;
  const QString desktopEntries = dir.filePath(QStringLiteral("share/applications"));
  if (installTreeKindOf(desktopEntries) != InstallTreeKind::missing &&
      !installTreeEntriesWithin(desktopEntries, {QStringLiteral("zoved.desktop")}, {})) {
    return false;
  }
  if (installTreeKindOf(dir.filePath(QStringLiteral("share/zoved"))) != InstallTreeKind::folder) return false;
  return installTreeKindOf(dir.filePath(QStringLiteral("share/zoved/Info.plist"))) == InstallTreeKind::file;
}

bool isOwn(const QString& tree) {
  return holdsOnlyARelease(tree) && installTreeKindOf(QDir(tree).filePath(markerName)) == InstallTreeKind::file;
}

bool markOwn(const QString& tree) {
  const QString path = QDir(tree).filePath(markerName);
  QFile marker(path);
  if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QByteArray text = "This folder is a Zoved install; Zoved's updates replace it as a whole.\n";
  if (marker.write(text) != text.size() || !marker.flush() || ::fsync(marker.handle()) != 0) return false;
  marker.close();
  return marker.error() == QFileDevice::NoError;
}

}  // namespace InstallTree
