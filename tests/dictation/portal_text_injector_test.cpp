#include "dictation/text_injector.h"
#include "platform/base/shared_instances.h"
#include "platform/pasteboard.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/portal/remote_desktop_keys.h"
#include "platform/synthetic_keys.h"
#include "tests/support/fake_input_portal.h"
#include "tests/support/test_environment.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

void spin(std::chrono::milliseconds duration) { TestEnvironment::waitUntil([] { return false; }, duration); }

QString clipboardText() { return QGuiApplication::clipboard()->text(); }

// 0.1 s, so that a restore that should not come would have come.
constexpr std::chrono::microseconds shortRestoreDelay{100000};

// Insertion on KDE Plasma and GNOME: the paste chord through the
// RemoteDesktop portal (the fake one), the clipboard of the test display.
class PortalTextInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the test display (scripts/test)";
  }

  // A started keyboard session against `fake`, its keys the shared ones.
  void usePortal(const FakeInputPortal& fake) {
    ASSERT_TRUE(fake.isRegistered());
    RemoteDesktopSession& session = SharedInstances::install(std::make_unique<RemoteDesktopSession>());
    session.start();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return session.state() == RemoteDesktopSession::State::started; }));
    SharedInstances::install<SyntheticKeys>(
        std::make_unique<RemoteDesktopKeys>(session, GlobalShortcutsPortal::shared()));
  }

  TextInjector::Result inserted(const QString& text, std::chrono::microseconds restoreDelay) {
    return QCoro::waitFor(injector.insertText(text, restoreDelay));
  }

  TextInjector injector;
};

// Refuses every write, so the text is typed.
class RefusingPasteboard : public Pasteboard {
 public:
  PasteboardSnapshot snapshot() override { return {}; }
  bool writeString(const QString&) override { return false; }
  void write(const PasteboardSnapshot&) override {}
  quint64 changeCount() const override { return 0; }
};

}  // namespace

// The portal's answers decide: a key it fails, or leaves unanswered past
// its 2 s, is no paste. The text stays on the clipboard (nothing restored
// over it) and the user is told.
TEST_F(PortalTextInjectorTest, AKeyThePortalFailsOrLeavesUnansweredLeavesTheTextOnTheClipboard) {
  const struct {
    const char* name;
    FakeInputPortal::Script script;
    bool failKeys;
  } cases[] = {
      {"failed", {}, true},
      {"unanswered", {.answerDelays = {{"NotifyKeyboardKeysym", FakeInputPortal::never}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInputPortal fake(c.script);
    usePortal(fake);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (c.failKeys) fake.failKeysOfLastSession();
    ASSERT_TRUE(Pasteboard::shared().writeString("the user's copy"));
    LogCapture logs;
    EXPECT_EQ(inserted("Dictated.", shortRestoreDelay), (TextInjector::Result{false, "paste_keys_failed"}));
    EXPECT_EQ(fake.calls().count("NotifyKeyboardKeysym"), 4);
    EXPECT_FALSE(logs.contains("Inserted")) << logs.allText().toStdString();
    spin(400ms);
    EXPECT_EQ(clipboardText(), "Dictated.") << "left where the user can paste it";
  }
}

// Paste-last fires on its shortcut's press: the chord waits for the
// desktop's Deactivated without holding the window's thread (a 10 ms timer
// keeps firing, and the user lets go only after twenty of its ticks), the
// release lets the keys go, and the user's copy comes back. Held past the
// wait, nothing is sent and the text stays on the clipboard.
TEST_F(PortalTextInjectorTest, AHeldShortcutHoldsTheChordNotTheWindowAndHeldPastTheWaitLeavesTheText) {
  FakeInputPortal fake({.triggers = {{"paste-last", "Ctrl+Alt+V"}}});
  GlobalShortcutsPortal& shortcuts = GlobalShortcutsPortal::shared();
  shortcuts.start({{"paste-last", "Paste the last transcript", ""}});
  usePortal(fake);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return shortcuts.state() == GlobalShortcutsPortal::State::bound; }));
  int pressed = 0;
  QObject::connect(&shortcuts, &GlobalShortcutsPortal::pressed, [&] { ++pressed; });
  const auto resetWait = qScopeGuard([] { SyntheticKeys::shared().modifierReleaseWait = 2000ms; });
  // Long enough for any machine: the release decides, not the bound.
  SyntheticKeys::shared().modifierReleaseWait = 20s;

  fake.press("paste-last");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pressed == 1; }));
  ASSERT_TRUE(Pasteboard::shared().writeString("the user's copy"));
  // Counted from our write, which comes right before the chord.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (clipboardText() == "Dictated." && ++ticks == 20) fake.release("paste-last");
  });
  ticker.start(10ms);
  EXPECT_EQ(inserted("Dictated.", shortRestoreDelay), (TextInjector::Result{true, std::nullopt}));
  EXPECT_GE(ticks, 20);
  ticker.stop();
  const QStringList timeline = fake.calls();
  EXPECT_LT(timeline.indexOf("Deactivated"), timeline.indexOf("NotifyKeyboardKeysym")) << timeline.join(", ").toStdString();
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return clipboardText() == "the user's copy"; }));

  fake.press("paste-last");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pressed == 2; }));
  SyntheticKeys::shared().modifierReleaseWait = 2000ms;
  const qsizetype sent = fake.keysyms().size();
  EXPECT_EQ(inserted("Held.", shortRestoreDelay), (TextInjector::Result{false, "keys_held"}));
  spin(400ms);
  EXPECT_EQ(clipboardText(), "Held.");
  EXPECT_EQ(fake.keysyms().size(), sent) << "nothing was sent";
  fake.release("paste-last");
}

// Typed through the portal (the clipboard refused the text): keys it does
// not take are not reported as typed.
TEST_F(PortalTextInjectorTest, TypedKeysThePortalFailsAreNotReportedAsTyped) {
  SharedInstances::install<Pasteboard>(std::make_unique<RefusingPasteboard>());
  FakeInputPortal fake({});
  usePortal(fake);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  fake.failKeysOfLastSession();
  LogCapture logs;
  EXPECT_FALSE(inserted("typed", TextInjector::defaultRestoreDelay).wentIn);
  EXPECT_FALSE(logs.contains("Typed")) << logs.allText().toStdString();
  EXPECT_EQ(fake.calls().count("NotifyKeyboardKeysym"), 10);
}
