#include "dictation/paste_door.h"
#include "dictation/text_injector.h"
#include "platform/x11/event_tap.h"
#include "platform/x11/key_code_map.h"
#include "platform/x11/key_event.h"
#include "platform/pasteboard.h"
#include "platform/pasteboard_queue.h"
#include "platform/base/shared_instances.h"
#include "platform/synthetic_keys.h"
#include "platform/wayland/wayland_focus.h"
#include "platform/wayland/wayland_tools.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/support/sway_desktop.h"
#include "tests/support/test_service.h"
#include "tests/support/text_receiver.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString customFormat = QStringLiteral("application/x-zoved-test");
const QByteArray customData = QByteArray("\x00\x01" "binary\xff", 9);

void spin(std::chrono::milliseconds duration) { TestEnvironment::waitUntil([] { return false; }, duration); }

// An insertion awaited to its end, as its callers await it.
TextInjector::Result inserted(TextInjector& injector, const QString& text) {
  return QCoro::waitFor(injector.insertText(text));
}

PasteDoor::Result pasted(PasteDoor& door, const QString& text) { return QCoro::waitFor(door.paste(text)); }

using Outcome = std::shared_ptr<std::optional<TextInjector::Result>>;

QCoro::Task<void> awaitInto(QCoro::Task<TextInjector::Result> insertion, Outcome outcome) {
  *outcome = co_await insertion;
}

// An insertion begun by a caller that awaits it; its outcome once it ends.
Outcome started(TextInjector& injector, const QString& text) {
  auto outcome = std::make_shared<std::optional<TextInjector::Result>>();
  awaitInto(injector.insertText(text), outcome);
  return outcome;
}

// A click of the user's on `widget`, through the X server.
void userClick(QWidget& widget) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const QPoint centre = widget.mapToGlobal(widget.rect().center());
  XTestFakeMotionEvent(display, -1, centre.x(), centre.y(), CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

std::optional<QByteArray> formatIn(const std::optional<TextReceiver::Formats>& formats, const QString& format) {
  if (!formats) return std::nullopt;
  for (const auto& [name, data] : *formats) {
    if (name == format) return data;
  }
  return std::nullopt;
}

// The text the receiver reads from the clipboard, none when it holds none.
std::optional<QString> clipboardText(TextReceiver& receiver) {
  const auto data = formatIn(receiver.clipboard(), QStringLiteral("text/plain"));
  if (!data) return std::nullopt;
  return QString::fromUtf8(*data);
}

// A clipboard that takes no text, as when no clipboard of the window
// system's can be had: the injector must type instead.
class RefusingPasteboard : public Pasteboard {
 public:
  PasteboardSnapshot snapshot() override { return {}; }
  bool writeString(const QString&) override {
    ++refusedWrites;
    return false;
  }
  void write(const PasteboardSnapshot&) override { ++writes; }
  quint64 changeCount() const override { return 0; }
  int refusedWrites = 0;
  int writes = 0;
};

// Presses or releases the key of `keysym` as the user would (XTest, its own
// connection, so it may run on another thread).
void userKey(KeySym keysym, bool down) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down ? True : False, 0);
  XSync(display, False);
  XCloseDisplay(display);
}

// Keys that would edit, cancel or run something in the receiver, and any
// letter or sign typed with Control or Alt (a shortcut), from line
// `fromLine` of its output on. `allowPaste`: the paste chord's own Control+V.
QStringList strayKeys(const TextReceiver& receiver, bool allowPaste, qsizetype fromLine) {
  QStringList stray;
  for (const auto& [key, modifiers] : receiver.keyPresses(fromLine)) {
    if (key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta) continue;
    const bool paste = allowPaste && key == Qt::Key_V && modifiers == Qt::ControlModifier;
    if (key == Qt::Key_Escape || key == Qt::Key_Backspace || key == Qt::Key_Delete ||
        ((modifiers & (Qt::ControlModifier | Qt::AltModifier)) && !paste)) {
      stray << QStringLiteral("%1+%2").arg(modifiers.toInt(), 0, 16).arg(key, 0, 16);
    }
  }
  return stray;
}

// Another application's copy: it owns the clipboard on a connection of its
// own and answers the protocol's TARGETS and TIMESTAMP, and its one format
// of text with `text`, or (none) refuses it: its contents cannot be had.
class AnotherClientsCopy {
 public:
  explicit AnotherClientsCopy(std::optional<QByteArray> text = std::nullopt) : text_(std::move(text)) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    owns_ = XGetSelectionOwner(display_, clipboard_) == window_;
    serving_ = std::thread([this] { serve(); });
  }
  AnotherClientsCopy(const AnotherClientsCopy&) = delete;
  AnotherClientsCopy& operator=(const AnotherClientsCopy&) = delete;
  ~AnotherClientsCopy() {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool owns() const { return owns_; }

 private:
  void serve() {
    const Atom targets = XInternAtom(display_, "TARGETS", False);
    const Atom timestamp = XInternAtom(display_, "TIMESTAMP", False);
    const Atom text = XInternAtom(display_, "UTF8_STRING", False);
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent answer{};
        answer.type = SelectionNotify;
        answer.requestor = request.requestor;
        answer.selection = request.selection;
        answer.target = request.target;
        answer.time = request.time;
        answer.property = None;
        if (request.target == targets) {
          const Atom offered[] = {targets, timestamp, text};
          XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(offered), 3);
          answer.property = request.property;
        } else if (request.target == text && text_) {
          XChangeProperty(display_, request.requestor, request.property, text, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text_->constData()), int(text_->size()));
          answer.property = request.property;
        } else if (request.target == timestamp) {
          const long time = 1;
          XChangeProperty(display_, request.requestor, request.property, XA_INTEGER, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&time), 1);
          answer.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
        XFlush(display_);
      }
      std::this_thread::sleep_for(5ms);  // polls for requests until told to stop
    }
  }

  std::optional<QByteArray> text_;
  Display* display_ = nullptr;
  Atom clipboard_ = None;
  Window window_ = None;
  bool owns_ = false;
  std::atomic<bool> stop_{false};
  std::thread serving_;
};

class TextInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      GTEST_SKIP() << "needs the test display (scripts/test)";
    }
    TestEnvironment::useTestService(service);
    ASSERT_TRUE(receiver.start(10s, receiverArguments())) << receiver.transcript().toStdString();
  }
  virtual QStringList receiverArguments() const { return {}; }

  // The properties of the telemetry events of that name that reached the
  // service, once at least one has.
  std::vector<QJsonObject> sentEvents(const QString& name) {
    std::vector<QJsonObject> found;
    TestEnvironment::waitUntil([&] {
      found = service.eventProperties(name);
      return !found.empty();
    });
    return found;
  }

  TestService service;
  TextReceiver receiver;
  TextInjector injector;
};

