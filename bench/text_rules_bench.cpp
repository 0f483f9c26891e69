// The rule-based text path of every dictation: rule-based formatting (with
// spoken lists and post-processing), local clean-up and the end-of-session
// space, over a 100-word and a 1,000-word transcript. Each iteration is one
// transcript, so the reported time is the time per transcript, printed
// beside its goal (goal_us: 0.25 ms per 100 words). The clean-up
// engine alone also runs over one sentence holding 1,000 to 8,000 fillers.
// Memory expansion runs with 100 cues that share a long prefix over texts of
// 4 to 64 KiB, where its time must grow in step with the text.

#include "bench/fresh_home_main.h"
#include "memory/memory_expansion.h"
#include "text/deterministic_smart_formatting.h"
#include "text/local_cleanup_engine.h"
#include "text/text_post_processing.h"

#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// 100 words of ordinary dictation with a few spoken commands, fillers and
// repetitions, as a recogniser delivers them.
const char* const hundredWords =
    "so um I wanted to give you a quick update on the project comma we finished the first draft of the design "
    "last week full stop the team reviewed it and uh we got some really good feedback comma mostly about the "
    "colours and the layout full stop next we need need to look at the budget comma which is about 1,500 dollars "
    "for the next phase full stop can you send me the numbers by friday question mark also please email "
    "john at example dot com with the new schedule full stop thanks a lot and talk soon";

QString transcript(int words) {
  const QString base = QString::fromUtf8(hundredWords);
  QStringList parts;
  for (int i = 0; i < words / 100; ++i) parts.append(base);
  return parts.join(QStringLiteral(" full stop "));
}

QString runPipeline(const QString& text) {
  const DeterministicSmartFormatting::Result formatted = DeterministicSmartFormatting::format(text);
  const CleanupResult cleaned = LocalCleanupEngine::shared().clean(formatted.text);
  return TextPostProcessing::ensureEndOfSessionSpacing(cleaned.cleanedText);
}

void BM_RulePipeline(benchmark::State& state) {
  const QString text = transcript(static_cast<int>(state.range(0)));
  runPipeline(text);  // compiles the expressions once, outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(runPipeline(text));
  state.SetLabel(std::to_string(state.range(0)) + " words");
  // The goal: a quarter of a millisecond per 100 words.
  state.counters["goal_us"] = 2.5 * static_cast<double>(state.range(0));
}
BENCHMARK(BM_RulePipeline)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_DeterministicFormatting(benchmark::State& state) {
  const QString text = transcript(static_cast<int>(state.range(0)));
  DeterministicSmartFormatting::format(text);
  for (auto _ : state) benchmark::DoNotOptimize(DeterministicSmartFormatting::format(text));
}
BENCHMARK(BM_DeterministicFormatting)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_LocalCleanup(benchmark::State& state) {
  const QString text = DeterministicSmartFormatting::format(transcript(static_cast<int>(state.range(0)))).text;
  for (auto _ : state) benchmark::DoNotOptimize(LocalCleanupEngine::shared().clean(text));
}
BENCHMARK(BM_LocalCleanup)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One long sentence (no full stop) with the given number of fillers, each
// after an ordinary word: bare interjections, interjections with a comma,
// and "like" set off by commas. The clean-up time should grow linearly with
// the number of fillers.
QString fillerSentence(int fillers) {
  static const char* const kinds[] = {"um", "uh,", "like,", "hmm", "erm,"};
  static const char* const words[] = {"we", "went", "home", "and", "then", "left"};
  QString text;
  for (int i = 0; i < fillers; ++i) {
    text += QLatin1StringView(words[i % 6]);
    text += u' ';
    text += QLatin1StringView(kinds[i % 5]);
    text += u' ';
  }
  return text + QStringLiteral("done");
}

void BM_LocalCleanupFillers(benchmark::State& state) {
  const QString text = fillerSentence(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(LocalCleanupEngine::shared().clean(text));
  state.SetComplexityN(state.range(0));
  state.counters["edits"] = static_cast<double>(LocalCleanupEngine::shared().clean(text).edits.size());
}
BENCHMARK(BM_LocalCleanupFillers)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// 100 cues of 56 characters that differ only in their last word, over text
// that keeps almost matching them.
void BM_MemoryExpansionSharedPrefix(benchmark::State& state) {
  const QString prefix = QStringLiteral("please remember the shared beginning of every cue ");
  QList<MemoryEntry> entries;
  for (int i = 0; i < 100; ++i) {
    entries.append(MemoryEntry(prefix + QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')),
                               QStringLiteral("expansion %1").arg(i)));
  }
  QString text;
  while (text.size() < state.range(0)) text += prefix + QStringLiteral("and then something else. ");
  text.truncate(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(MemoryExpansion::apply(text, entries));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MemoryExpansionSharedPrefix)->RangeMultiplier(2)->Range(4096, 65536)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
