/*
 * Maps the catalogue's enumerations to the text used for them outside the program, and back. One
 * constant table holds a wire name and a category for each event and is read by position, so
 * turning an event into its name or category is a plain array access. The way back from a name
 * goes through a hash built from the same table on first use, while the two small enumerations are
 * searched linearly. The last part handles the set of info event names that are always sent: a
 * built-in default, a parser for a comma-separated override, and the matching encoder.
 */
#include "core/event_type.h"

#include <QHash>
#include <QStringList>

#include <array>

namespace {

// One row of the catalogue. It holds only a literal pointer and an enumeration value, which lets
// the whole table be a compile-time constant with nothing to construct at start-up. The row
// doesn't store its own EventType; its position supplies that.
struct EventEntry {
  // Points at a string literal, so nothing owns or frees it. Names are plain ASCII, which the
  // Latin-1 conversions below rely on, and must be unique for the reverse lookup to return the
  // right event.
  const char* raw;
  // Set by hand for each event and not derived from the name: "live_paste_activation_failed" is a
  // warning and "cloud_whisper_succeeded" is info. Look here and not at the suffix to learn how an
  // event is classed.
  EventCategory category;
};

// Indexed by the enumeration's value, so the order follows the declaration.
constexpr EventEntry eventTable[] = {
    // Application lifecycle and shell
    {"app_relaunch_success", EventCategory::success},
    {"app_relaunch_failed", EventCategory::error},
    {"user_banner_shown", EventCategory::warning},
    {"user_banner_cta_clicked", EventCategory::warning},
    {"user_banner_code_copied", EventCategory::warning},
    {"user_banner_dismissed", EventCategory::warning},
    {"app_launch", EventCategory::info},
    {"app_shutdown", EventCategory::info},
    {"app_relaunch_attempt", EventCategory::info},
    {"hide_to_background", EventCategory::info},
    {"close_window", EventCategory::info},
    {"main_view_loaded", EventCategory::info},
    {"settings_button_click", EventCategory::info},
    {"data_sharing_toggle", EventCategory::info},
    {"deep_link_received", EventCategory::info},
    {"legal_link_clicked", EventCategory::info},
    {"social_link_clicked", EventCategory::info},
    {"paste_last_transcript_triggered", EventCategory::info},

    // Engine start-up
    {"model_init_success", EventCategory::success},
    {"audio_init_success", EventCategory::success},
    {"model_reinit_success", EventCategory::success},
    {"model_init_failure", EventCategory::error},
    {"audio_init_failure", EventCategory::error},
    {"model_reinit_failed", EventCategory::error},
    {"model_init_attempt", EventCategory::info},
    {"audio_init_attempt", EventCategory::info},
    {"model_reinit_attempt", EventCategory::info},

    // Account, sign-in and session
    {"email_submit_success", EventCategory::success},
    {"otp_submit_success", EventCategory::success},
    {"otp_resend_success", EventCategory::success},
    {"user_profile_update_success", EventCategory::success},
    {"logout_confirm", EventCategory::success},
    {"email_submit_error", EventCategory::error},
    {"email_validation_failed", EventCategory::error},
    {"otp_submit_error", EventCategory::error},
    {"otp_resend_error", EventCategory::error},
    {"profile_validation_failed", EventCategory::error},
    {"user_profile_update_failed", EventCategory::error},
    {"network_error_signup", EventCategory::error},
    {"network_error_otp", EventCategory::error},
    {"network_error_session_sync", EventCategory::error},
    {"session_validation_failed", EventCategory::error},
    {"session_refresh_failed", EventCategory::error},
    {"email_submit_attempt", EventCategory::info},
    {"otp_submit_attempt", EventCategory::info},
    {"otp_resend_attempt", EventCategory::info},
    {"user_profile_update_attempt", EventCategory::info},
    {"logout_attempt", EventCategory::info},
    {"cloud_stt_auth_refresh", EventCategory::info},

    // Onboarding
    {"onboarding_activation_success", EventCategory::success},
    {"onboarding_complete", EventCategory::success},
    {"setup_download_completed", EventCategory::success},
    {"dictation_test_completed", EventCategory::success},
    {"dictation_test_skipped", EventCategory::success},
    {"onboarding_activation_failure", EventCategory::error},
    {"setup_download_failed", EventCategory::error},
    {"onboarding_screen_viewed", EventCategory::warning},
    {"onboarding_abandoned", EventCategory::warning},
    {"permissions_incomplete_alert_shown", EventCategory::warning},
    {"dictation_test_no_hotkey_trigger", EventCategory::warning},
    {"onboarding_signup_opened", EventCategory::info},
    {"onboarding_activation_attempt", EventCategory::info},
    {"onboarding_view_loaded", EventCategory::info},
    {"onboarding_back_clicked", EventCategory::info},
    {"onboarding_welcome_get_started_clicked", EventCategory::info},
    {"onboarding_signin_view_loaded", EventCategory::info},
    {"onboarding_signin_clicked", EventCategory::info},
    {"onboarding_user_info_view_loaded", EventCategory::info},
    {"onboarding_customize_view_loaded", EventCategory::info},
    {"onboarding_customize_finish_clicked", EventCategory::info},
    {"onboarding_tutorial_view_loaded", EventCategory::info},
    {"onboarding_tutorial_continue_clicked", EventCategory::info},
    {"onboarding_model_selection_view_loaded", EventCategory::info},
    {"model_selection_completed", EventCategory::info},
    {"onboarding_setup_view_loaded", EventCategory::info},
    {"setup_retry_clicked", EventCategory::info},
    {"setup_fallback_clicked", EventCategory::info},
    {"dictation_test_started", EventCategory::info},
    {"dictation_test_state_changed", EventCategory::info},

    // Permissions
    {"microphone_permission_status", EventCategory::success},
    {"microphone_permission_response", EventCategory::success},
    {"microphone_permission_granted", EventCategory::success},
    {"accessibility_permission_status", EventCategory::success},
    {"accessibility_permission_response", EventCategory::success},
    {"accessibility_permission_request_clicked", EventCategory::success},
    {"accessibility_permission_dialog_shown", EventCategory::success},
    {"accessibility_permission_settings_opened", EventCategory::success},
    {"accessibility_permission_granted", EventCategory::success},
    {"microphone_permission_denied", EventCategory::warning},
    {"accessibility_permission_dialog_cancelled", EventCategory::warning},
    {"permission_denied_accessibility", EventCategory::warning},
    {"permission_denied_microphone", EventCategory::warning},
    {"permission_revoked_accessibility", EventCategory::warning},
    {"microphone_permission_request_clicked", EventCategory::info},
    {"microphone_permission_dialog_shown", EventCategory::info},

    // Dictation
    {"dictation_start_success", EventCategory::success},
    {"transcription_success", EventCategory::success},
    {"text_injection_success", EventCategory::success},
    {"dictation_queue_stuck", EventCategory::error},
    {"transcription_failed", EventCategory::error},
    {"transcription_context_nil", EventCategory::error},
    {"text_injection_failed", EventCategory::error},
    {"dictation_blocked_no_permissions", EventCategory::warning},
    {"dictation_blocked_not_authenticated", EventCategory::warning},
    {"dictation_blocked_model_not_ready", EventCategory::warning},
    {"dictation_blocked_busy", EventCategory::warning},
    {"dictation_blocked_read_only_launch", EventCategory::warning},
    {"dictation_session_timeout", EventCategory::warning},
    {"dictation_idle_timeout", EventCategory::warning},
    {"dictation_tap_discarded", EventCategory::warning},
    {"dictation_overlap", EventCategory::warning},
    {"dictation_queue_wait_limit", EventCategory::warning},
    {"dictation_queue_lost_on_quit", EventCategory::warning},
    {"transcription_empty", EventCategory::warning},
    {"transcription_audio_too_short", EventCategory::warning},
    {"text_injection_fallback", EventCategory::warning},
    {"live_paste_activation_failed", EventCategory::warning},
    {"dictation_start_attempt", EventCategory::info},
    {"dictation_stop", EventCategory::info},
    {"dictation_queued", EventCategory::info},
    {"dictation_queue_settled", EventCategory::info},
    {"dictation_queue_drained", EventCategory::info},
    {"continuous_box_displayed", EventCategory::info},
    {"continuous_box_hidden", EventCategory::info},
    {"continuous_box_moved", EventCategory::info},
    {"continuous_box_manual_edit", EventCategory::info},

    // Cloud speech-to-text
    {"cloud_whisper_failed", EventCategory::error},
    {"cloud_stt_retry_no_refresh", EventCategory::warning},
    {"cloud_whisper_succeeded", EventCategory::info},
    {"cloud_whisper_fell_back_to_local", EventCategory::info},
    {"cloud_live_tripped_to_local", EventCategory::info},

    // Audio input and microphone routing
    {"audio_device_change_success", EventCategory::success},
    {"audio_buffer_overflow", EventCategory::error},
    {"audio_recording_start_failed", EventCategory::error},
    {"audio_no_input_channels", EventCategory::error},
    {"audio_converter_failed", EventCategory::error},
    {"audio_conversion_error", EventCategory::error},
    {"audio_device_change_failed", EventCategory::error},
    {"mic_routing_session_device_disconnected", EventCategory::error},
    {"audio_buffer_empty", EventCategory::warning},
    {"audio_device_change_detected", EventCategory::info},
    {"audio_device_list_changed", EventCategory::info},
    {"mic_routing_device_list_refreshed", EventCategory::info},
    {"mic_routing_selection_changed", EventCategory::info},
    {"mic_routing_idle_fallback_applied", EventCategory::info},
    {"mic_routing_specific_restored_after_reconnect", EventCategory::info},
    {"mic_routing_capture_started", EventCategory::info},
    {"mic_routing_capture_stopped", EventCategory::info},
    {"mic_routing_hardware_notify_while_recording", EventCategory::info},

    // Hotkeys
    {"hotkey_change_confirm", EventCategory::success},
    {"sticky_key_change_confirm", EventCategory::success},
    {"continuous_key_change_confirm", EventCategory::success},
    {"meeting_key_change_confirm", EventCategory::success},
    {"key_listener_start_failed", EventCategory::error},
    {"hotkey_change_cancel", EventCategory::warning},
    {"sticky_key_change_cancel", EventCategory::warning},
    {"continuous_key_change_cancel", EventCategory::warning},
    {"meeting_key_change_cancel", EventCategory::warning},
    {"key_listener_started", EventCategory::info},
    {"key_listener_stopped", EventCategory::info},
    {"hotkey_change_dialog_opened", EventCategory::info},
    {"hotkey_change_attempt", EventCategory::info},
    {"sticky_key_change_dialog_opened", EventCategory::info},
    {"sticky_key_change_attempt", EventCategory::info},
    {"continuous_key_change_dialog_opened", EventCategory::info},
    {"continuous_key_change_attempt", EventCategory::info},
    {"meeting_key_change_attempt", EventCategory::info},

    // Speech models, languages and engine
    {"model_download_completed", EventCategory::success},
    {"language_changed", EventCategory::success},
    {"performance_changed", EventCategory::success},
    {"engine_migration_download_succeeded", EventCategory::success},
    {"model_download_failed", EventCategory::error},
    {"engine_migration_download_failed", EventCategory::error},
    {"engine_migration_prompt_shown", EventCategory::warning},
    {"engine_migration_download_started", EventCategory::warning},
    {"engine_migration_download_cancelled", EventCategory::warning},
    {"model_download_started", EventCategory::info},
    {"model_download_retried", EventCategory::info},
    {"model_download_support_requested", EventCategory::info},
    {"model_fallback_selected", EventCategory::info},
    {"language_selected", EventCategory::info},
    {"language_change_clicked", EventCategory::info},
    {"english_variant_selected", EventCategory::info},

    // Formatting
    {"smart_formatting_completed", EventCategory::success},
    {"slm_download_completed", EventCategory::success},
    {"slm_model_available", EventCategory::success},
    {"slm_server_started", EventCategory::success},
    {"slm_server_warmup_completed", EventCategory::success},
    {"slm_download_failed", EventCategory::error},
    {"slm_server_start_failed", EventCategory::error},
    {"slm_server_terminated", EventCategory::error},
    {"slm_server_warmup_failed", EventCategory::error},
    {"smart_formatting_toggle", EventCategory::info},
    {"smart_formatting_pre_filter_result", EventCategory::info},
    {"smart_formatting_post_filter_result", EventCategory::info},
    {"smart_formatting_fallback", EventCategory::info},
    {"local_cleanup_completed", EventCategory::info},
    {"slm_download_started", EventCategory::info},
    {"slm_download_retrying", EventCategory::info},

    // Memory and dictionary
    {"custom_words_dialog_opened", EventCategory::info},
    {"custom_words_dialog_closed", EventCategory::info},
    {"custom_words_saved", EventCategory::info},
    {"memory_tab_viewed", EventCategory::info},
    {"memory_editor_opened", EventCategory::info},
    {"memory_editor_cancelled", EventCategory::info},
    {"memory_saved", EventCategory::info},
    {"memory_deleted", EventCategory::info},
    {"memory_sort_changed", EventCategory::info},
    {"memory_search_toggled", EventCategory::info},
    {"memory_expansion_applied", EventCategory::info},
    {"dictionary_word_added", EventCategory::info},
    {"dictionary_word_deleted", EventCategory::info},
    {"dictionary_bulk_edit", EventCategory::info},

    // Settings
    {"setting_mute_toggled", EventCategory::info},
    {"setting_audio_interruption_changed", EventCategory::info},
    {"setting_hide_from_dock_toggled", EventCategory::info},
    {"setting_share_usage_data_toggled", EventCategory::info},
    {"setting_transcript_storage_toggled", EventCategory::info},
    {"setting_live_dictation_ai_formatting_toggled", EventCategory::info},
    {"setting_cloud_whisper_toggled", EventCategory::info},

    // Editor extension
    {"ide_extension_install_success", EventCategory::success},
    {"ide_extension_install_failed", EventCategory::error},
    {"ide_extension_prompt_shown", EventCategory::info},

    // Updates and installation
    {"app_upgrade_accepted", EventCategory::success},
    {"app_upgrade_downloaded", EventCategory::success},
    {"app_moved_to_applications", EventCategory::success},
    {"app_upgrade_error", EventCategory::error},
    {"dmg_move_failed", EventCategory::error},
    {"app_upgrade_dismissed", EventCategory::warning},
    {"app_upgrade_skipped", EventCategory::warning},
    {"app_upgrade_required_shown", EventCategory::warning},
    {"app_upgrade_required_declined", EventCategory::warning},
    {"app_upgrade_optional_shown", EventCategory::warning},
    {"app_upgrade_optional_declined", EventCategory::warning},
    {"dmg_screen_shown", EventCategory::warning},
    {"dmg_screen_skipped", EventCategory::warning},
    {"dmg_screen_help_clicked", EventCategory::warning},
    {"dmg_screen_quit_clicked", EventCategory::warning},
    {"dmg_move_started", EventCategory::warning},
    {"app_upgrade_check_clicked", EventCategory::info},
    {"app_upgrade_available", EventCategory::info},

    // Meetings, transcriber and typing activity
    {"meeting_upload_failed", EventCategory::error},
    {"meeting_mcp_call_failed", EventCategory::error},
    {"meeting_recovered", EventCategory::warning},
    {"meeting_auto_stopped", EventCategory::warning},
    {"meeting_tap_rebuilt", EventCategory::warning},
    {"meeting_disk_refused", EventCategory::warning},
    {"meeting_disk_stopped", EventCategory::warning},
    {"meeting_live_fallback", EventCategory::warning},
    {"meeting_detected", EventCategory::info},
    {"meeting_suggestion_shown", EventCategory::info},
    {"meeting_suggestion_accepted", EventCategory::info},
    {"meeting_suggestion_dismissed", EventCategory::info},
    {"meeting_started", EventCategory::info},
    {"meeting_stopped", EventCategory::info},
    {"meeting_cancelled", EventCategory::info},
    {"meeting_resumed", EventCategory::info},
    {"meeting_mic_mode", EventCategory::info},
    {"meeting_parked_offline", EventCategory::info},
    {"meeting_upload_succeeded", EventCategory::info},
    {"meeting_result_ready", EventCategory::info},
    {"meeting_live_opened", EventCategory::info},
    {"meeting_live_first_words", EventCategory::info},
    {"meeting_live_done", EventCategory::info},
    {"meeting_partial_resend", EventCategory::info},
    {"meeting_summary_retry", EventCategory::info},
    {"meeting_summary_regenerated", EventCategory::info},
    {"meeting_summary_exported", EventCategory::info},
    {"meeting_chat_asked", EventCategory::info},
    {"meeting_audio_played", EventCategory::info},
    {"meeting_renamed", EventCategory::info},
    {"meeting_speaker_renamed", EventCategory::info},
    {"meeting_speaker_toggle", EventCategory::info},
    {"meeting_word_corrected", EventCategory::info},
    {"meeting_correction_reverted", EventCategory::info},
    {"meeting_template_changed", EventCategory::info},
    {"meeting_template_created", EventCategory::info},
    {"meeting_template_deleted", EventCategory::info},
    {"meeting_mcp_toggled", EventCategory::info},
    {"meeting_mcp_setup", EventCategory::info},
    {"transcriber_import", EventCategory::info},
    {"typing_dictation_daily", EventCategory::info},
};

// Taken from the table itself, so the loops below follow it when rows are added or removed.
constexpr std::size_t eventCount = std::size(eventTable);
// Stops the build when a row is added or dropped without updating the number. A new event needs
// three edits together: the enumerator, a row at the same position, and this count. Only the
// length is compared, so two swapped rows still compile, and each of the two events would then
// report the other's name and category.
static_assert(eventCount == 282);

}  // namespace

