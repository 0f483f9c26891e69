#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <sys/types.h>

// This user's other processes, read from /proc, and asking one to end.
// Any thread.
namespace Processes {

struct Process {
  pid_t pid = 0;
  QString program;  // the resolved path of its executable
  bool operator==(const Process&) const = default;
};

// This user's processes other than this one whose executable can be read.
std::vector<Process> othersOfThisUser();
// The resolved path of the executable `pid` runs; none once it is gone or a
// zombie, or when it is not ours to read.
std::optional<QString> programOf(pid_t pid);
// Asks `pid` to end (SIGTERM), never kills it; false when it cannot be
// signalled.
bool terminate(pid_t pid);

}  // namespace Processes
