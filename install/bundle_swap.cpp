#include "install/bundle_swap.h"

#include "install/install_tree.h"
#include "platform/base/file_sync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

fs::path bundleSwapPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

QString bundleSwapError(const std::error_code& error) { return QString::fromStdString(error.message()); }

// Copies entries with their permission bits; a folder's are set after its
// contents, so read-only folders of the source copy too. Set-user-ID,
// set-group-ID and sticky bits are dropped: a tree from a downloaded image
// must not become a privileged program in a shared folder. Each folder
// level is a call: a tree deeper than a release is refused, not followed.
std::optional<QString> bundleSwapCopyEntry(const fs::path& from, const fs::path& to, int depth) {
  if (depth > InstallTree::maxDepth) {
    return QStringLiteral("deeper than a release: ") + QFile::decodeName(QByteArray::fromStdString(from.string()));
  }
  std::error_code error;
  const fs::file_status status = fs::symlink_status(from, error);
  if (error) return bundleSwapError(error);
  switch (status.type()) {
    case fs::file_type::symlink:
      fs::copy_symlink(from, to, error);
      break;
    case fs::file_type::regular:
      fs::copy_file(from, to, fs::copy_options::none, error);
      if (!error) fs::permissions(to, status.permissions() & fs::perms::all, error);
      break;
    case fs::file_type::directory: {
      if (!fs::create_directory(to, error) && !error) {
        return QStringLiteral("already exists: ") + QFile::decodeName(QByteArray::fromStdString(to.string()));
      }
      if (error) break;
      // Closed to others until its contents and final mode are in place.
      fs::permissions(to, fs::perms::owner_all, error);
      if (error) break;
      fs::directory_iterator it(from, error);
      if (error) break;
      for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (auto failure = bundleSwapCopyEntry(it->path(), to / it->path().filename(), depth + 1)) return failure;
      }
      if (error) break;
      fs::permissions(to, status.permissions() & fs::perms::all, error);
      break;
    }
    default:
      return QStringLiteral("not a file, folder or link: ") +
             QFile::decodeName(QByteArray::fromStdString(from.string()));
  }
  if (error) return bundleSwapError(error);
  return std::nullopt;
}

}  // namespace

