// What the built program costs while nobody uses it: started with a profile
// that has finished onboarding (no window open), given time to settle, then
// watched for a while. Reports its resident memory (all of it and the
// anonymous part, in MB beside the goal of 40 MB; and the proportional
// share, where pages shared with other processes count by their share),
// whether the GL driver is loaded (it should not be without a window that
// draws with it), how often its threads wake up (voluntary and involuntary
// context switches, every thread) and its processor use over the window;
// each case runs three times, a fresh start each time. Two more cases sign
// the profile in; the second of them also opens the dashboard the way a
// second start does and closes it as a window manager would before
// watching: the difference is what a closed dashboard leaves behind. The
// session has a status-notifier tray, which this program hosts.
// Needs a display, a session bus, a keyring and a sound server: scripts/bench
// runs it inside the private session of scripts/test.

#include "zoved_bench_paths.h"

#include "bench/fresh_home_main.h"
#include "tests/support/fake_tray_watcher.h"
#include "tests/support/stored_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSize>
#include <QThread>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Each thread's wake-ups and the processor time so far.
struct Usage {
  QHash<QString, qint64> wakeups;  // by thread id
  qint64 cpuTicks = 0;
};

// Wake-ups between two looks: threads that started meanwhile count whole,
// threads that ended meanwhile (idle pool threads expire) are left out.
qint64 wakeupsBetween(const Usage& before, const Usage& after) {
  qint64 total = 0;
  for (auto it = after.wakeups.cbegin(); it != after.wakeups.cend(); ++it) {
    total += it.value() - before.wakeups.value(it.key(), 0);
  }
  return total;
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A "Name:   value kB" line of a /proc status file.
qint64 statusValue(const QByteArray& status, const QByteArray& name) {
  for (const QByteArray& line : status.split('\n')) {
    if (!line.startsWith(name + ':')) continue;
    return line.mid(name.size() + 1).trimmed().split(' ').front().toLongLong();
  }
  return 0;
}

Usage usageOf(qint64 pid) {
  Usage usage;
  const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
  for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QByteArray status = readAll(tasks + '/' + task + "/status");
    usage.wakeups.insert(task, statusValue(status, "voluntary_ctxt_switches") +
                                   statusValue(status, "nonvoluntary_ctxt_switches"));
  }
  // utime and stime: fields 14 and 15, counted after the command's ")".
  const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  if (fields.size() > 12) usage.cpuTicks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
  return usage;
}

// Waits with the event loop turning, so that the tray host answers the
// program meanwhile.
bool waitFor(const std::function<bool()>& done, int seconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  return true;
}

void pause(int seconds) { waitFor([] { return false; }, seconds); }

// The program's visible top-level window at least `minimum` large (the
// dashboard), found by the process id it sets on its windows; 0 when none.
unsigned long visibleWindowOf(Display* display, qint64 pid, QSize minimum) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  if (pidAtom == None) return 0;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  unsigned long found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (attributes.width < minimum.width() || attributes.height < minimum.height()) continue;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      if (format == 32 && items == 1 && static_cast<qint64>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        found = children[i];
      }
      XFree(data);
    }
  }
  if (children) XFree(children);
  return found;
}

// What the title bar's close button sends.
void askToClose(Display* display, unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// A second start with no arguments hands over to the running program,
// which shows its dashboard; then the window is closed. False (with the
// reason in `error`) when either step did not happen.
bool openAndCloseDashboard(qint64 pid, const char*& error) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    error = "no display";
    return false;
  }
  const QSize dashboard(960, 640);
  if (visibleWindowOf(display, pid, dashboard) != 0) {
    XCloseDisplay(display);
    error = "a window of that size was open before the dashboard";
    return false;
  }
  QProcess second;
  second.start(qEnvironmentVariable("ZOVED_BENCH_PROGRAM", QStringLiteral(ZOVED_PROGRAM_PATH)), {});
  if (!waitFor([&] { return second.state() == QProcess::NotRunning; }, 30)) {
    second.kill();
    second.waitForFinished();
    XCloseDisplay(display);
    error = "the second start did not hand over";
    return false;
  }
  unsigned long window = 0;
  if (!waitFor([&] { return (window = visibleWindowOf(display, pid, dashboard)) != 0; }, 60)) {
    XCloseDisplay(display);
    error = "the dashboard did not show (signed out?)";
    return false;
  }
  // Its pages load and paint before it goes, as when a user looks at it.
  pause(5);
  askToClose(display, window);
  const bool closed = waitFor([&] { return visibleWindowOf(display, pid, dashboard) == 0; }, 30);
  XCloseDisplay(display);
  if (!closed) error = "the dashboard did not close";
  return closed;
}

