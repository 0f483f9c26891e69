#include "recognition/whisper_bridge.h"
#include "recognition/whisper_decode_rules.h"

#include "platform/base/user_defaults.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace WhisperDecodeRules;

TEST(WhisperDecodeRules, SegmentsBecomeText) {
  EXPECT_EQ(passText({{" [BLANK_AUDIO] ", 0.1F}}).text, "");
  EXPECT_EQ(passText({}).text, "");
  EXPECT_EQ(passText({}).maxNoSpeechProb, 0.0F);

  // Exactly the threshold stays; just above it is dropped, but still counts
  // towards the highest probability.
  const PassText t = passText({{" Hello", 0.7F}, {" noise", 0.7001F}, {" world.\n", 0.2F}});
  EXPECT_EQ(t.text, "Hello world.");
  EXPECT_EQ(t.dropped, 1);
  EXPECT_EQ(t.total, 3);
  EXPECT_FLOAT_EQ(t.maxNoSpeechProb, 0.7001F);
}

TEST(WhisperDecodeRules, PromptEchoTable) {
  struct Case {
    const char* text;
    const char* prompt;
    bool degenerate;
  } cases[] = {
      {"alpha beta", "Alpha, Beta.", true},        // every word from the prompt
      {"Alpha beta gamma", "Alpha, Beta.", true},  // two leading prompt words
      {"Gamma alpha beta", "Alpha, Beta.", false},
      {"Alpha", "Alpha, Beta.", true},
      {"Alpha gamma", "Alpha, Beta.", false},
      {"-", "", true},  // a lone dash, with or without prompt
      {"hello", "", false},
      {"...", "Alpha.", false},  // no words
  };
  for (const Case& c : cases) EXPECT_EQ(isDegenerate(c.text, c.prompt), c.degenerate) << c.text << " / " << c.prompt;
  EXPECT_EQ(singlePassPrompt("Use Alpha. use alpha.  Beta."), "Use Alpha. Beta.");
  EXPECT_EQ(singlePassPrompt(""), "");
}

// Scripted passes: each call answers the next result and records its prompt.
struct ScriptedPasses {
  std::deque<PassResult> results;
  std::vector<std::optional<std::string>> prompts;
  DecodePass fn() {
    return [this](const std::optional<std::string>& prompt) {
      prompts.push_back(prompt);
      PassResult r = results.front();
      results.pop_front();
      return r;
    };
  }
};

TEST(WhisperDecodeRules, RetryPasses) {
  const std::string prompt = "Alpha, Beta. Alpha, Beta.";
  {  // Plain text: one pass.
    ScriptedPasses s{{{false, "hello there"}}, {}};
    const PassesOutcome o = runPasses(prompt, s.fn());
    EXPECT_EQ(o.outcome, 1);
    EXPECT_EQ(o.text, "hello there");
    ASSERT_EQ(s.prompts.size(), 1u);
    EXPECT_EQ(s.prompts[0], prompt);
  }
  {  // Echo, then the single-pass prompt recovers.
    ScriptedPasses s{{{false, "Alpha, Beta."}, {false, "real words"}}, {}};
    const PassesOutcome o = runPasses(prompt, s.fn());
    EXPECT_EQ(o.outcome, 1);
    EXPECT_EQ(o.text, "real words");
    ASSERT_EQ(s.prompts.size(), 2u);
    EXPECT_EQ(s.prompts[1], "Alpha, Beta.");
  }
  {  // Echo in every pass: discarded as prompt echo after three passes.
    ScriptedPasses s{{{false, "alpha"}, {false, "alpha beta"}, {false, "Alpha"}}, {}};
    const PassesOutcome o = runPasses(prompt, s.fn());
    EXPECT_EQ(o.outcome, 3);
    EXPECT_EQ(o.text, "");
    ASSERT_EQ(s.prompts.size(), 3u);
    EXPECT_EQ(s.prompts[2], std::nullopt);
  }
  {  // A lone dash without any prompt still retries; unrecovered it is 10.
    ScriptedPasses s{{{false, "-"}, {false, ""}, {false, "-"}}, {}};
    const PassesOutcome o = runPasses("", s.fn());
    EXPECT_EQ(o.outcome, 10);
    EXPECT_EQ(s.prompts.size(), 3u);
    EXPECT_EQ(s.prompts[1], std::nullopt) << "an empty single-pass prompt runs without one";
  }
  {  // A failed retry pass poisons the recovery but is not a decode failure.
    ScriptedPasses s{{{false, "-"}, {true, ""}, {false, "fine text"}}, {}};
    const PassesOutcome o = runPasses("", s.fn());
    EXPECT_EQ(o.outcome, 10);
  }
  {  // The first pass failing is a decode failure.
    ScriptedPasses s{{{true, ""}}, {}};
    EXPECT_EQ(runPasses(prompt, s.fn()).outcome, 4);
  }
  {  // No text at all: no speech.
    ScriptedPasses s{{{false, ""}}, {}};
    EXPECT_EQ(runPasses(prompt, s.fn()).outcome, 2);
  }
}

