/*
 * Pins down how configuration JSON is decoded into optional sections and fields, before the
 * resolver applies bounds. A value of the wrong kind under a known key fails the whole document,
 * whereas a missing key, a null or an unknown key leaves its field absent. The tests also cover
 * which spellings of a key are accepted, which one wins when several are present, and how exactly
 * 64-bit integers are read.
 */
#include "meetings/config/meet_config_payload.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

MeetConfigPayload decoded(const char* json) {
  auto payload = MeetConfigPayload::decode(QByteArray(json));
  EXPECT_TRUE(payload.has_value()) << (payload ? "" : payload.error().toStdString());
  // After a failure the test goes on with an empty payload, so callers check that a section is
  // present before they dereference it.
  return payload.value_or(MeetConfigPayload{});
}

// Sections are named one by one here; one that is added to the payload but not to this list would
// go unnoticed by the tests for absence.
bool noSection(const MeetConfigPayload& p) {
  return !p.feature && !p.recording && !p.balance && !p.disk && !p.retention && !p.upload && !p.retry &&
         !p.statuses && !p.transport && !p.detection && !p.templates && !p.chat && !p.transcriber &&
         !p.corrections && !p.mcp && !p.liveUpload;
}

TEST(MeetConfigPayloadTest, OneValueOfTheWrongKindFailsTheWholeDocumentAndNamesItsPath) {
  struct Case {
    const char* name;
    const char* json;
    const char* path;  // the key path the error names
  };
  // The expected path repeats the spelling used in the document, bundle_id as well as
  // maxSessionMinutes, and array positions count from zero: the bad second code is
  // offlineCodes[1]. In the first row a valid feature section doesn't save the document.
  const Case cases[] = {
      {"a number sent as a string", R"({"feature":{"enabled":true},"recording":{"maxSessionMinutes":"90"}})",
       "recording.maxSessionMinutes"},
      {"2.5 for an integer", R"({"retry":{"maxAutomaticAttempts":2.5}})", "retry.maxAutomaticAttempts"},
      {"1 for a boolean", R"({"feature":{"enabled":1}})", "feature.enabled"},
      {"a section that is a number", R"({"recording":5})", "recording"},
      {"a string in an integer array", R"({"transport":{"offlineCodes":[-1009,"-1004"]}})",
       "transport.offlineCodes[1]"},
      {"null inside an array", R"({"chat":{"openers":["Why?",null]}})", "chat.openers[1]"},
      {"a string inside a range", R"({"statuses":{"job":{"transient":{"ranges":[[500,"599"]]}}}})",
       "statuses.job.transient.ranges[0][1]"},
      {"a list element of the wrong kind", R"({"detection":{"apps":[{"bundle_id":42,"name":"Zoom"}]}})",
       "detection.apps[0].bundle_id"},
      {"a string for a string array", R"({"upload":{"allowed_extensions":"m4a"}})", "upload.allowed_extensions"},
      {"an object for a boolean", R"({"live_upload":{"transcript_first":{}}})", "live_upload.transcript_first"},
      {"true for an integer", R"({"mcp":{"list_page_size":true}})",
       "mcp.list_page_size"},
  };
  for (const Case& c : cases) {
    const auto payload = MeetConfigPayload::decode(QByteArray(c.json));
    ASSERT_FALSE(payload.has_value()) << c.name;
    // The colon ends the path, so an error naming recording.maxSessionMinutes can't pass for one
    // that should name recording alone.
    EXPECT_TRUE(payload.error().startsWith(QString::fromUtf8(c.path) + u':'))
        << c.name << ": " << payload.error().toStdString();
  }
}

TEST(MeetConfigPayloadTest, DocumentsThatAreNotObjectsFail) {
  // A null for the whole document is an error, unlike a null section, which counts as absent.
  for (const char* json : {"", "not json", "[]", "42", "null", R"({"feature":)"}) {
    EXPECT_FALSE(MeetConfigPayload::decode(QByteArray(json)).has_value()) << json;
  }
}

