// What the meeting detail view does with a stored transcript: decode it and
// prepare its display document, and correct every utterance with the item's
// word corrections. The transcript has 2,000 utterances by four speakers; the
// corrector holds 10 to 500 corrections, joined into one pattern compiled
// once, and each utterance is scanned once whatever their number.

#include "bench/fresh_home_main.h"
#include "bench/meeting_fixtures.h"
#include "meetings/store/meet_transcript.h"
#include "meetings/store/meet_transcript_document.h"
#include "meetings/store/meet_word_correction.h"

#include <benchmark/benchmark.h>

namespace {

MeetTranscript transcript(int utterances) {
  return MeetingFixtures::spokenTranscript(
      utterances, QStringLiteral("so on item %1 we moved the kubo netes cluster to the new york region, "
                                 "and the post gress backup now runs every night before the stand up"));
}

QList<MeetWordCorrection> corrections(int count) {
  QList<MeetWordCorrection> list{
      {QStringLiteral("kubo netes"), QStringLiteral("Kubernetes"), {}},
      {QStringLiteral("post gress"), QStringLiteral("Postgres"), {}},
      {QStringLiteral("new york"), QStringLiteral("New York"), {}},
      {QStringLiteral("stand up"), QStringLiteral("stand-up"), {}},
  };
  for (int i = static_cast<int>(list.size()); i < count; ++i) {
    list.append({QStringLiteral("unheard phrase %1").arg(i), QStringLiteral("Phrase %1").arg(i), {}});
  }
  return list;
}

void BM_PrepareSavedDocument(benchmark::State& state) {
  const QString json = QString::fromUtf8(*transcript(static_cast<int>(state.range(0))).encode());
  for (auto _ : state) benchmark::DoNotOptimize(MeetTranscriptDocument::prepareSaved(json));
  state.SetLabel(std::to_string(state.range(0)) + " utterances");
}
BENCHMARK(BM_PrepareSavedDocument)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_CorrectTranscript(benchmark::State& state) {
  const MeetTranscript text = transcript(2000);
  const MeetCorrector corrector(corrections(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(corrector.apply(text));
  state.SetLabel(std::to_string(state.range(0)) + " corrections, 2000 utterances");
}
BENCHMARK(BM_CorrectTranscript)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
