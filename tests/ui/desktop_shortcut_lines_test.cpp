/*
 * Writes bindings into the config of a real sway, reloads it, and holds the lines, key names and
 * parsed bindings of the program against what sway then does. SwayConfig remembers the config's
 * first text and puts it back when it goes out of scope. Two tests place a shell script where the
 * program would be, press keys with wtype and poll the file to which the script appends its
 * arguments. The other one compares the key names in Settings, the onboarding practice and the
 * tray menu, before and after the bindings go. Each test skips when the environment variables of
 * the sway session are missing.
 */
#include "account/user_session_manager.h"
#include "app/status_bar_controller.h"
#include "keyboard/key_display_name.h"
#include "platform/desktop/application.h"
#include "platform/wayland/compositor_bindings.h"
#include "platform/desktop_session.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/base/notification_center.h"
#include "platform/wayland/wayland_focus.h"
#include "platform/wayland/wayland_tools.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/onboarding/dictation_action_card.h"
#include "ui/onboarding/dictation_test_state.h"
#include "ui/onboarding/onboarding_practice_views.h"
#include "ui/onboarding/onboarding_steps_panel.h"
#include "ui/onboarding/onboarding_screen.h"
#include "ui/settings/settings_view_model.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The test sway's config, with one line more while the test runs.
class SwayConfig {
 public:
  // The text is read once, here, and later writes start from it, so the object has to be made
  // before the test changes the file.
  SwayConfig(QString path, QString socket) : path_(std::move(path)), socket_(std::move(socket)) {
    QFile file(path_);
    if (file.open(QIODevice::ReadOnly)) original_ = file.readAll();
  }
  ~SwayConfig() {
    // Also runs when a failed ASSERT leaves the test early, so the next test finds the config as
    // it was. After restore() there is nothing left to undo.
    if (changed_) write(original_);
  }
  bool include(const QString& file) { return add("include " + QFile::encodeName(file) + '\n'); }
  // In the config itself: sway's GET_CONFIG answers with its text alone.
  bool add(const QByteArray& lines) {
    // Set before the write: a write that fails halfway or a refused reload still leaves a changed
    // file, which the destructor must put back.
    changed_ = true;
    // Builds on the original text, not on the file as it stands, so a second add() replaces the
    // lines of the first.
    return write(original_ + lines);
  }
  bool restore() {
    changed_ = false;
    return write(original_);
  }

 private:
  bool write(const QByteArray& text) {
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) return false;
    // Closed before the reload, because QFile buffers its writes and sway would otherwise read a
    // file that is not complete.
    file.close();
    // True needs sway's own word that the reload worked. No answer at all becomes empty text and
    // counts as a failure.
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
  // Goes into the names of the folder and files, so that what an earlier run left behind is not
  // taken for this run's.
  const QString id = QUuid::createUuid().toString(QUuid::Id128);
  // The program stands in for zoved: it notes each command line it gets.
  const QString folder = QDir(swayDir).filePath("Zoved's apps " + id);
  const QString noted = QDir(swayDir).filePath("noted-" + id);
  ASSERT_TRUE(QDir().mkpath(folder));
  // Group and others may enter the folder, and may read and run the script below, whatever the
  // umask gave them. The program can then be started from another account than the one that wrote
  // it.
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
  const QString program = QDir(folder).filePath("zoved");
  {
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // "$*" joins the arguments with spaces and >> appends, so each run adds one line, such as
    // "--dictation start", and the file keeps the order of the runs.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + QFile::encodeName(noted) + "\n");
  }
  QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

  // Starts empty rather than as a copy of the test's own environment, so detect() sees these two
  // variables and not the desktop the tests run on.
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
    // The file does not exist until the script has run once. That reads as empty text, so the
    // polling can begin at once.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };
  // Holds Ctrl and Alt, presses d, waits 300 ms and lets go of it. The press and the release are
  // separate events, so both of the held binding's lines run: start, then stop.
  ASSERT_TRUE(keys({"-s", "200", "-M", "ctrl", "-M", "alt", "-P", "d", "-s", "300", "-p", "d", "-m", "alt", "-m", "ctrl"}));
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return notedLines() == "--dictation start\n--dictation stop\n"; }, 5s))
      << notedLines().toStdString() << "\n" << lines.toStdString();
  ASSERT_TRUE(keys({"-s", "200", "-M", "ctrl", "-M", "alt", "-k", "h", "-m", "alt", "-m", "ctrl"}));
  // The file still has the two lines from before, so the expected text grows by one. Being an
  // exact match, it also shows that letting go of h runs nothing.
  EXPECT_TRUE(TestEnvironment::waitUntil(
      [&] { return notedLines() == "--dictation start\n--dictation stop\n--hands-free toggle\n"; }, 5s))
      << notedLines().toStdString();
  // The included file can go while the config still names it: the destructor of SwayConfig writes
  // the original text, which has no such include.
  QFile::remove(noted);
  QFile::remove(linesFile);
  QDir(folder).removeRecursively();
}

