/*
 * Pins the event catalogue: which wire name and category belong to each sampled event, how many
 * events there are, and how names convert back to enum values. Lookups from a string return an
 * optional, which is empty for an unknown name. The AlwaysSentInfoEvents tests build on that
 * lookup to prove that each built-in name is a real info event, and then check the comma-separated
 * form in which the list is read and written.
 */
#include "core/event_type.h"

#include <gtest/gtest.h>

#include <map>

TEST(EventType, TheCatalogueHasEveryEventWithItsCategory) {
  const auto& all = allEventTypes();
  // The total and the four category counts below belong together: 143 + 54 + 44 + 41 = 282. A new
  // event changes the total and one of the four.
  ASSERT_EQ(all.size(), 282u);

  std::map<EventCategory, int> perCategory;
  std::set<QString> names;
  for (EventType event : all) {
    // A category seen for the first time starts at zero, because operator[] creates the missing
    // entry.
    ++perCategory[eventCategory(event)];
    const QString raw = eventTypeRawValue(event);
    // insert() reports false in second when the name is already in the set, which exposes two
    // events sharing one wire name.
    EXPECT_TRUE(names.insert(raw).second) << raw.toStdString() << " twice";
    EXPECT_EQ(eventTypeFromRawValue(raw), event) << raw.toStdString();
  }
  EXPECT_EQ(perCategory[EventCategory::info], 143);
  EXPECT_EQ(perCategory[EventCategory::warning], 54);
  EXPECT_EQ(perCategory[EventCategory::success], 44);
  EXPECT_EQ(perCategory[EventCategory::error], 41);
}

TEST(EventType, CaseNamesWireNamesAndCategories) {
  // Neither column can be derived safely from the enumerator. The "AI" in
  // settingLiveDictationAIFormattingToggled becomes "ai", not "a_i", and categories do not follow
  // the wording: user_banner_cta_clicked is a warning and microphone_permission_status a success.
  const struct {
    EventType event;
    const char* raw;
    EventCategory category;
  } cases[] = {
      {EventType::appRelaunchSuccess, "app_relaunch_success", EventCategory::success},
      {EventType::appLaunch, "app_launch", EventCategory::info},
      {EventType::userBannerCtaClicked, "user_banner_cta_clicked", EventCategory::warning},
      {EventType::modelReinitFailed, "model_reinit_failed", EventCategory::error},
      {EventType::logoutConfirm, "logout_confirm", EventCategory::success},
      {EventType::cloudSttAuthRefresh, "cloud_stt_auth_refresh", EventCategory::info},
      {EventType::networkErrorSessionSync, "network_error_session_sync", EventCategory::error},
      {EventType::onboardingScreenViewed, "onboarding_screen_viewed", EventCategory::warning},
      {EventType::microphonePermissionStatus, "microphone_permission_status", EventCategory::success},
      {EventType::permissionRevokedAccessibility, "permission_revoked_accessibility", EventCategory::warning},
      {EventType::transcriptionContextNil, "transcription_context_nil", EventCategory::error},
      {EventType::cloudSttRetryNoRefresh, "cloud_stt_retry_no_refresh", EventCategory::warning},
      {EventType::micRoutingSessionDeviceDisconnected, "mic_routing_session_device_disconnected",
       EventCategory::error},
      {EventType::keyListenerStartFailed, "key_listener_start_failed", EventCategory::error},
      {EventType::engineMigrationDownloadStarted, "engine_migration_download_started", EventCategory::warning},
      {EventType::slmServerWarmupCompleted, "slm_server_warmup_completed", EventCategory::success},
      {EventType::dictionaryBulkEdit, "dictionary_bulk_edit", EventCategory::info},
      {EventType::settingLiveDictationAIFormattingToggled, "setting_live_dictation_ai_formatting_toggled",
       EventCategory::info},
      {EventType::ideExtensionInstallFailed, "ide_extension_install_failed", EventCategory::error},
      {EventType::dmgMoveStarted, "dmg_move_started", EventCategory::warning},
      {EventType::meetingMcpCallFailed, "meeting_mcp_call_failed", EventCategory::error},
      {EventType::typingDictationDaily, "typing_dictation_daily", EventCategory::info},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eventTypeRawValue(c.event), c.raw);
    EXPECT_EQ(eventCategory(c.event), c.category) << c.raw;
  }
  // The first and the last of the declaration order.
  EXPECT_EQ(allEventTypes().front(), EventType::appRelaunchSuccess);
  // An event declared after this one moves the end of the list and has to be named here.
  EXPECT_EQ(allEventTypes().back(), EventType::typingDictationDaily);
}

