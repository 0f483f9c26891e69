#pragma once

#include <QString>

// An install tree: the folder whose bin/zoved runs and whose share/zoved/
// holds Info.plist and the resources.
namespace InstallTree {

// The tree of the running program (the folder two levels above its
// resources folder).
QString running();
QString programPath(const QString& tree);
// CFBundleVersion of the tree's Info.plist; "0" when the file, the key or a
// text value is missing.
QString version(const QString& tree);

}  // namespace InstallTree
