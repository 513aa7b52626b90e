#!/usr/bin/env python3
"""./board run as a newcomer sees it: run for real (QEMU and the VM firmware
needed), its whole output's first screen, 40 lines of at most 80 columns,
holds the build, the boot, the verdict and the report's summary up to its
last line; and the run passes.

    first_screen_test.py [BOARD]     (default: the ./board beside tests/)
"""

import os
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOARD = os.path.join(ROOT, "board")
SCREEN_LINES, SCREEN_COLUMNS = 40, 80
SUMMARY_END = "(the details follow)"


class FirstScreen(unittest.TestCase):
    def test_the_summary_ends_on_the_first_screen_within_80_columns(self):
        done = subprocess.run([BOARD, "run"], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=600)
        lines = done.stdout.splitlines()
        self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-3000:])
        self.assertIn(SUMMARY_END, lines)
        end = lines.index(SUMMARY_END) + 1
        screen = "\n".join(lines[:SCREEN_LINES])
        self.assertLessEqual(end, SCREEN_LINES, f"the summary ends on line {end}:\n{screen}")
        wide = [f"{number}: {len(line)} columns: {line}"
                for number, line in enumerate(lines[:SCREEN_LINES], 1) if len(line) > SCREEN_COLUMNS]
        self.assertEqual(wide, [], "\n".join(wide))
        self.assertTrue(lines[0].startswith("build: "), lines[0])
        self.assertTrue(any(line.startswith("boot: ") for line in lines[:end]), screen)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        BOARD = sys.argv.pop(1)
    unittest.main()
