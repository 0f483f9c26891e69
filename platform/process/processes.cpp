/*
 * Lists, looks up and signals processes by way of their numeric folders in /proc. Processes may
 * end at any moment during a scan, so a failed read just leaves that entry out.
 */
#include "platform/process/processes.h"

#include <QDir>
#include <QFile>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel's link is the resolved path; it is gone for a zombie.
std::optional<QString> processesReadExe(const QString& processFolder) {
  char buffer[4096];
  const QByteArray link = QFile::encodeName(processFolder + QStringLiteral("/exe"));
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer - 1);
  if (length <= 0) return std::nullopt;
  return QFile::decodeName(QByteArray(buffer, length));
}

}  // namespace

namespace Processes {

std::vector<Process> othersOfThisUser() {
  std::vector<Process> found;
  const QDir proc(QStringLiteral("/proc"));
  const pid_t self = ::getpid();
  const uid_t user = ::getuid();
  for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const pid_t pid = static_cast<pid_t>(name.toInt(&numeric));
    // Names such as "sys" or "self" fail the number conversion and are skipped.
    if (!numeric || pid <= 0 || pid == self) continue;
    struct stat status {};
    // The owner of a /proc folder stands for the process's user.
    if (::stat(QFile::encodeName(proc.filePath(name)).constData(), &status) != 0 || status.st_uid != user) continue;
    if (auto program = processesReadExe(proc.filePath(name))) found.push_back({pid, std::move(*program)});
  }
  return found;
}

std::optional<QString> programOf(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  return processesReadExe(QStringLiteral("/proc/%1").arg(pid));
}

// The check on pid matters: kill with 0 would signal this process's own group, and with -1 every
// process it may signal.
bool terminate(pid_t pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }

}  // namespace Processes
