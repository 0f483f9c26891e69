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
// The name of the installed tree inside the target folder.
inline const QString treeName = QStringLiteral("Zoved");

// Test seam, for tests only: `system` stands in for /opt and `runningTree`
// for the running tree (whose bin/zoved then counts as this program). None
// puts back the real ones.
struct Folders {
  QString system = QStringLiteral("/opt");
  std::optional<QString> runningTree;
};
void setFoldersForTesting(std::optional<Folders> folders);

// Main thread.
QCoro::Task<Outcome> move(int otherInstanceWaitSeconds, std::optional<QString> mountPoint);
// The folder to install into (the tree goes to <folder>/Zoved), or none.
std::optional<std::pair<QString, Target>> targetDirectory();
// Other copies: this user's processes running this program or the
// destination's; asked to quit with SIGTERM, never killed.
QCoro::Task<bool> quitOtherInstances(int waitSeconds);
// The failure reason, none on success.
std::optional<QString> copyVerifyAndSwap(const QString& source, const QString& temp, const QString& dest,
                                         bool replaceOld);
// At launch: mends a move into either target folder that was cut short
// between two steps, and clears what it left beside the tree.
void recoverInterruptedMoves();
// Starts the tree's program once this process has exited.
bool relaunch(const QString& installTree);
// Points the user's desktop entry (~/.local/share/applications/zoved.desktop)
// at the tree's program, from the tree's own entry; false when there is none
// or it cannot be written.
bool updateDesktopEntry(const QString& installTree);
// Whether the folder at `mountPoint`, or one folder inside it, is a release
// of this application (its identifier the running tree's).
bool holdsThisApplication(const QString& mountPoint);
// `completion` runs on some thread with whether the medium went away.
void eject(const QString& mountPoint, std::function<void(bool ejected)> completion);
std::optional<MoveHandoff> takeHandoff(const QDateTime& now);

}  // namespace AppMover
