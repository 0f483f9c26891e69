// The flat interface over the real whisper.cpp with its test models: they
// load and decode for real but transcribe noise, so only structure and
// outcome codes are checked, never wording.
#include "recognition/whisper_native.h"

#include "platform/base/log.h"
#include "tests/recognition/recognition_test_support.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cstdlib>
#include <string>

namespace {

using namespace RecognitionTestData;

struct Decoded {
  std::string text;
  bool hasText = false;
  std::int32_t outcome = -1;
};

Decoded decode(whisper_context* ctx, const std::vector<float>& samples, std::int32_t threads = 2) {
  Decoded d;
  char* raw = zoved_whisper_transcribe(ctx, samples.data(), samples.size(), threads, &d.outcome);
  if (raw != nullptr) {
    d.hasText = true;
    d.text = raw;
    std::free(raw);
  }
  return d;
}

class WhisperNativeTest : public RecognitionDataTest {
 protected:
  // The engine's settings are the process's: other tests of this program
  // (the bridge's) set them too, so each test starts from the defaults.
  void SetUp() override {
    RecognitionDataTest::SetUp();
    resetEngineSettings();
  }
  void TearDown() override {
    zoved_whisper_free_bridge(ctx_);
    ctx_ = nullptr;
    resetEngineSettings();
  }
  static void resetEngineSettings() {
    zoved_whisper_set_vad_model_path(nullptr);
    zoved_whisper_set_initial_prompt(nullptr);
    zoved_whisper_set_language("en");
  }
  whisper_context* ctx_ = nullptr;
};

TEST_F(WhisperNativeTest, EngineLifecycleWithTheTestModels) {
  ctx_ = zoved_whisper_init_from_file(tinyEnModel().toUtf8().constData());
  ASSERT_NE(ctx_, nullptr) << zoved_whisper_get_last_error();
  EXPECT_STREQ(zoved_whisper_get_last_error(), "No error reported by bridge");

  // A real recording decodes: one pass, an outcome with or without text.
  const std::vector<float> all = jfk();
  const std::vector<float> fiveSeconds(all.begin(), all.begin() + 80000);
  const Decoded speech = decode(ctx_, fiveSeconds);
  EXPECT_TRUE(speech.outcome == 1 || speech.outcome == 2 || speech.outcome == 3 || speech.outcome == 10)
      << speech.outcome;
  EXPECT_EQ(speech.hasText, speech.outcome == 1);
  EXPECT_GE(zoved_whisper_get_last_decode_passes(), 1);
  EXPECT_LE(zoved_whisper_get_last_decode_passes(), 3);
  EXPECT_GT(zoved_whisper_get_last_decode_ms(), 0.0);
  const float noSpeech = zoved_whisper_get_last_no_speech_prob();
  EXPECT_GE(noSpeech, 0.0F);
  EXPECT_LE(noSpeech, 1.0F);
  EXPECT_EQ(zoved_whisper_get_last_vad_segments(), -1) << "no voice-activity model path set";

  // Silence: no failure code.
  const Decoded silent = decode(ctx_, std::vector<float>(16000, 0.0F));
  EXPECT_TRUE((silent.outcome >= 1 && silent.outcome <= 3) || silent.outcome == 10) << silent.outcome;

  zoved_whisper_arm_warmup();
  zoved_whisper_warmup(ctx_, 2);
  EXPECT_GT(zoved_whisper_get_last_warmup_ms(), 0.0);

  zoved_whisper_reset_state(ctx_);
  EXPECT_GE(zoved_whisper_get_last_reset_ms(), 0.0);
  EXPECT_STREQ(zoved_whisper_get_last_error(), "No error reported by bridge");

  // An abort requested before the warm-up starts skips the encoder.
  zoved_whisper_request_warmup_abort();
  zoved_whisper_warmup(ctx_, 2);
  zoved_whisper_arm_warmup();

  // Free, then the multilingual model with automatic language detection.
  zoved_whisper_free_bridge(ctx_);
  ctx_ = zoved_whisper_init_from_file(tinyModel().toUtf8().constData());
  ASSERT_NE(ctx_, nullptr) << zoved_whisper_get_last_error();
  zoved_whisper_set_language("auto");
  const Decoded multi = decode(ctx_, fiveSeconds);
  EXPECT_TRUE((multi.outcome >= 1 && multi.outcome <= 3) || multi.outcome == 10) << multi.outcome;
}

TEST_F(WhisperNativeTest, EntryChecksAndLoadFailures) {
  std::int32_t outcome = -1;
  const float sample = 0;
  EXPECT_EQ(zoved_whisper_transcribe(nullptr, &sample, 1, 1, &outcome), nullptr);
  EXPECT_EQ(outcome, 9);
  EXPECT_STREQ(zoved_whisper_get_last_error(), "Invalid context for transcription");

  EXPECT_EQ(zoved_whisper_init_from_file("/nonexistent/model.bin"), nullptr);
  EXPECT_NE(std::string(zoved_whisper_get_last_error()).find("does not exist or is not readable"), std::string::npos);

  // A file that is not a model.
  EXPECT_EQ(zoved_whisper_init_from_file(sharedPath(QStringLiteral("audio/jfk.wav")).toUtf8().constData()), nullptr);
  EXPECT_NE(std::string(zoved_whisper_get_last_error()).find("Failed to initialize whisper context"), std::string::npos);

  ctx_ = zoved_whisper_init_from_file(tinyEnModel().toUtf8().constData());
  ASSERT_NE(ctx_, nullptr);
  EXPECT_EQ(zoved_whisper_transcribe(ctx_, nullptr, 10, 1, &outcome), nullptr);
  EXPECT_EQ(outcome, 6);
  EXPECT_EQ(zoved_whisper_transcribe(ctx_, &sample, 0, 1, &outcome), nullptr);
  EXPECT_EQ(outcome, 7);
  // More samples than the engine can count: refused, never narrowed (the
  // pointer is never read).
  EXPECT_EQ(zoved_whisper_transcribe(ctx_, &sample, 1ULL << 32, 1, &outcome), nullptr);
  EXPECT_EQ(outcome, 6);
  // A null outcome pointer is allowed.
  EXPECT_EQ(zoved_whisper_transcribe(ctx_, &sample, 0, 1, nullptr), nullptr);

  zoved_whisper_reset_state(nullptr);
  zoved_whisper_warmup(nullptr, 1);
  zoved_whisper_free_bridge(nullptr);
}

// The engine's own lines (and ggml's) reach our log at debug level; at the
// default print level none of them reaches stderr, where only our own
// formatted lines may appear.
TEST_F(WhisperNativeTest, EngineLogLinesGoThroughOurLogAtDebugLevel) {
  Log::setPrintLevel(Log::Level::Info);
  LogCapture logs;
  ::testing::internal::CaptureStderr();
  ctx_ = zoved_whisper_init_from_file(tinyEnModel().toUtf8().constData());
  zoved_whisper_set_vad_model_path(vadModel().toUtf8().constData());
  const std::vector<float> silence(32000, 0.0F);
  (void)zoved_whisper_vad_filter(silence.data(), 32000, nullptr, nullptr);
  const QString printed = QString::fromStdString(::testing::internal::GetCapturedStderr());
  ASSERT_NE(ctx_, nullptr) << zoved_whisper_get_last_error();

  int engineRecords = 0;
  bool modelLoad = false;
  bool vadLoad = false;
  for (const Log::Record& r : logs.records()) {
    if (r.category != QLatin1String("whisper.cpp")) continue;
    ++engineRecords;
    EXPECT_EQ(r.level, Log::Level::Debug) << r.message.toStdString();
    EXPECT_FALSE(r.message.endsWith(QLatin1Char('\n'))) << r.message.toStdString();
    modelLoad |= r.message.contains(QLatin1String("whisper_model_load"));
    vadLoad |= r.message.contains(QLatin1String("whisper_vad_init"));
  }
  EXPECT_GT(engineRecords, 10);
  EXPECT_TRUE(modelLoad);
  EXPECT_TRUE(vadLoad);

  static const QRegularExpression ours(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\S+ (info|default|error|fault) \S+\[[^\]]+\] )"));
  for (const QString& line : printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    EXPECT_TRUE(ours.match(line).hasMatch()) << "raw engine line on stderr: " << line.toStdString();
  }
}

