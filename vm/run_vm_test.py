#!/usr/bin/env python3
"""The runner's judgement without QEMU: the stop recogniser on port-write
traces and the verdict on serial lines and exit status."""

import contextlib
import io
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runner  # noqa: E402
from runner import qemu  # noqa: E402
from runner.debugger import Debugger  # noqa: E402
from runner.disk import lay_out_disk  # noqa: E402
from runner.judge import STALLED, judge  # noqa: E402
from runner.qemu import Run, run_qemu  # noqa: E402
from runner.report import (FIRST_SCREEN, SUMMARY_END, build_report, image_version,  # noqa: E402
                           report_problems)
from runner.scenario import APP, SCENARIOS, Scenario  # noqa: E402
from runner.stop import StopWatch, stop_values  # noqa: E402
from runner.text import REPORT_WIDTH  # noqa: E402


def trace(*writes):
    """Trace lines as QEMU logs them, for (port, value, size) writes."""
    return ["memory_region_ops_write cpu 0 mr 0x55d0 addr 0x%x value 0x%x size %d name 'io'"
            % write for write in writes]


def scenario(text):
    with tempfile.NamedTemporaryFile("w", suffix=".scenario", delete=False) as source:
        source.write(text)
    try:
        return Scenario(source.name)
    finally:
        os.unlink(source.name)


def port80(values, split=True):
    """32-bit writes to port 0x80 as QEMU logs them on q35: four byte writes to
    ports 0x80 to 0x83 (split), or one whole write."""
    if not split:
        return [(0x80, value, 4) for value in values]
    return [(0x80 + index, (value >> (8 * index)) & 0xFF, 1) for value in values for index in range(4)]


class StopRecogniser(unittest.TestCase):
    def test_values_of_one_round(self):
        # The code, then the stop pattern's low half after each rotation: a
        # display of the low byte reads DE AD 00 0A 07 25.
        self.assertEqual(stop_values(0xA0725, 1),
                         [0x000A0725, 0x250000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD000A, 0xAD000A07,
                          0x000A0725])

    def test_traces(self):
        values = stop_values(0xA0896, 2)
        deadbeat = [(0xE0, 0xDEAD, 2)]
        stop = deadbeat + port80(values)
        # Wrong only above the low byte, which a POST-code display would not show.
        wrong = values[:9] + [values[9] ^ 0x00FF0000] + values[10:]
        cases = [
            ("two rounds, each write split into bytes", stop, True),
            ("two rounds, each write whole", deadbeat + port80(values, split=False), True),
            ("port 0x80 writes before 0xDEAD do not count", port80([0x11]) + stop, True),
            ("a value wrong above its low byte, second round", deadbeat + port80(wrong), False),
            ("another stop code", deadbeat + port80(stop_values(0xA0725, 2)), False),
            ("a byte-wide write to port 0x80 inside the stop", stop[:9] + [(0x80, 0x96, 1)] + stop[9:], False),
            ("port 0xE0 written a second time", stop[:20] + deadbeat + stop[20:], False),
            ("only one round", stop[:1 + 4 * 7], None),
            ("no 0xDEAD on port 0xE0", stop[1:], None),
            ("0xDEAD on port 0xE0 as a 32-bit write", [(0xE0, 0xDEAD, 4)] + stop[1:], None),
        ]
        for name, writes, passed in cases:
            with self.subTest(name):
                watch = StopWatch(0xA0896, 2)
                for line in trace(*writes):
                    watch.feed(line)
                self.assertEqual(None if watch.verdict is None else watch.verdict[0], passed,
                                 watch.verdict)


