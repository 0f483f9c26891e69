#include "install/move_policy.h"

// Filled in with the move of the install tree.
namespace DMGScreenModes {
QString rawValue(DMGScreenMode) { return QStringLiteral("warn"); }
DMGScreenMode from(const std::optional<QString>&) { return DMGScreenMode::warn; }
}  // namespace DMGScreenModes

bool DMGScreenPolicy::showsAtLaunch(InstallLocation, const std::optional<QDateTime>&, const QDateTime&) const { return false; }
bool DMGScreenPolicy::isSnoozed(const std::optional<QDateTime>&, const QDateTime&) const { return false; }
bool DMGScreenPolicy::allowsSkip(InstallLocation, int) const { return true; }

namespace ExistingCopies {
QString rawValue(ExistingCopy) { return QStringLiteral("none"); }
ExistingCopy decide(const std::optional<QString>&, const QString&) { return ExistingCopy::none; }
}  // namespace ExistingCopies

QByteArray MoveHandoff::toJSON() const { return {}; }
std::optional<MoveHandoff> MoveHandoff::fromJSON(const QByteArray&) { return std::nullopt; }
bool MoveHandoff::isFresh(const QDateTime&) const { return false; }