// Gives the text form of a category. The switch has no default branch, so compilers that warn
// about unhandled enumerators can point here when a category is added. The text is spelled out
// separately from the enumerator and stays the same if the enumerator is renamed.
QString eventCategoryRawValue(EventCategory category) {
  switch (category) {
    case EventCategory::success: return QStringLiteral("success");
    case EventCategory::error: return QStringLiteral("error");
    case EventCategory::warning: return QStringLiteral("warning");
    case EventCategory::info: return QStringLiteral("info");
  }
  // Reached only by a value cast from outside the four enumerators. The result is then a null
  // QString, which also compares equal to an empty one.
  return {};
}

// Inverts eventCategoryRawValue by converting each category and comparing, so the spellings live
// in one place. The match is exact and case-sensitive: "info" gives info, while "Info" or " info"
// gives no value.
std::optional<EventCategory> eventCategoryFromRawValue(const QString& raw) {
  // A new category has to be added to this list as well as to the switch above; otherwise it can
  // be written out but not read back.
  for (EventCategory c : {EventCategory::success, EventCategory::error, EventCategory::warning, EventCategory::info}) {
    if (eventCategoryRawValue(c) == raw) return c;
  }
  return std::nullopt;
}

// Gives the text form of an upload reason. "app_launch" is also the wire name of an event, but the
// two vocabularies are separate: this one is read back by syncEventTypeFromRawValue, the other by
// eventTypeFromRawValue.
QString syncEventTypeRawValue(SyncEventType type) {
  switch (type) {
    case SyncEventType::appLaunch: return QStringLiteral("app_launch");
    case SyncEventType::periodic: return QStringLiteral("periodic");
    case SyncEventType::initialAuth: return QStringLiteral("initial_auth");
  }
  // As with categories, a value outside the enumeration yields a null string and no error.
  return {};
}

