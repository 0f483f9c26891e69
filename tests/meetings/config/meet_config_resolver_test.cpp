/*
 * Tests the two ways a decoded payload becomes a configuration snapshot. snapshot builds one from
 * a complete document and gives nothing if a required value is missing or unusable; overlay lays a
 * partial document over a base snapshot and decides for each value, or for a group that belongs
 * together, whether to take it, bound it or keep the base. Smaller functions for status sets,
 * transport codes, templates, applications and extensions are tested alone first. The two ways
 * treat the same bad number differently, so a changed bound may have to be checked in both tables.
 */
#include "meetings/config/meet_config_resolver.h"
#include "tests/meetings/config/shipped_defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace {

using MeetConfigResolver::overlay;

MeetConfigPayload decoded(const QByteArray& json) {
  auto payload = MeetConfigPayload::decode(json);
  EXPECT_TRUE(payload.has_value()) << (payload ? "" : payload.error().toStdString());
  // The empty payload keeps the test running after a recorded decoding failure; direct
  // dereferences of a section still rely on the JSON being valid.
  return payload.value_or(MeetConfigPayload{});
}

// The shipped document with one section's keys replaced or added.
MeetConfigPayload shippedWith(const char* section, const QJsonObject& keys) {
  QJsonObject document = QJsonDocument::fromJson(shippedDefaultsBytes()).object();
  // toObject returns a copy, so the changed section has to be stored back. Keys that aren't
  // mentioned keep their shipped values, which leaves the replaced ones as the sole difference
  // from a document that resolves.
  QJsonObject changed = document[QString::fromUtf8(section)].toObject();
  for (auto it = keys.begin(); it != keys.end(); ++it) changed[it.key()] = *it;
  document[QString::fromUtf8(section)] = changed;
  return decoded(QJsonDocument(document).toJson());
}

QJsonObject app(const char* bundleId, const char* name) {
  return {{"bundleId", bundleId}, {"name", name}};
}

QJsonObject templ(const char* id, const char* name, const char* prompt) {
  return {{"id", id}, {"name", name}, {"prompt", prompt}};
}

TEST(MeetConfigResolverTest, StatusSetsKeepOnlyWellFormedRanges) {
  // Of the six ranges two survive: a pair must have exactly two numbers in rising or equal order,
  // so [599, 500], [500], the triple and the empty one are dropped without failing the set. [404,
  // 404] stays as a range of one code.
  const auto set = MeetConfigResolver::statusSet(decoded(R"({"statuses":{"ticket":{"transient":{
      "codes": [429, 429, 503],
      "ranges": [[500, 599], [599, 500], [500], [500, 550, 599], [], [404, 404]]}}}})")
                                                      .statuses->ticket->transient);
  ASSERT_TRUE(set);
  // The repeated 429 is stored once, since the codes are a set.
  EXPECT_EQ(set->codes, (QSet<qint64>{429, 503}));
  const QList<MeetStatusSet::Range> expected{{500, 599}, {404, 404}};
  EXPECT_EQ(set->ranges, expected);

  // An absent set gives no result, while a set that is present but empty gives one that matches
  // nothing. The status policy below depends on this difference to tell a missing set from one
  // left empty on purpose.
  EXPECT_FALSE(MeetConfigResolver::statusSet(std::nullopt));
  const auto empty = MeetConfigResolver::statusSet(MeetConfigPayload::StatusSet{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, MeetStatusSet{});
}

