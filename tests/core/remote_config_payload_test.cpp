/*
 * Checks how a remote configuration document becomes a RemoteConfigPayload, from single scalars
 * through the smart formatting section up to the whole document. The rule running through it is
 * how far a fault spreads: a bad flag or setting empties its own map, a bad section falls back to
 * its built-in value, and only a document that is not a JSON object fails as a whole. JSONValue
 * supplies the scalars of the settings map, so its strict treatment of types carries over into
 * payload equality. The built-in prompt is checked apart, by size and by layout.
 */
#include "core/json_value.h"
#include "core/remote_config_payload.h"
#include "core/smart_formatting_prompt_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable failure output; internal linkage so other test files may have their own.

static void PrintTo(const JSONValue& v, std::ostream* os) {
  // Each accessor returns an optional that is filled only for its own kind, so the dereferences
  // hold only inside the matching branch.
  switch (v.kind()) {
    case JSONValue::Kind::String: *os << "string(\"" << v.stringValue()->toStdString() << "\")"; break;
    case JSONValue::Kind::Int: *os << "int(" << *v.intValue() << ")"; break;
    case JSONValue::Kind::Double: *os << "double(" << *v.doubleValue() << ")"; break;
    case JSONValue::Kind::Bool: *os << "bool(" << (*v.boolValue() ? "true" : "false") << ")"; break;
    case JSONValue::Kind::Null: *os << "null"; break;
  }
}