// A receiver whose window says it is xterm, which has no clipboard paste
// chord: Control+Shift+V reaches its shell as one ^V byte.
class XtermInjectorTest : public TextInjectorTest {
 protected:
  QStringList receiverArguments() const override { return {"-name", "xterm"}; }
};

}  // namespace

TEST_F(TextInjectorTest, PastesIntoTheFocusedApplicationAndRestoresEveryClipboardFormat) {
  ASSERT_TRUE(receiver.setClipboard({{"text/plain", "before"}, {customFormat, customData}}));

  PasteDoor door(injector);
  pasted(door, "Hello, world.");
  ASSERT_TRUE(receiver.waitForText("Hello, world.")) << receiver.transcript().toStdString();
  EXPECT_EQ(clipboardText(receiver), "Hello, world.");

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clipboardText(receiver) == "before"; }, 3s));
  EXPECT_EQ(formatIn(receiver.clipboard(), customFormat), customData);

  const auto sent = sentEvents("text_injection_success");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].value("method").toString(), "pasteboard_cmdv");
  EXPECT_EQ(sent[0].value("char_count").toInt(), 13);
  EXPECT_TRUE(sent[0].contains("duration_ms"));
  EXPECT_EQ(sent[0].value("previous_clipboard_empty").toBool(true), false);
}

// The restores' delays run on a manual clock, so a slow receiver cannot
// push a step past a restore it was meant to come before.
TEST_F(TextInjectorTest, ChainedPastesRestoreWhatWasThereBeforeTheFirstOnceAfterTheLast) {
  ManualClock& clock = installManualClock();
  ASSERT_TRUE(receiver.setClipboard({{"text/plain", "original"}, {customFormat, customData}}));
  inserted(injector, "One. ");
  ASSERT_TRUE(receiver.waitForText("One. "));
  clock.advance(500ms);
  inserted(injector, "Two.");
  ASSERT_TRUE(receiver.waitForText("One. Two."));
  // 1.3 s after the first paste its restore would have run.
  clock.advance(800ms);
  spin(200ms);
  EXPECT_EQ(clipboardText(receiver), "Two.");
  clock.advance(500ms);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return clipboardText(receiver) == "original"; }, 2s));
  EXPECT_EQ(formatIn(receiver.clipboard(), customFormat), customData);
}

TEST_F(TextInjectorTest, ACopyTheUserMakesBeforeTheRestoreIsKept) {
  ManualClock& clock = installManualClock();
  ASSERT_TRUE(receiver.setClipboard({{"text/plain", "before"}}));
  inserted(injector, "Dictated.");
  ASSERT_TRUE(receiver.waitForText("Dictated."));
  clock.advance(500ms);
  ASSERT_TRUE(receiver.copy("the user's copy"));
  clock.advance(1200ms);
  spin(200ms);
  EXPECT_EQ(clipboardText(receiver), "the user's copy");
}

// The copy comes right before the second paste: this process has not yet
// handled the server's news of it, so it knows neither the copy's formats
// nor a time that the copy's owner would answer.
TEST_F(TextInjectorTest, ACopyBetweenChainedPastesIsWhatTheirRestoreBringsBack) {
  ManualClock& clock = installManualClock();
  ASSERT_TRUE(receiver.setClipboard({{"text/plain", "original"}}));
  inserted(injector, "One. ");
  ASSERT_TRUE(receiver.waitForText("One. "));
  std::this_thread::sleep_for(5ms);  // a server time later than any this process saw
  ASSERT_TRUE(receiver.copyUnheard("copied between"));
  inserted(injector, "Two.");
  ASSERT_TRUE(receiver.waitForText("One. Two."));
  clock.advance(1300ms);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return clipboardText(receiver) == "copied between"; }, 3s))
      << clipboardText(receiver).value_or("<none>").toStdString();
}

// Nothing of the copy could be kept: its restore must not leave a clipboard
// without contents, the dictated text stays.
TEST_F(TextInjectorTest, ACopyWhoseContentsCannotBeReadIsNotRestoredAsNothing) {
  ManualClock& clock = installManualClock();
  const AnotherClientsCopy copy;
  ASSERT_TRUE(copy.owns());
  inserted(injector, "Dictated.");
  ASSERT_TRUE(receiver.waitForText("Dictated."));
  clock.advance(1300ms);
  spin(200ms);
  EXPECT_EQ(clipboardText(receiver), "Dictated.");
}

// Another client took the clipboard after the last event this process has
// handled: the claim with Qt's stale time is ignored by the server, so the
// write must fetch a fresh time and claim again. The time is awaited in the
// event loop: a click the user made before the write is handled before the
// write's answer comes.
TEST(PasteboardClaim, TakesTheClipboardRightAfterAnotherClientTookItWithoutHoldingUserInput) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no X display";
  PasteboardQueue& pasteboard = PasteboardQueue::shared();
  const QFuture<std::optional<quint64>> first = pasteboard.writeString(QStringLiteral("first"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return first.isFinished(); }, 5s));
  ASSERT_TRUE(first.result().has_value());
  QPushButton button(QStringLiteral("ours"));
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
  button.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
  TestEnvironment::waitUntil([] { return false; }, 50ms);

  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const Atom clipboardAtom = XInternAtom(other, "CLIPBOARD", False);
  const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  const QPoint centre = button.mapToGlobal(button.rect().center());
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(5ms);  // a server time later than any this process saw
    const quint64 before = Pasteboard::shared().changeCount();
    XSetSelectionOwner(other, clipboardAtom, window, CurrentTime);
    XSync(other, False);
    ASSERT_EQ(XGetSelectionOwner(other, clipboardAtom), window);
    // Counted at once, though Qt has handled none of the news yet: a paste
    // made right after must not take the other client's copy for ours.
    EXPECT_NE(Pasteboard::shared().changeCount(), before) << "round " << round;

    XTestFakeMotionEvent(other, -1, centre.x(), centre.y(), CurrentTime);
    XTestFakeButtonEvent(other, 1, True, CurrentTime);
    XTestFakeButtonEvent(other, 1, False, CurrentTime);
    XSync(other, False);
    const int clicksBefore = clicks;
    std::optional<int> clicksWhenWritten;
    QFuture<std::optional<quint64>> written = pasteboard.writeString(QStringLiteral("ours %1").arg(round));
    (void)written.then(QtFuture::Launch::Sync, [&](const std::optional<quint64>&) { clicksWhenWritten = clicks; });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return written.isFinished(); }, 5s)) << "round " << round;
    EXPECT_TRUE(written.result().has_value()) << "round " << round;
    EXPECT_NE(XGetSelectionOwner(other, clipboardAtom), window) << "round " << round;
    EXPECT_EQ(clicksWhenWritten, clicksBefore + 1) << "the click waited for the write, round " << round;
  }
  XDestroyWindow(other, window);
  XCloseDisplay(other);
}

