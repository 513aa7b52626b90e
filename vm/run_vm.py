#!/usr/bin/env python3
"""Runs the driver image in the VM's real UEFI firmware under QEMU.

Each scenario (vm/scenarios/*.scenario) is one QEMU run: the runner lays out
a FAT directory with the test application as the boot loader, the driver
image and the scenario's name, boots it with read-only firmware code and a
temporary copy of the firmware's variable store, and judges the run from the
serial console and QEMU's exit status. A run passes only when every expected
line was printed, in order, no line starts with "FAIL: ", and the exit status
matches (or, for an assertion stop, the stop's port writes were seen).

Scenario files, one directive per line ('#' starts a comment):
  title    <text>            what the scenario shows
  image    <file>            the driver image from the build directory
  off      <reason>          the scenario is not run, for the reason given
  qemu     <arguments>       extra QEMU arguments (devices of the topology)
  exit     <status>          the QEMU exit status the run must end with
  stop     <code> <rounds>   the run must end in an assertion stop with this
                             code: 0xDEAD on port 0xE0, the code on port 0x80,
                             then <rounds> rounds of the rotating pattern;
                             the runner ends QEMU when it has seen them
  expect   <line>            a line that must appear (after the previous one)
  match    <regex>           the same, for a line that matches the pattern
  forbid   <regex>           a line that must not appear
  pending  <line>            a check for a part of the driver not built yet:
                             listed, not judged (make it 'expect' when the
                             part lands); 'pending match <regex>' likewise
"""

import argparse
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = os.path.join(HERE, "scenarios")
APP = os.path.join("vm", "BoardVmHost.efi")  # in the build directory
TIME_LIMIT = 50  # seconds per run; each scenario must finish well under a minute

FIRMWARE_CANDIDATES = [
    ("/usr/share/OVMF/OVMF_CODE.fd", "/usr/share/OVMF/OVMF_VARS.fd"),
    ("/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"),
]

QEMU_BASE = [
    "-nodefaults", "-machine", "q35,accel=tcg", "-m", "256",
    # The emulated processor reports family 1Ah, extended model 0, package type 0.
    "-cpu", "EPYC-v1,family=26,model=0,stepping=0",
    "-display", "none", "-no-reboot", "-serial", "stdio",
    "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
]

ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]|\x1b[()][A-Za-z0-9]|\x1b[=>]")
PORT_WRITE = re.compile(r"memory_region_ops_write\b.*?\baddr 0x([0-9a-fA-F]+) value 0x([0-9a-fA-F]+) size (\d+)")


class Scenario:
    def __init__(self, path):
        self.name = os.path.splitext(os.path.basename(path))[0]
        self.title = self.name
        self.image = None
        self.off = None
        self.qemu = []
        self.exit = None
        self.stop = None  # (code, rounds)
        self.checks = []  # ("expect" | "match", text)
        self.forbid = [re.compile(r"^FAIL: ")]
        self.pending = []
        with open(path, encoding="utf-8") as source:
            for number, raw in enumerate(source, 1):
                line = raw.rstrip("\n")
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                key, _, value = line.partition(" ")
                value = value.strip()
                where = f"{path}:{number}"
                if key == "title":
                    self.title = value
                elif key == "image":
                    self.image = value
                elif key == "off":
                    self.off = value
                elif key == "qemu":
                    self.qemu += value.split()
                elif key == "exit":
                    self.exit = int(value, 0)
                elif key == "stop":
                    code, rounds = value.split()
                    self.stop = (int(code, 0), int(rounds))
                elif key == "expect":
                    self.checks.append(("expect", value))
                elif key == "match":
                    self.checks.append(("match", re.compile(value)))
                elif key == "forbid":
                    self.forbid.append(re.compile(value))
                elif key == "pending":
                    kind, _, rest = value.partition(" ")
                    if kind == "match":
                        self.pending.append(("match", re.compile(rest.strip())))
                    else:
                        self.pending.append(("expect", value))
                else:
                    raise SystemExit(f"{where}: unknown directive '{key}'")
        if self.image is None or (self.exit is None) == (self.stop is None):
            raise SystemExit(f"{path}: needs an image and exactly one of 'exit' and 'stop'")


def stop_bytes(code, rounds):
    """The low bytes port 0x80 shows for a stop: the code, then the rounds."""
    shown = [code & 0xFF]
    pattern = (0xDEAD << 48) | (code << 16)
    for _ in range(rounds):
        for _ in range(6):
            pattern = ((pattern << 8) | (pattern >> 56)) & 0xFFFFFFFFFFFFFFFF
            shown.append(pattern & 0xFF)
        pattern = ((pattern << 16) | (pattern >> 48)) & 0xFFFFFFFFFFFFFFFF
    return shown


