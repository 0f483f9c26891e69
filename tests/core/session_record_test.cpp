/*
 * Follows the record of one dictation from its mode and hotkey to the JSON object that is
 * uploaded. Most tests build a record with a fixed start, set fields or call its record methods,
 * then read the result back through wire(). The version, build number and language come from
 * shared instances, the Bundle and UserDefaults, so a test that depends on them sets them before
 * serialising. The last test compares the encoded bytes of a filled record with a stored file.
 */
#include "recognition/session_engine.h"
#include "zoved_test_paths.h"
#include "keyboard/hotkey_settings.h"
#include "core/session_record.h"

#include "core/json_encoder.h"

#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A fixed instant in UTC, so that the timestamp text and the latencies measured from it are exact
// on a machine in another time zone.
const QDateTime start = QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::UTC);

// The random id is not among the serialised keys, so it cannot disturb a comparison of the JSON.
std::unique_ptr<SessionRecord> makeRecord(DictationMode mode = DictationMode::pushToTalk) {
  return std::make_unique<SessionRecord>(QUuid::createUuid(), mode, "Right Control", start);
}

// The object as it goes over the wire.
QJsonObject wire(const SessionRecord& record) { return QJsonObject::fromVariantMap(record.toSessionJSON(currentUploadSettings())); }

}  // namespace

TEST(DictationMode, RawValuesRoundTripInTheirOwnLetterCaseOnly) {
  const std::pair<DictationMode, const char*> modes[] = {
      {DictationMode::pushToTalk, "push_to_talk"},
      {DictationMode::handsFree, "hands_free"},
      {DictationMode::continuous, "continuous"},
  };
  for (const auto& [mode, raw] : modes) {
    EXPECT_EQ(dictationModeRawValue(mode), raw);
    EXPECT_EQ(dictationModeFromRawValue(raw), mode);
  }
  // Matching is exact. The enumerator's own spelling is refused, and so is "sticky", although the
  // defaults keys for hands-free use that word.
  for (const char* other : {"Push_To_Talk", "CONTINUOUS", "handsFree", "", "sticky"}) {
    EXPECT_FALSE(dictationModeFromRawValue(other).has_value()) << other;
  }
}

// The integer -1 marks a cleared binding and wins over a description that is still stored.
// Otherwise the description decides, with "Control" shortened to "Ctrl", and without one the
// hotkey is "(unset)", even if a key code is there. A -1 stored as text or as a double does not
// count as cleared.
TEST(DictationMode, ConfiguredHotkeyReadsTheModesBinding) {
  struct Case {
    const char* name;
    DictationMode mode;
    QVariant code;  // invalid: not stored
    QVariant description;
    QString expected;
  };
  const Case cases[] = {
      {"description only", DictationMode::pushToTalk, {}, "Right Control", "Right Ctrl"},
      {"nothing stored", DictationMode::pushToTalk, {}, {}, "(unset)"},
      {"cleared push-to-talk", DictationMode::pushToTalk, qint64(-1), "Right Control", "(unset)"},
      {"cleared hands-free", DictationMode::handsFree, qint64(-1), "Ctrl+Space", "(unset)"},
      {"cleared continuous", DictationMode::continuous, int(-1), "F5", "(unset)"},
      {"bound key", DictationMode::handsFree, qint64(49), "Ctrl+Space", "Ctrl+Space"},
      {"bound key without text", DictationMode::continuous, qint64(96), {}, "(unset)"},
      {"-1 as text is no code", DictationMode::pushToTalk, "-1", "Right Control", "Right Ctrl"},
      {"-1 as double is no integer", DictationMode::pushToTalk, -1.0, "Right Control", "Right Ctrl"},
  };
  // Each mode has its own pair of defaults; hands-free is stored under the sticky names.
  const std::pair<DictationMode, std::pair<QString, QString>> keys[] = {
      {DictationMode::pushToTalk, {"zoved.customKeyCode", "zoved.customKeyDescription"}},
      {DictationMode::handsFree, {"zoved.stickyKeyCode", "zoved.stickyKeyDescription"}},
      {DictationMode::continuous, {"zoved.continuousKeyCode", "zoved.continuousKeyDescription"}},
  };
  UserDefaults& defaults = UserDefaults::standard();
  for (const Case& c : cases) {
    // The pairs of all three modes are removed before each case. A value left by an earlier case
    // would otherwise answer for one that stores nothing.
    for (const auto& [mode, names] : keys) {
      defaults.remove(names.first);
      defaults.remove(names.second);
    }
    for (const auto& [mode, names] : keys) {
      if (mode != c.mode) continue;
      // An invalid QVariant leaves the key absent, which is a different case from storing an empty
      // value.
      if (c.code.isValid()) defaults.set(names.first, c.code);
      if (c.description.isValid()) defaults.set(names.second, c.description);
    }
    EXPECT_EQ(HotkeySettings::configuredHotkey(c.mode), c.expected) << c.name;
  }
}

