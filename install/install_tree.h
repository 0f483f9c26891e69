#pragma once

#include <QString>

#include <vector>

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

// One entry of a release, as the install rules lay it out (their test
// installs the build and compares the folder with this list).
struct ReleaseEntry {
  enum class Kind { file, folder };
  QString path;  // relative to the tree
  Kind kind = Kind::file;
  bool required = false;
  // A folder whose contents are all the release's (the resources): what is
  // inside is not listed.
  bool ownsContents = false;
};
// Every entry a release may hold, parents before their children.
const std::vector<ReleaseEntry>& releaseEntries();

// How deep an entry of a release may lie below the tree (bin/zoved is 2): what
// unpacking an update and copying a tree refuse beyond.
inline constexpr int maxDepth = 24;

// Whether `tree` is a real folder (not a link) holding the required entries
// of releaseEntries(), each of its kind (by lstat), and nothing outside the
// list but the marker at the top.
bool holdsOnlyARelease(const QString& tree);
// A release's entries and the marker: a tree Zoved may replace or remove.
bool isOwn(const QString& tree);
// A tree the updater may replace: Zoved's own, or a release standing alone
// in a folder of its own (a `cmake --install` into ~/Zoved, a copy made by
// hand). Never a shared prefix (/usr, /usr/local, /opt, ~, ~/.local), even
// one that holds nothing but Zoved yet: other programs install there.
bool mayReplace(const QString& tree);
// Writes the marker (synced to disk); false when it cannot.
bool markOwn(const QString& tree);

}  // namespace InstallTree
