"""The verdict on a run: its serial lines against the scenario's checks and
forbidden patterns, how it ended, and gdb's output.
"""

# The note of a run that stopped making progress and was ended (qemu.py).
STALLED = "stalled"


def check_text(kind, check):
    return check if kind == "expect" else "match " + check.pattern


def meets(kind, check, line):
    """Whether a serial line meets a check: the whole line (expect) or the pattern (match)."""
    return line == check if kind == "expect" else check.search(line) is not None


def follow_checks(scenario, lines):
    """Each check with the index of the line that met it, or None: every check
    must be met after the line that met the one before it."""
    met = []
    at = 0
    for kind, check in scenario.checks:
        found = None
        for index in range(at, len(lines)):
            if meets(kind, check, lines[index]):
                found = index
                break
        met.append((kind, check, found))
        if found is not None:
            at = found + 1
    return met


def judge(scenario, run):
    """Returns the list of reasons the run failed (empty: passed)."""
    reasons = []
    lines = run.lines
    for kind, check, found in follow_checks(scenario, lines):
        if found is None:
            later = any(meets(kind, check, line) for line in lines)
            text = check if kind == "expect" else check.pattern
            reasons.append(f"missing{' (out of order)' if later else ''}: {text}")
    for pattern in scenario.forbid:
        for line in lines:
            if pattern.search(line):
                reasons.append(f"printed: {line}")
    if scenario.stop:
        if run.stop is None:
            reasons.append(f"no assertion stop seen ({run.note or 'QEMU ended first'})")
        elif not run.stop[0]:
            reasons.append(run.stop[1])
    elif scenario.stall is not None:
        if run.note != STALLED:
            reasons.append(f"did not stall ({run.note or f'QEMU exit status {run.status}'})")
    elif run.note:
        reasons.append(run.note)
    elif run.status != scenario.exit:
        reasons.append(f"QEMU exit status {run.status}, expected {scenario.exit}")
    reasons += judge_gdb(scenario, getattr(run, "gdb", []))
    return reasons


def judge_gdb(scenario, output):
    """The reasons gdb's output (batch mode) fails the scenario's gdb checks."""
    reasons = []
    at = 0
    for pattern in scenario.gdb_checks:
        found = next((index for index in range(at, len(output)) if pattern.search(output[index])), None)
        if found is None:
            reasons.append(f"missing in gdb's output: {pattern.pattern}")
        else:
            at = found + 1
    for pattern in scenario.gdb_forbid:
        reasons += [f"gdb printed: {line}" for line in output if pattern.search(line)]
    if scenario.gdb_commands and not output:
        reasons.append("gdb never ran (the application did not wait for it)")
    return reasons
