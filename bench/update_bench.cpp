// A large update (a release holding 64 MB that gzip cannot shrink) and the
// windows: the longest stretch the event loop goes without running a 5 ms
// timer ("gap_ms") while the update is downloaded from the test service on
// loopback, its signature checked and it is unpacked beside the tree
// (BM_StageLargeUpdate), and while it is copied into place at quit
// (BM_InstallLargeUpdate). Goal: the windows' budget, a gap under 50 ms
// ("goal_ms"), beside the longest gap of the iterations. The iteration time
// is the whole step.

#include "bench/fresh_home_main.h"
#include "install/install_tree.h"
#include "install/update_framework.h"
#include "platform/base/property_list.h"
#include "tests/install/update_test_support.h"
#include "tests/support/test_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>

using namespace UpdateFixtures;

namespace {

constexpr double kGoalMs = 50;
const QString kIdentifier = QStringLiteral("com.zoved.radodar");

// The longest time between two runs of a 5 ms timer, from start() to stop().
class GapMeter {
 public:
  GapMeter() {
    ticker_.setTimerType(Qt::PreciseTimer);
    ticker_.setInterval(5);
    QObject::connect(&ticker_, &QTimer::timeout, [this] { longest_ = std::max(longest_, sinceTick_.restart()); });
  }
  void start() {
    sinceTick_.start();
    ticker_.start();
  }
  // A stall that ends the work counts too, though no tick follows it.
  qint64 stop() {
    ticker_.stop();
    return longest_ = std::max(longest_, sinceTick_.elapsed());
  }

 private:
  QTimer ticker_;
  QElapsedTimer sinceTick_;
  qint64 longest_ = 0;
};

class AcceptingDriver : public UpdateUserDriver {
 public:
  void showUpdateFound(const UpdateItem&, const QString&, std::function<void(UpdateChoice)> reply) override {
    reply(UpdateChoice::install);
  }
  void showUpdateOnWebsite(const UpdateItem&, const QUrl&) override {}
  void showUpdateNotFound(const QString&) override {}
  void showUpdaterError(const UpdateError&) override {}
  void showReadyToInstallOnQuit(const UpdateItem&) override {}
};

class CycleDelegate : public UpdaterDelegate {
 public:
  bool ended = false;
  void didFinishUpdateCycle(UpdateCheckKind, const std::optional<UpdateError>&) override { ended = true; }
};

// The signed archive and the service offering it, made once.
struct LargeRelease {
  KeyPair keys = makeKeyPair();
  QByteArray archive;
  TestService service;

  LargeRelease() {
    std::vector<Entry> entries = treeEntries(QStringLiteral("Zoved"), kIdentifier, "1.10.0", "1100");
    QByteArray payload(64 * 1024 * 1024, Qt::Uninitialized);
    randombytes_buf(payload.data(), static_cast<size_t>(payload.size()));
    entries.push_back({QStringLiteral("Zoved/share/zoved/model.bin"), payload});
    archive = tarGz(entries);
    const QString url = service.baseUrl() + QStringLiteral("/Zoved-1.10.0.tar.gz");
    service.script("GET", "/Zoved-1.10.0.tar.gz", ScriptedAnswer{200, archive, "application/gzip"});
    service.script("GET", "/appcast.xml",
                   ScriptedAnswer{200, feed({{"1.10.0", "1100", url, archive.size(), sign(archive, keys), ""}}),
                                  "application/rss+xml"});
  }
};

LargeRelease& largeRelease() {
  static LargeRelease release;
  return release;
}

// A running tree at 1.9.3 in a folder of its own, and its updater.
struct RunningTree {
  QTemporaryDir base;
  QString tree = base.filePath(QStringLiteral("Zoved"));
  CycleDelegate delegate;
  AcceptingDriver driver;
  std::unique_ptr<UpdateFramework> updater;

  RunningTree() {
    LargeRelease& release = largeRelease();
    writeTree(tree, kIdentifier, "1.9.3", "193", release.keys.publicKeyBase64);
    UpdateFrameworkSettings settings;
    settings.installTree = tree;
    if (const auto info = PropertyList::readFile(tree + QStringLiteral("/share/zoved/Info.plist"))) {
      settings.info = info->toMap();
    }
    settings.feedURL = QUrl(release.service.baseUrl() + QStringLiteral("/appcast.xml"));
    updater = std::make_unique<UpdateFramework>(settings, &delegate, &driver, nullptr);
  }

  // Checks, downloads and unpacks the update; true when it waits for the quit.
  bool stage() {
    updater->checkForUpdates();
    while (!delegate.ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    largeRelease().service.clearRequests();
    return updater->hasPendingUpdate();
  }
  // The staged update put in place of the tree, and found there.
  bool install() {
    if (!updater->installPendingUpdate()) return false;
    const auto info = PropertyList::readFile(tree + QStringLiteral("/share/zoved/Info.plist"));
    return info && info->toMap().value(QStringLiteral("CFBundleShortVersionString")).toString() == "1.10.0" &&
           InstallTree::isOwn(tree);
  }
};

enum class Step { stage, install };

// Each iteration on a fresh tree; only `step` is timed and watched.
void measureGaps(benchmark::State& state, Step step) {
  largeRelease();
  const char* const failed = step == Step::stage ? "the update was not staged" : "the update was not installed";
  qint64 longestGap = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto running = std::make_unique<RunningTree>();
    if (step == Step::install && !running->stage()) return state.SkipWithError("the update was not staged");
    GapMeter meter;
    state.ResumeTiming();
    meter.start();
    const bool done = step == Step::stage ? running->stage() : running->install();
    longestGap = std::max(longestGap, meter.stop());
    state.PauseTiming();
    running.reset();
    state.ResumeTiming();
    if (!done) return state.SkipWithError(failed);
  }
  state.counters["gap_ms"] = static_cast<double>(longestGap);
  state.counters["goal_ms"] = kGoalMs;
}

void BM_StageLargeUpdate(benchmark::State& state) { measureGaps(state, Step::stage); }
BENCHMARK(BM_StageLargeUpdate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstallLargeUpdate(benchmark::State& state) { measureGaps(state, Step::install); }
BENCHMARK(BM_InstallLargeUpdate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
