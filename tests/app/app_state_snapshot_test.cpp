/*
 * Checks what AppStateSnapshot::collect() gathers: a schema version and four maps of features,
 * settings, counts and device facts. Most tests write raw values into the shared UserDefaults,
 * collect again and compare single entries, so both the key and the stored type matter. The
 * looping tests remove their keys after each case, because a leftover would show up in the next
 * snapshot. Other tests swap the clock or the bundle, or call the conversions ramGigabytes(),
 * toJson() and fromJson() directly. An entry that is absent and one that holds an empty text count
 * as different results throughout.
 */
#include "app/app_state_snapshot.h"

#include "audio/microphone_routing_manager.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "memory/memory_storage.h"
#include "platform/base/bundle.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "core/meet_cache_settings.h"
#include "tests/support/manual_clock.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

namespace {

// Hands out a reference to the process-wide store, so a value set through it is what the next
// collect() sees; a snapshot collected earlier keeps its old values.
UserDefaults& snapshotDefaults() { return UserDefaults::standard(); }

// Keeps the map's own iteration order. The expected list it is compared with is written in
// ascending order, so a container with another order would fail even with the same keys.
template <class Map>
QStringList keysOf(const Map& map) {
  QStringList keys;
  for (const auto& entry : map) keys << entry.first;
  return keys;
}

// Returns nullopt for an absent key, so that it can't be confused with a setting that is present
// but empty, as user_banner_campaign is on a fresh installation.
std::optional<QString> setting(const AppStateSnapshot& s, const char* key) {
  auto it = s.settings.find(QString::fromLatin1(key));
  return it == s.settings.end() ? std::nullopt : std::optional<QString>(it->second);
}

}  // namespace

