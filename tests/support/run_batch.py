#!/usr/bin/env python3
"""Runs a batch of one GoogleTest program's tests in as few processes as it can.

CTest runs one of these per batch (cmake/ZovedTestDiscovery.cmake). The tests
run in one process; when that process dies inside a test (a crash, a
sanitizer's report, the test's own time-out), the test is reported with its
output and the batch goes on in a fresh process with the tests not yet run.
A finding reported only when the process exits (a leak) belongs to no test
of the stream: each test of the batch then runs alone, so that the finding
names its test.

    run_batch.py --program P --name N --log-dir D --timeout S
                 [--timeout-rule REGEX=SECONDS]... TEST...

Prints one line per failed or skipped test, the failed tests' own output and
the batch's log; writes D/N.json with each test's outcome for the suite's
summary. Exits 0 when every test passed or skipped.

    run_batch.py --summary D

Prints the suite's summary from the batches' files in D: how many tests
passed, failed and were skipped, and the names of those that failed or were
skipped (scripts/test, after CTest).
"""

import argparse
import json
import os
import re
import selectors
import signal
import subprocess
import sys
import time

RUN = re.compile(r"^\[ RUN      \] (\S+)$")
END = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] (\S+)(?: \((\d+) ms\))?$")


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--log-dir", required=True)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--timeout-rule", action="append", default=[])
    parser.add_argument("tests", nargs="+")
    return parser.parse_args()


