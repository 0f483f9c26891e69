#include "platform/desktop_session.h"
#include "platform/apps/application_identity.h"
#include "platform/wayland/wayland_focus.h"
#include "platform/wayland/wayland_tools.h"
#include "platform/wayland/wlroots_insertion.h"
#include "tests/support/fake_sway_socket.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_environment.h"
#include "tests/support/text_receiver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Compositor = DesktopSession::Compositor;

TEST(DesktopSession, TheSessionComesFromTheEnvironment) {
  struct Case {
    std::vector<std::pair<QString, QString>> variables;
    Compositor compositor;
    bool xwayland;
  };
  const std::vector<Case> cases = {
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, Compositor::x11, false},
      // A Wayland session type with no compositor to reach leaves X11.
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, Compositor::x11, false},
      // An X11 session that a nested compositor's variable leaked into.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, Compositor::x11, false},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway.sock"}, {"DISPLAY", ":1"}}, Compositor::sway, true},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}}, Compositor::sway, false},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}}, Compositor::hyprland, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}, {"DISPLAY", ":1"}}, Compositor::kde, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, Compositor::gnome, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "river"}}, Compositor::wlroots, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}}, Compositor::other, false},
  };
  for (const Case& c : cases) {
    QProcessEnvironment environment;
    for (const auto& [name, value] : c.variables) environment.insert(name, value);
    const DesktopSession session = DesktopSession::detect(environment);
    EXPECT_EQ(session.compositor, c.compositor) << environment.toStringList().join(' ').toStdString();
    EXPECT_EQ(session.xwayland, c.xwayland) << environment.toStringList().join(' ').toStdString();
    EXPECT_FALSE(session.description().isEmpty());
  }
  QProcessEnvironment sway;
  sway.insert("WAYLAND_DISPLAY", "wayland-1");
  sway.insert("SWAYSOCK", "/run/sway.sock");
  EXPECT_TRUE(DesktopSession::detect(sway).isWlroots());
  EXPECT_TRUE(DesktopSession::detect(sway).description().contains("wtype and wl-clipboard"));
  QProcessEnvironment kde;
  kde.insert("WAYLAND_DISPLAY", "wayland-0");
  kde.insert("XDG_CURRENT_DESKTOP", "KDE");
  EXPECT_FALSE(DesktopSession::detect(kde).isWlroots());
}

// The start-up line names the paths this desktop's session takes: the
// portals on KDE Plasma and GNOME, the compositor's bindings on sway.
TEST(DesktopSession, TheStartUpLineNamesThePathsOfEachDesktop) {
  const auto describe = [](std::vector<std::pair<QString, QString>> variables) {
    QProcessEnvironment environment;
    environment.insert("WAYLAND_DISPLAY", "wayland-0");
    environment.insert("DISPLAY", ":1");
    for (const auto& [name, value] : variables) environment.insert(name, value);
    return DesktopSession::detect(environment).description();
  };
  for (const char* desktop : {"KDE", "GNOME"}) {
    const QString line = describe({{"XDG_CURRENT_DESKTOP", desktop}});
    EXPECT_TRUE(line.contains("keys through the global-shortcuts portal")) << line.toStdString();
    EXPECT_TRUE(line.contains("insertion through the remote-desktop portal's keyboard")) << line.toStdString();
  }
  const QString sway = describe({{"SWAYSOCK", "/s"}});
  EXPECT_TRUE(sway.contains("keys through the command-line actions bound in the compositor")) << sway.toStdString();
  EXPECT_TRUE(sway.contains("insertion through wtype and wl-clipboard")) << sway.toStdString();
  const QString hyprland = describe({{"HYPRLAND_INSTANCE_SIGNATURE", "x"}});
  EXPECT_TRUE(hyprland.contains("keys through the global-shortcuts portal")) << hyprland.toStdString();
}

// Our windows go on XWayland through Qt's own arguments: the environment,
// which every program Zoved starts inherits, is left alone.
TEST(DesktopSession, OurWindowsGoOnXWaylandThroughQtsArgumentsNotTheEnvironment) {
  QProcessEnvironment environment;
  environment.insert("WAYLAND_DISPLAY", "wayland-1");
  environment.insert("SWAYSOCK", "/s");
  environment.insert("DISPLAY", ":1");
  const DesktopSession sway = DesktopSession::detect(environment);
  EXPECT_EQ(sway.qtPlatformArguments(environment, {}), QStringList({"-platform", "xcb"}));
  EXPECT_TRUE(sway.qtPlatformArguments(environment, {"-platform", "wayland"}).isEmpty()) << "the user's choice";
  QProcessEnvironment chosen = environment;
  chosen.insert("QT_QPA_PLATFORM", "wayland");
  EXPECT_TRUE(sway.qtPlatformArguments(chosen, {}).isEmpty());
  environment.remove("DISPLAY");
  EXPECT_TRUE(DesktopSession::detect(environment).qtPlatformArguments(environment, {}).isEmpty()) << "no XWayland";
}

QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

TEST(SwayFocus, TheFocusedNodeNamesTheApplication) {
  // Trimmed from sway 1.7's get_tree: a native window beside a floating
  // XWayland one; the focus moves between them.
  const char* tree = R"({"type":"root","focused":false,"nodes":[{"type":"output","nodes":[
      {"type":"workspace","focused":false,"nodes":[
        {"type":"con","id":7,"focused":%1,"pid":4242,"app_id":"org.codeberg.dnkl.foot","name":"~: vim"}],
       "floating_nodes":[
        {"type":"floating_con","id":9,"focused":%2,"pid":515,"app_id":null,"name":"Mail",
         "shell":"xwayland","window_properties":{"class":"Thunderbird","instance":"Mail","title":"Mail"}}]}]}]})";
  const auto native = SwayFocusedWindow::focusedInTree(
      json(QString::fromLatin1(tree).arg("true", "false").toUtf8().constData()));
  ASSERT_TRUE(native.has_value());
  EXPECT_EQ(native->processIdentifier, 4242);
  EXPECT_EQ(native->desktopFileId, "org.codeberg.dnkl.foot");
  EXPECT_EQ(native->windowTitle, "~: vim");
  EXPECT_EQ(native->windowId, 7U);
  EXPECT_TRUE(ApplicationIdentity::isTerminalEmulator(*native));

  const auto x11 = SwayFocusedWindow::focusedInTree(
      json(QString::fromLatin1(tree).arg("false", "true").toUtf8().constData()));
  ASSERT_TRUE(x11.has_value());
  EXPECT_EQ(x11->processIdentifier, 515);
  EXPECT_EQ(x11->className, "Thunderbird");
  EXPECT_EQ(x11->instanceName, "Mail");
  EXPECT_FALSE(x11->desktopFileId.has_value());

  // An empty workspace has the focus: no application.
  EXPECT_FALSE(SwayFocusedWindow::focusedInTree(json(R"({"type":"root","nodes":[{"type":"output","nodes":[
      {"type":"workspace","focused":true,"nodes":[]}]}]})")).has_value());
  EXPECT_FALSE(SwayFocusedWindow::focusedInTree(json("{}")).has_value());
}

TEST(HyprlandFocus, TheActiveWindowNamesTheApplication) {
  const auto native = HyprlandFocusedWindow::fromActiveWindow(json(
      R"({"address":"0x55d0c6a3b2f0","class":"kitty","initialClass":"kitty","title":"zsh","pid":811,"xwayland":false})"));
  ASSERT_TRUE(native.has_value());
  EXPECT_EQ(native->processIdentifier, 811);
  EXPECT_EQ(native->desktopFileId, "kitty");
  EXPECT_EQ(native->windowId, 0x55d0c6a3b2f0ULL);
  EXPECT_TRUE(ApplicationIdentity::isTerminalEmulator(*native));
  const auto x11 = HyprlandFocusedWindow::fromActiveWindow(
      json(R"({"address":"0x1","class":"Code","initialClass":"code","title":"a.cpp","pid":9,"xwayland":true})"));
  ASSERT_TRUE(x11.has_value());
  EXPECT_EQ(x11->className, "Code");
  EXPECT_EQ(x11->instanceName, "code");
  EXPECT_FALSE(x11->desktopFileId.has_value());
  EXPECT_FALSE(HyprlandFocusedWindow::fromActiveWindow(json("{}")).has_value());
}

// A sway that answers a byte at a time, 300 ms apart (its whole answer
// would take over 8 s), is given up on at the request's 2 s bound in all,
// not waited on per byte.
TEST(SwayFocus, AnAnswerThatTricklesInIsGivenUpOnAtTheRequestsBound) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QByteArray path = QFile::encodeName(folder.filePath("sway.sock"));
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  std::atomic<bool> stop = false;
  std::thread sway([&] {
    const int client = ::accept(server, nullptr, nullptr);
    const QByteArray body = "{}";
    QByteArray answer = "i3-ipc";
    const quint32 length = static_cast<quint32>(body.size());
    const quint32 type = 4;
    answer.append(reinterpret_cast<const char*>(&length), 4).append(reinterpret_cast<const char*>(&type), 4).append(body);
    for (qsizetype i = 0; i < answer.size() && !stop; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (::send(client, answer.constData() + i, 1, MSG_NOSIGNAL) != 1) break;
    }
    ::close(client);
  });
  EXPECT_FALSE(SwayFocusedWindow::request(QString::fromUtf8(path), 4).has_value());
  stop = true;
  sway.join();
  ::close(server);
}

