#pragma once

#include <QString>
#include <QUuid>

// An id as the stored files and diagnostics lines write it: the
// 36-character form with upper-case hexadecimal digits, no braces.
inline QString upperUuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