TEST(MeetConfigPayloadTest, EmptyObjectAndNullsLeaveEverythingAbsent) {
  EXPECT_TRUE(noSection(decoded("{}")));
  EXPECT_TRUE(noSection(decoded(R"({"feature":null,"recording":null,"live_upload":null,"liveUpload":null})")));

  // The sections are objects, so they are present even though each field inside them is null and
  // reads as absent.
  const MeetConfigPayload keys = decoded(R"({"feature":{"enabled":null},"chat":{"model":null,"openers":null}})");
  ASSERT_TRUE(keys.feature && keys.chat);
  EXPECT_FALSE(keys.feature->enabled);
  EXPECT_FALSE(keys.chat->model);
  EXPECT_FALSE(keys.chat->openers);
}

TEST(MeetConfigPayloadTest, NumbersIntegersAndBooleansKeepTheirKinds) {
  const MeetConfigPayload p = decoded(R"({
    "recording": {"maxSessionMinutes": 90, "mixMinRatio": 0.95, "silenceThresholdDbfs": -46.5},
    "retry": {"maxAutomaticAttempts": 3},
    "feature": {"enabled": false},
    "statuses": {"ticket": {"transient": {"codes": [429], "ranges": [[500, 599], [599, 500], [500]]}}}
  })");
  ASSERT_TRUE(p.recording && p.retry && p.feature && p.statuses);
  EXPECT_EQ(p.recording->maxSessionMinutes, 90.0);
  EXPECT_EQ(p.recording->mixMinRatio, 0.95);
  EXPECT_EQ(p.recording->silenceThresholdDbfs, -46.5);
  EXPECT_EQ(p.retry->maxAutomaticAttempts, 3);
  // Comparing the optional itself also proves presence, since an empty optional is not equal to
  // false.
  EXPECT_EQ(p.feature->enabled, false);
  // Malformed pairs decode as written; they are dropped when resolved.
  const auto& transient = p.statuses->ticket->transient;
  ASSERT_TRUE(transient && transient->ranges);
  EXPECT_EQ(transient->ranges->size(), 3);
  EXPECT_FALSE(p.statuses->job);
}

TEST(MeetConfigPayloadTest, SnakeCaseAndFieldNamesDecodeAlike) {
  // Field names treat Mcp, Url and Id as ordinary words, so meeting_mcp_enabled and
  // meetingMcpEnabled lead to the same field. The underscored key that matches no section is
  // ignored.
  const char* snake = R"({
    "feature": {"meeting_mcp_enabled": true, "transcriber_enabled": false},
    "detection": {"apps": [{"bundle_id": "us.zoom.xos", "name": "Zoom"}], "enabled_default": true},
    "chat": {"router_url_override": "https://router.example", "max_tokens": 512},
    "templates": {"default_meeting_id": "notes"},
    "live_upload": {"voice_notice_text": "On", "end_retries": 4},
    "__private_": {"x": 1}
  })";
  const char* named = R"({
    "feature": {"meetingMcpEnabled": true, "transcriberEnabled": false},
    "detection": {"apps": [{"bundleId": "us.zoom.xos", "name": "Zoom"}], "enabledDefault": true},
    "chat": {"routerUrlOverride": "https://router.example", "maxTokens": 512},
    "templates": {"defaultMeetingId": "notes"},
    "liveUpload": {"voiceNoticeText": "On", "endRetries": 4}
  })";
  for (const char* json : {snake, named}) {
    const MeetConfigPayload p = decoded(json);
    ASSERT_TRUE(p.feature && p.detection && p.chat && p.templates && p.liveUpload) << json;
    EXPECT_EQ(p.feature->meetingMcpEnabled, true);
    EXPECT_EQ(p.feature->transcriberEnabled, false);
    ASSERT_TRUE(p.detection->apps && p.detection->apps->size() == 1);
    EXPECT_EQ(p.detection->apps->first().bundleId, QStringLiteral("us.zoom.xos"));
    EXPECT_EQ(p.detection->enabledDefault, true);
    EXPECT_EQ(p.chat->routerUrlOverride, QStringLiteral("https://router.example"));
    EXPECT_EQ(p.chat->maxTokens, 512);
    EXPECT_EQ(p.templates->defaultMeetingId, QStringLiteral("notes"));
    EXPECT_EQ(p.liveUpload->voiceNoticeText, QStringLiteral("On"));
    EXPECT_EQ(p.liveUpload->endRetries, 4);
  }
}

