/*
 * Runs command-line tools in two ways. ToolRun::run starts one, feeds it its input and blocks
 * until it ends, its time limit passes or its output grows too large. ToolProcess starts one that
 * stays around: start() spawns it and hands over the input, running() polls and reaps it, and
 * end() stops it. In ToolProcess a pid_ above zero means a child not yet reaped, and the other
 * methods rely on that.
 */
#include "platform/wayland/wayland_tools.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

ToolRun ToolRun::run(const QString& program, const QStringList& arguments, const QString& waylandDisplay,
                     const QByteArray& input, std::chrono::milliseconds limit, bool keepOutput,
                     qint64 outputLimit) {
  ToolRun result;
  // The program is looked up first, so a tool that is not installed returns at once with `started`
  // unset.
  const QString path = QStandardPaths::findExecutable(program);
  if (path.isEmpty()) return result;
  QProcess process;
  if (!waylandDisplay.isEmpty()) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
    process.setProcessEnvironment(environment);
  }
  // wl-copy leaves a child serving the clipboard: it must not hold our pipes.
  if (!keepOutput) {
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
  }
  process.start(path, arguments);
  if (!process.waitForStarted(static_cast<int>(limit.count()))) return result;
  result.started = true;
  if (!input.isEmpty()) process.write(input);
  // Ends the tool's standard input once the data is written; a tool that reads to the end of its
  // input would otherwise wait until the limit.
  process.closeWriteChannel();
  QElapsedTimer elapsed;
  elapsed.start();
  // In short steps, so that an endless output is stopped at its limit.
  while (!process.waitForFinished(20)) {
    const bool overLimit = keepOutput && process.bytesAvailable() > outputLimit;
    // waitForFinished also returns false for a process that has already ended, so the state is
    // checked before the limits; an ended tool is not reported as timed out.
    if (process.state() == QProcess::NotRunning) break;
    if (overLimit || elapsed.elapsed() >= limit.count()) {
      // Tells the two reasons for the kill apart: true for too much output, false for too much
      // time. Neither returns any output.
      result.tooLarge = overLimit;
      process.kill();
      process.waitForFinished(1000);
      return result;
    }
  }
  // A tool can write past the limit and end within one 20 ms step, so the size is checked once
  // more.
  if (keepOutput && process.bytesAvailable() > outputLimit) {
    result.tooLarge = true;
    return result;
  }
  result.finished = process.exitStatus() == QProcess::NormalExit;
  result.exitCode = process.exitCode();
  if (keepOutput) {
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
  }
  return result;
}

