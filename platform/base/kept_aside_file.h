#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

// A file the application cannot use is kept beside its place under a name of
// its own, "<path>.<tag>-<UTC time>", so that a new one can take the place
// and nothing the user had is lost.
namespace KeptAside {

// A name beside `path` that nothing uses yet, nor "<name><suffix>" for any
// of `companionSuffixes`: "<path>.<tag>-<yyyyMMddTHHmmsszzzZ>", then with
// "-2", "-3"... added; none when a hundred are taken.
std::optional<QString> freeName(const QString& path, const QString& tag, const QStringList& companionSuffixes = {});

// Renames `path` (a file, a link or a folder, readable or not) to a free
// name, then each "<path><suffix>" that exists to "<kept><suffix>". The kept
// path, or why `path` could not be moved; a companion that cannot be moved
// is left where it is and named in `companionFailure`.
struct Moved {
  QString keptPath;
  QString companionFailure;
};
std::expected<Moved, QString> move(const QString& path, const QString& tag, const QStringList& companionSuffixes = {});

// Whether anything, even a dangling link, is at `path`.
bool occupied(const QString& path);

}  // namespace KeptAside
