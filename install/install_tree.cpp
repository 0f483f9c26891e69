/*
 * Finds the running program's install tree, reads its version and identifier, and judges whether a
 * folder may be replaced as a whole. The judgement rests on one list of entries:
 * holdsOnlyARelease() walks the folder against it, isOwn() also asks for the marker that markOwn()
 * writes, and mayReplace() accepts an unmarked release too, as long as it is not a shared prefix.
 * Only the list is kept between calls; each check reads the file system afresh.
 */
#include "install/install_tree.h"

#include "platform/base/bundle.h"
#include "platform/base/property_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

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
  // A link ends up here. It matches neither kind of release entry, so a linked bin or marker fails
  // the checks below.
  return InstallTreeKind::other;
}

std::optional<QString> installTreeInfoText(const QString& tree, const QString& key) {
  const std::optional<QVariant> root =
      PropertyList::readFile(QDir(tree).filePath(QStringLiteral("share/zoved/Info.plist")));
  if (!root || root->typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariant value = root->toMap().value(key);
  // Nothing is converted: a number under the key counts as missing, not as its text.
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

}  // namespace

namespace InstallTree {

// cleanPath() folds the dots as text, without following links: resources in /opt/zoved/share/zoved
// give /opt/zoved.
QString running() { return QDir::cleanPath(Bundle::main().resourcesDir() + QStringLiteral("/../..")); }

QString programPath(const QString& tree) { return QDir(tree).filePath(QStringLiteral("bin/zoved")); }

QString version(const QString& tree) {
  return installTreeInfoText(tree, QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("0"));
}

QString identifier(const QString& tree) {
  return installTreeInfoText(tree, QStringLiteral("CFBundleIdentifier")).value_or(QString());
}

// Rows read path, kind, required, ownsContents. A new file outside share/zoved needs a row, and so
// does each new folder above it, or holdsOnlyARelease() turns the tree down. Info.plist has a row
// although its folder is not walked, so that the required check looks for it.
const std::vector<ReleaseEntry>& releaseEntries() {
  using Kind = ReleaseEntry::Kind;
  // Required: what every release since the first has held. The rest came
  // later or may be left out of a build; a tree holding them is still one.
  static const std::vector<ReleaseEntry> entries{
      {QStringLiteral("bin"), Kind::folder, true},
      {QStringLiteral("bin/zoved"), Kind::file, true},
      {QStringLiteral("bin/zoved-mcp"), Kind::file},
      {QStringLiteral("lib"), Kind::folder},
      {QStringLiteral("lib/zoved"), Kind::folder},
      {QStringLiteral("lib/zoved/zoved-support-chat.so"), Kind::file},
      {QStringLiteral("share"), Kind::folder, true},
      {QStringLiteral("share/zoved"), Kind::folder, true, true},
      {QStringLiteral("share/zoved/Info.plist"), Kind::file, true},
      {QStringLiteral("share/applications"), Kind::folder},
      {QStringLiteral("share/applications/zoved.desktop"), Kind::file},
      {QStringLiteral("share/icons"), Kind::folder},
      {QStringLiteral("share/icons/hicolor"), Kind::folder},
      {QStringLiteral("share/icons/hicolor/256x256"), Kind::folder},
      {QStringLiteral("share/icons/hicolor/256x256/apps"), Kind::folder},
      {QStringLiteral("share/icons/hicolor/256x256/apps/zoved.png"), Kind::file},
      {QStringLiteral("share/icons/hicolor/scalable"), Kind::folder},
      {QStringLiteral("share/icons/hicolor/scalable/apps"), Kind::folder},
      {QStringLiteral("share/icons/hicolor/scalable/apps/zoved.svg"), Kind::file},
  };
  return entries;
}

// Two passes: the walk rejects what is unlisted or of the wrong kind, then the list is searched
// for required entries that are absent. An empty folder passes the first and fails the second.
bool holdsOnlyARelease(const QString& tree) {
  if (installTreeKindOf(tree) != InstallTreeKind::folder) return false;
  const QDir dir(tree);
  const std::vector<ReleaseEntry>& entries = releaseEntries();
  const auto kindOf = [](const ReleaseEntry& entry) {
    return entry.kind == ReleaseEntry::Kind::folder ? InstallTreeKind::folder : InstallTreeKind::file;
  };
  // Each folder met is listed in turn; only listed entries may be in it.
  QStringList folders{QString()};
  // The list grows during the walk, so the loop goes by index and copies the name; append() may
  // move the elements and leave an iterator or reference dangling.
  for (qsizetype i = 0; i < folders.size(); ++i) {
    const QString folder = folders[i];
    // Hidden and System bring in dot files, broken links and special files, so a stray one fails
    // the tree instead of going unseen.
    const QStringList names = QDir(folder.isEmpty() ? tree : dir.filePath(folder))
                                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
      // Skipped whatever its kind, which isOwn() checks. The same name in a subfolder is an
      // unlisted entry and fails.
      if (folder.isEmpty() && name == markerName) continue;
      const QString path = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
      const auto entry = std::ranges::find(entries, path, &ReleaseEntry::path);
      if (entry == entries.end() || installTreeKindOf(dir.filePath(path)) != kindOf(*entry)) return false;
      if (entry->kind == ReleaseEntry::Kind::folder && !entry->ownsContents) folders.append(path);
    }
  }
  return std::ranges::all_of(entries, [&](const ReleaseEntry& entry) {
    return !entry.required || installTreeKindOf(dir.filePath(entry.path)) == kindOf(entry);
  });
}

bool isOwn(const QString& tree) {
  return holdsOnlyARelease(tree) && installTreeKindOf(QDir(tree).filePath(markerName)) == InstallTreeKind::file;
}

bool mayReplace(const QString& tree) {
  if (isOwn(tree)) return true;
  if (!holdsOnlyARelease(tree)) return false;
  // Compared as written and with their links resolved: a home reached
  // through a link (/home -> /data/home) is still the home.
  const auto both = [](const QString& path) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString resolved = QFileInfo(clean).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist; only the written form is
    // compared then.
    return resolved.isEmpty() || resolved == clean ? QStringList{clean} : QStringList{clean, resolved};
  };
  const QString home = QDir::homePath();
  QStringList shared;
  for (const QString& prefix : {QStringLiteral("/"), QStringLiteral("/usr"), QStringLiteral("/usr/local"),
                                QStringLiteral("/opt"), home, home + QStringLiteral("/.local")}) {
    shared << both(prefix);
  }
  // One shared form is enough to refuse. Only the prefix itself is refused, not what lies below
  // it: ~/.local fails, ~/.local/zoved does not.
  return std::ranges::none_of(both(tree), [&](const QString& path) { return shared.contains(path); });
}

bool markOwn(const QString& tree) {
  const QString path = QDir(tree).filePath(markerName);
  QFile marker(path);
  if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QByteArray text = "This folder is a Zoved install; Zoved's updates replace it as a whole.\n";
  // flush() must come before fsync(), which knows nothing of bytes still in QFile's own buffer.
  if (marker.write(text) != text.size() || !marker.flush() || ::fsync(marker.handle()) != 0) return false;
  marker.close();
  // Read after close(), so that a failure on closing also gives false.
  return marker.error() == QFileDevice::NoError;
}

}  // namespace InstallTree