bool writeProfile(benchmark::State& state, bool signedIn) {
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  QDir().mkpath(config + "/com.zoved.radodar");
  QFile defaults(config + "/com.zoved.radodar/user-defaults.json");
  if (!defaults.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    state.SkipWithError("could not write the profile");
    return false;
  }
  // A signed-in user has chosen an engine too; else a window asks for one.
  defaults.write(signedIn ? R"({"has_completed_onboarding":{"bool":true},)"
                            R"("zoved.cloudWhisper.engineChoiceMade":{"bool":true}})"
                          : R"({"has_completed_onboarding":{"bool":true}})");
  defaults.close();
  // The tokens in the session's keyring and the address in the profile, as
  // a previous run leaves them.
  if (signedIn && !StoredSession::store()) {
    state.SkipWithError("could not sign the profile in: is there a keyring?");
    return false;
  }
  return true;
}

void runIdleProgram(benchmark::State& state, bool signedIn, bool dashboardOpened) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    state.SkipWithError("needs a display and a session bus: run it through scripts/bench");
    return;
  }
  const int window = static_cast<int>(state.range(0));
  const QString logPath = qEnvironmentVariable("XDG_CONFIG_HOME") + "/../zoved.log";
  if (!writeProfile(state, signedIn)) return;
  // A desktop with a status-notifier tray, where the program lives as a
  // tray item (without one, a signed-in start shows the dashboard).
  FakeTrayWatcher tray;
  if (!tray.claim()) {
    state.SkipWithError("the session bus refused the tray host's name");
    return;
  }

  for (auto _ : state) {
    QFile::remove(logPath);
    tray.items.clear();
    QProcess program;
    program.setStandardOutputFile(logPath);
    program.setStandardErrorFile(logPath, QIODevice::Append);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(environment);
    // Another build of the program may be compared against this one.
    program.start(qEnvironmentVariable("ZOVED_BENCH_PROGRAM", QStringLiteral(ZOVED_PROGRAM_PATH)), {});
    if (!program.waitForStarted()) {
      state.SkipWithError("the program did not start");
      return;
    }
    const qint64 pid = program.processId();
    const auto stop = [&] {
      ::kill(static_cast<pid_t>(pid), SIGTERM);
      if (!program.waitForFinished(30000)) program.kill();
    };
    const bool launched = waitFor([&] { return readAll(logPath).contains("Application finished launching"); }, 60);
    if (!launched) {
      stop();
      fprintf(stderr, "%s\n", readAll(logPath).right(4000).constData());
      state.SkipWithError("the program did not finish launching");
      return;
    }
    if (!waitFor([&] { return !tray.items.isEmpty(); }, 30)) {
      stop();
      state.SkipWithError("the tray item did not register");
      return;
    }
    if (dashboardOpened) {
      pause(5);
      const char* error = "";
      if (!openAndCloseDashboard(pid, error)) {
        // The program's own account of it, for whoever runs this.
        fprintf(stderr, "%s\n", readAll(logPath).right(4000).constData());
        stop();
        state.SkipWithError(error);
        return;
      }
    }
    // Start-up work (the first fetches, the thread pool's idle threads)
    // settles first.
    pause(10);
    const Usage before = usageOf(pid);
    pause(window);
    const Usage after = usageOf(pid);
    const QByteArray status = readAll(QStringLiteral("/proc/%1/status").arg(pid));
    state.SetIterationTime(window);

    const double minutes = window / 60.0;
    state.counters["rss_MiB"] = static_cast<double>(statusValue(status, "VmRSS")) / 1024.0;
    state.counters["anon_MiB"] = static_cast<double>(statusValue(status, "RssAnon")) / 1024.0;
    state.counters["rss_MB"] = static_cast<double>(statusValue(status, "VmRSS")) * 1024.0 / 1e6;
    state.counters["rss_goal_MB"] = 40;
    // Resident pages shared with other processes (libraries) counted by
    // their share: what this process adds to the machine's memory.
    state.counters["pss_MiB"] =
        static_cast<double>(statusValue(readAll(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)), "Pss")) / 1024.0;
    // Mesa's drivers (software or not) and the LLVM they compile shaders with.
    const QByteArray maps = readAll(QStringLiteral("/proc/%1/maps").arg(pid));
    state.counters["gl_driver_loaded"] = maps.contains("_dri.so") || maps.contains("libLLVM") ? 1 : 0;
    state.counters["wakeups_per_min"] = static_cast<double>(wakeupsBetween(before, after)) / minutes;
    state.counters["cpu_percent"] =
        100.0 * static_cast<double>(after.cpuTicks - before.cpuTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
        window;
    stop();
  }
}

void BM_IdleProgram(benchmark::State& state) { runIdleProgram(state, false, false); }
BENCHMARK(BM_IdleProgram)->Arg(60)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

// Signed in, the dashboard never opened: what the next case compares with.
void BM_IdleSignedIn(benchmark::State& state) { runIdleProgram(state, true, false); }
BENCHMARK(BM_IdleSignedIn)->Arg(60)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

// Signed in, the dashboard opened and closed, then idle.
void BM_IdleAfterDashboardClosed(benchmark::State& state) { runIdleProgram(state, true, true); }
BENCHMARK(BM_IdleAfterDashboardClosed)->Arg(60)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
