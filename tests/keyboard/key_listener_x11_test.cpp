// The listener on the real display: keys typed through XTest while another
// program's line edit has the focus.
#include "keyboard/key_listener.h"

#include "platform/key_code_map.h"
#include "tests/keyboard/key_events.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using TestKeys::Code::j;
using TestKeys::Code::k;

class Receiver {
 public:
  bool start() {
    process_.setProgram(QDir(ZOVED_TEST_HELPER_DIR).filePath("key_receiver_helper"));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
      while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
    });
    process_.start();
    return process_.waitForStarted(5000);
  }
  ~Receiver() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) process_.kill();
    process_.waitForFinished(1000);
  }
  std::optional<QString> firstLineStartingWith(const QString& prefix) const {
    for (const QString& line : lines_) {
      if (line.startsWith(prefix)) return line;
    }
    return std::nullopt;
  }
  bool has(const QString& line) const { return lines_.contains(line); }
  const QStringList& lines() const { return lines_; }

 private:
  QProcess process_;
  QStringList lines_;
};

class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  explicit operator bool() const { return display_ != nullptr; }
  void key(std::int64_t keyCode, bool press) {
    XTestFakeKeyEvent(display_, *KeyCodeMap::toX11(keyCode), press ? True : False, 0);
    XFlush(display_);
  }
  void focus(unsigned long window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

TEST(KeyListenerX11, BoundKeyNeverReachesTheFocusedApplication) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs the test session's X display";
  KeyListener listener;
  int presses = 0, releases = 0;
  listener.onFnKeyPressed = [&] { ++presses; };
  listener.onFnKeyReleased = [&] { ++releases; };
  listener.setCustomKey(j, 0);
  listener.startListening();
  ASSERT_TRUE(listener.isRunning());

  Receiver receiver;
  ASSERT_TRUE(receiver.start());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return receiver.firstLineStartingWith("shown ").has_value(); }));
  Keyboard keyboard;
  ASSERT_TRUE(keyboard);
  keyboard.focus(receiver.firstLineStartingWith("shown ")->section(' ', 1).toULong());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return receiver.has("focused"); }));

  keyboard.key(j, true);
  keyboard.key(j, true);  // held: the server repeats it
  keyboard.key(j, false);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return releases == 1; }));
  // An unbound key goes through, after everything typed before it.
  keyboard.key(k, true);
  keyboard.key(k, false);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return receiver.has("text k"); }));
  TestEnvironment::processEvents();

  EXPECT_EQ(presses, 1);
  EXPECT_EQ(releases, 1);
  const QString jCode = QString::number(*KeyCodeMap::toX11(j));
  for (const QString& line : receiver.lines()) {
    EXPECT_FALSE(line.startsWith("key ") && line.endsWith(" " + jCode)) << line.toStdString();
    EXPECT_FALSE(line.startsWith("text") && line.contains('j')) << line.toStdString();
  }
  EXPECT_TRUE(receiver.has("key press " + QString::number(*KeyCodeMap::toX11(k))));
  listener.shutdown();
}

TEST(KeyListenerX11, ModifierPushToTalkAndToggleFromRealEvents) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs the test session's X display";
  KeyListener listener;
  QStringList calls;
  listener.onFnKeyPressed = [&] { calls << "press"; };
  listener.onFnKeyReleased = [&] { calls << "release"; };
  listener.onStickyTriggered = [&] { calls << "handsFree"; };
  listener.startListening();  // defaults: Right Control, Control + Space
  ASSERT_TRUE(listener.isRunning());
  Keyboard keyboard;
  keyboard.key(TestKeys::Code::rightControl, true);
  keyboard.key(TestKeys::Code::space, true);
  keyboard.key(TestKeys::Code::space, false);
  keyboard.key(TestKeys::Code::rightControl, false);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return calls.size() == 3; }));
  TestEnvironment::processEvents();
  EXPECT_EQ(calls, (QStringList{"press", "handsFree", "release"}));
}

}  // namespace
