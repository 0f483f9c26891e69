#!/usr/bin/env python3
"""One new user's run of Zoved on one desktop, measured from outside.

Runs as that (non-root) user, inside the test session that run.sh prepared:
starts the user's own session bus, keyring and accessibility bus, starts
Zoved from an empty HOME and XDG_RUNTIME_DIR, goes through the onboarding
with its default choices (through the accessibility tree, typing with
xdotool), lets Zoved restart itself, then dictates into other applications
beside the clipboard readers people run, and writes one JSON record a case;
with --stage meetings it records meetings instead (meetings.py).

    newuser.py --desktop sway|x11 --work DIR --build DIR --results FILE ...

See README.md beside this file for the cases and what each one checks.
"""
import argparse
import json
import os
import re
import shlex
import signal
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse

import meeting_page

HERE = os.path.dirname(os.path.abspath(__file__))

OUTCOME = re.compile(r"insertText :: .*?(Inserted \d+ chars|not inserted[^.]*)\.? ?(?:Took (\d+) ms)?")
TOOK = re.compile(r"Took (\d+) ms")
STAMP = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)")
# Lines worth showing beside a case's outcome.
NOTEWORTHY = re.compile(r"\[(textinjector|wlroots|pasteboard|Pasteboard|clipboard|x11\.pasteboard)\]", re.I)

START = time.monotonic()

PASTE_LAST = "paste-last right after"
# Readers that take each new copy over with the same bytes: the window then
# reads from them, where Zoved cannot see who reads.
RETAKING_READERS = {"clipman store"}


def note(message):
    print(f"[{time.monotonic() - START:6.1f}s] {message}", flush=True)


class Failure(Exception):
    pass


def wait_for(condition, timeout, step=0.1, what="condition", fail=True):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= end:
            if not fail:
                return value
            raise Failure(f"timed out after {timeout:.0f}s waiting for {what}")
        time.sleep(step)


def stamp_seconds(line):
    match = STAMP.match(line)
    if not match:
        return None
    return time.mktime(time.strptime(match.group(1)[:19], "%Y-%m-%dT%H:%M:%S")) + float("0." + match.group(1)[20:])