bool ToolRun::installed(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

bool ToolProcess::start(const QString& program, const QStringList& arguments, const QString& waylandDisplay,
                        const QByteArray& input, bool holdInput, bool deaf, const QString& programsFirst) {
  const QString path = QStandardPaths::findExecutable(program);
  // One object holds one child at a time: a second start is refused until the first has been
  // reaped.
  if (path.isEmpty() || pid_ > 0) return false;
  // An ignored signal stays ignored across exec; posix_spawn can only reset
  // signals to their defaults, so a shell ignores them and becomes the tool.
  const QString shell = QStringLiteral("/bin/sh");
  if (deaf && !QFileInfo(shell).isExecutable()) return false;
  // The input through a socket: a tool that ends before taking it all
  // fails our send, never raises SIGPIPE.
  int in[2];
  int err[2];
  // in[0] becomes the tool's standard input and in[1] stays ours. Close-on-exec matters: a child
  // that inherited in[1] would hold its own input open and never see its end. The copies made by
  // dup2 do not carry the flag.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return false;
  ::shutdown(in[0], SHUT_WR);
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  const QByteArray file = QFile::encodeName(deaf ? shell : path);
  std::vector<QByteArray> words{file};
  // The shell takes the word after the script as $0 and the rest as "$@", so the tool's path and
  // arguments pass through without being parsed. exec keeps the process id, so pid_ is the tool's
  // own.
  if (deaf) words.insert(words.end(), {"-c", "trap '' TERM HUP INT; exec \"$0\" \"$@\"", QFile::encodeName(path)});
  for (const QString& argument : arguments) words.push_back(argument.toUtf8());
  std::vector<char*> argv;
  // These pointers lead into `words`, which must not change until the spawn is done.
  for (QByteArray& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  QByteArray display = "WAYLAND_DISPLAY=" + waylandDisplay.toLocal8Bit();
  // With "/opt/a" first and a PATH of "/usr/bin" the tool gets "PATH=/opt/a:/usr/bin". It affects
  // only what the tool looks up itself; the tool was found through our own PATH.
  QByteArray searchPath = "PATH=" + QFile::encodeName(programsFirst) + ':' + qgetenv("PATH");
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    // The inherited entry is left out, not just followed by ours: with two entries of one name,
    // which one counts would be up to the reader.
    if (!waylandDisplay.isEmpty() && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0) continue;
    if (!programsFirst.isEmpty() && std::strncmp(*e, "PATH=", 5) == 0) continue;
    envp.push_back(*e);
  }
  if (!waylandDisplay.isEmpty()) envp.push_back(display.data());
  if (!programsFirst.isEmpty()) envp.push_back(searchPath.data());
  envp.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, file.constData(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(err[1]);
  if (spawned != 0) {
    // The pid is unspecified after a failed spawn, and a leftover value would pass for a running
    // child.
    pid_ = 0;
    ::close(in[1]);
    ::close(err[0]);
    return false;
  }
  deaf_ = deaf;
  errorPipe_ = err[0];
  ::fcntl(errorPipe_, F_SETFL, O_NONBLOCK);
  // An input larger than the socket's buffer is sent while the tool reads it.
  qsizetype written = 0;
  while (written < input.size()) {
    const ssize_t n =
        ::send(in[1], input.constData() + written, static_cast<size_t>(input.size() - written), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += n;
  }
  // While input_ is open the tool sees no end of its input; closeInput(), end() or the tool's own
  // end closes it.
  if (holdInput) input_ = in[1];
  else ::close(in[1]);
  return true;
}

void ToolProcess::reaped(int status) {
  // Cleared first: once reaped, the number may belong to another process and must not be
  // signalled.
  pid_ = 0;
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
  // An exit with status 3 gives 3; a tool ended by a signal gives -1.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (errorPipe_ >= 0) {
    // The pipe does not block, so a process the tool left behind with its error output open cannot
    // hold up this read. Reading stops once 65536 bytes or more are kept.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(errorPipe_, buffer, sizeof buffer)) > 0 && errors_.size() < 65536) errors_.append(buffer, n);
    ::close(errorPipe_);
    errorPipe_ = -1;
  }
}

bool ToolProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Also reaps the child if it has ended, so asking is what fills in the exit code and errors. If
  // waitpid fails there is no child to wait for, and it is forgotten without an exit code.
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  if (done == pid_) reaped(status);
  else pid_ = 0;
  return false;
}

std::optional<int> ToolProcess::exitCode() {
  // Called for its effect: a child that has just ended is reaped here, so its code is there to
  // return.
  running();
  return exitCode_;
}

bool ToolProcess::waitForEnd(std::chrono::milliseconds limit) {
  QElapsedTimer waited;
  waited.start();
  while (running()) {
    // Checked after running(), so a limit of 0 still notices a tool that has already ended.
    if (waited.elapsed() >= limit.count()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ToolProcess::closeInput() {
  if (input_ < 0) return;
  ::close(input_);
  input_ = -1;
}

// Closes the input, then asks with SIGTERM and waits up to 500 ms before SIGKILL. A deaf tool
// ignores SIGTERM, so it is killed at once. The wait after SIGKILL blocks until the child is
// reaped, leaving no zombie. A second call finds nothing left to do.
void ToolProcess::end() {
  closeInput();
  if (running()) {
    if (!deaf_) ::kill(pid_, SIGTERM);
    if ((deaf_ || !waitForEnd(std::chrono::milliseconds(500))) && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) reaped(status);
      pid_ = 0;
    }
  }
  if (errorPipe_ >= 0) {
    ::close(errorPipe_);
    errorPipe_ = -1;
  }
}