class Verdict(unittest.TestCase):
    RUN = scenario("image x.efi\nexit 33\nexpect vm: one\nmatch ^vm: two \\d+$\nforbid ^vm: never\n")

    def test_cases(self):
        cases = [
            ("all lines in order, right status", ["vm: one", "noise", "vm: two 2"], 33, "", []),
            ("lines out of order", ["vm: two 2", "vm: one"], 33, "", ["missing (out of order)"]),
            ("a missing line", ["vm: one"], 33, "", ["missing: ^vm: two"]),
            ("a FAIL line", ["vm: one", "FAIL: broken", "vm: two 2"], 33, "", ["printed: FAIL: broken"]),
            ("a forbidden line", ["vm: one", "vm: never", "vm: two 2"], 33, "", ["printed: vm: never"]),
            ("another exit status", ["vm: one", "vm: two 2"], 35, "", ["exit status 35"]),
            ("out of time", ["vm: one", "vm: two 2"], None, "the run took more than 60 s",
             ["the run took more"]),
        ]
        for name, lines, status, note, reasons in cases:
            with self.subTest(name):
                found = judge(self.RUN, Run(lines, status, note=note))
                self.assertEqual(len(found), len(reasons), found)
                for reason, text in zip(reasons, found):
                    self.assertIn(reason, text)

    def test_a_stop_scenario_needs_the_stop(self):
        run = scenario("image x.efi\nstop 0xA0896 2\n")
        self.assertEqual(judge(run, Run([], stop=(True, "seen"))), [])
        self.assertTrue(judge(run, Run([], status=0)))
        self.assertTrue(judge(run, Run([], stop=(False, "port 0x80 showed 07"))))


# Run by this test's own interpreter: a shim's start-up (a tenth of a second
# or more) would count against the boot's limit in the cases near it.
FAKE_QEMU = f"""#!{sys.executable}
import sys, time
boot, run, status = (float(value) for value in sys.argv[-4:-1])
print("BdsDxe: loading Boot0001", flush=True)
time.sleep(boot)
print("vm: harness started" if sys.argv[-1] == "vm" else "probe: round 1", flush=True)
time.sleep(run)
print("vm: done", flush=True)
sys.exit(int(status))
"""


class Clock(unittest.TestCase):
    """The firmware's boot and the run after the application starts are timed
    apart, each against its own limit, through the runner's own QEMU loop
    (a stand-in QEMU that prints and sleeps as told)."""

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.fake = os.path.join(self.work, "qemu")
        with open(self.fake, "w") as source:
            source.write(FAKE_QEMU)
        os.chmod(self.fake, 0o755)
        os.makedirs(os.path.join(self.work, "vm"))
        for name in (APP, "x.efi", "code.fd", "vars.fd"):
            open(os.path.join(self.work, name), "w").close()
        self.saved = qemu.QEMU
        qemu.QEMU = self.fake

    def tearDown(self):
        qemu.QEMU = self.saved
        shutil.rmtree(self.work)

    def test_limits(self):
        cases = [
            ("in time", 0.1, 0.1, "vm", "", None, 33),
            ("a slow boot", 3.5, 0.1, "vm", "", "the firmware's boot took more than 2 s", None),
            ("a slow run", 0.1, 3.5, "vm", "", "the run took more than 2 s", None),
            # A boot longer than the run's limit does not count against the run
            # (each well within its own limit, so that a loaded machine's slower
            # process start does not reach it).
            ("a long boot, a short run", 1.3, 1.0, "vm", "", None, 33),
            # A probe's first line ends the boot as the test application's does.
            ("a probe's long boot, short run", 1.3, 1.0, "probe", "", None, 33),
            # A run that must hang ends when its checks are met and it goes quiet.
            ("a stall within the run's limit", 0.1, 3.0, "vm",
             "stall 0.3\nexpect vm: harness started\n", STALLED, None),
        ]
        for name, boot, after, first, extra, note, status in cases:
            with self.subTest(name):
                run = scenario(f"image x.efi\nexit 33\nboot-limit 2\nrun-limit 2\n{extra}"
                               f"qemu {boot} {after} 33 {first}\n")
                result = run_qemu(run, self.work, (os.path.join(self.work, "code.fd"),
                                                   os.path.join(self.work, "vars.fd")),
                                  self.work)
                if note is None:
                    self.assertEqual((result.note, result.status), ("", status))
                    self.assertIn("vm: done", result.lines)
                    self.assertGreaterEqual(result.boot, boot)
                    self.assertGreaterEqual(result.after, after)
                else:
                    self.assertTrue(result.note.startswith(note), result.note)
                    self.assertNotIn("vm: done", result.lines)


