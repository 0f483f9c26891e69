#include "install/install_location.h"

// Filled in with the move of the install tree.
namespace InstallLocations {
QString rawValue(InstallLocation) { return QStringLiteral("other"); }
std::optional<InstallLocation> fromRawValue(const QString&) { return std::nullopt; }
bool blocksUpdates(InstallLocation) { return false; }
InstallLocation classify(const QString&, const QString&, bool, std::optional<bool>) { return InstallLocation::other; }
}  // namespace InstallLocations

namespace InstallLocationProbe {
Result current() { return {}; }
}  // namespace InstallLocationProbe
