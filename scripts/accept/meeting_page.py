#!/usr/bin/env python3
"""The meeting page stage of the acceptance run (newuser.py --stage
meeting-page): a new user's meeting whose summary and chat answers are
what language models write, opened and used as a user does, each step
measured from outside by the window-thread probe.

As a module, newuser.py calls texts() and writes them for the tests'
service (session.py hands them to it), start_portal() before Zoved starts
and run() after the onboarding. As a program (`meeting_page.py --portal`)
it is the desktop portal's Settings interface on the user's session bus,
serving "org.freedesktop.appearance" "color-scheme" and changing it on a
line of stdin ("dark", "light").

See README.md beside this file for the steps and what each one checks.
"""
import json
import os
import sqlite3
import subprocess
import sys
import time

# The answers the service's chat router gives, in order; the last repeats.
EMOJI_ANSWERS = 200
# A step is measured this long after its action, however soon it looks
# done: a long text's view is styled on a worker and swapped in later.
SETTLE_SECONDS = 6.0
STEP_TIMEOUT = 30
# The records a run writes: the chat's setup and the measured steps.
STEPS = 8


def summary_text(size=8 * 1024):
    """A summary as a language model writes it: an emoji on every line and
    tables whose cells break their lines with &#10;."""
    text = "## \U0001F4CB Weekly sync\n"
    part = 0
    while len(text.encode()) < size:
        part += 1
        text += f"### \U0001F3AF Part {part}\n"
        for _ in range(6):
            text += "- \u2705 **Ada** will send the figures \U0001F680\n"
            text += "- \U0001F4C5 **Ben** books the review for *Thursday* \U0001F44D\n"
        text += "| \U0001F464 Owner | \U0001F4DD Task | \u23F0 Due |\n| --- | --- | --- |\n"
        for _ in range(3):
            text += "| **Ada** \u2705 | Send the figures&#10;to the board&#10;and support \U0001F4CA | Friday&#10;noon \U0001F552 |\n"
    return text


def answer_text(index, size):
    text = f"### \U0001F4A1 Answer {index}\n"
    while len(text.encode()) < size:
        text += ("- \u2705 **Ada** will send the figures \U0001F680\n"
                 "- \U0001F914 The group asked whether *support* needs a macro \U0001F4AC\n"
                 "| \U0001F464 Who | \U0001F4DD What |\n| --- | --- |\n"
                 "| **Ben** \U0001F44D | Book the review&#10;for Thursday \U0001F4C5 |\n")
    return text + "Anything else? \U0001F60A"


def texts():
    """The summary, and the chat's answers: 200 of 1 kB with emoji, then
    one of 30 kB."""
    answers = [answer_text(i + 1, 1024) for i in range(EMOJI_ANSWERS)] + [answer_text(EMOJI_ANSWERS + 1, 30 * 1024)]
    return summary_text(), answers


def write_texts(folder):
    """Writes the service's files; returns (summary file, answers file)."""
    summary, answers = texts()
    summary_file = os.path.join(folder, "meeting-summary.md")
    answers_file = os.path.join(folder, "chat-answers.json")
    with open(summary_file, "w", encoding="utf-8") as f:
        f.write(summary)
    with open(answers_file, "w", encoding="utf-8") as f:
        json.dump(answers, f, ensure_ascii=False)
    return summary_file, answers_file


# The user's desktop portal (Settings only), as a program of its own.
PORTAL_XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
SCHEMES = {"dark": 1, "light": 2}


def portal_main():
    from gi.repository import Gio, GLib

    scheme = {"value": SCHEMES["light"]}
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces[0]
    connection = Gio.bus_get_sync(Gio.BusType.SESSION)
    path = "/org/freedesktop/portal/desktop"

    def value(namespace, key):
        if namespace == "org.freedesktop.appearance" and key == "color-scheme":
            return GLib.Variant("u", scheme["value"])
        return None

    def call(conn, sender, object_path, interface, method, parameters, invocation):
        if method in ("Read", "ReadOne"):
            namespace, key = parameters.unpack()
            found = value(namespace, key)
            if found is None:
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
                return
            # Read's answer is wrapped once more (the portal's first version).
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", found) if method == "Read" else found,)))
        elif method == "ReadAll":
            invocation.return_value(GLib.Variant("(a{sa{sv}})", ({"org.freedesktop.appearance": {
                "color-scheme": GLib.Variant("u", scheme["value"])}},)))

    def get_property(conn, sender, object_path, interface, name):
        return GLib.Variant("u", 2)

    connection.register_object(path, info, call, get_property, None)

    def acquired(conn, name):
        print("ready", flush=True)

    def lost(conn, name):
        print("lost the portal's name", flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   acquired, lost)

    def line(source, condition):
        read = sys.stdin.readline()
        if not read:
            loop.quit()
            return False
        wanted = SCHEMES.get(read.strip())
        if wanted is not None:
            scheme["value"] = wanted
            connection.emit_signal(None, path, "org.freedesktop.portal.Settings", "SettingChanged",
                                   GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                          GLib.Variant("u", wanted))))
            connection.flush_sync(None)
            print(f"set {read.strip()}", flush=True)
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, line)
    loop.run()


