#!/usr/bin/env python3
"""How long the project's commands take on this machine, as the README states
them: each case run several times, its median, fastest and slowest, in a
Markdown table headed by the date, the machine's cores and its load.

    measure_times.py [--runs N] [--only TEXT] OUTPUT.md

A "fresh clone" case clones the repository's HEAD into a new folder each run
(the build and the packages it needs as a user has them: nothing built); a
"built tree" case runs in one clone that the first run built. Every run's
output goes to a log beside OUTPUT; a run that fails stops the measurement.
"""

import argparse
import datetime
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (what, command, "fresh" or "built"): the order of the README's table.
CASES = [
    ("`./board run`, fresh clone", ["./board", "run"], "fresh"),
    ("`./board run`, built tree", ["./board", "run"], "built"),
    ("`./board build`, fresh clone", ["./board", "build"], "fresh"),
    ("`./board test`, fresh clone", ["./board", "test"], "fresh"),
    ("`./board test`, built tree", ["./board", "test"], "built"),
    ("`./board vm` (every scenario), built tree", ["./board", "vm"], "built"),
    ("`./board vm nics-13`, built tree", ["./board", "vm", "nics-13"], "built"),
    ("`./board vm allocation-sweep`, built tree", ["./board", "vm", "allocation-sweep"], "built"),
    ("`./board figures --check`, built tree", ["./board", "figures", "--check"], "built"),
    ("`bash .ci/run`, fresh clone (packages installed)", ["bash", ".ci/run"], "fresh"),
]


def clone(into):
    subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", ROOT, into], check=True)


def timed(command, where, log):
    """Seconds the command took in the folder; its output appended to log."""
    began = time.monotonic()
    with open(log, "a", encoding="utf-8") as out:
        out.write(f"$ {' '.join(command)}   (in {where})\n")
        out.flush()
        done = subprocess.run(command, cwd=where, stdout=out, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL)
    took = time.monotonic() - began
    if done.returncode != 0:
        raise SystemExit(f"times: {' '.join(command)} failed (exit {done.returncode}); see {log}")
    return took


class Ticker:
    """A line every few seconds while a run goes on, so that a long
    measurement never looks stuck."""

    def __init__(self, label, every=3.0):
        self.label, self.every = label, every
        self.began = time.monotonic()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.tick, daemon=True)
        self.thread.start()

    def tick(self):
        while not self.done.wait(self.every):
            print(f"times: {self.label}: {time.monotonic() - self.began:.0f} s", flush=True)

    def stop(self):
        self.done.set()
        self.thread.join()


def measure(case, runs, scratch, log):
    what, command, kind = case
    took = []
    built = None
    for run in range(1, runs + 1):
        if kind == "fresh" or built is None:
            where = os.path.join(scratch, f"clone-{len(os.listdir(scratch))}")
            clone(where)
            if kind == "built":
                ticker = Ticker(f"{what}: building the tree first")
                try:
                    timed(["./board", "build"], where, log)
                    timed(command, where, log)  # what the command itself builds once
                finally:
                    ticker.stop()
                built = where
        else:
            where = built
        ticker = Ticker(f"{what}: run {run} of {runs}")
        note_load()
        try:
            took.append(timed(command, where, log))
        finally:
            ticker.stop()
        print(f"times: {what}: run {run} of {runs}: {took[-1]:.1f} s", flush=True)
        if kind == "fresh":
            shutil.rmtree(where, ignore_errors=True)
    return took


LOADS = []  # the one-minute load average as each timed run starts


def note_load():
    try:
        LOADS.append(os.getloadavg()[0])
    except OSError:
        pass


def table(results, runs):
    cores = os.cpu_count()
    stamp = datetime.date.today().isoformat()
    busy = (f", load average {min(LOADS):.1f} to {max(LOADS):.1f} as the runs started"
            if LOADS else "")
    head = textwrap.fill(f"Measured on {stamp} on {cores} cores{busy}; the median of {runs} runs "
                         "each, the fastest and the slowest beside it:", 76)
    lines = [head, "", "| What | Median | Fastest | Slowest |", "|---|---|---|---|"]
    for what, took in results:
        lines.append(f"| {what} | {statistics.median(took):.1f} s | {min(took):.1f} s "
                     f"| {max(took):.1f} s |")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", action="append", default=[],
                        help="only the cases whose description holds this text (repeats)")
    parser.add_argument("output")
    arguments = parser.parse_args()
    if arguments.runs < 1:
        parser.error("--runs needs at least 1")
    cases = [case for case in CASES
             if not arguments.only or any(text in case[0] for text in arguments.only)]
    if not cases:
        parser.error("no case holds " + ", ".join(arguments.only))
    log = os.path.splitext(arguments.output)[0] + ".log"
    open(log, "w").close()
    scratch = tempfile.mkdtemp(prefix="board-times-")
    results = []
    try:
        for case in cases:
            results.append((case[0], measure(case, arguments.runs, scratch, log)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    with open(arguments.output, "w", encoding="utf-8") as out:
        out.write(table(results, arguments.runs))
    print(f"times: written to {arguments.output} (every run's output in {log})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
