#pragma once

#include <QString>

#include <optional>

// Puts what was written to a file, or a folder's entries (a rename, a
// removal), on the disk before the caller goes on: fsync(2) of the path,
// opened without following a link. The error's text on failure.
namespace FileSync {

std::optional<QString> file(const QString& path);
std::optional<QString> folder(const QString& path);
// The file's data and the size reading it needs (fdatasync(2)), not its
// times: for a file synced again and again while it grows.
std::optional<QString> data(const QString& path);

}  // namespace FileSync
