#!/usr/bin/env python3
"""Instruction counts of the driver's measured cases, with callgrind.

Builds bench_case (a host build of the driver with the simulated firmware,
RelWithDebInfo), runs every case of bench/bench_cases.cpp under valgrind's
callgrind, collecting only inside the measured calls, and prints one table:
instructions per call in all (driver and simulated firmware together) and in
the driver's own code (the self cost of the functions of frame/, boardinit/,
s3save/, devicepath/, driver/ and include/ with what they inline from there, not the
simulated firmware's code even where it inlines a driver header, and the
block moves the compiler hands to the C library for the driver's loops), and
the pool calls per call; for the whole-board cases also the figures per board,
per step-9 call and per visited record. Instruction counts do not depend on the machine's speed or load;
they do depend on the host compiler and its version, which the report names.

    bench/cost.py [--build-dir DIR] [--jobs N] [--markdown [--no-times]] [CASE-SUBSTRING...]

--markdown prints README.md's cost table (`./board figures` puts it there): the
time per call from board_bench (Google Benchmark, run alone before the counts),
the driver's instructions and the pool calls per call. --no-times leaves the
times out (they depend on the machine; the README check does not compare them).

Needs cmake, ninja, a C++ compiler, GoogleTest and valgrind; the times need
Google Benchmark.
"""

import argparse
import concurrent.futures
import json
import math
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DRIVER_DIRS = ("frame", "boardinit", "s3save", "devicepath", "driver", "include")
MEASURED_FUNCTION = "BenchMeasuredCall"


def run(command, **kwargs):
    return subprocess.run(command, check=True, text=True, **kwargs)


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBOARD_BUILD_BENCH=ON",
             "-DBOARD_BUILD_IMAGE=OFF"], stdout=subprocess.DEVNULL)
    run(["ninja", "-C", build_dir, "bench_case"], stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "bench", "bench_case")


def build_timer(build_dir):
    """board_bench, or None when Google Benchmark is not installed."""
    known = subprocess.run(["ninja", "-C", build_dir, "-t", "query", "board_bench"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if known.returncode != 0:
        return None
    run(["ninja", "-C", build_dir, "board_bench"], stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "bench", "board_bench")


def times_per_call(board_bench):
    """Seconds per call of each case, by Google Benchmark."""
    result = run([board_bench, "--benchmark_format=json"], capture_output=True)
    return {b["name"]: b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}[b["time_unit"]]
            for b in json.loads(result.stdout)["benchmarks"] if b.get("run_type") == "iteration"}


def say_progress(futures, every=2.0):
    """A line on stderr every two seconds while the counts come in, so that a
    long callgrind run never looks stuck."""
    began = time.monotonic()
    print(f"cost: {len(futures)} cases under callgrind", file=sys.stderr, flush=True)
    pending = set(futures)
    while pending:
        _, pending = concurrent.futures.wait(pending, timeout=every)
        print(f"cost: {len(futures) - len(pending)} of {len(futures)} counted "
              f"({time.monotonic() - began:.0f} s)", file=sys.stderr, flush=True)


def compiler(build_dir):
    cache = os.path.join(build_dir, "CMakeCache.txt")
    path = "c++"
    with open(cache) as lines:
        for line in lines:
            if line.startswith("CMAKE_CXX_COMPILER:"):
                path = line.split("=", 1)[1].strip()
    version = run([path, "--version"], capture_output=True).stdout.splitlines()
    return version[0] if version else path


def is_driver_file(path):
    relative = os.path.relpath(os.path.realpath(path), ROOT) if path.startswith("/") else path
    return relative.split(os.sep, 1)[0] in DRIVER_DIRS


# The block routines the compiler may call for a loop of the driver's own
# (the image defines them itself; the host build takes the C library's).
BLOCK_ROUTINE = re.compile(r"^(__)?(mem(set|cpy|move|cmp)|wmem\w+)(_\w+)?$")


def parse_callgrind(out_file):
    """(all instructions, the driver's own instructions) collected in out_file.

    The driver's own are the self cost of its functions (with the code inlined
    into them from its own headers) and the calls they make to block routines.
    Code of the simulated firmware stays out, also where it inlines one of the
    driver's headers (GuidEquals of include/ in the simulated LocateProtocol).
    """
    total = None
    driver = 0
    file_of_function = ""
    cost_file = ""
    callee = ""
    call_cost = None  # None: a self cost line; else whether the call counts
    driver_files = {}

    def in_driver(path):
        if path not in driver_files:
            driver_files[path] = is_driver_file(path)
        return driver_files[path]

    with open(out_file) as lines:
        for line in lines:
            if line[0].isdigit() or line[0] in "+-":
                fields = line.split()
                if len(fields) < 2:
                    continue
                if call_cost is None:
                    if in_driver(file_of_function) and in_driver(cost_file):
                        driver += int(fields[1])
                elif call_cost:  # the inclusive cost of a call that counts
                    driver += int(fields[1])
                call_cost = None
            elif line.startswith("fl="):
                file_of_function = cost_file = line[3:].strip()
            elif line.startswith(("fi=", "fe=")):
                cost_file = line[3:].strip()
            elif line.startswith("fn="):
                cost_file = file_of_function
            elif line.startswith("cfn="):
                callee = line[4:].strip().split("(")[0].split("'")[0]
            elif line.startswith("calls="):
                call_cost = (in_driver(file_of_function) and in_driver(cost_file) and
                             bool(BLOCK_ROUTINE.match(callee)))
            elif line.startswith("totals:"):
                total = int(line.split()[1])
    if total is None:
        raise RuntimeError(f"{out_file}: no totals line")
    return total, driver


def measure(bench_case, out_dir, name, calls):
    out_file = os.path.join(out_dir, name.replace("/", "_") + ".callgrind")
    result = run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
                  f"--toggle-collect={MEASURED_FUNCTION}", "--compress-strings=no",
                  "--compress-pos=no", bench_case, name, str(calls)],
                 capture_output=True)
    counts = dict(re.findall(r"(\w+)=(\S+)", result.stdout))
    total, driver = parse_callgrind(out_file)
    return {
        "name": name,
        "calls": calls,
        "all": total / calls,
        "driver": driver / calls,
        "allocs": float(counts["pool_allocs"]),
        "frees": float(counts["pool_frees"]),
        "devices": int(counts["devices"]),
        "scan_calls": int(counts["scan_calls"]),
    }


