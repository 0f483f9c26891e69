/*
 * Installs the running tree into a target folder, starts the program there and leaves a record for
 * its first launch. move() is the main path: it checks source and destination, waits for other
 * copies to end, compares versions, has the tree swapped in on a worker thread, then stores the
 * handoff, arranges the relaunch and rewrites the desktop entry. takeHandoff() consumes that
 * record, and recoverInterruptedMoves() clears up after a swap that was cut short. Swaps and
 * ejects share AppMoverWorkers, whose destructor waits for them at quit. The system folder and the
 * running tree are read through an override guarded by one mutex.
 */
#include "install/app_mover.h"

#include "core/diagnostics_log.h"
#include "install/bundle_swap.h"
#include "install/install_tree.h"
#include "install/media_eject.h"
#include "install/tree_digest.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/process/processes.h"
#include "platform/process/relaunch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

std::mutex& appMoverFoldersLock() {
  static std::mutex lock;
  return lock;
}

// Touch this only with the lock above held. Empty means the defaults of Folders apply.
std::optional<AppMover::Folders>& appMoverFoldersOverride() {
  static std::optional<AppMover::Folders> folders;
  return folders;
}

// Returns a copy, so callers can go on using the value after the lock is released.
AppMover::Folders appMoverFolders() {
  const std::lock_guard guard(appMoverFoldersLock());
  return appMoverFoldersOverride().value_or(AppMover::Folders{});
}

QString appMoverRunningTree() { return appMoverFolders().runningTree.value_or(InstallTree::running()); }

// Takes one snapshot for both the test and the use; two lookups could fall on either side of a
// change of the override.
QString appMoverRunningProgram() {
  const AppMover::Folders folders = appMoverFolders();
  if (folders.runningTree) return InstallTree::programPath(*folders.runningTree);
  return Relaunch::currentExecutable();
}

