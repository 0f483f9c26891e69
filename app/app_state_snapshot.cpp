/*
 * Builds a snapshot of the app's state as four maps, for features, settings, counts and device,
 * and converts it to JSON and back. collect fills each map through its own helper, which reads the
 * current values from the subsystems' stores. The reporter runs collect on its background queue,
 * so whatever a helper calls must work off the main thread. Some values are coarsened on the way:
 * a template id can become a fixed word, and a cloud address is cut to its host. toJson and
 * fromJson must stay in step, because fromJson rejects the whole object if one section is absent
 * or has a value of the wrong type.
 */
#include "app/app_state_snapshot.h"

#include "dictation/dictation_settings.h"
#include "history/transcript_history_settings.h"
#include "ui/settings/settings_tab_settings.h"
#include "core/telemetry.h"
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QSysInfo>
#include <QTimeZone>
#include <QUrl>
#include <QVariant>
#include <climits>
#include <cmath>

#include "account/account_settings.h"
#include "app/app_settings.h"
#include "app/pending_subsystem_settings.h"
#include "install/update_check_record.h"
#include "install/install_location.h"
#include "audio/audio_settings.h"
#include "audio/microphone_routing_manager.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_activity_settings.h"
#include "memory/dictionary_settings.h"
#include "meetings/store/meetstore_settings.h"
#include "memory/memory_expansion.h"
#include "messaging/banners/user_banner_store.h"
#include "platform/base/bundle.h"
#include "platform/base/clock.h"
#include "platform/desktop/device_facts.h"
#include "platform/base/user_defaults.h"
#include "recognition/model_manager.h"
#include "recognition/recognition_settings.h"
#include "text/deterministic_smart_formatting_settings.h"
#include "formatting/smart_formatting_settings.h"
#include "core/english_variant.h"
#include "core/meet_cache_settings.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/mcp/meet_mcp_settings.h"
#include "meetings/record/meetrecord_settings.h"
#include "messaging/support_chat/support_chat_policy.h"

namespace {

using Pending = PendingSubsystemSettings;

// Qt hands back a whole JSON number as LongLong and a fractional one as Double, so the type tells
// them apart.
bool isIntegerVariant(const QVariant& value) {
  return value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int;
}

// A user's own template id never leaves the computer.
QString templateSetting(MeetJobKind kind) {
  // Three outcomes: no stored id gives "unset", "standup" is passed on as it is, and an id such as
  // "my_plan" becomes "custom". A new built-in template has to be added to the set below, or it is
  // reported as "custom" too.
  const std::optional<QString> id = MeetStoreSettings::lastTemplateID(kind);
  if (!id) return QStringLiteral("unset");
  static const QSet<QString> builtIn{"general", "one_on_one", "sales_call", "standup", "interview"};
  return builtIn.contains(*id) ? *id : QStringLiteral("custom");
}

QString diarizeChoice() {
  const QVariant stored = MeetStoreSettings::storedDiarizeValue();
  if (!stored.isValid()) return QStringLiteral("unset");
  // Only a stored boolean true counts as "on". A value of another type, even the text "true", is
  // reported as "off", while "unset" is kept for no value at all.
  return stored.typeId() == QMetaType::Bool && stored.toBool() ? QStringLiteral("on") : QStringLiteral("off");
}

// The dictionary's metadata wins when it parses as a JSON array, and an empty array then means 0.
// With no metadata, or metadata of another shape, the comma-separated hotwords are counted
// instead.
qint64 dictionaryWordCount() {
  if (const std::optional<QByteArray> meta = DictionarySettings::meta()) {
    const QJsonDocument document = QJsonDocument::fromJson(*meta);
    if (document.isArray()) return document.array().size();
  }
  const QString hotwords = RecognitionSettings::hotwords().value_or(QString());
  qint64 count = 0;
  for (const QString& piece : hotwords.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    // SkipEmptyParts drops only pieces of zero length, so blank ones are caught here: "alpha,
    // ,beta," splits into three pieces and counts as 2.
    if (!piece.trimmed().isEmpty()) ++count;
  }
  return count;
}

// Only text values are accepted: a missing dictionary, a missing key or a number stored under the
// key all give "unknown".
QString infoText(const char* key) {
  const std::optional<QVariantMap>& info = Bundle::main().infoDictionary();
  if (info) {
    const QVariant value = info->value(QString::fromLatin1(key));
    if (value.typeId() == QMetaType::QString) return value.toString();
  }
  return QStringLiteral("unknown");
}

// The distribution's version as three decimal parts, missing parts 0.
QString osVersionTriple() {
  // "24.04" becomes "24.4.0", because each part passes through an integer and loses its leading
  // zero. A part that is not a number counts as 0, so a version made of one word gives "0.0.0".
  const QStringList parts = QSysInfo::productVersion().split(QLatin1Char('.'));
  QStringList out;
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    const int n = i < parts.size() ? parts.at(i).toInt(&ok) : 0;
    out << QString::number(ok ? n : 0);
  }
  return out.join(QLatin1Char('.'));
}