def shown_time(seconds):
    """A time per call in three digits, in the unit that fits."""
    if seconds is None:
        return "–"
    for unit, scale in (("s", 1), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            break
    value = seconds / scale
    if value < 1:
        return f"{value:.2g} {unit}"
    return f"{value:.{max(0, 2 - int(math.log10(value)))}f} {unit}"


def markdown_table(rows):
    """The table of README.md's "What a call costs"."""
    lines = ["| Case | Time per call | Driver instructions per call | Pool allocations / frees per call |",
             "|---|---:|---:|---:|"]
    lines += [f"| `{r['name']}` | {shown_time(r.get('time'))} | {r['driver']:,.0f} | "
              f"{r['allocs']:,g} / {r['frees']:,g} |" for r in rows]
    return "\n".join(lines)


def table(rows):
    header = ["case", "calls", "instructions/call", "driver instructions/call",
              "pool allocs/call", "pool frees/call"]
    body = [[r["name"], str(r["calls"]), f"{r['all']:,.0f}", f"{r['driver']:,.0f}",
             f"{r['allocs']:g}", f"{r['frees']:g}"] for r in rows]
    widths = [max(len(row[i]) for row in [header] + body) for i in range(len(header))]
    def format_row(row):
        cells = [row[0].ljust(widths[0])] + [row[i].rjust(widths[i]) for i in range(1, len(row))]
        return "  ".join(cells)
    return "\n".join([format_row(header), format_row(["-" * w for w in widths])] +
                     [format_row(row) for row in body])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "cost"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--markdown", action="store_true",
                        help="print README.md's table: times, driver instructions, pool calls")
    parser.add_argument("--no-times", action="store_true",
                        help="with --markdown, leave the times out (no board_bench run)")
    parser.add_argument("cases", nargs="*", help="only the cases whose names contain one of these")
    args = parser.parse_args()

    if shutil.which("valgrind") is None:
        sys.exit("cost.py: valgrind is not installed")
    build_dir = os.path.abspath(args.build_dir)
    bench_case = build(build_dir)
    listed = run([bench_case, "--list"], capture_output=True).stdout.split("\n")[1:]  # the heading
    cases = [(name, int(calls)) for name, calls in (line.split() for line in listed if line)]
    if args.cases:
        cases = [(n, c) for n, c in cases if any(pattern in n for pattern in args.cases)]
    out_dir = os.path.join(build_dir, "callgrind")
    os.makedirs(out_dir, exist_ok=True)

    # The times first, alone on the machine, then the counts in parallel.
    board_bench = build_timer(build_dir) if args.markdown and not args.no_times else None
    times = times_per_call(board_bench) if board_bench else {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(measure, bench_case, out_dir, name, calls) for name, calls in cases]
        say_progress(futures)
        rows = [future.result() for future in futures]
    for row in rows:
        row["time"] = times.get(row["name"])

    if args.markdown:
        print(f"Driver instructions counted by callgrind in the host build with {compiler(build_dir)}.\n")
        print(markdown_table(rows))
    else:
        print(f"Instructions per call counted by callgrind; host build with {compiler(build_dir)}.")
        print(table(rows))
    scans = {r["devices"]: r for r in rows if r["devices"] and not r["scan_calls"]}
    if 32 in scans and 128 in scans:
        ratio = scans[128]["driver"] / scans[32]["driver"]
        per_device = ", ".join(f"{d}: {scans[d]['driver'] / d:,.0f}" for d in sorted(scans))
        print(f"\nBridgeSubtreeScan, driver instructions per call, 128 devices against 32: "
              f"{ratio:.2f} (linear growth: 4.00); per device ({per_device})")
    boards = [r for r in rows if r["scan_calls"]]
    if boards:
        print("\nThe whole board's step 9, one call per device, driver instructions:\n")
        for r in boards:
            per_call = r["driver"] / r["scan_calls"]
            print(f"- `{r['name']}`: {r['driver']:,.0f} per board, {per_call:,.0f} per call, "
                  f"{per_call / r['devices']:,.0f} per visited record; "
                  f"pool {r['allocs']:g} / {r['frees']:g} per board")
        by_name = {r["name"]: r for r in boards}
        small, large = by_name.get("StepNineBoard/32"), by_name.get("StepNineBoard/128")
        if small and large:
            print(f"- a board of 128 devices against one of 32: {large['driver'] / small['driver']:.2f} "
                  f"(one call per device, each walking the tree: 16.00)")


if __name__ == "__main__":
    main()