// With a sway that accepts and never answers, the main thread's calls
// return at once: a 10 ms timer that asks for the window, its title and a
// focus on every tick keeps firing, and nothing is known.
TEST(SwayFocus, ASwayThatNeverAnswersHoldsNoCallOnTheMainThread) {
  FakeSwaySocket sway;
  ASSERT_TRUE(sway.listening());
  SwayFocusedWindow focus(sway.path());
  RunningApplication app;
  app.processIdentifier = 1;
  app.windowId = 7;
  int ticks = 0;
  bool known = false;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    known = known || focus.frontmostApplication().has_value() || focus.windowTitle(app).has_value();
    EXPECT_TRUE(focus.activate(app)) << "sent from the follower's thread";
  });
  timer.start();
  // Each call waiting out sway's 2 s would take minutes.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return ticks >= 50 && sway.accepted >= 1; }, 60s)) << ticks;
  EXPECT_FALSE(known);
}

// A sway that drops the event connection as soon as it is made is asked
// again only after the back-off, as one that refuses it: over 2 s about
// five connections, each with its tree read, not thousands.
TEST(SwayFocus, ASwayThatDropsEveryConnectionIsAskedAgainOnlyAfterTheBackOff) {
  FakeSwaySocket sway(FakeSwaySocket::Connections::drops);
  ASSERT_TRUE(sway.listening());
  SwayFocusedWindow focus(sway.path());
  std::this_thread::sleep_for(2s);
  EXPECT_LE(sway.accepted, 20);
  // It still comes back.
  const int seen = sway.accepted;
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return sway.accepted > seen; }, 30s));
  EXPECT_FALSE(focus.frontmostApplication().has_value());
}

// Hyprland's window on the main thread is the one its event socket last
// announced: a hyprctl of the test's own answers with the window in a file,
// and an event line makes the follower ask again.
TEST(HyprlandFocus, TheFollowedWindowChangesWithHyprlandsEvents) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString window = folder.filePath("window.json");
  const auto show = [&](const QByteArray& json) {
    QSaveFile file(window);
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit();
  };
  ASSERT_TRUE(show(R"({"address":"0x1a","class":"kitty","initialClass":"kitty","title":"zsh","pid":11})"));
  {
    QFile tool(folder.filePath("hyprctl"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    // Once `stall` is there it never answers.
    tool.write("#!/bin/sh\n[ -e " + QFile::encodeName(folder.filePath("stall")) + " ] && exec sleep 60\n[ \"$1\" = activewindow ] && exec cat " +
               QFile::encodeName(window) + "\n");
  }
  QFile::setPermissions(folder.filePath("hyprctl"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ScopedEnv path("PATH", QFile::encodeName(folder.path()) + ":" + qgetenv("PATH"));
  ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
  ScopedEnv signature("HYPRLAND_INSTANCE_SIGNATURE", QByteArray("test"));
  ASSERT_TRUE(QDir().mkpath(folder.filePath("hypr/test")));
  QLocalServer events;
  ASSERT_TRUE(events.listen(folder.filePath("hypr/test/.socket2.sock")));
  ASSERT_EQ(HyprlandFocusedWindow::eventSocketPath(), folder.filePath("hypr/test/.socket2.sock"));

  HyprlandFocusedWindow focus;
  const auto frontIs = [&](qint64 pid) {
    return TestEnvironment::waitUntil([&] {
      const std::optional<RunningApplication> front = focus.frontmostApplication();
      return front && front->processIdentifier == pid;
    });
  };
  EXPECT_TRUE(frontIs(11));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return events.hasPendingConnections(); }));
  QLocalSocket* connection = events.nextPendingConnection();
  ASSERT_TRUE(show(R"({"address":"0x2b","class":"Code","initialClass":"code","title":"a.cpp","pid":22,"xwayland":true})"));
  connection->write("activewindow>>Code,a.cpp\nactivewindowv2>>2b\n");
  connection->flush();
  EXPECT_TRUE(frontIs(22));
  EXPECT_EQ(focus.windowTitle(*focus.frontmostApplication()), "a.cpp");

  // A hyprctl that never answers holds no call on the main thread: a 10 ms
  // timer asking on every tick keeps firing (each call waiting out its
  // 2 s would take minutes).
  const RunningApplication code = *focus.frontmostApplication();
  ASSERT_TRUE(QFile(folder.filePath("stall")).open(QIODevice::WriteOnly));
  connection->write("activewindowv2>>2b\n");
  connection->flush();
  int ticks = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    focus.frontmostApplication();
    focus.windowTitle(code);
    focus.activate(code);
  });
  timer.start();
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return ticks >= 50; }, 60s)) << ticks;
}