// Features and settings are compared as whole maps, so an entry added to the snapshot fails here
// until it is listed with its default. Device facts depend on the machine and are mostly checked
// for form or presence.
TEST(AppStateSnapshotTest, AFreshInstallationReportsTheDefaults) {
  const AppStateSnapshot s = AppStateSnapshot::collect();
  EXPECT_EQ(s.schemaVersion, 1);

  // Six of these start as true: the deterministic and local clean-up steps, transcript history,
  // usage sharing, meeting detection and the email subscription. Changing a default means changing
  // it here too.
  const std::map<QString, bool> features{
      {"smart_formatting", false},
      {"live_dictation_ai_formatting", false},
      {"cloud_whisper_enabled", false},
      {"engine_choice_made", false},
      {"smart_formatting_deterministic", true},
      {"smart_formatting_local_cleanup", true},
      {"transcript_history", true},
      {"usage_data_sharing", true},
      {"session_content_logging", false},
      {"sounds_muted", false},
      {"hide_from_dock", false},
      {"ide_extension_offered", false},
      {"meet_enabled", false},
      {"transcriber_enabled", false},
      {"meeting_mcp_feature", false},
      {"meeting_mcp_enabled", false},
      {"meet_live_upload_enabled", false},
      {"meet_detection_enabled", true},
      {"email_subscribed", true},
      {"support_chat_started", false},
      {"typing_stats_enabled", false},
      {"dictation_queue_enabled", false},
  };
  EXPECT_EQ(s.features, features);

  // A copy, because the snapshot is const and the entries that depend on the machine have to be
  // erased before the whole map can be compared.
  std::map<QString, QString> settings = s.settings;
  // Follows the computer's region.
  ASSERT_TRUE(settings.contains("english_variant_effective"));
  settings.erase("english_variant_effective");
  // Present when the test session's microphone resolves.
  const auto microphone = MicrophoneRoutingManager::shared().resolvedDeviceDisplayName();
  // Checked in both directions: without a resolved microphone the entry must be absent, not empty.
  // This has to come before the operator[] below, which inserts a key it doesn't find.
  EXPECT_EQ(settings.contains("mic_device"), microphone.has_value());
  if (microphone) {
    EXPECT_EQ(settings["mic_device"], *microphone);
  }
  // Erasing a key that isn't there does nothing, so this needs no condition on the microphone.
  settings.erase("mic_device");
  // Two spellings of "no value" are in use: hotkeys say "(unset)" with brackets, templates and the
  // diarize choice say "unset". The cloud formatting details are not listed, so the comparison
  // also proves their absence under the local backend.
  const std::map<QString, QString> expectedSettings{
      {"model", "en-small"},  // the built-in catalogue's fallback model
      {"language", "en"},
      {"performance_tier", "fast"},
      {"dictation_engine", "local"},
      {"hotkey_ptt", "(unset)"},
      {"hotkey_hands_free", "(unset)"},
      {"hotkey_live_dictation", "(unset)"},
      {"hotkey_paste_last", QString::fromUtf8("Ctrl + Alt + V")},
      {"hotkey_meeting", "(unset)"},
      {"meet_template_meeting", "unset"},
      {"meet_template_transcriber", "unset"},
      {"transcriber_diarize_last", "unset"},
      {"mic_mode", "auto"},
      {"role", "user"},
      {"smart_formatting_backend", "local"},
      {"english_variant_setting", "auto"},
      {"user_banner_campaign", ""},
  };
  EXPECT_EQ(settings, expectedSettings);

  // Ascending order, to match what keysOf() returns; a new count belongs at its sorted place, not
  // at the end.
  const QStringList countKeys{
      "dictionary_words",     "meeting_chat_threads", "meeting_failed_audio_mb", "meeting_failed_recordings",
      "meeting_mcp_calls_7d", "meeting_notes",        "memory_entries",          "queue_max_depth",
      "queued_dictations",    "transcriber_files"};
  EXPECT_EQ(keysOf(s.counts), countKeys);
  for (const auto& [key, value] : s.counts) EXPECT_EQ(value, 0) << key.toStdString();

  // Copied so that operator[] can be used; a missing fact then reads as an empty text and fails
  // its comparison. The presence checks further down ask s.device instead, since operator[] would
  // have added the key to the copy.
  std::map<QString, QString> device = s.device;
  EXPECT_EQ(device["app_version"], "1.0.0");
  EXPECT_EQ(device["build_number"], "1");
  EXPECT_EQ(device["install_location"], "other");
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(device["os_version"]).hasMatch())
      << device["os_version"].toStdString();
  // toInt() gives 0 for text that isn't a number, so this also rejects an empty or garbled entry.
  EXPECT_GT(device["core_count"].toInt(), 0);
  for (const char* key : {"locale", "timezone", "ram_gb"}) EXPECT_TRUE(s.device.contains(key)) << key;
  for (const char* key : {"update_last_check_at", "update_last_check_result", "update_last_check_kind"}) {
    EXPECT_FALSE(s.device.contains(key)) << key;
  }
}

// The stored type decides, not its truth value. The integer 0 is the telling case:
// QVariant::toBool() would turn it into false, yet the switch must still read true because it
// isn't a stored boolean false.
TEST(AppStateSnapshotTest, StoredObjectSwitchesReadTrueUnlessTheyHoldFalse) {
  struct Case {
    const char* key;
    const char* feature;
    QVariant stored;
    bool expected;
  };
  const Case cases[] = {
      {"LocalCleanup.enabled", "smart_formatting_local_cleanup", QVariant("no"), true},
      {"LocalCleanup.enabled", "smart_formatting_local_cleanup", QVariant(false), false},
      {"email_subscribed", "email_subscribed", QVariant(qint64(0)), true},
      {"email_subscribed", "email_subscribed", QVariant(false), false},
      {"zoved.meet.detectionEnabled", "meet_detection_enabled", QVariant(false), false},
      {"zoved.shareUsageData", "usage_data_sharing", QVariant(false), false},
      // Presence alone counts.
      {"zoved.support_chat.started", "support_chat_started", QVariant(QVariantMap{}), true},
  };
  for (const Case& c : cases) {
    snapshotDefaults().set(c.key, c.stored);
    // at() throws for an unknown name, so a misspelled feature fails the test instead of reading
    // as false.
    EXPECT_EQ(AppStateSnapshot::collect().features.at(c.feature), c.expected)
        << c.key << " " << c.stored.toString().toStdString();
    // Puts the key back to absent, the state in which the default applies.
    snapshotDefaults().remove(c.key);
  }
}

