#!/usr/bin/env python3
"""The driver's coverage under the host suite, folder by folder, and every
line, branch and function of the driver that no test reaches.

    coverage_report.py --llvm-cov TOOL --profile FILE.profdata --binary TESTS
                       --uncovered OUT.txt SOURCE...

Reads llvm-cov's export of the SOURCEs, prints one line per driver folder
(lines, functions, branches; covered of all) and a total, and writes OUT.txt:
each uncovered line, each branch that went one way only (with the condition's
text and the way it never went) and each function never called, in source
order. A branch that cannot be taken is explained where it stands, in the
source; this list shows where to look.
"""

import argparse
import collections
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KINDS = ("lines", "functions", "branches")


def folder_of(path):
    relative = os.path.relpath(path, ROOT)
    parts = relative.split(os.sep)
    if parts[0] == "frame" and len(parts) > 2:
        return "/".join(parts[:2]) + "/"
    return parts[0] + "/"


def text_between(lines, start, end):
    (line, column), (last_line, last_column) = start, end
    if line == last_line:
        return lines[line - 1][column - 1:last_column - 1]
    pieces = [lines[line - 1][column - 1:]]
    pieces += lines[line:last_line - 1]
    pieces.append(lines[last_line - 1][:last_column - 1])
    return " ".join(piece.strip() for piece in pieces)


def uncovered_lines(segments):
    """The lines with code where no region that starts or runs over them was
    executed: llvm-cov's own rule for a line's count."""
    counts = {}
    active = None  # the segment in force at the start of a line
    by_line = collections.defaultdict(list)
    for segment in segments:
        by_line[segment[0]].append(segment)
    if not segments:
        return []
    last = max(by_line)
    for line in range(segments[0][0], last + 1):
        starting = [s for s in by_line.get(line, []) if s[3] and s[4] and not s[5]]
        mapped = bool(starting) or (active is not None and active[3] and not active[5])
        if mapped:
            values = [s[2] for s in starting]
            if active is not None and active[3] and not active[5]:
                values.append(active[2])
            counts[line] = max(values)
        for segment in by_line.get(line, []):
            active = segment
    return sorted(line for line, count in counts.items() if count == 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--llvm-cov", required=True)
    parser.add_argument("--profile", required=True)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--uncovered", required=True)
    parser.add_argument("sources", nargs="+")
    options = parser.parse_args()

    exported = subprocess.run([options.llvm_cov, "export", "-format=text",
                               f"-instr-profile={options.profile}", options.binary,
                               *options.sources], capture_output=True, text=True, check=True)
    data = json.loads(exported.stdout)["data"][0]

    totals = collections.defaultdict(lambda: {kind: [0, 0] for kind in KINDS})
    sources = {os.path.abspath(source) for source in options.sources}
    texts = {}
    for record in data["files"]:
        with open(record["filename"], encoding="utf-8") as source:
            texts[record["filename"]] = source.read().split("\n")

    # Functions never called whose definition is constexpr: the compiler
    # evaluates them (the rules and tables built from them), no test can.
    compile_time = collections.defaultdict(set)  # file: lines
    findings = []
    for function in data["functions"]:
        if function["count"] != 0 or not function["filenames"] or not function["regions"]:
            continue
        path = function["filenames"][0]
        if os.path.abspath(path) not in sources:
            continue
        first, last = function["regions"][0][0], function["regions"][0][2]
        lines = texts.get(path) or open(path, encoding="utf-8").read().split("\n")
        name = function["name"].split(":")[-1]
        if "constexpr" in lines[first - 1].split("//")[0]:
            compile_time[path].update(range(first, last + 1))
            continue
        findings.append((os.path.relpath(path, ROOT), first, 0, f"function never called: {name}"))

    for record in data["files"]:
        path = record["filename"]
        relative = os.path.relpath(path, ROOT)
        folder = totals[folder_of(path)]
        for kind in KINDS:
            folder[kind][0] += record["summary"][kind]["covered"]
            folder[kind][1] += record["summary"][kind]["count"]
        lines = texts[path]
        for line in uncovered_lines(record["segments"]):
            if line not in compile_time[path]:
                findings.append((relative, line, 0, f"line never run: {lines[line - 1].strip()}"))
        seen = set()
        for branch in record["branches"]:
            start, end = (branch[0], branch[1]), (branch[2], branch[3])
            true_count, false_count = branch[4], branch[5]
            if (start, end) in seen or (true_count and false_count):
                continue
            seen.add((start, end))
            condition = text_between(lines, start, end)
            way = ("never evaluated" if not true_count and not false_count else
                   "never true" if not true_count else "never false")
            findings.append((relative, start[0], start[1], f"branch {way}: `{condition}`"))
    findings.sort()

    with open(options.uncovered, "w", encoding="utf-8") as target:
        for relative, line, column, what in findings:
            target.write(f"{relative}:{line}:{column}: {what}\n" if column else
                         f"{relative}:{line}: {what}\n")

    def cell(pair):
        covered, count = pair
        percent = 100.0 * covered / count if count else 100.0
        return f"{covered:>5}/{count:<5} {percent:5.1f} %"

    print(f"coverage: {'folder':<14} {'lines':^19} {'functions':^19} {'branches':^19}")
    whole = {kind: [0, 0] for kind in KINDS}
    for folder in sorted(totals):
        for kind in KINDS:
            whole[kind][0] += totals[folder][kind][0]
            whole[kind][1] += totals[folder][kind][1]
        print(f"coverage: {folder:<14} " + " ".join(cell(totals[folder][kind]) for kind in KINDS))
    print(f"coverage: {'driver':<14} " + " ".join(cell(whole[kind]) for kind in KINDS))
    print(f"coverage: {len(findings)} uncovered lines, branches and functions listed in "
          f"{os.path.relpath(options.uncovered, ROOT)}")
    if compile_time:
        print(f"coverage: (the counts include {sum(len(v) for v in compile_time.values())} lines "
              "of constexpr functions that only the compiler evaluates; they are not listed)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