TEST(Wtype, ThePasteChordAndTextWaitBeforeTheirFirstKey) {
  EXPECT_EQ(WtypeSyntheticKeys::pasteArguments(false),
            QStringList({"-s", "200", "-M", "ctrl", "-k", "v", "-m", "ctrl"}));
  EXPECT_EQ(WtypeSyntheticKeys::pasteArguments(true),
            QStringList({"-s", "200", "-M", "ctrl", "-M", "shift", "-k", "v", "-m", "shift", "-m", "ctrl"}));
  // The text itself goes on wtype's standard input.
  EXPECT_EQ(WtypeSyntheticKeys::typingArguments(), QStringList({"-s", "200", "-"}));
}

// A snapshot tries a few formats, never all an owner offers: each failed
// read (too large for the output limit, say) costs its own run of wl-paste.
TEST(WlClipboardSnapshot, AFewFormatsAreTriedAndNoneAfterAnOwnerThatDidNotAnswer) {
  QStringList offered;
  for (int i = 0; i < 1000; ++i) offered << QStringLiteral("application/x-huge-%1").arg(i);
  const struct {
    const char* name;
    std::optional<int> readableAt;  // the first read that works
    std::optional<int> stallsAt;    // the read whose owner does not answer
    int reads;
    bool kept;
  } cases[] = {
      {"none readable", std::nullopt, std::nullopt, WlClipboardPasteboard::snapshotAttempts, false},
      {"the second readable", 2, std::nullopt, 2, true},
      {"readable past the attempts", WlClipboardPasteboard::snapshotAttempts + 1, std::nullopt,
       WlClipboardPasteboard::snapshotAttempts, false},
      {"the first stalls", 2, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    const PasteboardSnapshot kept =
        WlClipboardPasteboard::firstReadable(offered, [&](const QString&, bool* stalled) -> std::optional<QByteArray> {
          ++reads;
          *stalled = reads == c.stallsAt;
          if (reads == c.readableAt) return QByteArray("data");
          return std::nullopt;
        });
    EXPECT_EQ(reads, c.reads);
    ASSERT_EQ(kept.size(), c.kept ? 1U : 0U);
    if (c.kept) {
      EXPECT_EQ(kept.front().formats.front().first, offered[*c.readableAt - 1]);
    }
  }
}

// A seat's keyboard of its own is one that is not a virtual one: those go
// with the programs that made them.
TEST(Wtype, OnlyAKeyboardThatIsNotVirtualIsTheSeatsOwn) {
  const struct {
    const char* inputs;
    bool own;
  } cases[] = {
      {R"([])", false},
      {R"([{"name": "virtual keyboard", "type": "keyboard"}])", false},
      {R"([{"name": "virtual keyboard", "type": "keyboard"}, {"name": "Logitech Mouse", "type": "pointer"}])", false},
      {R"([{"name": "virtual keyboard", "type": "keyboard"}, {"name": "AT Translated Set 2 keyboard", "type": "keyboard"}])",
       true},
      {R"({"name": "AT Translated Set 2 keyboard", "type": "keyboard"})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WtypeSyntheticKeys::listsOwnKeyboard(c.inputs), c.own) << c.inputs;
  }
}

// The headless sway session of scripts/test.
class SwaySession : public ::testing::Test {
 protected:
  void SetUp() override {
    display = qEnvironmentVariable("ZOVED_TEST_SWAY_WAYLAND_DISPLAY");
    socket = qEnvironmentVariable("ZOVED_TEST_SWAYSOCK");
    if (display.isEmpty() || socket.isEmpty() || !ToolRun::installed("wtype") || !ToolRun::installed("wl-copy")) {
      GTEST_SKIP() << "needs the sway session of scripts/test, wtype and wl-clipboard";
    }
  }

  // Another application's copy.
  void copy(const QByteArray& text, const QString& type = "text/plain;charset=utf-8") {
    ASSERT_TRUE(ToolRun::run("wl-copy", {"--type", type}, display, text, 3s, false).ok());
  }
  QByteArray paste() { return ToolRun::run("wl-paste", {"--no-newline"}, display).output; }
  // A copy of ours still served when the run's sway goes would be ended by
  // the run's signals, its file left in /tmp.
  void TearDown() override {
    if (!display.isEmpty()) ToolRun::run("wl-copy", {"--clear"}, display, {}, 3s, false);
  }

  QString display;
  QString socket;
};

TEST_F(SwaySession, TextTypedAndPastedArrivesExactlyInANativeWindowAndNamesIt) {
  TextReceiver receiver;
  ASSERT_TRUE(receiver.startOnWayland(display)) << receiver.transcript().toStdString();

  SwayFocusedWindow focus(socket);
  std::optional<RunningApplication> front;
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    front = focus.frontmostApplication();
    return front && front->processIdentifier == receiver.processId();
  })) << (front ? front->className.toStdString() : "no window");
  EXPECT_EQ(front->desktopFileId, "zoved_text_receiver");
  EXPECT_FALSE(ApplicationIdentity::isTerminalEmulator(*front));
  EXPECT_TRUE(focus.activate(*front));

  WtypeSyntheticKeys keys(display);
  ASSERT_TRUE(keys.canPost());
  // Its first key too, and characters of no layout.
  const QString typed = QString::fromUtf8("Grüße, ünïcode – ok ");
  ASSERT_TRUE(keys.typeText(typed).has_value());
  ASSERT_TRUE(receiver.waitForText(typed)) << receiver.transcript().toStdString();

  WlClipboardPasteboard clipboard(display);
  ASSERT_TRUE(clipboard.writeString("pasted text"));
  ASSERT_TRUE(keys.postPaste(false).has_value());
  EXPECT_TRUE(receiver.waitForText(typed + "pasted text")) << receiver.transcript().toStdString();
}

