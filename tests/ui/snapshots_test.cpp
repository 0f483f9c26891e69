/*
 * Runs the snapshot program as a separate process and judges it by its exit code, its printed
 * scene list and the PNG files it writes. The names and sizes from --list serve as the expectation
 * for the full render, so a new scene is covered without a change here.
 */
#include "tests/support/qt_printers.h"
#include "zoved_test_paths.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

struct Run {
  // Stays -1 when the program fails to start, hangs or crashes, so a comparison with either 0 or 1
  // fails in those cases.
  int exitCode = -1;
  QString out;
};

Run runSnapshots(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(ZOVED_SNAPSHOTS_PATH), arguments);
  // Only a guard against a hang: every scene under the sanitizers takes minutes.
  if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit) return {};
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

// Scene name to logical size, from --list.
std::map<QString, QSize> listedScenes(const QStringList& filters = {}) {
  const Run run = runSnapshots(QStringList{QStringLiteral("--list")} + filters);
  EXPECT_EQ(run.exitCode, 0);
  std::map<QString, QSize> scenes;
  // A row such as "kit-tokens 320x200" yields the name, 320 and 200.
  static const QRegularExpression line(QStringLiteral("^(\\S+) (\\d+)x(\\d+)$"));
  for (const QString& row : run.out.split(u'\n', Qt::SkipEmptyParts)) {
    const auto match = line.match(row);
    EXPECT_TRUE(match.hasMatch()) << row.toStdString();
    // A malformed row has already failed the test above; skipping it lets the remaining rows still
    // be read.
    if (match.hasMatch()) scenes[match.captured(1)] = {match.captured(2).toInt(), match.captured(3).toInt()};
  }
  return scenes;
}

TEST(Snapshots, RendersEverySceneInBothAppearancesAtTwiceItsSize) {
  const auto scenes = listedScenes();
  ASSERT_TRUE(scenes.contains(QStringLiteral("kit-tokens")));
  ASSERT_TRUE(scenes.contains(QStringLiteral("kit-paste-safe-fields")));

  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  // A folder that does not exist yet is created.
  const QString folder = out.filePath(QStringLiteral("nested/snapshots"));
  ASSERT_EQ(runSnapshots({QStringLiteral("--out"), folder}).exitCode, 0);

  QStringList expected;
  for (const auto& [name, size] : scenes) {
    ASSERT_FALSE(size.isEmpty()) << name.toStdString();
    for (const char* appearance : {"light", "dark"}) {
      const QString file = QStringLiteral("%1-%2.png").arg(name, QLatin1String(appearance));
      expected << file;
      const QImage image(QDir(folder).filePath(file));
      ASSERT_FALSE(image.isNull()) << file.toStdString();
      // The listed size is logical: a 320x200 scene must give an image of 640x400 pixels.
      EXPECT_EQ(image.size(), size * 2) << file.toStdString();
    }
  }
  // The loop adds light before dark, while the folder listing is sorted by name, so the expected
  // names are sorted too. Comparing full lists also catches files that belong to no listed scene.
  expected.sort();
  EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
}

TEST(Snapshots, FiltersChooseTheScenes) {
  const auto listed = listedScenes({QStringLiteral("kit-tok*")});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed.contains(QStringLiteral("kit-tokens")));

  QTemporaryDir out;
  ASSERT_EQ(runSnapshots({QStringLiteral("--out"), out.path(), QStringLiteral("kit-tokens")}).exitCode, 0);
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files, QDir::Name),
            (QStringList{QStringLiteral("kit-tokens-dark.png"), QStringLiteral("kit-tokens-light.png")}));

  // A name that matches nothing is an error, not an empty run.
  EXPECT_EQ(runSnapshots({QStringLiteral("--out"), out.path(), QStringLiteral("no-such-scene")}).exitCode, 1);
}

}  // namespace
