/*
 * Checks how the English spelling variant is chosen: a stored choice wins, and "auto" or no choice
 * falls back to the system region. Most tests write the stored key directly and read the result
 * through EnglishVariant. Those that depend on the region start this program again under another
 * locale and parse what the child prints. The last tests cover the picker's list and the network
 * requests that follow a selection.
 */
#include "core/english_variant.h"

#include "core/core_settings.h"
#include "core/remote_config.h"
#include "platform/base/user_defaults.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>


namespace {

const QString key = QStringLiteral("zoved.englishVariant");

// The system locale is read once per process, so each region is tried in a
// child run of this program with its own locale environment.
QString autoDetectedIdUnder(const QString& locale) {
  // The child keeps the rest of the environment, and only the locale variables are replaced.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // LANGUAGE is not overridden by LC_ALL, so a value inherited from the parent could still affect
  // the child's locale.
  for (const char* name : {"LANGUAGE", "LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LC_MEASUREMENT", "LC_MESSAGES",
                           "LC_COLLATE", "LC_CTYPE"})
    env.remove(name);
  env.insert("LC_ALL", locale);
  env.insert("LANG", locale);
  QProcess child;
  child.setProcessEnvironment(env);
  // The child test is disabled so that normal runs skip it, which is why the first flag is needed
  // beside the filter.
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=EnglishVariantChild.DISABLED_PrintAutoDetectedId"});
  // The bracketed texts are no variant ids, so a failed child shows up as a readable mismatch in
  // the caller's comparison.
  if (!child.waitForFinished(30000) || child.exitCode() != 0) return QStringLiteral("<child failed>");
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    // The test framework prints lines of its own, so the answer is found by its prefix. That
    // prefix has 14 characters: "auto-detected=british" gives "british".
    if (line.startsWith("auto-detected=")) return QString::fromUtf8(line.mid(14));
  }
  return QStringLiteral("<no answer>");
}

}  // namespace

TEST(EnglishVariant, RegionsWithBritishSpelling) {
  const QStringList british{"GB", "AU", "NZ", "IE", "IN", "ZA", "SG", "MY", "HK", "NG", "KE", "PK", "LK", "GH"};
  // Compared as whole sets, so a region added to the code but not listed here fails too.
  EXPECT_EQ(EnglishVariant::britishSpellingRegions(), QSet<QString>(british.begin(), british.end()));
  for (const QString& region : british) EXPECT_EQ(EnglishVariant::autoDetectedId(region), "british") << region.toStdString();
  // Codes match exactly: lower-case "gb" and the non-ISO "UK" count as unknown, and unknown or
  // empty regions get american.
  for (const QString region : {"US", "CA", "DE", "", "gb", "UK"})
    EXPECT_EQ(EnglishVariant::autoDetectedId(region), "american") << region.toStdString();
}

TEST(EnglishVariant, NoStoredChoiceMeansAutomatic) {
  EXPECT_EQ(EnglishVariant::selectedId(), "auto");
  // The expected value is computed, because it depends on the region of the machine running the
  // test.
  EXPECT_EQ(EnglishVariant::effectiveId(), EnglishVariant::autoDetectedId());
}

TEST(EnglishVariant, AStoredChoiceIsUsedAsStored) {
  // "canadian" is never the automatic result here, but a stored id is passed through unchanged.
  for (const QString stored : {"american", "british", "canadian"}) {
    UserDefaults::standard().setString(key, stored);
    EXPECT_EQ(EnglishVariant::selectedId(), stored);
    EXPECT_EQ(EnglishVariant::effectiveId(), stored);
  }
  UserDefaults::standard().setString(key, "auto");
  EXPECT_EQ(EnglishVariant::effectiveId(), EnglishVariant::autoDetectedId());
  UserDefaults::standard().remove(key);
  EXPECT_EQ(EnglishVariant::selectedId(), "auto");
}

TEST(EnglishVariant, AutomaticChoiceFollowsTheSystemRegion) {
  EXPECT_EQ(autoDetectedIdUnder("en_GB.UTF-8"), "british");
  EXPECT_EQ(autoDetectedIdUnder("en_IN.UTF-8"), "british");
  EXPECT_EQ(autoDetectedIdUnder("en_US.UTF-8"), "american");
  EXPECT_EQ(autoDetectedIdUnder("de_DE.UTF-8"), "american");
  EXPECT_EQ(autoDetectedIdUnder("C"), "american");  // no region at all
}

TEST(EnglishVariant, TheRegionsVariantWhenNothingIsStored) {
  EXPECT_EQ(autoDetectedIdUnder("en_GB.UTF-8"), "british");
  EXPECT_EQ(autoDetectedIdUnder("C"), "american");
}

TEST(EnglishVariant, PickerListsTheAutomaticEntryThenTheRemoteVariants) {
  // The variants are listed in an order that is not alphabetical, which shows that the picker
  // keeps the payload's order after its own automatic entry.
  CoreSettings::shared().setRemoteConfigPayload(R"({"smart_formatting":{"spelling_variants":[{"id":"canadian","label":"Canadian English"},{"id":"british","label":"British English"}]}})");
  const QList<SpellingVariantOption> expected{
      {"auto", "Automatic (from system region)"}, {"canadian", "Canadian English"}, {"british", "British English"}};
  EXPECT_EQ(EnglishVariant::pickerOptions(), expected);
}

TEST(EnglishVariant, SelectingStoresSendsTheEventAndRefreshesTheConfiguration) {
  TestService service;
  // Has to come before select(), whose requests are to reach this service.
  TestEnvironment::useTestService(service);
  // The stored configuration and the scripted answer carry the same flag, so the refresh does not
  // change it midway.
  CoreSettings::shared().setRemoteConfigPayload(R"({"flags":{"events.send_info":true}})");
  service.script("GET", "/zoved/config", ScriptedAnswer::json(200, R"({"flags":{"events.send_info":true}})"));

  EnglishVariant::select("british");
  // Checked without waiting: the choice must be stored by the time select() returns.
  EXPECT_EQ(UserDefaults::standard().string(key), "british");
  EXPECT_EQ(EnglishVariant::effectiveId(), "british");
  ASSERT_TRUE(TestEnvironment::waitUntil(
      [&] { return service.requestCount("/zoved/track-event") >= 1 && service.requestCount("/zoved/config") >= 1; }));
  // The wait ends at one request of each kind. Running the pending events gives a surplus one a
  // chance to appear before the exact counts below.
  TestEnvironment::processEvents();

  const auto events = service.requests("/zoved/track-event");
  ASSERT_EQ(events.size(), 1u);
  const QJsonObject body = QJsonDocument::fromJson(events[0].body).object();
  EXPECT_EQ(body.value("event_type").toString(), "english_variant_selected");
  // With an explicit choice both properties are equal; under "auto" the effective id would be the
  // detected one.
  EXPECT_EQ(body.value("properties").toObject(), (QJsonObject{{"pref", "british"}, {"effective", "british"}}));
  const auto fetches = service.requests("/zoved/config");
  ASSERT_EQ(fetches.size(), 1u);
  // The fetch must already name the new variant, so storing has to come before building the
  // request.
  EXPECT_TRUE(fetches[0].target.contains("variant=british")) << fetches[0].target.toStdString();
}

// Run only as the child of the test above.
TEST(EnglishVariantChild, DISABLED_PrintAutoDetectedId) {
  // The prefix and the line end are what autoDetectedIdUnder() parses, so both sides must change
  // together.
  printf("auto-detected=%s\n", qPrintable(EnglishVariant::autoDetectedId()));
}