// The main thread's answers follow sway's focus as it moves, a focus asked
// there included.
TEST_F(SwaySession, TheFollowedWindowIsTheOneSwayFocused) {
  SwayFocusedWindow focus(socket);
  TextReceiver first;
  ASSERT_TRUE(first.startOnWayland(display)) << first.transcript().toStdString();
  const auto frontIs = [&](const TextReceiver& receiver) {
    return TestEnvironment::waitUntil([&] {
      const std::optional<RunningApplication> front = focus.frontmostApplication();
      return front && front->processIdentifier == receiver.processId();
    });
  };
  ASSERT_TRUE(frontIs(first));
  const std::optional<RunningApplication> firstWindow = focus.frontmostApplication();
  TextReceiver second;
  ASSERT_TRUE(second.startOnWayland(display)) << second.transcript().toStdString();
  EXPECT_TRUE(frontIs(second));
  ASSERT_TRUE(focus.activate(*firstWindow));
  EXPECT_TRUE(frontIs(first));
  EXPECT_EQ(focus.windowTitle(*firstWindow), firstWindow->windowTitle);
}

// The chord's keys go out whatever comes while wtype waits before its
// first key: an end of the paste then lets them out first. Its outcome is
// known once they are out, and its keyboard goes a moment after the end.
TEST_F(SwaySession, ThePasteChordsKeysGoOutEvenWhenThePasteEndsBeforeThem) {
  TextReceiver receiver;
  ASSERT_TRUE(receiver.startOnWayland(display)) << receiver.transcript().toStdString();
  // Asked directly, as the text-delivery queue asks: a fresh follower has
  // seen nothing yet.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    const std::optional<QByteArray> tree = SwayFocusedWindow::request(socket, 4);
    const auto front = tree ? SwayFocusedWindow::focusedInTree(QJsonDocument::fromJson(*tree).object()) : std::nullopt;
    return front && front->processIdentifier == receiver.processId();
  }));
  // With sway's IPC, as the application has it: the seat has no keyboard
  // of its own, and the keys hold one.
  WtypeSyntheticKeys keys(display, socket);
  WlClipboardPasteboard clipboard(display);
  ASSERT_TRUE(clipboard.writeString("pasted text"));
  // Ended while wtype still waits before its first key.
  ASSERT_TRUE(keys.postPaste(false).has_value());
  keys.endPaste();
  EXPECT_TRUE(receiver.waitForText("pasted text")) << receiver.transcript().toStdString();
  ASSERT_TRUE(receiver.clear());

  ASSERT_TRUE(keys.postPaste(false).has_value());
  std::optional<std::expected<void, SyntheticKeys::Error>> outcome;
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (outcome = keys.pasteOutcome()).has_value(); }));
  EXPECT_TRUE(outcome->has_value());
  EXPECT_TRUE(receiver.waitForText("pasted text")) << receiver.transcript().toStdString();
}

