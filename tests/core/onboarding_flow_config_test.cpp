/*
 * Checks the onboarding flow from three sides: the built-in configuration, sorting by order, and
 * decoding from JSON. Decoding is all or nothing, so a single faulty entry yields an error instead
 * of a shortened flow. It also keeps what it reads, including unknown screen ids, the order of the
 * document and an empty list, and leaves sorting to sortedScreens().
 */
#include "core/onboarding_flow_config.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <ostream>


namespace {

using Entry = OnboardingFlowConfig::ScreenEntry;
using ScreenID = OnboardingFlowConfig::ScreenID;

// Anything but a top-level object comes out as an empty object, so the cases with other JSON types
// build their QJsonValue directly.
QJsonValue json(const QByteArray& text) { return QJsonDocument::fromJson(text).object(); }

// Keeps the order of the entries, so a comparison checks the sequence as well as the content.
QStringList ids(const QList<Entry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.id;
  return out;
}

}  // namespace

TEST(OnboardingFlowConfig, BuiltInFlowIsVersionFiveWithNineRenderableScreens) {
  const auto config = OnboardingFlowConfig::defaultConfig();
  EXPECT_EQ(config.version, 5);
  EXPECT_EQ(ids(config.screens), (QStringList{"welcome", "user_info", "engine_selection", "setup", "customize",
                                              "ptt_test", "handsfree_test", "meetings", "referral_source"}));
  for (qsizetype i = 0; i < config.screens.size(); ++i) {
    const Entry& e = config.screens[i];
    SCOPED_TRACE(e.id.toStdString());
    // The two practice screens are the exception in the flow: they alone are optional and may be
    // skipped.
    const bool practice = e.id == ScreenID::pttTest || e.id == ScreenID::handsfreeTest;
    // Orders start at 1, while the index starts at 0.
    EXPECT_EQ(e.order, i + 1);
    EXPECT_EQ(e.isRequired, !practice);
    EXPECT_EQ(e.canSkip, practice);
    EXPECT_FALSE(e.canGoBack);
    EXPECT_FALSE(e.minimumDuration);
    EXPECT_TRUE(ScreenID::renderable().contains(e.id));
  }
  // Together with the loop above, which finds nine different ids in the set, this proves that it
  // holds no others.
  EXPECT_EQ(ScreenID::renderable().size(), 9);
  for (QString id : {ScreenID::modelSelection, ScreenID::signup, ScreenID::tutorial})
    EXPECT_FALSE(ScreenID::renderable().contains(id)) << id.toStdString();
}

TEST(OnboardingFlowConfig, SortedScreensIsAStableSortByOrder) {
  OnboardingFlowConfig config;
  // Entries with the same order keep their place: a1 and a2 share 1 and stay in that sequence, as
  // do b1 and b2 with 2. The negative order is valid and puts z first.
  config.screens = {{"c", 3}, {"a1", 1}, {"b1", 2}, {"a2", 1}, {"b2", 2}, {"z", -1}};
  EXPECT_EQ(ids(config.sortedScreens()), (QStringList{"z", "a1", "a2", "b1", "b2", "c"}));
  EXPECT_EQ(ids(config.screens).first(), "c");  // the list itself is untouched
}

TEST(OnboardingFlowConfig, DecodesEveryField) {
  // The entries stay in document order (2, 1, 0), and the unknown screen id survives. Extra keys
  // are ignored, a null duration counts as absent, and the whole number 3 reads as 3.0.
  auto config = OnboardingFlowConfig::decode(json(R"({
    "version": 7, "experiment": "b",
    "screens": [
      {"id": "meetings", "order": 2, "is_required": false, "can_skip": true, "can_go_back": true,
       "minimum_duration": 1.5, "title": "ignored"},
      {"id": "unknown_screen", "order": 1, "is_required": true, "can_skip": false, "can_go_back": false,
       "minimum_duration": 3},
      {"id": "welcome", "order": 0, "is_required": true, "can_skip": false, "can_go_back": false,
       "minimum_duration": null}
    ]})"));
  ASSERT_TRUE(config.has_value()) << config.error().toStdString();
  EXPECT_EQ(config->version, 7);
  EXPECT_EQ(config->screens, (QList<Entry>{{"meetings", 2, false, true, true, 1.5},
                                           {"unknown_screen", 1, true, false, false, 3.0},
                                           {"welcome", 0, true, false, false, std::nullopt}}));
}

