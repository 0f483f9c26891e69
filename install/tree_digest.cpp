/*
 * Compares two folder trees by collecting the entries of each into a map and testing the maps for
 * equality. An entry records its kind, its permission bits and, for a file, a SHA-256 or, for a
 * link, the target it names; times and owners play no part. A tree that cannot be read in full
 * gives no map, and the answer is then false.
 */
#include "install/tree_digest.h"

#include "install/install_tree.h"

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

const std::string& treeDigestMarkerName() {
  static const std::string name = InstallTree::markerName.toStdString();
  return name;
}

struct TreeDigestEntry {
  fs::file_type type = fs::file_type::none;
  fs::perms mode = fs::perms::none;
  QByteArray content;  // SHA-256 of a file, the target of a link
  bool operator==(const TreeDigestEntry&) const = default;
};

std::optional<QByteArray> treeDigestSha256(const fs::path& path) {
  QFile file(QFile::decodeName(QByteArray::fromStdString(path.string())));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // The device is read in pieces, so a large file is not loaded whole; false means reading stopped
  // before the end.
  if (!hash.addData(&file)) return std::nullopt;
  return hash.result();
}

// Relative path to entry; none when something cannot be read.
std::optional<std::map<std::string, TreeDigestEntry>> treeDigestCollect(const fs::path& root) {
  std::error_code error;
  std::map<std::string, TreeDigestEntry> entries;
  // Does not follow links: a root that is a link is rejected even when it leads to a folder.
  const fs::file_status rootStatus = fs::symlink_status(root, error);
  if (error || rootStatus.type() != fs::file_type::directory) return std::nullopt;
  // Permission bits only: the copy drops the special ones.
  entries[std::string()] = {rootStatus.type(), rootStatus.permissions() & fs::perms::all, {}};
  // With these options the walk does not descend into linked folders, and a folder that denies
  // access is an error rather than skipped.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  if (error) return std::nullopt;
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    const fs::path path = it->path();
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) return std::nullopt;
    // Content stays empty for folders and special files.
    TreeDigestEntry entry{status.type(), status.permissions() & fs::perms::all, {}};
    if (status.type() == fs::file_type::regular) {
      const auto digest = treeDigestSha256(path);
      if (!digest) return std::nullopt;
      entry.content = *digest;
    } else if (status.type() == fs::file_type::symlink) {
      entry.content = QByteArray::fromStdString(fs::read_symlink(path, error).string());
      if (error) return std::nullopt;
    }
    const std::string relative = fs::relative(path, root, error).string();
    if (error) return std::nullopt;
    // The install's marker is no part of the release.
    if (relative == treeDigestMarkerName()) continue;
    entries[relative] = entry;
  }
  // A failed increment() leaves the end iterator, so the loop stops as if it were done. This check
  // keeps a half-read tree from passing for a whole one.
  if (error) return std::nullopt;
  return entries;
}

}  // namespace

namespace TreeDigest {

bool sameTree(const QString& source, const QString& copy) {
  const auto left = treeDigestCollect(fs::path(QFile::encodeName(source).toStdString()));
  const auto right = treeDigestCollect(fs::path(QFile::encodeName(copy).toStdString()));
  // Both maps must exist first: two empty optionals compare equal, so two unreadable trees would
  // count as the same.
  return left && right && *left == *right;
}

}  // namespace TreeDigest