std::map<QString, bool> collectFeatures() {
  // A switch read with value_or(true) is on until the user stores a choice, so an untouched one is
  // reported as true. These keys go into the uploaded JSON unchanged; renaming one changes what
  // the service receives.
  return {
      {"smart_formatting", SmartFormattingSettings::isEnabled()},
      {"live_dictation_ai_formatting", LiveDictationFormattingSettings::isAIEnabled()},
      {"cloud_whisper_enabled", RecognitionSettings::cloudWhisperEnabled()},
      {"engine_choice_made", RecognitionSettings::hasChosenEngine()},
      {"smart_formatting_deterministic", DeterministicSmartFormattingSettings::isEnabled()},
      {"smart_formatting_local_cleanup",
       DeterministicSmartFormattingSettings::storedLocalCleanupSwitch().value_or(true)},
      {"transcript_history", TranscriptHistorySettings::isStorageEnabled()},
      {"usage_data_sharing", Telemetry::isUsageDataSharingEnabled()},
      {"session_content_logging", AccountSettings::sessionContentLogging()},
      {"sounds_muted", AudioSettings::shared().soundsMuted()},
      {"hide_from_dock", SettingsTabSettings::hideFromDock()},
      {"ide_extension_offered", Pending::ideExtensionOffered()},
      {"meet_enabled", MeetCacheSettings::meetingsEnabled()},
      {"transcriber_enabled", MeetCacheSettings::transcriberEnabled()},
      {"meeting_mcp_feature", MeetCacheSettings::meetingMcpEnabled()},
      {"meeting_mcp_enabled", MeetMCPSettings::isEnabled()},
      {"meet_live_upload_enabled", MeetConfigStore::snapshot().liveUpload.enabled},
      {"meet_detection_enabled", MeetRecordSettings::detectionSwitch().value_or(true)},
      {"email_subscribed", AccountSettings::emailSubscribed()},
      {"support_chat_started", SupportChatPolicy::hasStartedRecord()},
      {"typing_stats_enabled", KeyActivitySettings::isRunningCached()},
      {"dictation_queue_enabled", DictationSettings::shared().queueEnabledMirror()},
  };
}

QString micMode() {
  // The stored choice is reported only by kind. The switch has no default, so a compiler can warn
  // about a new kind, and the return after it serves values outside the three.
  switch (MicrophoneRoutingManager::shared().savedSelection().kind) {
    case MicrophoneSelection::Kind::automatic: return QStringLiteral("auto");
    case MicrophoneSelection::Kind::builtIn: return QStringLiteral("builtin");
    case MicrophoneSelection::Kind::specific: return QStringLiteral("explicit");
  }
  return QStringLiteral("auto");
}