TEST(OnboardingFlowConfig, AnyDefectFailsTheWholeFlow) {
  const QByteArray entry =
      R"({"id": "welcome", "order": 1, "is_required": true, "can_skip": false, "can_go_back": false})";
  // Puts an intact entry before the changed one, so a reader that merely dropped bad entries would
  // still succeed and be caught. The text to replace must match exactly, spaces and commas
  // included; otherwise both entries stay good and the case fails.
  auto withEntry = [&](const QByteArray& from, const QByteArray& to) {
    QByteArray changed = entry;
    changed.replace(from, to);
    return R"({"version": 5, "screens": [)" + entry + "," + changed + "]}";
  };
  // The order 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. Text is
  // refused even when it spells a valid number or boolean, and so is a 1 where a boolean belongs.
  const std::pair<const char*, QByteArray> cases[] = {
      {"id missing", withEntry(R"("id": "welcome", )", "")},
      {"id not a string", withEntry(R"("welcome")", "1")},
      {"order missing", withEntry(R"("order": 1, )", "")},
      {"order as text", withEntry(R"("order": 1)", R"("order": "1")")},
      {"order with a fraction", withEntry(R"("order": 1)", R"("order": 1.5)")},
      {"order null", withEntry(R"("order": 1)", R"("order": null)")},
      {"order beyond 64 bits", withEntry(R"("order": 1)", R"("order": 9223372036854775808)")},
      {"is_required missing", withEntry(R"("is_required": true, )", "")},
      {"is_required as a number", withEntry(R"("is_required": true)", R"("is_required": 1)")},
      {"can_skip as text", withEntry(R"("can_skip": false)", R"("can_skip": "false")")},
      {"can_go_back missing", withEntry(R"(, "can_go_back": false)", "")},
      {"minimum_duration as text", withEntry(R"(false})", R"(false, "minimum_duration": "2"})")},
      {"entry not an object", R"({"version": 5, "screens": [)" + entry + R"(, "welcome"]})"},
      {"screens missing", R"({"version": 5})"},
      {"screens not an array", R"({"version": 5, "screens": {}})"},
      {"version missing", R"({"screens": []})"},
      {"version as text", R"({"version": "5", "screens": []})"},
  };
  for (const auto& [name, document] : cases) {
    SCOPED_TRACE(name);
    const QJsonObject object = QJsonDocument::fromJson(document).object();
    // A typing error in a fixture would parse to an empty object and be refused for the wrong
    // reason.
    ASSERT_FALSE(object.isEmpty()) << "fixture is not JSON";
    auto config = OnboardingFlowConfig::decode(object);
    ASSERT_FALSE(config.has_value());
    EXPECT_TRUE(config.error().startsWith("onboarding")) << config.error().toStdString();
  }
  // Values that are not objects, a string and then null, fail as well.
  EXPECT_FALSE(OnboardingFlowConfig::decode(QJsonValue("onboarding")).has_value());
  EXPECT_FALSE(OnboardingFlowConfig::decode(QJsonValue()).has_value());
}

TEST(OnboardingFlowConfig, AnEmptyScreenListIsReadAsSent) {
  // The loader decides what an empty flow means; the reader keeps it.
  auto config = OnboardingFlowConfig::decode(json(R"({"version": 2, "screens": []})"));
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->screens.isEmpty());
  EXPECT_EQ(config->version, 2);
}