class StopWatch:
    """Follows QEMU's trace of port writes and recognises an assertion stop."""

    def __init__(self, code, rounds):
        self.expected = stop_bytes(code, rounds)
        self.seen = []
        self.armed = False  # 0xDEAD reached port 0xE0
        self.verdict = None  # None while open, then (passed, text)

    def feed(self, line):
        if self.verdict is not None:
            return
        found = PORT_WRITE.search(line)
        if not found:
            return
        address, value = int(found.group(1), 16), int(found.group(2), 16)
        if address == 0xE0:
            if value == 0xDEAD and not self.armed:
                self.armed = True
            return
        if address != 0x80 or not self.armed:
            return
        byte = value & 0xFF
        wanted = self.expected[len(self.seen)]
        self.seen.append(byte)
        if byte != wanted:
            self.verdict = (False, "port 0x80 showed %s, expected %s" % (
                " ".join("%02X" % b for b in self.seen),
                " ".join("%02X" % b for b in self.expected[:len(self.seen)])))
        elif len(self.seen) == len(self.expected):
            self.verdict = (True, "0xDEAD on port 0xE0, then on port 0x80: " +
                            " ".join("%02X" % b for b in self.seen))


def find_firmware():
    code = os.environ.get("BOARD_OVMF_CODE")
    variables = os.environ.get("BOARD_OVMF_VARS")
    if code and variables:
        return code, variables
    for code, variables in FIRMWARE_CANDIDATES:
        if os.path.exists(code) and os.path.exists(variables):
            return code, variables
    return None


def clean(raw):
    return ANSI.sub("", raw.decode("latin-1")).replace("\r", "").rstrip()


def reader(stream, sink):
    for raw in iter(stream.readline, b""):
        sink.put(raw)
    sink.put(None)


def run_qemu(scenario, build, firmware, log_dir):
    """One QEMU run. Returns (lines, exit status or None, stop verdict or None, note)."""
    work = tempfile.mkdtemp(prefix="board-vm-")
    try:
        disk = os.path.join(work, "disk")
        os.makedirs(os.path.join(disk, "EFI", "BOOT"))
        shutil.copy(os.path.join(build, APP), os.path.join(disk, "EFI", "BOOT", "BOOTX64.EFI"))
        shutil.copy(os.path.join(build, scenario.image), os.path.join(disk, scenario.image))
        with open(os.path.join(disk, "vm-scenario.txt"), "w", encoding="ascii") as settings:
            settings.write(f"scenario {scenario.name}\nimage {scenario.image}\n")
        variables = os.path.join(work, "vars.fd")
        shutil.copy(firmware[1], variables)

        command = ["qemu-system-x86_64"] + QEMU_BASE + [
            "-drive", f"if=pflash,format=raw,readonly=on,file={firmware[0]}",
            "-drive", f"if=pflash,format=raw,file={variables}",
            "-drive", f"format=raw,file=fat:rw:{disk}",
        ] + scenario.qemu
        watch = None
        trace = None
        if scenario.stop:
            watch = StopWatch(*scenario.stop)
            trace = os.path.join(work, "trace.fifo")
            os.mkfifo(trace)
            command += ["-d", "trace:memory_region_ops_write", "-D", trace]

        serial_log = open(os.path.join(log_dir, f"{scenario.name}.serial.log"), "w", encoding="utf-8")
        qemu_log = open(os.path.join(log_dir, f"{scenario.name}.qemu.log"), "w", encoding="utf-8")
        qemu_log.write(" ".join(command) + "\n")
        qemu_log.flush()
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=qemu_log)
        serial = queue.Queue()
        threading.Thread(target=reader, args=(process.stdout, serial), daemon=True).start()
        traced = queue.Queue()
        if trace:
            def follow():
                with open(trace, "rb") as stream:
                    reader(stream, traced)
            threading.Thread(target=follow, daemon=True).start()

        lines = []
        note = ""
        deadline = time.monotonic() + TIME_LIMIT
        serial_open = True
        while True:
            while True:
                try:
                    raw = serial.get_nowait()
                except queue.Empty:
                    break
                if raw is None:
                    serial_open = False
                    break
                line = clean(raw)
                lines.append(line)
                serial_log.write(line + "\n")
            while watch and watch.verdict is None:
                try:
                    raw = traced.get_nowait()
                except queue.Empty:
                    break
                if raw is None:
                    break
                watch.feed(raw.decode("latin-1"))
            if watch and watch.verdict is not None:
                note = "the runner ended QEMU after the stop"
                break
            if process.poll() is not None and not serial_open:
                break
            if time.monotonic() > deadline:
                note = f"timed out after {TIME_LIMIT} s"
                break
            time.sleep(0.02)
        status = process.poll()
        if status is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        # What the serial port still held.
        while True:
            try:
                raw = serial.get(timeout=0.5)
            except queue.Empty:
                break
            if raw is None:
                break
            line = clean(raw)
            lines.append(line)
            serial_log.write(line + "\n")
        serial_log.close()
        qemu_log.close()
        return lines, status, (watch.verdict if watch else None), note
    finally:
        shutil.rmtree(work, ignore_errors=True)


def shows(lines, kind, check):
    if kind == "expect":
        return check in lines
    return any(check.search(line) for line in lines)


