// Packing a four-hour meeting for a chat question or a summary rewrite: one
// utterance every four seconds (3,600 of them, about 500,000 characters) by
// four speakers, rendered with times and fitted into the shipped budget of
// 120,000 characters, and into no budget at all. Packing is linear in the
// transcript's length: one pass for each window.

#include "bench/fresh_home_main.h"
#include "bench/meeting_fixtures.h"
#include "meetings/chat/meet_transcript_packer.h"

#include <benchmark/benchmark.h>

namespace {

MeetTranscript fourHourMeeting() {
  return MeetingFixtures::spokenTranscript(
      4 * 3600 / 4, QStringLiteral("on item %1 we moved the cluster to the new region, and the nightly backup now runs "
                                   "before the stand-up so that the \u00e9quipe sees it first \U0001F44D"));
}

void BM_PackFourHourTranscript(benchmark::State& state) {
  const MeetTranscript transcript = fourHourMeeting();
  const MeetSpeakerNames labels{{QStringLiteral("speaker_1"), QStringLiteral("Ada")}};
  const qint64 budget = state.range(0);
  qsizetype size = 0;
  for (auto _ : state) {
    const MeetTranscriptPacker::Packed packed = MeetTranscriptPacker::pack(transcript, labels, budget, true);
    size = packed.text.size();
    benchmark::DoNotOptimize(packed);
  }
  state.SetLabel(std::to_string(transcript.utterances.size()) + " utterances, budget " + std::to_string(budget) +
                 ", " + std::to_string(size) + " code units out");
}
BENCHMARK(BM_PackFourHourTranscript)->Arg(120000)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksInFreshHome(argc, argv); }