std::map<QString, QString> collectSettings() {
  // The keys in this list are always present, with a placeholder such as "unset", "(disabled)" or
  // empty text where there is nothing to report. Those added further down are left out when they
  // do not apply.
  std::map<QString, QString> s{
      {"model", ModelManager::readSelectedModelId()},
      {"language", ModelManager::selectedLanguage()},
      {"performance_tier", ModelManager::readSelectedPerformanceTier()},
      {"dictation_engine",
       RecognitionSettings::cloudWhisperEnabled() ? QStringLiteral("cloud") : QStringLiteral("local")},
      {"hotkey_ptt", HotkeySettings::configuredHotkey(HotkeyRole::pushToTalk)},
      {"hotkey_hands_free", HotkeySettings::configuredHotkey(HotkeyRole::handsFree)},
      {"hotkey_live_dictation", HotkeySettings::configuredHotkey(HotkeyRole::continuous)},
      {"hotkey_paste_last", HotkeySettings::isPasteLastShortcutStoredEnabled()
                                ? HotkeySettings::storedPasteLastDescription()
                                : QStringLiteral("(disabled)")},
      {"hotkey_meeting", HotkeySettings::configuredHotkey(HotkeyRole::meeting)},
      {"meet_template_meeting", templateSetting(MeetJobKind::meeting)},
      {"meet_template_transcriber", templateSetting(MeetJobKind::transcriber)},
      {"transcriber_diarize_last", diarizeChoice()},
      {"mic_mode", micMode()},
      {"role", AccountSettings::userRole().value_or(QStringLiteral("user"))},
      {"english_variant_setting", EnglishVariant::selectedId()},
      {"english_variant_effective", EnglishVariant::effectiveId()},
      {"user_banner_campaign", UserBannerStore::visibleCampaign().value_or(QString())},
  };
  if (auto name = MicrophoneRoutingManager::shared().resolvedDeviceDisplayName(); name && !name->isEmpty()) {
    s["mic_device"] = *name;
  }
  const SmartFormattingBackend backend = SmartFormattingSettings::backend();
  s["smart_formatting_backend"] = rawValue(backend);
  // Provider, model and host are reported only while the cloud backend is selected, so cloud
  // values left over from an earlier choice do not appear beside another backend.
  if (backend == SmartFormattingBackend::cloud) {
    s["smart_formatting_cloud_provider"] = rawValue(SmartFormattingSettings::cloudProvider());
    const QString model = SmartFormattingSettings::cloudModel().value_or(QString());
    if (!model.isEmpty()) s["smart_formatting_cloud_model"] = model;
    if (const std::optional<QString> base = SmartFormattingSettings::cloudBaseURL()) {
      // Only the host: the path or query may carry a key.
      const QUrl url(*base, QUrl::StrictMode);
      // host() also leaves out the port and any user name or password. Strict parsing makes a
      // malformed address invalid, and a bare name without a scheme parses as a path with an empty
      // host; neither adds the key.
      if (url.isValid() && !url.host().isEmpty()) s["smart_formatting_cloud_endpoint_host"] = url.host();
    }
  }
  return s;
}

std::map<QString, qint64> collectCounts() {
  // Sizes are in decimal megabytes and integer division rounds down: 2,500,000 bytes give 2, and
  // 999,999 give 0. A count of 0 there can therefore go with a nonzero number of failed
  // recordings.
  return {
      {"dictionary_words", dictionaryWordCount()},
      {"memory_entries", static_cast<int>(MemoryExpansion::loadEntries().size())},
      {"meeting_notes", MeetCacheSettings::counts().meetings},
      {"transcriber_files", MeetCacheSettings::counts().transcriberItems},
      {"meeting_chat_threads", MeetCacheSettings::counts().chatThreads},
      {"meeting_mcp_calls_7d", MeetMCPSettings::callsLast7Days(Clock::shared().now())},
      {"meeting_failed_recordings", MeetRecordSettings::failedRecordingCount()},
      {"meeting_failed_audio_mb", MeetRecordSettings::failedAudioBytes() / 1'000'000},
      {"queued_dictations", DictationSettings::shared().queuedCount()},
      {"queue_max_depth", DictationSettings::shared().queueMaxDepth()},
  };
}

std::map<QString, QString> collectDevice() {
  // Every value in this map is text, so numbers such as the core count are formatted first and
  // arrive in the JSON as strings.
  std::map<QString, QString> device{
      {"app_version", infoText("CFBundleShortVersionString")},
      {"build_number", infoText("CFBundleVersion")},
      {"os_version", osVersionTriple()},
      {"core_count", QString::number(DeviceFacts::processorCount())},
      {"ram_gb", QString::number(AppStateSnapshot::ramGigabytes(DeviceFacts::physicalMemoryBytes()))},
      {"locale", DeviceFacts::localeIdentifier()},
      {"timezone", DeviceFacts::timeZoneIdentifier()},
  };
  if (const std::optional<QString> chip = DeviceFacts::processorModelName()) device["chip_type"] = *chip;
  if (const std::optional<UpdateCheckRecord> update = UpdateCheckRecord::load()) {
    // Assignment replaces an entry of the same name, so a field of the update record wins over the
    // values above. The install location is set after this loop and cannot be replaced by it.
    for (const auto& [key, value] : update->snapshotFields()) device[key] = value;
  }
  device["install_location"] = InstallLocations::rawValue(InstallLocationProbe::current().location);
  return device;
}