class Batch:
    def __init__(self, args):
        self.program = args.program
        self.name = args.name
        self.tests = args.tests
        self.default_timeout = args.timeout
        self.rules = []
        for rule in args.timeout_rule:
            pattern, _, seconds = rule.rpartition("=")
            self.rules.append((re.compile(pattern), float(seconds)))
        os.makedirs(args.log_dir, exist_ok=True)
        safe = re.sub(r"[^A-Za-z0-9_.+-]", "_", self.name)
        self.log_path = os.path.join(args.log_dir, safe + ".log")
        self.json_path = os.path.join(args.log_dir, safe + ".json")
        self.log = open(self.log_path, "w", encoding="utf-8", errors="replace")
        # name -> {"outcome": passed|failed|skipped, "ms": int, "why": str}
        self.results = {}
        self.output = {}  # name -> the lines the test printed
        self.processes = 0
        self.environment = lane_environment()

    def timeout_of(self, test):
        for pattern, seconds in self.rules:
            if pattern.search(test):
                return seconds
        return self.default_timeout

    def record(self, test, outcome, ms, why=""):
        self.results[test] = {"outcome": outcome, "ms": ms, "why": why}

    def run_process(self, tests):
        """Runs `tests` in one process. Returns (exit status, tests left unrun,
        lines printed after the last test ended)."""
        self.processes += 1
        command = [self.program, "--gtest_filter=" + ":".join(tests), "--gtest_color=no"]
        self.log.write("$ %s --gtest_filter=<%d tests>\n" % (self.program, len(tests)))
        self.log.flush()
        process = subprocess.Popen(
            command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True, env=self.environment)
        selector = selectors.DefaultSelector()
        selector.register(process.stdout, selectors.EVENT_READ)
        started = set()
        current = None
        current_since = 0.0
        current_lines = []
        trailing = []
        pending = b""
        timed_out = False

        def handle(line):
            nonlocal current, current_since, current_lines, trailing, idle_since
            self.log.write(line + "\n")
            run = RUN.match(line)
            if run:
                current = run.group(1)
                started.add(current)
                current_since = time.monotonic()
                current_lines = [line]
                trailing = []
                return
            end = END.match(line)
            if end and end.group(2) == current:
                idle_since = time.monotonic()
                current_lines.append(line)
                outcome = {"OK": "passed", "FAILED": "failed", "SKIPPED": "skipped"}[end.group(1)]
                ms = int(end.group(3) or (time.monotonic() - current_since) * 1000)
                why = ""
                if outcome == "skipped":
                    notes = [l.strip() for l in current_lines[1:-1] if l.strip() and not l.startswith("[")]
                    why = notes[-1] if notes else ""
                self.record(current, outcome, ms, why)
                self.output[current] = current_lines
                current = None
                return
            if current is not None:
                current_lines.append(line)
            else:
                trailing.append(line)

        # Between tests (at start-up, after one ends) the program has the
        # default time-out to begin the next: a start that hangs (a display
        # that does not answer) is stopped like a test that does.
        idle_since = time.monotonic()
        stalled = False
        while True:
            now = time.monotonic()
            if current is not None:
                deadline = current_since + self.timeout_of(current)
            else:
                deadline = idle_since + self.default_timeout
            events = selector.select(timeout=max(0.0, deadline - now))
            if not events:
                if time.monotonic() >= deadline:
                    timed_out = current is not None
                    stalled = current is None
                    os.killpg(process.pid, signal.SIGKILL)
                    break
                continue
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for raw in lines:
                handle(raw.decode("utf-8", "replace"))
        if pending:
            handle(pending.decode("utf-8", "replace"))
        selector.close()
        status = process.wait()
        # Children the test left behind go with their process group.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

        if current is not None:
            elapsed = int((time.monotonic() - current_since) * 1000)
            if timed_out:
                why = "timed out after %g s" % self.timeout_of(current)
            else:
                why = "the process ended inside it (%s)" % describe(status)
            current_lines.append("[ CRASHED  ] %s: %s" % (current, why))
            self.log.write(current_lines[-1] + "\n")
            self.record(current, "failed", elapsed, why)
            self.output[current] = current_lines
        left = [t for t in tests if t not in started]
        if stalled and left:
            # The test the program should have begun carries the stall.
            test = left.pop(0)
            why = "the program did not begin it within %g s" % self.default_timeout
            self.log.write("[ CRASHED  ] %s: %s\n" % (test, why))
            self.record(test, "failed", 0, why)
            self.output[test] = trailing + ["[ CRASHED  ] %s: %s" % (test, why)]
            started.add(test)
        self.log.flush()
        return status, left, trailing

    def write_results(self, results):
        with open(self.json_path, "w", encoding="utf-8") as out:
            json.dump({"batch": self.name, "processes": self.processes, "tests": results}, out)

    def run(self):
        # Until the batch reports, its tests count as failed: a batch that
        # CTest stops at its time-out still shows in the suite's summary.
        self.write_results({t: {"outcome": "failed", "ms": 0, "why": "its batch was stopped before it reported"}
                            for t in self.tests})
        remaining = list(self.tests)
        exit_findings = []  # (tests of the process, status, lines)
        while remaining:
            ran = remaining
            status, remaining, trailing = self.run_process(ran)
            if remaining and len(remaining) == len(ran):
                # Nothing started: the program could not even list its tests.
                for test in remaining:
                    self.record(test, "failed", 0, "the program ended before the test (%s)" % describe(status))
                    self.output[test] = trailing
                break
            finished = [t for t in ran if t not in remaining]
            clean = all(self.results.get(t, {}).get("outcome") != "failed" for t in finished)
            if status != 0 and clean:
                # Every test passed, yet the process failed: between tests
                # or at exit (a leak, a fault in a destructor).
                exit_findings.append((finished, status, trailing))

        for tests, status, trailing in exit_findings:
            self.attribute_exit_finding(tests, status, trailing)

        self.log.close()
        self.report()
        self.write_results(self.results)
        return 0 if all(r["outcome"] != "failed" for r in self.results.values()) else 1

    def attribute_exit_finding(self, tests, status, trailing):
        """The process exited badly after its tests all passed: each runs
        alone, and those that fail so carry the finding."""
        if len(tests) == 1:
            test = tests[0]
            self.record(test, "failed", self.results[test]["ms"], "the process failed at exit (%s)" % describe(status))
            self.output[test] = self.output.get(test, []) + trailing
            return
        self.log.write("# the process failed at exit (%s) with every test passed; each runs alone\n" % describe(status))
        blamed = []
        for test in tests:
            before = dict(self.results[test])
            lone_status, _, lone_trailing = self.run_process([test])
            if self.results[test]["outcome"] == "failed":
                blamed.append(test)
            elif lone_status != 0:
                self.record(test, "failed", self.results[test]["ms"],
                            "the process failed at exit (%s)" % describe(lone_status))
                self.output[test] = self.output.get(test, []) + lone_trailing
                blamed.append(test)
            else:
                self.results[test] = before
        if not blamed:
            # Only together do they fail: the batch's first test carries it.
            test = tests[0]
            self.record(test, "failed", self.results[test]["ms"],
                        "the process of its batch failed at exit (%s); no test fails alone" % describe(status))
            self.output[test] = self.output.get(test, []) + trailing

    def report(self):
        failed = [t for t in self.tests if self.results.get(t, {}).get("outcome") == "failed"]
        skipped = [t for t in self.tests if self.results.get(t, {}).get("outcome") == "skipped"]
        missing = [t for t in self.tests if t not in self.results]
        for test in missing:
            # Listed but never reported by the program: a filter that matched nothing.
            self.record(test, "failed", 0, "the program did not run it")
            failed.append(test)
        for test in failed:
            print("".join(["=" * 20, " ", test, " ", "=" * 20]))
            for line in self.output.get(test, []):
                print(line)
        passed = sum(1 for r in self.results.values() if r["outcome"] == "passed")
        for test in skipped:
            print("SKIPPED %s: %s" % (test, self.results[test]["why"]))
        for test in failed:
            print("FAILED  %s: %s" % (test, self.results[test]["why"] or "see its output above"))
        print("%s: %d passed, %d failed, %d skipped of %d tests in %d process(es); log: %s" % (
            self.name, passed, len(failed), len(skipped), len(self.tests), self.processes, self.log_path))


