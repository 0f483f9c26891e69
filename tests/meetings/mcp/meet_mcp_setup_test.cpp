#include "meetings/mcp/meet_mcp_setup.h"

#include "tests/support/scoped_env.h"
#include "tests/support/test_environment.h"
#include "zoved_test_paths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using MeetMCPSetup::App;

bool writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(content);
  file.close();
  return file.setPermissions(permissions);
}

const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner;

// What a POSIX shell makes of the text as one argument.
QString throughTheShell(const QString& quoted) {
  QProcess sh;
  sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' ") + quoted});
  sh.waitForFinished();
  return QString::fromUtf8(sh.readAllStandardOutput());
}

QString encodedQuery(const QUrl& url) { return url.query(QUrl::FullyEncoded); }

}  // namespace

TEST(MeetMCPSetupTest, QuotedPathsReachTheShellAsOneUnchangedArgument) {
  const QStringList paths{
      "/home/ann/bin/zoved-mcp",          "/home/ann/My Apps/zoved-mcp", "/home/o'neil/zoved-mcp",
      "/tmp/''/zoved-mcp",                "/tmp/$HOME/`id`/zoved-mcp",   "/tmp/a\\b;rm -rf x/zoved-mcp",
      "/tmp/line\nbreak/zoved-mcp",       "",
  };
  for (const QString& path : paths) {
    EXPECT_EQ(throughTheShell(MeetMCPSetup::shellQuoted(path)), path) << path.toStdString();
  }
  EXPECT_EQ(MeetMCPSetup::shellQuoted("/home/o'neil/zoved-mcp"), "'/home/o'\\''neil/zoved-mcp'");
}

TEST(MeetMCPSetupTest, CommandLinesSeparateNameAndPathAsEachClientExpects) {
  const MeetMCPSetup::Strings s = MeetMCPSetup::strings("/home/o'neil/bin/zoved-mcp", "com.zoved.radodar");
  EXPECT_EQ(s.serverName, "zoved");
  EXPECT_EQ(s.claudeCodeCommand(), "claude mcp add --scope user zoved -- '/home/o'\\''neil/bin/zoved-mcp'");
  EXPECT_EQ(s.geminiCommand(), "gemini mcp add zoved '/home/o'\\''neil/bin/zoved-mcp'");
}

TEST(MeetMCPSetupTest, TheClaudeDesktopSnippetIsSortedIndentedJsonWithSlashesUnescaped) {
  const MeetMCPSetup::Strings s = MeetMCPSetup::strings("/usr/bin/zoved-mcp", "com.zoved.radodar");
  EXPECT_EQ(s.claudeDesktopSnippet(),
            "{\n"
            "    \"mcpServers\": {\n"
            "        \"zoved\": {\n"
            "            \"command\": \"/usr/bin/zoved-mcp\"\n"
            "        }\n"
            "    }\n"
            "}\n");
  // A quote or backslash in the path stays readable JSON.
  const QString odd = "/tmp/a\"b\\c/zoved-mcp";
  const QJsonDocument parsed = QJsonDocument::fromJson(MeetMCPSetup::strings(odd, "x").claudeDesktopSnippet().toUtf8());
  EXPECT_EQ(parsed["mcpServers"]["zoved"]["command"].toString(), odd);
}

TEST(MeetMCPSetupTest, TheCursorLinkCarriesTheConfigAsFullyEncodedBase64) {
  const std::optional<QUrl> plainLink =
      MeetMCPSetup::strings("/usr/bin/zoved-mcp", "com.zoved.radodar").cursorInstallURL();
  ASSERT_TRUE(plainLink.has_value());
  EXPECT_EQ(plainLink->toString(QUrl::FullyEncoded),
            "cursor://anysphere.cursor-deeplink/mcp/install?name=zoved"
            "&config=eyJjb21tYW5kIjoiL3Vzci9iaW4vem92ZWQtbWNwIn0%3D");

  // This path's Base64 holds "+", "/" and "=": none may stay unencoded.
  const QString path = "/o/>>>/\?\?\?/zoved-mcp";
  const std::optional<QUrl> link = MeetMCPSetup::strings(path, "com.zoved.radodar").cursorInstallURL();
  ASSERT_TRUE(link.has_value());
  const QString query = encodedQuery(*link);
  const QString config = query.mid(query.indexOf("&config=") + 8);
  EXPECT_EQ(config, "eyJjb21tYW5kIjoiL28vPj4%2BLz8%2FPy96b3ZlZC1tY3AifQ%3D%3D");
  const QByteArray json = QByteArray::fromBase64(QUrl::fromPercentEncoding(config.toUtf8()).toUtf8());
  EXPECT_EQ(json, R"({"command":"/o/>>>/???/zoved-mcp"})");
}