TEST(SessionRecord, ANewRecordSerialisesEveryMemberAtItsInitialValue) {
  // The language is read from the defaults rather than passed to the record, so it has to be set
  // before serialising.
  UserDefaults::standard().setString("zoved.selectedLanguage", "de");
  auto record = makeRecord(DictationMode::handsFree);
  const QJsonObject json = wire(*record);

  const QStringList expectedKeys =
      QStringLiteral(
          "timestamp app_version build_number word_count duration_seconds session_wpm minutes_saved audio_input_data "
          "transcribed_text transcribed_text_pre_cleanup error_message app_name dictation_language source_bundle_id "
          "window_title dictation_mode engine hotkey continuous_pause_count chunk_count chunk_reasons e2e_post_stop_ms "
          "stt_ms smart_formatting_ms local_cleanup_ms injection_ms first_segment_latency_ms")
          .split(' ');
  const QStringList keys = json.keys();
  // Compared as sets, because the order of the keys does not matter here. A missing key and an
  // extra one both fail.
  EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), QSet<QString>(expectedKeys.begin(), expectedKeys.end()));
  // The optional members are left out of a new record, so 27 is the smallest size; with all three
  // of them it is 30.
  EXPECT_EQ(json.size(), 27);

  EXPECT_EQ(json["timestamp"].toString(), "2024-05-01T10:20:30Z");
  EXPECT_EQ(json["app_version"].toString(), "1.0.0");
  EXPECT_EQ(json["build_number"].toString(), "1");
  EXPECT_EQ(json["dictation_mode"].toString(), "hands_free");
  EXPECT_EQ(json["hotkey"].toString(), "Right Control");
  EXPECT_EQ(json["dictation_language"].toString(), "de");
  EXPECT_EQ(json["engine"].toString(), "local");
  EXPECT_EQ(json["source_bundle_id"].toString(), "unknown");
  EXPECT_EQ(json["chunk_reasons"].toObject(), QJsonObject());
  for (const char* text : {"audio_input_data", "transcribed_text", "transcribed_text_pre_cleanup", "error_message",
                           "app_name", "window_title"}) {
    // The fallback text tells a missing or non-string member from an empty string, which
    // toString() alone would not.
    EXPECT_EQ(json[text].toString("absent"), "") << text;
  }
  for (const char* number : {"word_count", "duration_seconds", "session_wpm", "minutes_saved", "continuous_pause_count",
                             "chunk_count", "e2e_post_stop_ms", "stt_ms", "smart_formatting_ms", "local_cleanup_ms",
                             "injection_ms", "first_segment_latency_ms"}) {
    // The figures have to be present as numbers even when nothing was measured. With -1 as the
    // fallback, a missing member cannot pass for zero.
    EXPECT_TRUE(json[number].isDouble()) << number;
    EXPECT_EQ(json[number].toDouble(-1), 0) << number;
  }

  // Fields that travel in the upload's custom data start as the Part says.
  EXPECT_EQ(record->engine, "local");
  // The formatting fields are not among the keys above, so they are checked on the record itself.
  EXPECT_EQ(record->formattingEngine, "skipped");
  EXPECT_EQ(record->formattingReason, "not_run");
  EXPECT_FALSE(record->formattingOn);
  // Each optional is tested for holding a value, so a stored zero would fail here too: not
  // measured is kept apart from measured as nothing.
  EXPECT_FALSE(record->sttErrorReason || record->cloudSTTRTTMs || record->cloudSTTBytes || record->vadPeakDbfs ||
               record->vadRmsDbfs || record->vadMaxSpeechProb || record->endedAt);
}

TEST(SessionRecord, BundleWithoutVersionsSerialisesUnknown) {
  // Replaces the shared bundle that the version and build number are read from. The fallback is
  // "Unknown" with a capital, unlike the lower-case "unknown" of a missing source bundle id.
  SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::homeDir() + "/no-bundle"));
  const QJsonObject json = wire(*makeRecord());
  EXPECT_EQ(json["app_version"].toString(), "Unknown");
  EXPECT_EQ(json["build_number"].toString(), "Unknown");
}

