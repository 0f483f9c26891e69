#include "context/editor_integration_manager.h"

#include "tests/support/fake_editor_cli.h"
#include "zoved_test_paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString packedExtension = QStringLiteral(ZOVED_BUILD_RESOURCES_DIR "/ZovedContext.vsix");

QString sourceExtensionVersion() {
  QFile manifest(QStringLiteral(ZOVED_SOURCE_DIR "/editor-extension/package.json"));
  if (!manifest.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(manifest.readAll()).object().value(QStringLiteral("version")).toString();
}

IDEIntegrationManager::Locations onlyFakes(const FakeEditorTools& tools,
                                           std::optional<QString> vsix = packedExtension) {
  IDEIntegrationManager::Locations locations;
  locations.searchPath = tools.binDir();
  locations.home = tools.home();
  locations.systemPlaces = false;
  locations.vsixPath = std::move(vsix);
  return locations;
}

QStringList names(const std::vector<IDEIntegrationManager::Detected>& detected) {
  QStringList out;
  for (const auto& pair : detected) out.append(pair.editor.name);
  return out;
}

IDEIntegrationManager::InstallResults install(const IDEIntegrationManager& manager,
                                              std::vector<IDEIntegrationManager::Detected> targets, bool* synchronous) {
  std::optional<IDEIntegrationManager::InstallResults> results;
  int calls = 0;
  manager.installVSIX(std::move(targets), [&](IDEIntegrationManager::InstallResults r) {
    ++calls;
    results = std::move(r);
  });
  if (synchronous) *synchronous = results.has_value();
  EXPECT_TRUE(QTest::qWaitFor([&] { return results.has_value(); }, 20000));
  QTest::qWait(50);
  EXPECT_EQ(calls, 1);
  return results.value_or(IDEIntegrationManager::InstallResults{});
}

}  // namespace

TEST(EditorIntegrationManager, DetectsWorkingToolsInTableOrderOncePerRealPath) {
  FakeEditorTools tools;
  EXPECT_TRUE(IDEIntegrationManager(onlyFakes(tools)).detectInstalledEditors().empty());

  tools.add(QStringLiteral("codium"));
  tools.add(QStringLiteral("code"));
  // Windsurf's link to the same program is VS Code again, not a second
  // editor; Trae's tool does not answer "--version".
  tools.link(QStringLiteral("windsurf"), QStringLiteral("code"));
  tools.add(QStringLiteral("trae"));
  tools.setVersionExitCode(QStringLiteral("trae"), 1);

  const auto detected = IDEIntegrationManager(onlyFakes(tools)).detectInstalledEditors();
  EXPECT_EQ(names(detected), (QStringList{"Visual Studio Code", "VSCodium"}));
  ASSERT_EQ(detected.size(), 2U);
  EXPECT_EQ(detected[0].binary, tools.path(QStringLiteral("code")));
  EXPECT_EQ(detected[1].binary, tools.path(QStringLiteral("codium")));
}

TEST(EditorIntegrationManager, FindsToolsInTheUsersLocalBin) {
  FakeEditorTools tools;
  QDir(tools.home()).mkpath(QStringLiteral(".local/bin"));
  const QString tool = tools.add(QStringLiteral("cursor"));
  QFile::rename(tool, tools.home() + QStringLiteral("/.local/bin/cursor"));
  // Its log and state folders are relative to the tool's folder.
  QDir(tools.home()).mkpath(QStringLiteral(".local/log"));
  IDEIntegrationManager::Locations locations = onlyFakes(tools);
  locations.searchPath.clear();
  const auto detected = IDEIntegrationManager(locations).detectInstalledEditors();
  EXPECT_EQ(names(detected), QStringList{"Cursor"});
}

TEST(EditorIntegrationManager, ReadsTheInstalledVersionFromTheListing) {
  struct Case {
    const char* listing;
    std::optional<QString> version;
  };
  const Case cases[] = {
      {"ms-python.python@2024.1.0\nZOVED.Zoved-Context@0.3.1\n", QStringLiteral("0.3.1")},
      {"zoved.zoved-context\n  zoved.zoved-context@0.2.0  \n", QStringLiteral("0.2.0")},
      {"ms-python.python@2024.1.0\n", std::nullopt},
      {"", std::nullopt},
  };
  FakeEditorTools tools;
  const QString code = tools.add(QStringLiteral("code"));
  const IDEIntegrationManager manager(onlyFakes(tools));
  for (const Case& c : cases) {
    tools.setExtensions(QStringLiteral("code"), QString::fromUtf8(c.listing));
    EXPECT_EQ(manager.installedExtensionVersion(code), c.version) << c.listing;
  }
  EXPECT_EQ(tools.calls(QStringLiteral("code")).last(),
            (QStringList{"--list-extensions", "--show-versions"}));
  EXPECT_EQ(manager.installedExtensionVersion(tools.path(QStringLiteral("missing"))), std::nullopt);
}

