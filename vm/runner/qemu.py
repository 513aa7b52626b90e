"""One QEMU run.

Each run of a scenario is one QEMU boot: the runner lays out a FAT directory
with the test application as the boot loader, the driver image and the
scenario's settings (disk.py), boots it with the scenario's firmware (the VM
firmware with read-only code and a temporary copy of its variable store, or
u-boot's UEFI; firmware.py), and keeps the serial lines and QEMU's exit
status for the judgement.

Time limits. Every run has two clocks: the firmware's boot, from QEMU's
start until the application's first line ("vm: harness started", or a
probe application's first "probe: " line), against boot-limit; and the run
after it, until QEMU ends (or the runner ends it at a stop or a stall),
against run-limit. A run that should hang (stall) passes when it stops
making progress within its run-limit. --gdb lifts both limits.
"""

import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time

from runner.disk import lay_out_disk
from runner.firmware import firmware_arguments, flash_arguments
from runner.judge import STALLED, follow_checks
from runner.scenario import APP_STARTED
from runner.stop import StopWatch

QEMU = "qemu-system-x86_64"
QEMU_BASE = [
    "-nodefaults", "-m", "256",
    # The emulated processor reports family 1Ah, extended model 0, package type 0.
    "-cpu", "EPYC-v1,family=26,model=0,stepping=0",
    "-display", "none", "-no-reboot", "-serial", "stdio",
    "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
]

ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]|\x1b[()][A-Za-z0-9]|\x1b[=>]")


def log_name(scenario):
    return scenario.label.replace("/", ".")


def serial_log_path(log_dir, scenario):
    """Where a run's serial lines are kept."""
    return os.path.join(log_dir, f"{log_name(scenario)}.serial.log")


def clean(raw):
    return ANSI.sub("", raw.decode("latin-1")).replace("\r", "").rstrip()


def last_line(path):
    with open(path, encoding="utf-8", errors="replace") as log:
        lines = [line.strip() for line in log if line.strip()]
    return lines[-1] if lines else "(nothing on its error output)"


def reader(stream, sink):
    for raw in iter(stream.readline, b""):
        sink.put(raw)
    sink.put(None)


class Run:
    """What one QEMU run showed: the serial lines, QEMU's exit status (None
    when the runner ended it), the stop verdict (None when no stop was
    watched or none was seen), a note on how it ended early (STALLED for a
    stall), and the seconds of the firmware's boot (until the application's
    first line) and of the run after it."""

    def __init__(self, lines, status=None, stop=None, note="", boot=0.0, after=0.0):
        self.lines = lines
        self.status = status
        self.stop = stop
        self.note = note
        self.boot = boot
        self.after = after


def run_qemu(scenario, build, firmware, log_dir, watchers=(), debugger=None):
    """One QEMU run, within the scenario's time limits (none while a debugger
    is awaited). Each watcher's line() sees every serial line as it arrives."""
    work = tempfile.mkdtemp(prefix="board-vm-")
    try:
        disk = os.path.join(work, "disk")
        lay_out_disk(scenario, build, disk, debugger is not None)
        machine = (flash_arguments(scenario, build, work, disk) if scenario.flash else
                   firmware_arguments(scenario.firmware, firmware, work, disk))
        command = ([QEMU] + QEMU_BASE + machine +
                   scenario.qemu + (debugger.qemu() if debugger else []))
        watchers = list(watchers) + ([debugger] if debugger else [])
        watch = None
        trace = None
        if scenario.stop:
            watch = StopWatch(*scenario.stop)
            trace = os.path.join(work, "trace.fifo")
            os.mkfifo(trace)
            command += ["-d", "trace:memory_region_ops_write", "-D", trace]

        serial_log = open(serial_log_path(log_dir, scenario), "w", encoding="utf-8")
        qemu_log_path = os.path.join(log_dir, f"{log_name(scenario)}.qemu.log")
        qemu_log = open(qemu_log_path, "w", encoding="utf-8")
        qemu_log.write(" ".join(command) + "\n")
        qemu_log.flush()
        began = time.monotonic()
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
        started = None  # when the application printed its first line
        serial_open = True
        last_arrival = began
        checks_met = False

        def take(raw):
            nonlocal started
            line = clean(raw)
            lines.append(line)
            serial_log.write(line + "\n")
            if started is None and APP_STARTED.search(line):
                started = time.monotonic()
            for watcher in watchers:
                watcher.line(line)

        while True:
            arrived = False
            while True:
                try:
                    raw = serial.get_nowait()
                except queue.Empty:
                    break
                if raw is None:
                    serial_open = False
                    break
                take(raw)
                arrived = True
            now = time.monotonic()
            if arrived:
                last_arrival = now
                if scenario.stall is not None:
                    checks_met = all(found is not None for _, _, found in follow_checks(scenario, lines))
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
            if checks_met and now - last_arrival > scenario.stall:
                note = STALLED
                break
            timed = debugger is None or not debugger.interactive
            if timed and started is None and now - began > scenario.boot_limit:
                note = (f"the firmware's boot took more than {scenario.boot_limit:g} s "
                        "(the application had not started)")
                break
            if timed and started is not None and now - started > scenario.run_limit:
                note = (f"the run took more than {scenario.run_limit:g} s after the application "
                        "started")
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
            take(raw)
        ended = time.monotonic()
        process.stdout.close()
        serial_log.close()
        qemu_log.close()
        boot = (started if started is not None else ended) - began
        after = (last_arrival if note == STALLED else ended) - started if started is not None else 0.0
        if started is None and status not in (None, 0) and not note:
            note = (f"QEMU ended with status {status} before the application started: " +
                    last_line(qemu_log_path))
        run = Run(lines, status, watch.verdict if watch else None, note, boot, after)
        run.gdb = debugger.output() if debugger else []
        return run
    finally:
        shutil.rmtree(work, ignore_errors=True)