// The key the user bound to our command in sway's config is the one
// Settings, the practice and the tray menu name; once the config has none
// (read again as the user comes back to our windows), they say "the keys
// you bound", and the menu names no key (the listener's is not sway's).
TEST(SwayShortcutLines, TheKeyBoundInSwaysConfigIsTheOneTheWindowsName) {
  const QString swayDir = qEnvironmentVariable("ZOVED_TEST_SWAY_DIR");
  const QString socket = qEnvironmentVariable("ZOVED_TEST_SWAYSOCK");
  const QString display = qEnvironmentVariable("ZOVED_TEST_SWAY_WAYLAND_DISPLAY");
  if (swayDir.isEmpty() || socket.isEmpty() || !TestEnvironment::privateKeyringAvailable()) {
    GTEST_SKIP() << "needs the sway session and the keyring of scripts/test";
  }
  // With a bound portal the names would come from its triggers, not from sway's config.
  ASSERT_FALSE(GlobalShortcutsPortal::shared().isInUse()) << "sway has no shortcut portal";
  TestService service;
  TestEnvironment::useTestService(service);
  ASSERT_TRUE(StoredSession::store());  // the tray menu has its paste item
  StatusBarController tray;
  // Asks the tray for its items at each call, as the shortcut is expected to change during the
  // test.
  const auto pasteItem = [&] {
    for (const StatusMenuItem& item : tray.menuItems()) {
      if (item.title == "Paste Last Transcript") return item;
    }
    return StatusMenuItem{};
  };
  // In place before the view model and the practice view are made, so these find a sway session
  // from the start.
  ScopedEnv wayland("WAYLAND_DISPLAY", display.toUtf8());
  ScopedEnv sway("SWAYSOCK", socket.toUtf8());
  SwayConfig config(QDir(swayDir).filePath("config"), socket);
  // The program is named through a sway variable, which has to be resolved before a line can be
  // known as ours. F9 carries the start and stop of one shortcut, F10 the paste.
  ASSERT_TRUE(config.add("set $zoved zoved\n"
                         "bindsym --no-repeat Ctrl+F9 exec $zoved --dictation start\n"
                         "bindsym --release Ctrl+F9 exec $zoved --dictation stop\n"
                         "bindsym --no-repeat Ctrl+F10 exec $zoved --paste-last\n"));

  SettingsViewModel model;
  // The names come from sway with a delay. The two checks that follow do not wait, so those names
  // must arrive in the same reading.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return model.pushToTalkKeyName() == "Ctrl+F9"; }))
      << model.pushToTalkKeyName().toStdString();
  EXPECT_EQ(model.pasteLastTranscriptShortcutDisplay(), "Ctrl+F10");
  EXPECT_EQ(model.handsFreeKeyName(), KeyDisplayName::boundKeysWords) << "no line runs it";
  OnboardingPTTTestView practice(std::make_shared<OnboardingViewModel>());
  practice.show();
  EXPECT_TRUE(TestEnvironment::waitUntil(
      [&] { return practice.actionCard()->shownTitle() == "1. Hold Ctrl+F9 and start talking"; }))
      << practice.actionCard()->shownTitle().toStdString();
  EXPECT_EQ(practice.stepsPanel()->steps()[0].keyChip, "Ctrl+F9");
  EXPECT_EQ(pasteItem().shortcutText, "Ctrl+F10");
  // The tray shows sway's key as text alone; a key equivalent here would name the listener's
  // shortcut.
  EXPECT_TRUE(pasteItem().keyEquivalent.isEmpty());

  ASSERT_TRUE(config.restore());
  // Stands for the user coming back to our windows. The reload in restore() does not go through
  // the program, so this post is its cue to read the config again.
  NotificationCenter::defaultCenter().post(Application::didBecomeActiveNotification);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return model.pushToTalkKeyName() == KeyDisplayName::boundKeysWords; }))
      << model.pushToTalkKeyName().toStdString();
  EXPECT_EQ(model.pasteLastTranscriptShortcutDisplay(), KeyDisplayName::boundKeysWords);
  EXPECT_TRUE(TestEnvironment::waitUntil(
      [&] { return practice.actionCard()->shownTitle() == "1. Hold the keys you bound and start talking"; }))
      << practice.actionCard()->shownTitle().toStdString();
  EXPECT_EQ(practice.stepsPanel()->steps()[2].body, "Let go of the keys you bound, and your words appear on the screen.");
  EXPECT_TRUE(pasteItem().shortcutText.isEmpty());
  EXPECT_TRUE(pasteItem().keyEquivalent.isEmpty());
  UserSessionManager::shared().logout();
}

