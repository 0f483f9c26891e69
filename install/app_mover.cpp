#include "install/app_mover.h"

// Filled in with the move of the install tree.
namespace AppMover {
QString rawValue(Target) { return QStringLiteral("applications"); }
QCoro::Task<Outcome> move(int, std::optional<QString>) { co_return Outcome{false, {}, Target::applications, QStringLiteral("not_writable")}; }
std::optional<std::pair<QString, Target>> targetDirectory() { return std::nullopt; }
QCoro::Task<bool> quitOtherInstances(int) { co_return true; }
std::optional<QString> copyVerifyAndSwap(const QString&, const QString&, const QString&, bool) { return QStringLiteral("copy_failed"); }
bool relaunch(const QString&) { return false; }
void eject(const QString&, std::function<void(bool)> completion) { if (completion) completion(false); }
std::optional<MoveHandoff> takeHandoff(const QDateTime&) { return std::nullopt; }
}  // namespace AppMover
