/*
 * Feeds cached remote configuration through the loader and checks the resulting screen list. If
 * the section lacks the engine choice, unknown screens are dropped, the rest are sorted, that
 * screen is inserted and the result is numbered from 1; a section that already names it keeps its
 * order and numbers. Without a usable section the built-in flow is returned.
 */
#include "onboarding/onboarding_config_loader.h"

#include "core/core_settings.h"
#include "core/remote_config.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QJsonDocument>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

using Entry = OnboardingFlowConfig::ScreenEntry;

QStringList ids(const QList<Entry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.id;
  return out;
}

QList<qint64> orders(const QList<Entry>& entries) {
  QList<qint64> out;
  for (const auto& e : entries) out << e.order;
  return out;
}

// can_go_back must be there: an entry without it makes the whole section unusable, as the fallback
// test shows. The id goes in unescaped, so it must hold no quotes or backslashes.
QByteArray entryJson(const char* id, int order) {
  return QStringLiteral(R"({"id":"%1","order":%2,"is_required":true,"can_skip":false,"can_go_back":false})")
      .arg(QLatin1StringView(id))
      .arg(order)
      .toUtf8();
}

// A cached remote document whose onboarding section holds these screens.
QByteArray documentWith(std::initializer_list<std::pair<const char*, int>> screens, int version = 9) {
  QByteArray list;
  for (const auto& [id, order] : screens) {
    if (!list.isEmpty()) list += ',';
    list += entryJson(id, order);
  }
  return R"({"onboarding":{"version":)" + QByteArray::number(version) + R"(,"screens":[)" + list + "]}}";
}

// The flow from a cached remote document. The shared client reads its cache
// once, so each call stands up a client of its own, as a new launch would.
OnboardingFlowConfig loadFromCache(const QByteArray& document) {
  // The payload has to be stored before the client below is constructed, or the client would read
  // the previous cache.
  CoreSettings::shared().setRemoteConfigPayload(document);
  return OnboardingConfigLoader::loadConfig(RemoteConfig().payload().onboarding);
}

}  // namespace

TEST(OnboardingConfigLoader, WithoutAnyRemoteDocumentTheBuiltInFlowIsShown) {
  EXPECT_EQ(OnboardingConfigLoader::shared().loadConfig(), OnboardingFlowConfig::defaultConfig());
}

TEST(OnboardingConfigLoader, TheSharedLoaderReadsTheCachedRemoteDocument) {
  CoreSettings::shared().setRemoteConfigPayload(documentWith({{"welcome", 1}, {"setup", 2}}, 7));
  const auto config = OnboardingConfigLoader::shared().loadConfig();
  EXPECT_EQ(ids(config.screens), (QStringList{"welcome", "engine_selection", "setup"}));
  EXPECT_EQ(orders(config.screens), (QList<qint64>{1, 2, 3}));
  EXPECT_EQ(config.version, 7);
}

TEST(OnboardingConfigLoader, TheEngineChoiceIsInsertedIntoARemoteFlowThatLacksIt) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<const char*, int>> screens;
    QStringList expected;
  };
  // The new screen goes after user_info if present, else after welcome, else at the end. In the
  // second case the orders 7, 2, 9 sort to welcome, user_info, customize; the insertion makes four
  // screens, numbered 1 to 4.
  const Case cases[] = {
      {"after welcome", {{"welcome", 1}, {"setup", 2}}, {"welcome", "engine_selection", "setup"}},
      {"after user_info, sorted first",
       {{"user_info", 7}, {"welcome", 2}, {"customize", 9}},
       {"welcome", "user_info", "engine_selection", "customize"}},
      {"at the end", {{"setup", 1}, {"customize", 2}}, {"setup", "customize", "engine_selection"}},
      {"unknown ids dropped",
       {{"tutorial", 1}, {"welcome", 2}, {"setup", 3}},
       {"welcome", "engine_selection", "setup"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = loadFromCache(documentWith(c.screens));
    EXPECT_EQ(ids(config.screens), c.expected);
    QList<qint64> renumbered;
    for (qsizetype i = 1; i <= c.expected.size(); ++i) renumbered << i;
    EXPECT_EQ(orders(config.screens), renumbered);
    EXPECT_EQ(config.version, 9);
    // The payload says nothing about this screen, so its flags come from the loader: required,
    // with neither skip nor return.
    const Entry& engine = config.screens[c.expected.indexOf("engine_selection")];
    EXPECT_TRUE(engine.isRequired);
    EXPECT_FALSE(engine.canSkip);
    EXPECT_FALSE(engine.canGoBack);
    EXPECT_FALSE(engine.minimumDuration);
  }
}

TEST(OnboardingConfigLoader, AFlowNamingTheEngineChoiceIsTakenAsSent) {
  // The orders 5, 3, 1, 2 come back untouched and "setup" stays twice: the loader neither sorts
  // nor removes duplicates here. Sorting is left to the resolver.
  const auto config =
      loadFromCache(documentWith({{"setup", 5}, {"engine_selection", 3}, {"welcome", 1}, {"setup", 2}}));
  EXPECT_EQ(ids(config.screens), (QStringList{"setup", "engine_selection", "welcome", "setup"}));
  EXPECT_EQ(orders(config.screens), (QList<qint64>{5, 3, 1, 2}));
}

TEST(OnboardingConfigLoader, EqualOrdersKeepTheirListOrder) {
  // customize and setup share order 4, so a stable sort is needed to keep customize first; welcome
  // moves ahead with 1 and the engine choice follows it.
  const auto config = loadFromCache(documentWith({{"customize", 4}, {"setup", 4}, {"welcome", 1}}));
  EXPECT_EQ(ids(config.screens), (QStringList{"welcome", "engine_selection", "customize", "setup"}));
}

TEST(OnboardingConfigLoader, AnUnusableSectionFallsBackToTheBuiltInFlow) {
  {
    SCOPED_TRACE("an entry without can_go_back");
    // The first entry is valid, yet it is not salvaged: one incomplete entry discards the section.
    const QByteArray document =
        R"({"onboarding":{"version":9,"screens":[)" + entryJson("welcome", 1) +
        R"(,{"id":"setup","order":2,"is_required":true,"can_skip":false}]}})";
    EXPECT_EQ(loadFromCache(document), OnboardingFlowConfig::defaultConfig());
  }
  {
    SCOPED_TRACE("no renderable screen");
    LogCapture log;
    // Both ids are unknown to the loader, so nothing is left after filtering.
    EXPECT_EQ(loadFromCache(documentWith({{"tutorial", 1}, {"signup", 2}})), OnboardingFlowConfig::defaultConfig());
    const auto records = log.records();
    const QString expected = "Onboarding: payload had no renderable screens; using baked default.";
    const auto line = std::ranges::find(records, expected, &Log::Record::message);
    ASSERT_NE(line, records.end());
    EXPECT_EQ(line->level, Log::Level::Error);
    EXPECT_EQ(line->category, "OnboardingConfig");
  }
}