// The keys read from sway's loaded config are the ones that run the
// program in the real sway: commands in any case and a comment at the
// line's end run it; a key bound again later, or unbound, runs it no more
// and is not named.
TEST(SwayShortcutLines, TheKeysReadFromSwaysConfigAreTheOnesThatRunTheProgram) {
  const QString swayDir = qEnvironmentVariable("ZOVED_TEST_SWAY_DIR");
  const QString socket = qEnvironmentVariable("ZOVED_TEST_SWAYSOCK");
  const QString display = qEnvironmentVariable("ZOVED_TEST_SWAY_WAYLAND_DISPLAY");
  if (swayDir.isEmpty() || socket.isEmpty() || !ToolRun::installed("wtype")) {
    GTEST_SKIP() << "needs the sway session of scripts/test and wtype";
  }
  const QString id = QUuid::createUuid().toString(QUuid::Id128);
  const QString folder = QDir(swayDir).filePath("apps-" + id);
  const QString noted = QDir(swayDir).filePath("noted-" + id);
  ASSERT_TRUE(QDir().mkpath(folder));
  const auto everyoneReads = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
  QFile::setPermissions(folder, everyoneReads);
  const QString program = QDir(folder).filePath("zoved");
  {
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + QFile::encodeName(noted) + "\n");
  }
  QFile::setPermissions(program, everyoneReads);

  SwayConfig config(QDir(swayDir).filePath("config"), socket);
  // One line for each rule: F9 has commands in mixed case and a comment at its end and stays ours;
  // F10 is bound again as "Control+f10", the same chord in other words, and runs true; F11 is
  // unbound. One binding is left.
  ASSERT_TRUE(config.add("Set $zoved " + QFile::encodeName(program) +
                         "\n"
                         "BindSym Ctrl+F9 Exec $zoved --paste-last # the last transcript\n"
                         "bindsym Ctrl+F10 exec $zoved --meeting toggle\n"
                         "bindsym --no-repeat Control+f10 exec true\n"
                         "bindsym Ctrl+F11 exec $zoved --hands-free toggle\n"
                         "unbindsym Ctrl+F11\n"));
  const std::optional<QByteArray> answer = SwayFocusedWindow::request(socket, 9);
  ASSERT_TRUE(answer);
  // The keys of the hash are command names without their dashes, the values the chord as the
  // config writes it.
  EXPECT_EQ(CompositorBindings::swayBindings(QJsonDocument::fromJson(*answer).object().value("config").toString()),
            (QHash<QString, QString>{{"paste-last", "Ctrl+F9"}}));

  QProcessEnvironment environment;
  environment.insert("WAYLAND_DISPLAY", display);
  // Presses Ctrl with the key and reports whether wtype finished within 10 s with exit code 0, not
  // whether sway had a binding for it.
  const auto press = [&](const char* key) {
    QProcess wtype;
    wtype.setProcessEnvironment(environment);
    wtype.start("wtype", {"-s", "200", "-M", "ctrl", "-k", key, "-m", "ctrl"});
    return wtype.waitForFinished(10000) && wtype.exitCode() == 0;
  };
  const auto notedLines = [&] {
    QFile file(noted);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };
  // The keys that run nothing first: the one that runs the program marks
  // the end.
  ASSERT_TRUE(press("F10"));
  ASSERT_TRUE(press("F11"));
  ASSERT_TRUE(press("F9"));
  // The wait looks for the last key's line alone, so a line from F10 or F11 does not hold it up;
  // the exact comparison after it would then show that line.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return notedLines().contains("--paste-last"); }, 5s))
      << notedLines().toStdString();
  EXPECT_EQ(notedLines(), "--paste-last\n");
  QFile::remove(noted);
  QDir(folder).removeRecursively();
}
