// What the built program costs while nobody uses it: started with a profile
// that has finished onboarding (no window open), given time to settle, then
// watched for a while. Reports its resident memory (all of it and the
// anonymous part), how often its threads wake up (voluntary context
// switches, every thread) and its processor use over the window. Needs a
// display, a session bus and a sound server: scripts/bench runs it inside
// the private session of scripts/test.

#include "zoved_bench_paths.h"

#include "bench/fresh_home_main.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QThread>

#include <benchmark/benchmark.h>

#include <csignal>
#include <unistd.h>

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
    usage.wakeups.insert(task, statusValue(readAll(tasks + '/' + task + "/status"), "voluntary_ctxt_switches"));
  }
  // utime and stime: fields 14 and 15, counted after the command's ")".
  const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  if (fields.size() > 12) usage.cpuTicks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
  return usage;
}

bool waitFor(const std::function<bool()>& done, int seconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > seconds * 1000) return false;
    QThread::msleep(100);
  }
  return true;
}

void BM_IdleProgram(benchmark::State& state) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    state.SkipWithError("needs a display and a session bus: run it through scripts/bench");
    return;
  }
  const int window = static_cast<int>(state.range(0));
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  const QString logPath = config + "/../zoved.log";
  QDir().mkpath(config + "/com.zoved.radodar");
  QFile defaults(config + "/com.zoved.radodar/user-defaults.json");
  if (!defaults.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    state.SkipWithError("could not write the profile");
    return;
  }
  defaults.write(R"({"has_completed_onboarding":{"bool":true}})");
  defaults.close();

  for (auto _ : state) {
    QFile::remove(logPath);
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
    const bool launched = waitFor([&] { return readAll(logPath).contains("Application finished launching"); }, 60);
    if (!launched) {
      program.kill();
      program.waitForFinished();
      state.SkipWithError("the program did not finish launching");
      return;
    }
    // Start-up work (the first fetches, the thread pool's idle threads)
    // settles first.
    QThread::sleep(10);
    const Usage before = usageOf(pid);
    QThread::sleep(static_cast<unsigned long>(window));
    const Usage after = usageOf(pid);
    const QByteArray status = readAll(QStringLiteral("/proc/%1/status").arg(pid));
    state.SetIterationTime(window);

    const double minutes = window / 60.0;
    state.counters["rss_MiB"] = static_cast<double>(statusValue(status, "VmRSS")) / 1024.0;
    state.counters["anon_MiB"] = static_cast<double>(statusValue(status, "RssAnon")) / 1024.0;
    state.counters["wakeups_per_min"] = static_cast<double>(wakeupsBetween(before, after)) / minutes;
    state.counters["cpu_percent"] =
        100.0 * static_cast<double>(after.cpuTicks - before.cpuTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
        window;

    ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (!program.waitForFinished(30000)) program.kill();
  }
}
BENCHMARK(BM_IdleProgram)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
