/*
 * Turns mountinfo text into mount entries and picks the one that holds a path. read() loads the
 * table and passes it to parse(), whose result the caller gives to mountFor(); isReadOnlyVolume()
 * bypasses the table and asks the kernel about the path directly.
 */
#include "platform/desktop/mounts.h"

#include <QFile>
#include <QList>

#include <sys/statvfs.h>

namespace {

// Fields escape space, tab, newline and backslash as \ooo.
QString mountsUnescape(const QByteArray& field) {
  QByteArray out;
  out.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    const char c = field[i];
    // "\040" is octal 40, byte 32, a space; the three digits are skipped here and the backslash by
    // the loop. Anything else after a backslash is kept literally. Bytes are gathered first and
    // decoded as UTF-8 at the end, so multi-byte characters stay whole.
    if (c == '\\' && i + 3 < field.size()) {
      const QByteArray digits = field.mid(i + 1, 3);
      bool ok = digits.size() == 3;
      for (char d : digits) ok = ok && d >= '0' && d <= '7';
      if (ok) {
        out.append(static_cast<char>(digits.toInt(nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.append(c);
  }
  return QString::fromUtf8(out);
}

// Compares whole options, so "errors=remount-ro" does not count as "ro".
bool mountsHasReadOnly(const QByteArray& options) {
  const QList<QByteArray> parts = options.split(',');
  return parts.contains(QByteArrayLiteral("ro"));
}

}  // namespace

namespace Mounts {

std::vector<Mount> parse(const QByteArray& mountInfo) {
  std::vector<Mount> mounts;
  for (const QByteArray& line : mountInfo.split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const qsizetype separator = fields.indexOf(QByteArrayLiteral("-"), 6);
    // Six fixed fields come first, then any number of optional ones, so the "-" is sought from
    // index 6. In "36 35 98:0 / /mnt rw master:1 - ext3 /dev/sda1 rw" it is at 7, with type at 8
    // and source at 9. A missing "-" gives -1 and skips the line, as does a blank one.
    if (separator < 6 || separator + 2 >= fields.size()) continue;
    Mount mount;
    mount.mountPoint = mountsUnescape(fields[4]);
    mount.fileSystemType = mountsUnescape(fields[separator + 1]);
    mount.source = mountsUnescape(fields[separator + 2]);
    const QByteArray superOptions = separator + 3 < fields.size() ? fields[separator + 3] : QByteArray();
    mount.readOnly = mountsHasReadOnly(fields[5]) || mountsHasReadOnly(superOptions);
    if (!mount.mountPoint.startsWith(u'/')) continue;
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

std::optional<Mount> mountFor(const std::vector<Mount>& mounts, const QString& path) {
  std::optional<Mount> best;
  for (const Mount& mount : mounts) {
    const QString& point = mount.mountPoint;
    // The added slash keeps "/mnt" from claiming "/mnt2/file".
    const bool contains = point == QStringLiteral("/") || path == point ||
                          path.startsWith(point.endsWith(u'/') ? point : point + u'/');
    if (!contains) continue;
    if (!best || point.size() >= best->mountPoint.size()) best = mount;
  }
  return best;
}

std::optional<std::vector<Mount>> read(const QString& mountInfoPath) {
  QFile table(mountInfoPath);
  if (!table.open(QIODevice::ReadOnly)) return std::nullopt;
  return parse(table.readAll());
}

std::optional<bool> isReadOnlyVolume(const QString& path) {
  struct statvfs status {};
  if (::statvfs(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
  return (status.f_flag & ST_RDONLY) != 0;
}

}  // namespace Mounts