def lane_environment():
    """The environment with the servers of the batch's lane of the test
    session (scripts/test writes each lane's variables to a file)."""
    environment = dict(os.environ)
    lane, folder = environment.get("ZOVED_TEST_LANE"), environment.get("ZOVED_TEST_LANES_DIR")
    if lane is None or not folder:
        return environment
    path = os.path.join(folder, lane + ".env")
    try:
        with open(path, encoding="utf-8") as variables:
            for line in variables:
                name, _, value = line.rstrip("\n").partition("=")
                if name:
                    environment[name] = value
    except OSError as error:
        # Without its lane the batch would use the first one's servers, whose
        # locks it does not hold.
        sys.exit("%s: no variables for lane %s (%s)" % (sys.argv[0], lane, error))
    return environment


def describe(status):
    if status < 0:
        try:
            return "signal " + signal.Signals(-status).name
        except ValueError:
            return "signal %d" % -status
    return "exit code %d" % status


def summarize(log_dir):
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    failed, skipped = [], []
    batches = processes = 0
    for entry in sorted(os.listdir(log_dir)) if os.path.isdir(log_dir) else []:
        if not entry.endswith(".json"):
            continue
        with open(os.path.join(log_dir, entry), encoding="utf-8") as data:
            batch = json.load(data)
        batches += 1
        processes += batch["processes"]
        log = os.path.join(log_dir, entry[:-len(".json")] + ".log")
        for test, result in sorted(batch["tests"].items()):
            counts[result["outcome"]] += 1
            if result["outcome"] == "failed":
                failed.append("  %s (%s; log: %s)" % (test, result["why"] or "failed", log))
            elif result["outcome"] == "skipped":
                skipped.append("  %s (%s)" % (test, result["why"]))
    total = sum(counts.values())
    print("GoogleTest tests: %d in %d batches (%d processes): %d passed, %d failed, %d skipped" % (
        total, batches, processes, counts["passed"], counts["failed"], counts["skipped"]))
    if skipped:
        print("Skipped:\n" + "\n".join(skipped))
    if failed:
        print("Failed:\n" + "\n".join(failed))
    return 1 if failed else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--summary":
        sys.exit(summarize(sys.argv[2]))
    sys.exit(Batch(parse_args()).run())


if __name__ == "__main__":
    main()
