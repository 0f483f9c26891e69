#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <sys/types.h>

// Starting this program again once the running process is gone: a detached
// waiter process watches the given process and then executes the program
// directly (never through a shell), so no character of a path or argument
// is read as syntax.
namespace Relaunch {

// This process's executable, from /proc/self/exe.
QString currentExecutable();

// Starts the waiter; it runs `program` with `arguments` (argv[1]...) once
// process `pid` has exited. Fails up front when the program is not an
// executable file or the waiter cannot be made; once started, nothing more
// is reported. The waiter is no child of this process for long (it is
// re-parented at once), so it never lingers as a zombie.
std::expected<void, QString> startAfterExit(pid_t pid, const QString& program, const QStringList& arguments = {});

}  // namespace Relaunch