// Creating or renaming an entry in a folder takes write and search permission together, hence both
// flags. isDir() follows links, so a link to a folder passes.
bool appMoverWritableFolder(const QString& path) {
  return QFileInfo(path).isDir() && ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

// Resumes the awaiting coroutine from the event loop once `delay` has passed
// on the shared clock.
class AppMoverSleep {
 public:
  explicit AppMoverSleep(std::chrono::milliseconds delay) : delay_(delay) {}
  bool await_ready() const noexcept { return delay_.count() <= 0; }
  // The timer's callback only queues the resume, so the coroutine goes on from the main queue and
  // not inside the callback. The timer stays in timer_ until await_resume() drops it.
  void await_suspend(std::coroutine_handle<> handle) {
    *timer_ = Clock::shared().after(delay_, [handle] { MainQueue::async([handle] { handle.resume(); }); });
  }
  // Also reached without a suspension, when the delay was zero or less; the holder is then still
  // empty and the reset does nothing.
  void await_resume() { timer_->reset(); }

 private:
  std::chrono::milliseconds delay_;
  // Shared: the coroutine machinery may copy the awaiter.
  std::shared_ptr<std::unique_ptr<Timer>> timer_ = std::make_shared<std::unique_ptr<Timer>>();
};

// This user's processes, other than this one, whose program is one of `programs`.
std::vector<Processes::Process> appMoverFindCopies(const QStringList& programs) {
  std::vector<Processes::Process> copies;
  for (Processes::Process& process : Processes::othersOfThisUser()) {
    // Both sides are resolved paths.
    if (programs.contains(process.program)) copies.push_back(std::move(process));
  }
  return copies;
}

// Gone, or a zombie, or another program by now.
bool appMoverCopyEnded(const Processes::Process& copy) { return Processes::programOf(copy.pid) != copy.program; }

// Asks each copy once to quit, then polls until all have ended or the time is up. The list is
// taken a single time, so a copy started later is neither asked nor waited for. `programs` is
// passed by value because a reference could dangle while the coroutine is suspended.
QCoro::Task<bool> appMoverQuitCopies(int waitSeconds, QStringList programs) {
  const std::vector<Processes::Process> copies = appMoverFindCopies(programs);
  if (copies.empty()) co_return true;
  for (const Processes::Process& copy : copies) Processes::terminate(copy.pid);
  const auto allEnded = [&copies] { return std::ranges::all_of(copies, appMoverCopyEnded); };
  Clock& clock = Clock::shared();
  // A wait of zero or less counts as one second: with 0, the checks come at about 0, 200, 400, 600
  // and 800 ms, then once more after the loop. The monotonic clock keeps changes of the wall time
  // out of it.
  const auto deadline = clock.monotonicNow() + std::chrono::seconds(std::max(waitSeconds, 1));
  while (clock.monotonicNow() < deadline) {
    if (allEnded()) co_return true;
    AppMoverSleep pause(std::chrono::milliseconds(200));
    co_await pause;
  }
  // Catches a copy that ended during the last pause.
  co_return allEnded();
}

// canonicalFilePath() resolves links and is empty for a missing file, so a destination without a
// program adds nothing. When this program already runs from the destination, both paths are equal
// and are listed once. Note that targetDirectory() may create ~/Applications on the way.
QStringList appMoverProgramsToQuit() {
  QStringList programs;
  const QString ours = QFileInfo(appMoverRunningProgram()).canonicalFilePath();
  if (!ours.isEmpty()) programs.append(ours);
  if (const auto target = AppMover::targetDirectory()) {
    const QString theirs =
        QFileInfo(InstallTree::programPath(QDir(target->first).filePath(AppMover::treeName))).canonicalFilePath();
    if (!theirs.isEmpty() && !programs.contains(theirs)) programs.append(theirs);
  }
  return programs;
}

void appMoverWriteHandoff(const QString& fromVersion, const std::optional<QString>& mountPoint,
                          AppMover::Target target, const QString& result) {
  MoveHandoff handoff;
  handoff.nonce = QUuid::createUuid().toString(QUuid::WithoutBraces);
  handoff.fromVersion = fromVersion;
  handoff.mountPoint = mountPoint;
  handoff.target = AppMover::rawValue(target);
  handoff.result = result;
  handoff.at = Clock::shared().now();
  UserDefaults::standard().setData(AppMover::handoffKey, handoff.toJSON());
}

// The Exec value the desktop entry rules read back as one argument.
QString appMoverExecLine(const QString& program) {
  // Paths of these characters need no quoting: /opt/Zoved/bin/zoved gives /opt/Zoved/bin/zoved %u.
  // A space, a quote or a % sends the path through the quoting below.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
  if (plain.match(program).hasMatch()) return program + QStringLiteral(" %u");
  QString quoted;
  for (const QChar c : program) {
    // Inside quotes these take a backslash, and every backslash is doubled
    // again by the file's string escaping.
    if (c == u'\\') {
      // One backslash becomes four: two for the quoting, each doubled for the string escaping.
      quoted += QStringLiteral("\\\\\\\\");
    } else if (c == u'"' || c == u'`' || c == u'$') {
      // A $ becomes \\$ in the file: string unescaping leaves \$, and unquoting then leaves $.
      quoted += QStringLiteral("\\\\") + c;
    } else if (c == u'%') {
      // A lone % starts a field code, inside quotes too.
      quoted += QStringLiteral("%%");
    } else {
      quoted += c;
    }
  }
  // The field code stays outside the quotes, since the entry rules do not allow one inside a
  // quoted argument.
  return u'"' + quoted + QStringLiteral("\" %u");
}

// Lies beside the destination, for example /opt/.Zoved-moving for /opt/Zoved, so that the swap is
// a rename within one folder. The name is fixed so that a later launch can find what a cut-short
// move left.
QString appMoverWorkingCopy(const QDir& folder) {
  return folder.filePath(QStringLiteral(".") + AppMover::treeName + QStringLiteral("-moving"));
}

// The mover's work off the main thread (a swap, an eject). A shared
// service: the process ends the shared services before its statics, so a
// swap or an eject still running at quit is waited for while all it uses is
// there, never cut off by the exit. The wait has a bound: an eject hung on
// a device that never answers must not hold the quit; what is still running
// then is left to the exit (a swap cut short is mended at the next launch).
class AppMoverWorkers {
 public:
  static constexpr std::chrono::seconds quitWait{5};

  AppMoverWorkers() = default;
  AppMoverWorkers(const AppMoverWorkers&) = delete;
  AppMoverWorkers& operator=(const AppMoverWorkers&) = delete;
  ~AppMoverWorkers() {
    std::vector<Worker> running;
    {
      const std::lock_guard guard(state_->mutex);
      running.swap(workers_);
    }
    // One deadline for all the workers together, not one for each.
    const auto deadline = std::chrono::steady_clock::now() + quitWait;
    {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait_until(lock, deadline, [&running] {
        return std::ranges::all_of(running, [](const Worker& worker) { return *worker.done; });
      });
    }
    for (Worker& worker : running) {
      bool done = false;
      {
        const std::lock_guard guard(state_->mutex);
        // Read again under the mutex, because a worker may have finished after the wait timed out.
        done = *worker.done;
      }
      if (done) {
        worker.thread.join();
      } else {
        Log(QStringLiteral("AppMover")).error(QStringLiteral("Quitting with the mover's work still running"));
        // A std::thread destroyed while still joinable ends the process through std::terminate, so
        // each one is either joined or detached.
        worker.thread.detach();
      }
    }
  }

  // `work` must not throw: an exception leaving a thread's function terminates the process. The
  // mutex is held until the worker is listed, so even a very short job cannot report itself done
  // before that.
  void start(std::function<void()> work) {
    const std::lock_guard guard(state_->mutex);
    auto done = std::make_shared<bool>(false);
    // The thread holds the state: it may outlive this service.
    std::thread thread([state = state_, done, work = std::move(work)] {
      // Runs without the mutex, so several jobs can overlap and start() is not held up by them.
      work();
      const std::lock_guard guard(state->mutex);
      *done = true;
      state->changed.notify_all();
    });
    workers_.push_back({std::move(thread), std::move(done)});
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<bool> done;  // under the state's mutex
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  // Guarded by the state's mutex but kept outside the state, as the threads never touch it.
  std::vector<Worker> workers_;
};

template <class R, class F>
QFuture<R> appMoverOffMainThread(F work) {
  // QPromise can only be moved, while std::function needs a callable that can be copied; the
  // shared pointer bridges the two.
  auto promise = std::make_shared<QPromise<R>>();
  QFuture<R> future = promise->future();
  promise->start();
  SharedInstances::get<AppMoverWorkers>().start([promise, work = std::move(work)]() mutable {
    promise->addResult(work());
    promise->finish();
  });
  return future;
}

}  // namespace

namespace AppMover {

QString rawValue(Target target) {
  return target == Target::applications ? QStringLiteral("applications") : QStringLiteral("user_applications");
}

void setFoldersForTesting(std::optional<Folders> folders) {
  const std::lock_guard guard(appMoverFoldersLock());
  appMoverFoldersOverride() = std::move(folders);
}

// Tries the system folder first and creates nothing there; only the user's folder is made when
// missing. The result of mkpath() can be ignored because the check after it fails for a folder
// that could not be made.
std::optional<std::pair<QString, Target>> targetDirectory() {
  const QString system = appMoverFolders().system;
  if (appMoverWritableFolder(system)) return std::pair{QDir::cleanPath(system), Target::applications};
  const QString user = QDir(QDir::homePath()).filePath(QStringLiteral("Applications"));
  QDir().mkpath(user);
  if (appMoverWritableFolder(user)) return std::pair{user, Target::userApplications};
  return std::nullopt;
}

QCoro::Task<bool> quitOtherInstances(int waitSeconds) {
  auto quitting = appMoverQuitCopies(waitSeconds, appMoverProgramsToQuit());
  co_return co_await quitting;
}

std::optional<QString> copyVerifyAndSwap(const QString& source, const QString& temp, const QString& dest,
                                         bool replaceOld) {
  SystemBundleFileOps ops;
  // The marker goes in once the copy is known to be the source's, so that
  // updates may later replace this tree.
  const auto matchesSourceAndMarked = [&source](const QString& copy) {
    // The order matters: a copy that differs from the source is never marked. If either half
    // fails, BundleSwap::run() removes the copy and reports signature_invalid.
    return TreeDigest::sameTree(source, copy) && InstallTree::markOwn(copy);
  };
  const BundleSwap::Result result = BundleSwap::run(source, temp, dest, replaceOld, ops, matchesSourceAndMarked);
  if (!result.reason) return std::nullopt;
  // The caller gets only the reason; the failed step and whether the destination still holds
  // something go to the log alone.
  DiagnosticsLog::session(QStringLiteral("MOVE swap=failed reason=") + *result.reason + QStringLiteral(" step=") +
                          result.failedStep.value_or(QStringLiteral("unknown")) + QStringLiteral(" replace_old=") +
                          (replaceOld ? QStringLiteral("true") : QStringLiteral("false")) +
                          QStringLiteral(" app_in_place=") +
                          (result.destStillHasApp ? QStringLiteral("true") : QStringLiteral("false")));
  return result.reason;
}

void recoverInterruptedMoves() {
  SystemBundleFileOps ops;
  // Looks at both folders instead of asking targetDirectory(), since the interrupted move may have
  // used the one that would not be chosen now.
  const QStringList folders{appMoverFolders().system, QDir(QDir::homePath()).filePath(QStringLiteral("Applications"))};
  for (const QString& folder : folders) {
    const QDir dir(folder);
    const QString dest = dir.filePath(treeName);
    const QString temp = appMoverWorkingCopy(dir);
    if (!ops.exists(temp) && !ops.exists(BundleSwap::backupPath(dest))) continue;
    BundleSwap::recover(temp, dest, ops, [](const QString& path) { return InstallTree::isOwn(path); });
  }
}

// True means the start was arranged, not that the program is up: it waits for this process to end.
bool relaunch(const QString& installTree) {
  return Relaunch::startAfterExit(::getpid(), InstallTree::programPath(installTree)).has_value();
}

bool updateDesktopEntry(const QString& installTree) {
  const QString program = InstallTree::programPath(installTree);
  QFile source(QDir(installTree).filePath(QStringLiteral("share/applications/zoved.desktop")));
  if (!source.open(QIODevice::ReadOnly)) return false;
  QStringList lines = QString::fromUtf8(source.readAll()).split(u'\n');
  // The tree is on no icon theme's path: the icon is named by its file.
  const QString icon = QDir(installTree).filePath(QStringLiteral("share/icons/hicolor/256x256/apps/zoved.png"));
  const bool hasIcon = QFileInfo(icon).isFile();
  bool named = false;
  for (QString& line : lines) {
    if (line.startsWith(QStringLiteral("Exec="))) {
      line = QStringLiteral("Exec=") + appMoverExecLine(program);
      named = true;
    } else if (hasIcon && line.startsWith(QStringLiteral("Icon="))) {
      // Icon is a plain string value, so backslashes are doubled once and the quoting of Exec does
      // not apply.
      line = QStringLiteral("Icon=") + QString(icon).replace(u'\\', QStringLiteral("\\\\"));
    }
  }
  // Leaves before anything is written, so an entry the user already has stays as it was.
  if (!named) return false;
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/applications");
  if (!QDir().mkpath(folder)) return false;
  QSaveFile entry(QDir(folder).filePath(QStringLiteral("zoved.desktop")));
  if (!entry.open(QIODevice::WriteOnly)) return false;
  // A failed write needs no check here: QSaveFile remembers it and commit() then returns false,
  // leaving the existing entry in place.
  entry.write((lines.join(u'\n') + u'\n').toUtf8());
  return entry.commit();
}

bool holdsThisApplication(const QString& mountPoint) {
  const QString ours = InstallTree::identifier(appMoverRunningTree());
  // Without this, a tree that also lacks an identifier would compare equal to ours.
  if (ours.isEmpty()) return false;
  const auto isOurs = [&ours](const QString& tree) {
    return InstallTree::holdsOnlyARelease(tree) && InstallTree::identifier(tree) == ours;
  };
  if (isOurs(mountPoint)) return true;
  const QDir medium(mountPoint);
  // Goes one level deep and skips links, which could lead off the medium.
  for (const QString& name : medium.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
    if (isOurs(medium.filePath(name))) return true;
  }
  return false;
}

void eject(const QString& mountPoint, std::function<void(bool ejected)> completion) {
  // The path is copied into the job, as the caller's string may be gone before the worker reads
  // it.
  SharedInstances::get<AppMoverWorkers>().start([mountPoint, completion = std::move(completion)] {
    const bool ejected = MediaEject::run(mountPoint);
    if (completion) completion(ejected);
  });
}

// A stale or unreadable record looks the same to the caller as no record, and is removed as well.
std::optional<MoveHandoff> takeHandoff(const QDateTime& now) {
  UserDefaults& defaults = UserDefaults::standard();
  if (!defaults.contains(handoffKey)) return std::nullopt;
  const std::optional<QByteArray> data = defaults.data(handoffKey);
  // Taken before decoding: whatever it holds, it is reported at most once.
  defaults.remove(handoffKey);
  if (!data) return std::nullopt;
  std::optional<MoveHandoff> handoff = MoveHandoff::fromJSON(*data);
  if (!handoff || !handoff->isFresh(now)) return std::nullopt;
  return handoff;
}

QCoro::Task<Outcome> move(int otherInstanceWaitSeconds, std::optional<QString> mountPoint) {
  const auto failed = [](const char* reason) {
    Outcome outcome;
    outcome.reason = QString::fromLatin1(reason);
    return outcome;
  };
  const QString source = appMoverRunningTree();
  const QString ourVersion = InstallTree::version(source);
  // A shared prefix or a build folder is no release to copy: all of /usr
  // would go along.
  if (!InstallTree::holdsOnlyARelease(source)) {
    DiagnosticsLog::session(QStringLiteral("MOVE refused reason=not_a_release tree=") + Log::field(source));
    co_return failed("copy_failed");
  }
  const auto target = targetDirectory();
  if (!target) co_return failed("not_writable");
  const QDir folder(target->first);
  // exists() uses lstat, so even a dangling link at this path counts as something there.
  const QString dest = folder.filePath(treeName);
  // Something else under the name is neither replaced nor opened.
  if (SystemBundleFileOps().exists(dest) && !InstallTree::isOwn(dest)) {
    DiagnosticsLog::session(QStringLiteral("MOVE refused reason=not_our_folder dest=") + Log::field(dest));
    co_return failed("replace_failed");
  }

  auto quitting = quitOtherInstances(otherInstanceWaitSeconds);
  if (!co_await quitting) co_return failed("other_running");

  SystemBundleFileOps ops;
  std::optional<QString> existingVersion;
  // Read only after the other copies have ended, since one of them could have changed the
  // destination during the wait.
  if (ops.exists(dest)) existingVersion = InstallTree::version(dest);
  const ExistingCopy existing = ExistingCopies::decide(existingVersion, ourVersion);

  QString result = QStringLiteral("opened_existing");
  if (existing != ExistingCopy::sameOrNewer) {
    const QString temp = appMoverWorkingCopy(folder);
    // When this is false, the swap moves the new tree in without replacing, and fails if something
    // has appeared at the destination.
    const bool replaceOld = existing == ExistingCopy::older;
    QFuture<std::optional<QString>> swapping = appMoverOffMainThread<std::optional<QString>>(
        [source, temp, dest, replaceOld] { return copyVerifyAndSwap(source, temp, dest, replaceOld); });
    const std::optional<QString> reason = co_await swapping;
    if (reason) {
      Outcome outcome;
      outcome.reason = *reason;
      co_return outcome;
    }
    result = QStringLiteral("moved");
  }

  // Stored before the relaunch is arranged, so the record is there whenever the new process
  // starts.
  appMoverWriteHandoff(ourVersion, mountPoint, target->second, result);
  if (!relaunch(dest)) {
    // No moved copy will start, so the record must not be left for some later launch to report.
    UserDefaults::standard().remove(handoffKey);
    co_return failed("relaunch_failed");
  }
  // The result is ignored on purpose: the move stands even when the menu entry could not be
  // updated.
  updateDesktopEntry(dest);
  Outcome outcome;
  outcome.relaunching = true;
  outcome.result = result;
  outcome.target = target->second;
  co_return outcome;
}

}  // namespace AppMover