// The test seat has no keyboard of its own: the keys hold one from their
// start (so that a window has one before our first key), and it goes when
// they end. Without sway's IPC there is nothing to tell, and none is held.
TEST_F(SwaySession, WhereTheSeatHasNoKeyboardTheKeysHoldOneWhileTheyLast) {
  const auto keyboards = [&] {
    const std::optional<QByteArray> inputs = SwayFocusedWindow::request(socket, 100);
    return inputs ? int(inputs->count("\"virtual keyboard\"")) : -1;
  };
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return keyboards() == 0; })) << keyboards();
  {
    // Held from the start (sway asked off the thread that made it).
    WtypeSyntheticKeys keys(display, socket);
    EXPECT_TRUE(keys.holdsKeyboard());
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return keyboards() == 1; })) << keyboards();
    // A chord comes with a keyboard of its own beside ours.
    ASSERT_TRUE(keys.postPaste(false).has_value());
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return keyboards() == 2; })) << keyboards();
    keys.endPaste();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return keyboards() == 1; })) << keyboards();
    EXPECT_TRUE(keys.holdsKeyboard());
  }
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return keyboards() == 0; })) << keyboards();
  WtypeSyntheticKeys withoutIpc(display);
  EXPECT_FALSE(withoutIpc.holdsKeyboard());
}

TEST_F(SwaySession, TheClipboardIsSavedAndRestoredAndAnotherCopyMovesTheCount) {
  WlClipboardPasteboard clipboard(display);
  copy("the user's copy");
  const quint64 before = clipboard.changeCount();
  EXPECT_EQ(clipboard.changeCount(), before) << "reading it changes nothing";
  const PasteboardSnapshot saved = clipboard.snapshot();
  ASSERT_EQ(saved.size(), 1U);
  ASSERT_FALSE(saved.front().formats.isEmpty());
  EXPECT_EQ(saved.front().formats.front(), (QPair<QString, QByteArray>("text/plain;charset=utf-8", "the user's copy")));

  ASSERT_TRUE(clipboard.writeString("dictated"));
  const quint64 written = clipboard.changeCount();
  EXPECT_GT(written, before);
  EXPECT_EQ(paste(), "dictated");
  clipboard.write(saved);
  EXPECT_EQ(paste(), "the user's copy");
  EXPECT_EQ(ToolRun::run("wl-paste", {"--no-newline", "--type", "text/plain"}, display).output, "the user's copy");

  // Another application's copy after ours moves the count; one without
  // text comes back in the format it had.
  const quint64 mine = clipboard.changeCount();
  const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  copy(png, "image/png");
  EXPECT_NE(clipboard.changeCount(), mine);
  const PasteboardSnapshot image = clipboard.snapshot();
  ASSERT_EQ(image.size(), 1U);
  EXPECT_EQ(image.front().formats.front(), (QPair<QString, QByteArray>("image/png", png)));
  ASSERT_TRUE(clipboard.writeString("dictated"));
  clipboard.write(image);
  EXPECT_EQ(ToolRun::run("wl-paste", {"--type", "image/png"}, display).output, png);

  // Emptied, and an empty snapshot empties it again.
  clipboard.write({});
  EXPECT_TRUE(clipboard.snapshot().empty());
}