def serial(report, messages=()):
    return (["vm: harness started"] + ["report: " + line if line else "report:" for line in report]
            + ["driver " + message for message in messages] + ["vm: done"])


class Report(unittest.TestCase):
    RUN = scenario("title a run\nabout one line about it\nimage x.efi\nexit 33\n")
    FIRMWARE = ("/usr/share/OVMF/OVMF_CODE.fd", "vars")
    MESSAGES = ["0x80000000: [TarqCfgPcdBufLibDxeConstructor] LocateProtocol: gEfiPcdProtocolGuid, "
                "Status: Not Found",
                "0x4000000000000: TarqS3LibPrivateData allocation",
                "0x4000000000000: TarqS3LibPrivateData allocation"]

    def report(self, lines, reasons=()):
        return build_report(self.RUN, Run(lines, 33), list(reasons), self.FIRMWARE,
                            "build/host/vm-runs/a-run.serial.log")

    def test_verdict_and_summary_first_nothing_wider_than_the_report(self):
        summary = ["Summary", "  platform        processor 0x00b00f00", SUMMARY_END]
        report = self.report(serial(summary + ["", "Details"] + ["  line"] * 300, self.MESSAGES),
                             ["missing: vm: " + "a long expected line " * 8])
        self.assertTrue(report[0].startswith("A run ("), report[0])
        self.assertTrue(report[1].startswith("FAIL"), report[1])
        self.assertLess(report.index(SUMMARY_END), FIRST_SCREEN)
        self.assertEqual([line for line in report if len(line) > REPORT_WIDTH], [])
        self.assertEqual(report_problems(report), [])

    def test_the_driver_s_names_are_tied_to_the_report_s_terms_once(self):
        report = self.report(serial([SUMMARY_END], self.MESSAGES))
        text = "\n".join(report)
        self.assertIn("gEfiPcdProtocolGuid: the PI PCD protocol", text)
        self.assertIn("TarqS3LibPrivateData: the S3 record (PCD 1636)", text)
        self.assertEqual(text.count("TarqS3LibPrivateData: "), 1)
        self.assertIn("  0x80000000 (configuration lookups)", report)
        self.assertEqual(text.count("0x4000000000000 (S3 library)"), 1)

    def test_a_probe_run_lists_its_lines_within_the_width(self):
        run = scenario("title a probe\napp vm/probe.efi\nexit 33\n")
        lines = ["probe: round 1: " + "a long line of the probe " * 6, "probe: done"]
        report = build_report(run, Run(lines, 33), [], self.FIRMWARE, "log")
        self.assertIn("  probe: done", report)
        self.assertFalse(any("driver's own messages" in line for line in report))
        self.assertEqual(report_problems(report), [])

    def test_layout_faults(self):
        long_summary = ["Summary"] + ["  line"] * 45 + [SUMMARY_END]
        cases = [
            ("a line wider than the report", [SUMMARY_END, "x" * 101], "101 columns"),
            ("a summary line wider than the first screen", ["x" * 81, SUMMARY_END],
             "81 columns wide (at most 80)"),
            ("a summary past the first screen", long_summary, "./board run's first screen of 40"),
        ]
        for name, lines, problem in cases:
            with self.subTest(name):
                problems = report_problems(self.report(serial(lines)))
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(problem, problems[0])