TEST(EventType, UnknownWireNamesMakeNoEvent) {
  // Matching is exact: other case, the enumerator's spelling, a trailing space and a split acronym
  // are all refused, with no trimming or folding.
  for (const char* raw : {"", "APP_LAUNCH", "appLaunch", "app_launch ", "setting_live_dictation_a_i_formatting_toggled"}) {
    EXPECT_FALSE(eventTypeFromRawValue(raw).has_value()) << raw;
  }
}

TEST(EventType, CategoryAndSyncReasonRawValuesRoundTrip) {
  const std::pair<EventCategory, const char*> categories[] = {{EventCategory::success, "success"},
                                                              {EventCategory::error, "error"},
                                                              {EventCategory::warning, "warning"},
                                                              {EventCategory::info, "info"}};
  for (const auto& [category, raw] : categories) {
    // Comparing with a literal as well as converting back matters: a misspelling shared by both
    // directions would survive a plain round trip.
    EXPECT_EQ(eventCategoryRawValue(category), raw);
    EXPECT_EQ(eventCategoryFromRawValue(raw), category);
  }
  const std::pair<SyncEventType, const char*> reasons[] = {{SyncEventType::appLaunch, "app_launch"},
                                                           {SyncEventType::periodic, "periodic"},
                                                           {SyncEventType::initialAuth, "initial_auth"}};
  for (const auto& [reason, raw] : reasons) {
    EXPECT_EQ(syncEventTypeRawValue(reason), raw);
    EXPECT_EQ(syncEventTypeFromRawValue(raw), reason);
  }
  EXPECT_FALSE(eventCategoryFromRawValue("Info").has_value());
  // The enumerator's spelling is not the raw value. "app_launch" names both a sync reason and an
  // event, and each type has its own lookup.
  EXPECT_FALSE(syncEventTypeFromRawValue("appLaunch").has_value());
}

TEST(AlwaysSentInfoEvents, TheBuiltInNamesAreInfoEventsOfTheCatalogue) {
  EXPECT_EQ(AlwaysSentInfoEvents::settingKey, "events.always_send_info");
  const auto& names = AlwaysSentInfoEvents::defaultNames();
  // The list covers 80 of the 143 info events, so being an info event is not enough to be in it.
  EXPECT_EQ(names.size(), 80u);
  for (const QString& name : names) {
    auto event = eventTypeFromRawValue(name);
    // Has to stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(event.has_value()) << name.toStdString();
    EXPECT_EQ(eventCategory(*event), EventCategory::info) << name.toStdString();
  }
  EXPECT_TRUE(names.contains("app_launch"));
  EXPECT_TRUE(names.contains("logout_attempt"));
  EXPECT_FALSE(names.contains("main_view_loaded"));
}

TEST(AlwaysSentInfoEvents, ParsingTheRemoteList) {
  // Items are split at commas, trimmed of spaces, tabs and newlines, and dropped when blank: "
  // memory_saved ,\n app_launch\t,, " leaves two names, and " , ," leaves none. Names outside the
  // catalogue are kept, and repeats collapse in the set.
  const struct {
    std::optional<QString> remote;
    std::set<QString> expected;
  } cases[] = {
      {QStringLiteral(" memory_saved ,\n app_launch\t,, "), {"memory_saved", "app_launch"}},
      {QStringLiteral(""), {}},
      {QStringLiteral(" , ,"), {}},
      {QStringLiteral("not_an_event,app_launch,app_launch"), {"not_an_event", "app_launch"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AlwaysSentInfoEvents::names(c.remote), c.expected) << c.remote->toStdString();
  }
  // No remote value at all gives the built-in list, unlike a value with nothing but blanks, which
  // gives an empty set.
  EXPECT_EQ(AlwaysSentInfoEvents::names(std::nullopt), AlwaysSentInfoEvents::defaultNames());
}

TEST(AlwaysSentInfoEvents, TheStoredFormIsSortedWithoutBlanks) {
  // The output order does not depend on the order given: "app_launch" comes first although it is
  // listed second.
  EXPECT_EQ(AlwaysSentInfoEvents::encode({"memory_saved", "app_launch"}), "app_launch,memory_saved");
  EXPECT_EQ(AlwaysSentInfoEvents::encode({}), "");
  // Stored and read back, the built-in list stays the same.
  EXPECT_EQ(AlwaysSentInfoEvents::names(AlwaysSentInfoEvents::encode(AlwaysSentInfoEvents::defaultNames())),
            AlwaysSentInfoEvents::defaultNames());
}
