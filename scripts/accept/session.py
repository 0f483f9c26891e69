#!/usr/bin/env python3
"""The root half of the acceptance run, inside the session of scripts/test:
starts the tests' service (the deployment) and a microphone the user can
reach, then runs newuser.py as the non-root user once per desktop, and
prints and writes the tables. Exit status 0 only when every check passed.

    session.py BUILD_DIR RESULTS_FILE [--desktops sway,x11] [--only REGEX]
               [--full-audio] [--user zovedsway] [--stage dictations|meeting-page|meetings]
"""
import argparse
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import wave

import meeting_page

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
# The shared folder beside the main checkout (or beside a worktree's parent).
JFK = next((path for path in (os.path.join(REPO, "..", "shared", "audio", "jfk.wav"),
                              os.path.join(REPO, "..", "..", "shared", "audio", "jfk.wav"))
            if os.path.exists(path)), os.path.join(REPO, "..", "shared", "audio", "jfk.wav"))
# Debian's python3, which has the GObject and AT-SPI bindings.
PYTHON = "/usr/bin/python3"


def fail(message):
    print(f"accept: {message}", file=sys.stderr)
    sys.exit(2)


def cut_clip(source, target, seconds):
    with wave.open(source) as src:
        frames = src.readframes(min(src.getnframes(), int(src.getframerate() * seconds)))
        with wave.open(target, "wb") as out:
            out.setparams(src.getparams())
            out.writeframes(frames)


def pactl(*arguments):
    result = subprocess.run(["pactl", *arguments], capture_output=True, text=True, timeout=10)
    if result.returncode != 0:
        fail(f"pactl {' '.join(arguments)}: {result.stderr.strip()}")
    return result.stdout.strip()


def table(title, rows):
    headers = ("case", "check", "expected", "seen", "")
    widths = [min(60, max(len(str(r[i])) for r in rows + [headers])) for i in range(5)]
    widths[2] = min(widths[2], 50)
    widths[3] = min(widths[3], 70)

    def cut(value, width):
        value = str(value)
        return value if len(value) <= width else value[: width - 1] + "…"

    lines = [title, "=" * len(title)]
    lines.append("  ".join(cut(h, w).ljust(w) for h, w in zip(headers, widths)))
    lines.append("  ".join("-" * w for w in widths))
    for row in rows:
        if row[1] == "(measured)":  # figures, shown whole
            lines.append("  ".join(cut(v, w).ljust(w) for v, w in zip(row[:3], widths)) + "  " + str(row[3]))
            continue
        lines.append("  ".join(cut(v, w).ljust(w) for v, w in zip(row, widths)).rstrip())
    return "\n".join(lines)


