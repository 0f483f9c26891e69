/*
 * Checks the buffer that collects dictation samples, and the level figures derived from samples.
 * Appended audio goes to a capped sample buffer and, if asked for, to an uncapped upload copy, and
 * each can be taken once. Overflow is reported through the log and a tracking event, which a local
 * test service receives.
 */
#include "audio/dictation_audio_clip.h"

#include "audio/signal_level.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

// After the first append 1,000 samples of room remain, so the second keeps 1,000 of its 1,600 and
// drops 600. The third is dropped whole, without another report.
TEST(DictationAudioClip, TheCapDropsTheExcessAndReportsItOnce) {
  TestService service;
  TestEnvironment::useTestService(service);
  LogCapture logs;
  DictationAudioClip clip(true, 4'800'000);
  clip.append(std::vector<float>(4'799'000, 0.1f));
  clip.append(std::vector<float>(1'600, 0.2f));
  clip.append(std::vector<float>(800, 0.3f));

  // The length counts what was appended, not what was kept: 4,801,400 samples, about 300.09 s.
  EXPECT_DOUBLE_EQ(clip.seconds(), (4'799'000 + 1'600 + 800) / 16000.0);
  int dropping = 0;
  for (const auto& r : logs.records()) dropping += r.message.contains("Dropping 600 samples over the session cap");
  EXPECT_EQ(dropping, 1);
  EXPECT_FALSE(logs.contains("Dropping 800"));

  // The event arrives asynchronously, so the test waits for the request before parsing it.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return service.requestCount("/zoved/track-event") == 1; }));
  const QJsonObject event = QJsonDocument::fromJson(service.requests("/zoved/track-event")[0].body).object();
  EXPECT_EQ(event.value("event_type").toString(), "audio_buffer_overflow");
  const QJsonObject p = event.value("properties").toObject();
  EXPECT_EQ(p.value("dropped_samples").toInteger(), 600);
  EXPECT_EQ(p.value("current_buffer_samples").toInteger(), 4'800'000);
  EXPECT_EQ(p.value("max_buffer_samples").toInteger(), 4'800'000);
  EXPECT_DOUBLE_EQ(p.value("current_duration_seconds").toDouble(), 300.0);
  EXPECT_DOUBLE_EQ(p.value("max_duration_seconds").toDouble(), 300.0);

  // The upload copy is not capped.
  EXPECT_EQ(clip.takeUploadData().size(), qsizetype((4'799'000 + 1'600 + 800) * 4));
  EXPECT_EQ(clip.takeSamples().size(), 4'800'000u);
}

TEST(DictationAudioClip, TakingAndDiscarding) {
  DictationAudioClip clip(false, 100);
  clip.append(std::vector<float>{0.5f, -0.25f});
  EXPECT_EQ(clip.takeSamples(), (std::vector<float>{0.5f, -0.25f}));
  clip.append(std::vector<float>{1.0f});
  // Samples appended after the take are not kept, yet they still count toward the length: 2 + 1 =
  // 3 below.
  EXPECT_TRUE(clip.takeSamples().empty());
  EXPECT_DOUBLE_EQ(clip.seconds(), 3 / 16000.0);
  EXPECT_TRUE(clip.takeUploadData().isEmpty());  // no upload copy kept

  DictationAudioClip upload(true, 100);
  upload.append(std::vector<float>{1.0f, -2.0f});
  upload.prepareUploadData();
  upload.append(std::vector<float>{3.0f});  // after the form exists: not copied
  const QByteArray bytes = upload.takeUploadData();
  // Two floats of four bytes; the third sample came after prepareUploadData.
  ASSERT_EQ(bytes.size(), 8);
  float back[2];
  std::memcpy(back, bytes.constData(), sizeof back);  // little-endian host
  EXPECT_EQ(back[0], 1.0f);
  EXPECT_EQ(back[1], -2.0f);
  EXPECT_TRUE(upload.takeUploadData().isEmpty());

  upload.append(std::vector<float>{});
  upload.discard();
  EXPECT_TRUE(upload.takeSamples().empty());
}

// Full scale is 0 dB and the floor is -120, which also stands in for zero, negative, NaN and
// infinite input. 0.5 gives -6.02, rounded to -6.0; 1e-7 would be -140 and is raised to the floor.
TEST(SignalLevel, DecibelFigures) {
  struct Case {
    double value;
    double dbfs;
  };
  const Case cases[] = {{1.0, 0.0},  {0.5, -6.0},   {0.0, -120.0}, {-1.0, -120.0},
                        {1e-7, -120.0}, {NAN, -120.0}, {INFINITY, -120.0}, {0.1, -20.0}};
  for (const Case& c : cases) EXPECT_EQ(SignalLevel::dbfs(c.value), c.dbfs) << c.value;
  // The peak goes by magnitude and passes over NaN, so -0.5 decides.
  EXPECT_EQ(SignalLevel::peakDbfs({0.25f, -0.5f, NAN}), -6.0);
  EXPECT_EQ(SignalLevel::peakDbfs({}), -120.0);

  // One negative or NaN level makes the whole result empty.
  EXPECT_FALSE(VadLevels::make(0.5f, -1.0f, 0.9f));
  EXPECT_FALSE(VadLevels::make(NAN, 0.1f, 0.9f));
  auto levels = VadLevels::make(0.5f, 0.1f, 0.876f);
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->peakDbfs, -6.0);
  EXPECT_EQ(levels->rmsDbfs, -20.0);
  EXPECT_DOUBLE_EQ(levels->maxSpeechProb, 0.88);
}