class ScenarioFormat(unittest.TestCase):
    def test_the_application_gets_its_keys_in_order_and_nothing_else(self):
        run = scenario("title a run\n# a comment\nimage x.efi\nexit 33\nhost-bus on\n"
                       "qemu -device e1000e\npcd 1638 0x6000\nexpect vm: done\n"
                       "  pcd   1610 0x100000  \nabsent bus-map\n")
        name = run.name
        self.assertEqual(run.settings_text(),
                         f"scenario {name}\nimage x.efi\nhost-bus on\npcd 1638 0x6000\n"
                         "pcd 1610 0x100000\nabsent bus-map\n")
        self.assertEqual(run.qemu, ["-device", "e1000e"])

    def test_refused_before_qemu_starts(self):
        cases = [
            ("an unknown key", "image x.efi\nexit 33\nbogus 1\n", "unknown key 'bogus'"),
            ("no image", "exit 33\n", "needs an image"),
            ("no exit, stop or stall", "image x.efi\n", "needs one of"),
            ("a condition without a value", "image x.efi\nexit 33\nwhen load expect x\n", "when:"),
            ("a status that is no number", "image x.efi\nexit three\n", "exit:"),
            ("a pattern that does not compile", "image x.efi\nexit 33\nmatch (\n", "match:"),
            ("a damaged text without its closing quote", 'image x.efi\nexit 33\ndamage "abc 1\n',
             "damage:"),
            ("a signature outside Secure Boot", "image x.efi\nexit 33\nsign on\n",
             "only under firmware ovmf-secure-boot"),
            ("a switch that is neither on nor off", "image x.fv\nexit 33\nrecompute-checksums yes\n",
             "recompute-checksums: on or off"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                with self.assertRaises(SystemExit) as refused:
                    scenario(text)
                self.assertIn(message, str(refused.exception))

    def test_runs_put_their_keys_on_top_and_when_lines_follow_them(self):
        path = None
        with tempfile.NamedTemporaryFile("w", suffix=".scenario", delete=False) as source:
            source.write("image x.efi\nexit 33\nhost-bus on\n"
                         "run plain  firmware ovmf\n"
                         "run volume firmware ovmf; load volume; image x.fv\n"
                         "run other  firmware u-boot; exit 35\n"
                         "when load=volume expect vm: dispatched\n"
                         "when firmware=u-boot stall 2\n"
                         "when firmware=u-boot exit 0\n"
                         "expect vm: done\n")
            path = source.name
        try:
            runs = {run.run: run for run in Scenario.all_runs(path)}
            with self.assertRaises(SystemExit) as refused:
                Scenario(path, "missing")
            self.assertIn("no run named", str(refused.exception))
        finally:
            os.unlink(path)
        name = runs["plain"].name
        self.assertEqual([run.label for run in runs.values()],
                         [f"{name}/plain", f"{name}/volume", f"{name}/other"])
        self.assertEqual(runs["plain"].checks, [("expect", "vm: done")])
        self.assertEqual(runs["volume"].checks, [("expect", "vm: dispatched"), ("expect", "vm: done")])
        self.assertEqual(runs["volume"].image, "x.fv")
        self.assertEqual(runs["volume"].settings_text(),
                         f"scenario {name}\nimage x.efi\nhost-bus on\nload volume\nimage x.fv\n")
        self.assertEqual((runs["plain"].firmware, runs["other"].firmware), ("ovmf", "u-boot"))
        # How a run ends: the last of exit, stop and stall; the run's own keys
        # come after the file's lines, its when lines among them.
        self.assertEqual((runs["plain"].exit, runs["plain"].stall), (33, None))
        self.assertEqual((runs["other"].exit, runs["other"].stall), (35, None))

    def test_the_disk_holds_the_signed_copies_damaged_after_signing(self):
        with tempfile.TemporaryDirectory() as build:
            files = {"vm/BoardVmHost.efi": b"app", "x.efi": b"image: an allocation",
                     "vm-signed/vm/BoardVmHost.efi": b"signed app",
                     "vm-signed/x.efi": b"image: an allocation, signed"}
            for name, data in files.items():
                os.makedirs(os.path.dirname(os.path.join(build, name)), exist_ok=True)
                with open(os.path.join(build, name), "wb") as target:
                    target.write(data)

            def disk(text):
                folder = os.path.join(build, "disk")
                shutil.rmtree(folder, ignore_errors=True)
                lay_out_disk(scenario(text), build, folder)
                with open(os.path.join(folder, "EFI", "BOOT", "BOOTX64.EFI"), "rb") as app, \
                        open(os.path.join(folder, "x.efi"), "rb") as image:
                    return app.read(), image.read()

            self.assertEqual(disk("image x.efi\nexit 33\ndamage 0 0x20\n"),
                             (b"app", b"Image: an allocation"))
            self.assertEqual(disk("firmware ovmf-secure-boot\nimage x.efi\nexit 33\n"),
                             (b"signed app", b"image: an allocation"))
            self.assertEqual(disk('firmware ovmf-secure-boot\nimage x.efi\nexit 33\nsign on\n'
                                  'damage "allocation" 0x20\n'),
                             (b"signed app", b"image: an Allocation, signed"))
            for text, count in (("nowhere", 0), ("n", 2)):
                with self.subTest(text):
                    with self.assertRaises(SystemExit) as refused:
                        disk(f'image x.efi\nexit 33\ndamage "{text}" 0x20\n')
                    self.assertIn(f"occurs {count} times", str(refused.exception))

    def test_a_stall_scenario_passes_only_when_the_run_stalled(self):
        run = scenario("image x.efi\nstall 3\nexpect vm: one\n")
        self.assertEqual(judge(run, Run(["vm: one"], note=STALLED)), [])
        self.assertIn("did not stall", judge(run, Run(["vm: one"], 33))[0])

    def test_every_scenario_of_the_tree_reads(self):
        for name in sorted(os.listdir(SCENARIOS)):
            if name.endswith(".scenario"):
                with self.subTest(name):
                    run = Scenario(os.path.join(SCENARIOS, name))
                    self.assertTrue(run.settings_text().startswith(f"scenario {run.name}\n"))


class DebuggerScript(unittest.TestCase):
    def test_symbols_found_through_the_loaded_image(self):
        with tempfile.TemporaryDirectory() as build:
            debugger = Debugger(build, "x.efi", build, "run")
            debugger.line("vm: something else")
            self.assertFalse(os.path.exists(debugger.script))
            with contextlib.redirect_stdout(io.StringIO()) as shown:
                debugger.line("vm: gdb: driver image at 0xdddd000, application at 0xdd00000, "
                              "waiting at 0xddf4000")
            self.assertIn("loaded at 0xdddd000", shown.getvalue())
            with open(debugger.script) as script:
                commands = script.read().splitlines()
        # gdb reads the image's debug directory at its load address and looks
        # for the debug copy it names in the build folder.
        self.assertIn(f"source {os.path.join(runner.HERE, 'gdb_symbols.py')}", commands)
        self.assertIn(f"board-symbols 0xdddd000 {os.path.abspath(build)}", commands)
        self.assertIn(f"board-symbols 0xdd00000 {os.path.abspath(build)}", commands)
        self.assertIn("set {unsigned int}0xddf4000 = 0", commands)
        self.assertTrue(any(line.startswith("board-connect 127.0.0.1:") for line in commands))


class Version(unittest.TestCase):
    def test_the_report_opens_with_the_version_of_the_firmware_file(self):
        text = "1.2.3-test".encode("utf-16-le") + b"\0\0"
        version = bytes([(6 + len(text)) & 0xFF, 0, 0, 0x14, 3, 0]) + text
        pe32 = bytes([8, 0, 0, 0x10, 0x4D, 0x5A, 0, 0])
        with tempfile.TemporaryDirectory() as build:
            with open(os.path.join(build, "x.ffs"), "wb") as ffs:
                ffs.write(bytes(24) + pe32 + version)
            for image in ("x.efi", "x.fv"):
                self.assertEqual(image_version(build, image), "1.2.3-test")
            self.assertIsNone(image_version(build, "other.efi"))
        report = build_report(Report.RUN, Run(["vm: done"], 33), [], Report.FIRMWARE, "log",
                              "1.2.3-test")
        self.assertEqual(report[0], "BoardPciInit 1.2.3-test (x.efi)")


if __name__ == "__main__":
    unittest.main()