TEST_F(TextInjectorTest, AnEmptyClipboardKeepsTheDictatedText) {
  inserted(injector, "Kept.");
  ASSERT_TRUE(receiver.waitForText("Kept."));
  spin(1500ms);
  EXPECT_EQ(clipboardText(receiver), "Kept.");
  const auto sent = sentEvents("text_injection_success");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].value("previous_clipboard_empty").toBool(), true);
}

TEST_F(TextInjectorTest, TypesTheTextWhenTheClipboardRefusesItEvenCharactersTheLayoutLacks) {
  auto& pasteboard = SharedInstances::install<Pasteboard>(std::make_unique<RefusingPasteboard>());
  auto& refusing = static_cast<RefusingPasteboard&>(pasteboard);
  // 65 UTF-16 units: two chunks, the last of one unit.
  const QString text = QStringLiteral("Naïve café → ✓ déjà vu, Ça va? Über façade; señor Ünal: 10% «ok»!");
  ASSERT_EQ(text.size(), 65);
  inserted(injector, text);
  EXPECT_TRUE(receiver.waitForText(text, 10s)) << receiver.text().toStdString();
  EXPECT_EQ(refusing.refusedWrites, 1);
  EXPECT_EQ(refusing.writes, 0);
  const auto sent = sentEvents("text_injection_fallback");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0], (QJsonObject{{"reason", "pasteboard_write_failed"},
                                  {"char_count", 65},
                                  {"fallback_method", "unicode_typing"}}));
}

TEST_F(TextInjectorTest, InsertsStraightIntoOurOwnFocusedTextField) {
  ASSERT_TRUE(receiver.setClipboard({{"text/plain", "untouched"}}));
  QWidget window;
  auto* field = new QLineEdit(&window);
  field->setText("Say: ");
  window.show();
  window.activateWindow();
  field->setFocus();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return window.isActiveWindow() && field->hasFocus() &&
           QGuiApplication::applicationState() == Qt::ApplicationActive;
  }));
  inserted(injector, "hello");
  EXPECT_EQ(field->text(), "Say: hello");
  spin(200ms);
  EXPECT_EQ(receiver.text(), "");
  EXPECT_EQ(clipboardText(receiver), "untouched");
  const auto sent = sentEvents("text_injection_success");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0], (QJsonObject{{"method", "direct_nstextinputclient"}, {"char_count", 5}}));
}

TEST_F(XtermInjectorTest, AnXtermGetsTheTextTypedAndTheClipboardStaysAlone) {
  ASSERT_TRUE(receiver.setClipboard({{"text/plain", "before"}}));
  LogCapture logs;
  PasteDoor door(injector);
  pasted(door, QStringLiteral("echo déjà vu"));
  EXPECT_TRUE(receiver.waitForText(QStringLiteral("echo déjà vu"), 10s)) << receiver.transcript().toStdString();
  EXPECT_EQ(strayKeys(receiver, false, 0), QStringList{});
  spin(1500ms);
  EXPECT_EQ(clipboardText(receiver), "before");
  const auto sent = sentEvents("text_injection_fallback");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0], (QJsonObject{{"reason", "terminal_without_paste_chord"},
                                  {"char_count", 12},
                                  {"fallback_method", "unicode_typing"}}));
  // The log says what happened: typed, not pasted.
  EXPECT_TRUE(logs.contains("Typed 12 chars")) << logs.allText().toStdString();
  EXPECT_FALSE(logs.contains("Inserted")) << logs.allText().toStdString();
}

namespace {

// The table runs once through the clipboard and the paste chord, and once
// typed into a terminal without one.
class ControlCharacterTest : public TextInjectorTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool typed() const { return GetParam(); }
  QStringList receiverArguments() const override {
    if (typed()) return {"--multiline", "-name", "xterm"};
    return {"--multiline"};
  }
};

}  // namespace

TEST_P(ControlCharacterTest, OnlyPrintableTextLineBreaksAndTabsReachTheApplication) {
  const QChar nul(u'\0');
  const struct {
    const char* name;
    QString dictated;
    QString expected;
  } cases[] = {
      {"escape and bracketed-paste end", QStringLiteral("ls\x1b[201~ -la\x1b"), QStringLiteral("ls[201~ -la")},
      {"backspace", QStringLiteral("abc\bx"), QStringLiteral("abcx")},
      {"delete", QStringLiteral("del\x7f\x7f" "ete"), QStringLiteral("delete")},
      {"control-c", QStringLiteral("stop\x03here"), QStringLiteral("stophere")},
      {"nul", QStringLiteral("nul") + nul + QStringLiteral("byte"), QStringLiteral("nulbyte")},
      {"C1 controls", QStringLiteral("c1\u0080\u0085\u009bx\u009f"), QStringLiteral("c1x")},
      {"bidi overrides and isolates", QStringLiteral("abc\u202efed\u202a\u2066x\u2069\u2067\u2068\u202c"),
       QStringLiteral("abcfedx")},
      // A terminal would run each typed line as a command.
      {"line breaks and tabs", QStringLiteral("line one\r\nline two\ttab\rthree"),
       typed() ? QStringLiteral("line one line two\ttab three") : QStringLiteral("line one\nline two\ttab\nthree")},
      {"lone surrogate", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), QStringLiteral("ab")},
      {"scripts, combining marks and emoji",
       QStringLiteral("Crème e\u0301 עברית \U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467"),
       QStringLiteral("Crème e\u0301 עברית \U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467")},
  };
  PasteDoor door(injector);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(receiver.clear());
    const qsizetype before = receiver.lines().size();
    pasted(door, c.dictated);
    EXPECT_TRUE(receiver.waitForText(c.expected, 10s))
        << receiver.text().toUtf8().toPercentEncoding().toStdString();
    // Let any key still on its way arrive.
    spin(200ms);
    EXPECT_EQ(receiver.text(), c.expected);
    EXPECT_EQ(strayKeys(receiver, !typed(), before), QStringList{})
        << receiver.lines().mid(before).join(u' ').toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(PastedAndTyped, ControlCharacterTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Typed" : "Pasted"; });

namespace {

class HeldModifierTest : public ControlCharacterTest {
 protected:
  void TearDown() override { SyntheticKeys::shared().modifierReleaseWait = 2000ms; }
};

}  // namespace

// With Right Control held, "ls\nid" once arrived as Control+L, Control+S,
// Return, Control+I, Control+D.
TEST_P(HeldModifierTest, KeysWaitForTheUsersModifiersAndGiveUpWhenTheyStay) {
  SyntheticKeys::shared().modifierReleaseWait = 800ms;
  const struct {
    const char* name;
    KeySym held;
    std::optional<std::chrono::milliseconds> releasedAfter;  // none: held throughout
    bool arrives;
  } cases[] = {
      {"right control, released", XK_Control_R, 300ms, true},
      {"alt, released", XK_Alt_L, 300ms, true},
      {"alt, held", XK_Alt_L, std::nullopt, false},
      {"shift, held", XK_Shift_L, std::nullopt, false},
      // The paste chord is Control+V with or without the user's Control;
      // typed letters would become shortcuts.
      {"right control, held", XK_Control_R, std::nullopt, !typed()},
  };
  const QString text = QStringLiteral("ls\nid");
  const QString arriving = typed() ? QStringLiteral("ls id") : text;
  PasteDoor door(injector);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(receiver.clear());
    ASSERT_TRUE(receiver.copy(QStringLiteral("the user's copy")));
    const qsizetype before = receiver.lines().size();
    LogCapture logs;
    userKey(c.held, true);
    std::thread release;
    if (c.releasedAfter) {
      release = std::thread([after = *c.releasedAfter, key = c.held] {
        std::this_thread::sleep_for(after);
        userKey(key, false);
      });
    }
    pasted(door, text);
    if (release.joinable()) release.join();
    if (c.arrives) {
      EXPECT_TRUE(receiver.waitForText(arriving, 10s)) << receiver.text().toStdString();
    } else {
      spin(300ms);
      EXPECT_EQ(receiver.text(), "");
      EXPECT_TRUE(logs.contains("modifier keys stayed held")) << logs.allText().toStdString();
      // Left where the user can paste it.
      EXPECT_EQ(clipboardText(receiver), arriving);
    }
    userKey(c.held, false);
    EXPECT_EQ(strayKeys(receiver, !typed(), before), QStringList{})
        << receiver.lines().mid(before).join(u' ').toStdString();
    spin(1500ms);  // the restore of a paste that went through
  }
  const auto failed = sentEvents("text_injection_failed");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0].value("reason").toString(), "modifier_keys_held");
}