// The rate is words times 60 divided by the seconds, cut to a whole number: 150 words in 45 s give
// 200, 100 in 7 s give 857, and one word in 120 s gives 0.5 and so 0. The saved minutes depend on
// the duration alone, at three times the spoken minutes: 45 s are 0.75 minutes and save 2.25. With
// a duration of zero both are zero.
TEST(SessionRecord, RateAndSavedMinutesFollowTheAudioDuration) {
  struct Case {
    qint64 words;
    double seconds;
    qint64 wpm;
    double minutesSaved;
  };
  const Case cases[] = {
      {0, 0, 0, 0.0},       {12, 0, 0, 0.0},      // no division by zero
      {150, 45, 200, 2.25}, {100, 7, 857, 0.35},  // 857.14… truncated
      {1, 120, 0, 6.0},
  };
  for (const Case& c : cases) {
    auto record = makeRecord();
    record->wordCount = c.words;
    record->audioDurationSec = c.seconds;
    const QJsonObject json = wire(*record);
    // toInteger returns its fallback for a number with a fraction, so an uncut 857.14 would show
    // up as -1.
    EXPECT_EQ(json["session_wpm"].toInteger(-1), c.wpm) << c.words << " words in " << c.seconds << " s";
    EXPECT_DOUBLE_EQ(json["minutes_saved"].toDouble(), c.minutesSaved) << c.words << " words in " << c.seconds;
    EXPECT_DOUBLE_EQ(json["duration_seconds"].toDouble(), c.seconds);
  }
}

// With both parts known, the name is followed by the id in parentheses; with one, that part stands
// alone; with none, the text is empty. The id also has a member of its own, which reads "unknown"
// when it is not set.
TEST(SessionRecord, AppNameCombinesWhatIsKnownOfTheSource) {
  struct Case {
    std::optional<QString> name;
    std::optional<QString> bundleId;
    QString appName;
    QString sourceBundleId;
  };
  const Case cases[] = {
      {"Slack", "com.tinyspeck.slackmacgap", "Slack (com.tinyspeck.slackmacgap)", "com.tinyspeck.slackmacgap"},
      {"Slack", std::nullopt, "Slack", "unknown"},
      {std::nullopt, "com.tinyspeck.slackmacgap", "com.tinyspeck.slackmacgap", "com.tinyspeck.slackmacgap"},
      {std::nullopt, std::nullopt, "", "unknown"},
  };
  for (const Case& c : cases) {
    auto record = makeRecord();
    record->sourceAppName = c.name;
    record->sourceAppBundleId = c.bundleId;
    const QJsonObject json = wire(*record);
    EXPECT_EQ(json["app_name"].toString(), c.appName);
    EXPECT_EQ(json["source_bundle_id"].toString(), c.sourceBundleId);
  }
}

TEST(SessionRecord, OptionalMembersAppearOnlyWhenSet) {
  auto record = makeRecord();
  QJsonObject json = wire(*record);
  for (const char* key : {"web_app", "in_meeting", "meeting_app"}) EXPECT_FALSE(json.contains(key)) << key;

  // The meeting check ran and found no call: present and false.
  record->inMeeting = false;
  json = wire(*record);
  ASSERT_TRUE(json.contains("in_meeting"));
  EXPECT_EQ(json["in_meeting"], QJsonValue(false));
  EXPECT_FALSE(json.contains("meeting_app"));

  record->inMeeting = true;
  record->meetingApp = "zoom.us";
  record->webApp = "gmail";
  json = wire(*record);
  EXPECT_EQ(json["in_meeting"], QJsonValue(true));
  EXPECT_EQ(json["meeting_app"].toString(), "zoom.us");
  EXPECT_EQ(json["web_app"].toString(), "gmail");
  // The 27 members of a new record and the three optional ones.
  EXPECT_EQ(json.size(), 30);
}

