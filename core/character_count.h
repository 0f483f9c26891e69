#pragma once

#include <QString>

// The number of user-perceived characters (extended grapheme clusters): a
// letter with its combining marks, or one emoji sequence, counts once. The
// unit of every length and limit a user sees.
qsizetype characterCount(const QString& text);
