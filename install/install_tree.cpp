#include "install/install_tree.h"

#include "platform/bundle.h"
#include "platform/property_list.h"

#include <QDir>
#include <QVariantMap>

namespace InstallTree {

QString running() { return QDir::cleanPath(Bundle::main().resourcesDir() + QStringLiteral("/../..")); }

QString programPath(const QString& tree) { return QDir(tree).filePath(QStringLiteral("bin/zoved")); }

QString version(const QString& tree) {
  const std::optional<QVariant> root =
      PropertyList::readFile(QDir(tree).filePath(QStringLiteral("share/zoved/Info.plist")));
  if (!root || root->typeId() != QMetaType::QVariantMap) return QStringLiteral("0");
  const QVariant value = root->toMap().value(QStringLiteral("CFBundleVersion"));
  if (value.typeId() != QMetaType::QString) return QStringLiteral("0");
  return value.toString();
}

}  // namespace InstallTree