class Processes:
    """Every process this run starts, each in a session of its own, ended
    by its own id (its group) at the end."""

    def __init__(self):
        self.started = []

    def start(self, argv, env, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(argv, env=env, start_new_session=True, **kwargs)
        self.started.append(process)
        return process

    @staticmethod
    def end(process, grace=3.0):
        if process.poll() is not None:
            return
        for sig in (signal.SIGCONT, signal.SIGTERM):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                return
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait(grace)

    def end_all(self):
        for process in reversed(self.started):
            self.end(process)


class ZovedLog:
    def __init__(self, path):
        self.path = path

    def lines(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def mark(self):
        return len(self.lines())

    def since(self, mark):
        return self.lines()[mark:]

    def wait(self, pattern, mark, timeout, what=None):
        regex = re.compile(pattern)

        def found():
            for line in self.since(mark):
                if regex.search(line):
                    return line
            return None

        return wait_for(found, timeout, what=what or repr(pattern))


class WindowThreadProbe:
    """Times round trips to Zoved's accessibility root, which Qt answers on
    its window thread: the longest time without an answer is the longest
    the windows were held."""

    def __init__(self, pid_of):
        self.pid_of = pid_of
        self.replies = []  # monotonic times of answers
        self.pending_since = None
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def connect(self):
        from gi.repository import Gio, GLib

        session = Gio.bus_get_sync(Gio.BusType.SESSION)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), 0, 3000).unpack()[0]
        bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        pid = self.pid_of()
        names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                              None, None, 0, 3000).unpack()[0]
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), None, 0,
                                      3000).unpack()[0]
            except Exception:
                continue
            if owner == pid:
                return bus, name, pid
        return None

    def run(self):
        from gi.repository import GLib

        target = None
        while not self.stop:
            try:
                if target is None or target[2] != self.pid_of():
                    target = self.connect()
                    if target is None:
                        time.sleep(0.2)
                        continue
                bus, name, _ = target
                with self.lock:
                    self.pending_since = time.monotonic()
                bus.call_sync(name, "/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "ChildCount")), None, 0, 30000)
                with self.lock:
                    self.replies.append(time.monotonic())
                    self.pending_since = None
            except Exception:
                target = None
                with self.lock:
                    self.pending_since = None
                time.sleep(0.2)
            time.sleep(0.01)

    def longest_gap(self, since, until):
        """Longest span in [since, until] without an answer, in ms; None
        when nothing could be asked."""
        with self.lock:
            times = [t for t in self.replies if since <= t <= until]
            pending = self.pending_since
        if not times:
            return None
        edges = [since] + times + [until]
        gap, start = max((b - a, a) for a, b in zip(edges, edges[1:]))
        if pending is not None and pending < until and until - max(pending, since) > gap:
            gap, start = until - max(pending, since), max(pending, since)
        # When it began, on the clock of Zoved's log.
        began = time.strftime("%H:%M:%S", time.localtime(time.time() - (time.monotonic() - start)))
        began += f".{int((time.time() - (time.monotonic() - start)) % 1 * 1000):03d}"
        return round(gap * 1000), began


class Ui:
    """Zoved's windows through the accessibility tree."""

    def __init__(self, desktop):
        import pyatspi

        self.pyatspi = pyatspi
        self.desktop = desktop

    def app(self):
        pid = self.desktop.zoved_pid()
        desk = self.pyatspi.Registry.getDesktop(0)
        for app in desk:
            try:
                if app is not None and app.name == "Zoved" and app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        return None

    def nodes(self):
        app = self.app()
        if app is None:
            return []
        try:
            app.clear_cache()
        except Exception:
            pass
        out = []

        def walk(node, depth):
            if depth > 40:
                return
            try:
                for child in node:
                    if child is None:
                        continue
                    out.append(child)
                    walk(child, depth + 1)
            except Exception:
                pass

        walk(app, 0)
        return out

    def showing(self, node):
        try:
            return node.getState().contains(self.pyatspi.STATE_SHOWING)
        except Exception:
            return False

    def find(self, name, role=None, nodes=None):
        for node in nodes if nodes is not None else self.nodes():
            try:
                if node.name == name and (role is None or node.getRoleName() == role) and self.showing(node):
                    return node
            except Exception:
                continue
        return None

    def names(self):
        out = []
        for node in self.nodes():
            try:
                if self.showing(node) and node.name:
                    out.append(node.name)
            except Exception:
                continue
        return out

    def act(self, node, action):
        iface = node.queryAction()
        for i in range(iface.nActions):
            if iface.getName(i) == action:
                return iface.doAction(i)
        raise Failure(f"{node.name!r} has no action {action}")

    def press(self, name, timeout=10):
        node = wait_for(lambda: self.find(name, "push button") or self.find(name), timeout, what=f"button {name!r}")
        note(f"  press {name!r}")
        self.act(node, "Press")

    def text_of(self, name):
        node = self.find(name)
        if node is None:
            return None
        try:
            return node.queryText().getText(0, -1)
        except Exception:
            return None

    def type_into(self, name, text, timeout=10):
        node = wait_for(lambda: self.find(name), timeout, what=f"field {name!r}")
        self.act(node, "SetFocus")
        time.sleep(0.3)
        note(f"  type into {name!r}")
        self.desktop.type_on_zoved_display(text)
        if node.getRoleName() == "password text":
            time.sleep(0.3)  # its text is not shown to the accessibility tree; the next screen tells
        else:
            wait_for(lambda: self.text_of(name) == text, 5, what=f"{name!r} to hold what was typed")


class LineWindow:
    """A window speaking the text receiver's line protocol."""

    def __init__(self, name, argv, env, processes):
        self.name = name
        self.lines = []
        self.text = ""
        self.ready = 0
        self.process = processes.start(argv, env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
        self.pid = self.process.pid
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.lines.append((time.monotonic(), line))
            if line == "ready":
                self.ready += 1
            elif line.startswith("text "):
                self.text = urllib.parse.unquote(line[5:])
            elif line == "text":
                self.text = ""

    def send(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()

    def received(self):
        return self.text

    def clear(self):
        self.send("clear")
        wait_for(lambda: self.text == "", 5, what=f"{self.name} to clear")

    def events_since(self, since):
        return [line for t, line in self.lines if t >= since and not line.startswith(("key ", "qtkey ", "text"))]


class FootWindow:
    """foot running cat into a file: what the terminal got is what the file
    gained."""

    def __init__(self, env, processes, work):
        self.name = "foot"
        self.file = os.path.join(work, "foot-received")
        open(self.file, "wb").close()
        self.offset = 0
        self.process = processes.start(
            ["foot", "sh", "-c", f"stty -icanon -echo; exec cat > {shlex.quote(self.file)}"], env)
        self.pid = self.process.pid

    def received(self):
        with open(self.file, "rb") as f:
            f.seek(self.offset)
            return f.read().decode("utf-8", "replace")

    def clear(self):
        self.offset = os.path.getsize(self.file)

    def events_since(self, since):
        return []


class Desktop:
    def __init__(self, args, env, processes):
        self.args = args
        self.env = env
        self.processes = processes
        self.zoved = None
        self._zoved_pid = None

    def run(self, argv, timeout=5, input_text=None, check=False, capture=True):
        # A program that forks a server of its own (wl-copy, xclip) keeps
        # captured output open: run it with capture=False.
        out = subprocess.PIPE if capture else subprocess.DEVNULL
        result = subprocess.run(argv, env=self.env, input=input_text.encode() if input_text is not None else None,
                                stdout=out, stderr=out, timeout=timeout)
        if check and result.returncode != 0:
            raise Failure(f"{argv[0]} exited {result.returncode}: {(result.stderr or b'').decode(errors='replace').strip()}")
        return result

    def zoved_pid(self):
        """The running Zoved: the one started, or the one it started again."""
        if self._zoved_pid and os.path.exists(f"/proc/{self._zoved_pid}"):
            try:
                if os.readlink(f"/proc/{self._zoved_pid}/exe") == self.args.zoved:
                    return self._zoved_pid
            except OSError:
                pass
        me = os.getuid()
        found = None
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.stat(f"/proc/{entry}").st_uid != me or os.readlink(f"/proc/{entry}/exe") != self.args.zoved:
                    continue
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
                with open(f"/proc/{entry}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if len([a for a in argv if a]) != 1:
                continue  # a command-line action, not the instance
            if ("HOME=" + self.env["HOME"]).encode() not in environ:
                continue
            found = int(entry)
        self._zoved_pid = found
        return found

    def zoved_env(self):
        env = dict(self.env)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["ZOVED_LOG_LEVEL"] = "debug"
        if self.args.clock_shim:
            env["LD_PRELOAD"] = self.args.clock_shim
            env["ZOVED_ACCEPT_CLOCK_FILE"] = self.args.clock_file
        return env

    def start_zoved(self, log_path):
        log = open(log_path, "ab")
        self.zoved = self.processes.start([self.args.zoved], self.zoved_env(), stdout=log, stderr=log,
                                          cwd=self.env["HOME"])
        self._zoved_pid = self.zoved.pid

    def command(self, *arguments):
        """A command-line action, handed to the running Zoved."""
        return self.run([self.args.zoved, *arguments], timeout=10)

    def type_on_zoved_display(self, text):
        env = dict(self.env)
        env["DISPLAY"] = self.zoved_display
        subprocess.run(["xdotool", "type", "--delay", "30", text], env=env, check=True, timeout=30)

    def key_on_zoved_display(self, key):
        env = dict(self.env)
        env["DISPLAY"] = self.zoved_display
        subprocess.run(["xdotool", "key", key], env=env, check=True, timeout=10)


class Sway(Desktop):
    name = "sway"

    def __init__(self, args, env, processes):
        super().__init__(args, env, processes)
        self.zoved_display = args.xwayland

    def bind_push_to_talk(self):
        pass  # Ctrl+Alt+D, bound in the sway config before Zoved started (session.py)

    def hold_push_to_talk(self, log, seconds, player):
        """Holds Ctrl+Alt+D while the clip plays into the microphone."""
        hold_ms = int((seconds + 1.6) * 1000)
        mark = log.mark()
        keys = self.processes.start(["wtype", "-s", "200", "-M", "ctrl", "-M", "alt", "-P", "d", "-s", str(hold_ms),
                                     "-p", "d", "-m", "alt", "-m", "ctrl"], self.env)
        log.wait(r"Recording — device", mark, 5, "the recording to start (the sway binding ran)")
        player()
        keys.wait(hold_ms / 1000 + 15)

    def copy(self, text):
        self.run(["wl-copy", "--", text], check=True, capture=False)
        wait_for(lambda: self.clipboard() == text, 5, what="the user's copy on the clipboard")

    def clipboard(self):
        try:
            result = self.run(["wl-paste", "--no-newline"], timeout=4)
        except subprocess.TimeoutExpired:
            return "<no answer>"
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else ""

    def focused_pid(self):
        tree = json.loads(self.run(["swaymsg", "-t", "get_tree"]).stdout)
        stack = [tree]
        while stack:
            node = stack.pop()
            if node.get("focused"):
                return node.get("pid")
            stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return None

    def focus(self, window):
        self.run(["swaymsg", f"[pid={window.pid}] focus"])
        wait_for(lambda: self.focused_pid() == window.pid, 5, what=f"{window.name} to have the focus")

    def windows(self, work):
        receiver = [self.args.text_receiver, "--stay-put"]
        wayland = dict(self.env, QT_QPA_PLATFORM="wayland")
        wayland.pop("DISPLAY", None)
        gtk = dict(self.env, GDK_BACKEND="wayland")
        gtk.pop("DISPLAY", None)
        return [
            ("Qt edit", lambda: LineWindow("Qt edit", receiver, wayland, self.processes), True),
            ("foot", lambda: FootWindow(self.env, self.processes, work), True),
            ("pastes 2 s late", lambda: LineWindow("late window", ["/usr/bin/python3", os.path.join(
                HERE, "late_paste_window.py"), "--delay", "2000"], gtk, self.processes), True),
            ("never pastes", lambda: LineWindow("no-paste window", receiver + ["--no-paste"], wayland,
                                                self.processes), False),
        ]

    def readers(self):
        return [
            ("no other reader", None),
            ("clipman store", ["wl-paste", "-t", "text", "--watch", "clipman", "store"]),
            ("1 s poller", ["sh", "-c", "while :; do wl-paste -n >/dev/null 2>&1; sleep 1; done"]),
            ("wl-paste --watch", ["sh", "-c", "exec wl-paste --watch cat >/dev/null"]),
        ]


class X11(Desktop):
    name = "x11"

    def __init__(self, args, env, processes):
        super().__init__(args, env, processes)
        self.zoved_display = env["DISPLAY"]

    def bind_push_to_talk(self):
        pass  # Right Control, the default, heard through XInput 2

    def hold_push_to_talk(self, log, seconds, player):
        mark = log.mark()
        self.run(["xdotool", "keydown", "Control_R"], check=True)
        try:
            log.wait(r"Recording — device", mark, 5, "the recording to start (Right Control held)")
            player()
            time.sleep(0.3)
        finally:
            self.run(["xdotool", "keyup", "Control_R"], check=True)

    def copy(self, text):
        # xclip serves the copy until another program takes the clipboard.
        self.run(["xclip", "-selection", "clipboard", "-i"], input_text=text, check=True, capture=False)
        wait_for(lambda: self.clipboard() == text, 5, what="the user's copy on the clipboard")

    def clipboard(self):
        try:
            result = self.run(["xclip", "-selection", "clipboard", "-o"], timeout=4)
        except subprocess.TimeoutExpired:
            return "<no answer>"
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else ""

    def focused_pid(self):
        result = self.run(["xdotool", "getwindowfocus", "getwindowpid"])
        try:
            return int(result.stdout.strip())
        except ValueError:
            return None

    def focus(self, window):
        window.send("activate")
        try:
            wait_for(lambda: self.focused_pid() == window.pid, 5, what=f"{window.name} to have the focus")
        except Failure:
            found = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(window.pid)]).stdout.split()
            for wid in found:
                self.run(["xdotool", "windowraise", wid.decode()])
                self.run(["xdotool", "windowfocus", "--sync", wid.decode()])
            wait_for(lambda: self.focused_pid() == window.pid, 5, what=f"{window.name} to have the focus")

    def windows(self, work):
        receiver = [self.args.text_receiver, "--stay-put"]
        xcb = dict(self.env, QT_QPA_PLATFORM="xcb")
        gtk = dict(self.env, GDK_BACKEND="x11")
        return [
            ("Qt edit", lambda: LineWindow("Qt edit", receiver, xcb, self.processes), True),
            ("pastes 2 s late", lambda: LineWindow("late window", ["/usr/bin/python3", os.path.join(
                HERE, "late_paste_window.py"), "--delay", "2000"], gtk, self.processes), True),
            ("never pastes", lambda: LineWindow("no-paste window", receiver + ["--no-paste"], xcb,
                                                self.processes), False),
        ]

    def readers(self):
        return [
            ("no other reader", None),
            ("parcellite", ["parcellite", "-n"]),
        ]


class Run:
    def __init__(self, args):
        self.args = args
        self.processes = Processes()
        self.records = []
        self.work = args.work
        home = os.path.join(self.work, "home")
        runtime = os.path.join(self.work, "runtime")
        for folder in (home, runtime, os.path.join(self.work, "keyring")):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={runtime}/bus",
            "PULSE_SERVER": f"unix:{args.pulse_socket}",
            "LANG": "C.UTF-8",
            "USER": os.environ.get("USER", "user"),
        }
        if args.desktop == "sway":
            env.update(WAYLAND_DISPLAY=args.wayland_display, SWAYSOCK=args.swaysock, DISPLAY=args.xwayland,
                       XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="sway")
            self.desktop = Sway(args, env, self.processes)
        else:
            env.update(DISPLAY=args.display, XDG_SESSION_TYPE="x11")
            self.desktop = X11(args, env, self.processes)
        self.env = env
        self.log = ZovedLog(os.path.join(self.work, "zoved.log"))
        self.history = os.path.join(home, ".local/share/com.zoved.radodar/transcripts/transcripts.sqlite")
        self.clip = args.clip

    # The user's desktop services.
    def start_session_services(self):
        env = self.env
        bus = env["DBUS_SESSION_BUS_ADDRESS"]
        self.processes.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={bus}"], env)
        wait_for(lambda: os.path.exists(bus.split("=", 1)[1]), 5, what="the session bus")
        os.environ.update(env)  # pyatspi and Gio find the bus here
        keyring = os.path.join(self.work, "keyring")
        os.makedirs(os.path.join(keyring, ".local/share/keyrings"), exist_ok=True)
        keyring_env = dict(env, HOME=keyring, XDG_DATA_HOME=os.path.join(keyring, ".local/share"),
                           XDG_CONFIG_HOME=os.path.join(keyring, ".config"))
        daemon = self.processes.start(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                      keyring_env, stdin=subprocess.PIPE)
        daemon.stdin.write(b"accept-keyring")
        daemon.stdin.close()

        def stored():
            put = subprocess.run(["secret-tool", "store", "--label=probe", "service", "accept-probe", "account", "p"],
                                 env=env, input=b"probe", capture_output=True, timeout=5)
            got = subprocess.run(["secret-tool", "lookup", "service", "accept-probe", "account", "p"], env=env,
                                 capture_output=True, timeout=5)
            return put.returncode == 0 and got.stdout == b"probe"

        wait_for(stored, 15, step=0.3, what="the keyring to store a secret")
        subprocess.run(["secret-tool", "clear", "service", "accept-probe", "account", "p"], env=env, timeout=5)
        # The accessibility bus, started before Zoved so that its windows join it.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.a11y.Bus.GetAddress"], env=env, capture_output=True, timeout=10, check=True)

    # The onboarding, from the first screen to the restart.
    def onboard(self, ui):
        d = self.desktop
        done = set()
        mark = self.log.mark()
        deadline = time.monotonic() + 150
        screens = []

        def has(names, *wanted):
            return all(w in names for w in wanted)

        while True:
            if time.monotonic() > deadline:
                raise Failure(f"onboarding did not finish; screens seen: {screens}; showing: {ui.names()[:30]}")
            if any("relaunching" in line for line in self.log.since(mark)):
                break
            names = ui.names()
            if has(names, "Get Started") and "welcome" not in done:
                screens.append("welcome")
                done.add("welcome")
                ui.press("Get Started")
                ui.type_into("Email", "new.user@example.com")
                d.key_on_zoved_display("Return")
                ui.type_into("Verification code", "123456")
                ui.press("Verify")
            elif has(names, "What do you do?") and "about" not in done:
                screens.append("about")
                done.add("about")
                ui.type_into("What do you do?", "Engineer")
                ui.press("Continue")
            elif has(names, "Choose your dictation engine") and "engine" not in done:
                screens.append("engine (default kept)")
                done.add("engine")
                ui.press("Continue")
            elif has(names, "Your words", "Hold. Speak. Release.") and "ptt" not in done:
                screens.append("push-to-talk practice")
                done.add("ptt")
                d.bind_push_to_talk()
                time.sleep(0.5)
                d.hold_push_to_talk(self.log, self.clip_seconds, self.play)
                wait_for(lambda: (ui.text_of("Your words") or "").strip(), 20, what="the practice field to fill")
                note(f"  practice field: {ui.text_of('Your words')!r}")
                ui.press("Continue")
            elif has(names, "Press. Speak. Press.") and "handsfree" not in done:
                screens.append("hands-free practice (skipped)")
                done.add("handsfree")
                ui.press("Skip for now")
            elif has(names, "How did you hear about us?") and "referral" not in done:
                screens.append("referral")
                done.add("referral")
                ui.press("Google")
                time.sleep(0.3)
                ui.press("Continue")
            elif "Continue" in names and not any(n in names for n in ("Your words",)):
                # Screens of defaults only: setup, customize, meetings.
                title = next((n for n in names if n in ("Set up Zoved", "Zoved is your meeting notetaker too")),
                             "a screen")
                key = "continue:" + title
                if key in done and title == "a screen":
                    time.sleep(0.5)
                    continue
                screens.append(title)
                done.add(key)
                ui.press("Continue")
            time.sleep(0.7)
        note(f"onboarding screens: {' → '.join(screens)}")
        old = d.zoved.pid
        wait_for(lambda: d.zoved_pid() not in (None, old), 20, what="Zoved to start again")
        self.log.wait(r"Application finished launching", mark, 30, "the restarted Zoved to finish launching")
        wait_for(lambda: ui.app() is not None, 20, what="the restarted Zoved's windows")
        time.sleep(1.0)
        return screens

    def play(self):
        subprocess.run(["paplay", f"--device={self.args.sink}", self.clip], env=self.env, check=True, timeout=60)

    @property
    def clip_seconds(self):
        import wave

        with wave.open(self.clip) as w:
            return w.getnframes() / w.getframerate()

    def transcripts(self):
        try:
            db = sqlite3.connect(f"file:{self.history}?mode=ro", uri=True, timeout=5)
            rows = list(db.execute("select created_at, text from transcript_entries order by created_at"))
            db.close()
            return rows
        except sqlite3.Error:
            return []

    # One dictation (or more) into a window, measured.
    def case(self, window, reader, pastes, kind="dictation"):
        d = self.desktop
        name = f"{window.name} | {reader}" + ("" if kind == "dictation" else f" | {kind}")
        note(f"case: {name}")
        record = {"desktop": d.name, "window": window.name, "reader": reader, "kind": kind, "checks": []}

        def check(what, expected, seen, ok):
            record["checks"].append({"what": what, "expected": expected, "seen": seen, "ok": bool(ok)})

        try:
            d.focus(window)
            window.clear()
            user_copy = f"the user's copy before {d.name}/{window.name}/{reader}/{kind}"
            d.copy(user_copy)
            before = len(self.transcripts())
            mark = self.log.mark()
            begin = time.monotonic()
            outcomes_wanted = 1
            transcripts_wanted = 1
            if kind == "dictation":
                d.hold_push_to_talk(self.log, self.clip_seconds, self.play)
            elif kind == PASTE_LAST:
                d.hold_push_to_talk(self.log, self.clip_seconds, self.play)
                self.log.wait(OUTCOME.pattern, mark, 25, "the dictation's outcome")
                # The command itself takes a few hundred ms to arrive.
                time.sleep(0.4)
                d.command("--paste-last")
                outcomes_wanted = 2
            elif kind == "stopped clipboard owner":
                owner = self.processes.start(["xclip", "-quiet", "-selection", "clipboard", "-i"], self.env,
                                             stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
                owner.stdin.write(b"held by a stopped program")
                owner.stdin.close()
                wait_for(lambda: d.clipboard() == "held by a stopped program", 5, what="xclip to own the clipboard")
                os.kill(owner.pid, signal.SIGSTOP)
                user_copy = None
                begin = time.monotonic()
                try:
                    d.hold_push_to_talk(self.log, self.clip_seconds, self.play)
                    self.log.wait(OUTCOME.pattern, mark, 30, "the dictation's outcome")
                finally:
                    pass
                record["stopped_owner"] = owner
            outcome_lines = wait_for(
                lambda: (lambda found: found if len(found) >= outcomes_wanted else None)(
                    [line for line in self.log.since(mark) if OUTCOME.search(line)]),
                30, what="Zoved's outcome line(s)")
            # Time for a late window's fetch and for any restore that follows it.
            time.sleep(4.0)
            # Beside a reader Zoved cannot tell from the window (a tool that
            # takes our text over), the text stays the whole served wait
            # (6 s after the keys) before the user's copy comes back.
            unknowable = reader in RETAKING_READERS
            if unknowable and user_copy is not None:
                wait_for(lambda: d.clipboard() == user_copy, 8, what="the user's copy back", fail=False)
            end = time.monotonic()
            got = window.received()
            clipboard = d.clipboard()
            if kind == "stopped clipboard owner":
                Processes.end(record.pop("stopped_owner"))
            rows = self.transcripts()[before:]
            dictated = rows[-1][1] if rows else None
            lines = self.log.since(mark)
            record["log"] = [line[24:] for line in lines if NOTEWORTHY.search(line) or OUTCOME.search(line)][:40]
            record["window_events"] = window.events_since(begin)[:20]
            gap, gap_began = self.probe.longest_gap(begin, end) or (None, None)
            record["window_thread_longest_gap_ms"] = gap
            record["window_thread_longest_gap_began"] = gap_began
            took = [int(m.group(1)) for m in (TOOK.search(line) for line in outcome_lines) if m]
            stamps = [stamp_seconds(line) for line in outcome_lines]

            check("transcripts in the history", f"{transcripts_wanted} new", f"{len(rows)} new",
                  len(rows) == transcripts_wanted)
            if dictated is None:
                dictated = "<no transcript>"
            names = {dictated: "the dictated text", dictated * 2: "the dictated text twice", "": "nothing"}
            if user_copy is not None:
                names[user_copy] = "the user's copy"

            def show(text):
                if text in names:
                    return names[text]
                return json.dumps(text if len(text) <= 60 else text[:60] + "…", ensure_ascii=False)

            record["dictated"] = dictated
            record["window_got"] = got
            record["clipboard"] = clipboard
            want_text = dictated * outcomes_wanted if pastes else ""
            check("text the window got", show(want_text), show(got), got == want_text)
            outcome = "; ".join(OUTCOME.search(line).group(1) for line in outcome_lines)
            # Where a tool took our text over, the window's read cannot be
            # seen: the keys' word counts, so a window that never pastes
            # reads as Inserted, and its text is kept the served wait.
            want_outcome = "Inserted" if pastes or unknowable else "not inserted"
            check("Zoved's log", want_outcome,
                  outcome + (f" (took {', '.join(map(str, took))} ms)" if took else ""),
                  all(OUTCOME.search(line).group(1).startswith(want_outcome) for line in outcome_lines))
            if outcomes_wanted == 2:
                apart = round((stamps[1] - stamps[0]) * 1000) if len(stamps) == 2 and None not in stamps else None
                record["pastes_apart_ms"] = apart
                check("the two pastes came within the restore delay", "< 1200 ms apart",
                      f"{apart} ms apart", apart is not None and apart < 1200)
            if user_copy is None:
                record["clipboard_after"] = clipboard
            elif pastes or unknowable:
                check("clipboard after", show(user_copy), show(clipboard), clipboard == user_copy)
            else:
                check("clipboard after", show(dictated), show(clipboard), clipboard == dictated)
            bound = self.args.gap_bound_ms
            check("window thread, longest gap", f"≤ {bound} ms", "not measured" if gap is None else f"{gap} ms from {gap_began}",
                  gap is not None and gap <= bound)
        except Exception as error:  # a case that could not run fails, the run goes on
            check("case ran", "yes", f"{type(error).__name__}: {error}", False)
        for c in record["checks"]:
            note(f"    {'PASS' if c['ok'] else 'FAIL'}  {c['what']}: expected {c['expected']} / seen {c['seen']}")
        self.records.append(record)
        self.write_results()
        return record

    def write_results(self):
        with open(self.args.results, "w") as f:
            json.dump({"desktop": self.desktop.name, "onboarding": self.onboarding, "cases": self.records}, f,
                      indent=1, default=str)

    def main(self):
        self.onboarding = {"ok": False}
        try:
            self.start_session_services()
            if self.args.stage == "meeting-page":
                meeting_page.start_portal(self)
            self.desktop.start_zoved(self.log.path)
            note(f"Zoved started (pid {self.desktop.zoved.pid}), HOME {self.env['HOME']}")
            ui = Ui(self.desktop)  # imports the bindings before the probe's thread uses them
            self.probe = WindowThreadProbe(self.desktop.zoved_pid)
            wait_for(lambda: ui.app() is not None, 30, what="Zoved's windows in the accessibility tree")
            screens = self.onboard(ui)
            self.onboarding = {"ok": True, "screens": screens}
        except Exception as error:
            self.onboarding = {"ok": False, "error": f"{type(error).__name__}: {error}"}
            note(f"onboarding failed: {error}")
            with open(self.args.results, "w") as f:
                json.dump({"desktop": self.desktop.name, "onboarding": self.onboarding, "cases": []}, f, indent=1)
            return
        with open(self.args.results, "w") as f:
            json.dump({"desktop": self.desktop.name, "onboarding": self.onboarding, "cases": []}, f, indent=1)
        if self.args.stage == "meeting-page":
            meeting_page.run(self, ui)
            return

        if self.args.stage == "meetings":
            import meetings

            meetings.run_stage(self, sys.modules[__name__], ui)
            return
        windows = []
        for label, make, pastes in self.desktop.windows(self.work):
            window = make()
            window.label = window.name = label
            windows.append((window, pastes))
            wait_for(lambda: self.desktop.focused_pid() == window.pid, 10, what=f"{label} to appear focused")
        only = self.args.only
        for reader_name, reader_argv in self.desktop.readers():
            reader = self.processes.start(reader_argv, self.env) if reader_argv else None
            time.sleep(1.0)
            for window, pastes in windows:
                if only and not re.search(only, f"{window.label} | {reader_name}"):
                    continue
                self.case(window, reader_name, pastes)
            if reader is not None:
                if reader.poll() is not None:
                    note(f"  the reader {reader_name} had exited ({reader.returncode})")
                Processes.end(reader)
        qt = windows[0][0]
        if not only or re.search(only, PASTE_LAST):
            self.case(qt, "no other reader", True, kind=PASTE_LAST)
        if self.desktop.name == "x11" and (not only or re.search(only, "stopped")):
            self.case(qt, "xclip owning the clipboard, stopped", True, kind="stopped clipboard owner")

    def close(self):
        if self.desktop.zoved_pid():
            try:
                os.kill(self.desktop.zoved_pid(), signal.SIGTERM)
                wait_for(lambda: self.desktop.zoved_pid() is None, 10, what="Zoved to quit")
            except Exception:
                pass
        self.processes.end_all()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--desktop", choices=["sway", "x11"], required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--zoved", required=True)
    parser.add_argument("--text-receiver", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--pulse-socket", required=True)
    parser.add_argument("--sink", required=True)
    parser.add_argument("--clip", required=True)
    parser.add_argument("--display")
    parser.add_argument("--wayland-display")
    parser.add_argument("--swaysock")
    parser.add_argument("--xwayland")
    parser.add_argument("--sway-config")
    parser.add_argument("--gap-bound-ms", type=int, default=250)
    parser.add_argument("--only", help="regex picking the cases (window | reader) to run")
    parser.add_argument("--stage", choices=["dictations", "meeting-page", "meetings"], default="dictations",
                        help="what the new user does after the onboarding")
    parser.add_argument("--clock-shim", help="a library stepping Zoved's wall clock (LD_PRELOAD)")
    parser.add_argument("--clock-file", help="the shim's offset file")
    parser.add_argument("--speech", help="the whole speech file the meetings stage cuts its sentences from")
    args = parser.parse_args()
    run = Run(args)
    try:
        run.main()
    finally:
        run.close()


if __name__ == "__main__":
    main()