// Tries each reason in turn against its own text, so "initial_auth" fails twice and matches on the
// third pass. Text that matches none of them, including an empty string, gives no value.
std::optional<SyncEventType> syncEventTypeFromRawValue(const QString& raw) {
  // Keep this list in step with the enumeration, since a reason left out here would never be
  // recognised.
  for (SyncEventType t : {SyncEventType::appLaunch, SyncEventType::periodic, SyncEventType::initialAuth}) {
    if (syncEventTypeRawValue(t) == raw) return t;
  }
  return std::nullopt;
}

// Uses the event's numeric value as the row index: appLaunch has value 6, and row 6 holds
// "app_launch". The index isn't range-checked, so the argument must be a declared enumerator and
// not an arbitrary integer cast to EventType. Each call builds a new QString from the literal.
QString eventTypeRawValue(EventType event) {
  return QString::fromLatin1(eventTable[static_cast<std::size_t>(event)].raw);
}

// Finds the event for a wire name with a hash lookup instead of a scan over 282 rows. "app_launch"
// gives appLaunch, while "App_Launch" or a name with stray spaces gives no value, because the text
// is neither trimmed nor case-folded here.
std::optional<EventType> eventTypeFromRawValue(const QString& raw) {
  // Built on the first call and kept for the life of the program. C++ guarantees that a local
  // static is initialised once even if several threads arrive together, and the map is const
  // afterwards, so later calls only read it.
  static const QHash<QString, EventType> byName = [] {
    QHash<QString, EventType> map;
    for (std::size_t i = 0; i < eventCount; ++i) {
      // The row index is cast straight back to the enumeration, the reverse of the indexing in
      // eventTypeRawValue, and depends on the same row order. QHash::insert replaces the value of
      // an existing key, so if two rows shared a name, the later one would win and the earlier
      // event could not be looked up.
      map.insert(QString::fromLatin1(eventTable[i].raw), static_cast<EventType>(i));
    }
    return map;
  }();
  auto it = byName.constFind(raw);
  // An unknown name is an ordinary result and not an error; the caller has to check the optional
  // before using it.
  if (it == byName.constEnd()) return std::nullopt;
  return *it;
}

