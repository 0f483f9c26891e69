/*
 * Turns raw engine results into text worth keeping, using functions that hold no state between
 * calls. On the text side runPasses is in charge: it calls the given decode pass, has isDegenerate
 * compare the answer with the prompt word by word, and retries with a reduced prompt and then
 * none. The pass itself is expected to have joined its segments through passText first. On the
 * audio side, stitch and levels only read the sample buffer, which stays the caller's.
 */
#include "recognition/whisper_decode_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>

namespace WhisperDecodeRules {

namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trimBlanks(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && isTrimmed(s[b])) ++b;
  while (e > b && isTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which UTF-8 bytes are where char
  // is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

PassText passText(const std::vector<Segment>& segments) {
  PassText out;
  out.total = static_cast<int>(segments.size());
  std::string joined;
  for (const Segment& s : segments) {
    out.maxNoSpeechProb = std::max(out.maxNoSpeechProb, s.noSpeechProb);
    if (s.noSpeechProb > noSpeechThreshold) {
      ++out.dropped;
      continue;
    }
    joined += s.text;
  }
  joined = trimBlanks(joined);
  if (joined == "[BLANK_AUDIO]") joined.clear();
  out.text = std::move(joined);
  return out;
}

std::vector<std::string> normalizeWords(const std::string& text) {
  std::vector<std::string> words;
  std::string current;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above act as separators, so "Café 2" gives "caf" and "2".
    if (u < 0x80 && std::isalnum(u)) {
      current.push_back(static_cast<char>(std::tolower(u)));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next word starts.
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

bool isDegenerate(const std::string& text, const std::string& prompt) {
  // Tested before the prompt, so a lone dash counts as degenerate even when no prompt was used.
  if (text == "-") return true;
  if (prompt.empty()) return false;
  const std::vector<std::string> words = normalizeWords(text);
  const std::vector<std::string> promptWords = normalizeWords(prompt);
  // all_of is true for an empty range, so text made of punctuation alone would otherwise pass for
  // an echo.
  if (words.empty() || promptWords.empty()) return false;
  const std::unordered_set<std::string> known(promptWords.begin(), promptWords.end());
  if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return known.contains(w); })) return true;
  int leading = 0;
  for (const std::string& w : words) {
    if (!known.contains(w)) break;
    ++leading;
  }
  // With the prompt "Alpha, Beta.", the text "alpha beta is ready" has two leading prompt words
  // and is degenerate; "alpha is ready" has one and is kept.
  return leading >= 2;
}

std::string singlePassPrompt(const std::string& prompt) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  std::size_t start = 0;
  // A final sentence without a dot sets dot to the size, so start becomes size + 1 and the loop
  // ends. After a closing dot one empty sentence is still seen and dropped.
  while (start <= prompt.size()) {
    std::size_t dot = prompt.find('.', start);
    if (dot == std::string::npos) dot = prompt.size();
    std::string sentence = prompt.substr(start, dot - start);
    std::size_t b = 0;
    while (b < sentence.size() && (sentence[b] == ' ' || sentence[b] == '\t')) ++b;
    std::size_t e = sentence.size();
    while (e > b && (sentence[e - 1] == ' ' || sentence[e - 1] == '\t' || sentence[e - 1] == '.')) --e;
    sentence = sentence.substr(b, e - b);
    // Sentences are compared in lower case, but the first spelling met is the one kept.
    if (!sentence.empty() && seen.insert(lower(sentence)).second) kept.push_back(sentence);
    start = dot + 1;
  }
  std::string out;
  for (const std::string& s : kept) {
    if (!out.empty()) out += ' ';
    out += s;
    out += '.';
  }
  return out;
}

PassesOutcome runPasses(const std::string& prompt, const DecodePass& pass, const RuleLog& log) {
  auto say = [&](const std::string& m) {
    // Calling an empty std::function throws, and the log is optional.
    if (log) log(m);
  };
  bool anyFailed = false;
  auto promptOrNone = [](const std::string& p) -> std::optional<std::string> {
    if (p.empty()) return std::nullopt;
    return p;
  };

  PassResult first = pass(promptOrNone(prompt));
  if (first.failed) return {{}, 4};

  // Outcome 2 is provisional: it stands only if the text is empty, otherwise the end of the
  // function turns it into 1.
  PassesOutcome out{first.text, 2};
  if (isDegenerate(first.text, prompt)) {
    const bool dash = first.text == "-";
    const int discard = dash ? 10 : 3;
    // The text itself stays out of the log: it is what the user said.
    say(std::string(dash ? "Lone-dash collapse" : "Prompt echo") + " detected (" + std::to_string(first.text.size()) +
        " bytes); retrying with 1x prompt.");
    auto recovers = [&](const PassResult& r) {
      if (r.failed) anyFailed = true;
      // Retries are judged against the full prompt, even when they ran with the reduced one or
      // none.
      return !anyFailed && !r.text.empty() && !isDegenerate(r.text, prompt);
    };
    PassResult retry = pass(promptOrNone(singlePassPrompt(prompt)));
    bool recovered = recovers(retry);
    if (!recovered) {
      say("1x retry still degenerate; retrying without prompt.");
      retry = pass(std::nullopt);
      recovered = recovers(retry);
    }
    if (recovered) {
      out = {retry.text, 2};
      say("Degenerate-output retry recovered (" + std::to_string(retry.text.size()) + " bytes)");
    } else {
      say("Degenerate-output retry did not recover speech; discarding.");
      // The first pass decides the code: 10 for a lone dash, 3 for a prompt echo.
      out = {{}, discard};
    }
  }
  if (!out.text.empty()) out.outcome = 1;
  return out;
}

std::vector<float> stitch(const float* samples, std::size_t count, const std::vector<SpeechSpan>& spans,
                          float overlapSeconds) {
  std::vector<float> kept;
  if (count == 0) return kept;
  const auto overlap = static_cast<long long>(overlapSeconds * static_cast<float>(sampleRate));
  const auto last = static_cast<long long>(count) - 1;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const bool isLast = i + 1 == spans.size();
    // Hundredths of a second become a sample index: t0 = 150 gives 1.5 s, index 24000.
    long long start = static_cast<long long>(spans[i].t0 / 100.0F * static_cast<float>(sampleRate));
    start = std::max(0LL, start);
    long long end = static_cast<long long>(spans[i].t1 / 100.0F * static_cast<float>(sampleRate));
    if (!isLast) end += overlap;
    // The overlap or a rounded segment end may reach past the recording; the cap keeps the copy
    // inside the buffer.
    end = std::min(end, last);
    // An empty or inverted span adds neither samples nor a gap.
    if (start >= end) continue;
    kept.insert(kept.end(), samples + start, samples + end);
    if (!isLast) kept.insert(kept.end(), vadGapSamples, 0.0F);
  }
  return kept;
}

Levels levels(const float* samples, std::size_t count) {
  double peak = 0;
  double sumSquares = 0;
  std::size_t finite = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const float s = samples[i];
    // One NaN or infinity would spoil the sum for the whole recording.
    if (!std::isfinite(s)) continue;
    const double m = std::fabs(static_cast<double>(s));
    peak = std::max(peak, m);
    sumSquares += m * m;
    ++finite;
  }
  // The default Levels holds -1 in both fields, which applyVad reads as no measurement.
  if (finite == 0) return {};
  return {static_cast<float>(peak), static_cast<float>(std::sqrt(sumSquares / static_cast<double>(finite)))};
}

}  // namespace WhisperDecodeRules