TEST(AppStateSnapshotTest, SettingsLabelsFollowTheirRules) {
  struct Case {
    // All pairs of a case are written before one collect(), since some labels are derived from two
    // keys together, such as a hotkey's code and its description.
    QVariantMap stored;
    const char* key;
    std::optional<QString> expected;
  };
  // Several labels are not the stored text. "Right Control + Space" is shortened to "Right Ctrl +
  // Space", and a template id is passed on for "standup" but replaced by "custom" for
  // "my-own-template". A diarize value of the wrong type ("yes") reads "off", unlike the switches
  // in the test above, where a wrong type reads true.
  const Case cases[] = {
      // A code of -1 clears the hotkey whatever the description says.
      {{{"zoved.customKeyCode", -1}, {"zoved.customKeyDescription", "Right Control"}}, "hotkey_ptt", "(unset)"},
      {{{"zoved.stickyKeyCode", 49}, {"zoved.stickyKeyDescription", "Right Control + Space"}},
       "hotkey_hands_free",
       "Right Ctrl + Space"},
      {{{"zoved.meetingKeyDescription", "F5"}}, "hotkey_meeting", "F5"},
      {{{"zoved.pasteLastTranscript.enabled", false}, {"zoved.pasteLastTranscript.description", "X"}},
       "hotkey_paste_last",
       "(disabled)"},
      {{{"zoved.meet.template.lastID.meeting", "standup"}}, "meet_template_meeting", "standup"},
      {{{"zoved.meet.template.lastID.transcriber", "my-own-template"}}, "meet_template_transcriber", "custom"},
      {{{"zoved.meet.transcriber.diarizeLast", true}}, "transcriber_diarize_last", "on"},
      {{{"zoved.meet.transcriber.diarizeLast", false}}, "transcriber_diarize_last", "off"},
      {{{"zoved.meet.transcriber.diarizeLast", "yes"}}, "transcriber_diarize_last", "off"},
      {{{"zoved.cloudWhisper.enabled", true}}, "dictation_engine", "cloud"},
      {{{"user_role", "admin"}}, "role", "admin"},
      {{{"zoved.userBanner.visibleCampaign", "spring"}}, "user_banner_campaign", "spring"},
  };
  for (const Case& c : cases) {
    for (auto it = c.stored.begin(); it != c.stored.end(); ++it) snapshotDefaults().set(it.key(), it.value());
    EXPECT_EQ(setting(AppStateSnapshot::collect(), c.key), c.expected) << c.key;
    for (auto it = c.stored.begin(); it != c.stored.end(); ++it) snapshotDefaults().remove(it.key());
  }
}

