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


def qemu_command(scenario, build, firmware, work, disk, debugger):
    """QEMU's command line for a run, and for a run that must end in an
    assertion stop the watch over QEMU's trace and the pipe it comes
    through (None otherwise)."""
    machine = (flash_arguments(scenario, build, work, disk) if scenario.flash else
               firmware_arguments(scenario.firmware, firmware, work, disk))
    command = ([QEMU] + QEMU_BASE + machine +
               scenario.qemu + (debugger.qemu() if debugger else []))
    watch = None
    trace = None
    if scenario.stop:
        watch = StopWatch(*scenario.stop)
        trace = os.path.join(work, "trace.fifo")
        os.mkfifo(trace)
        command += ["-d", "trace:memory_region_ops_write", "-D", trace]
    return command, watch, trace


class Session:
    """One QEMU process: its serial lines as they arrive, each kept in the
    run's serial log and shown to every watcher, and its trace of port writes
    when a stop is watched; QEMU's command line and messages in its log."""

    def __init__(self, scenario, command, log_dir, watchers, trace):
        self.scenario = scenario
        self.watchers = watchers
        self.serial_log = open(serial_log_path(log_dir, scenario), "w", encoding="utf-8")
        self.qemu_log_path = os.path.join(log_dir, f"{log_name(scenario)}.qemu.log")
        self.qemu_log = open(self.qemu_log_path, "w", encoding="utf-8")
        self.qemu_log.write(" ".join(command) + "\n")
        self.qemu_log.flush()
        self.began = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=self.qemu_log)
        self.serial = queue.Queue()
        threading.Thread(target=reader, args=(self.process.stdout, self.serial), daemon=True).start()
        self.traced = queue.Queue()
        if trace:
            def follow():
                with open(trace, "rb") as stream:
                    reader(stream, self.traced)
            threading.Thread(target=follow, daemon=True).start()
        self.lines = []
        self.started = None  # when the application printed its first line
        self.serial_open = True
        self.last_arrival = self.began
        self.ended = None

    def take(self, raw):
        line = clean(raw)
        self.lines.append(line)
        self.serial_log.write(line + "\n")
        if self.started is None and APP_STARTED.search(line):
            self.started = time.monotonic()
        for watcher in self.watchers:
            watcher.line(line)

    def take_arrived(self):
        """The serial lines that have arrived; True when there were any."""
        arrived = False
        while True:
            try:
                raw = self.serial.get_nowait()
            except queue.Empty:
                break
            if raw is None:
                self.serial_open = False
                break
            self.take(raw)
            arrived = True
        return arrived

    def feed_trace(self, watch):
        while watch and watch.verdict is None:
            try:
                raw = self.traced.get_nowait()
            except queue.Empty:
                break
            if raw is None:
                break
            watch.feed(raw.decode("latin-1"))

    def over_limit(self, now, debugger):
        """Why the run is past one of its time limits, or "" (no limit holds
        while a debugger is awaited)."""
        scenario = self.scenario
        timed = debugger is None or not debugger.interactive
        if timed and self.started is None and now - self.began > scenario.boot_limit:
            return (f"the firmware's boot took more than {scenario.boot_limit:g} s "
                    "(the application had not started)")
        if timed and self.started is not None and now - self.started > scenario.run_limit:
            return (f"the run took more than {scenario.run_limit:g} s after the application "
                    "started")
        return ""

    def wait(self, watch, debugger):
        """Follows the run until QEMU ends ("") or the runner must end it:
        the note that says why."""
        scenario = self.scenario
        checks_met = False
        while True:
            arrived = self.take_arrived()
            now = time.monotonic()
            if arrived:
                self.last_arrival = now
                if scenario.stall is not None:
                    checks_met = all(found is not None
                                     for _, _, found in follow_checks(scenario, self.lines))
            self.feed_trace(watch)
            if watch and watch.verdict is not None:
                return "the runner ended QEMU after the stop"
            if self.process.poll() is not None and not self.serial_open:
                return ""
            if checks_met and now - self.last_arrival > scenario.stall:
                return STALLED
            note = self.over_limit(now, debugger)
            if note:
                return note
            time.sleep(0.02)

    def end(self):
        """QEMU ended (by the runner, when it still runs) and what the serial
        port still held taken: its exit status, None when the runner ended it."""
        status = self.process.poll()
        if status is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        while True:
            try:
                raw = self.serial.get(timeout=0.5)
            except queue.Empty:
                break
            if raw is None:
                break
            self.take(raw)
        self.ended = time.monotonic()
        self.process.stdout.close()
        self.serial_log.close()
        self.qemu_log.close()
        return status

    def result(self, status, note, watch, debugger):
        """What the run showed, its boot and the run after it timed."""
        started, ended = self.started, self.ended
        boot = (started if started is not None else ended) - self.began
        after = ((self.last_arrival if note == STALLED else ended) - started
                 if started is not None else 0.0)
        if started is None and status not in (None, 0) and not note:
            note = (f"QEMU ended with status {status} before the application started: " +
                    last_line(self.qemu_log_path))
        run = Run(self.lines, status, watch.verdict if watch else None, note, boot, after)
        run.gdb = debugger.output() if debugger else []
        return run


def run_qemu(scenario, build, firmware, log_dir, watchers=(), debugger=None):
    """One QEMU run, within the scenario's time limits (none while a debugger
    is awaited). Each watcher's line() sees every serial line as it arrives."""
    work = tempfile.mkdtemp(prefix="board-vm-")
    try:
        disk = os.path.join(work, "disk")
        lay_out_disk(scenario, build, disk, debugger is not None)
        command, watch, trace = qemu_command(scenario, build, firmware, work, disk, debugger)
        session = Session(scenario, command, log_dir,
                          list(watchers) + ([debugger] if debugger else []), trace)
        note = session.wait(watch, debugger)
        status = session.end()
        return session.result(status, note, watch, debugger)
    finally:
        shutil.rmtree(work, ignore_errors=True)