// Reads the same row as eventTypeRawValue and has the same precondition: the event must be a
// declared enumerator, as the index goes unchecked.
EventCategory eventCategory(EventType event) { return eventTable[static_cast<std::size_t>(event)].category; }

// Returns a reference to one shared vector that is filled on the first call and never changed, so
// callers may keep the reference without copying. Element i is the event with value i, from
// appRelaunchSuccess at 0 to typingDictationDaily at 281.
const std::vector<EventType>& allEventTypes() {
  static const std::vector<EventType> all = [] {
    std::vector<EventType> v;
    v.reserve(eventCount);
    // The cast is valid because the enumerators have no explicit values and therefore run from 0
    // without gaps. Giving one of them a value of its own would break this loop as well as the
    // table indexing.
    for (std::size_t i = 0; i < eventCount; ++i) v.push_back(static_cast<EventType>(i));
    return v;
  }();
  return all;
}

namespace AlwaysSentInfoEvents {

// The built-in set, used when no override is supplied. Each name in it belongs to an event the
// table classes as info. Not all info events are included: "meeting_renamed" is here, but
// "meeting_word_corrected" and "memory_tab_viewed" are not. A new info event that should be in the
// default set has to be added by hand.
const std::set<QString>& defaultNames() {
  // These are strings and not EventType values, so the compiler can't notice a misspelling or a
  // renamed event. Change a wire name in the table and here together. The order written doesn't
  // matter, as the set sorts its contents and drops duplicates.
  static const std::set<QString> names = {
      QStringLiteral("meeting_suggestion_shown"), QStringLiteral("meeting_suggestion_accepted"),
      QStringLiteral("meeting_suggestion_dismissed"), QStringLiteral("meeting_detected"),
      QStringLiteral("typing_dictation_daily"), QStringLiteral("meeting_started"),
      QStringLiteral("meeting_result_ready"), QStringLiteral("cloud_whisper_fell_back_to_local"),
      QStringLiteral("cloud_live_tripped_to_local"), QStringLiteral("dictation_queued"),
      QStringLiteral("dictation_queue_settled"), QStringLiteral("dictation_queue_drained"),
      QStringLiteral("meeting_live_opened"), QStringLiteral("meeting_live_first_words"),
      QStringLiteral("meeting_live_done"), QStringLiteral("meeting_stopped"),
      QStringLiteral("meeting_cancelled"), QStringLiteral("meeting_resumed"),
      QStringLiteral("meeting_upload_succeeded"), QStringLiteral("meeting_parked_offline"),
      QStringLiteral("meeting_summary_retry"), QStringLiteral("meeting_partial_resend"),
      QStringLiteral("meeting_audio_played"), QStringLiteral("meeting_chat_asked"),
      QStringLiteral("meeting_renamed"), QStringLiteral("meeting_speaker_renamed"),
      QStringLiteral("meeting_speaker_toggle"), QStringLiteral("meeting_summary_exported"),
      QStringLiteral("meeting_summary_regenerated"), QStringLiteral("meeting_template_changed"),
      QStringLiteral("meeting_template_created"), QStringLiteral("meeting_template_deleted"),
      QStringLiteral("meeting_mic_mode"), QStringLiteral("meeting_mcp_setup"),
      QStringLiteral("meeting_mcp_toggled"), QStringLiteral("transcriber_import"),
      QStringLiteral("setting_audio_interruption_changed"), QStringLiteral("setting_cloud_whisper_toggled"),
      QStringLiteral("setting_hide_from_dock_toggled"),
      QStringLiteral("setting_live_dictation_ai_formatting_toggled"), QStringLiteral("setting_mute_toggled"),
      QStringLiteral("setting_share_usage_data_toggled"), QStringLiteral("setting_transcript_storage_toggled"),
      QStringLiteral("smart_formatting_toggle"), QStringLiteral("english_variant_selected"),
      QStringLiteral("language_selected"), QStringLiteral("onboarding_activation_attempt"),
      QStringLiteral("onboarding_back_clicked"), QStringLiteral("onboarding_customize_finish_clicked"),
      QStringLiteral("onboarding_customize_view_loaded"),
      QStringLiteral("onboarding_model_selection_view_loaded"), QStringLiteral("onboarding_setup_view_loaded"),
      QStringLiteral("onboarding_signin_view_loaded"), QStringLiteral("onboarding_tutorial_continue_clicked"),
      QStringLiteral("onboarding_tutorial_view_loaded"), QStringLiteral("onboarding_user_info_view_loaded"),
      QStringLiteral("onboarding_view_loaded"), QStringLiteral("onboarding_welcome_get_started_clicked"),
      QStringLiteral("otp_submit_attempt"), QStringLiteral("otp_resend_attempt"),
      QStringLiteral("microphone_permission_dialog_shown"),
      QStringLiteral("microphone_permission_request_clicked"), QStringLiteral("setup_retry_clicked"),
      QStringLiteral("setup_fallback_clicked"), QStringLiteral("model_selection_completed"),
      QStringLiteral("model_download_started"), QStringLiteral("model_download_retried"),
      QStringLiteral("model_download_support_requested"), QStringLiteral("model_fallback_selected"),
      QStringLiteral("slm_download_started"), QStringLiteral("slm_download_retrying"),
      QStringLiteral("memory_saved"), QStringLiteral("memory_deleted"), QStringLiteral("dictionary_word_added"),
      QStringLiteral("dictionary_word_deleted"), QStringLiteral("dictionary_bulk_edit"),
      QStringLiteral("app_launch"), QStringLiteral("app_upgrade_available"),
      QStringLiteral("app_upgrade_check_clicked"), QStringLiteral("logout_attempt"),
  };
  return names;
}

// Turns an optional override into the effective set. An override replaces the defaults and is not
// merged with them: "app_launch, memory_saved,,app_launch" gives exactly app_launch and
// memory_saved. A present but empty string gives an empty set, which differs from having no value.
std::set<QString> names(const std::optional<QString>& fromRemote) {
  // The set is returned by value, so the caller gets its own copy and can edit it without altering
  // the shared defaults.
  if (!fromRemote) return defaultNames();
  std::set<QString> result;
  // Splitting keeps empty parts by default, so an empty string yields one empty item and a doubled
  // or trailing comma yields another. The check below removes them.
  for (const QString& item : fromRemote->split(QLatin1Char(','))) {
    const QString name = item.trimmed();
    // Tested after trimming so that an entry made only of spaces is dropped too. Repeated names
    // collapse in the set.
    if (!name.isEmpty()) result.insert(name);
  }
  return result;
}

// Writes a set in the form that names() reads. Because the output is sorted, equal sets always
// give the same text, whatever order they were filled in. The round trip restores the set as long
// as no name is empty, contains a comma, or has spaces at either end.
QString encode(const std::set<QString>& names) {
  // std::set keeps its keys in ascending order already.
  QStringList list(names.begin(), names.end());
  // The separator must stay the same character that names() splits on. An empty set joins to an
  // empty string, which names() reads back as an empty set and not as the defaults.
  return list.join(QLatin1Char(','));
}

}  // namespace AlwaysSentInfoEvents