TEST(AppStateSnapshotTest, CloudFormattingDetailsAppearOnlyForTheCloudBackendAndNeverCarryTheUrlPath) {
  const char* provider = "smart_formatting_cloud_provider";
  const char* model = "smart_formatting_cloud_model";
  const char* host = "smart_formatting_cloud_endpoint_host";

  // The details are stored while the backend is still the default local one, so their absence
  // below is due to the backend and not to missing values.
  snapshotDefaults().setString("zoved.smartFormatting.cloudProvider", "anthropicClaude");
  snapshotDefaults().setString("zoved.smartFormatting.cloudModel", "m-1");
  snapshotDefaults().setString("zoved.smartFormatting.cloudBaseURL", "https://api.example.com/v1?key=secret");
  AppStateSnapshot s = AppStateSnapshot::collect();
  EXPECT_EQ(setting(s, "smart_formatting_backend"), "local");
  // An optional tests true when it holds anything, even an empty text, so this demands that all
  // three keys are absent.
  EXPECT_FALSE(setting(s, provider) || setting(s, model) || setting(s, host));

  snapshotDefaults().setString("zoved.smartFormatting.backend", "cloud");
  s = AppStateSnapshot::collect();
  EXPECT_EQ(setting(s, provider), "anthropicClaude");
  EXPECT_EQ(setting(s, model), "m-1");
  EXPECT_EQ(setting(s, host), "api.example.com");

  // Values that can't be reported as they are: the provider name "mistral" is reported as
  // openAICompatible, while an empty model and a URL without a host leave their entries out
  // altogether.
  snapshotDefaults().setString("zoved.smartFormatting.cloudProvider", "mistral");
  snapshotDefaults().setString("zoved.smartFormatting.cloudModel", "");
  snapshotDefaults().setString("zoved.smartFormatting.cloudBaseURL", "no host here");
  s = AppStateSnapshot::collect();
  EXPECT_EQ(setting(s, provider), "openAICompatible");
  EXPECT_EQ(setting(s, model), std::nullopt);
  EXPECT_EQ(setting(s, host), std::nullopt);
}

TEST(AppStateSnapshotTest, DictionaryWordsComeFromTheMetadataArrayElseTheHotWords) {
  struct Case {
    const char* name;
    std::optional<QByteArray> meta;
    std::optional<QString> hotwords;
    qint64 expected;
  };
  // In the first case the commas cut the text into " alpha ", "", " ", "\n", " beta " and "".
  // Trimming leaves two that aren't blank, so the count is 2. An empty metadata array is still an
  // array and wins with 0; an object or broken JSON is ignored and the hot words are counted.
  const Case cases[] = {
      {"blank pieces and spaces", std::nullopt, " alpha ,, ,\n, beta ,", 2},
      {"metadata array wins", QByteArray(R"([{"w":"a"},{"w":"b"},{"w":"c"}])"), "x,y", 3},
      {"empty metadata array", QByteArray("[]"), "x,y", 0},
      {"metadata object falls back", QByteArray(R"({"w":1})"), "x,y", 2},
      {"unparsable metadata falls back", QByteArray("[1,"), "x", 1},
  };
  for (const Case& c : cases) {
    // A nullopt leaves the key unset, which isn't the same as storing an empty value.
    if (c.meta) snapshotDefaults().setData("zoved.dictionary.meta", *c.meta);
    if (c.hotwords) snapshotDefaults().setString("zoved.hotwords", *c.hotwords);
    EXPECT_EQ(AppStateSnapshot::collect().counts.at("dictionary_words"), c.expected) << c.name;
    // A leftover metadata array would outrank the hot words of any case that sets none.
    snapshotDefaults().remove("zoved.dictionary.meta");
    snapshotDefaults().remove("zoved.hotwords");
  }
}

TEST(AppStateSnapshotTest, MemoryEntriesCountTheStoredMemories) {
  EXPECT_EQ(AppStateSnapshot::collect().counts.at("memory_entries"), 0);
  ZovedMemoryStorage::saveEntries({MemoryEntry("a", "1"), MemoryEntry("b", "2")});
  EXPECT_EQ(AppStateSnapshot::collect().counts.at("memory_entries"), 2);
  // Overwrites the two saved entries with bytes that don't parse; the count then falls to 0 and
  // collect() still completes.
  snapshotDefaults().setData("zoved.memory.entries", "not json");
  EXPECT_EQ(AppStateSnapshot::collect().counts.at("memory_entries"), 0);
}

