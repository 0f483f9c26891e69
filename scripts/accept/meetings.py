#!/usr/bin/env python3
"""The meetings stage of the acceptance run: a new user records meetings
from the Meetings tab while sentences play on the microphone and on the
system output, with the wall clock stepped, Zoved stopped for a second and
the default output changed mid-sentence, then a meeting cut by a power cut;
each finished meeting's mixed file is read back and every sentence looked
for where it played. See README.md beside this file.

Run by newuser.py (`--stage meetings`); `meetings.py play ...` is the
player it starts: one process writing both streams, so that the two
tracks' sentences keep their places against each other to the sample.
"""
import ctypes
import os
import re
import signal
import sqlite3
import subprocess
import sys
import threading
import time
import wave

RATE = 16000
# The sentences of jfk.wav (its speech segments, a little wider).
SENTENCES = {
    "fellow Americans": (0.22, 2.37),
    "ask not": (3.17, 4.51),
    "what your country can do": (5.28, 7.78),
    "ask what you can do": (8.06, 10.72),
}
S1, S2, S3, S4 = SENTENCES
# Interleaved, microphone and system output taking turns; no track is
# silent for 10 s (a silent output's exact zeros rebuild its capture).
SHORT_PLAN = [("mic", S1, 1.0), ("system", S2, 3.6), ("mic", S3, 5.4), ("system", S4, 8.4),
              ("mic", S2, 11.6), ("system", S1, 13.3), ("mic", S4, 16.0), ("system", S3, 19.2)]
POWER_CUT_AFTER = 150.0
PIECE = 0.1  # seconds: the pieces a sentence is checked in
# A piece counts where it is found this near its place: a stream moved to
# another sink loses up to that sink's latency (a few ms here), and the
# speech after it then lies that much earlier, which at its exact place
# correlates with itself as badly as silence would.
PIECE_SLACK = 0.02
WITHIN_MS = 50
MIX_LENGTH_SLACK = 1.0  # s, between our Start/Stop presses and the recording's own ends
CRASH_LOSS = 2.0  # s a crash may lose: the open fragment, the batch and the capture's block


def long_plan():
    """Sentences every 3.4 s, turns alternating, through the 150 s."""
    plan, at, order = [], 1.0, [S1, S2, S3, S4, S2, S4, S1, S3]
    i = 0
    while at + 3.0 < POWER_CUT_AFTER - 2.0:
        plan.append(("mic" if i % 2 == 0 else "system", order[i % len(order)], at))
        at += 3.4
        i += 1
    return plan


def load_speech(path):
    import numpy as np

    with wave.open(path) as w:
        if w.getframerate() != RATE or w.getnchannels() != 1 or w.getsampwidth() != 2:
            raise ValueError(f"{path}: wants 16 kHz mono 16-bit")
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return {name: data[int(a * RATE):int(b * RATE)] for name, (a, b) in SENTENCES.items()}


