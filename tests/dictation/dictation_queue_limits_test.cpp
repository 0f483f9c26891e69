#include "core/notification_names.h"
#include "dictation/dictation_queue_config.h"
#include "dictation/dictation_queue_stats.h"
#include "dictation/dictation_settings.h"
#include "dictation/queue_start_gate.h"
#include "platform/base/user_defaults.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QMap>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Remote {
  QMap<QString, qint64> ints;
  QMap<QString, QString> strings;
  std::vector<QString> reads;  // in order

  DictationQueueConfig resolve(std::optional<bool> flag) {
    return DictationQueueConfig::resolve(
        flag,
        [this](const QString& key) -> std::optional<qint64> {
          reads.push_back(key);
          if (!ints.contains(key)) return std::nullopt;
          return ints.value(key);
        },
        [this](const QString& key) -> std::optional<QString> {
          reads.push_back(key);
          if (!strings.contains(key)) return std::nullopt;
          return strings.value(key);
        });
  }
};

}  // namespace

TEST(DictationQueueConfig, NothingRemoteGivesTheBuiltInValues) {
  Remote remote;
  const DictationQueueConfig config = remote.resolve(std::nullopt);
  EXPECT_EQ(config, DictationQueueConfig::baked());
  EXPECT_FALSE(config.enabled);
  EXPECT_EQ(config.waitLimitSeconds, 30);
  EXPECT_EQ(config.maxWaiting, 5);
  EXPECT_EQ(config.maxQueuedAudioSeconds, 600);
  EXPECT_EQ(config.keyReleaseWaitMs, 600);
  EXPECT_EQ(config.pasteGapMs, 150);
  EXPECT_EQ(config.stuckSeconds, 120);
  EXPECT_EQ(config.busyNote, "Still working, one moment");
  EXPECT_EQ(config.busyNoteSeconds, 2);
  // The note first, then the integers in table order.
  EXPECT_EQ(remote.reads, (std::vector<QString>{
                              "dictation.queue.busy_note", "dictation.queue.wait_limit_seconds",
                              "dictation.queue.max_waiting", "dictation.queue.max_queued_audio_seconds",
                              "dictation.queue.key_release_wait_ms", "dictation.queue.paste_gap_ms",
                              "dictation.queue.stuck_seconds", "dictation.queue.busy_note_seconds"}));
}

TEST(DictationQueueConfig, TakesZeroAndPositiveValuesAndFallsBackOnNegativeOrEmptyOnes) {
  struct Case {
    const char* key;
    qint64 value;
    int DictationQueueConfig::*field;
    int expected;
  };
  const Case cases[] = {
      {"dictation.queue.paste_gap_ms", -1, &DictationQueueConfig::pasteGapMs, 150},
      {"dictation.queue.paste_gap_ms", 0, &DictationQueueConfig::pasteGapMs, 0},
      {"dictation.queue.paste_gap_ms", 400, &DictationQueueConfig::pasteGapMs, 400},
      {"dictation.queue.wait_limit_seconds", 12, &DictationQueueConfig::waitLimitSeconds, 12},
      {"dictation.queue.max_waiting", 0, &DictationQueueConfig::maxWaiting, 0},
      {"dictation.queue.max_queued_audio_seconds", -600, &DictationQueueConfig::maxQueuedAudioSeconds, 600},
      {"dictation.queue.key_release_wait_ms", 0, &DictationQueueConfig::keyReleaseWaitMs, 0},
      {"dictation.queue.stuck_seconds", 5, &DictationQueueConfig::stuckSeconds, 5},
      {"dictation.queue.busy_note_seconds", 7, &DictationQueueConfig::busyNoteSeconds, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.value));
    Remote remote;
    remote.ints.insert(c.key, c.value);
    EXPECT_EQ(remote.resolve(true).*c.field, c.expected);
  }

  Remote remote;
  remote.strings.insert("dictation.queue.busy_note", "");
  EXPECT_EQ(remote.resolve(false).busyNote, "Still working, one moment");
  remote.strings.insert("dictation.queue.busy_note", "Hold on");
  EXPECT_EQ(remote.resolve(false).busyNote, "Hold on");
  EXPECT_TRUE(remote.resolve(true).enabled);
  EXPECT_FALSE(remote.resolve(false).enabled);
}

