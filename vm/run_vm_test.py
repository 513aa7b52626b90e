#!/usr/bin/env python3
"""The runner's judgement without QEMU: the stop recogniser on port-write
traces and the verdict on serial lines and exit status."""

import os
import re
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_vm  # noqa: E402


def trace(*writes):
    """Trace lines as QEMU logs them, for (port, value, size) writes."""
    return ["memory_region_ops_write cpu 0 mr 0x55d0 addr 0x%x value 0x%x size %d name 'io'"
            % write for write in writes]


def scenario(text):
    with tempfile.NamedTemporaryFile("w", suffix=".scenario", delete=False) as source:
        source.write(text)
    try:
        return run_vm.Scenario(source.name)
    finally:
        os.unlink(source.name)


class StopRecogniser(unittest.TestCase):
    def test_low_bytes_of_one_round(self):
        # The code, then DE AD and the code's bytes from the most significant one.
        self.assertEqual(run_vm.stop_bytes(0xA0725, 1), [0x25, 0xDE, 0xAD, 0x00, 0x0A, 0x07, 0x25])

    def test_traces(self):
        stop = [(0xE0, 0xDEAD, 2)] + [(0x80, byte, 1) for byte in run_vm.stop_bytes(0xA0896, 2)]
        cases = [
            ("two rounds after 0xDEAD", stop, True),
            ("port 0x80 writes before 0xDEAD do not count", [(0x80, 0x11, 1)] + stop, True),
            ("a wrong byte in the second round", stop[:10] + [(0x80, 0x07, 1)] + stop[11:], False),
            ("only one round", stop[:8], None),
            ("no 0xDEAD on port 0xE0", stop[1:], None),
        ]
        for name, writes, passed in cases:
            with self.subTest(name):
                watch = run_vm.StopWatch(0xA0896, 2)
                for line in trace(*writes):
                    watch.feed(line)
                self.assertEqual(None if watch.verdict is None else watch.verdict[0], passed)


class Verdict(unittest.TestCase):
    RUN = scenario("image x.efi\nexit 33\nexpect vm: one\nmatch ^vm: two \\d+$\nforbid ^vm: never\n")

    def test_cases(self):
        cases = [
            ("all lines in order, right status", ["vm: one", "noise", "vm: two 2"], 33, []),
            ("lines out of order", ["vm: two 2", "vm: one"], 33, ["missing (out of order)"]),
            ("a missing line", ["vm: one"], 33, ["missing: ^vm: two"]),
            ("a FAIL line", ["vm: one", "FAIL: broken", "vm: two 2"], 33, ["printed: FAIL: broken"]),
            ("a forbidden line", ["vm: one", "vm: never", "vm: two 2"], 33, ["printed: vm: never"]),
            ("another exit status", ["vm: one", "vm: two 2"], 35, ["exit status 35"]),
        ]
        for name, lines, status, reasons in cases:
            with self.subTest(name):
                found = run_vm.judge(self.RUN, lines, status, None, "")
                self.assertEqual(len(found), len(reasons), found)
                for reason, text in zip(reasons, found):
                    self.assertIn(reason, text)

    def test_a_stop_scenario_needs_the_stop(self):
        run = scenario("image x.efi\nstop 0xA0896 2\n")
        self.assertEqual(run_vm.judge(run, [], None, (True, "seen"), ""), [])
        self.assertTrue(run_vm.judge(run, [], 0, None, ""))
        self.assertTrue(run_vm.judge(run, [], None, (False, "port 0x80 showed 07"), ""))


if __name__ == "__main__":
    unittest.main()