TEST(EditorIntegrationManager, OrdersVersionsNumerically) {
  struct Case {
    const char* a;
    const char* b;
    bool older;
  };
  const Case cases[] = {
      {"0.3.1", "0.3.10", true}, {"0.4", "0.3.10", false}, {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false},
      {"1.0.0-beta", "1.0.0", false}, {"1.0", "1.0.1", true}, {"2", "10", true}, {"x.1", "0.2", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IDEIntegrationManager::isVersionOlder(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.older)
        << c.a << " vs " << c.b;
  }
}

TEST(EditorIntegrationManager, ThePackedExtensionIsAVsixWithItsVersion) {
  FakeEditorTools tools;
  const IDEIntegrationManager manager(onlyFakes(tools));
  ASSERT_TRUE(manager.bundledVSIXPath().has_value());
  EXPECT_EQ(manager.bundledVSIXVersion(), sourceExtensionVersion());

  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), packedExtension});
  ASSERT_TRUE(unzip.waitForFinished());
  const QStringList entries = QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  for (const char* entry : {"extension.vsixmanifest", "[Content_Types].xml", "extension/package.json",
                            "extension/extension.js"}) {
    EXPECT_TRUE(entries.contains(QString::fromLatin1(entry))) << entry;
  }

  EXPECT_EQ(IDEIntegrationManager(onlyFakes(tools, tools.path(QStringLiteral("none.vsix")))).bundledVSIXPath(),
            std::nullopt);
  QTemporaryDir dir;
  QFile notZip(dir.filePath(QStringLiteral("broken.vsix")));
  ASSERT_TRUE(notZip.open(QIODevice::WriteOnly));
  notZip.write("not a zip");
  notZip.close();
  EXPECT_EQ(IDEIntegrationManager(onlyFakes(tools, notZip.fileName())).bundledVSIXVersion(), std::nullopt);
}

TEST(EditorIntegrationManager, SelectsEditorsLackingTheExtensionOrOlderNeverNewer) {
  const QString bundled = sourceExtensionVersion();
  FakeEditorTools tools;
  tools.add(QStringLiteral("cursor"));                                           // lacks it
  tools.add(QStringLiteral("code"), QStringLiteral("zoved.zoved-context@0.0.1"));  // older
  tools.add(QStringLiteral("codium"), QStringLiteral("zoved.zoved-context@99.0.0"));  // newer
  tools.add(QStringLiteral("code-insiders"), QStringLiteral("zoved.zoved-context@") + bundled);  // same
  EXPECT_EQ(names(IDEIntegrationManager(onlyFakes(tools)).editorsNeedingInstall()),
            (QStringList{"Cursor", "Visual Studio Code"}));

  // Without a readable package version only editors lacking it qualify.
  QTemporaryDir dir;
  QFile notZip(dir.filePath(QStringLiteral("broken.vsix")));
  ASSERT_TRUE(notZip.open(QIODevice::WriteOnly));
  notZip.close();
  EXPECT_EQ(names(IDEIntegrationManager(onlyFakes(tools, notZip.fileName())).editorsNeedingInstall()),
            QStringList{"Cursor"});
}

TEST(EditorIntegrationManager, InstallsThePackageThroughEachToolInParallel) {
  FakeEditorTools tools;
  tools.add(QStringLiteral("code"));
  tools.add(QStringLiteral("codium"));
  tools.setInstallExitCode(QStringLiteral("codium"), 3);
  const IDEIntegrationManager manager(onlyFakes(tools));
  bool synchronous = true;
  const auto results = install(manager, manager.detectInstalledEditors(), &synchronous);
  EXPECT_FALSE(synchronous);
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].name, QStringLiteral("Visual Studio Code"));
  EXPECT_TRUE(results[0].installed);
  EXPECT_EQ(results[1].name, QStringLiteral("VSCodium"));
  EXPECT_FALSE(results[1].installed);
  const QStringList expected{"--install-extension", packedExtension, "--force"};
  EXPECT_EQ(tools.installCalls(QStringLiteral("code")), QList<QStringList>{expected});
  EXPECT_EQ(tools.installCalls(QStringLiteral("codium")), QList<QStringList>{expected});

  // Two editors sharing one tool both install under their own names.
  const auto code = manager.detectInstalledEditors().front();
  auto other = code;
  other.editor.name = QStringLiteral("Windsurf");
  const auto shared = install(manager, {code, other}, nullptr);
  ASSERT_EQ(shared.size(), 2U);
  EXPECT_TRUE(shared[0].installed && shared[1].installed);
  EXPECT_EQ(shared[1].name, QStringLiteral("Windsurf"));
}

TEST(EditorIntegrationManager, NothingToInstallCompletesLaterWithNoResults) {
  FakeEditorTools tools;
  tools.add(QStringLiteral("code"));
  bool synchronous = true;
  EXPECT_TRUE(install(IDEIntegrationManager(onlyFakes(tools)), {}, &synchronous).empty());
  EXPECT_FALSE(synchronous);

  const IDEIntegrationManager withoutPackage(onlyFakes(tools, tools.path(QStringLiteral("none.vsix"))));
  EXPECT_TRUE(install(withoutPackage, withoutPackage.detectInstalledEditors(), &synchronous).empty());
  EXPECT_FALSE(synchronous);
  EXPECT_TRUE(tools.installCalls(QStringLiteral("code")).isEmpty());
}

TEST(EditorIntegrationManager, AToolThatHangsIsGivenUp) {
  FakeEditorTools tools;
  QFile hanging(tools.path(QStringLiteral("code")));
  ASSERT_TRUE(hanging.open(QIODevice::WriteOnly));
  hanging.write("#!/bin/sh\nexec sleep 30\n");
  hanging.close();
  hanging.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  IDEIntegrationManager::Locations locations = onlyFakes(tools);
  locations.toolTimeoutMs = 300;
  EXPECT_TRUE(IDEIntegrationManager(locations).detectInstalledEditors().empty());
}
