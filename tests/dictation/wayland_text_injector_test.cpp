#include "dictation/text_injector.h"
#include "platform/apps/application_identity.h"
#include "platform/wayland/wayland_tools.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sway_desktop.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/support/text_receiver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// Another program of the session that reads the clipboard while we paste:
// one that polls it (clipboard tools and bridges do, every 0.1 s or so, or
// a script every second) or one that watches for changes, or clipman's
// default store, which watches and copies each new copy again as its own.
// Each of its reads adds a line to a file, so the test knows that it reads.
// It runs under a shell of its own group: a wl-paste of this process's own
// would read as ours.
class ClipboardReader {
 public:
  enum class Kind { none, polling100ms, polling1s, watching, clipman };

  ClipboardReader(Kind kind, const QString& display) {
    if (kind == Kind::none) return;
    const QString reads = folder_.filePath("reads");
    QString command;
    if (kind == Kind::watching) {
      command = "wl-paste --watch sh -c 'cat >/dev/null; echo >> \"$0\"' \"$0\"; :";
    } else if (kind == Kind::clipman) {
      command = "wl-paste -t text --watch sh -c 'clipman store --histpath=\"$0.json\"; echo >> \"$0\"' \"$0\"; :";
    } else {
      const QString pause = kind == Kind::polling100ms ? "0.1" : "1";
      command = "while :; do wl-paste -n >/dev/null 2>&1; echo >> \"$0\"; sleep " + pause + "; done";
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.insert("WAYLAND_DISPLAY", display);
    process_.setProcessEnvironment(environment);
    // A group of its own, so that its readers end with it.
    process_.start("setsid", {"sh", "-c", command, reads});
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return this->reads() > 0; })) << "the reader reads";
  }
  ~ClipboardReader() {
    if (process_.processId() > 0) ::kill(-pid_t(process_.processId()), SIGKILL);
    process_.waitForFinished(3000);
  }
  qsizetype reads() const {
    QFile file(folder_.filePath("reads"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().size() : 0;
  }

  static const char* name(Kind kind) {
    switch (kind) {
      case Kind::none: return "no other reader";
      case Kind::polling100ms: return "a reader polling every 0.1 s";
      case Kind::polling1s: return "a reader polling every second";
      case Kind::watching: return "a reader watching for changes";
      case Kind::clipman: return "clipman's store, copying each copy again";
    }
    return "";
  }

 private:
  QTemporaryDir folder_;
  QProcess process_;
};

constexpr ClipboardReader::Kind everyReader[] = {ClipboardReader::Kind::none, ClipboardReader::Kind::polling100ms,
                                                 ClipboardReader::Kind::polling1s, ClipboardReader::Kind::watching};

QCoro::Task<void> awaitResult(QCoro::Task<TextInjector::Result> insertion,
                              std::shared_ptr<std::optional<TextInjector::Result>> outcome) {
  *outcome = co_await insertion;
}

bool pressedPasteChord(const TextReceiver& receiver, qsizetype fromLine) {
  return receiver.keyPresses(fromLine).contains(qMakePair(int(Qt::Key_V), Qt::KeyboardModifiers(Qt::ControlModifier)));
}

// The receiver as a native window of the test sway, focused.
bool startFocused(TextReceiver& receiver, SwayDesktop& sway, const QStringList& arguments = {}) {
  if (!receiver.startOnWayland(sway.display(), 10s, arguments)) return false;
  return TestEnvironment::waitUntil([&] {
    const auto front = sway.front();
    return front && front->processIdentifier == receiver.processId();
  });
}

// foot on the test sway (with `options`), a plain reader of its input
// writing exactly what arrived into a file.
class FootOnSway {
 public:
  explicit FootOnSway(const QStringList& options)
      : received_(QDir(qEnvironmentVariable("ZOVED_TEST_SWAY_DIR"))
                      .filePath("foot-" + QUuid::createUuid().toString(QUuid::Id128))) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    foot_.setProcessEnvironment(environment);
    foot_.start("foot", options + QStringList{"sh", "-c", "stty -icanon -echo; exec cat > " + received_});
  }
  ~FootOnSway() {
    foot_.terminate();
    foot_.waitForFinished(3000);
    QFile::remove(received_);
  }
  // Waits until it has the focus, ready to read.
  bool focused(SwayDesktop& sway, std::optional<RunningApplication>& front) {
    return TestEnvironment::waitUntil([&] {
      front = sway.front();
      return front && front->processIdentifier == foot_.processId() && QFile::exists(received_);
    }, 10s);
  }
  // Waits until what arrived after the first `from` bytes is exactly `text`.
  bool received(const QByteArray& text, qint64 from, QByteArray& arrived) const {
    return TestEnvironment::waitUntil([&] {
      QFile file(received_);
      arrived = file.open(QIODevice::ReadOnly) && file.seek(from) ? file.readAll() : QByteArray();
      return arrived == text;
    }, 5s);
  }

 private:
  QString received_;
  QProcess foot_;
};

}  // namespace