INSTANTIATE_TEST_SUITE_P(PastedAndTyped, HeldModifierTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Typed" : "Pasted"; });

namespace {

// Whether a window of the receiver's still owns the clipboard, as another
// client sees it.
class ClipboardOwnerWatch {
 public:
  ClipboardOwnerWatch() : display_(XOpenDisplay(nullptr)) {
    if (display_) before_ = owner();
  }
  ~ClipboardOwnerWatch() {
    if (display_) XCloseDisplay(display_);
  }
  ClipboardOwnerWatch(const ClipboardOwnerWatch&) = delete;
  ClipboardOwnerWatch& operator=(const ClipboardOwnerWatch&) = delete;
  bool changed() { return display_ && owner() != before_; }

 private:
  Window owner() { return XGetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False)); }
  Display* display_;
  Window before_ = 0;
};

}  // namespace

namespace {

// Another client that reads the clipboard's text every `interval` (a
// clipboard manager or a script polling it), on a connection and thread of
// its own; it counts its reads and keeps the last text it read.
class X11ClipboardPoller {
 public:
  explicit X11ClipboardPoller(std::chrono::milliseconds interval) : interval_(interval) {
    thread_ = std::thread([this] { poll(); });
  }
  X11ClipboardPoller(const X11ClipboardPoller&) = delete;
  X11ClipboardPoller& operator=(const X11ClipboardPoller&) = delete;
  ~X11ClipboardPoller() {
    stop_ = true;
    thread_.join();
  }
  int reads() const { return reads_; }

 private:
  void poll() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom text = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "_ZOVED_POLLED", False);
    while (!stop_) {
      XConvertSelection(display, clipboard, text, property, window, CurrentTime);
      XFlush(display);
      QElapsedTimer waited;
      waited.start();
      bool answered = false;
      while (!stop_ && !answered && waited.elapsed() < 2000) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
          answered = true;
        } else {
          std::this_thread::sleep_for(5ms);
        }
      }
      if (answered) ++reads_;
      const auto until = std::chrono::steady_clock::now() + interval_;
      while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }

  std::chrono::milliseconds interval_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reads_{0};
  std::thread thread_;
};

// A receiver that takes the paste chord and never pastes.
class NeverPastingInjectorTest : public TextInjectorTest {
 protected:
  QStringList receiverArguments() const override { return {"--no-paste"}; }
};

}  // namespace

// A window that pastes only 2 s after the keys (a busy one), beside another
// client polling the clipboard: it gets the dictated text, not the user's
// older copy, which is back after it.
TEST_F(TextInjectorTest, AWindowThatPastesLateGetsTheDictatedTextBesideAnotherReader) {
  // Copied in another application: the busy window cannot answer for it.
  const AnotherClientsCopy copy(QByteArray("the user's older copy"));
  ASSERT_TRUE(copy.owns());
  const X11ClipboardPoller poller(300ms);
  receiver.freeze(2500ms);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return receiver.froze(); }));
  EXPECT_EQ(inserted(injector, "Pasted late."), (TextInjector::Result{true, std::nullopt}));
  EXPECT_TRUE(receiver.waitForText("Pasted late.")) << receiver.transcript().toStdString();
  EXPECT_GT(poller.reads(), 0);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return clipboardText(receiver) == "the user's older copy"; }, 3s))
      << clipboardText(receiver).value_or("<none>").toStdString();
}

// Two dictations 0.8 s apart, and paste-last right after a dictation: the
// later paste takes over the earlier one's restore, so the user's copy is
// what comes back in the end, never the first dictation.
TEST_F(TextInjectorTest, TheUsersCopyComesBackAfterTwoPastesWithinTheRestoreDelay) {
  const struct {
    const char* name;
    QString first;
    QString second;
    std::chrono::milliseconds between;
  } cases[] = {
      {"two dictations 0.8 s apart", "First. ", "Second.", 800ms},
      {"paste-last right after a dictation", "Dictated. ", "Dictated. ", 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(receiver.clear());
    ASSERT_TRUE(receiver.copy(QStringLiteral("the user's copy")));
    EXPECT_TRUE(inserted(injector, c.first).wentIn);
    ASSERT_TRUE(receiver.waitForText(c.first));
    spin(c.between);
    EXPECT_TRUE(inserted(injector, c.second).wentIn);
    EXPECT_TRUE(receiver.waitForText(c.first + c.second)) << receiver.transcript().toStdString();
    spin(1500ms);
    EXPECT_EQ(clipboardText(receiver), "the user's copy");
  }
}

// A clipboard manager that takes each new copy over with the same text
// (its own copy of ours) made no copy of the user's: the user's copy still
// comes back over it.
TEST_F(TextInjectorTest, AClipboardManagersCopyOfTheTextIsNoCopyOfTheUsers) {
  ASSERT_TRUE(receiver.copy(QStringLiteral("the user's copy")));
  EXPECT_TRUE(inserted(injector, "Dictated.").wentIn);
  const AnotherClientsCopy manager(QByteArray("Dictated."));
  ASSERT_TRUE(manager.owns());
  ASSERT_TRUE(receiver.waitForText("Dictated."));
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return clipboardText(receiver) == "the user's copy"; }, 3s))
      << clipboardText(receiver).value_or("<none>").toStdString();
}