TEST(AppStateSnapshotTest, MeetingFeaturesReadTheMirrorAndTheConfigurationInForce) {
  TestService service;
  TestEnvironment::useTestService(service);
  // The configuration says one thing, the mirror (not yet refreshed) another:
  // the switches report the mirror.
  MeetConfigDocuments::useCached(
      R"({"feature":{"enabled":true,"transcriber_enabled":false},"live_upload":{"enabled":true},)"
      R"("mcp":{"default_on":true}})");
  // Contradicts the configuration on both of the first switches: meetings true there and false
  // here, transcriber false there and true here. Reading either one from the wrong source fails an
  // expectation below.
  MeetCacheSettings::shared().setSwitches({.meetingsEnabled = false, .transcriberEnabled = true, .meetingMcpEnabled = true});

  AppStateSnapshot s = AppStateSnapshot::collect();
  EXPECT_FALSE(s.features.at("meet_enabled"));
  EXPECT_TRUE(s.features.at("transcriber_enabled"));
  EXPECT_TRUE(s.features.at("meeting_mcp_feature"));
  // The mirror is given no live-upload value here; the true agrees with live_upload.enabled in the
  // configuration.
  EXPECT_TRUE(s.features.at("meet_live_upload_enabled"));
  // No stored MCP switch: the configuration's default.
  EXPECT_TRUE(s.features.at("meeting_mcp_enabled"));

  // A stored choice outranks the configuration, whose default_on is still true.
  snapshotDefaults().setBool("zoved.meetingMcp.enabled", false);
  s = AppStateSnapshot::collect();
  EXPECT_FALSE(s.features.at("meeting_mcp_enabled"));
}

TEST(AppStateSnapshotTest, CountsReadTheirMirrors) {
  // The clock is installed before any day is worked out, so the keys built here and the days
  // collect() counts come from the same instant, even around midnight.
  ManualClock& clock = installManualClock();
  const QDate today = clock.now().toLocalTime().date();
  auto dayKey = [&](int back) { return today.addDays(-back).toString("yyyy-MM-dd"); };
  // The window is today and the six days before it: 2 + 3 = 5. One day too many would give 105,
  // and converting the text "9" would give 14.
  snapshotDefaults().set("zoved.meetingMcp.dailyCalls",
                 QVariantMap{{dayKey(0), 2}, {dayKey(6), 3}, {dayKey(7), 100}, {dayKey(1), "9"}});
  snapshotDefaults().setInteger("zoved.meet.cache.failedAudioBytes", 2'999'999);
  snapshotDefaults().setInteger("zoved.meet.cache.meetingCount", 4);
  snapshotDefaults().setInteger("zoved.dictationQueue.maxDepth", 7);

  const AppStateSnapshot s = AppStateSnapshot::collect();
  // The eighth day back and a count of the wrong type are left out.
  EXPECT_EQ(s.counts.at("meeting_mcp_calls_7d"), 5);
  // 2,999,999 bytes read as 2, so part of a megabyte is cut off; rounding to the nearest would say
  // 3.
  EXPECT_EQ(s.counts.at("meeting_failed_audio_mb"), 2);
  EXPECT_EQ(s.counts.at("meeting_notes"), 4);
  EXPECT_EQ(s.counts.at("queue_max_depth"), 7);
}