TEST(QueueStartGate, TestsTheReasonsInOrder) {
  const DictationQueueConfig config;  // maxWaiting 5, 600 s of audio
  struct Case {
    bool isLive, liveFinalizing;
    int waiting;
    double audio;
    std::optional<QueueStartRefusal> refusal;
  };
  const Case cases[] = {
      {false, false, 4, 0, std::nullopt},
      {false, false, 5, 0, QueueStartRefusal::queueFull},
      {false, false, 0, 600.0, std::nullopt},
      {false, false, 0, 600.5, QueueStartRefusal::audioFull},
      {true, false, 0, 0, std::nullopt},
      {true, false, 1, 0, QueueStartRefusal::liveBlocked},
      {true, false, 9, 900, QueueStartRefusal::liveBlocked},
      {false, true, 0, 0, QueueStartRefusal::busy},
      {true, true, 9, 900, QueueStartRefusal::busy},
      {false, false, 5, 900, QueueStartRefusal::queueFull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueueStartGate::refusal(c.isLive, c.liveFinalizing, c.waiting, c.audio, config), c.refusal)
        << c.isLive << c.liveFinalizing << " waiting " << c.waiting << " audio " << c.audio;
  }
  DictationQueueConfig none;
  none.maxWaiting = 0;
  EXPECT_EQ(QueueStartGate::refusal(false, false, 0, 0, none), QueueStartRefusal::queueFull);
}

TEST(QueueStartRefusal, RawValuesRoundTrip) {
  for (const auto& [refusal, raw] : {std::pair{QueueStartRefusal::queueFull, "queue_full"},
                                     std::pair{QueueStartRefusal::audioFull, "audio_full"},
                                     std::pair{QueueStartRefusal::liveBlocked, "live_blocked"},
                                     std::pair{QueueStartRefusal::busy, "busy"}}) {
    EXPECT_EQ(queueStartRefusalRawValue(refusal), raw);
    EXPECT_EQ(queueStartRefusalFromRawValue(raw), refusal);
  }
  EXPECT_EQ(queueStartRefusalFromRawValue("Busy"), std::nullopt);
}

TEST(DictationQueueStats, CountsQueuedDictationsAndKeepsTheDeepestQueue) {
  PostCounter changes(NotificationName::appSettingsDidChange);
  DictationSettings::shared().setQueueMaxDepth(4);
  DictationQueueStats::noteQueued(3);
  EXPECT_EQ(DictationSettings::shared().queuedCount(), 1);
  EXPECT_EQ(DictationSettings::shared().queueMaxDepth(), 4);
  DictationSettings::shared().setQueueMaxDepth(2);
  DictationQueueStats::noteQueued(3);
  EXPECT_EQ(DictationSettings::shared().queuedCount(), 2);
  EXPECT_EQ(DictationSettings::shared().queueMaxDepth(), 3);
  EXPECT_EQ(changes.count, 2);
}

TEST(DictationQueueStats, MirrorsTheSwitchOnlyWhenItChanges) {
  PostCounter changes(NotificationName::appSettingsDidChange);
  DictationQueueStats::mirrorEnabled(true);
  DictationQueueStats::mirrorEnabled(true);
  EXPECT_EQ(changes.count, 1);
  EXPECT_EQ(DictationSettings::shared().storedQueueEnabledMirror(), true);
  DictationQueueStats::mirrorEnabled(false);
  EXPECT_EQ(changes.count, 2);
  EXPECT_EQ(DictationSettings::shared().storedQueueEnabledMirror(), false);
}

TEST(DictationQueueStats, ReportsDictationsLostAtQuitOnceAtTheNextLaunch) {
  struct Case {
    QString stored;
    qint64 lost;
  };
  for (const Case& c : {Case{"stt,paste_wait", 2}, Case{"stt,,formatting", 2}, Case{"recording", 1}}) {
    SCOPED_TRACE(c.stored.toStdString());
    DictationQueueStats::saveLost(c.stored.split(u','));
    EXPECT_EQ(DictationSettings::shared().lostOnQuit(), c.stored);
    std::vector<std::pair<EventType, QVariantMap>> sent;
    const auto track = [&](EventType event, const QVariantMap& properties) { sent.emplace_back(event, properties); };
    DictationQueueStats::reportLostOnQuitIfAny(track);
    DictationQueueStats::reportLostOnQuitIfAny(track);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].first, EventType::dictationQueueLostOnQuit);
    EXPECT_EQ(sent[0].second, (QVariantMap{{"lost", c.lost}, {"stages", c.stored}}));
    EXPECT_EQ(DictationSettings::shared().lostOnQuit(), std::nullopt);
  }
  // Nothing stored, or an empty record: nothing to report.
  int calls = 0;
  DictationQueueStats::reportLostOnQuitIfAny([&](EventType, const QVariantMap&) { ++calls; });
  DictationSettings::shared().setLostOnQuit("");
  DictationQueueStats::reportLostOnQuitIfAny([&](EventType, const QVariantMap&) { ++calls; });
  EXPECT_EQ(calls, 0);
}