def judge(scenario, lines, status, stop, note):
    """Returns the list of reasons the run failed (empty: passed)."""
    reasons = []
    at = 0
    for kind, check in scenario.checks:
        found = None
        for index in range(at, len(lines)):
            if (kind == "expect" and lines[index] == check) or (kind == "match" and check.search(lines[index])):
                found = index
                break
        if found is None:
            text = check if kind == "expect" else check.pattern
            later = shows(lines, kind, check)
            reasons.append(f"missing{' (out of order)' if later else ''}: {text}")
        else:
            at = found + 1
    for pattern in scenario.forbid:
        for line in lines:
            if pattern.search(line):
                reasons.append(f"printed: {line}")
    if scenario.stop:
        if stop is None:
            reasons.append(f"no assertion stop seen ({note or 'QEMU ended first'})")
        elif not stop[0]:
            reasons.append(stop[1])
    elif note:
        reasons.append(note)
    elif status != scenario.exit:
        reasons.append(f"QEMU exit status {status}, expected {scenario.exit}")
    return reasons


def print_report(lines):
    """The readable part of a board run: the host's records, then the S3 hand-over."""
    print("What the driver answered the host, device by device:")
    for line in lines:
        if line.startswith("report: "):
            print("  " + line[len("report: "):])
    print("\nThe S3 hand-over at ready-to-boot:")
    shown = False
    for line in lines:
        if line.startswith("vm: s3 ") or "SMM Communicate" in line:
            print("  " + line[len("vm: "):])
            shown = True
    if not shown:
        print("  (nothing)")
    print("\nThe driver's own messages:")
    for line in lines:
        if line.startswith("driver 0x"):
            print("  " + line)


def main():
    parser = argparse.ArgumentParser(description="Run the driver in the VM firmware under QEMU.")
    parser.add_argument("--build", default="build/host", help="the build directory")
    parser.add_argument("--report", action="store_true", help="print the readable board report")
    parser.add_argument("--list", action="store_true", help="list the scenarios")
    parser.add_argument("--verbose", action="store_true", help="list the pending checks")
    parser.add_argument("scenario", nargs="*", help="scenarios to run (default: all)")
    arguments = parser.parse_args()

    scenarios = [Scenario(os.path.join(SCENARIOS, name))
                 for name in sorted(os.listdir(SCENARIOS)) if name.endswith(".scenario")]
    if arguments.list:
        for scenario in scenarios:
            state = f"off: {scenario.off}" if scenario.off else "on"
            print(f"{scenario.name:20} {scenario.title} ({state})")
        return 0
    if arguments.scenario:
        known = {scenario.name: scenario for scenario in scenarios}
        unknown = [name for name in arguments.scenario if name not in known]
        if unknown:
            print("unknown scenario: " + ", ".join(unknown), file=sys.stderr)
            return 2
        scenarios = [known[name] for name in arguments.scenario]

    firmware = find_firmware()
    if shutil.which("qemu-system-x86_64") is None or firmware is None:
        print("QEMU or the VM firmware is missing: install the Debian packages "
              "qemu-system-x86 and ovmf (apt-get install qemu-system-x86 ovmf)", file=sys.stderr)
        return 2
    for needed in [APP] + sorted({scenario.image for scenario in scenarios}):
        if not os.path.exists(os.path.join(arguments.build, needed)):
            print(f"missing {os.path.join(arguments.build, needed)}: build first (./board build)",
                  file=sys.stderr)
            return 2
    log_dir = os.path.join(arguments.build, "vm-runs")
    os.makedirs(log_dir, exist_ok=True)

    passed = failed = skipped = 0
    named = set(arguments.scenario)
    for scenario in scenarios:
        if scenario.off and scenario.name in named:
            print(f"     {scenario.name} is off ({scenario.off}); running it as asked")
        elif scenario.off:
            print(f"OFF  {scenario.name}: {scenario.off}")
            skipped += 1
            continue
        began = time.monotonic()
        lines, status, stop, note = run_qemu(scenario, arguments.build, firmware, log_dir)
        reasons = judge(scenario, lines, status, stop, note)
        seconds = time.monotonic() - began
        if arguments.report:
            print_report(lines)
            print()
        if reasons:
            failed += 1
            print(f"FAIL {scenario.name} ({seconds:.1f} s): {scenario.title}")
            for reason in reasons[:20]:
                print(f"       {reason}")
            print(f"       serial log: {os.path.join(log_dir, scenario.name + '.serial.log')}")
        else:
            passed += 1
            detail = f"; {stop[1]}" if stop else ""
            print(f"PASS {scenario.name} ({seconds:.1f} s): {scenario.title}{detail}")
        if scenario.pending:
            met = [shows(lines, kind, check) for kind, check in scenario.pending]
            print(f"       {len(met)} pending checks wait for parts not built yet"
                  + (f"; {sum(met)} already met" if any(met) else ""))
            if arguments.verbose:
                for (kind, check), done in zip(scenario.pending, met):
                    text = check if kind == "expect" else "match " + check.pattern
                    print(f"         {'met ' if done else '    '}{text}")
    print(f"vm: {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