// The voice-activity context runs on one thread: the engine's default of
// four spinning workers took seconds instead of milliseconds under load.
TEST(WhisperNativeThreads, VoiceActivityContextUsesOneThread) { EXPECT_EQ(zoved_whisper_vad_threads(), 1); }

TEST_F(WhisperNativeTest, VoiceActivityFilterKeepsTheFourSegmentsOfJfk) {
  const std::vector<float> samples = jfk();
  ASSERT_GT(samples.size(), 170000u);
  float* kept = nullptr;
  std::int32_t keptCount = -1;
  // No model path: not available.
  EXPECT_EQ(zoved_whisper_vad_filter(samples.data(), static_cast<std::int32_t>(samples.size()), &kept, &keptCount), -1);
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(keptCount, 0);

  zoved_whisper_set_vad_model_path(vadModel().toUtf8().constData());
  EXPECT_EQ(zoved_whisper_vad_filter(samples.data(), 0, &kept, &keptCount), -1);
  ASSERT_EQ(zoved_whisper_vad_filter(samples.data(), static_cast<std::int32_t>(samples.size()), &kept, &keptCount), 1);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(zoved_whisper_get_last_vad_segments(), 4);

  // 0.32-2.27, 3.27-4.41, 5.38-7.68, 8.16-10.62 s: each but the last
  // extended by the overlap (0.1 s) and followed by 0.1 s of zeros.
  const std::int32_t expected = (2.27 - 0.32 + 0.1) * 16000 + 1600 + (4.41 - 3.27 + 0.1) * 16000 + 1600 +
                                (7.68 - 5.38 + 0.1) * 16000 + 1600 + (10.62 - 8.16) * 16000;
  EXPECT_NEAR(keptCount, expected, 4 * 160) << "segment edges within 10 ms each";
  EXPECT_NEAR(zoved_whisper_get_last_vad_kept_ms(), keptCount / 16.0, 0.01);
  // The kept audio starts with the first segment's samples.
  const int start = static_cast<int>(0.32 * 16000);
  int matching = 0;
  for (int offset = -160; offset <= 160; ++offset) {
    if (std::memcmp(kept, samples.data() + start + offset, 64 * sizeof(float)) == 0) ++matching;
  }
  EXPECT_EQ(matching, 1);
  std::free(kept);

  float peak = 0;
  float rms = 0;
  float maxProb = 0;
  zoved_whisper_take_vad_levels(&peak, &rms, &maxProb);
  EXPECT_GT(peak, 0.1F);
  EXPECT_GT(rms, 0.0F);
  EXPECT_LT(rms, peak);
  EXPECT_GT(maxProb, 0.5F);
  zoved_whisper_take_vad_levels(&peak, &rms, &maxProb);
  EXPECT_EQ(peak, -1.0F);
  EXPECT_EQ(rms, -1.0F);
  EXPECT_EQ(maxProb, -1.0F);

  // Silence holds no speech.
  const std::vector<float> silence(32000, 0.0F);
  EXPECT_EQ(zoved_whisper_vad_filter(silence.data(), 32000, &kept, &keptCount), 0);
  EXPECT_EQ(kept, nullptr);

  // Transcription with the filter: silence ends as no speech without a pass.
  ctx_ = zoved_whisper_init_from_file(tinyEnModel().toUtf8().constData());
  ASSERT_NE(ctx_, nullptr);
  const Decoded silent = decode(ctx_, silence);
  EXPECT_EQ(silent.outcome, 2);
  EXPECT_EQ(zoved_whisper_get_last_decode_passes(), 0);
  EXPECT_EQ(zoved_whisper_get_last_vad_segments(), 0);
}

}  // namespace