TEST(MeetConfigResolverTest, StatusPolicyNeedsAllSevenSets) {
  // Three sets for ticket, three for job and one for upload make the seven. Empty objects count as
  // given, and 599 must match because a range includes its upper end.
  const QByteArray whole = R"({"statuses":{
      "ticket": {"not_signed_in": {"codes": [401]}, "no_minutes": {}, "transient": {"ranges": [[500, 599]]}},
      "job": {"ticket_expired": {"codes": [403]}, "no_minutes": {"codes": [402]}, "transient": {}},
      "upload": {"ticket_expired": {"codes": [410]}}}})";
  const auto policy = MeetConfigResolver::statusPolicy(decoded(whole).statuses);
  ASSERT_TRUE(policy);
  EXPECT_TRUE(policy->ticket.notSignedIn.contains(401));
  EXPECT_EQ(policy->ticket.noMinutes, MeetStatusSet{});
  EXPECT_TRUE(policy->ticket.transient.contains(599));
  EXPECT_TRUE(policy->job.ticketExpired.contains(403));
  EXPECT_TRUE(policy->job.noMinutes.contains(402));
  EXPECT_TRUE(policy->upload.ticketExpired.contains(410));

  // In order: the upload group lacks its one set, the upload group is missing, ticket lacks
  // noMinutes, and there are no statuses at all. One gap refuses the whole policy, even with the
  // other six sets present.
  const char* incomplete[] = {
      R"({"statuses":{"ticket":{"notSignedIn":{},"noMinutes":{},"transient":{}},
          "job":{"ticketExpired":{},"noMinutes":{},"transient":{}},"upload":{}}})",
      R"({"statuses":{"ticket":{"notSignedIn":{},"noMinutes":{},"transient":{}},
          "job":{"ticketExpired":{},"noMinutes":{},"transient":{}}}})",
      R"({"statuses":{"ticket":{"notSignedIn":{},"transient":{}},
          "job":{"ticketExpired":{},"noMinutes":{},"transient":{}},"upload":{"ticketExpired":{}}}})",
      R"({})",
  };
  for (const char* json : incomplete) {
    EXPECT_FALSE(MeetConfigResolver::statusPolicy(decoded(json).statuses)) << json;
  }
}

TEST(MeetConfigResolverTest, TransportSetsNeedAnOfflineCodeAndTheUnreachableList) {
  struct Case {
    const char* json;
    bool resolves;
  };
  // Both lists must be present, but just the offline one needs an entry; an empty unreachable list
  // is accepted.
  const Case cases[] = {
      {R"({"transport":{"offlineCodes":[-1009,-1009],"unreachableCodes":[-1004]}})", true},
      {R"({"transport":{"offlineCodes":[-1009],"unreachableCodes":[]}})", true},
      {R"({"transport":{"offlineCodes":[],"unreachableCodes":[-1004]}})", false},
      {R"({"transport":{"unreachableCodes":[-1004]}})", false},
      {R"({"transport":{"offlineCodes":[-1009]}})", false},
      {R"({})", false},
  };
  for (const Case& c : cases) {
    const auto sets = MeetConfigResolver::transportSets(decoded(c.json).transport);
    EXPECT_EQ(sets.has_value(), c.resolves) << c.json;
  }
  // The first row is resolved again to look at its contents: -1009 was given twice and is held
  // once.
  const auto sets = MeetConfigResolver::transportSets(decoded(cases[0].json).transport);
  ASSERT_TRUE(sets);
  EXPECT_EQ(sets->offlineCodes, QSet<qint64>{-1009});
  EXPECT_EQ(sets->unreachableCodes, QSet<qint64>{-1004});
}

TEST(MeetConfigResolverTest, TextsAreTrimmedAndBlankOnesRefused) {
  // Blanks are every kind of space and the tab; a prompt loses line breaks too.
  const auto zoom = MeetConfigResolver::detectionApp({u"\t us.zoom.xos\u00a0"_qs, u" Zoom "_qs});
  ASSERT_TRUE(zoom);
  EXPECT_EQ(zoom->bundleID, QStringLiteral("us.zoom.xos"));
  EXPECT_EQ(zoom->name, QStringLiteral("Zoom"));
  // A text that is empty after trimming refuses the entry just as a missing one does.
  EXPECT_FALSE(MeetConfigResolver::detectionApp({u"us.zoom.xos"_qs, u" \t"_qs}));
  EXPECT_FALSE(MeetConfigResolver::detectionApp({u"  "_qs, u"Zoom"_qs}));
  EXPECT_FALSE(MeetConfigResolver::detectionApp({u"us.zoom.xos"_qs, std::nullopt}));

  // The identifier loses its spaces, and the prompt loses the line breaks around it as well, here
  // a line feed in front and a carriage return with line feed behind.
  const auto notes = MeetConfigResolver::builtinTemplate({u" notes "_qs, u"Notes"_qs, u"\n  Write notes.\r\n"_qs});
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->id, QStringLiteral("notes"));
  EXPECT_EQ(notes->prompt, QStringLiteral("Write notes."));
  EXPECT_FALSE(MeetConfigResolver::builtinTemplate({u"notes"_qs, u"Notes"_qs, u"\n\n\r\n"_qs}));
  // The em space counts as a blank, so this name is empty after trimming.
  EXPECT_FALSE(MeetConfigResolver::builtinTemplate({u"notes"_qs, u"\u2003"_qs, u"Write."_qs}));
  EXPECT_FALSE(MeetConfigResolver::builtinTemplate({std::nullopt, u"Notes"_qs, u"Write."_qs}));
  // A name is trimmed of blanks only: a line break stays and counts.
  EXPECT_TRUE(MeetConfigResolver::builtinTemplate({u"notes"_qs, u"\n"_qs, u"Write."_qs}));

  // Entries are trimmed and put in lower case before they are compared, so the first two become
  // one. A leading dot is kept: .MP3 ends up as .mp3, which is a different entry from mp3. Blank
  // and empty entries are left out.
  EXPECT_EQ(MeetConfigResolver::extensionSet({u" M4A "_qs, u"m4a"_qs, u".MP3"_qs, u"\t"_qs, QString()}),
            (QSet<QString>{u"m4a"_qs, u".mp3"_qs}));
}

