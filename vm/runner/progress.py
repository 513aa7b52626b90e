"""The boot's milestones as the serial console shows them, on one line."""

import re
import sys
import threading
import time

from runner.scenario import APP_STARTED

class Progress:
    """The boot as the serial console shows it, on one line: the time since
    QEMU started at which the firmware wrote to the console, the test
    application ran, the driver started and the run ended. On a terminal the
    line is redrawn every half second with the time so far and what the run
    waits for; elsewhere (a pipe, a log) each milestone is appended as it
    comes. finish() ends the line."""

    MILESTONES = [
        (re.compile(r""), "console", "the firmware's console"),
        (APP_STARTED, "application", "the test application"),
        (re.compile(r"^vm: starting the driver$"), "driver", "the driver"),
        (re.compile(r"^vm: (done|run abandoned)"), "end", "the end of the run"),
    ]
    LEAD = "boot: "

    def __init__(self, began, out=None):
        self.began = began
        self.out = out or sys.stdout
        self.tty = self.out.isatty()
        self.seen = []  # "name 4.3 s"
        self.lock = threading.Lock()
        self.done = threading.Event()
        if self.tty:
            self.ticker = threading.Thread(target=self.tick, daemon=True)
            self.ticker.start()
        else:
            self.out.write(self.LEAD.rstrip())
            self.out.flush()

    def text(self):
        shown = ", ".join(self.seen)
        if len(self.seen) < len(self.MILESTONES):
            waiting = f"{time.monotonic() - self.began:.0f} s, waiting for " \
                      f"{self.MILESTONES[len(self.seen)][2]}"
            shown = f"{shown}; {waiting}" if shown else waiting
        return self.LEAD + shown

    def tick(self):
        while not self.done.wait(0.5):
            with self.lock:
                if not self.done.is_set():
                    self.out.write("\r\033[K" + self.text()[:79])
                    self.out.flush()

    def line(self, text):
        with self.lock:
            if len(self.seen) < len(self.MILESTONES) and \
                    self.MILESTONES[len(self.seen)][0].search(text):
                piece = f"{self.MILESTONES[len(self.seen)][1]} {time.monotonic() - self.began:.1f} s"
                self.seen.append(piece)
                if not self.tty:
                    self.out.write((" " if len(self.seen) == 1 else ", ") + piece)
                    self.out.flush()

    def finish(self):
        with self.lock:
            self.done.set()
            if self.tty:
                self.out.write("\r\033[K" + self.LEAD + (", ".join(self.seen) or "no console output")
                               + "\n")
            else:
                self.out.write("\n" if self.seen else " no console output\n")
            self.out.flush()
