#pragma once

#include <QByteArray>
#include <QString>

// Appends to a file of ours in a folder other users can write to (/tmp):
// the path is opened without following a link and without blocking on a
// planted FIFO, created owner-only, and written only when what was opened
// is a regular file we own. False when nothing was written.
bool appendToPrivateFile(const QString& path, const QByteArray& bytes);
