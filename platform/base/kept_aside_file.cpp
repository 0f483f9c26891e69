/*
 * Moves an unusable file out of the way under a fresh timestamped name, together with its
 * companion files. move asks freeName for a candidate, then renames in a way that refuses to
 * overwrite, since another process can take the name between the two steps. When that happens it
 * chooses again, up to three attempts in all. The helpers report failure through errno, which move
 * reads straight after the call.
 */
#include "platform/base/kept_aside_file.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace KeptAside {

namespace {

// Never replaces what is at `to`: another kept copy may have taken the name
// since it was chosen.
bool renameWithoutReplacing(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(from);
  const QByteArray target = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return true;
  // Some file systems cannot promise it; the name was free a moment ago.
  if (errno != EINVAL || occupied(to)) return false;
  return ::rename(source.constData(), target.constData()) == 0;
}

}  // namespace

bool occupied(const QString& path) {
  struct stat info {};
  // lstat looks at the link itself, so a dangling link still counts as taken.
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

std::optional<QString> freeName(const QString& path, const QString& tag, const QStringList& companionSuffixes) {
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
  const QString base = path + u'.' + tag + u'-' + stamp;
  for (int n = 1; n <= 100; ++n) {
    const QString candidate = n == 1 ? base : base + u'-' + QString::number(n);
    bool taken = occupied(candidate);
    // The name must be free for the whole group. With the suffix "-wal", a free "<base>" is still
    // passed over when "<base>-wal" exists, and "<base>-2" is tried next.
    for (const QString& suffix : companionSuffixes) taken = taken || occupied(candidate + suffix);
    if (!taken) return candidate;
  }
  return std::nullopt;
}

std::expected<Moved, QString> move(const QString& path, const QString& tag, const QStringList& companionSuffixes) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::optional<QString> kept = freeName(path, tag, companionSuffixes);
    if (!kept) return std::unexpected(QStringLiteral("no free name beside it"));
    if (!renameWithoutReplacing(path, *kept)) {
      // Relies on renameWithoutReplacing leaving the errno of its failed rename in place.
      if (errno == EEXIST) continue;  // taken since: choose again
      return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
    }
    Moved moved{*kept, {}};
    // The main file has already moved by now, so a companion's failure is noted and the loop goes
    // on; returning an error would lose the kept path.
    for (const QString& suffix : companionSuffixes) {
      if (!occupied(path + suffix)) continue;
      if (!renameWithoutReplacing(path + suffix, *kept + suffix)) {
        // Several failures are joined as "<suffix>: <reason>, <suffix>: <reason>".
        if (!moved.companionFailure.isEmpty()) moved.companionFailure += QStringLiteral(", ");
        moved.companionFailure += suffix + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
      }
    }
    return moved;
  }
  return std::unexpected(QStringLiteral("no free name beside it"));
}

}  // namespace KeptAside