TEST(MeetConfigResolverTest, TheBuiltInDocumentIsRefusedWhenAListCannotServe) {
  struct Case {
    const char* name;
    const char* section;
    QJsonObject keys;
  };
  // One unusable element refuses the document even when the others are good: template a and the
  // Zoom entry can't make up for their neighbours. Extensions differ, as blank ones are skipped
  // and the refusal comes from none being left.
  const Case cases[] = {
      {"no offline code", "transport", {{"offlineCodes", QJsonArray{}}}},
      {"no built-in template", "templates", {{"builtin", QJsonArray{}}}},
      {"a prompt of line breaks only", "templates",
       {{"builtin", QJsonArray{templ("a", "A", "Do a."), templ("b", "B", "\n\r\n")}}}},
      {"an application with a blank name", "detection",
       {{"apps", QJsonArray{app("us.zoom.xos", "Zoom"), app("com.hnc.Discord", "  ")}}}},
      {"extensions of blanks only", "upload", {{"allowedExtensions", QJsonArray{" ", "\t"}}}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(MeetConfigResolver::snapshot(shippedWith(c.section, c.keys))) << c.name;
  }
  // An empty list of watched applications is fine.
  EXPECT_TRUE(MeetConfigResolver::snapshot(shippedWith("detection", {{"apps", QJsonArray{}}})));

  // A number that is not finite is no usable value.
  MeetConfigPayload infinite = shippedWith("recording", {});
  // JSON has no way to write infinity, so it is set on the decoded payload. Resolving once before
  // the change shows that the infinite value alone causes the refusal.
  ASSERT_TRUE(MeetConfigResolver::snapshot(infinite));
  infinite.recording->maxSessionMinutes = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(MeetConfigResolver::snapshot(infinite));
}

TEST(MeetConfigResolverTest, TheBuiltInDocumentIsTrustedExceptForAFewBounds) {
  QJsonObject document = QJsonDocument::fromJson(shippedDefaultsBytes()).object();
  // Works on a copy of the section and stores it back, so successive calls add up in the one
  // document resolved below.
  const auto set = [&document](const char* section, const char* key, const QJsonValue& value) {
    QJsonObject s = document[QString::fromUtf8(section)].toObject();
    s[QString::fromUtf8(key)] = value;
    document[QString::fromUtf8(section)] = s;
  };
  set("recording", "mixMinRatio", 1.5);
  set("recording", "maxSessionMinutes", 0);      // no bound: kept
  set("chat", "temperature", 5);                 // no bound: kept
  set("chat", "routerUrlOverride", " https://router.example \n");  // kept as written
  set("corrections", "maxWords", 0);
  set("corrections", "maxChars", -4);
  set("mcp", "listPageSize", 0);
  set("mcp", "searchPageSize", 5000);
  set("mcp", "responseChars", 10);
  set("mcp", "searchMaxQueryChars", 20000);
  set("mcp", "maxCallsPerMinute", -1);
  set("mcp", "requestTimeoutMs", 900000);
  set("liveUpload", "requestTimeoutSeconds", 0.5);
  set("liveUpload", "endRetries", -1);
  set("liveUpload", "cutGraceSeconds", -3);
  set("liveUpload", "summaryExpectedSeconds", 0);
  // All the changes are resolved together, so a single refused value would leave no snapshot at
  // all. Numbers out of range are moved to the nearest bound here, even where the overlay would
  // refuse them: listPageSize 0 becomes 1 and endRetries -1 becomes 0, whereas an overlay keeps
  // the base for both.
  const auto s = MeetConfigResolver::snapshot(decoded(QJsonDocument(document).toJson()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->recording.mixMinRatio, 1.0);
  // The overlay does have limits for these two fields: a served session cap of 0 becomes 1 and a
  // served temperature of 5 becomes 2.
  EXPECT_EQ(s->recording.maxSessionMinutes, 0.0);
  EXPECT_EQ(s->chat.temperature, 5.0);
  // An overlay would trim this address; the built-in document's text is taken with its spaces and
  // line feed.
  EXPECT_EQ(s->chat.routerURLOverride, QStringLiteral(" https://router.example \n"));
  EXPECT_EQ(s->corrections.maxWords, 1);
  EXPECT_EQ(s->corrections.maxChars, 1);
  EXPECT_EQ(s->mcp.listPageSize, 1);
  // Page sizes stop at 1000 and answers start at 4000 characters, so 5000 comes down and 10 goes
  // up.
  EXPECT_EQ(s->mcp.searchPageSize, 1000);
  EXPECT_EQ(s->mcp.responseChars, 4000);
  EXPECT_EQ(s->mcp.searchMaxQueryChars, 10000);
  EXPECT_EQ(s->mcp.maxCallsPerMinute, 1);
  EXPECT_EQ(s->mcp.requestTimeoutMs, 600000);
  // Half a second is raised to the floor of one second; the grace period below may go down to
  // zero.
  EXPECT_EQ(s->liveUpload.requestTimeoutSeconds, 1.0);
  EXPECT_EQ(s->liveUpload.endRetries, 0);
  EXPECT_EQ(s->liveUpload.cutGraceSeconds, 0.0);
  EXPECT_EQ(s->liveUpload.summaryExpectedSeconds, 1.0);
}

// One served value and where it lands, over the shipped snapshot.
struct OverlayCase {
  const char* name;
  const char* json;
  // Reads one number from a snapshot. Counts are converted to double so that integers and
  // fractions fit the same table.
  std::function<double(const MeetConfigSnapshot&)> field;
  std::optional<double> expected;  // none: the base value stays
};

TEST(MeetConfigResolverTest, ServedNumbersAreBoundedOrRefusedOneByOne) {
  const MeetConfigSnapshot base = shippedDefaultsSnapshot();
  using S = const MeetConfigSnapshot&;
  // Three outcomes are mixed here. Some numbers are moved to the nearest bound, such as a bit rate
  // of 8 to 16; some are taken as given, such as 7.5 minutes; others are refused and the base
  // stays, marked by nullopt. One field can do both: a page size of 5,000 is lowered to 1000, but
  // 0 is refused instead of raised to 1.
  const OverlayCase cases[] = {
      {"session cap below its floor", R"({"recording":{"maxSessionMinutes":0}})",
       [](S s) { return s.recording.maxSessionMinutes; }, 1},
      {"silence threshold below its floor", R"({"recording":{"silenceThresholdDbfs":-200}})",
       [](S s) { return s.recording.silenceThresholdDbfs; }, -120},
      {"silence threshold above its ceiling", R"({"recording":{"silenceThresholdDbfs":3}})",
       [](S s) { return s.recording.silenceThresholdDbfs; }, 0},
      {"mix ratio above one", R"({"recording":{"mixMinRatio":1.2}})", [](S s) { return s.recording.mixMinRatio; }, 1},
      {"bit rate below its floor", R"({"recording":{"audioBitrateKbps":8}})",
       [](S s) { return s.recording.audioBitrateKbps; }, 16},
      {"a value within its bounds", R"({"recording":{"warnBeforeCapMinutes":7.5}})",
       [](S s) { return s.recording.warnBeforeCapMinutes; }, 7.5},
      {"disk floor", R"({"disk":{"stopFloorMb":0}})", [](S s) { return s.disk.stopFloorMb; }, 1},
      {"negative retention", R"({"retention":{"successHours":-5}})", [](S s) { return s.retention.successHours; },
       0},
      {"upload request time-out", R"({"upload":{"requestTimeoutSeconds":1}})",
       [](S s) { return s.upload.requestTimeoutSeconds; }, 5},
      {"audio upload time-out", R"({"upload":{"audioTimeoutSeconds":10}})",
       [](S s) { return s.upload.audioTimeoutSeconds; }, 30},
      {"ticket refreshes of zero", R"({"upload":{"maxTicketRefreshes":0}})",
       [](S s) { return double(s.upload.maxTicketRefreshes); }, std::nullopt},
      {"negative attempts", R"({"retry":{"maxAutomaticAttempts":-2}})",
       [](S s) { return double(s.retry.maxAutomaticAttempts); }, 0},
      {"retry delay", R"({"retry":{"delaySeconds":0}})", [](S s) { return s.retry.delaySeconds; }, 1},
      {"negative cool-down", R"({"detection":{"cooldownMinutes":-1}})",
       [](S s) { return s.detection.cooldownMinutes; }, 0},
      {"prompt length of zero", R"({"templates":{"maxPromptChars":0}})",
       [](S s) { return double(s.templates.maxPromptChars); }, std::nullopt},
      {"temperature above its ceiling", R"({"chat":{"temperature":5}})", [](S s) { return s.chat.temperature; }, 2},
      {"negative temperature", R"({"chat":{"temperature":-1}})", [](S s) { return s.chat.temperature; }, 0},
      {"chat time-out", R"({"chat":{"timeoutSeconds":2}})", [](S s) { return s.chat.timeoutSeconds; }, 5},
      {"negative history", R"({"chat":{"historyTurns":-1}})", [](S s) { return double(s.chat.historyTurns); },
       std::nullopt},
      {"correction words of zero", R"({"corrections":{"maxWords":0}})",
       [](S s) { return double(s.corrections.maxWords); }, std::nullopt},
      {"page size of 5,000", R"({"mcp":{"listPageSize":5000}})", [](S s) { return double(s.mcp.listPageSize); },
       1000},
      {"page size of 0", R"({"mcp":{"listPageSize":0}})", [](S s) { return double(s.mcp.listPageSize); },
       std::nullopt},
      {"negative page size", R"({"mcp":{"searchPageSize":-3}})", [](S s) { return double(s.mcp.searchPageSize); },
       std::nullopt},
      {"answer budget below its floor", R"({"mcp":{"responseChars":10}})",
       [](S s) { return double(s.mcp.responseChars); }, 4000},
      {"tool time-out above its ceiling", R"({"mcp":{"requestTimeoutMs":700000}})",
       [](S s) { return double(s.mcp.requestTimeoutMs); }, 600000},
      {"tool time-out below its floor", R"({"mcp":{"requestTimeoutMs":5}})",
       [](S s) { return double(s.mcp.requestTimeoutMs); }, 1000},
      {"negative end retries", R"({"liveUpload":{"endRetries":-1}})",
       [](S s) { return double(s.liveUpload.endRetries); }, std::nullopt},
      {"end retries of zero", R"({"liveUpload":{"endRetries":0}})", [](S s) { return double(s.liveUpload.endRetries); },
       0},
      {"live session cap", R"({"live_upload":{"max_session_minutes":0.2}})",
       [](S s) { return s.liveUpload.maxSessionMinutes; }, 1},
  };
  for (const OverlayCase& c : cases) {
    // Each row starts from the same shipped base, so no earlier change can carry over.
    const MeetConfigSnapshot result = overlay(base, decoded(c.json));
    // Where the value is refused, the expectation is read from the base through the same function,
    // so the table needs no copy of the shipped number.
    EXPECT_EQ(c.field(result), c.expected.value_or(c.field(base))) << c.name;
  }
}

TEST(MeetConfigResolverTest, ANumberThatIsNotFiniteKeepsTheBase) {
  const MeetConfigSnapshot base = shippedDefaultsSnapshot();
  MeetConfigPayload served;
  // The sections are optional and start out absent, so each has to be created before its fields
  // can be set.
  served.recording = MeetConfigPayload::Recording{};
  served.recording->maxSessionMinutes = std::numeric_limits<double>::infinity();
  served.recording->mixMinRatio = std::numeric_limits<double>::quiet_NaN();
  served.chat = MeetConfigPayload::Chat{};
  // Bounding would turn minus infinity into the lowest allowed temperature, 0. The comparison of
  // whole snapshots shows that it is refused instead, and that nothing else moved.
  served.chat->temperature = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(overlay(base, served), base);
}

TEST(MeetConfigResolverTest, ServedTextsAndListsFollowTheirOwnRules) {
  MeetConfigSnapshot base = shippedDefaultsSnapshot();
  // With a known address in the base, switching the override off is visible below, as is keeping
  // it. The three checks that follow serve the same end: were those base values empty, a kept
  // value and a cleared one would look alike.
  base.chat.routerURLOverride = QStringLiteral("https://router.example");
  ASSERT_FALSE(base.detection.apps.isEmpty());
  ASSERT_FALSE(base.chat.openers.isEmpty());
  ASSERT_FALSE(base.liveUpload.voiceNoticeText.isEmpty());

  // A blank override switches the override off; another is trimmed and taken.
  EXPECT_TRUE(overlay(base, decoded(R"({"chat":{"routerUrlOverride":" \t\n "}})")).chat.routerURLOverride.isEmpty());
  // An empty string is an instruction to clear the override; leaving the key out, as in the last
  // of these four checks, keeps it.
  EXPECT_TRUE(overlay(base, decoded(R"({"chat":{"router_url_override":""}})")).chat.routerURLOverride.isEmpty());
  EXPECT_EQ(overlay(base, decoded(R"({"chat":{"routerUrlOverride":" https://other.example/\n"}})"))
                .chat.routerURLOverride,
            QStringLiteral("https://other.example/"));
  EXPECT_EQ(overlay(base, decoded(R"({"chat":{}})")).chat.routerURLOverride, base.chat.routerURLOverride);

  // A blank notice is ignored; texts taken if not empty are not trimmed.
  EXPECT_EQ(overlay(base, decoded(R"({"liveUpload":{"voiceNoticeText":"   "}})")).liveUpload.voiceNoticeText,
            base.liveUpload.voiceNoticeText);
  // A notice that isn't blank is taken without the spaces and line breaks around it.
  EXPECT_EQ(overlay(base, decoded(R"({"liveUpload":{"voiceNoticeText":"\n Live. \n"}})")).liveUpload.voiceNoticeText,
            QStringLiteral("Live."));
  // For these texts an empty string alone means no value. The spaces around Again and summary
  // survive, as nothing is trimmed on the way.
  const MeetConfigSnapshot texts =
      overlay(base, decoded(R"({"chat":{"model":"","systemPrompt":"","regenerateSystemPrompt":" Again "},
                                 "templates":{"defaultMeetingId":"","defaultTranscriberId":" summary "}})"));
  EXPECT_EQ(texts.chat.model, base.chat.model);
  EXPECT_EQ(texts.chat.systemPrompt, base.chat.systemPrompt);
  EXPECT_EQ(texts.chat.regenerateSystemPrompt, QStringLiteral(" Again "));
  EXPECT_EQ(texts.templates.defaultMeetingID, base.templates.defaultMeetingID);
  EXPECT_EQ(texts.templates.defaultTranscriberID, QStringLiteral(" summary "));

  // Openers: trimmed one by one, empty ones dropped, taken even when empty.
  EXPECT_EQ(overlay(base, decoded(R"({"chat":{"openers":[" Why? ","  ","\n","What next?\n"]}})")).chat.openers,
            (QStringList{u"Why?"_qs, u"What next?"_qs}));
  // An empty list is a real value here and removes the base's openers, whereas an absent key would
  // leave them.
  EXPECT_TRUE(overlay(base, decoded(R"({"chat":{"openers":[]}})")).chat.openers.isEmpty());

  // Watched applications: all or nothing, and an empty list clears them.
  EXPECT_EQ(overlay(base, decoded(R"({"detection":{"apps":[{"bundleId":"a.b","name":"AB"},
                                                            {"bundleId":"  ","name":"Blank"}]}})"))
                .detection.apps,
            base.detection.apps);
  // The served list replaces the base's list instead of adding to it, and its identifier is
  // trimmed on the way.
  EXPECT_EQ(overlay(base, decoded(R"({"detection":{"apps":[{"bundle_id":" a.b ","name":"AB"}]}})")).detection.apps,
            (QList<MeetConfigSnapshot::DetectionApp>{{u"a.b"_qs, u"AB"_qs}}));
  EXPECT_TRUE(overlay(base, decoded(R"({"detection":{"apps":[]}})")).detection.apps.isEmpty());

  // Templates: at least one, all usable; extensions: taken when any is left.
  EXPECT_EQ(overlay(base, decoded(R"({"templates":{"builtin":[]}})")).templates.builtin, base.templates.builtin);
  // The template has no prompt and is therefore unusable, and with it the whole served list, so
  // the base's templates stay.
  EXPECT_EQ(overlay(base, decoded(R"({"templates":{"builtin":[{"id":"x","name":"X"}]}})")).templates.builtin,
            base.templates.builtin);
  EXPECT_EQ(overlay(base, decoded(R"({"upload":{"allowedExtensions":[" "]}})")).upload.allowedExtensions,
            base.upload.allowedExtensions);
  // The result is wav alone: the served set takes the place of the shipped one and isn't merged
  // with it.
  EXPECT_EQ(overlay(base, decoded(R"({"upload":{"allowedExtensions":["WAV"]}})")).upload.allowedExtensions,
            QSet<QString>{u"wav"_qs});
}

TEST(MeetConfigResolverTest, StatusAndTransportSetsAreReplacedOnlyWhole) {
  const MeetConfigSnapshot base = shippedDefaultsSnapshot();
  // The upload group lacks its one set: none of the seven changes.
  const MeetConfigSnapshot partial = overlay(base, decoded(R"({"statuses":{
      "ticket": {"notSignedIn": {"codes": [499]}, "noMinutes": {}, "transient": {}},
      "job": {"ticketExpired": {}, "noMinutes": {}, "transient": {}},
      "upload": {}}})"));
  // Code 499 was given in a complete ticket group, yet it isn't taken, so groups can't be replaced
  // one at a time either.
  EXPECT_EQ(partial.statuses, base.statuses);

  const MeetConfigSnapshot whole = overlay(base, decoded(R"({"statuses":{
      "ticket": {"notSignedIn": {"codes": [499]}, "noMinutes": {}, "transient": {}},
      "job": {"ticketExpired": {}, "noMinutes": {}, "transient": {}},
      "upload": {"ticketExpired": {}}}})"));
  EXPECT_TRUE(whole.statuses.ticket.notSignedIn.contains(499));
  // The base knows 401 as not signed in. Its absence here shows that the new codes replace the old
  // ones, and the empty transient set likewise takes the place of the shipped one.
  EXPECT_FALSE(whole.statuses.ticket.notSignedIn.contains(401));
  EXPECT_EQ(whole.statuses.job.transient, MeetStatusSet{});

  // The first document has no offline code and the second gives one but lacks the unreachable
  // list. Both lists have to arrive together, so in each case neither changes.
  EXPECT_EQ(overlay(base, decoded(R"({"transport":{"offlineCodes":[]}})")).transport, base.transport);
  EXPECT_EQ(overlay(base, decoded(R"({"transport":{"offlineCodes":[-1]}})")).transport, base.transport);
  const MeetConfigSnapshot transport = overlay(base, decoded(R"({"transport":{"offlineCodes":[-1],"unreachableCodes":[]}})"));
  EXPECT_EQ(transport.transport.offlineCodes, QSet<qint64>{-1});
  // An unreachable list that is given but empty clears the base's codes.
  EXPECT_TRUE(transport.transport.unreachableCodes.isEmpty());
}

