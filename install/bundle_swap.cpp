#include "install/bundle_swap.h"

// Filled in with the move of the install tree.
bool SystemBundleFileOps::exists(const QString&) const { return false; }
std::optional<QString> SystemBundleFileOps::remove(const QString&) { return QStringLiteral("unavailable"); }
std::optional<QString> SystemBundleFileOps::copy(const QString&, const QString&) { return QStringLiteral("unavailable"); }
std::optional<QString> SystemBundleFileOps::move(const QString&, const QString&) { return QStringLiteral("unavailable"); }
std::optional<QString> SystemBundleFileOps::trash(const QString&) { return QStringLiteral("unavailable"); }

namespace BundleSwap {
Result run(const QString&, const QString&, const QString&, bool, BundleFileOps&, const std::function<bool(const QString&)>&) {
  return {QStringLiteral("copy_failed"), QStringLiteral("copy"), false};
}
QString backupPath(const QString& dest) { return dest + QStringLiteral("-old"); }
}  // namespace BundleSwap