// foot on the test sway, with its own app_id and with one the user gave it
// (a scratchpad or per-project terminal): a plain reader of its input shows
// exactly what arrived. Control+V would reach it as one ^V byte.
TEST(TerminalPasteOnSway, AFootUnderAnyAppIdGetsTheTextPastedWithTheTerminalsChord) {
  if (!SwayDesktop::available()) GTEST_SKIP() << "needs the sway of scripts/test, wtype, wl-clipboard and foot";
  TestService service;
  TestEnvironment::useTestService(service);
  SwayDesktop sway;
  for (const QStringList& options : {QStringList{}, QStringList{"--app-id", "scratchpad-term"}}) {
    SCOPED_TRACE(options.join(' ').toStdString());
    FootOnSway foot(options);
    std::optional<RunningApplication> front;
    ASSERT_TRUE(foot.focused(sway, front));
    EXPECT_EQ(front->desktopFileId, options.isEmpty() ? "foot" : "scratchpad-term");
    EXPECT_TRUE(ApplicationIdentity::isTerminalEmulator(*front));

    ASSERT_TRUE(sway.copy("the user's copy"));
    const QString text = QStringLiteral("git commit -m \"dictated words\" ");
    TextInjector injector;
    EXPECT_TRUE(QCoro::waitFor(injector.insertText(text)).wentIn);
    QByteArray typed;
    EXPECT_TRUE(foot.received(text.toUtf8(), 0, typed)) << typed.toHex(' ').toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sway.clipboard() == "the user's copy"; }, 8s))
        << sway.clipboard().toStdString();
  }
}

// Whatever else reads the clipboard, the dictation arrives exactly, in a
// native Qt window and in foot under an app_id of its own, and the user's
// copy is back on the clipboard afterwards. A read by another program is
// never taken for the window's paste, and the chord's keys always go out.
TEST(ClipboardReadersOnSway, EveryDictationArrivesWhateverElseReadsTheClipboard) {
  if (!SwayDesktop::available()) GTEST_SKIP() << "needs the sway of scripts/test, wtype, wl-clipboard and foot";
  TestService service;
  TestEnvironment::useTestService(service);
  SwayDesktop sway;
  // Dictates into the focused window with each reader beside it;
  // `arrived` waits until exactly the text arrived.
  const auto dictateBesideEachReader = [&](const std::function<bool(const QString&)>& arrived) {
    int n = 0;
    for (const ClipboardReader::Kind kind : everyReader) {
      SCOPED_TRACE(ClipboardReader::name(kind));
      const QByteArray copy = "the user's copy " + QByteArray::number(++n);
      ASSERT_TRUE(sway.copy(copy));
      const ClipboardReader reader(kind, sway.display());
      const qsizetype readsBefore = reader.reads();
      const QString text = QStringLiteral("Dictated beside another reader, take %1.").arg(n);
      TextInjector injector;
      EXPECT_TRUE(QCoro::waitFor(injector.insertText(text)).wentIn);
      EXPECT_TRUE(arrived(text));
      EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sway.clipboard() == copy; }, 6s))
          << sway.clipboard().toStdString();
      if (kind != ClipboardReader::Kind::none) {
        EXPECT_GT(reader.reads(), readsBefore) << "it read meanwhile";
      }
    }
  };
  {
    SCOPED_TRACE("a native Qt line edit");
    TextReceiver receiver;
    ASSERT_TRUE(startFocused(receiver, sway)) << receiver.transcript().toStdString();
    dictateBesideEachReader([&](const QString& text) {
      const bool exact = receiver.waitForText(text);
      EXPECT_TRUE(exact) << receiver.transcript().toStdString();
      return exact && receiver.clear();
    });
  }
  {
    SCOPED_TRACE("foot under an app_id of its own");
    FootOnSway foot({"--app-id", "readers-term"});
    std::optional<RunningApplication> front;
    ASSERT_TRUE(foot.focused(sway, front));
    qint64 seen = 0;
    dictateBesideEachReader([&](const QString& text) {
      QByteArray typed;
      const bool exact = foot.received(text.toUtf8(), seen, typed);
      EXPECT_TRUE(exact) << typed.toStdString();
      seen += typed.size();
      return exact;
    });
  }
}

