/*
 * Finds the resources folder, reads its Info.plist once on construction and answers every later
 * question from that copy. main() hands out the shared instance, which makeShared builds over
 * defaultResourcesDir. The typed getters check the type of each value they read, so a missing
 * plist or a value of the wrong type reads as unset, not as an error.
 */
#include "platform/base/bundle.h"

#include "platform/base/property_list.h"
#include "platform/base/shared_instances.h"

#include <QCoreApplication>
#include <algorithm>
#include <QDir>
#include <QFileInfo>

Bundle::Bundle(QString resourcesDir) : resourcesDir_(std::move(resourcesDir)) {
  auto root = PropertyList::readFile(QDir(resourcesDir_).filePath("Info.plist"));
  // A root that is not a dictionary leaves info_ empty, exactly as a missing file does.
  if (root && root->typeId() == QMetaType::QVariantMap) info_ = root->toMap();
}

Bundle& Bundle::main() { return SharedInstances::get<Bundle>(); }

std::unique_ptr<Bundle> Bundle::makeShared() {
  return std::make_unique<Bundle>(defaultResourcesDir());
}

QString Bundle::defaultResourcesDir() {
  // Also asked before the application object exists (the single-instance
  // hand-off), so the program's folder comes from /proc then.
  QString programDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  if (programDir.isEmpty()) {
    // The link has to be resolved first: the folder of the unresolved path would be /proc/self,
    // not the program's.
    programDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    programDir = QFileInfo(programDir).absolutePath();
  }
  const QDir dir(programDir);
  const QString beside = dir.filePath(QStringLiteral(ZOVED_RESOURCES_SUBDIR));
  // The plist, not the folder alone, decides. For a program in /usr/bin with none beside it, the
  // result is "/usr/bin/../share/zoved" cleaned to "/usr/share/zoved"; that second place is
  // returned without a check.
  if (QFileInfo::exists(QDir(beside).filePath("Info.plist"))) return QDir::cleanPath(beside);
  return QDir::cleanPath(dir.filePath(QStringLiteral("../" ZOVED_RESOURCES_SUBDIR)));
}

std::optional<QString> Bundle::pathForResource(const QString& name, const QString& ext) const {
  QString file = ext.isEmpty() ? name : name + "." + ext;
  QString path = QDir(resourcesDir_).filePath(file);
  // A folder of that name does not count as a resource.
  if (!QFileInfo(path).isFile()) return std::nullopt;
  return path;
}

std::optional<QString> Bundle::infoString(const QString& key) const {
  if (!info_) return std::nullopt;
  auto it = info_->find(key);
  // No conversion is made: a number stored under the key reads as none, not as its digits.
  if (it == info_->end() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

std::optional<QString> Bundle::bundleIdentifier() const {
  auto id = infoString("CFBundleIdentifier");
  // An empty identifier counts as none, so that callers' value_or fallbacks apply; as a folder
  // name it would add nothing to the path.
  if (id && id->isEmpty()) return std::nullopt;
  return id;
}

QString Bundle::shortVersion() const { return infoString("CFBundleShortVersionString").value_or(QString()); }

QString Bundle::buildNumber() const { return infoString("CFBundleVersion").value_or(QString()); }

QStringList Bundle::urlSchemes() const {
  QStringList schemes;
  if (!info_) return schemes;
  const QVariant types = info_->value(QStringLiteral("CFBundleURLTypes"));
  if (types.typeId() != QMetaType::QVariantList) return schemes;
  for (const QVariant& entry : types.toList()) {
    if (entry.typeId() != QMetaType::QVariantMap) continue;
    const QVariant list = entry.toMap().value(QStringLiteral("CFBundleURLSchemes"));
    if (list.typeId() != QMetaType::QVariantList) continue;
    // An entry is a list of texts or contributes nothing.
    const QVariantList values = list.toList();
    // One value that is not text drops its whole entry, while the entries after it are still read.
    if (!std::all_of(values.begin(), values.end(),
                     [](const QVariant& v) { return v.typeId() == QMetaType::QString; })) {
      continue;
    }
    for (const QVariant& v : values) schemes.append(v.toString());
  }
  return schemes;
}