// Each read of our text is told by the process at the other end of the
// pipe: the window's (its process, or one it started), another program's
// (a watcher reads each new copy at once, before our write is done), and
// our own reads, which do not count; another copy in its place ends it.
TEST_F(SwaySession, EachReadOfAWrittenTextIsToldByItsReader) {
  // The window: a shell whose wl-paste reads when asked.
  QProcess window;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("WAYLAND_DISPLAY", display);
  window.setProcessEnvironment(environment);
  window.start("sh", {"-c", "while read line; do wl-paste -n; echo; done"});
  ASSERT_TRUE(window.waitForStarted());
  RunningApplication app;
  app.processIdentifier = window.processId();
  app.desktopFileId = QStringLiteral("window");
  WlClipboardPasteboard clipboard(display);
  EXPECT_EQ(clipboard.writtenTextReads(app), std::nullopt) << "nothing written";
  ASSERT_TRUE(clipboard.writeString("dictated"));
  clipboard.changeCount();
  clipboard.snapshot();
  EXPECT_EQ(clipboard.writtenTextReads(std::nullopt), std::nullopt) << "no window to tell reads by";
  using Reads = Pasteboard::WrittenTextReads;
  EXPECT_EQ(clipboard.writtenTextReads(app), (Reads{true, 0, 0, 0})) << "our own reads";
  window.write("\n");
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return window.readAllStandardOutput().contains("dictated"); }));
  EXPECT_EQ(clipboard.writtenTextReads(app), (Reads{true, 1, 0, 0}));

  // Under a shell (a group of its own, ended with it): a wl-paste of this
  // process's own would read as ours.
  QProcess watcher;
  watcher.setProcessEnvironment(environment);
  watcher.start("setsid", {"sh", "-c", "wl-paste --watch cat; :"});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return watcher.readAllStandardOutput().contains("dictated"); }));
  ASSERT_TRUE(clipboard.writeString("watched"));
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return clipboard.writtenTextReads(app) == Reads{true, 0, 1, 0}; }))
      << clipboard.writtenTextReads(app)->byOthers;
  ::kill(-pid_t(watcher.processId()), SIGKILL);
  watcher.waitForFinished(3000);

  copy("the user's copy");
  std::optional<Reads> reads;
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return (reads = clipboard.writtenTextReads(app)) == Reads{false, 0, 1, 0}; }))
      << (reads ? QStringLiteral("%1 %2 %3 %4").arg(reads->served).arg(reads->byWindow).arg(reads->byOthers).arg(reads->unknown).toStdString() : "none");
  window.closeWriteChannel();
  window.waitForFinished(3000);
}

// Whose read a noted line is: the pipe's holders with their ancestors.
TEST(WlClipboardReads, AReadIsTheWindowsWhenItsProcessOrOneItStartedHoldsThePipe) {
  using Reader = WlClipboardPasteboard::Reader;
  RunningApplication native;
  native.processIdentifier = 500;
  native.desktopFileId = QStringLiteral("org.example.Editor");
  RunningApplication x11 = native;
  x11.desktopFileId.reset();
  RunningApplication unknown;
  const struct {
    const char* line;
    const RunningApplication& window;
    Reader reader;
  } cases[] = {
      {"read editor:500,400,1:systemd", native, Reader::window},
      {"read renderer:510,500,400:editor", native, Reader::window},
      {"read cat:520,510,500,400:wl-paste", native, Reader::window},
      {"read cat:700,650,600,1:wl-paste", native, Reader::other},
      {"read wl-paste:800,42,1:zoved", native, Reader::ours},
      {"read cat:810,800,42,1:wl-paste", native, Reader::ours},
      {"read cat:820,800,42,1:sh", native, Reader::other},
      {"read cat:810,800,42,1:wl-paste clipman:900,850,1:wl-paste", native, Reader::other},
      {"read cat:810,800,42,1:wl-paste editor:500,400:systemd", native, Reader::window},
      {"read Xwayland:300,200:sway", native, Reader::other},
      {"read Xwayland:300,200:sway", x11, Reader::unknown},
      {"read", native, Reader::unknown},
      {"read editor:500,400:systemd", unknown, Reader::unknown},
      {"read cat:810,800,42:wl-paste", unknown, Reader::ours},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(WlClipboardPasteboard::readerOf(c.line, c.window, 42), c.reader);
  }
}

TEST_F(SwaySession, WithoutACompositorNothingIsPostedAndTheClipboardRefuses) {
  const QString gone = display + ".gone";
  WtypeSyntheticKeys keys(gone);
  // The chord's wtype runs beside us: its end says what became of it.
  ASSERT_TRUE(keys.postPaste(false).has_value());
  std::optional<std::expected<void, SyntheticKeys::Error>> outcome;
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (outcome = keys.pasteOutcome()).has_value(); }));
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error(), SyntheticKeys::Error::sourceFailed);
  EXPECT_EQ(keys.typeText("x").error(), SyntheticKeys::Error::sourceFailed);
  EXPECT_FALSE(WlClipboardPasteboard(gone).writeString("x"));
  EXPECT_FALSE(SwayFocusedWindow(socket + ".gone").frontmostApplication().has_value());
}

}  // namespace

