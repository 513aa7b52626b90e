#!/usr/bin/env python3
"""The output of a long step of ./board (ninja, ctest, cmake) as a user sees it.

    COMMAND | progress.py --label LABEL --kind ninja|ctest|quiet

On a terminal, the step's routine lines (ninja's [done/total] status lines,
ctest's "Start" and "Passed" lines, everything of cmake) fold into one
status line that is redrawn every half second with the seconds the step has
taken so far, so it never sits still; every other line (a compiler's
message, a failing test and its output) is printed as it comes. Elsewhere (a
pipe, a log) nothing is redrawn: the routine lines of ninja and cmake are
left out and ctest's are printed as they are, so that a log holds only lines
that say something.
"""

import argparse
import re
import sys
import threading
import time

ROUTINE = {
    "ninja": re.compile(r"^\[\d+/\d+\] |^ninja: (Entering|Leaving) directory|^ninja: no work to do|^-- "),
    "ctest": re.compile(r"^\s*Start\s+\d+: |^\s*\d+/\d+ Test\s+#\d+: .* Passed|^\s*$|^Test project "),
    "quiet": re.compile(r""),
}
# Routine lines elsewhere than on a terminal: printed (ctest) or left out.
KEEP_ELSEWHERE = {"ninja": False, "ctest": True, "quiet": False}


class Status:
    def __init__(self, label, tty, out=sys.stdout):
        self.label, self.tty, self.out = label, tty, out
        self.began = time.monotonic()
        self.shown = ""
        self.lock = threading.Lock()
        self.done = threading.Event()
        if tty:
            threading.Thread(target=self.tick, daemon=True).start()

    def draw(self):
        seconds = time.monotonic() - self.began
        text = f"{self.label}: {seconds:.0f} s" + (f"  {self.shown}" if self.shown else "")
        self.out.write("\r\033[K" + text[:79])
        self.out.flush()

    def tick(self):
        while not self.done.wait(0.5):
            with self.lock:
                if not self.done.is_set():
                    self.draw()

    def routine(self, text):
        with self.lock:
            self.shown = text.strip()
            if self.tty:
                self.draw()

    def line(self, text):
        """A line of its own (the lock held by the caller or not needed)."""
        if self.tty:
            self.out.write("\r\033[K")
        self.out.write(text + "\n")
        self.out.flush()
        if self.tty:
            self.draw()

    def print(self, text):
        with self.lock:
            self.line(text)

    def finish(self):
        with self.lock:
            self.done.set()
            if self.tty:
                self.out.write("\r\033[K")
                self.out.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--label", required=True)
    parser.add_argument("--kind", choices=sorted(ROUTINE), required=True)
    arguments = parser.parse_args()
    status = Status(arguments.label, sys.stdout.isatty())
    routine = ROUTINE[arguments.kind]
    try:
        for raw in sys.stdin:
            text = raw.rstrip("\n")
            if routine.search(text):
                status.routine(text)
                if not status.tty and KEEP_ELSEWHERE[arguments.kind]:
                    status.print(text)
            else:
                status.print(text)
    except KeyboardInterrupt:
        pass
    finally:
        status.finish()
    return 0


if __name__ == "__main__":
    sys.exit(main())
