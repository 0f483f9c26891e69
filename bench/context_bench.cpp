// The spoken file-name adjuster over a workspace of 50,000 paths: the first
// dictation after the workspace changed, the lexicon build that runs in the
// background meanwhile, and later dictations against the ready lexicons. The
// budget is lifted so the figures are the whole cost; the application gives
// each call 5 ms.

#include "bench/fresh_home_main.h"
#include "context/spoken_file_name_adjuster.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

namespace {

constexpr int workspacePaths = 50'000;
constexpr int unlimitedBudgetMs = 60'000;

// A monorepo-like tree: packages of feature folders with camel-case source
// files, tests, styles and some images.
QStringList workspace() {
  static const std::array<const char*, 24> words{"user",    "account", "billing", "invoice", "search",  "profile",
                                                 "session", "router",  "payment", "report",  "widget",  "layout",
                                                 "theme",   "cache",   "queue",   "worker",  "parser",  "token",
                                                 "upload",  "preview", "summary", "filter",  "history", "settings"};
  static const std::array<const char*, 8> kinds{"Service", "Model", "View", "Controller", "Store", "Card", "List",
                                                "Helper"};
  static const std::array<const char*, 6> extensions{"ts", "tsx", "test.ts", "go", "png", "md"};
  auto title = [](const char* word) {
    QString text = QString::fromLatin1(word);
    text[0] = text[0].toUpper();
    return text;
  };
  QStringList paths;
  paths.reserve(workspacePaths);
  for (int i = 0; paths.size() < workspacePaths - 2; ++i) {
    const char* area = words[static_cast<std::size_t>(i) % words.size()];
    const char* feature = words[static_cast<std::size_t>(i / 7) % words.size()];
    const char* kind = kinds[static_cast<std::size_t>(i / 3) % kinds.size()];
    const char* extension = extensions[static_cast<std::size_t>(i) % extensions.size()];
    paths.append(QStringLiteral("packages/pkg%1/src/%2/%3%4%5%6.%7")
                     .arg(i % 97)
                     .arg(QString::fromLatin1(area), title(feature), title(area), QString::fromLatin1(kind))
                     .arg(i / 1000)
                     .arg(QString::fromLatin1(extension)));
  }
  paths.append(QStringLiteral("src/UserService.ts"));
  paths.append(QStringLiteral("src/components/Card.tsx"));
  return paths;
}

class Workspace : public ContextQuerying {
 public:
  QStringList paths = workspace();
  quint64 generation = 1;
  QString rootId = QStringLiteral("bench");
  std::optional<QString> storeActiveRootId() const override { return rootId; }
  QStringList snapshotFilenames(const QString&, int limit) const override { return paths.mid(0, limit); }
  std::optional<quint64> workspaceGeneration(const QString&) const override { return generation; }
};

const std::array<QString, 4> dictations{
    QStringLiteral("open the file user service dot ts "),
    QStringLiteral("open folder component "),
    QStringLiteral("compare the files billing invoice store and account profile card then run the tests "),
    QStringLiteral("let's meet on Thursday to talk about the quarterly numbers "),
};

// The first dictation after an editor reported another workspace, which
// starts the lexicon build as the store's notice does: Arg 0 speaks while the
// build still runs (the previous workspace's lexicons answer), Arg 1 once it
// is done. The file name is in both workspaces, so each dictation writes
// one. The first iteration of the program's first case is also the
// process's first lookup, which sets up the tokenizer's and the expressions'
// tables: first_us is that one alone.
void BM_AdjustAfterWorkspaceChange(benchmark::State& state) {
  const bool waitForBuild = state.range(0) == 1;
  auto index = std::make_shared<Workspace>();
  ContextAdjuster adjuster(index, unlimitedBudgetMs);
  adjuster.waitUntilIdle();
  int workspaces = 0;
  int changed = 0;
  double firstMicroseconds = -1;
  for (auto _ : state) {
    state.PauseTiming();
    index->rootId = QStringLiteral("bench-%1").arg(++workspaces);
    adjuster.prepare();
    if (waitForBuild) adjuster.waitUntilIdle();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    const QString adjusted = adjuster.adjustIfLikelyFileReference(dictations[0]);
    const auto took = std::chrono::steady_clock::now() - started;
    benchmark::DoNotOptimize(adjusted);
    state.PauseTiming();
    if (firstMicroseconds < 0) {
      firstMicroseconds = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()) / 1e3;
    }
    if (adjusted != dictations[0]) ++changed;
    adjuster.waitUntilIdle();
    state.ResumeTiming();
  }
  state.counters["changed"] = static_cast<double>(changed) / workspaces;
  state.counters["first_us"] = firstMicroseconds;
}
BENCHMARK(BM_AdjustAfterWorkspaceChange)->Arg(0)->Arg(1)->Iterations(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RebuildLexicon(benchmark::State& state) {
  const bool folders = state.range(0) == 1;
  const QStringList paths = workspace();
  QStringList names;
  if (folders) {
    names = ContextAdjuster::uniqueDirectories(paths);
  } else {
    ContextAdjuster texts(nullptr, unlimitedBudgetMs);
    for (const QString& path : paths) {
      if (texts.isProbablyTextFile(path)) names.append(path);
    }
  }
  const ContextLexicon::RebuildOptions options =
      folders ? ContextLexicon::includeDotSeparatorAlternative | ContextLexicon::includeNoSeparatorPath
              : ContextLexicon::none;
  for (auto _ : state) {
    ContextLexicon lexicon;
    lexicon.rebuild(names, options);
    benchmark::DoNotOptimize(lexicon.isEmpty());
  }
  state.counters["names"] = static_cast<double>(names.size());
}
BENCHMARK(BM_RebuildLexicon)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AdjustReadyLexicons(benchmark::State& state) {
  const QString& text = dictations[static_cast<std::size_t>(state.range(0))];
  ContextAdjuster adjuster(std::make_shared<Workspace>(), unlimitedBudgetMs);
  adjuster.waitUntilIdle();
  const QString adjusted = adjuster.adjustIfLikelyFileReference(text);
  for (auto _ : state) benchmark::DoNotOptimize(adjuster.adjustIfLikelyFileReference(text));
  state.counters["changed"] = adjusted != text ? 1 : 0;
}
BENCHMARK(BM_AdjustReadyLexicons)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