// A window that takes the chord and never pastes, beside another client
// polling the clipboard: no paste, the text stays on the clipboard and the
// user is told to paste it. The served wait runs on the test's clock, ended
// once the chord came and the poller read after it.
TEST_F(NeverPastingInjectorTest, AWindowThatNeverPastesKeepsTheTextOnTheClipboardBesideAnotherReader) {
  ManualClock& clock = installManualClock();
  ASSERT_TRUE(receiver.copy(QStringLiteral("the user's copy")));
  const X11ClipboardPoller poller(300ms);
  const qsizetype before = receiver.lines().size();
  const Outcome outcome = started(injector, "Never pasted.");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return receiver.keyPresses(before).contains(qMakePair(int(Qt::Key_V), Qt::KeyboardModifiers(Qt::ControlModifier)));
  })) << receiver.transcript().toStdString();
  const int readsAtTheChord = poller.reads();
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return poller.reads() > readsAtTheChord + 1; }, 3s));
  EXPECT_FALSE(outcome->has_value());
  clock.advance(TextInjector::servedWait);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome->has_value(); }));
  EXPECT_EQ(**outcome, (TextInjector::Result{false, "paste_not_fetched"}));
  clock.advance(30s);
  spin(200ms);
  EXPECT_EQ(clipboardText(receiver), "Never pasted.") << "left where the user can paste it";
}

// Paste-last fires on the press of its chord, whose key (V) keeps our own
// key grab active until it goes up: a paste sent meanwhile reached the grab,
// the window got nothing, and the insertion counted as done. The modifiers
// go up first here (as `xdotool key ctrl+alt+v` lets go), so only the key
// keeps the paste waiting.
TEST_F(TextInjectorTest, APasteWaitsForTheShortcutsKeyToGoUpElseLeavesTheTextOnTheClipboard) {
  ManualClock& clock = installManualClock();
  SyntheticKeys::shared().modifierReleaseWait = 800ms;
  const auto resetWait = qScopeGuard([] { SyntheticKeys::shared().modifierReleaseWait = 2000ms; });
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto vKey = KeyCodeMap::fromX11(XKeysymToKeycode(display, XK_v));
  XCloseDisplay(display);
  ASSERT_TRUE(vKey);
  const std::unique_ptr<EventTap> tap = EventTap::make(EventTap::Kind::active);
  ASSERT_TRUE(tap->start([](const KeyEvent&) { return true; }));
  tap->setSwallowedKeys({{*vKey, KeyEventFlags::control | KeyEventFlags::option, false}});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return tap->isConnected(); }, 5s));

  const struct {
    const char* name;
    // How long V stays down once our text is on the clipboard; none: past
    // the wait.
    std::optional<std::chrono::milliseconds> vHeld;
  } cases[] = {
      {"instant chord", 0ms},
      {"V let go last", 150ms},
      {"V held on", std::nullopt},
  };
  const QString text = QStringLiteral("Pasted once the keys are up.");
  PasteDoor door(injector);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(receiver.clear());
    ASSERT_TRUE(receiver.copy(QStringLiteral("the user's copy")));
    const qsizetype before = receiver.lines().size();
    std::atomic<bool> chordDown = false;
    std::thread hand([&] {
      ClipboardOwnerWatch clipboard;
      userKey(XK_Control_L, true);
      userKey(XK_Alt_L, true);
      userKey(XK_v, true);
      userKey(XK_Control_L, false);
      userKey(XK_Alt_L, false);
      chordDown = true;
      if (!c.vHeld) return;
      // Our write comes right before the paste chord.
      TestEnvironment::waitUntil([&] { return clipboard.changed(); }, 5s);
      std::this_thread::sleep_for(*c.vHeld);
      userKey(XK_v, false);
    });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return chordDown.load(); }, 5s));
    const PasteDoor::Result result = pasted(door, text);
    hand.join();
    if (c.vHeld) {
      EXPECT_TRUE(result.wentIn);
      EXPECT_TRUE(receiver.waitForText(text, 10s)) << receiver.transcript().toStdString();
      EXPECT_EQ(result.leftOnClipboard, std::nullopt);
      clock.advance(1300ms);
      EXPECT_TRUE(TestEnvironment::waitUntil([&] { return clipboardText(receiver) == "the user's copy"; }, 3s))
          << clipboardText(receiver).value_or("<none>").toStdString();
    } else {
      EXPECT_FALSE(result.wentIn);
      userKey(XK_v, false);
      spin(300ms);
      EXPECT_EQ(receiver.text(), "");
      EXPECT_EQ(result.leftOnClipboard, "keys_held");
      clock.advance(1300ms);
      spin(200ms);
      EXPECT_EQ(clipboardText(receiver), text) << "left where the user can paste it";
    }
    EXPECT_EQ(strayKeys(receiver, true, before), QStringList{})
        << receiver.lines().mid(before).join(u' ').toStdString();
  }
}