TEST(SessionRecord, ContentAndFiguresAreSerialisedAsSet) {
  auto record = makeRecord(DictationMode::continuous);
  record->sourceWindowTitle = QString::fromUtf8("Inbox — Mail");
  record->transcribedText = "Hello, world.";
  record->preCleanupText = "hello comma world period";
  record->errorMessage = "cancelled: user";
  // The length has to be given, because the data begins with a zero byte and would otherwise be
  // taken as an empty string. The 9 bytes make 12 characters of base64 without padding; the first
  // three, 00 01 fe, become "AAH+".
  record->audioInputData = QByteArray("\x00\x01\xfe\xff RIFF", 9);
  record->wordCount = 2;
  record->e2ePostStopMs = 640;
  record->smartFormattingMs = 120;
  record->localCleanupMs = 3;
  record->injectionMs = 45;
  // Inference times add up, here 200 + 150 = 350 in stt_ms. They do not decide the number of
  // chunks: that follows the three outcomes below, which are also tallied by reason.
  record->recordChunkInference(200);
  record->recordChunkInference(150);
  record->recordPause();
  record->recordPause();
  record->recordChunkOutcome("silence");
  record->recordChunkOutcome("max_length");
  record->recordChunkOutcome("silence");
  // The latency is measured from the record's start, so this gives 830 ms.
  record->recordFirstSegmentIfNeeded(start.addMSecs(830));
  record->recordFirstSegmentIfNeeded(start.addMSecs(5000));  // only the first counts

  const QJsonObject json = wire(*record);
  EXPECT_EQ(json["window_title"].toString(), QString::fromUtf8("Inbox — Mail"));
  EXPECT_EQ(json["transcribed_text"].toString(), "Hello, world.");
  EXPECT_EQ(json["transcribed_text_pre_cleanup"].toString(), "hello comma world period");
  EXPECT_EQ(json["error_message"].toString(), "cancelled: user");
  EXPECT_EQ(json["audio_input_data"].toString(), "AAH+/yBSSUZG");
  EXPECT_EQ(json["dictation_mode"].toString(), "continuous");
  EXPECT_EQ(json["stt_ms"].toInteger(), 350);
  EXPECT_EQ(json["continuous_pause_count"].toInteger(), 2);
  EXPECT_EQ(json["chunk_count"].toInteger(), 3);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(json["chunk_reasons"].toObject(), (QJsonObject{{"silence", 2}, {"max_length", 1}}));
  EXPECT_EQ(json["first_segment_latency_ms"].toInteger(), 830);
  EXPECT_EQ(json["e2e_post_stop_ms"].toInteger(), 640);
  EXPECT_EQ(json["smart_formatting_ms"].toInteger(), 120);
  EXPECT_EQ(json["local_cleanup_ms"].toInteger(), 3);
  EXPECT_EQ(json["injection_ms"].toInteger(), 45);
  EXPECT_EQ(json["word_count"].toInteger(), 2);
}

// Counts from separate calls are merged by key, so comma ends at 2 + 3 = 5, and keys seen in one
// call alone are kept. They are not among the serialised members, so the map is read from the
// record.
TEST(SessionRecord, SpokenPunctuationCountsAddUpPerKey) {
  auto record = makeRecord();
  record->recordSpokenPunctuation({{"comma", 2}, {"period", 1}});
  record->recordSpokenPunctuation({{"comma", 3}, {"question mark", 1}});
  const QMap<QString, qint64> expected{{"comma", 5}, {"period", 1}, {"question mark", 1}};
  EXPECT_EQ(record->spokenPunctuationCounts, expected);
}

// The upload's bytes for one fully filled record, against a file kept by hand:
// a renamed key, a changed type or a new member shows up here.
TEST(SessionRecord, AFilledRecordMatchesTheGoldenFile) {
  auto record = std::make_unique<SessionRecord>(QUuid(QStringLiteral("{6f1c2a3e-8d4b-4c5a-9e7f-0a1b2c3d4e5f}")),
                                                DictationMode::pushToTalk, "Right Control", start);
  UserDefaults::standard().setString("zoved.selectedLanguage", "en");
  record->sourceAppBundleId = "com.tinyspeck.slackmacgap";
  record->sourceAppName = "Slack";
  record->sourceWindowTitle = "general - Slack";
  record->webApp = "slack";
  record->transcribedText = "Hello, world.";
  record->preCleanupText = "hello comma world period";
  record->audioDurationSec = 45;
  // The count is set by hand and not taken from the two-word text. Together with 45 s it gives a
  // rate of exactly 200 and 2.25 saved minutes.
  record->wordCount = 150;
  record->e2ePostStopMs = 640;
  record->smartFormattingMs = 120;
  record->localCleanupMs = 3;
  record->injectionMs = 45;
  record->recordChunkInference(350);
  record->recordFirstSegmentIfNeeded(start.addMSecs(830));
  record->endedAt = start.addSecs(46);

  // Sorted keys give the same bytes for the same content, without which a comparison with a file
  // would not hold.
  const std::optional<QByteArray> bytes = JsonEncoder::encodeSorted(wire(*record));
  ASSERT_TRUE(bytes);
  // The path starts at the source directory, a string literal joined at compile time, so the test
  // does not depend on the directory it is run from.
  QFile golden(QStringLiteral(ZOVED_SOURCE_DIR "/tests/dictation/data/session_record.json"));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  // Trimming drops the line break at the end of the file. Comparing text instead of bytes keeps a
  // failure readable.
  EXPECT_EQ(QString::fromUtf8(*bytes), QString::fromUtf8(golden.readAll()).trimmed());
}