TEST(WhisperDecodeRules, StitchingJoinsSegmentsWithOverlapAndGap) {
  std::vector<float> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i + 1);
  // 0.5-1.0 s and 1.5-2.0 s (hundredths), overlap 0.1 s.
  const std::vector<float> kept = stitch(samples.data(), samples.size(), {{50, 100}, {150, 200}}, 0.1F);
  ASSERT_EQ(kept.size(), (16000u - 8000u + 1600u) + 1600u + (32000u - 24000u));
  EXPECT_EQ(kept.front(), 8001.0F);
  EXPECT_EQ(kept[9599], 17600.0F);  // first segment ends at 1.1 s
  EXPECT_EQ(kept[9600], 0.0F);
  EXPECT_EQ(kept[11199], 0.0F);
  EXPECT_EQ(kept[11200], 24001.0F);
  EXPECT_EQ(kept.back(), 32000.0F);  // no zeros after the last
  // The end is clamped to the last sample; an empty segment adds nothing.
  EXPECT_EQ(stitch(samples.data(), samples.size(), {{290, 400}}, 0.1F).size(), 47999u - 46400u);
  EXPECT_TRUE(stitch(samples.data(), samples.size(), {{100, 90}, {400, 500}}, 0.1F).empty());
}

TEST(WhisperDecodeRules, LevelsSkipNonFiniteSamples) {
  const std::vector<float> samples = {0.5F, -1.0F, std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity()};
  const Levels l = levels(samples.data(), samples.size());
  EXPECT_FLOAT_EQ(l.peak, 1.0F);
  EXPECT_NEAR(l.rms, std::sqrt((0.25 + 1.0) / 2), 1e-6);
  const std::vector<float> none = {std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(levels(none.data(), none.size()).peak, -1.0F);
}

TEST(TrailingSilence, TrimsAtMostHalfASecondAndKeepsShortClips) {
  std::vector<float> clip;
  for (int i = 0; i < 3 * 16000; ++i) clip.push_back(i % 2 ? 0.3F : -0.3F);
  clip.resize(5 * 16000, 0.0F);
  EXPECT_EQ(WhisperBridge::trimTrailingSilence(clip).size(), clip.size() - 8000);

  // 0.55 s whose last 0.3 s are silent: trimming would leave under 0.5 s.
  std::vector<float> shortClip(static_cast<std::size_t>(0.25 * 16000), 0.3F);
  shortClip.resize(static_cast<std::size_t>(0.55 * 16000), 0.0F);
  EXPECT_EQ(WhisperBridge::trimTrailingSilence(shortClip).size(), shortClip.size());

  // Loud to the end: unchanged; 0.1 s or less: unchanged.
  std::vector<float> loud(32000, 0.5F);
  EXPECT_EQ(WhisperBridge::trimTrailingSilence(loud).size(), loud.size());
  EXPECT_EQ(WhisperBridge::trimTrailingSilence(std::vector<float>(1600)).size(), 1600u);

  // Speech then 0.25 s of silence: the window before the removed part
  // must be quiet, so 0.1 s of quiet stays.
  std::vector<float> tail(16000, 0.3F);
  tail.resize(16000 + 4000, 0.0F);
  EXPECT_EQ(WhisperBridge::trimTrailingSilence(tail).size(), 16000u + 4000u - 1600u);
}

TEST(HotwordPrompt, BudgetsAndPasses) {
  UserDefaults::standard().setString(QStringLiteral("zoved.hotwords"), QStringLiteral(" Alpha ,, beta,  "));
  EXPECT_EQ(WhisperBridge::persistedHotwords(), (QStringList{"Alpha", "beta"}));
  EXPECT_EQ(WhisperBridge::buildHotwordsPrompt(WhisperBridge::persistedHotwords(), 400, 3),
            QStringLiteral("Alpha, beta, Alpha, beta, Alpha, beta."));
  EXPECT_EQ(WhisperBridge::cloudHotwordsPrompt(), QStringLiteral("Alpha, beta."));

  QStringList many;
  for (int i = 0; i < 150; ++i) many.append(QStringLiteral("w%1").arg(i, 4, 10, QLatin1Char('0')));  // 5 chars, cost 3
  const QString local = *WhisperBridge::buildHotwordsPrompt(many, 400, 3);
  EXPECT_EQ(local.count(QLatin1Char(',')) + 1, 133);
  EXPECT_TRUE(local.endsWith(QStringLiteral("w0132.")));
  EXPECT_EQ(WhisperBridge::buildHotwordsPrompt(many, 200, 1)->count(QLatin1Char(',')) + 1, 66);

  // Cheaper words later still get in after an expensive one is skipped.
  EXPECT_EQ(WhisperBridge::buildHotwordsPrompt({"abcdefghijkl", "ab"}, 4, 1), QStringLiteral("ab."));
  EXPECT_EQ(WhisperBridge::buildHotwordsPrompt({"abcdefghijkl"}, 3, 3), QStringLiteral("."));
  EXPECT_EQ(WhisperBridge::buildHotwordsPrompt({"a"}, 400, 0), QStringLiteral("."));
  EXPECT_EQ(WhisperBridge::buildHotwordsPrompt({}, 400, 3), std::nullopt);

  UserDefaults::standard().remove(QStringLiteral("zoved.hotwords"));
  EXPECT_EQ(WhisperBridge::cloudHotwordsPrompt(), std::nullopt);
}

}  // namespace