namespace {

// Text that does not parse gives an empty array, and at(0) then returns an undefined value instead
// of failing.
QJsonValue json(const char* text) {
  // Wrapped so scalars parse too.
  return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// Compares section by section, so a failure names the section.
void expectPayload(const RemoteConfigPayload& actual, const RemoteConfigPayload& expected) {
  EXPECT_EQ(actual.flags, expected.flags);
  // Keys and values are compared apart, so a failure prints the differing lists and not just a
  // false result.
  EXPECT_EQ(actual.settings.keys(), expected.settings.keys());
  EXPECT_EQ(actual.settings.values(), expected.settings.values());
  EXPECT_TRUE(actual.onboarding == expected.onboarding);
  EXPECT_TRUE(actual.smartFormatting == expected.smartFormatting);
  EXPECT_TRUE(actual.webAppLabels == expected.webAppLabels);
  // Comes last to catch a difference that operator== sees but the lines above do not list.
  EXPECT_TRUE(actual == expected);
}

// Takes a plain function pointer, so the lambda passed in cannot capture. The change is applied to
// a default-constructed config, which leaves the other fields at their built-in values.
SmartFormattingPromptConfig promptsWith(void (*change)(SmartFormattingPromptConfig&)) {
  SmartFormattingPromptConfig config;
  change(config);
  return config;
}

}  // namespace

// --- JSONValue ---

TEST(JSONValue, DecodesEachScalarToItsCase) {
  struct Case {
    const char* json;
    JSONValue expected;
  };
  // The JSON type decides the case and nothing is converted: "5" and "true" in quotes stay
  // strings. Numbers become integers when they are whole and fit in 64 bits, and doubles
  // otherwise.
  const Case cases[] = {
      {"null", JSONValue::null()},
      {"true", JSONValue::fromBool(true)},
      {"false", JSONValue::fromBool(false)},
      {"5", JSONValue::fromInt(5)},
      {"-42", JSONValue::fromInt(-42)},
      {"9223372036854775807", JSONValue::fromInt(std::numeric_limits<qint64>::max())},
      {"-9223372036854775808", JSONValue::fromInt(std::numeric_limits<qint64>::min())},
      // One past the 64-bit range no longer reads as an integer.
      {"9223372036854775808", JSONValue::fromDouble(9223372036854775808.0)},
      {"5.5", JSONValue::fromDouble(5.5)},
      {"-0.25", JSONValue::fromDouble(-0.25)},
      {"1e-3", JSONValue::fromDouble(0.001)},
      // Qt's reader keeps whole numbers written with a fraction or exponent as integers.
      {"5.0", JSONValue::fromInt(5)},
      {"1e3", JSONValue::fromInt(1000)},
      {"\"5\"", JSONValue::fromString("5")},
      {"\"true\"", JSONValue::fromString("true")},
      {"\"\"", JSONValue::fromString("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = JSONValue::decode(json(c.json));
    // Stops the case before the dereference below.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.expected);
  }
}

TEST(JSONValue, ArraysAndObjectsAreNotScalars) {
  // The helper's own wrapping array is removed again, so decode sees the inner array or object
  // itself.
  for (const char* text : {"[]", "[1]", "{}", "{\"a\":1}"}) {
    SCOPED_TRACE(text);
    auto value = JSONValue::decode(json(text));
    ASSERT_FALSE(value.has_value());
    // Arrays and objects share one message, whether they are empty or not.
    EXPECT_EQ(value.error(), "Unsupported JSON scalar");
  }
}

TEST(JSONValue, EqualityNeedsTheSameCase) {
  // The kind counts before the number: 1 and 1.0 are equal as numbers but differ here. A setting
  // that changes from integer to double therefore makes two payloads unequal.
  EXPECT_NE(JSONValue::fromInt(1), JSONValue::fromDouble(1.0));
  EXPECT_NE(JSONValue::fromInt(1), JSONValue::fromBool(true));
  EXPECT_NE(JSONValue::fromString("1"), JSONValue::fromInt(1));
  EXPECT_NE(JSONValue::fromString(""), JSONValue::null());
  EXPECT_EQ(JSONValue::fromDouble(0.5), JSONValue::fromDouble(0.5));
  // A default-constructed value is null, not an empty string or zero.
  EXPECT_EQ(JSONValue(), JSONValue::null());
}

TEST(JSONValue, AccessorsAnswerOnlyForTheirCase) {
  const JSONValue value = JSONValue::fromInt(7);
  EXPECT_EQ(value.kind(), JSONValue::Kind::Int);
  EXPECT_EQ(value.intValue(), 7);
  // An integer is not widened: 7 has no double value, so code that accepts any number has to ask
  // for both kinds.
  EXPECT_FALSE(value.doubleValue());
  EXPECT_FALSE(value.stringValue());
  EXPECT_FALSE(value.boolValue());
  EXPECT_FALSE(value.isNull());
}

// --- Built-in prompt ---

TEST(BakedCloudSystemPrompt, HasTheAgreedSizeAndMarks) {
  const QString& prompt = SmartFormattingPromptConfig::bakedCloudSystemPrompt();
  // This counts UTF-16 units, and the next line counts UTF-8 bytes. The 11 ellipses and 8 dashes
  // take one unit but three bytes each, so 19 × 2 = 38 accounts for the whole gap between 5438 and
  // 5476. Any other character outside ASCII would break that sum.
  EXPECT_EQ(prompt.size(), 5438);
  EXPECT_EQ(prompt.toUtf8().size(), 5476);
  EXPECT_EQ(prompt.count(QChar(0x2026)), 11);  // …
  EXPECT_EQ(prompt.count(QChar(0x2014)), 8);   // —
  EXPECT_TRUE(prompt.startsWith("You are a speech transcript cleanup engine. "));
  // The context token stands on a line of its own at the very end and, by the next check, nowhere
  // else. The layout test below relies on this position.
  EXPECT_TRUE(prompt.endsWith(QStringLiteral("\n") + SmartFormattingPromptConfig::appContextToken));
  EXPECT_EQ(prompt.count(SmartFormattingPromptConfig::appContextToken), 1);
  EXPECT_FALSE(prompt.contains(SmartFormattingPromptConfig::dictionaryToken));
  EXPECT_FALSE(prompt.contains('\r'));
}

TEST(BakedCloudSystemPrompt, IsAnIntroThenHeadedSectionsOfDashRules) {
  const QStringList headings{
      "Your job:",        "Core rules:",      "Never invent content:", "Clean, do not compose:",
      "Example:",         "Command and code dictation:", "Cleanup allowed:", "Preserve:",
      "Formatting:",      "APP CONTEXT (layout guidance only):",
  };
  QString body = SmartFormattingPromptConfig::bakedCloudSystemPrompt();
  // Removes the token and the newline before it, hence the + 1. Left in place, the token would
  // count as a line of the last section and fail the dash check.
  body.chop(SmartFormattingPromptConfig::appContextToken.size() + 1);

  // Blank lines separate the blocks, so one inside a section would split it and raise the count.
  // Expected are the intro and ten headed sections, eleven blocks in all.
  const QStringList blocks = body.split("\n\n");
  // Must stop the test on a mismatch, because the loop reads blocks[i + 1] for each heading.
  ASSERT_EQ(blocks.size(), headings.size() + 1);
  EXPECT_FALSE(blocks[0].contains('\n'));  // the intro is one line
  for (qsizetype i = 0; i < headings.size(); ++i) {
    SCOPED_TRACE(headings[i].toStdString());
    const QStringList lines = blocks[i + 1].split('\n');
    EXPECT_EQ(lines[0], headings[i]);
    // A heading needs at least one rule under it. Without this check, a bare heading would pass,
    // since the loop below would have nothing to look at.
    EXPECT_GE(lines.size(), 2);
    for (qsizetype j = 1; j < lines.size(); ++j) EXPECT_TRUE(lines[j].startsWith("- ")) << lines[j].toStdString();
  }
}

// --- SmartFormattingPromptConfig ---

TEST(SmartFormattingPromptConfig, DefaultHoldsTheBuiltInValues) {
  const auto config = SmartFormattingPromptConfig::defaultValue();
  EXPECT_EQ(config.cloudSystemPrompt, SmartFormattingPromptConfig::bakedCloudSystemPrompt());
  EXPECT_EQ(config.appContextFallback, "General text. No special formatting required.");
  EXPECT_EQ(SmartFormattingPromptConfig::bakedAppContextFallback.size(), 45);
  EXPECT_TRUE(config.contextRules.isEmpty());
  EXPECT_EQ(config.spellingVariants,
            (QList<SpellingVariantOption>{{"british", "British English"}, {"american", "American English"}}));
  // The three mode prompts are absent by default, which is a different state from an empty prompt.
  EXPECT_FALSE(config.cloudSystemPromptPushToTalk);
  EXPECT_FALSE(config.cloudSystemPromptHandsFree);
  EXPECT_FALSE(config.cloudSystemPromptLive);
}

TEST(SmartFormattingPromptConfig, ReadsEveryFieldAsSent) {
  // The strings are not trimmed or replaced: the leading spaces, the empty fallback and the
  // single-space prompt all come through. The second rule has no title_keyword and gets no value
  // for it. Unknown keys are ignored, both at the top and inside an entry.
  auto config = SmartFormattingPromptConfig::decode(json(R"({
    "cloud_system_prompt": "  Clean it. {{APP_CONTEXT}}",
    "app_context_fallback": "",
    "context_rules": [
      {"bundle_ids": ["com.apple.mail", "com.microsoft.Outlook"], "title_keyword": "Gmail", "instructions": "App: Email"},
      {"bundle_ids": ["com.tinyspeck.slackmacgap"], "instructions": "App: Slack"}
    ],
    "spelling_variants": [{"id": "canadian", "label": "Canadian English", "extra": 1}],
    "cloud_system_prompt_push_to_talk": "PTT",
    "cloud_system_prompt_hands_free": " ",
    "cloud_system_prompt_live": "Live",
    "unknown": true
  })"));
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->cloudSystemPrompt, "  Clean it. {{APP_CONTEXT}}");
  EXPECT_EQ(config->appContextFallback, "");
  EXPECT_EQ(config->contextRules,
            (QList<AppContextRule>{{{"com.apple.mail", "com.microsoft.Outlook"}, "Gmail", "App: Email"},
                                   {{"com.tinyspeck.slackmacgap"}, std::nullopt, "App: Slack"}}));
  EXPECT_EQ(config->spellingVariants, (QList<SpellingVariantOption>{{"canadian", "Canadian English"}}));
  EXPECT_EQ(config->cloudSystemPromptPushToTalk, "PTT");
  EXPECT_EQ(config->cloudSystemPromptHandsFree, " ");
  EXPECT_EQ(config->cloudSystemPromptLive, "Live");
}

TEST(SmartFormattingPromptConfig, AFieldOfTheWrongTypeTakesOnlyItsOwnDefault) {
  auto config = SmartFormattingPromptConfig::decode(json(R"({
    "cloud_system_prompt": 5,
    "app_context_fallback": "Kept",
    "context_rules": {"bundle_ids": []},
    "spelling_variants": "british",
    "cloud_system_prompt_push_to_talk": null,
    "cloud_system_prompt_hands_free": ["x"],
    "cloud_system_prompt_live": "Kept too"
  })"));
  ASSERT_TRUE(config.has_value());
  // Five fields have the wrong type and fall back one by one, while the two valid ones are kept.
  // The fallback is the built-in value, so the variants become the British and American pair
  // again, and the rules become an empty list.
  EXPECT_TRUE(*config == promptsWith([](SmartFormattingPromptConfig& c) {
    c.appContextFallback = "Kept";
    c.cloudSystemPromptLive = "Kept too";
  }));
}

TEST(SmartFormattingPromptConfig, RuleFieldsOfTheWrongTypeAreEmpty) {
  // Inside a rule, a fault costs only the field it is in. The number 7 empties the whole id list,
  // including the valid "com.apple.mail" next to it. A title_keyword of 3 becomes absent while an
  // empty one stays empty, and null instructions become empty text.
  auto config = SmartFormattingPromptConfig::decode(json(R"({"context_rules": [
    {"bundle_ids": ["com.apple.mail", 7], "title_keyword": 3, "instructions": null},
    {"bundle_ids": "com.apple.mail", "title_keyword": "", "instructions": "x"}
  ]})"));
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->contextRules, (QList<AppContextRule>{{{}, std::nullopt, ""}, {{}, "", "x"}}));
}