// A window that takes the paste chord and never pastes, whatever else reads
// the clipboard meanwhile (a slow poller's next read comes long after the
// keys): no paste, the text stays on the clipboard and the user is told to
// paste it. The served wait runs on the test's clock, ended once the chord
// came and the reader read after it.
TEST(ClipboardReadersOnSway, AWindowThatNeverPastesKeepsTheTextOnTheClipboardWhateverElseReadsIt) {
  if (!SwayDesktop::available()) GTEST_SKIP() << "needs the sway of scripts/test, wtype and wl-clipboard";
  TestService service;
  TestEnvironment::useTestService(service);
  SwayDesktop sway;
  TextReceiver receiver;
  ASSERT_TRUE(startFocused(receiver, sway, {"--no-paste"})) << receiver.transcript().toStdString();
  ManualClock& clock = installManualClock();
  int n = 0;
  for (const ClipboardReader::Kind kind : everyReader) {
    SCOPED_TRACE(ClipboardReader::name(kind));
    const QByteArray copy = "the user's copy " + QByteArray::number(++n);
    ASSERT_TRUE(sway.copy(copy));
    const ClipboardReader reader(kind, sway.display());
    const qsizetype before = receiver.lines().size();
    const qsizetype readsBefore = reader.reads();
    const QString text = QStringLiteral("Never pasted, take %1.").arg(n);
    TextInjector injector;
    const auto outcome = std::make_shared<std::optional<TextInjector::Result>>();
    awaitResult(injector.insertText(text), outcome);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pressedPasteChord(receiver, before); }))
        << receiver.transcript().toStdString();
    // A watcher reads the text as it comes, a poller after the keys too.
    const qsizetype readsAtTheChord = kind == ClipboardReader::Kind::watching ? readsBefore : reader.reads();
    if (kind != ClipboardReader::Kind::none) {
      EXPECT_TRUE(TestEnvironment::waitUntil([&] { return reader.reads() > readsAtTheChord; }, 3s))
          << "it read the text";
    }
    EXPECT_FALSE(outcome->has_value());
    clock.advance(TextInjector::servedWait);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return outcome->has_value(); }));
    EXPECT_EQ(**outcome, (TextInjector::Result{false, "paste_not_fetched"}));
    EXPECT_EQ(receiver.text(), "");
    clock.advance(30s);
    EXPECT_EQ(sway.clipboard(), text.toUtf8()) << "left where the user can paste it";
  }
}

// A window that pastes only 2 s after the keys (a busy one), beside a
// program that reads the clipboard before it: the window gets the dictated
// text, not the user's older copy, and the user's copy is back after.
TEST(ClipboardReadersOnSway, AWindowThatPastesLateGetsTheDictatedTextBesideAnotherReader) {
  if (!SwayDesktop::available()) GTEST_SKIP() << "needs the sway of scripts/test, wtype and wl-clipboard";
  TestService service;
  TestEnvironment::useTestService(service);
  SwayDesktop sway;
  TextReceiver receiver;
  ASSERT_TRUE(startFocused(receiver, sway)) << receiver.transcript().toStdString();
  int n = 0;
  for (const ClipboardReader::Kind kind : {ClipboardReader::Kind::polling1s, ClipboardReader::Kind::watching}) {
    SCOPED_TRACE(ClipboardReader::name(kind));
    ASSERT_TRUE(receiver.clear());
    const QByteArray copy = "the user's older copy " + QByteArray::number(++n);
    ASSERT_TRUE(sway.copy(copy));
    const ClipboardReader reader(kind, sway.display());
    const qsizetype freezes = receiver.lines().count("freezing");
    receiver.freeze(2500ms);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return receiver.lines().count("freezing") > freezes; }));
    const QString text = QStringLiteral("Pasted late, take %1.").arg(n);
    TextInjector injector;
    EXPECT_EQ(QCoro::waitFor(injector.insertText(text)), (TextInjector::Result{true, std::nullopt}));
    EXPECT_TRUE(receiver.waitForText(text)) << receiver.transcript().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sway.clipboard() == copy; }, 4s))
        << sway.clipboard().toStdString();
  }
}

