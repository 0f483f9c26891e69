#pragma once

#include <QString>

// Whether a copied install tree is the same as its source: the same entries,
// every file's SHA-256 equal, permission bits
// equal (set-ID and sticky bits aside), links pointing to the same text.
// The install's marker at the top counts for neither.
namespace TreeDigest {

bool sameTree(const QString& source, const QString& copy);

}  // namespace TreeDigest
