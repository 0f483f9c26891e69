#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The on-device decoder's rules that do not touch the engine: how segments
// become text, when output is degenerate, how retry passes run and how
// voice-activity segments are stitched. The native module feeds them the
// engine's results; tests feed them their own.
namespace WhisperDecodeRules {

inline constexpr float noSpeechThreshold = 0.7F;
inline constexpr int sampleRate = 16000;
inline constexpr std::size_t vadGapSamples = 1600;  // 0.1 s of silence between segments

struct Segment {
  std::string text;
  float noSpeechProb = 0;
};

struct PassText {
  std::string text;
  float maxNoSpeechProb = 0;  // over every segment, dropped or not; 0 without segments
  int dropped = 0;
  int total = 0;
};

// Joins the segments whose no-speech probability is at most the threshold,
// trims blanks and turns a lone "[BLANK_AUDIO]" into nothing.
PassText passText(const std::vector<Segment>& segments);

// Lower-cased runs of ASCII letters and digits.
std::vector<std::string> normalizeWords(const std::string& text);

// A lone dash, or text that repeats the prompt (all its words, or at least
// two leading words, come from the prompt).
bool isDegenerate(const std::string& text, const std::string& prompt);

// The prompt's distinct sentences once each ("Use Alpha. use alpha.  Beta."
// gives "Use Alpha. Beta.").
std::string singlePassPrompt(const std::string& prompt);

// One decode pass: the prompt to use (none for no prompt) in, the pass's
// text or its failure out.
struct PassResult {
  bool failed = false;
  std::string text;
};
using DecodePass = std::function<PassResult(const std::optional<std::string>& prompt)>;
using RuleLog = std::function<void(const std::string& message)>;

struct PassesOutcome {
  std::string text;  // empty when nothing is kept
  int outcome = 0;   // 4 failed first pass; 1 text; else the no-text outcome (2, 3 or 10)
};

// The first pass with `prompt`, then, for degenerate output, a pass with
// the single-pass prompt and a pass without prompt.
PassesOutcome runPasses(const std::string& prompt, const DecodePass& pass, const RuleLog& log = {});

// A speech segment in hundredths of a second, as the engine reports it.
struct SpeechSpan {
  float t0 = 0;
  float t1 = 0;
};

// Each segment's samples (extended by the overlap, except the last),
// separated by 0.1 s of zeros.
std::vector<float> stitch(const float* samples, std::size_t count, const std::vector<SpeechSpan>& spans,
                          float overlapSeconds);

struct Levels {
  float peak = -1;  // -1 when no finite sample exists
  float rms = -1;
};
// Peak and RMS over the finite samples.
Levels levels(const float* samples, std::size_t count);

}  // namespace WhisperDecodeRules
