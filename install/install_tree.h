#pragma once

#include <QString>

// An install tree: the folder whose bin/zoved runs and whose share/zoved/
// holds Info.plist and the resources.
namespace InstallTree {

// The file the mover and the updater leave at the top of a tree they put in
// place: what tells Zoved's own folder from a prefix shared with other
// programs (~/.local, /usr) or a build folder.
inline const QString markerName = QStringLiteral(".zoved-tree");

// The tree of the running program (the folder two levels above its
// resources folder).
QString running();
QString programPath(const QString& tree);
// CFBundleVersion of the tree's Info.plist; "0" when the file, the key or a
// text value is missing.
QString version(const QString& tree);
// CFBundleIdentifier of the tree's Info.plist; empty when unreadable.
QString identifier(const QString& tree);

// Whether `tree` is a real folder (not a link) holding a release's entries
// and nothing else: bin/ with zoved (and zoved-mcp), share/ with zoved/
// (holding Info.plist) and applications/zoved.desktop, and at most the
// marker at the top.
bool holdsOnlyARelease(const QString& tree);
// A release's entries and the marker: a tree Zoved may replace or remove.
bool isOwn(const QString& tree);
// Writes the marker (synced to disk); false when it cannot.
bool markOwn(const QString& tree);

}  // namespace InstallTree
