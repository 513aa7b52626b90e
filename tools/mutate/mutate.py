#!/usr/bin/env python3
"""A mutation sweep of the driver's sources: every guard must be held by a
test that fails without it.

    mutate.py [--jobs N] [--timeout SECONDS] [--build DIR] [--list] [--survivors]
              [SOURCE...]

SOURCE is a driver source (frame/memory.cpp) or a driver folder (boardinit);
by default every source of frame/, driver/, boardinit/, s3save/ and
devicepath/ (mutants.py names the operators). Each worker keeps a copy of
the tree in DIR/workN/src (brought up to date with the worktree at the start
of a sweep) and its own host build in DIR/workN/build (-O1, without the
image and the benchmarks). A worker applies one mutant at a time to its copy,
builds host_tests incrementally and runs it: a failing test, a crash or a
run that outlasts the timeout kills the mutant; a mutant that does not build
is counted apart. The suites that killed earlier mutants of the same file
run first, and the run stops at the first failure.

A mutant that survives and is listed in tools/mutate/equivalent.txt counts
as equivalent (a listed key whose line has only had names changed still
names its mutant, and is reported for updating). The sweep fails (exit
status 1) on a surviving mutant outside the list, on a listed one that a
test kills and, when every source is swept, on a listed key that names no
mutant. The report, with every surviving mutant as a diff, is
DIR/report.txt; every mutant's outcome is in DIR/results.json.

--list prints every mutant (its name and its key) and builds nothing;
--survivors sweeps only the mutants that survived the sweep whose results
DIR/results.json holds.
"""

import argparse
import collections
import difflib
import json
import math
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mutants  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DRIVER_DIRS = ["frame", "driver", "boardinit", "s3save", "devicepath"]
# Folders a host build of the tests does not read, left out of the copies.
NOT_COPIED = ("build/", ".git/", "docs/", "vm/", "fuzz/")
EQUIVALENT = os.path.join(ROOT, "tools", "mutate", "equivalent.txt")
# A mutant that turns a checked value into one the compiler warns about is
# still a program: these warnings do not stop its build.
MUTANT_WARNINGS = ["unused-variable", "unused-but-set-variable", "unused-parameter",
                   "unused-function", "unused-value", "type-limits", "parentheses",
                   "tautological-compare", "bool-compare", "empty-body", "sign-compare",
                   "maybe-uninitialized", "uninitialized", "logical-op",
                   "int-in-bool-context"]
CMAKE_ARGUMENTS = [
    "-G", "Ninja", "-DCMAKE_BUILD_TYPE=", "-DBOARD_BUILD_IMAGE=OFF", "-DBOARD_BUILD_BENCH=OFF",
    "-DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST",
    "-DCMAKE_CXX_FLAGS=-O1 " + " ".join(f"-Wno-error={name}" for name in MUTANT_WARNINGS),
]
TEST_SUITE = re.compile(r"^\[ RUN      \] (\w+)\.", re.MULTILINE)
FAILED_TEST = re.compile(r"^\[  FAILED  \] (\w+)\.\S+ \(", re.MULTILINE)


def driver_sources():
    found = []
    for folder in DRIVER_DIRS:
        for directory, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in names:
                if name.endswith((".cpp", ".h")):
                    found.append(os.path.relpath(os.path.join(directory, name), ROOT))
    return sorted(found)


def chosen_sources(arguments):
    every = driver_sources()
    if not arguments:
        return every, True
    chosen = []
    for argument in arguments:
        relative = os.path.normpath(os.path.relpath(os.path.abspath(argument), ROOT))
        matching = [name for name in every if name == relative or
                    name.startswith(relative.rstrip("/") + "/")]
        if not matching:
            print(f"mutate: unknown driver source '{argument}'", file=sys.stderr)
            print(f"  valid: {' '.join(DRIVER_DIRS)} or a source below them", file=sys.stderr)
            sys.exit(2)
        chosen.extend(name for name in matching if name not in chosen)
    return chosen, chosen == every


