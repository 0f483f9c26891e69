// The first dictation after a launch against later ones, through the text
// pipeline with its real stages (rule formatting, the language model
// switched off as in a fresh profile, clean-up, the trailing space, the
// memories, the file names). "First" needs a process that has dictated
// nothing yet: each iteration starts this program again as a child, which
// runs one dictation, then several more, and reports the first and the
// median of the later ones. Arg 0 dictates right after the start, with
// nothing warmed; Arg 1 warms the rule engines as the application does at
// launch, and the user speaks once that is done.

#include "core/dictation_mode.h"
#include "core/session_record.h"
#include "dictation/dictation_job.h"
#include "dictation/text_pipeline.h"

#include "bench/fresh_home_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr char childArgument[] = "--first-dictation-child=";

// 100 words of ordinary dictation with spoken punctuation, numbers, an
// address, fillers and repetitions, as a recogniser delivers them.
const char* const recognised =
    "so um I wanted to give you a quick update on the project comma we finished the first draft of the design "
    "last week full stop the team reviewed it and uh we got some really good feedback comma mostly about the "
    "colours and the layout full stop next we need need to look at the budget comma which is about 1,500 dollars "
    "for the next phase full stop can you send me the numbers by friday question mark also please email "
    "john at example dot com with the new schedule full stop thanks a lot and talk soon";

// One dictation's text through the pipeline, in milliseconds.
double dictateOnce(const TextPipeline& pipeline, QObject& owner) {
  auto run = std::make_shared<TextPipelineRun>();
  run->job = std::make_shared<DictationJob>();
  run->record = std::make_shared<SessionRecord>(run->job->localId, DictationMode::pushToTalk, "bench",
                                                QDateTime::currentDateTimeUtc());
  run->job->record = run->record;
  run->recognisedText = QString::fromUtf8(recognised);
  run->owner = &owner;
  QElapsedTimer timer;
  timer.start();
  const std::optional<QString> text = QCoro::waitFor(TextPipeline::run(pipeline.stages(), run->recognisedText, run));
  const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  benchmark::DoNotOptimize(text);
  return elapsed;
}

int runChild(int argc, char** argv, bool warmAtLaunch) {
  QCoreApplication app(argc, argv);
  QObject owner;
  const TextPipeline pipeline;
  if (warmAtLaunch) TextPipeline::warmUpRuleEngines().waitForFinished();
  const double first = dictateOnce(pipeline, owner);
  std::vector<double> later;
  for (int i = 0; i < 9; ++i) later.push_back(dictateOnce(pipeline, owner));
  std::nth_element(later.begin(), later.begin() + 4, later.end());
  std::printf("%.4f %.4f\n", first, later[4]);
  return 0;
}

void BM_FirstDictation(benchmark::State& state) {
  const bool warmAtLaunch = state.range(0) == 1;
  double firstTotal = 0;
  double warmTotal = 0;
  int runs = 0;
  for (auto _ : state) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(childArgument) + (warmAtLaunch ? QStringLiteral("warmed") : QStringLiteral("cold"))});
    if (!child.waitForFinished(60000) || child.exitCode() != 0) {
      state.SkipWithError("the child did not dictate");
      return;
    }
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 2) {
      state.SkipWithError("the child's figures are missing");
      return;
    }
    const double first = figures[0].toDouble();
    firstTotal += first;
    warmTotal += figures[1].toDouble();
    ++runs;
    state.SetIterationTime(first / 1000.0);
  }
  state.counters["first_ms"] = firstTotal / runs;
  state.counters["warm_ms"] = warmTotal / runs;
  state.counters["first_over_warm"] = firstTotal / warmTotal;
  state.SetLabel(warmAtLaunch ? "warmed at launch" : "nothing warmed");
}
BENCHMARK(BM_FirstDictation)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], childArgument, std::strlen(childArgument)) == 0) {
      return runChild(argc, argv, std::strcmp(argv[i] + std::strlen(childArgument), "warmed") == 0);
    }
  }
  return runBenchmarksInFreshHome(argc, argv);
}