TEST(AppStateSnapshotTest, RamRoundsToTheNearestGibibyte) {
  // These two are exact multiples, 16 x 2^30 and 12 x 2^30 bytes. The pair after them sits on both
  // sides of half a gibibyte, 2^29 = 536,870,912 bytes, where one byte decides between 1 and 0.
  EXPECT_EQ(AppStateSnapshot::ramGigabytes(17'179'869'184ULL), 16);
  EXPECT_EQ(AppStateSnapshot::ramGigabytes(12'884'901'888ULL), 12);
  EXPECT_EQ(AppStateSnapshot::ramGigabytes(1ULL << 29), 1);  // a half rounds up
  EXPECT_EQ(AppStateSnapshot::ramGigabytes((1ULL << 29) - 1), 0);
}

TEST(AppStateSnapshotTest, AnUpdateCheckRecordJoinsTheDeviceFactsOnlyWhenComplete) {
  // Time, result and kind form one record. With the kind not yet stored, the time must not appear
  // either.
  snapshotDefaults().setDouble("zoved.update.lastCheckAt", 1'700'000'000.75);
  snapshotDefaults().setString("zoved.update.lastCheckResult", "up_to_date");
  EXPECT_FALSE(AppStateSnapshot::collect().device.contains("update_last_check_at"));

  snapshotDefaults().setString("zoved.update.lastCheckKind", "background");
  const AppStateSnapshot s = AppStateSnapshot::collect();
  // The stored 1,700,000,000.75 seconds lose their fraction; rounding up would end in :21Z.
  EXPECT_EQ(s.device.at("update_last_check_at"), "2023-11-14T22:13:20Z");
  EXPECT_EQ(s.device.at("update_last_check_result"), "up_to_date");
  EXPECT_EQ(s.device.at("update_last_check_kind"), "background");

  // A time of 0 counts as no check at all: the kind disappears too, although its key is still
  // stored.
  snapshotDefaults().setDouble("zoved.update.lastCheckAt", 0);
  EXPECT_FALSE(AppStateSnapshot::collect().device.contains("update_last_check_kind"));
}

TEST(AppStateSnapshotTest, BundleEntriesThatAreNotTextReadUnknown) {
  QFile plist(TestEnvironment::resourcesDir() + "/Info.plist");
  ASSERT_TRUE(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // CFBundleVersion is an integer here and no other entry exists, so one fact is unknown for its
  // type and the other because it is absent.
  plist.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleVersion</key><integer>7</integer></dict></plist>
)");
  // Closing flushes the buffered text to disk, which has to happen before the new Bundle is made
  // from this folder.
  plist.close();
  SharedInstances::install(std::make_unique<Bundle>(TestEnvironment::resourcesDir()));

  const AppStateSnapshot s = AppStateSnapshot::collect();
  EXPECT_EQ(s.device.at("app_version"), "unknown");
  EXPECT_EQ(s.device.at("build_number"), "unknown");
}

TEST(AppStateSnapshotTest, JsonRoundTripsAndDecodingNeedsEveryMemberWithItsType) {
  // 2^53 + 1, the smallest positive whole number a double can't hold. Passing through a double
  // anywhere would turn it into 9,007,199,254,740,992 and break the equality below.
  snapshotDefaults().setInteger("zoved.dictationQueue.queuedCount", 9'007'199'254'740'993LL);
  const AppStateSnapshot s = AppStateSnapshot::collect();
  const QJsonObject json = s.toJson();
  EXPECT_EQ(json.keys(), QStringList({"counts", "device", "features", "schema_version", "settings"}));
  EXPECT_EQ(AppStateSnapshot::fromJson(json), s);
  // Through text too, where a large count must survive exactly.
  EXPECT_EQ(AppStateSnapshot::fromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object()), s);

  struct Broken {
    const char* name;
    QString member;
    QJsonValue value;
  };
  // Each case spoils one member of a valid document. A count of 1.5 has to be refused rather than
  // cut to 1, and the text "true" is no substitute for a boolean.
  const Broken cases[] = {
      {"missing features", "features", QJsonValue(QJsonValue::Undefined)},
      {"schema version as text", "schema_version", "1"},
      {"fractional count", "counts", QJsonObject{{"dictionary_words", 1.5}}},
      {"feature as text", "features", QJsonObject{{"smart_formatting", "true"}}},
      {"setting as number", "settings", QJsonObject{{"model", 3}}},
      {"device as array", "device", QJsonArray{}},
  };
  for (const Broken& c : cases) {
    // A fresh copy per case, so that one member at a time is wrong and the refusal can be traced
    // to it.
    QJsonObject broken = json;
    // An Undefined value marks the case in which the member is taken out instead of replaced.
    if (c.value.isUndefined()) {
      broken.remove(c.member);
    } else {
      broken[c.member] = c.value;
    }
    EXPECT_EQ(AppStateSnapshot::fromJson(broken), std::nullopt) << c.name;
  }
}