// T is deduced from the map, while convert decides how one value is wrapped. An empty map gives an
// empty object, which mapOf reads back as an empty map.
template <class T, class Convert>
QJsonObject objectOf(const std::map<QString, T>& map, Convert convert) {
  QJsonObject object;
  for (const auto& [key, value] : map) object.insert(key, convert(value));
  return object;
}

// All or nothing: one value that read refuses discards the whole map, so a caller never gets a
// partly filled one. A missing section arrives as an undefined value, fails the isObject test and
// gives nullopt, which differs from an empty map.
template <class T, class Read>
std::optional<std::map<QString, T>> mapOf(const QJsonValue& json, Read read) {
  if (!json.isObject()) return std::nullopt;
  std::map<QString, T> out;
  const QJsonObject object = json.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    std::optional<T> value = read(it.value());
    if (!value) return std::nullopt;
    out.emplace(it.key(), std::move(*value));
  }
  return out;
}

// isDouble is true for every JSON number, so the variant's type has to separate whole ones: 3 is
// accepted, 1.5 is refused, and the text "3" fails isDouble.
std::optional<qint64> integerOf(const QJsonValue& value) {
  const QVariant v = value.toVariant();
  if (!value.isDouble() || !isIntegerVariant(v)) return std::nullopt;
  return v.toLongLong();
}

}  // namespace

// The parts are read one after another, not frozen at one instant. If an observed setting changes
// in between, the reporter's generation moves on and its dirty flag survives the upload.
AppStateSnapshot AppStateSnapshot::collect() {
  AppStateSnapshot snapshot;
  snapshot.features = collectFeatures();
  snapshot.settings = collectSettings();
  snapshot.counts = collectCounts();
  snapshot.device = collectDevice();
  return snapshot;
}

qint64 AppStateSnapshot::ramGigabytes(quint64 bytes) {
  // Rounds to the nearest multiple of 2^30 bytes, since systems tend to report somewhat less than
  // the installed memory: 16,700,000,000 bytes are about 15.55 units and give 16. Less than half a
  // unit gives 0.
  return static_cast<qint64>(std::llround(static_cast<double>(bytes) / static_cast<double>(1ULL << 30)));
}

QJsonObject AppStateSnapshot::toJson() const {
  QJsonObject json;
  json.insert(QStringLiteral("schema_version"), schemaVersion);
  // All four sections are written even when empty, because fromJson treats an absent one as an
  // error.
  json.insert(QStringLiteral("features"), objectOf(features, [](bool v) { return QJsonValue(v); }));
  json.insert(QStringLiteral("settings"), objectOf(settings, [](const QString& v) { return QJsonValue(v); }));
  json.insert(QStringLiteral("counts"), objectOf(counts, [](qint64 v) { return QJsonValue(v); }));
  json.insert(QStringLiteral("device"), objectOf(device, [](const QString& v) { return QJsonValue(v); }));
  return json;
}

// Checks types and ranges, not meaning: unknown keys inside a section are kept, other top-level
// members are ignored, and the version is not compared with the current one.
std::optional<AppStateSnapshot> AppStateSnapshot::fromJson(const QJsonObject& json) {
  const std::optional<qint64> version = integerOf(json.value(QStringLiteral("schema_version")));
  auto readBool = [](const QJsonValue& v) { return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt; };
  auto readText = [](const QJsonValue& v) {
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
  };
  auto features = mapOf<bool>(json.value(QStringLiteral("features")), readBool);
  auto settings = mapOf<QString>(json.value(QStringLiteral("settings")), readText);
  auto counts = mapOf<qint64>(json.value(QStringLiteral("counts")), integerOf);
  auto device = mapOf<QString>(json.value(QStringLiteral("device")), readText);
  // The version is tested for presence before it is dereferenced, and for range before it is
  // narrowed: 3,000,000,000 is a valid qint64 but exceeds INT_MAX, so it is refused instead of
  // being cut down to a different int.
  if (!version || *version < INT_MIN || *version > INT_MAX || !features || !settings || !counts || !device) {
    return std::nullopt;
  }
  AppStateSnapshot snapshot;
  // Replaces the default with the version that was read, so the result still tells which schema it
  // came from.
  snapshot.schemaVersion = static_cast<int>(*version);
  snapshot.features = std::move(*features);
  snapshot.settings = std::move(*settings);
  snapshot.counts = std::move(*counts);
  snapshot.device = std::move(*device);
  return snapshot;
}