TEST(MeetMCPSetupTest, TheRaycastLinkQueryIsTheWholeEncodedConfig) {
  const std::optional<QUrl> link =
      MeetMCPSetup::strings("/usr/bin/zoved-mcp", "com.zoved.radodar").raycastInstallURL();
  ASSERT_TRUE(link.has_value());
  const QString text = link->toString(QUrl::FullyEncoded);
  ASSERT_TRUE(text.startsWith("raycast://mcp/install?")) << text.toStdString();
  const QString query = encodedQuery(*link);
  for (const QChar c : QStringLiteral("{}\":,/ ")) EXPECT_FALSE(query.contains(c)) << QString(c).toStdString();
  EXPECT_EQ(QUrl::fromPercentEncoding(query.toUtf8()),
            R"({"command":"/usr/bin/zoved-mcp","name":"zoved","type":"stdio"})");
}

TEST(MeetMCPSetupTest, ADevelopmentCopyIsZovedDevEverywhere) {
  const MeetMCPSetup::Strings s = MeetMCPSetup::strings("/usr/bin/zoved-mcp", "com.zoved.radodar.dev");
  EXPECT_EQ(s.serverName, "zoved-dev");
  EXPECT_TRUE(s.claudeCodeCommand().contains(" zoved-dev -- "));
  EXPECT_TRUE(s.geminiCommand().contains(" zoved-dev '"));
  EXPECT_TRUE(s.claudeDesktopSnippet().contains("\"zoved-dev\""));
  EXPECT_EQ(QUrlQuery(*s.cursorInstallURL()).queryItemValue("name"), "zoved-dev");
  EXPECT_TRUE(QUrl::fromPercentEncoding(encodedQuery(*s.raycastInstallURL()).toUtf8()).contains("\"name\":\"zoved-dev\""));
  // Only ".dev" at the very end marks a development copy.
  EXPECT_EQ(MeetMCPSetup::strings("p", "com.zoved.dev.radodar").serverName, "zoved");
}

TEST(MeetMCPSetupTest, TheExtensionPackageIsFoundOnlyUnderThisCopysServerName) {
  QTemporaryDir resources;
  const QString dir = resources.path();
  EXPECT_FALSE(MeetMCPSetup::bundleURL(dir, "com.zoved.radodar").has_value());

  ASSERT_TRUE(writeFile(dir + "/zoved.mcpb", "zip", plain));
  EXPECT_EQ(MeetMCPSetup::bundleURL(dir, "com.zoved.radodar"), dir + "/zoved.mcpb");
  EXPECT_FALSE(MeetMCPSetup::bundleURL(dir, "com.zoved.radodar.dev").has_value());

  ASSERT_TRUE(QDir().mkpath(dir + "/zoved-dev.mcpb"));  // a folder is no package
  EXPECT_FALSE(MeetMCPSetup::bundleURL(dir, "com.zoved.radodar.dev").has_value());
}

TEST(MeetMCPSetupTest, ToolsAreFoundOnlyAsExecutablesInTheListedFoldersInOrder) {
  const QString home = TestEnvironment::homeDir();
  const QString tool = "zoved-test-cli";
  ASSERT_EQ(MeetMCPSetup::cliDirectories().size(), 5);
  EXPECT_EQ(MeetMCPSetup::cliDirectories().at(1), "/home/linuxbrew/.linuxbrew/bin");

  // Only on the search path: not found.
  QTemporaryDir elsewhere;
  ASSERT_TRUE(writeFile(elsewhere.path() + "/" + tool, "#!/bin/sh\n", executable));
  ScopedEnv path("PATH", (elsewhere.path() + ":" + qEnvironmentVariable("PATH")).toUtf8());
  EXPECT_FALSE(MeetMCPSetup::cliPath(tool).has_value());

  // The last folder alone; then an earlier one wins.
  ASSERT_TRUE(writeFile(home + "/.bun/bin/" + tool, "#!/bin/sh\n", executable));
  EXPECT_EQ(MeetMCPSetup::cliPath(tool), home + "/.bun/bin/" + tool);
  ASSERT_TRUE(writeFile(home + "/.npm-global/bin/" + tool, "#!/bin/sh\n", executable));
  EXPECT_EQ(MeetMCPSetup::cliPath(tool), home + "/.npm-global/bin/" + tool);

  // In the first folder but not executable, or a folder: passed over.
  ASSERT_TRUE(writeFile(home + "/.local/bin/" + tool, "#!/bin/sh\n", plain));
  EXPECT_EQ(MeetMCPSetup::cliPath(tool), home + "/.npm-global/bin/" + tool);
  QFile::remove(home + "/.local/bin/" + tool);
  ASSERT_TRUE(QDir().mkpath(home + "/.local/bin/" + tool));
  EXPECT_EQ(MeetMCPSetup::cliPath(tool), home + "/.npm-global/bin/" + tool);

  // "~" is this user's home folder.
  ScopedEnv otherHome("HOME", elsewhere.path().toUtf8());
  EXPECT_FALSE(MeetMCPSetup::cliPath(tool).has_value());
}

