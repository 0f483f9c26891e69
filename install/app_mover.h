#pragma once

#include "install/move_policy.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

// Installs the running copy into /opt or the user's ~/Applications and
// starts it again from there; and what the moved copy's first launch needs:
// the handoff record and ejecting the medium it came from.
namespace AppMover {

enum class Target { applications, userApplications };
QString rawValue(Target target);

struct Outcome {
  // Relaunching: `result` "moved" or "opened_existing"; the caller must quit
  // promptly. Failed: `reason` is one of the reason codes.
  bool relaunching = false;
  QString result;
  Target target = Target::applications;
  QString reason;
  bool operator==(const Outcome&) const = default;
};

inline const QString handoffKey = QStringLiteral("zoved.move_handoff");

// Main thread.
QCoro::Task<Outcome> move(int otherInstanceWaitSeconds, std::optional<QString> mountPoint);
// The folder to install into (the tree goes to <folder>/Zoved), or none.
std::optional<std::pair<QString, Target>> targetDirectory();
QCoro::Task<bool> quitOtherInstances(int waitSeconds);
// The failure reason, none on success.
std::optional<QString> copyVerifyAndSwap(const QString& source, const QString& temp, const QString& dest,
                                         bool replaceOld);
bool relaunch(const QString& installTree);
// `completion` runs on some thread with whether the medium went away.
void eject(const QString& mountPoint, std::function<void(bool ejected)> completion);
std::optional<MoveHandoff> takeHandoff(const QDateTime& now);

}  // namespace AppMover