def report(results):
    """The tables of every desktop and whether all passed."""
    out = []
    all_ok = True
    for result in results:
        desktop = result["desktop"]
        rows = []
        onboarding = result.get("onboarding", {})
        ok = onboarding.get("ok", False)
        all_ok &= ok
        rows.append(("new user's onboarding", "reached the restarted Zoved", "yes",
                     " → ".join(onboarding.get("screens", [])) if ok else onboarding.get("error", "did not run"),
                     "PASS" if ok else "FAIL"))
        for case in result.get("cases", []):
            name = case.get("name") or (f"{case['window']} | {case['reader']}" +
                                        ("" if case["kind"] == "dictation" else f" | {case['kind']}"))
            for check in case["checks"]:
                all_ok &= check["ok"]
                rows.append((name, check["what"], check["expected"], check["seen"], "PASS" if check["ok"] else "FAIL"))
                name = ""
            extra = []
            if "pastes_apart_ms" in case:
                extra.append(f"pastes {case['pastes_apart_ms']} ms apart")
            if "clipboard_after" in case:
                extra.append(f"clipboard after: {json.dumps(case['clipboard_after'])}")
            if extra:
                rows.append(("", "(measured)", "", "; ".join(extra), ""))
            for line in case.get("measured", []):
                rows.append(("", "(measured)", "", line, ""))
        expected_cases = result.get("expected_cases")
        if expected_cases is not None and len(result.get("cases", [])) < expected_cases:
            all_ok = False
            rows.append(("(run)", "cases run", str(expected_cases), str(len(result.get("cases", []))), "FAIL"))
        out.append(table(f"{desktop}: case → expected → seen", rows))
        failed = [r for r in rows if r[4] == "FAIL"]
        out.append(f"{desktop}: {sum(1 for r in rows if r[4] == 'PASS')} passed, {len(failed)} failed\n")
    return "\n\n".join(out), all_ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("results")
    parser.add_argument("--desktops", default="sway,x11")
    parser.add_argument("--only")
    parser.add_argument("--full-audio", action="store_true")
    parser.add_argument("--audio", default=JFK, help="the speech played into the microphone")
    parser.add_argument("--user", default="zovedsway")
    parser.add_argument("--stage", choices=["dictations", "meeting-page", "meetings"], default="dictations")
    args = parser.parse_args()

    if os.geteuid() != 0:
        fail("runs as root (it runs Zoved as the user it names)")
    build = os.path.abspath(args.build)
    zoved = os.path.join(build, "zoved")
    service = os.path.join(build, "tests", "zoved-test-service")
    receiver = os.path.join(build, "tests", "support", "text_receiver", "zoved_text_receiver")
    for program in (zoved, service, receiver):
        if not os.access(program, os.X_OK):
            fail(f"{program} is missing: build it (see README.md)")
    desktops = [d for d in args.desktops.split(",") if d]
    if "sway" in desktops and not os.environ.get("ZOVED_TEST_SWAY_WAYLAND_DISPLAY"):
        fail("no sway in this session (run through scripts/accept/run)")
    try:
        user = pwd.getpwnam(args.user)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", args.user],
                       check=True)
        user = pwd.getpwnam(args.user)

    work = tempfile.mkdtemp(prefix="zoved-accept.")
    os.chmod(work, 0o755)
    started = []
    sway_config = None
    sway_config_before = None
    try:
        clip = os.path.join(work, "speech.wav")
        if args.full_audio:
            shutil.copyfile(args.audio, clip)
        else:
            cut_clip(args.audio, clip, 3.0)
        os.chmod(clip, 0o644)
        stage = []
        if args.stage == "meetings":
            # Zoved's wall clock, stepped from outside by the stage.
            shim = os.path.join(work, "clockshift.so")
            built = subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", shim, os.path.join(HERE, "clockshift.c"),
                                    "-ldl"], capture_output=True, text=True)
            if built.returncode != 0:
                fail(f"cc clockshift.c: {built.stderr.strip()}")
            os.chmod(shim, 0o755)
            stage = ["--stage", "meetings", "--clock-shim", shim, "--speech", os.path.abspath(args.audio)]

        # The deployment: the tests' service, answering sign-in and the routers.
        service_log = open(os.path.join(work, "service.log"), "w")
        served_argv = [service, "--resources", os.path.join(build, "share", "zoved")]
        if args.stage == "meeting-page":
            summary_file, answers_file = meeting_page.write_texts(work)
            served_argv += ["--meet-summary", summary_file, "--chat-answers", answers_file]
        served = subprocess.Popen(served_argv,
                                  stdout=subprocess.PIPE, stderr=service_log, text=True, start_new_session=True)
        started.append(served)
        first = served.stdout.readline()
        if not first.startswith("serving"):
            fail(f"the test service did not start: {first!r}")
        print(f"accept: {first.strip()}")

        # A microphone the user's programs reach: the session's PulseAudio on
        # a socket of its own, a null sink whose monitor is the default source.
        pulse_dir = os.path.join(work, "pulse")
        os.mkdir(pulse_dir)
        os.chmod(pulse_dir, 0o755)
        socket = os.path.join(pulse_dir, "native")
        pactl("load-module", "module-native-protocol-unix", f"socket={socket}", "auth-anonymous=1")
        sink = "accept_speech"
        pactl("load-module", "module-null-sink", f"sink_name={sink}", "rate=16000", "channels=1")
        pactl("load-module", "module-remap-source", f"master={sink}.monitor", "source_name=accept_microphone",
              "source_properties=device.description=Microphone")
        pactl("set-default-source", "accept_microphone")
        # A null sink renders as far ahead as its readers allow (Zoved's
        # 200 ms), and the remap source over its monitor then hands on its
        # audio up to that much after it was played, which its timing
        # reports leave out: the microphone's speech lay up to 200 ms after
        # the output's, as no microphone does. A 10 ms reader on the monitor
        # and one suspend keep the sink within 10 ms of real time.
        mic_reader = subprocess.Popen(["parec", "--latency-msec=10", "-d", f"{sink}.monitor"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        started.append(mic_reader)
        time.sleep(1.0)
        pactl("suspend-sink", sink, "1")
        pactl("suspend-sink", sink, "0")

        as_user = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups",
                   "env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", f"USER={user.pw_name}"]
        results = []
        for desktop in desktops:
            folder = os.path.join(work, desktop)
            os.mkdir(folder)
            os.chown(folder, user.pw_uid, user.pw_gid)
            os.chmod(folder, 0o700)
            extra = []
            if desktop == "sway":
                swaysock = os.environ["ZOVED_TEST_SWAYSOCK"]
                version = json.loads(subprocess.run(["swaymsg", "-s", swaysock, "-t", "get_version"],
                                                    capture_output=True, text=True, check=True).stdout)
                sway_config = version["loaded_config_file_name"]
                with open(sway_config) as f:
                    sway_config_before = f.read()
                shown = os.path.join(folder, "xwayland-display")
                subprocess.run(["swaymsg", "-s", swaysock, f"exec 'echo $DISPLAY > {shown}'"], capture_output=True,
                               check=True)
                for _ in range(50):
                    if os.path.exists(shown) and open(shown).read().strip():
                        break
                    time.sleep(0.1)
                xwayland = open(shown).read().strip()
                # The lines that onboarding and Settings suggest, in the user's
                # sway config: Ctrl+Alt+D held for push-to-talk.
                runtime = os.path.join(folder, "runtime")
                action = f"env XDG_RUNTIME_DIR={runtime} {zoved} --dictation"
                with open(sway_config, "a") as f:
                    f.write(f"\nbindsym --no-repeat Ctrl+Alt+d exec {action} start\n"
                            f"bindsym --release Ctrl+Alt+d exec {action} stop\n")
                subprocess.run(["swaymsg", "-s", swaysock, "reload"], capture_output=True, check=True)
                if not xwayland:
                    fail("sway names no XWayland display")
                extra = ["--wayland-display", os.environ["ZOVED_TEST_SWAY_WAYLAND_DISPLAY"], "--swaysock", swaysock,
                         "--xwayland", xwayland, "--sway-config", sway_config]
            else:
                extra = ["--display", os.environ["DISPLAY"]]
            result_file = os.path.join(folder, "result.json")
            command = as_user + [PYTHON, os.path.join(HERE, "newuser.py"), "--desktop", desktop, "--work",
                                 folder, "--zoved", zoved, "--text-receiver", receiver, "--results", result_file,
                                 "--pulse-socket", socket, "--sink", sink, "--clip", clip] + extra + stage
            if stage:
                command += ["--clock-file", os.path.join(folder, "clock-offset")]
            if args.only:
                command += ["--only", args.only]
            command += ["--stage", args.stage]
            print(f"accept: {desktop}: a new user ({user.pw_name}), profile in {folder}", flush=True)
            try:
                subprocess.run(command, timeout=480 if args.stage == "dictations" else 900)
            except subprocess.TimeoutExpired:
                print(f"accept: {desktop}: the run took too long and was stopped", flush=True)
            if sway_config and sway_config_before is not None:
                with open(sway_config, "w") as f:
                    f.write(sway_config_before)
                subprocess.run(["swaymsg", "-s", os.environ["ZOVED_TEST_SWAYSOCK"], "reload"], capture_output=True)
                sway_config_before = None
            try:
                with open(result_file) as f:
                    result = json.load(f)
            except (OSError, ValueError):
                result = {"desktop": desktop, "onboarding": {"ok": False, "error": "no results written"}, "cases": []}
            if args.stage == "meeting-page":
                result["expected_cases"] = meeting_page.STEPS
            elif not args.only:
                result["expected_cases"] = 4 if stage else {"sway": 17, "x11": 8}[desktop]
            results.append(result)
            shutil.copy(os.path.join(folder, "zoved.log"), os.path.join(work, f"zoved-{desktop}.log")) \
                if os.path.exists(os.path.join(folder, "zoved.log")) else None

        text, ok = report(results)
        print("\n" + text)
        with open(args.results, "w") as f:
            f.write(text + "\n")
        with open(os.path.splitext(args.results)[0] + ".json", "w") as f:
            json.dump(results, f, indent=1, default=str)
        print(f"accept: results in {args.results} (details: {os.path.splitext(args.results)[0]}.json); "
              f"Zoved's logs in {work}/zoved-*.log")
        print("accept: " + ("all checks passed" if ok else "some checks FAILED"))
        sys.exit(0 if ok else 1)
    finally:
        if sway_config and sway_config_before is not None:
            with open(sway_config, "w") as f:
                f.write(sway_config_before)
        for process in started:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()


if __name__ == "__main__":
    main()