TEST(SmartFormattingPromptConfig, OnlyANonObjectFailsAsAWhole) {
  // Null fails here too, although an object without any fields succeeds with the defaults. The
  // payload decoder turns such a failure into the built-in section.
  for (const char* text : {"\"prompt\"", "[]", "null", "3"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SmartFormattingPromptConfig::decode(json(text)).has_value());
  }
  auto empty = SmartFormattingPromptConfig::decode(json("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(*empty == SmartFormattingPromptConfig::defaultValue());
}

// --- RemoteConfigPayload ---

TEST(RemoteConfigPayload, DecodesSectionBySection) {
  struct Case {
    const char* name;
    const char* document;
    std::optional<RemoteConfigPayload> expected;  // none: the decode fails
  };
  // Builds an expected payload by changing a default-constructed one, so each case states only
  // what differs from the built-in values.
  auto payload = [](auto change) {
    RemoteConfigPayload p;
    change(p);
    return p;
  };
  // The cases trace how far a fault reaches. In {"a": true, "b": 1} the flag "b" is no boolean, so
  // "a" is lost with it, yet other sections are still read. Lists inside smart_formatting behave
  // alike: one bad variant or rule brings back that list's default. An empty variant list also
  // gives the default, but a rule that is an empty object is kept as an empty rule. Keys are
  // case-sensitive, so "FLAGS" is merely unknown.
  const Case cases[] = {
      {"empty object", "{}", RemoteConfigPayload::defaultValue()},
      {"unknown keys ignored", R"({"extra": [1, 2], "FLAGS": {"a": true}})", RemoteConfigPayload::defaultValue()},
      {"booleans kept", R"({"flags": {"a": true, "b": false}})",
       payload([](RemoteConfigPayload& p) { p.flags = {{"a", true}, {"b", false}}; })},
      {"one non-boolean flag empties the map", R"({"flags": {"a": true, "b": 1}})", RemoteConfigPayload::defaultValue()},
      {"flag as text empties the map", R"({"flags": {"a": "true"}})", RemoteConfigPayload::defaultValue()},
      {"flag as null empties the map", R"({"flags": {"a": null, "b": true}})", RemoteConfigPayload::defaultValue()},
      {"flags not an object", R"({"flags": [true]})", RemoteConfigPayload::defaultValue()},
      {"each scalar setting keeps its case", R"({"settings": {"a": 5, "b": 5.5, "c": "5", "d": true, "e": null}})",
       payload([](RemoteConfigPayload& p) {
         // An explicit null is kept as an entry of its own, so "e" is present with a null value
         // and not missing from the map.
         p.settings = {{"a", JSONValue::fromInt(5)},
                       {"b", JSONValue::fromDouble(5.5)},
                       {"c", JSONValue::fromString("5")},
                       {"d", JSONValue::fromBool(true)},
                       {"e", JSONValue::null()}};
       })},
      {"one array setting empties settings, flags stay",
       R"({"flags": {"a": true}, "settings": {"x": 1, "y": [1]},
           "smart_formatting": {"app_context_fallback": "Note"}})",
       payload([](RemoteConfigPayload& p) {
         // Settings stay empty because the array in "y" takes the valid "x" with it. The sections
         // on either side of it are still applied.
         p.flags = {{"a", true}};
         p.smartFormatting.appContextFallback = "Note";
       })},
      {"one object setting empties settings", R"({"flags": {"a": false}, "settings": {"x": "s", "y": {"z": 1}}})",
       payload([](RemoteConfigPayload& p) { p.flags = {{"a", false}}; })},
      {"smart_formatting as a string", R"({"smart_formatting": "prompt"})", RemoteConfigPayload::defaultValue()},
      {"smart_formatting empty object", R"({"smart_formatting": {}})", RemoteConfigPayload::defaultValue()},
      {"empty spelling_variants", R"({"smart_formatting": {"spelling_variants": []}})",
       RemoteConfigPayload::defaultValue()},
      {"spelling variant without label", R"({"smart_formatting": {"spelling_variants": [{"id": "british"}]}})",
       RemoteConfigPayload::defaultValue()},
      {"one bad spelling variant among good ones",
       R"({"smart_formatting": {"spelling_variants": [{"id": "a", "label": "A"}, {"id": "b", "label": 2}]}})",
       RemoteConfigPayload::defaultValue()},
      {"context rule that is a string",
       R"({"smart_formatting": {"context_rules": [{"instructions": "x"}, "App: Email"]}})",
       RemoteConfigPayload::defaultValue()},
      {"context rule that is an empty object", R"({"smart_formatting": {"context_rules": [{}]}})",
       payload([](RemoteConfigPayload& p) { p.smartFormatting.contextRules = {AppContextRule{}}; })},
      {"empty mode prompt stays empty", R"({"smart_formatting": {"cloud_system_prompt_live": ""}})",
       payload([](RemoteConfigPayload& p) { p.smartFormatting.cloudSystemPromptLive = QString(""); })},
      {"bad onboarding entry gives the built-in flow, flags stay",
       R"({"flags": {"a": true}, "onboarding": {"version": 9, "screens": [{"id": "welcome", "order": 1}]}})",
       payload([](RemoteConfigPayload& p) { p.flags = {{"a", true}}; })},
      {"onboarding as sent",
       R"({"onboarding": {"version": 9, "screens": [{"id": "meetings", "order": 1, "is_required": false,
           "can_skip": true, "can_go_back": true, "minimum_duration": 2.5}]}})",
       payload([](RemoteConfigPayload& p) {
         // The screens come first in the braces and the version last, so the 9 is the version.
         p.onboarding = OnboardingFlowConfig{{{"meetings", 1, false, true, true, 2.5}}, 9};
       })},
      {"web_app_labels as sent", R"({"web_app_labels": {"gmail": ["Inbox"], "other": ["Other"]}})",
       payload([](RemoteConfigPayload& p) { p.webAppLabels = WebAppLabelsConfig({{"gmail", {"Inbox"}}}); })},
      {"web_app_labels not an object", R"({"web_app_labels": ["Gmail"]})", RemoteConfigPayload::defaultValue()},
      {"sections null", R"({"flags": null, "settings": null, "onboarding": null, "smart_formatting": null,
                            "web_app_labels": null})",
       RemoteConfigPayload::defaultValue()},
      {"top-level array", R"([{"flags": {"a": true}}])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From here to the end of the loop body this name hides the builder lambda above.
    auto payload = RemoteConfigPayload::decode(c.document);
    if (!c.expected) {
      EXPECT_FALSE(payload.has_value());
      // A refused document has no payload to compare, so the checks below must not run.
      continue;
    }
    ASSERT_TRUE(payload.has_value()) << payload.error().toStdString();
    expectPayload(*payload, *c.expected);
  }
}