bool SystemBundleFileOps::exists(const QString& path) const {
  struct stat status {};
  return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

std::optional<QString> SystemBundleFileOps::remove(const QString& path) {
  std::error_code error;
  // Read-only folders of a tree would stop the removal of their contents.
  const fs::path root = bundleSwapPath(path);
  if (fs::symlink_status(root, error).type() == fs::file_type::directory) {
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      std::error_code ignored;
      if (fs::symlink_status(it->path(), ignored).type() == fs::file_type::directory) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  error.clear();
  if (fs::remove_all(root, error) == static_cast<std::uintmax_t>(-1) || error) return bundleSwapError(error);
  return std::nullopt;
}

std::optional<QString> SystemBundleFileOps::copy(const QString& source, const QString& destination) {
  if (exists(destination)) return QStringLiteral("already exists: ") + destination;
  return bundleSwapCopyEntry(bundleSwapPath(source), bundleSwapPath(destination), 0);
}

std::optional<QString> SystemBundleFileOps::move(const QString& source, const QString& destination) {
  const QByteArray from = QFile::encodeName(source);
  const QByteArray to = QFile::encodeName(destination);
  // A plain rename would replace an empty folder or a file at the destination.
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return std::nullopt;
  if (errno != EINVAL && errno != ENOSYS) return QString::fromLocal8Bit(std::strerror(errno));
  // A file system without the flag: check, then rename.
  if (exists(destination)) return QStringLiteral("already exists: ") + destination;
  if (::rename(from.constData(), to.constData()) == 0) return std::nullopt;
  return QString::fromLocal8Bit(std::strerror(errno));
}

BundleFileOps::Exchange SystemBundleFileOps::exchange(const QString& first, const QString& second) {
  if (::renameat2(AT_FDCWD, QFile::encodeName(first).constData(), AT_FDCWD, QFile::encodeName(second).constData(),
                  RENAME_EXCHANGE) == 0) {
    return Exchange::done;
  }
  // Older kernels and some file systems (FAT, several network ones) lack it.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return Exchange::unsupported;
  return Exchange::failed;
}

std::optional<QString> SystemBundleFileOps::sync(const QString& path) {
  const auto syncOne = [](const fs::path& entry, bool folder) -> std::optional<QString> {
    const QString name = QFile::decodeName(QByteArray::fromStdString(entry.string()));
    return folder ? FileSync::folder(name) : FileSync::file(name);
  };
  std::error_code error;
  const fs::path root = bundleSwapPath(path);
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::error_code ignored;
    const fs::file_type type = fs::symlink_status(it->path(), ignored).type();
    // Links are synced with the folder that holds them.
    if (type != fs::file_type::regular && type != fs::file_type::directory) continue;
    if (auto failure = syncOne(it->path(), type == fs::file_type::directory)) return failure;
  }
  if (error) return bundleSwapError(error);
  if (auto failure = syncOne(root, true)) return failure;
  return syncOne(root.parent_path(), true);
}

std::optional<QString> SystemBundleFileOps::trash(const QString& path) {
  // The home trash lives in the data folder, which a fresh account may lack.
  QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  if (QFile::moveToTrash(path)) return std::nullopt;
  return QStringLiteral("could not move to the trash: ") + path;
}

namespace BundleSwap {

QString backupPath(const QString& dest) {
  const QFileInfo info(dest);
  return QDir(info.path()).filePath(QStringLiteral(".") + info.fileName() + QStringLiteral("-old"));
}

Result run(const QString& source, const QString& temp, const QString& dest, bool replaceOld, BundleFileOps& ops,
           const std::function<bool(const QString& path)>& isValid) {
  const auto failure = [&](const char* reason, const char* step) {
    return Result{QString::fromLatin1(reason), QString::fromLatin1(step), ops.exists(dest)};
  };
  ops.remove(temp);
  if (ops.copy(source, temp)) {
    ops.remove(temp);
    return failure("copy_failed", "copy");
  }
  if (!isValid(temp)) {
    ops.remove(temp);
    return failure("signature_invalid", "signature");
  }
  if (ops.sync(temp)) {
    ops.remove(temp);
    return failure("copy_failed", "sync");
  }
  const QString backup = backupPath(dest);
  if (replaceOld) {
    ops.remove(backup);
    const BundleFileOps::Exchange exchanged = ops.exchange(temp, dest);
    if (exchanged == BundleFileOps::Exchange::done) {
      // The old tree is now at `temp`; it goes to the trash under the
      // backup's name.
      const QString old = ops.move(temp, backup) ? temp : backup;
      if (ops.trash(old)) ops.remove(old);
      return {std::nullopt, std::nullopt, true};
    }
    if (exchanged == BundleFileOps::Exchange::failed) {
      ops.remove(temp);
      return failure("replace_failed", "move_old");
    }
    if (ops.move(dest, backup)) {
      ops.remove(temp);
      return failure("replace_failed", "move_old");
    }
  }
  if (ops.move(temp, dest)) {
    ops.remove(temp);
    if (replaceOld) ops.move(backup, dest);
    return failure("replace_failed", "move_new");
  }
  if (replaceOld && ops.trash(backup)) ops.remove(backup);
  return {std::nullopt, std::nullopt, true};
}

bool recover(const QString& temp, const QString& dest, BundleFileOps& ops,
             const std::function<bool(const QString& path)>& isTree) {
  const QString backup = backupPath(dest);
  // Cut between moving the old tree aside and the new one in.
  if (!ops.exists(dest) && ops.exists(backup) && isTree(backup)) ops.move(backup, dest);
  if (ops.exists(dest) && ops.exists(backup)) ops.remove(backup);
  if (ops.exists(temp)) ops.remove(temp);
  return ops.exists(dest);
}

}  // namespace BundleSwap
