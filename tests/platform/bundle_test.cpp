/*
 * Checks how Bundle reads its Info.plist and finds files in its resources directory. Some tests
 * use the shared Bundle::main(), which works on the resources directory of the test environment,
 * while the test for odd files makes a bundle of its own for each case. A missing or unusable
 * value has to come out as no value or an empty one, not as an error.
 */
#include "zoved_test_paths.h"
#include "platform/base/bundle.h"

#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// The ASSERT leaves only this helper, so the calling test continues after a failed open.
void writeInfoPlist(const QString& dir, const QByteArray& xml) {
  QDir().mkpath(dir);
  QFile file(dir + "/Info.plist");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(xml);
}

QByteArray plist(const QByteArray& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

}  // namespace

TEST(Bundle, TheTestBundleCarriesTheApplicationsInfoPlist) {
  Bundle& bundle = Bundle::main();
  EXPECT_EQ(bundle.resourcesDir(), TestEnvironment::resourcesDir());
  EXPECT_EQ(bundle.bundleIdentifier(), "com.zoved.radodar");
  EXPECT_EQ(bundle.shortVersion(), "1.0.0");
  EXPECT_EQ(bundle.buildNumber(), "1");
  EXPECT_EQ(bundle.urlSchemes(), QStringList{"zoved"});

  ASSERT_TRUE(bundle.infoDictionary());
  // The schemes lie two levels down: a list of types, each a dictionary with its own list of
  // schemes. urlSchemes() gives them as one flat list.
  const QVariantList types = bundle.infoDictionary()->value("CFBundleURLTypes").toList();
  ASSERT_EQ(types.size(), 1);
  EXPECT_EQ(types[0].toMap().value("CFBundleURLSchemes").toList(), QVariantList{"zoved"});
  EXPECT_EQ(bundle.infoDictionary()->value("CFBundleExecutable").toString(), "zoved");
}

TEST(Bundle, PathForResourceFindsOnlyFiles) {
  const Bundle& bundle = Bundle::main();
  EXPECT_EQ(bundle.pathForResource("Info", "plist"), TestEnvironment::resourcesDir() + "/Info.plist");
  // With an empty extension no dot is added, so a whole file name can be passed as well.
  EXPECT_EQ(bundle.pathForResource("Info.plist", ""), TestEnvironment::resourcesDir() + "/Info.plist");
  EXPECT_FALSE(bundle.pathForResource("Config", "plist"));  // not written by this test
  // A directory of the wanted name exists here, and it still must not be found.
  QDir(TestEnvironment::resourcesDir()).mkpath("Models.bundle");
  EXPECT_FALSE(bundle.pathForResource("Models", "bundle"));

  TestEnvironment::writeConfigPlist({{"API_BASE_URL", "http://127.0.0.1:1"}});
  // The same bundle did not find this file a few lines above, so a lookup has to see files written
  // later.
  EXPECT_EQ(bundle.pathForResource("Config", "plist"), TestEnvironment::resourcesDir() + "/Config.plist");
}

TEST(Bundle, MissingOrOddInfoPlistsGiveNoValues) {
  const QString base = TestEnvironment::homeDir() + "/bundles/";
  struct Case {
    const char* name;
    std::optional<QByteArray> info;  // none: no file at all
  };
  // Values of the wrong type are not converted: the integer 5 does not become the identifier "5",
  // nor the real 1.5 the version "1.5".
  const Case cases[] = {
      {"missing", std::nullopt},
      {"not a plist", QByteArray("garbage")},
      {"array root", plist("<array><string>x</string></array>")},
      {"wrong types", plist("<dict><key>CFBundleIdentifier</key><integer>5</integer>"
                            "<key>CFBundleShortVersionString</key><real>1.5</real>"
                            "<key>CFBundleURLTypes</key><string>zoved</string></dict>")},
      {"empty identifier", plist("<dict><key>CFBundleIdentifier</key><string></string></dict>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = base + c.name;
    // Also makes the directory for the "missing" row, where only the plist is absent. The plist is
    // written before the Bundle is made.
    QDir().mkpath(dir);
    if (c.info) writeInfoPlist(dir, *c.info);
    Bundle bundle(dir);
    // An empty identifier counts as none, whereas missing versions are empty strings.
    EXPECT_FALSE(bundle.bundleIdentifier());
    EXPECT_EQ(bundle.shortVersion(), "");
    EXPECT_EQ(bundle.buildNumber(), "");
    EXPECT_TRUE(bundle.urlSchemes().isEmpty());
  }
}

TEST(Bundle, DefaultResourcesAreTheBuiltOnes) {
  // The two paths may be spelled differently, so links and ".." are resolved before they are
  // compared.
  EXPECT_EQ(QDir(Bundle::defaultResourcesDir()).canonicalPath(),
            QDir(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR)).canonicalPath());
}