namespace {

// A clipboard that says who has read our text (the window after
// `unreadLooks` looks, or never; or what `script` says for each look), and
// keys that always go out. Each look takes the manual clock one step of the
// paste's wait further, as the time a real look takes. It holds what was
// last written, or a copy that a look put in our text's place.
class ReadWatchingPasteboard : public Pasteboard {
 public:
  explicit ReadWatchingPasteboard(ManualClock& clock) : clock(clock) {}
  PasteboardSnapshot snapshot() override {
    if (onSnapshot) onSnapshot();
    return {PasteboardItem{{{"text/plain", held.toUtf8()}}}};
  }
  bool writeString(const QString& text) override {
    ++count;
    held = text;
    return true;
  }
  void write(const PasteboardSnapshot& items) override {
    ++restores;
    ++count;
    held = items.empty() ? QString() : QString::fromUtf8(items.front().formats.front().second);
  }
  quint64 changeCount() const override {
    if (onCount) onCount();
    return count;
  }
  // What one look sees, and a copy that takes our text's place then.
  struct Look {
    std::optional<WrittenTextReads> reads;
    std::optional<QString> copy;
  };
  std::optional<WrittenTextReads> writtenTextReads(const std::optional<RunningApplication>&) const override {
    QMetaObject::invokeMethod(qApp, [this] { clock.advance(TextInjector::servedStep); }, Qt::QueuedConnection);
    ++looks;
    if (script) {
      const Look look = script(looks);
      if (look.copy && held != *look.copy) {
        held = *look.copy;
        ++count;
      }
      return look.reads;
    }
    return WrittenTextReads{true, unreadLooks && looks > *unreadLooks ? 1 : 0, 0, 0};
  }
  ManualClock& clock;
  mutable quint64 count = 0;
  mutable QString held = QStringLiteral("the user's copy");
  int restores = 0;
  std::optional<int> unreadLooks;
  std::function<Look(int)> script;
  std::function<void()> onCount;
  std::function<void()> onSnapshot;
  mutable int looks = 0;
};

// Keys out at once, or only at the look numbered `outAtLook` (from 1).
class PostingKeys : public SyntheticKeys {
 public:
  std::expected<void, Error> postPaste(bool) override {
    looks = 0;
    endedBeforeOut = false;
    return {};
  }
  std::optional<std::expected<void, Error>> pasteOutcome() override {
    if (++looks < outAtLook) return std::nullopt;
    return std::expected<void, Error>{};
  }
  void endPaste() override { endedBeforeOut = endedBeforeOut || looks < outAtLook; }
  bool canPost() override { return true; }
  std::expected<void, Error> typeText(const QString&) override { return {}; }
  int outAtLook = 1;
  int looks = 0;
  bool endedBeforeOut = false;
};

}  // namespace

// A window that handles the paste chord late still gets the text: the paste
// waits until it has fetched it, then restores as usual. One that never
// fetches it (it took no paste, or lost the keyboard before it could) is no
// paste: the text stays on the clipboard and nothing is restored over it.
TEST(TextInjectorServed, APasteCountsOnceTheWindowFetchedTheTextElseTheTextStaysOnTheClipboard) {
  ManualClock& clock = installManualClock();
  auto& clipboard = SharedInstances::install<Pasteboard>(std::make_unique<ReadWatchingPasteboard>(clock));
  auto& pasteboard = static_cast<ReadWatchingPasteboard&>(clipboard);
  SharedInstances::install<SyntheticKeys>(std::make_unique<PostingKeys>());
  TextInjector injector;
  pasteboard.restores = 0;
  pasteboard.looks = 0;
  pasteboard.unreadLooks = 5;
  EXPECT_EQ(inserted(injector, "dictated"), (TextInjector::Result{true, std::nullopt}));
  EXPECT_EQ(pasteboard.looks, 6);
  clock.advance(std::chrono::milliseconds(1200));
  EXPECT_EQ(pasteboard.restores, 1) << "fetched: the user's copy goes back";

  LogCapture logs;
  pasteboard.looks = 0;
  pasteboard.unreadLooks.reset();
  EXPECT_EQ(inserted(injector, "again"), (TextInjector::Result{false, "paste_not_fetched"}))
      << "the user is told to paste it";
  EXPECT_TRUE(logs.contains("did not fetch the pasted text")) << logs.allText().toStdString();
  EXPECT_GE(pasteboard.looks, int(TextInjector::servedWait / TextInjector::servedStep));
  clock.advance(std::chrono::seconds(30));
  EXPECT_EQ(pasteboard.restores, 1) << "the text stays on the clipboard";
}

// A quit while an insertion waits for the window to fetch the text: the
// application's loop ends at once, and the insertion, its injector gone,
// ends not inserted without touching it.
TEST(TextInjectorServed, AQuitDuringAnInsertionDoesNotWaitForItAndItEndsWithItsInjector) {
  ManualClock& clock = installManualClock();
  auto& clipboard = SharedInstances::install<Pasteboard>(std::make_unique<ReadWatchingPasteboard>(clock));
  static_cast<ReadWatchingPasteboard&>(clipboard).unreadLooks.reset();
  SharedInstances::install<SyntheticKeys>(std::make_unique<PostingKeys>());
  auto injector = std::make_unique<TextInjector>();
  Outcome outcome;
  QEventLoop application;
  QTimer::singleShot(0, &application, [&] {
    outcome = started(*injector, "dictated");
    application.quit();
  });
  application.exec();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->has_value()) << "the quit waited for the insertion";
  injector.reset();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome->has_value(); }, 10s));
  EXPECT_EQ(**outcome, TextInjector::Result{});
}

