#include "platform/desktop_session.h"
#include "platform/wayland_focus.h"
#include "platform/wayland_tools.h"
#include "tests/support/test_environment.h"
#include "ui/settings/settings_view_model.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The test sway's config, with one line more while the test runs.
class SwayConfig {
 public:
  SwayConfig(QString path, QString socket) : path_(std::move(path)), socket_(std::move(socket)) {
    QFile file(path_);
    if (file.open(QIODevice::ReadOnly)) original_ = file.readAll();
  }
  ~SwayConfig() {
    if (changed_) write(original_);
  }
  bool include(const QString& file) {
    changed_ = true;
    return write(original_ + "include " + QFile::encodeName(file) + '\n');
  }

 private:
  bool write(const QByteArray& text) {
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) return false;
    file.close();
    return SwayFocusedWindow::request(socket_, 0, "reload").value_or("").contains("\"success\": true");
  }

  QString path_;
  QString socket_;
  QByteArray original_;
  bool changed_ = false;
};

}  // namespace

// The lines Settings offers for sway, put in sway's config as they are, run
// the program even from a folder whose name has spaces and quotes: the held
// binding's press and release, and a press binding.
TEST(SwayShortcutLines, TheLinesRunTheProgramFromAnyFolderInTheRealSway) {
  const QString swayDir = qEnvironmentVariable("ZOVED_TEST_SWAY_DIR");
  const QString socket = qEnvironmentVariable("ZOVED_TEST_SWAYSOCK");
  const QString display = qEnvironmentVariable("ZOVED_TEST_SWAY_WAYLAND_DISPLAY");
  if (swayDir.isEmpty() || socket.isEmpty() || !ToolRun::installed("wtype")) {
    GTEST_SKIP() << "needs the sway session of scripts/test and wtype";
  }
  const QString id = QUuid::createUuid().toString(QUuid::Id128);
  // The program stands in for zoved: it notes each command line it gets.
  const QString folder = QDir(swayDir).filePath("Zoved's apps " + id);
  const QString noted = QDir(swayDir).filePath("noted-" + id);
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
  const QString program = QDir(folder).filePath("zoved");
  {
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + QFile::encodeName(noted) + "\n");
  }
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

  QProcessEnvironment environment;
  environment.insert("WAYLAND_DISPLAY", display);
  environment.insert("SWAYSOCK", socket);
  const QString lines = SettingsViewModel::compositorShortcutLines(DesktopSession::detect(environment), program);
  const QString linesFile = QDir(swayDir).filePath("lines-" + id + ".conf");
  {
    QFile file(linesFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(lines.toUtf8() + '\n');
  }
  SwayConfig config(QDir(swayDir).filePath("config"), socket);
  ASSERT_TRUE(config.include(linesFile)) << lines.toStdString();

  const auto keys = [&](const QStringList& arguments) {
    QProcess wtype;
    wtype.setProcessEnvironment(environment);
    wtype.start("wtype", arguments);
    return wtype.waitForFinished(10000) && wtype.exitCode() == 0;
  };
  const auto notedLines = [&] {
    QFile file(noted);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };
  ASSERT_TRUE(keys({"-s", "200", "-M", "ctrl", "-M", "alt", "-P", "d", "-s", "300", "-p", "d", "-m", "alt", "-m", "ctrl"}));
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return notedLines() == "--dictation start\n--dictation stop\n"; }, 5s))
      << notedLines().toStdString() << "\n" << lines.toStdString();
  ASSERT_TRUE(keys({"-s", "200", "-M", "ctrl", "-M", "alt", "-k", "h", "-m", "alt", "-m", "ctrl"}));
  EXPECT_TRUE(TestEnvironment::waitUntil(
      [&] { return notedLines() == "--dictation start\n--dictation stop\n--hands-free toggle\n"; }, 5s))
      << notedLines().toStdString();
  QFile::remove(noted);
  QFile::remove(linesFile);
  QDir(folder).removeRecursively();
}