def compose(plan, clips, folder, label):
    """The two files the player plays, and their length in seconds."""
    import numpy as np

    end = max(at + len(clips[name]) / RATE for _, name, at in plan) + 0.5
    tracks = {"mic": np.zeros(int(end * RATE), dtype="<i2"), "system": np.zeros(int(end * RATE), dtype="<i2")}
    for track, name, at in plan:
        start = int(at * RATE)
        tracks[track][start:start + len(clips[name])] = clips[name]
    paths = {}
    for track, samples in tracks.items():
        paths[track] = os.path.join(folder, f"{label}-{track}.wav")
        with wave.open(paths[track], "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(samples.tobytes())
    return paths, end


# --- the player ---------------------------------------------------------------

class _SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class _BufferAttr(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


def play(mic_sink, mic_file, system_file):
    """Plays the two files at once, the microphone's into its sink and the
    other to the default output; prints when both began and how long the
    whole took (longer than the files when the server ran dry)."""
    pa = ctypes.CDLL("libpulse-simple.so.0")
    pa.pa_simple_new.restype = ctypes.c_void_p
    pa.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                 ctypes.POINTER(_SampleSpec), ctypes.c_void_p, ctypes.POINTER(_BufferAttr),
                                 ctypes.POINTER(ctypes.c_int)]
    pa.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int)]
    pa.pa_simple_drain.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    pa.pa_simple_free.argtypes = [ctypes.c_void_p]
    spec = _SampleSpec(3, RATE, 1)  # PA_SAMPLE_S16LE
    # A second queued; each stream starts once it holds half of it, which
    # the blocks written to each in turn reach within a block of the other.
    # (Started with less, a stream runs dry while a null sink that no
    # client asks for a short latency renders ahead, and its speech moves.)
    attr = _BufferAttr(0xFFFFFFFF, 2 * RATE * 2 // 2, RATE, 0xFFFFFFFF, 0xFFFFFFFF)
    error = ctypes.c_int(0)
    streams = []
    for device, name in ((mic_sink, b"accept microphone speech"), (None, b"accept system speech")):
        stream = pa.pa_simple_new(None, b"zoved-accept-player", 1, device.encode() if device else None, name,
                                  ctypes.byref(spec), None, ctypes.byref(attr), ctypes.byref(error))
        if not stream:
            print(f"failed {error.value}", flush=True)
            return 1
        streams.append(stream)
    data = []
    for path in (mic_file, system_file):
        with wave.open(path) as w:
            data.append(w.readframes(w.getnframes()))
    block = 640  # 20 ms
    began = None
    for offset in range(0, max(map(len, data)), block):
        for stream, samples in zip(streams, data):
            piece = samples[offset:offset + block]
            if piece and pa.pa_simple_write(stream, piece, len(piece), ctypes.byref(error)) != 0:
                print(f"failed {error.value}", flush=True)
                return 1
        if began is None and offset + block >= RATE:
            began = time.monotonic()
            print(f"started {began:.6f}", flush=True)
    for stream in streams:
        pa.pa_simple_drain(stream, ctypes.byref(error))
    print(f"done {time.monotonic() - began:.3f}", flush=True)
    for stream in streams:
        pa.pa_simple_free(stream)
    return 0


# --- reading a meeting's audio ------------------------------------------------

def decode(path):
    import numpy as np

    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f32le", "-ac", "1", "-ar", str(RATE), "-"],
                         capture_output=True, timeout=120)
    if out.returncode != 0:
        raise RuntimeError(f"ffmpeg could not read {os.path.basename(path)}: {out.stderr.decode()[-200:]}")
    return np.frombuffer(out.stdout, dtype="<f4").astype("float64")


def best_match(haystack, needle):
    """(offset, normalised correlation) of needle's best place in haystack."""
    import numpy as np

    n, m = len(haystack), len(needle)
    if n < m or m == 0:
        return None, 0.0
    size = 1 << (n + m).bit_length()
    corr = np.fft.irfft(np.fft.rfft(haystack, size) * np.conj(np.fft.rfft(needle, size)), size)[:n - m + 1]
    energy = np.concatenate(([0.0], np.cumsum(haystack * haystack)))
    norms = np.sqrt(np.maximum(energy[m:] - energy[:-m], 1e-12)) * np.sqrt(np.dot(needle, needle))
    score = corr / norms
    best = int(np.argmax(score))
    return best, float(score[best])