TEST(MeetMCPSetupTest, ApplicationsAreInstalledWhenADesktopEntryNamesThem) {
  QTemporaryDir systemData;
  ScopedEnv dataDirs("XDG_DATA_DIRS", systemData.path().toUtf8());
  const QString userApps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
  const QString systemApps = systemData.path() + "/applications";

  for (const App app : MeetMCPSetup::allCases()) {
    if (MeetMCPSetup::bundleID(app)) {
      EXPECT_FALSE(MeetMCPSetup::isInstalled(app)) << MeetMCPSetup::rawValue(app).toStdString();
    }
  }
  EXPECT_FALSE(MeetMCPSetup::claudeDesktopURL().has_value());

  // By an alias of the canonical identifier, in either data folder.
  ASSERT_TRUE(writeFile(userApps + "/cursor.desktop", "[Desktop Entry]\n", plain));
  ASSERT_TRUE(writeFile(systemApps + "/claude-desktop.desktop", "[Desktop Entry]\n", plain));
  // By the canonical identifier itself, in any letter case.
  ASSERT_TRUE(writeFile(systemApps + "/COM.OpenAI.Chat.desktop", "[Desktop Entry]\n", plain));
  EXPECT_TRUE(MeetMCPSetup::isInstalled(App::cursor));
  EXPECT_TRUE(MeetMCPSetup::isInstalled(App::claudeDesktop));
  EXPECT_TRUE(MeetMCPSetup::isInstalled(App::chatgpt));
  EXPECT_FALSE(MeetMCPSetup::isInstalled(App::raycast));
  EXPECT_EQ(MeetMCPSetup::claudeDesktopURL(), systemApps + "/claude-desktop.desktop");

  // The user's own entry comes first.
  ASSERT_TRUE(writeFile(userApps + "/claude-desktop.desktop", "[Desktop Entry]\n", plain));
  EXPECT_EQ(MeetMCPSetup::claudeDesktopURL(), userApps + "/claude-desktop.desktop");
}

TEST(MeetMCPSetupTest, CommandLineClientsAreInstalledWhenTheirToolIsFound) {
  const QString home = TestEnvironment::homeDir();
  const bool claudeElsewhere = MeetMCPSetup::cliPath("claude").has_value();
  if (claudeElsewhere) GTEST_SKIP() << "a claude tool is installed system-wide here";
  EXPECT_FALSE(MeetMCPSetup::isInstalled(App::claudeCode));
  ASSERT_TRUE(writeFile(home + "/.local/bin/claude", "#!/bin/sh\n", executable));
  EXPECT_TRUE(MeetMCPSetup::isInstalled(App::claudeCode));
  EXPECT_EQ(MeetMCPSetup::isInstalled(App::gemini), MeetMCPSetup::cliPath("gemini").has_value());
}

TEST(MeetMCPSetupTest, RawValuesRoundTripAndEachAppHasExactlyOneWayToBeFound) {
  for (const App app : MeetMCPSetup::allCases()) {
    EXPECT_EQ(MeetMCPSetup::appFromRawValue(MeetMCPSetup::rawValue(app)), app);
    EXPECT_NE(MeetMCPSetup::bundleID(app).has_value(), MeetMCPSetup::cliName(app).has_value());
  }
  EXPECT_FALSE(MeetMCPSetup::appFromRawValue("Cursor").has_value());
}

TEST(MeetMCPSetupTest, TheShippedPackageRegistersTheHelperBesideTheProgram) {
  const std::optional<QString> package = MeetMCPSetup::bundleURL(QStringLiteral(ZOVED_BUILD_RESOURCES_DIR), "com.zoved.radodar");
  ASSERT_TRUE(package.has_value());
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), *package, QStringLiteral("manifest.json")});
  ASSERT_TRUE(unzip.waitForFinished());
  const QJsonDocument manifest = QJsonDocument::fromJson(unzip.readAllStandardOutput());
  ASSERT_TRUE(manifest.isObject());
  const QString helper = QFileInfo(QStringLiteral(ZOVED_PROGRAM_PATH)).absolutePath() + "/zoved-mcp";
  EXPECT_EQ(manifest["server"]["mcp_config"]["command"].toString(), helper);
  EXPECT_EQ(manifest["name"].toString(), "zoved");
}