// Only the window's read is its paste, whenever it comes and whoever else
// reads: the saved clipboard goes back 1.2 s after it. Without one, the
// text stays on the clipboard (not inserted), or a copy of the user's in
// its place is no paste. Where the reader cannot be told (no record, a
// reader that could not be named, a clipboard tool's copy of our text in
// its place), the keys decide, and the text stays for the whole served wait
// before the user's copy goes back. The keys are never ended before they
// are out.
TEST(TextInjectorServed, OnlyTheWindowsReadIsItsPasteAndTheUsersCopyComesBackOnlyAfterIt) {
  ManualClock& clock = installManualClock();
  auto& pasteboard = static_cast<ReadWatchingPasteboard&>(
      SharedInstances::install<Pasteboard>(std::make_unique<ReadWatchingPasteboard>(clock)));
  auto& keys = static_cast<PostingKeys&>(SharedInstances::install<SyntheticKeys>(std::make_unique<PostingKeys>()));
  keys.outAtLook = 3;
  using Reads = Pasteboard::WrittenTextReads;
  using Look = ReadWatchingPasteboard::Look;
  const std::optional<QString> none;
  struct Case {
    const char* name;
    std::function<Look(int)> script;
    TextInjector::Result result;
    int looks;  // 0: up to the end of the wait
    // Restores 1.3 s after the answer, and in the end.
    int restoresSoon;
    int restores;
  };
  const TextInjector::Result in{true, std::nullopt};
  const Case cases[] = {
      {"another program reads, the window never", [](int) { return Look{Reads{true, 0, 2, 0}, {}}; },
       {false, "paste_not_fetched"}, 0, 0, 0},
      {"another program reads, the window late",
       [](int look) { return Look{Reads{true, look >= 40 ? 1 : 0, 3, 0}, {}}; }, in, 40, 1, 1},
      {"the window reads before the keys are out", [](int) { return Look{Reads{true, 1, 0, 0}, {}}; }, in, 3, 1, 1},
      {"the user's copy before the window read",
       [](int look) { return Look{Reads{look < 5, 0, 1, 0}, look >= 5 ? std::optional<QString>("copied") : std::nullopt}; },
       {false, "paste_replaced"}, 5, 0, 0},
      {"a tool's copy of our text",
       [](int look) { return Look{Reads{look < 2, 0, 1, 0}, look >= 2 ? std::optional<QString>("dictated") : std::nullopt}; },
       in, 3, 0, 1},
      {"a reader that could not be told", [](int look) { return Look{Reads{true, 0, 0, look >= 4 ? 1 : 0}, {}}; }, in,
       4, 0, 1},
      {"no record of readers", [](int) { return Look{std::nullopt, {}}; }, in, 3, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextInjector injector;
    pasteboard.restores = 0;
    pasteboard.looks = 0;
    pasteboard.held = QStringLiteral("the user's copy");
    pasteboard.script = c.script;
    EXPECT_EQ(inserted(injector, "dictated"), c.result);
    if (c.looks > 0) {
      EXPECT_EQ(pasteboard.looks, c.looks);
    } else {
      EXPECT_GE(pasteboard.looks, int(TextInjector::servedWait / TextInjector::servedStep));
    }
    EXPECT_FALSE(keys.endedBeforeOut);
    clock.advance(1300ms);
    EXPECT_EQ(pasteboard.restores, c.restoresSoon);
    clock.advance(30s);
    EXPECT_EQ(pasteboard.restores, c.restores);
    if (c.restores > 0) {
      EXPECT_EQ(pasteboard.held, "the user's copy");
    }
  }
}

// A paste within the restore delay of another takes its restore over: the
// user's copy comes back once, 1.2 s after the last, never the earlier
// dictation; a copy of the user's between them is what comes back instead. A restore whose time came while the next paste was
// under way does not run after it (restoring that paste at once).
TEST(TextInjectorServed, APasteWithinTheRestoreDelayOfAnotherTakesItsRestoreOver) {
  ManualClock& clock = installManualClock();
  auto& pasteboard = static_cast<ReadWatchingPasteboard&>(
      SharedInstances::install<Pasteboard>(std::make_unique<ReadWatchingPasteboard>(clock)));
  SharedInstances::install<SyntheticKeys>(std::make_unique<PostingKeys>());
  pasteboard.unreadLooks = 0;
  TextInjector injector;
  pasteboard.restores = 0;
  pasteboard.held = QStringLiteral("the user's copy");
  EXPECT_EQ(inserted(injector, "One."), (TextInjector::Result{true, std::nullopt}));
  clock.advance(800ms);
  EXPECT_EQ(inserted(injector, "Two."), (TextInjector::Result{true, std::nullopt}));
  clock.advance(800ms);
  EXPECT_EQ(pasteboard.restores, 0) << "the first's restore was taken over";
  clock.advance(500ms);
  EXPECT_EQ(pasteboard.restores, 1);
  EXPECT_EQ(pasteboard.held, "the user's copy");

  inserted(injector, "Three.");
  pasteboard.held = QStringLiteral("copied between");
  ++pasteboard.count;
  inserted(injector, "Four.");
  clock.advance(1300ms);
  EXPECT_EQ(pasteboard.held, "copied between");

  // The first's time comes while the second looks at the clipboard.
  pasteboard.restores = 0;
  pasteboard.held = QStringLiteral("the user's copy");
  EXPECT_TRUE(inserted(injector, "Five.").wentIn);
  pasteboard.onCount = [&] {
    pasteboard.onCount = nullptr;
    clock.advance(1300ms);
  };
  EXPECT_TRUE(inserted(injector, "Six.").wentIn);
  EXPECT_EQ(pasteboard.restores, 0) << "restored right after the second paste";
  clock.advance(1300ms);
  EXPECT_EQ(pasteboard.restores, 1);
  EXPECT_EQ(pasteboard.held, "the user's copy");
}

namespace {

// The whole insertion on the test sway: wtype, wl-clipboard and sway's IPC,
// into the receiver as a native Wayland window, with the user's copy on the
// clipboard before.
class TextInjectorOnSway : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SwayDesktop::available()) GTEST_SKIP() << "needs the sway of scripts/test, wtype and wl-clipboard";
    TestEnvironment::useTestService(service);
    sway = std::make_unique<SwayDesktop>();
    ASSERT_TRUE(receiver.startOnWayland(sway->display())) << receiver.transcript().toStdString();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
      const auto front = sway->front();
      return front && front->processIdentifier == receiver.processId();
    }));
  }

  TestService service;
  std::unique_ptr<SwayDesktop> sway;
  TextReceiver receiver;
};

// Files under `root` that hold any of `texts`.
QStringList filesHolding(const QString& root, const QList<QByteArray>& texts) {
  QStringList found;
  QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly)) continue;
    const QByteArray content = file.readAll();
    for (const QByteArray& text : texts) {
      if (content.contains(text)) found << file.fileName();
    }
  }
  return found;
}

// Watches every process's command line on a thread of its own.
class CommandLineWatch {
 public:
  explicit CommandLineWatch(QList<QByteArray> texts) : texts_(std::move(texts)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
          QFile file("/proc/" + pid + "/cmdline");
          if (!file.open(QIODevice::ReadOnly)) continue;
          const QByteArray line = file.readAll();
          for (const QByteArray& text : texts_) {
            if (line.contains(text)) {
              const std::lock_guard lock(mutex_);
              seen_ << QString::fromUtf8(line).replace(QChar(0), QChar(' '));
            }
          }
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~CommandLineWatch() {
    stop_ = true;
    thread_.join();
  }
  QStringList seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  QList<QByteArray> texts_;
  std::atomic<bool> stop_ = false;
  mutable std::mutex mutex_;
  QStringList seen_;
  std::thread thread_;
};

}  // namespace

// The virtual keyboards sway has now (its IPC's get_inputs).
int virtualKeyboards(const QString& socket) {
  const std::optional<QByteArray> inputs = SwayFocusedWindow::request(socket, 100);
  return inputs ? int(inputs->count("virtual")) : 0;
}