TEST(MeetConfigResolverTest, AServedDocumentChangesOnlyWhatItGives) {
  // The shipped document without one key, served over the fallback: every
  // other field comes from the document, that one keeps the base's.
  QJsonObject document = QJsonDocument::fromJson(shippedDefaultsBytes()).object();
  QJsonObject live = document[u"liveUpload"_qs].toObject();
  live.remove(u"transcriptFirst"_qs);
  document[u"liveUpload"_qs] = live;
  const MeetConfigPayload payload = decoded(QJsonDocument(document).toJson());
  // The strict way refuses the document for the one missing key, while the overlay below accepts
  // the same payload.
  EXPECT_FALSE(MeetConfigResolver::snapshot(payload));

  MeetConfigSnapshot base = MeetConfigSnapshot::unavailable();
  // The base's flag is set to the opposite of the shipped one, so a result with this value can
  // have come from the base alone. Otherwise a flag wrongly filled in from the shipped document
  // might go unnoticed.
  base.liveUpload.transcriptFirst = !shippedDefaultsSnapshot().liveUpload.transcriptFirst;
  MeetConfigSnapshot expected = shippedDefaultsSnapshot();
  expected.liveUpload.transcriptFirst = base.liveUpload.transcriptFirst;
  EXPECT_EQ(overlay(base, payload), expected);

  // A payload without sections gives the base back unchanged.
  EXPECT_EQ(overlay(base, MeetConfigPayload{}), base);
}

}  // namespace
