#pragma once

#include <QByteArray>
#include <QString>

// Appends to a file of ours in a folder other users can write to (/tmp):
// the path is opened without following a link and without blocking on a
// planted FIFO, created owner-only, and written only when what was opened
// is a regular file we own. False when nothing was written.
bool appendToPrivateFile(const QString& path, const QByteArray& bytes);

// Replaces `fileName` in `folder` with `bytes`, readable by the owner alone:
// the folder is created owner-only (0700) when missing, and an existing one
// is used only when it is a real folder of ours, then narrowed to 0700; the
// file is written under a temporary name created 0600 and renamed over the
// old one, so a reader never sees it half written. False when nothing was
// written.
bool replacePrivateFile(const QString& folder, const QString& fileName, const QByteArray& bytes);
