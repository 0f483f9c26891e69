#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include <sys/types.h>

// One run of a desktop tool (wtype, wl-copy, wl-paste, hyprctl) with its
// standard input given and its output read, bounded in time; on the caller's
// thread, without an event loop.
struct ToolRun {
  bool started = false;   // false: not installed, or it could not start
  bool finished = false;  // false: killed at the time limit or past the output limit
  bool tooLarge = false;  // killed: it wrote more than the output limit
  int exitCode = -1;
  QByteArray output;
  QByteArray errors;

  bool ok() const { return started && finished && exitCode == 0; }

  // `waylandDisplay`, when not empty, is the compositor the tool talks to.
  static ToolRun run(const QString& program, const QStringList& arguments, const QString& waylandDisplay = {},
                     const QByteArray& input = {}, std::chrono::milliseconds limit = std::chrono::seconds(5),
                     bool keepOutput = true, qint64 outputLimit = defaultOutputLimit);
  static bool installed(const QString& program);

  // What a tool may print before it is stopped (a clipboard's image is
  // megabytes; a format that never ends is not read whole).
  static constexpr qint64 defaultOutputLimit = 32LL * 1024 * 1024;
};

// A desktop tool that runs beside us (wl-copy serving the clipboard, wtype
// holding its virtual keyboard): started without Qt, so that any thread may
// start, watch and end it, with its standard input given and closed (or
// held open: it then sees its end when we end, however we end), its output
// dropped and its error output kept; reaped by us. Ended (SIGTERM, then
// SIGKILL) when destroyed. One started `deaf` ignores SIGTERM, SIGHUP and
// SIGINT (the signals a logout or a terminal sends every process of the
// session): it ends with its compositor, or with SIGKILL from end().
class ToolProcess {
 public:
  ToolProcess() = default;
  ~ToolProcess() { end(); }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // False when it is not installed or could not start. `programsFirst`:
  // a folder whose programs the tool runs before those of the same name
  // on our PATH.
  bool start(const QString& program, const QStringList& arguments, const QString& waylandDisplay,
             const QByteArray& input, bool holdInput = false, bool deaf = false, const QString& programsFirst = {});
  bool running();
  // How it ended: its exit code, -1 when a signal ended it; none while it runs.
  std::optional<int> exitCode();
  // What it wrote on its error output (read once it has ended).
  const QByteArray& errors() const { return errors_; }
  // Waits up to `limit` for it to end by itself.
  bool waitForEnd(std::chrono::milliseconds limit);
  // Closes the input it was holding: it sees its end and goes on.
  void closeInput();
  void end();
  pid_t pid() const { return pid_; }

 private:
  void reaped(int status);

  pid_t pid_ = 0;
  bool deaf_ = false;
  int errorPipe_ = -1;
  int input_ = -1;
  std::optional<int> exitCode_;
  QByteArray errors_;
};