// A busy window handles the chord only after the keys are all sent: busy
// from the moment the chord's keyboard appears, or since before the
// insertion began (the test seat has no keyboard of its own: a window that
// learns of a keyboard only then finds our keys gone, unless one of ours
// was there before). The chord's keyboard stays until the window has
// fetched the text, and the user's copy comes back after.
TEST_F(TextInjectorOnSway, AWindowBusyWhenThePasteChordComesStillGetsTheText) {
  const QString socket = qEnvironmentVariable("ZOVED_TEST_SWAYSOCK");
  for (const bool busyBefore : {false, true}) {
    SCOPED_TRACE(busyBefore ? "busy since before the insertion" : "busy from the chord's keyboard on");
    ASSERT_TRUE(receiver.clear());
    ASSERT_TRUE(sway->copy("the user's copy"));
    const qsizetype freezes = receiver.lines().count("freezing");
    const auto froze = [&] { return receiver.lines().count("freezing") > freezes; };
    const int before = virtualKeyboards(socket);
    bool frozen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (frozen || virtualKeyboards(socket) <= before) return;
      receiver.freeze(1500ms);
      frozen = true;
    });
    if (busyBefore) {
      receiver.freeze(3000ms);
      frozen = true;
      ASSERT_TRUE(TestEnvironment::waitUntil(froze)) << receiver.transcript().toStdString();
    } else {
      watch.start(5);
    }
    TextInjector injector;
    EXPECT_TRUE(inserted(injector, "Pasted late.").wentIn);
    EXPECT_TRUE(receiver.waitForText("Pasted late.")) << receiver.transcript().toStdString();
    EXPECT_TRUE(froze()) << receiver.transcript().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sway->clipboard() == "the user's copy"; }, 4s));
  }
}

// A clipboard owner that never answers (its server stuck) holds up neither
// our windows nor the text: the tools run off the main thread, which keeps
// handling its timers and the user's input; a second insertion waits for its
// turn; the copy's contents cannot be saved, so none are restored over the
// dictated text (as empty data, say), and the second paste, which takes over
// the first's restore, leaves its own.
TEST_F(TextInjectorOnSway, AClipboardOwnerThatNeverAnswersHoldsUpNeitherTheWindowNorTheText) {
  // wl-copy serves each paste through "cat": this one never writes.
  QTemporaryDir tools;
  ASSERT_TRUE(tools.isValid());
  QFile cat(tools.filePath("cat"));
  ASSERT_TRUE(cat.open(QIODevice::WriteOnly));
  cat.write("#!/bin/sh\n[ $# -eq 0 ] && exec /bin/cat\nexec sleep 600\n");
  cat.close();
  cat.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QStringList before = QDir("/tmp").entryList({"wl-copy-buffer-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
  QProcess owner;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("PATH", tools.path() + ":" + environment.value("PATH"));
  environment.insert("WAYLAND_DISPLAY", sway->display());
  owner.setProcessEnvironment(environment);
  owner.start("wl-copy", {"--foreground"});
  owner.write("never served");
  owner.closeWriteChannel();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return ToolRun::run("wl-paste", {"--list-types"}, sway->display()).output.contains("text/plain");
  }));

  // A 10 ms timer on the main thread, its longest gap measured; a window of
  // ours that the user clicks meanwhile.
  qint64 longestGap = 0;
  QElapsedTimer sinceTick;
  sinceTick.start();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
  timer.start(10);
  QPushButton button(QStringLiteral("ours"));
  std::optional<bool> clickedWhileInserting;
  TextInjector injector;
  QElapsedTimer took;
  took.start();
  const Outcome first = started(injector, QStringLiteral("Dictated past a stuck copy. "));
  // Comes while the first waits: its turn comes after it.
  const Outcome second = started(injector, QStringLiteral("Then this."));
  QObject::connect(&button, &QPushButton::clicked, [&] { clickedWhileInserting = !first->has_value(); });
  button.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
  userClick(button);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return clickedWhileInserting.has_value(); }, 10s));
  EXPECT_EQ(clickedWhileInserting, true) << "the click waited for the insertion";
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return first->has_value(); }, 20s));
  const qint64 ms = took.elapsed();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return second->has_value(); }, 20s));
  timer.stop();
  EXPECT_EQ(**first, (TextInjector::Result{true, std::nullopt}));
  EXPECT_EQ(**second, (TextInjector::Result{true, std::nullopt}));
  EXPECT_TRUE(receiver.waitForText("Dictated past a stuck copy. Then this.")) << receiver.transcript().toStdString();
  // The unanswered read alone takes its 3 s limit, on a thread of its own.
  EXPECT_GE(ms, 3000);
  EXPECT_LT(longestGap, 1000) << "the main thread was held for " << longestGap << " ms";
  TestEnvironment::waitUntil([] { return false; }, 2s);
  EXPECT_EQ(sway->clipboard(), "Then this.") << "nothing unreadable is restored";
  // Its readers never end, so neither does it: killed, it leaves its file
  // in /tmp, which goes with it.
  owner.kill();
  owner.waitForFinished(3000);
  for (const QString& name : QDir("/tmp").entryList({"wl-copy-buffer-*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (before.contains(name)) continue;
    QFile file("/tmp/" + name + "/stdin");
    if (file.open(QIODevice::ReadOnly) && file.readAll() == "never served") QDir("/tmp/" + name).removeRecursively();
  }
}

// Nothing of a dictation (pasted or typed) or of the user's copy (saved
// and restored) is left in a file under /tmp or the runtime folders once
// the application has quit, and no command line ever shows them.
TEST_F(TextInjectorOnSway, NothingOfTheTextOrTheUsersCopyIsLeftOnDiskOrInACommandLine) {
  const QByteArray mark = QUuid::createUuid().toString(QUuid::Id128).toUtf8();
  const QByteArray copied = "copy-" + mark;
  const QByteArray pasted = "pasted-" + mark;
  const QByteArray typed = "typed-" + mark;
  const QList<QByteArray> texts{copied, pasted, typed};
  {
    CommandLineWatch watch({pasted, typed});
    ASSERT_TRUE(ToolRun::run("wl-copy", {}, sway->display(), copied, 3s, false).ok());
    auto injector = std::make_unique<TextInjector>();
    ASSERT_TRUE(inserted(*injector, QString::fromUtf8(pasted)).wentIn);
    ASSERT_TRUE(receiver.waitForText(QString::fromUtf8(pasted))) << receiver.transcript().toStdString();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sway->clipboard() == copied; }, 4s)) << "restored";
    ASSERT_TRUE(SyntheticKeys::shared().typeText(QString::fromUtf8(typed)).has_value());
    ASSERT_TRUE(receiver.waitForText(QString::fromUtf8(pasted + typed))) << receiver.transcript().toStdString();
    EXPECT_EQ(watch.seen(), QStringList{});
    // Quit: the injector and the clipboard's backend end.
    injector.reset();
    SharedInstances::install<Pasteboard>(std::make_unique<RefusingPasteboard>());
  }
  for (const QString& root : {QStringLiteral("/tmp"), qEnvironmentVariable("XDG_RUNTIME_DIR"),
                              qEnvironmentVariable("ZOVED_TEST_SWAY_DIR")}) {
    if (root.isEmpty()) continue;
    EXPECT_EQ(filesHolding(root, texts), QStringList{}) << root.toStdString();
  }
}