namespace {

// A headless sway of the test's own, which it may take down (the run's
// sway serves every test). As root it runs as the tests' sway user.
class OwnSway {
 public:
  OwnSway() {
    if (!dir_.isValid()) return;
    QStringList command{"env", "-i", "PATH=" + qEnvironmentVariable("PATH"), "HOME=" + dir_.path(),
                        "XDG_RUNTIME_DIR=" + dir_.path(), "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                        "WLR_RENDERER=pixman", "sway", "-c", dir_.filePath("config")};
    QFile config(dir_.filePath("config"));
    if (!config.open(QIODevice::WriteOnly) || config.write("xwayland disable\n") < 0) return;
    config.close();
    if (::geteuid() == 0) {
      const passwd* user = ::getpwnam("zovedsway");
      if (!user || ::chown(QFile::encodeName(dir_.path()).constData(), user->pw_uid, user->pw_gid) != 0) return;
      command = QStringList{"setpriv", QStringLiteral("--reuid=%1").arg(user->pw_uid),
                            QStringLiteral("--regid=%1").arg(user->pw_gid), "--init-groups"} + command;
    }
    sway_.setProgram(command.takeFirst());
    sway_.setArguments(command);
    sway_.setStandardOutputFile(QProcess::nullDevice());
    sway_.setStandardErrorFile(QProcess::nullDevice());
    sway_.start();
    TestEnvironment::waitUntil([&] {
      for (const QString& name : QDir(dir_.path()).entryList({"wayland-*"}, QDir::System)) {
        if (!name.endsWith(".lock")) display_ = dir_.filePath(name);
      }
      return !display_.isEmpty() && ToolRun::run("wl-copy", {"--clear"}, display_, {}, 3s, false).ok();
    }, 10s);
  }
  ~OwnSway() { stop(); }
  OwnSway(const OwnSway&) = delete;
  OwnSway& operator=(const OwnSway&) = delete;

  const QString& display() const { return display_; }
  void stop() {
    if (sway_.state() == QProcess::NotRunning) return;
    sway_.terminate();
    if (!sway_.waitForFinished(5000)) sway_.kill();
    sway_.waitForFinished(2000);
  }

 private:
  QTemporaryDir dir_;
  QProcess sway_;
  QString display_;
};

// This process's children running `program`.
QList<pid_t> childrenRunning(const QString& program) {
  QList<pid_t> found;
  QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(::getpid()));
  if (!file.open(QIODevice::ReadOnly)) return found;
  for (const QByteArray& word : file.readAll().simplified().split(' ')) {
    const pid_t pid = word.toInt();
    if (pid > 0 && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().endsWith("/" + program)) {
      found << pid;
    }
  }
  return found;
}

// The files under /tmp that hold `mark`.
QStringList filesHolding(const QByteArray& mark) {
  QStringList found;
  QDirIterator it(QStringLiteral("/tmp"), {"wl-copy-buffer-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    QFile file(it.next() + "/stdin");
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(mark)) found << file.fileName();
  }
  return found;
}

}  // namespace

// A logout sends every process of the session SIGTERM, our wl-copy too, and
// then the compositor goes: what the clipboard served (a dictated text, the
// user's own copy put back) must not stay in /tmp.
TEST(WlClipboardFiles, NothingTheClipboardServedStaysOnDiskOnceTheSessionEnds) {
  if (!ToolRun::installed("sway") || !ToolRun::installed("wl-copy")) GTEST_SKIP() << "needs sway and wl-clipboard";
  OwnSway sway;
  ASSERT_FALSE(sway.display().isEmpty()) << "the test's sway did not start";
  const QByteArray mark = "served " + QUuid::createUuid().toString(QUuid::Id128).toUtf8();
  auto clipboard = std::make_unique<WlClipboardPasteboard>(sway.display());
  ASSERT_TRUE(clipboard->writeString(QString::fromUtf8(mark)));
  ASSERT_FALSE(filesHolding(mark).isEmpty()) << "wl-copy keeps what it serves in /tmp";
  const QList<pid_t> copies = childrenRunning("wl-copy");
  ASSERT_FALSE(copies.isEmpty());
  for (const pid_t pid : copies) ::kill(pid, SIGTERM);
  TestEnvironment::waitUntil([] { return false; }, 300ms);
  sway.stop();
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return childrenRunning("wl-copy").isEmpty(); }, 5s));
  // wl-copy removes its file as the compositor goes, though not always when
  // it is itself cut short then (seen on loaded cores); Zoved, quitting in
  // the same logout, removes whatever its copies left.
  clipboard.reset();
  EXPECT_EQ(filesHolding(mark), QStringList{});
}