def find_sentences(recorded, plan, clips, rough_offset, last_heard=None):
    """Each planned sentence's place in the recording (searched a second
    either side of where it should be), its lag against its track's
    timeline, the speech it lacks (pieces that do not match where the
    sentence lies) and how far such a piece lies away when found nearby."""
    import numpy as np

    scale = 1 / 32768.0
    found = []
    for track, name, at in plan:
        clip = clips[name].astype("float64") * scale
        if last_heard is not None and at + len(clip) / RATE > last_heard:
            continue
        expected = int((rough_offset + at) * RATE)
        lo = max(0, expected - RATE)
        window = recorded[lo:expected + len(clip) + RATE]
        place, score = best_match(window, clip)
        found.append({"track": track, "sentence": name, "at": at,
                      "place": None if place is None else (lo + place) / RATE, "score": round(score, 3)})
    # Each track's timeline is where its first sentence, before anything is
    # done to the meeting, puts it: where a null sink's audio "played" is
    # as uncertain as its latency, which differs between the two outputs.
    timelines = {}
    for f in found:
        if f["place"] is not None and f["track"] not in timelines:
            timelines[f["track"]] = f["place"] - f["at"]
    for f in found:
        if f["place"] is None:
            f.update(lag_ms=None, hole_ms=None, moved_ms=None, holes_ms=[])
            continue
        f["lag_ms"] = round((f["place"] - f["at"] - timelines[f["track"]]) * 1000)
        clip = clips[f["sentence"]].astype("float64") * scale
        start = int(round(f["place"] * RATE))
        step = int(PIECE * RATE)
        loud = max(np.sqrt(np.mean(clip[i:i + step] ** 2)) for i in range(0, len(clip) - step + 1, step))
        slack = int(PIECE_SLACK * RATE)
        hole = moved = shift = 0
        holes = []
        # The sentence's correlation, each piece taken where it is found.
        dot = got_energy = 0.0
        for i in range(0, len(clip) - step + 1, step):
            piece = clip[i:i + step]
            got = recorded[start + i:start + i + step]
            if np.sqrt(np.mean(piece ** 2)) < loud * 0.1:
                # A pause inside the sentence.
                if len(got) == step:
                    dot += np.dot(piece, got)
                    got_energy += np.dot(got, got)
                continue
            if len(got) < step:
                hole += step
                continue
            lo = max(0, start + i - slack)
            where, score = best_match(recorded[lo:start + i + step + slack], piece)
            got = recorded[lo + where:lo + where + step]
            dot += np.dot(piece, got)
            got_energy += np.dot(got, got)
            if score >= 0.6:
                shift = max(shift, abs(lo + where - (start + i)))
            else:
                hole += step
                if holes and holes[-1][1] == i:
                    holes[-1][1] = i + step
                else:
                    holes.append([i, i + step])
                # Where this piece went instead, if near.
                lo = max(0, start + i - RATE // 4)
                where, near = best_match(recorded[lo:start + i + step + RATE // 4], piece)
                if where is not None and near >= 0.8:
                    moved = max(moved, abs(lo + where - (start + i)))
        f["hole_ms"] = round(hole / RATE * 1000)
        # Where in the sentence the speech is missing, in ms from its start.
        f["holes_ms"] = [[round(a / RATE * 1000), round(b / RATE * 1000)] for a, b in holes]
        f["moved_ms"] = round(moved / RATE * 1000)
        # How far its whole pieces lie from their places at most.
        f["shift_ms"] = round(shift / RATE * 1000)
        used = clip[:(len(clip) // step) * step]
        f["score"] = round(float(dot / max(np.linalg.norm(used) * np.sqrt(got_energy), 1e-12)), 3)
    return found, timelines


def judge(found, wanted, check, measured):
    """The three checks of a meeting's sentences, and the figures beside them."""
    missing = wanted - len(found)
    placed = [f for f in found if f["place"] is not None]
    broken = [f for f in placed if f["hole_ms"] or f["score"] < 0.8]
    check("every sentence whole", f"{wanted} of {wanted}, no piece missing",
          f"{len(placed) - len(broken)} of {wanted} whole" + (
              "; " + ", ".join(f"{f['track']} '{f['sentence']}' @{f['at']:.1f}s: hole {f['hole_ms']} ms"
                               f"{' (' + ', '.join(f'{a}-{b}' for a, b in f['holes_ms']) + ' ms in)' if f['holes_ms'] else ''}"
                               f"{', moved ' + str(f['moved_ms']) + ' ms' if f['moved_ms'] else ''}"
                               f", match {f['score']}" for f in broken) if broken else ""),
          missing == 0 and not broken)
    places = [f["place"] for f in placed]
    in_order = all(b > a for a, b in zip(places, places[1:])) and len(placed) == len(found)
    check("sentences in order", "as played", "in order" if in_order else
          "out of order: " + ", ".join(f"'{f['sentence']}' @{f['place']:.2f}s" for f in placed), in_order)
    worst = max(placed, key=lambda f: abs(f["lag_ms"]), default=None)
    check(f"within {WITHIN_MS} ms of where it played", f"|lag| ≤ {WITHIN_MS} ms",
          "nothing found" if worst is None else f"worst {worst['lag_ms']:+d} ms ({worst['track']} '{worst['sentence']}'"
                                                f" @{worst['at']:.1f}s)",
          worst is not None and len(placed) == wanted and all(abs(f["lag_ms"]) <= WITHIN_MS for f in placed))
    per = " ".join(f"{f['track'][0]}@{f['at']:.0f}:{'-' if f['lag_ms'] is None else format(f['lag_ms'], '+d')}"
                   f"/{f['hole_ms']}{'~' + str(f['shift_ms']) if f.get('shift_ms') else ''}" for f in found)
    measured.append(f"lag/hole ms per sentence: {per}")


# --- the stage ------------------------------------------------------------------

class Stage:
    def __init__(self, run, helpers):
        self.run = run
        self.h = helpers
        self.d = run.desktop
        self.env = run.env
        self.work = run.work
        support = os.path.join(self.env["HOME"], ".local/share/com.zoved.radodar/meetnotetaker")
        self.database = os.path.join(support, "meetings.sqlite")
        self.audio_root = os.path.join(support, "audio")
        self.clock_file = run.args.clock_file
        self.clock_offset = 0
        self.clips = load_speech(run.args.speech)
        self.ui = None

    def note(self, message):
        self.h.note(message)

    # The profile's meetings.
    def rows(self):
        try:
            db = sqlite3.connect(f"file:{self.database}?mode=ro", uri=True, timeout=5)
            rows = db.execute("select id, status, duration_seconds, audio_path, failure_reason, created_at "
                              "from meet_items where kind != 'import' order by created_at").fetchall()
            db.close()
            return rows
        except sqlite3.Error:
            return []

    def row(self, item):
        return next((r for r in self.rows() if r[0].upper() == item.upper()), None)

    def folders(self):
        try:
            return set(os.listdir(self.audio_root))
        except FileNotFoundError:
            return set()

    def pactl(self, *arguments):
        out = subprocess.run(["pactl", *arguments], env=self.env, capture_output=True, text=True, timeout=10)
        if out.returncode != 0:
            raise self.h.Failure(f"pactl {' '.join(arguments)}: {out.stderr.strip()}")
        return out.stdout.strip()

    def read_sink_latencies(self):
        """Each sink's latency now, in ms: how long before its playing a
        sink hands audio to its monitor."""
        name = None
        for line in self.pactl("list", "sinks").splitlines():
            line = line.strip()
            if line.startswith("Name: "):
                name = line[6:]
            elif line.startswith("Latency: ") and name:
                self.sink_latencies[name] = round(int(line.split()[1]) / 1000, 1)

    def system_stream(self):
        """The sink input of the player's system-output stream."""
        current = None
        for line in self.pactl("list", "sink-inputs").splitlines():
            line = line.strip()
            if line.startswith("Sink Input #"):
                current = line.split("#", 1)[1]
            elif line == 'media.name = "accept system speech"':
                return current
        return None

    # The user's steps, through the accessibility tree.
    PRESSES = ("Press", "Click", "click", "press", "activate", "Toggle")

    def pressable(self, name):
        """The control of that name that can be pressed (a row shares its
        button's name), with its press action; None while there is none."""
        ui = self.ui
        for node in ui.nodes():
            try:
                if node.name != name or not ui.showing(node):
                    continue
                iface = node.queryAction()
                names = [iface.getName(i) for i in range(iface.nActions)]
            except Exception:
                continue
            for wanted in self.PRESSES:
                if wanted in names:
                    enabled = node.getState().contains(ui.pyatspi.STATE_ENABLED)
                    return node, iface, names.index(wanted), wanted, enabled
        return None

    def activate(self, name, timeout=15):
        found = self.h.wait_for(lambda: self.pressable(name), timeout, what=f"{name!r} to press")
        node, iface, index, action, enabled = found
        if not enabled:
            raise self.h.Failure(f"{name!r} is disabled; showing: {self.ui.names()[:40]}")
        self.note(f"  {action.lower()} {name!r}")
        iface.doAction(index)

    def open_meetings_tab(self):
        if self.ui.find("Start a meeting") or self.ui.find("Stop recording"):
            return
        self.activate("Meetings", 30)
        self.h.wait_for(lambda: self.ui.find("Start a meeting"), 15, what="the Meetings tab's Start a meeting")

    def set_clock(self, offset):
        self.clock_offset = offset
        with open(self.clock_file + ".new", "w") as f:
            f.write(str(int(offset * 1e9)))
        os.replace(self.clock_file + ".new", self.clock_file)

    # One meeting.
    def record(self, label, plan, events, power_cut=False):
        """Records a meeting while the plan plays; runs each (at, what, action)
        of events at its time on the player's timeline. Gives the meeting's id,
        when the player began against the Start press, and how long the
        recording ran by our clock."""
        paths, seconds = compose(plan, self.clips, self.work, label)
        self.default_sink = self.pactl("get-default-sink")
        for path in paths.values():
            os.chmod(path, 0o644)
        self.open_meetings_tab()
        before = self.folders()
        mark = self.run.log.mark()
        self.activate("Start a meeting")
        pressed = time.monotonic()
        self.run.log.wait(r"MEET_START|meet.*start", mark, 15, "the meeting to start")
        self.h.wait_for(lambda: self.ui.find("Stop recording"), 15, what="Stop recording")
        new = self.h.wait_for(lambda: self.folders() - before, 10, what="the meeting's folder")
        item = sorted(new)[0]
        player = subprocess.Popen([sys.executable, os.path.abspath(__file__), "play", self.run.args.sink,
                                   paths["mic"], paths["system"]], env=self.env, stdout=subprocess.PIPE, text=True,
                                  start_new_session=True)
        self.run.processes.started.append(player)
        first = player.stdout.readline().split()
        if not first or first[0] != "started":
            raise self.h.Failure(f"the player did not start: {first}")
        began = float(first[1])
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(player.stdout), daemon=True)
        reader.start()
        self.note(f"  {label}: player began {began - pressed:.2f} s after Start; {seconds:.1f} s of speech")
        done = []
        self.sink_latencies = {}
        events = events + [(2.0, "sinks' latencies read", self.read_sink_latencies)]
        for at, what, action in sorted(events, key=lambda e: e[0]):
            delay = began + at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            late = time.monotonic() - began - at
            action()
            done.append(f"{what} at {at:.2f} s (+{late * 1000:.0f} ms)")
            self.note(f"  {label}: {what} at {at:.2f} s")
        if power_cut:
            delay = pressed + POWER_CUT_AFTER - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            return item, began - pressed, time.monotonic() - pressed, done, player
        player.wait(60)
        reader.join(5)
        last = lines[-1].split() if lines else []
        ran_for = float(last[1]) if len(last) >= 2 and last[0] == "done" else None
        done.append(f"the player took {ran_for} s for {seconds:.2f} s of audio, its queue drained")
        time.sleep(0.8)
        self.activate("Stop recording")
        stopped = time.monotonic()
        return item, began - pressed, stopped - pressed, done, None

    def finished(self, item, timeout=120):
        """Waits for the meeting to be done with (ready, failed); its row."""
        def settled():
            row = self.row(item)
            return row if row and row[1] in ("ready", "failed", "cancelled") else None

        return self.h.wait_for(settled, timeout, step=0.5, what=f"the meeting {item} to finish", fail=False) \
            or self.row(item)

    def check_mix(self, item, row, plan, recorded_for, offset, check, measured, last_heard=None, length_floor=None):
        import numpy as np

        check("meeting finished", "ready (uploaded, transcribed)",
              f"{row[1]}" + (f" ({row[4]})" if row and row[4] else "") if row else "no row", row and row[1] == "ready")
        mix = os.path.join(self.audio_root, item, "merged.m4a")
        if not os.path.exists(mix):
            check("mixed file", "merged.m4a", "missing: " + ", ".join(sorted(os.listdir(
                os.path.join(self.audio_root, item)))) if os.path.isdir(os.path.join(self.audio_root, item))
                  else "no folder", False)
            return
        recorded = decode(mix)
        length = len(recorded) / RATE
        floor = length_floor if length_floor is not None else recorded_for - MIX_LENGTH_SLACK
        ceiling = recorded_for + MIX_LENGTH_SLACK
        # The length the finisher stored with the mix (the service's answer
        # replaces the row's afterwards).
        mixed = [line for line in self.run.log.lines() if "MEET_MIX id=" + item.upper() in line]
        fields = dict(part.split("=", 1) for part in mixed[-1].split("MEET_MIX ", 1)[1].split() if "=" in part) \
            if mixed else {}
        stored = float(fields["merged_s"]) if "merged_s" in fields else None
        check("mixed file's length", f"{floor:.1f}…{ceiling:.1f} s (recorded {recorded_for:.1f} s)",
              f"{length:.2f} s; the mix line says {stored} s (mic {fields.get('mic_s')} s, "
              f"system {fields.get('sys_s')} s)",
              floor <= length <= ceiling and stored is not None and floor - 0.1 <= stored <= ceiling + 0.1)
        found, timelines = find_sentences(recorded, plan, self.clips, offset, last_heard)
        wanted = len([p for p in plan if last_heard is None or p[2] + len(self.clips[p[1]]) / RATE <= last_heard])
        judge(found, wanted, check, measured)
        if "mic" in timelines and "system" in timelines:
            measured.append(f"the player's start lies {timelines['mic']:.3f} s into the mix by the microphone's "
                            f"first sentence, {timelines['system']:.3f} s by the output's (its Start press "
                            f"{offset:.3f} s before); peak {float(np.max(np.abs(recorded))):.2f}")
            # The player starts both streams within a block of each other;
            # the sinks' latencies are all that may part them.
            latencies = self.sink_latencies
            mic_sink = latencies.get(self.run.args.sink, 0.0)
            out_sink = latencies.get(self.default_sink, 0.0)
            apart = round((timelines["system"] - timelines["mic"]) * 1000)
            bound = WITHIN_MS + 20 + abs(mic_sink - out_sink)
            check("the tracks agree", f"output's speech within {bound:.0f} ms of the microphone's",
                  f"{apart:+d} ms (sink latencies: microphone's {mic_sink} ms, output's {out_sink} ms)",
                  abs(apart) <= bound)
        return found

    def meeting_case(self, label, plan, events, setup=None, teardown=None):
        record = {"desktop": self.d.name, "window": label, "reader": "", "kind": "meeting", "name": label,
                  "checks": [], "measured": []}

        def check(what, expected, seen, ok):
            record["checks"].append({"what": what, "expected": expected, "seen": seen, "ok": bool(ok)})

        self.note(f"case: {label}")
        try:
            if setup:
                setup()
            mark = self.run.log.mark()
            try:
                item, offset, recorded_for, done, _ = self.record(label, plan, events)
            finally:
                if teardown:
                    teardown()
            record["item"] = item
            record["events"] = done
            record["measured"].append("; ".join(done))
            row = self.finished(item)
            found = self.check_mix(item, row, plan, recorded_for, offset, check, record["measured"])
            record["sentences"] = found
            record["log"] = [line[24:] for line in self.run.log.since(mark)
                             if "MEET" in line or "meet." in line][:80]
            self.h.wait_for(lambda: self.ui.find("Start a meeting"), 30, what="the Meetings tab to be idle again")
        except Exception as error:
            check("case ran", "yes", f"{type(error).__name__}: {error}", False)
        self.finish_record(record)

    def finish_record(self, record):
        for c in record["checks"]:
            self.note(f"    {'PASS' if c['ok'] else 'FAIL'}  {c['what']}: expected {c['expected']} / seen {c['seen']}")
        for line in record["measured"]:
            self.note(f"    (measured) {line}")
        self.run.records.append(record)
        self.run.write_results()

    # The cases.
    def clock_steps(self):
        mid_mic = SHORT_PLAN[2][2] + 1.2   # inside 'what your country can do' on the microphone
        mid_system = SHORT_PLAN[3][2] + 1.3  # inside 'ask what you can do' on the output
        self.meeting_case("meeting | wall clock +3 s, then −90 s", SHORT_PLAN, [
            (mid_mic, "clock +3 s", lambda: self.set_clock(self.clock_offset + 3)),
            (mid_system, "clock −90 s", lambda: self.set_clock(self.clock_offset - 90)),
        ])

    def stopped(self):
        pid = self.d.zoved_pid()

        def signal_to(sig):
            return lambda: os.kill(pid, sig)

        def resume():
            try:
                os.kill(pid, signal.SIGCONT)  # whatever became of the case
            except ProcessLookupError:
                pass

        mid_mic = SHORT_PLAN[2][2] + 0.7
        mid_system = SHORT_PLAN[5][2] + 0.5
        self.meeting_case("meeting | Zoved stopped 1 s (twice)", SHORT_PLAN, [
            (mid_mic, "kill -STOP", signal_to(signal.SIGSTOP)), (mid_mic + 1.0, "kill -CONT", signal_to(signal.SIGCONT)),
            (mid_system, "kill -STOP", signal_to(signal.SIGSTOP)),
            (mid_system + 1.0, "kill -CONT", signal_to(signal.SIGCONT)),
        ], teardown=resume)

    def output_change(self):
        state = {}

        def setup():
            state["default"] = self.pactl("get-default-sink")
            # A null sink nobody reads renders two seconds of silence ahead,
            # and a stream moved in plays only after it: no sound card does.
            # A low-latency reader on its monitor and one suspend make it
            # render as a device does, before the meeting starts.
            state["module"] = self.pactl("load-module", "module-null-sink", "sink_name=accept_headphones",
                                         "sink_properties=device.description=Headphones")
            state["reader"] = subprocess.Popen(["parec", "--latency-msec=10", "-d", "accept_headphones.monitor"],
                                               env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.0)
            self.pactl("suspend-sink", "accept_headphones", "1")
            self.pactl("suspend-sink", "accept_headphones", "0")

        def plug():
            self.pactl("set-default-sink", "accept_headphones")
            stream = self.system_stream()
            if stream is None:
                raise self.h.Failure("the player's output stream was not found")
            self.pactl("move-sink-input", stream, "accept_headphones")

        def teardown():
            if "default" in state:
                subprocess.run(["pactl", "set-default-sink", state["default"]], env=self.env, capture_output=True)
            if "reader" in state:
                state["reader"].kill()
                state["reader"].wait()
            if "module" in state:
                subprocess.run(["pactl", "unload-module", state["module"]], env=self.env, capture_output=True)

        self.meeting_case("meeting | default output changed", SHORT_PLAN,
                          [(SHORT_PLAN[3][2] + 1.2, "output → a second sink", plug)], setup, teardown)

    def power_cut(self):
        label = f"meeting | power cut after {POWER_CUT_AFTER:.0f} s, row lost"
        record = {"desktop": self.d.name, "window": label, "reader": "", "kind": "meeting", "name": label,
                  "checks": [], "measured": []}

        def check(what, expected, seen, ok):
            record["checks"].append({"what": what, "expected": expected, "seen": seen, "ok": bool(ok)})

        self.note(f"case: {label}")
        plan = long_plan()
        try:
            item, offset, _, done, player = self.record("power-cut", plan, [], power_cut=True)
            record["item"] = item
            pid = self.d.zoved_pid()
            os.kill(pid, signal.SIGKILL)
            cut = time.monotonic()
            self.h.Processes.end(player)
            self.h.wait_for(lambda: not os.path.exists(f"/proc/{pid}/exe"), 10, what="Zoved to be gone")
            recorded_for = POWER_CUT_AFTER + (cut - time.monotonic())  # from the Start press to the cut
            folder = os.path.join(self.audio_root, item)
            kept = {name: os.path.getsize(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}
            record["measured"].append("kept after the cut: " + ", ".join(f"{k} {v} B" for k, v in kept.items()))
            # The row lost (its commit not yet on the disk), the tracks kept.
            db = sqlite3.connect(self.database, timeout=10)
            removed = db.execute("delete from meet_items where upper(id) = ?", (item.upper(),)).rowcount
            db.commit()
            db.close()
            check("the row is gone before the start", "1 row removed", f"{removed} removed", removed == 1)
            # The clock cases left Zoved's wall clock stepped from the one
            # that dated the files: the restarted machine's clocks agree.
            self.set_clock(0)
            mark = self.run.log.mark()
            self.d.start_zoved(self.run.log.path)
            self.note(f"  Zoved started again (pid {self.d.zoved.pid})")
            self.run.log.wait(r"Application finished launching", mark, 60, "Zoved to finish launching")
            recovered = self.h.wait_for(lambda: self.row(item), 60, step=0.5, what="the meeting's row to come back",
                                        fail=False)
            check("recovered at the start", "a row again", f"{recovered[1]}" if recovered else "no row",
                  recovered is not None)
            row = self.finished(item, 180)
            # What a crash may lose, at the end only.
            self.check_mix(item, row, plan, recorded_for, offset, check, record["measured"],
                           last_heard=recorded_for - offset - CRASH_LOSS, length_floor=recorded_for - CRASH_LOSS)
            record["log"] = [line[24:] for line in self.run.log.since(mark)
                             if "MEET" in line or "meet." in line][:80]
        except Exception as error:
            check("case ran", "yes", f"{type(error).__name__}: {error}", False)
        self.finish_record(record)

    def main(self, ui):
        self.ui = ui
        self.set_clock(0)
        cases = [("clock", self.clock_steps), ("stopped", self.stopped), ("output", self.output_change),
                 ("power cut", self.power_cut)]
        only = self.run.args.only
        for name, case in cases:
            if only and not re.search(only, name):
                continue
            case()


def run_stage(run, helpers, ui):
    Stage(run, helpers).main(ui)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "play":
        sys.exit(play(sys.argv[2], sys.argv[3], sys.argv[4]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
