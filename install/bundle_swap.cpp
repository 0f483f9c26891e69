#include "install/bundle_swap.h"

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

namespace {

namespace fs = std::filesystem;

fs::path bundleSwapPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

QString bundleSwapError(const std::error_code& error) { return QString::fromStdString(error.message()); }

// Copies entries with their permission bits; a folder's are set after its
// contents, so read-only folders of the source copy too. Set-user-ID,
// set-group-ID and sticky bits are dropped: a tree from a downloaded image
// must not become a privileged program in a shared folder.
std::optional<QString> bundleSwapCopyEntry(const fs::path& from, const fs::path& to) {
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
        if (auto failure = bundleSwapCopyEntry(it->path(), to / it->path().filename())) return failure;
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
  return bundleSwapCopyEntry(bundleSwapPath(source), bundleSwapPath(destination));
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
  const QString backup = backupPath(dest);
  if (replaceOld) {
    ops.remove(backup);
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

}  // namespace BundleSwap
