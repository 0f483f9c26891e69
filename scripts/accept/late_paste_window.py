#!/usr/bin/env python3
"""A window that pastes late, as a busy application does: one GTK 3 entry
that takes Ctrl+V (and Ctrl+Shift+V) and fetches the clipboard only DELAY ms
later. Runs on Wayland or X11, whichever GDK_BACKEND (or the environment)
picks.

    late_paste_window.py [--delay MS]

Protocol, one line each way, values percent-encoded:
  out "ready"               the window has the keyboard focus
  out "unfocused"           it lost it
  out "paste-key"           the paste chord arrived
  out "fetch"               the clipboard is being fetched now
  out "text <value>"        after every change of the entry
  in  "clear"               empties the entry
  in  "activate"            asks for the focus
Every command is answered with "done <command>".
"""
import argparse
import sys
import urllib.parse

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--delay", type=int, default=2000)
    args = parser.parse_args()

    window = Gtk.Window(title="Late paste window")
    window.set_default_size(640, 80)
    entry = Gtk.Entry()
    window.add(entry)

    def fetch():
        say("fetch")
        entry.emit("paste-clipboard")
        return False

    def on_key(_widget, event):
        if event.state & Gdk.ModifierType.CONTROL_MASK and Gdk.keyval_to_lower(event.keyval) == Gdk.KEY_v:
            say("paste-key")
            GLib.timeout_add(args.delay, fetch)
            return True
        return False

    entry.connect("key-press-event", on_key)
    entry.connect("changed", lambda e: say("text " + urllib.parse.quote(e.get_text(), safe="")))

    def on_active(win, _param):
        say("ready" if win.is_active() else "unfocused")

    window.connect("notify::is-active", on_active)
    window.connect("destroy", Gtk.main_quit)

    def on_input(channel, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR):
            Gtk.main_quit()
            return False
        line = channel.readline()
        if not line:
            Gtk.main_quit()
            return False
        command = line.strip()
        if command == "clear":
            entry.set_text("")
        elif command == "activate":
            window.present()
            entry.grab_focus()
        say("done " + command)
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)
    window.show_all()
    window.present()
    entry.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main()