TEST(MeetConfigPayloadTest, OtherCapitalsAndUnknownKeysMatchNothing) {
  // Matching is by exact letters here: meetingMCPEnabled, bundleID and Enabled are simply unknown
  // keys. Values under unknown keys aren't checked for their kind, which is why the text in
  // Recording doesn't fail the document. The application stays in the list without its bundleId;
  // dropping it is left to later steps.
  const MeetConfigPayload p = decoded(R"({
    "feature": {"meetingMCPEnabled": true, "Enabled": true, "future_switch": "x"},
    "detection": {"apps": [{"bundleID": "us.zoom.xos", "name": "Zoom", "icon": [1, 2]}]},
    "chat": {"routerURLOverride": "https://elsewhere.example"},
    "Recording": {"maxSessionMinutes": "not read"},
    "live-upload": {"enabled": "not read"},
    "somethingNew": {"nested": {"deeper": [null]}}
  })");
  ASSERT_TRUE(p.feature && p.detection && p.chat);
  EXPECT_FALSE(p.feature->meetingMcpEnabled);
  EXPECT_FALSE(p.feature->enabled);
  ASSERT_TRUE(p.detection->apps && p.detection->apps->size() == 1);
  EXPECT_FALSE(p.detection->apps->first().bundleId);
  EXPECT_EQ(p.detection->apps->first().name, QStringLiteral("Zoom"));
  EXPECT_FALSE(p.chat->routerUrlOverride);
  EXPECT_FALSE(p.recording);
  EXPECT_FALSE(p.liveUpload);
}

TEST(MeetConfigPayloadTest, SpellingsOfOneKeyPreferTheFieldNameThenPlainSnakeCase) {
  struct Case {
    const char* json;
    qint64 maxTokens;
  };
  // The exact field name wins wherever it stands, then max_tokens, then other forms such as
  // MAX_TOKENS or max__tokens, which count when neither of those is present. Capitals are accepted
  // in MAX_TOKENS, unlike Enabled in the test above, which has no underscore.
  const Case cases[] = {
      {R"({"chat":{"max_tokens":1,"maxTokens":2}})", 2},
      {R"({"chat":{"MAX_TOKENS":3,"maxTokens":2,"max__tokens":4}})", 2},
      {R"({"chat":{"MAX_TOKENS":3,"max_tokens":1,"max__tokens":4}})", 1},
      {R"({"chat":{"max__tokens":4,"_max_tokens":5}})", 4},
      {R"({"chat":{"MAX_TOKENS":3}})", 3},
  };
  for (const Case& c : cases) {
    const MeetConfigPayload p = decoded(c.json);
    ASSERT_TRUE(p.chat && p.chat->maxTokens) << c.json;
    EXPECT_EQ(*p.chat->maxTokens, c.maxTokens) << c.json;
  }
}

TEST(MeetConfigPayloadTest, IntegersAreReadExactlyUpToTheLimitsOfSixtyFourBits) {
  struct Case {
    const char* value;
    std::optional<qint64> read;
  };
  // A double can't hold 9223372036854775807 and would round it to 9223372036854775808, one past
  // the limit, so the two largest values show that integers don't pass through a double. Forms
  // like 4e18 and 3.0 count as integers because their value is whole; one past the limit or a
  // fraction fails the document instead of being rounded.
  const Case cases[] = {
      {"9223372036854775807", std::numeric_limits<qint64>::max()},
      {"9223372036854775806", 9223372036854775806LL},
      {"-9223372036854775808", std::numeric_limits<qint64>::min()},
      {"4e18", 4000000000000000000LL},
      {"3.0", 3},
      {"9223372036854775808", std::nullopt},
      {"1e19", std::nullopt},
      {"2.5", std::nullopt},
  };
  for (const Case& c : cases) {
    // The number is spliced in as text, since building the JSON from a C++ value would lose
    // spellings such as 3.0 and 1e19.
    const QByteArray json = QByteArray(R"({"chat":{"max_tokens":)") + c.value + "}}";
    const auto payload = MeetConfigPayload::decode(json);
    if (!c.read) {
      EXPECT_FALSE(payload.has_value()) << c.value;
      continue;
    }
    ASSERT_TRUE(payload && payload->chat && payload->chat->maxTokens) << c.value;
    EXPECT_EQ(*payload->chat->maxTokens, *c.read) << c.value;
  }
}

}  // namespace