class Portal:
    """The portal program, started on the user's bus before Zoved."""

    def __init__(self, run):
        from newuser import wait_for

        self.lines = []
        self.process = run.processes.start(["/usr/bin/python3", os.path.abspath(__file__), "--portal"], run.env,
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        import threading

        threading.Thread(target=self.read, daemon=True).start()
        wait_for(lambda: "ready" in self.lines, 10, what="the desktop portal on the user's bus")

    def read(self):
        for raw in self.process.stdout:
            self.lines.append(raw.decode("utf-8", "replace").strip())

    def set(self, scheme):
        from newuser import wait_for

        count = self.lines.count(f"set {scheme}")
        self.process.stdin.write(f"{scheme}\n".encode())
        self.process.stdin.flush()
        wait_for(lambda: self.lines.count(f"set {scheme}") > count, 5, what=f"the portal to turn {scheme}")


def start_portal(run):
    run.portal = Portal(run)


class Stage:
    def __init__(self, run, ui):
        self.run = run
        self.ui = ui
        self.d = run.desktop
        self.database = os.path.join(run.env["HOME"], ".local/share/com.zoved.radodar/meetnotetaker/meetings.sqlite")
        self.summary, self.answers = texts()

    def query(self, sql, *parameters):
        try:
            db = sqlite3.connect(f"file:{self.database}?mode=ro", uri=True, timeout=5)
            rows = list(db.execute(sql, parameters))
            db.close()
            return rows
        except sqlite3.Error:
            return []

    def answers_stored(self):
        rows = self.query("select count(*) from meet_chat_messages where role = 'assistant'")
        return rows[0][0] if rows else 0

    def record(self, step, checks, extra=None):
        from newuser import note

        record = {"desktop": self.d.name, "window": "meeting page", "reader": step, "kind": "meeting page",
                  "name": f"meeting page | {step}", "checks": checks}
        if extra:
            record.update(extra)
        for c in checks:
            note(f"    {'PASS' if c['ok'] else 'FAIL'}  {c['what']}: expected {c['expected']} / seen {c['seen']}")
        self.run.records.append(record)
        with open(self.run.args.results, "w") as f:
            json.dump({"desktop": self.d.name, "onboarding": self.run.onboarding, "cases": self.run.records,
                       "expected_cases": STEPS}, f, indent=1, default=str)

    def measured(self, step, prepare, action, done, what):
        """Finds what the step needs with `prepare` (its result goes to
        `action`), then measures from the action to SETTLE_SECONDS after
        it; only then reads the tree for `done`, unmeasured: walking a
        tree of hundreds of rows holds the window thread itself (that walk's
        longest gap goes into the record beside the step's)."""
        from newuser import note, wait_for

        note(f"meeting page: {step}")
        checks = []
        begin = end = time.monotonic()
        walk_gap = None
        try:
            prepared = prepare()
            begin = time.monotonic()
            action(prepared)
            time.sleep(SETTLE_SECONDS)
            end = time.monotonic()
            seen = wait_for(done, STEP_TIMEOUT, step=0.5, what=what, fail=False)
            walk_gap = (self.run.probe.longest_gap(end, time.monotonic()) or (None,))[0]
            checks.append({"what": what, "expected": "yes", "seen": "yes" if seen else "no", "ok": bool(seen)})
            if not seen and self.window_size():
                checks[-1]["seen"] += " (the window is {}×{})".format(*self.window_size())
        except Exception as error:
            end = max(end, begin)
            checks.append({"what": "step ran", "expected": "yes", "seen": f"{type(error).__name__}: {error}",
                           "ok": False})
        gap, began = self.run.probe.longest_gap(begin, end) or (None, None)
        checks.append({"what": "window thread, longest gap", "expected": "< 50 ms",
                       "seen": "not measured" if gap is None else f"{gap} ms from {began}",
                       "ok": gap is not None and gap < 50})
        self.record(step, checks, {"window_thread_longest_gap_ms": gap, "window_thread_longest_gap_began": began,
                                   "tree_walk_longest_gap_ms": walk_gap})
        return all(c["ok"] for c in checks[:-1])

    # Setting up (not measured): the meeting and its chat.
    def make_meeting(self):
        from newuser import note, wait_for

        note("meeting page: recording a short meeting")
        self.d.command("--meeting", "toggle")
        mark = self.run.log.mark()
        self.run.play()
        time.sleep(1.0)
        self.d.command("--meeting", "toggle")
        wait_for(lambda: self.query("select id from meet_items where status = 'ready' and summary = ?",
                                            self.summary.strip()),
                 90, step=0.5, what="the meeting ready with the service's summary")
        note(f"  meeting ready ({len(self.run.log.since(mark))} log lines)")

    def dashboard(self):
        from newuser import wait_for

        # A finished meeting brings the dashboard up on its Meetings tab.
        if not wait_for(self.meeting_row, 20, fail=False):
            raise RuntimeError(f"no meeting on the Meetings tab; showing: {self.ui.names()[:40]}")

    def meeting_row(self):
        for node in self.ui.nodes():
            try:
                if node.name.startswith("Weekly sync, ") and self.ui.showing(node) and \
                        node.getRoleName() == "push button":
                    return node
            except Exception:
                continue
        return None

    def open_page(self):
        from newuser import wait_for

        row = wait_for(self.meeting_row, 20, what="the meeting's row on the Meetings tab")
        self.ui.act(row, "Press")

    def page_shows_summary(self):
        first = "\U0001F4CB Weekly sync"
        names = self.ui.names()
        return "Pane" in names and any(n.startswith(first) for n in names)

    def focus_picker(self):
        """The page's pane picker has the keyboard focus; End picks Chat."""
        from newuser import wait_for

        picker = wait_for(lambda: self.ui.find("Pane"), 10, what="the page's pane picker")
        self.ui.act(picker, "SetFocus")
        time.sleep(0.3)

    def choose_chat(self):
        self.focus_picker()
        self.d.key_on_zoved_display("End")

    def fill_chat(self):
        """Asks until the chat holds every answer the service has: each
        question set in the composer and sent with its Send button."""
        from newuser import note, wait_for

        self.dashboard()
        self.open_page()
        wait_for(self.page_shows_summary, 30, what="the meeting's page on its summary")
        # Without a thread the pane opens on a new conversation.
        self.choose_chat()
        field = wait_for(lambda: self.ui.find("Question"), 10, what="the chat's question field")
        send = wait_for(lambda: self.ui.find("Send"), 10, what="the chat's Send button")
        begin = time.monotonic()
        for number in range(1, len(self.answers) + 1):
            field.queryEditableText().setTextContents(f"Question {number}?")
            wait_for(lambda: field.queryText().getText(0, -1) == f"Question {number}?", 5, step=0.05,
                     what="the question in the field")
            self.ui.act(send, "Press")
            wait_for(lambda: self.answers_stored() >= number, 30, step=0.05, what=f"answer {number} stored")
            if number % 50 == 0:
                note(f"  {number} answers stored ({time.monotonic() - begin:.0f} s)")
        # Back to the list (the page's "Meetings" button, not the sidebar's
        # tab of that name), so that the measured steps open the page anew.
        self.press_with_action("Meetings")
        wait_for(lambda: self.meeting_row() is not None, 20, what="the Meetings list again")

    def press_with_action(self, name):
        for node in self.ui.nodes():
            try:
                if node.name != name or not self.ui.showing(node):
                    continue
                action = node.queryAction()
                if any(action.getName(i) == "Press" for i in range(action.nActions)):
                    self.ui.act(node, "Press")
                    return
            except Exception:
                continue
        raise RuntimeError(f"no {name!r} button to press")

    def conversation_done(self):
        last = self.answers[-1]
        return any(n.startswith("Zoved: " + last[:40]) for n in self.ui.names())

    def thread_row(self):
        for node in self.ui.nodes():
            try:
                if node.name.startswith("Question 1?, ") and self.ui.showing(node):
                    return node
            except Exception:
                continue
        return None

    def main(self):
        from newuser import wait_for

        self.make_meeting()
        self.fill_chat()
        stored = self.answers_stored()
        self.record("the chat as the service answered it", [
            {"what": "answers stored", "expected": str(len(self.answers)), "seen": str(stored),
             "ok": stored == len(self.answers)}])

        self.measured("open the meeting page (8 kB emoji summary, &#10; in tables)",
                      lambda: wait_for(self.meeting_row, 20, what="the meeting's row"),
                      lambda row: self.ui.act(row, "Press"), self.page_shows_summary, "the page shows the summary")
        self.measured("open the Chat pane (the thread list)", self.focus_picker,
                      lambda _: self.d.key_on_zoved_display("End"),
                      lambda: self.ui.find("New chat") is not None, "the Chat pane shows its threads")
        self.measured("open the thread (200 emoji answers and one of 30 kB)",
                      lambda: wait_for(self.thread_row, 10, what="the thread's row"),
                      lambda row: self.ui.act(row, "Press"), self.conversation_done,
                      "the conversation shows its last answer")
        # Sizes within sway's headless output (1280×720), where the window
        # starts tiled over all of it.
        for label, size in (("resize the window smaller", (820, 520)), ("resize the window larger", (1160, 680))):
            self.measured(label, self.windows, lambda windows, size=size: self.resize(windows, *size),
                          lambda size=size: self.sized(size) and self.conversation_done(),
                          f"the window is {size[0]}×{size[1]} and the conversation still shows")
        for scheme in ("dark", "light"):
            self.measured(f"switch the desktop to {scheme}", lambda: None,
                          lambda _, scheme=scheme: self.run.portal.set(scheme),
                          lambda scheme=scheme: self.looks(scheme), f"Zoved's window turned {scheme}")

    def windows(self):
        """Zoved's shown windows on its X display, largest first, as
        (id, width, height)."""
        env = dict(self.d.env, DISPLAY=self.d.zoved_display)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.d.zoved_pid())], env=env,
                               capture_output=True, text=True, timeout=10).stdout.split()
        windows = []
        for window in found:
            shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True,
                                   text=True, timeout=10).stdout
            fields = dict(line.split("=", 1) for line in shell.split() if "=" in line)
            if "WIDTH" in fields and "HEIGHT" in fields:
                windows.append((window, int(fields["WIDTH"]), int(fields["HEIGHT"])))
        return sorted(windows, key=lambda w: -w[1] * w[2])

    def window_size(self):
        windows = self.windows()
        return (windows[0][1], windows[0][2]) if windows else None

    def sized(self, size):
        """The window has the size asked for, give or take sway's borders
        and a floating window's title bar."""
        shown = self.window_size()
        return shown is not None and all(abs(a - b) <= 32 for a, b in zip(shown, size))

    def window_lightness(self):
        """The mean lightness (0 to 1) of Zoved's largest window, read from
        its X display; None when it cannot be read."""
        env = dict(self.d.env, DISPLAY=self.d.zoved_display, GDK_BACKEND="x11")
        found = [window for window, _, _ in self.windows()[:1]]
        script = (
            "import sys, gi\n"
            "gi.require_version('Gdk', '3.0'); gi.require_version('GdkX11', '3.0')\n"
            "from gi.repository import Gdk, GdkX11\n"
            "display = GdkX11.X11Display.get_default() or Gdk.Display.get_default()\n"
            "best = GdkX11.X11Window.foreign_new_for_display(display, int(sys.argv[1]))\n"
            "shot = Gdk.pixbuf_get_from_window(best, 0, 0, best.get_width(), best.get_height())\n"
            "data, n, stride = shot.get_pixels(), shot.get_n_channels(), shot.get_rowstride()\n"
            "total = count = 0\n"
            "for y in range(0, shot.get_height(), 7):\n"
            "    for x in range(0, shot.get_width(), 7):\n"
            "        i = y * stride + x * n\n"
            "        total += (max(data[i:i + 3]) + min(data[i:i + 3])) / 510\n"
            "        count += 1\n"
            "print(total / count)\n")
        result = subprocess.run(["/usr/bin/python3", "-c", script, *found], env=env, capture_output=True, text=True,
                                timeout=20)
        try:
            return float(result.stdout.strip())
        except ValueError:
            return None

    def looks(self, scheme):
        lightness = self.window_lightness()
        if lightness is None:
            return False
        return lightness < 0.4 if scheme == "dark" else lightness > 0.6

    def resize(self, windows, width, height):
        """Resizes the largest of `windows` (the dashboard)."""
        if self.d.name == "sway":
            self.d.run(["swaymsg", f"[pid={self.d.zoved_pid()}] floating enable, resize set {width} {height}"],
                       check=True)
        else:
            env = dict(self.d.env, DISPLAY=self.d.zoved_display)
            for window, _, _ in windows[:1]:
                subprocess.run(["xdotool", "windowsize", window, str(width), str(height)], env=env, timeout=10)


def run(run, ui):
    stage = Stage(run, ui)
    try:
        stage.main()
    except Exception as error:  # what could not run fails, with its reason
        from newuser import note

        note(f"meeting page: stopped: {error}")
        stage.record("the stage", [{"what": "stage ran", "expected": "yes",
                                    "seen": f"{type(error).__name__}: {error}", "ok": False}])


if __name__ == "__main__":
    if sys.argv[1:] == ["--portal"]:
        portal_main()
    else:
        print(__doc__)
        sys.exit(2)