// clipman's default store copies every new copy again, our text too: that
// copy is no copy of the user's. The paste goes on, and the user's copy
// comes back over it, once the served wait (here the test's clock) is over,
// as who read the text cannot be seen any more.
TEST(ClipboardReadersOnSway, AClipboardToolsCopyOfTheTextIsNoCopyOfTheUsers) {
  if (!SwayDesktop::available() || !ToolRun::installed("clipman")) {
    GTEST_SKIP() << "needs the sway of scripts/test, wtype, wl-clipboard, foot and clipman";
  }
  TestService service;
  TestEnvironment::useTestService(service);
  SwayDesktop sway;
  ManualClock& clock = installManualClock();
  // Dictates into the focused window beside clipman; `arrived` waits until
  // exactly the text arrived.
  int n = 0;
  const auto dictate = [&](const std::function<bool(const QString&)>& arrived) {
    const QByteArray copy = "the user's copy " + QByteArray::number(++n);
    ASSERT_TRUE(sway.copy(copy));
    const ClipboardReader clipman(ClipboardReader::Kind::clipman, sway.display());
    const QString text = QStringLiteral("Dictated beside clipman, take %1.").arg(n);
    TextInjector injector;
    EXPECT_EQ(QCoro::waitFor(injector.insertText(text)), (TextInjector::Result{true, std::nullopt}));
    EXPECT_TRUE(arrived(text));
    EXPECT_GT(clipman.reads(), 1) << "it copied the text again";
    clock.advance(TextInjector::servedWait);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sway.clipboard() == copy; }, 4s))
        << sway.clipboard().toStdString();
  };
  {
    SCOPED_TRACE("a native Qt line edit");
    TextReceiver receiver;
    ASSERT_TRUE(startFocused(receiver, sway)) << receiver.transcript().toStdString();
    dictate([&](const QString& text) {
      const bool exact = receiver.waitForText(text);
      EXPECT_TRUE(exact) << receiver.transcript().toStdString();
      return exact;
    });
  }
  {
    SCOPED_TRACE("foot");
    FootOnSway foot({"--app-id", "clipman-term"});
    std::optional<RunningApplication> front;
    ASSERT_TRUE(foot.focused(sway, front));
    dictate([&](const QString& text) {
      QByteArray typed;
      const bool exact = foot.received(text.toUtf8(), 0, typed);
      EXPECT_TRUE(exact) << typed.toStdString();
      return exact;
    });
  }
}

// Two dictations 0.8 s apart, and paste-last right after a dictation: the
// later paste takes over the earlier one's restore, so the user's copy is
// what comes back in the end, never the first dictation.
TEST(ClipboardReadersOnSway, TheUsersCopyComesBackAfterTwoPastesWithinTheRestoreDelay) {
  if (!SwayDesktop::available()) GTEST_SKIP() << "needs the sway of scripts/test, wtype and wl-clipboard";
  TestService service;
  TestEnvironment::useTestService(service);
  SwayDesktop sway;
  TextReceiver receiver;
  ASSERT_TRUE(startFocused(receiver, sway)) << receiver.transcript().toStdString();
  const struct {
    const char* name;
    QString first;
    QString second;
    std::chrono::milliseconds between;
  } cases[] = {
      {"two dictations 0.8 s apart", "First. ", "Second.", 800ms},
      {"paste-last right after a dictation", "Dictated. ", "Dictated. ", 0ms},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(receiver.clear());
    const QByteArray copy = "the user's copy " + QByteArray::number(++n);
    ASSERT_TRUE(sway.copy(copy));
    TextInjector injector;
    EXPECT_TRUE(QCoro::waitFor(injector.insertText(c.first)).wentIn);
    TestEnvironment::waitUntil([] { return false; }, c.between);
    EXPECT_TRUE(QCoro::waitFor(injector.insertText(c.second)).wentIn);
    EXPECT_TRUE(receiver.waitForText(c.first + c.second)) << receiver.transcript().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sway.clipboard() == copy; }, 4s))
        << sway.clipboard().toStdString();
    // Not some moments later either.
    TestEnvironment::waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(sway.clipboard(), copy);
  }
}

// A copy the user makes while the paste waits for the window is no paste
// by the window: the dictation did not go in (the user is told where to
// find it), and the user's new copy stays on the clipboard.
TEST(ClipboardReadersOnSway, ACopyMadeWhileThePasteWaitsIsNotTheWindowsPaste) {
  if (!SwayDesktop::available()) GTEST_SKIP() << "needs the sway of scripts/test, wtype and wl-clipboard";
  TestService service;
  TestEnvironment::useTestService(service);
  SwayDesktop sway;
  TextReceiver receiver;
  ASSERT_TRUE(startFocused(receiver, sway, {"--no-paste"})) << receiver.transcript().toStdString();
  ASSERT_TRUE(sway.copy("the user's copy"));
  const qsizetype before = receiver.lines().size();
  // Once the chord has come, the user copies something else.
  bool copied = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (copied || !pressedPasteChord(receiver, before)) return;
    copied = sway.copy("copied during the paste");
  });
  user.start(10);
  TextInjector injector;
  EXPECT_EQ(QCoro::waitFor(injector.insertText("Dictated before a copy.")),
            (TextInjector::Result{false, "paste_replaced"}));
  EXPECT_TRUE(copied);
  TestEnvironment::waitUntil([] { return false; }, 2s);
  EXPECT_EQ(sway.clipboard(), "copied during the paste") << "nothing is restored over it";
}