TEST(RemoteConfigPayload, OnlyADocumentThatIsNotAnObjectFails) {
  // Covers JSON of another type, empty input, and text that does not parse. An object followed by
  // further text is refused as well; its valid start is not used.
  for (const char* document : {"[]", "[{}]", "5", "\"text\"", "null", "", "{", "{} trailing", "not json"}) {
    SCOPED_TRACE(document);
    auto payload = RemoteConfigPayload::decode(document);
    ASSERT_FALSE(payload.has_value());
    EXPECT_FALSE(payload.error().isEmpty());
  }
  // The exact wording is pinned for an array only; the loop above just asks for some message.
  EXPECT_EQ(RemoteConfigPayload::decode("[]").error(), "Expected a JSON object at the top level but found an array");
}

TEST(RemoteConfigPayload, DefaultHoldsEveryBuiltInSection) {
  const auto payload = RemoteConfigPayload::defaultValue();
  EXPECT_TRUE(payload.flags.isEmpty());
  EXPECT_TRUE(payload.settings.isEmpty());
  // A payload nobody filled already carries a complete flow, prompt and label set, so only flags
  // and settings start out empty.
  EXPECT_TRUE(payload.onboarding == OnboardingFlowConfig::defaultConfig());
  EXPECT_TRUE(payload.smartFormatting == SmartFormattingPromptConfig::defaultValue());
  EXPECT_EQ(payload.webAppLabels.keywords, WebAppLabel::defaultKeywords());
}

TEST(RemoteConfigPayload, EqualityComparesEveryField) {
  const auto base = RemoteConfigPayload::defaultValue();
  auto other = base;
  other.settings.insert("x", JSONValue::fromInt(1));
  EXPECT_FALSE(other == base);
  // Starts again from the base, so the two payloads differ only in the kind of "x": integer 1
  // against double 1.0.
  auto asDouble = base;
  asDouble.settings.insert("x", JSONValue::fromDouble(1.0));
  EXPECT_FALSE(other == asDouble);
  // Going back to the base before each change leaves one difference at a time; otherwise an
  // earlier one would hide a field that is not compared.
  other = base;
  // The base has no live prompt at all, so even an empty one has to count as a difference.
  other.smartFormatting.cloudSystemPromptLive = "";
  EXPECT_FALSE(other == base);
  other = base;
  // The built-in flow has version 5, so 6 changes the onboarding section without touching its
  // screens.
  other.onboarding.version = 6;
  EXPECT_FALSE(other == base);
}