def read_equivalents():
    """{key: reason} of the list; a line that is not `KEY -- REASON` stops
    the sweep."""
    listed = {}
    if not os.path.exists(EQUIVALENT):
        return listed
    with open(EQUIVALENT, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            found = re.match(r"^(\S+: `[^`]*` => `[^`]*`(?: #\d+)?) -- (\S.*)$", line)
            if not found:
                sys.exit(f"mutate: {EQUIVALENT}:{number}: not `KEY -- REASON`: {line}")
            if found.group(1) in listed:
                sys.exit(f"mutate: {EQUIVALENT}:{number}: listed twice: {found.group(1)}")
            listed[found.group(1)] = found.group(2)
    return listed


def diff_of(mutant, original):
    changed = mutant.apply(original)
    return "".join(difflib.unified_diff(original.splitlines(True), changed.splitlines(True),
                                        f"a/{mutant.file}", f"b/{mutant.file}", n=1))


def write_file(path, text):
    with open(path, "w", encoding="utf-8") as target:
        target.write(text)
    now = time.time_ns()  # newer than every object built before, whatever the clock's grain
    os.utime(path, ns=(now, now))


def tree_files():
    """The worktree's files, tracked or new (not ignored), that a host build
    may read: the copy holds them and nothing else."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=ROOT, capture_output=True, check=True).stdout.decode().split("\0")
    return sorted(name for name in listed
                  if name and not name.startswith(NOT_COPIED) and "__pycache__" not in name and
                  os.path.isfile(os.path.join(ROOT, name)))


RUNNING = set()  # the processes started and not yet ended
STOPPING = threading.Event()


def run_limited(command, seconds, **options):
    """(exit status or None when the time ran out, output). Each command runs
    in a process group of its own, which the timeout or an interrupt ends."""
    if STOPPING.is_set():
        raise KeyboardInterrupt
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, errors="replace", start_new_session=True, **options)
    RUNNING.add(process)
    try:
        output, _ = process.communicate(timeout=seconds)
        if STOPPING.is_set():
            raise KeyboardInterrupt
        return process.returncode, output
    except subprocess.TimeoutExpired:
        end_group(process)
        output, _ = process.communicate()
        return None, output
    finally:
        RUNNING.discard(process)


def end_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def stop(signal_number, _frame):
    """An interrupt: every running build and test ends, each worker puts its
    file back, and the sweep ends without a report."""
    STOPPING.set()
    for process in list(RUNNING):
        end_group(process)


class Worker:
    """One copy of the tree and its build."""

    def __init__(self, number, build_root):
        self.name = f"work{number}"
        self.home = os.path.join(build_root, self.name)
        self.source = os.path.join(self.home, "src")
        self.build = os.path.join(self.home, "build")
        self.scratch = os.path.join(self.home, "run")
        self.tests = os.path.join(self.build, "tests", "host_tests")
        self.timeout = 30.0
        self.prepare_jobs = 1  # the first build's jobs; a mutant's build takes one

    def sync(self):
        """The copy made equal to the worktree; unchanged files keep their
        times, so the build after it is incremental."""
        wanted = set()
        for relative in tree_files():
            wanted.add(relative)
            copy = os.path.join(self.source, relative)
            with open(os.path.join(ROOT, relative), "rb") as source:
                data = source.read()
            if os.path.exists(copy):
                with open(copy, "rb") as target:
                    if target.read() == data:
                        continue
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            with open(copy, "wb") as target:
                target.write(data)
        for directory, _, names in os.walk(self.source):
            for name in names:
                path = os.path.join(directory, name)
                if os.path.relpath(path, self.source) not in wanted:
                    os.remove(path)

    def prepare(self):
        """Builds the copy and runs the suite once unchanged; None, or what
        went wrong."""
        os.makedirs(self.scratch, exist_ok=True)
        self.sync()
        if not os.path.exists(os.path.join(self.build, "build.ninja")):
            status, output = run_limited(["cmake", "-S", self.source, "-B", self.build,
                                          *CMAKE_ARGUMENTS], 600)
            if status != 0:
                return f"{self.name}: configuring failed:\n{output}"
        status, output = run_limited(["ninja", "-C", self.build, "-j", str(self.prepare_jobs),
                                      "host_tests"], 3600)
        if status != 0:
            return f"{self.name}: the unchanged tree does not build:\n{output[-4000:]}"
        began = time.monotonic()
        status, output = run_limited([self.tests], 600, cwd=self.scratch)
        if status != 0:
            return f"{self.name}: the unchanged tree fails its tests:\n{output[-4000:]}"
        self.timeout = max(10.0, 10 * (time.monotonic() - began))
        return None

    def test(self, suites):
        """('killed', the suite) or ('survived', None): the suites given
        first, then the rest, stopping at the first failure."""
        phases = [[]]
        if suites:
            pattern = ":".join(f"{suite}.*" for suite in suites)
            phases = [[f"--gtest_filter={pattern}"], [f"--gtest_filter=-{pattern}"]]
        for phase in phases:
            status, output = run_limited([self.tests, "--gtest_fail_fast", *phase],
                                         self.timeout, cwd=self.scratch)
            if status is None:
                running = TEST_SUITE.findall(output)
                return "timeout", running[-1] if running else None
            if status != 0:
                failed = FAILED_TEST.findall(output) or TEST_SUITE.findall(output)[-1:]
                return "killed", failed[0] if failed else None
        return "survived", None

    def run(self, mutant, original, suites):
        path = os.path.join(self.source, mutant.file)
        write_file(path, mutant.apply(original))
        try:
            status, output = run_limited(["ninja", "-C", self.build, "-j", "1", "host_tests"],
                                         3600)
            if status != 0:
                errors = [line for line in output.splitlines() if "error:" in line]
                return "not compiled", (errors[0] if errors else output.strip()[-200:])
            return self.test(suites)
        finally:
            write_file(path, original)


def chunks_of(sources, per_file, jobs):
    """Work items: each source's mutants in pieces small enough to keep every
    worker busy, the headers' first (a header's mutant rebuilds much of the
    tree, and so does putting the header back at the end of a piece)."""
    items = []
    for name in sources:
        found = per_file[name]
        size = max(1, min(16, math.ceil(len(found) / jobs)))
        for begin in range(0, len(found), size):
            items.append((not name.endswith(".h"), found[begin:begin + size]))
    items.sort(key=lambda item: item[0])
    return [mutant_list for _, mutant_list in items]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    default_jobs = max(1, (os.cpu_count() or 2) // 2)
    parser.add_argument("--jobs", type=int, default=default_jobs,
                        help=f"parallel workers (default {default_jobs})")
    parser.add_argument("--timeout", type=float,
                        help="seconds a test run may take (default: ten times the unchanged run, "
                             "at least 10)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "mutate"))
    parser.add_argument("--list", action="store_true", help="list the mutants, build nothing")
    parser.add_argument("--survivors", action="store_true",
                        help="only the mutants that survived the last sweep (its results.json), "
                             "listed ones included")
    parser.add_argument("sources", nargs="*", metavar="SOURCE")
    options = parser.parse_args()
    if options.jobs < 1:
        parser.error("--jobs must be 1 or more")

    sources, everything = chosen_sources(options.sources)
    texts = {}
    per_file = {}
    for name in sources:
        with open(os.path.join(ROOT, name), encoding="utf-8") as source:
            texts[name] = source.read()
        per_file[name] = mutants.mutants_of(name, texts[name])
    every = [mutant for name in sources for mutant in per_file[name]]
    if options.survivors:
        last = os.path.join(options.build, "results.json")
        if not os.path.exists(last):
            sys.exit(f"mutate: --survivors needs the results of a sweep: no {last}")
        with open(last, encoding="utf-8") as source:
            survived = {entry["key"] for entry in json.load(source) if entry["outcome"] == "survived"}
        every = [mutant for mutant in every if mutant.key in survived]
        per_file = {name: [m for m in found if m.key in survived] for name, found in per_file.items()}
        everything = False
    if options.list:
        for mutant in every:
            print(f"{mutant.ident}  {mutant.key}")
        print(f"{len(every)} mutants in {len(sources)} sources")
        return 0
    listed = read_equivalents()
    resolved, renamed = mutants.resolve_listed(listed, every)

    began = time.monotonic()
    os.makedirs(options.build, exist_ok=True)
    workers = [Worker(number, options.build) for number in range(options.jobs)]
    for worker in workers:
        worker.prepare_jobs = max(1, (os.cpu_count() or 1) // len(workers))
    print(f"mutate: {len(every)} mutants in {len(sources)} sources; preparing {len(workers)} "
          f"workers in {os.path.relpath(options.build, ROOT)}", flush=True)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    problems = []

    def prepare(worker):
        try:
            problems.append(worker.prepare())
        except KeyboardInterrupt:
            problems.append(f"{worker.name}: interrupted")

    threads = [threading.Thread(target=prepare, args=(worker,))
               for worker in workers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    problems = [problem for problem in problems if problem]
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 2
    if options.timeout:
        for worker in workers:
            worker.timeout = options.timeout
    prepared = time.monotonic()

    work = queue.Queue()
    for item in chunks_of(sources, per_file, options.jobs):
        work.put(item)
    results = {}
    killers = collections.defaultdict(collections.Counter)  # file: {suite: kills}
    lock = threading.Lock()
    tty = sys.stdout.isatty()

    def report(mutant, outcome, detail):
        with lock:
            results[mutant.ident] = (mutant, outcome, detail)
            if outcome in ("killed", "timeout") and detail:
                killers[mutant.file][detail] += 1
            done = len(results)
            if outcome == "survived" and mutant.key not in resolved:
                print(("\r\033[K" if tty else "") + f"survived: {mutant.ident}  {mutant.key}",
                      flush=True)
            if tty:
                print(f"\r\033[Kmutate: {done}/{len(every)} {mutant.ident}", end="", flush=True)
            elif done % 100 == 0 or done == len(every):
                print(f"mutate: {done}/{len(every)}", flush=True)

    def serve(worker):
        try:
            while not STOPPING.is_set():
                try:
                    item = work.get_nowait()
                except queue.Empty:
                    return
                for mutant in item:
                    with lock:
                        suites = [suite for suite, _ in killers[mutant.file].most_common(4)]
                    outcome, detail = worker.run(mutant, texts[mutant.file], suites)
                    report(mutant, outcome, detail)
        except KeyboardInterrupt:
            return

    threads = [threading.Thread(target=serve, args=(worker,)) for worker in workers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if tty:
        print("\r\033[K", end="")
    if STOPPING.is_set():
        print(f"mutate: interrupted after {len(results)} of {len(every)} mutants; the copies in "
              f"{os.path.relpath(options.build, ROOT)} are as the worktree", file=sys.stderr)
        return 130
    finished = time.monotonic()
    return summarize(options, sources, everything, texts, every, results, listed, resolved,
                     renamed, workers, finished - began, finished - prepared)


def summarize(options, sources, everything, texts, every, results, listed, resolved, renamed,
              workers, seconds, sweep_seconds):
    counts = collections.Counter()
    survivors, wrongly_listed, not_compiled = [], [], []
    for mutant in every:
        _, outcome, detail = results[mutant.ident]
        if outcome == "survived":
            if mutant.key in resolved:
                counts["equivalent"] += 1
            else:
                counts["surviving"] += 1
                survivors.append(mutant)
        elif outcome in ("killed", "timeout"):
            counts["killed"] += 1
            if outcome == "timeout":
                counts["by timeout"] += 1
            if mutant.key in resolved:
                wrongly_listed.append((mutant, detail))
        else:
            counts["not compiled"] += 1
            not_compiled.append((mutant, detail))
    swept = set(sources)
    named = set(resolved.values())
    stale = [key for key in listed if key not in named and
             (everything or key.split(":", 1)[0] in swept)]

    summary = (f"{len(every)} mutants: {counts['killed']} killed ({counts['by timeout']} by the "
               f"timeout), {counts['not compiled']} refused by the build (its warnings), "
               f"{counts['equivalent']} equivalent (listed), {counts['surviving']} surviving; "
               f"{seconds:.0f} s with {len(workers)} workers ({sweep_seconds:.0f} s after "
               f"preparing them)")
    lines = [f"Mutation sweep of {len(sources)} driver sources", summary, ""]
    if survivors:
        lines.append("Surviving mutants (add the case that kills each, or list it as equivalent"
                     " in tools/mutate/equivalent.txt with the reason):")
        for mutant in survivors:
            lines += ["", f"{mutant.ident}", f"key: {mutant.key}",
                      diff_of(mutant, texts[mutant.file]).rstrip("\n")]
        lines.append("")
    if wrongly_listed:
        lines.append("Listed as equivalent, but a test kills them (take them off the list):")
        lines += [f"  {mutant.ident} (by {detail}): {mutant.key}"
                  for mutant, detail in wrongly_listed]
        lines.append("")
    if stale:
        lines.append("Listed keys that name no mutant (the line changed; take them off or "
                     "update them):")
        lines += [f"  {key}" for key in stale]
        lines.append("")
    live_renames = [(old, new) for old, new in renamed if new in resolved]
    if live_renames:
        lines.append("Listed under names that have changed since (counted as listed; bring "
                     "the lines up to date):")
        lines += [f"  {old}\n    now {new}" for old, new in live_renames]
        lines.append("")
    if not_compiled:
        lines.append("Refused by the build:")
        lines += [f"  {mutant.ident}: {mutant.key}\n      {detail}" for mutant, detail in
                  not_compiled]
        lines.append("")
    report_path = os.path.join(options.build, "report.txt")
    with open(report_path, "w", encoding="utf-8") as target:
        target.write("\n".join(lines) + "\n")
    with open(os.path.join(options.build, "results.json"), "w", encoding="utf-8") as target:
        json.dump([{"mutant": mutant.ident, "key": mutant.key,
                    "outcome": results[mutant.ident][1], "detail": results[mutant.ident][2],
                    "listed": mutant.key in resolved} for mutant in every], target, indent=1)

    for mutant in survivors:
        print(f"\n{mutant.ident}\n{diff_of(mutant, texts[mutant.file]).rstrip()}")
    for mutant, detail in wrongly_listed:
        print(f"listed as equivalent but killed by {detail}: {mutant.key}")
    for key in stale:
        print(f"listed key names no mutant: {key}")
    for old, new in live_renames:
        print(f"listed under an old name: {old}\n  now: {new}")
    print(f"mutate: {summary}")
    print(f"mutate: report in {os.path.relpath(report_path, ROOT)}")
    return 1 if survivors or wrongly_listed or stale else 0


if __name__ == "__main__":
    sys.exit(main())
