#!/usr/bin/env python3
"""The command lines a user types: ./board's help and its refusals of unknown
commands, scenarios and fuzz targets and of sign's missing or extra arguments
(before anything is built), and bench_case's counts.

    command_line_test.py [--bench-case PATH]

./board runs from a copy of the script with the scenario and fuzz-target
files it names, and with cmake, ninja and QEMU replaced by stand-ins that
note that they were called: a refusal must leave no trace of a build."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_CASE = None
COMMANDS = ["run", "test", "build", "vm", "sign", "fuzz-smoke", "fuzz", "figures", "coverage",
            "mutate", "format", "ci", "help"]
DRIVER_DIRS = ["frame", "driver", "boardinit", "s3save", "devicepath"]


class Board(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="board-cli-")
        self.addCleanup(shutil.rmtree, self.work)
        self.checkout = os.path.join(self.work, "checkout")
        os.makedirs(os.path.join(self.checkout, "fuzz"))
        shutil.copy(os.path.join(ROOT, "board"), self.checkout)
        shutil.copytree(os.path.join(ROOT, "vm", "scenarios"),
                        os.path.join(self.checkout, "vm", "scenarios"))
        for name in os.listdir(os.path.join(ROOT, "fuzz")):
            if name.endswith("_fuzz.cpp"):
                open(os.path.join(self.checkout, "fuzz", name), "w").close()
        self.scenarios = sorted(name[:-len(".scenario")] for name in
                                os.listdir(os.path.join(ROOT, "vm", "scenarios")))
        self.targets = sorted(name[:-len(".cpp")] for name in os.listdir(os.path.join(ROOT, "fuzz"))
                              if name.endswith("_fuzz.cpp"))
        # The driver's sources, empty: the names the mutation sweep takes.
        self.sources = []
        for folder in DRIVER_DIRS:
            for directory, _, names in os.walk(os.path.join(ROOT, folder)):
                for name in names:
                    relative = os.path.relpath(os.path.join(directory, name), ROOT)
                    os.makedirs(os.path.join(self.checkout, os.path.dirname(relative)), exist_ok=True)
                    open(os.path.join(self.checkout, relative), "w").close()
                    self.sources.append(relative)
        # Stand-ins for the tools a build or a run would start.
        self.tools = os.path.join(self.work, "tools")
        self.called = os.path.join(self.work, "called")
        os.makedirs(self.tools)
        for tool in ("cmake", "ninja", "qemu-system-x86_64", "clang++", "valgrind", "python3"):
            path = os.path.join(self.tools, tool)
            with open(path, "w") as script:
                script.write(f"#!/bin/sh\necho {tool} >>'{self.called}'\nexit 1\n")
            os.chmod(path, 0o755)

    def board(self, *arguments):
        environment = dict(os.environ, PATH=self.tools + os.pathsep + os.environ["PATH"])
        return subprocess.run([os.path.join(self.checkout, "board"), *arguments], env=environment,
                              capture_output=True, text=True, timeout=60)

    def assertNothingBuilt(self):
        self.assertFalse(os.path.exists(self.called), "a build tool was started")
        self.assertFalse(os.path.exists(os.path.join(self.checkout, "build")), "build/ was made")

    def test_help(self):
        for spelling in ("help", "-h", "--help"):
            with self.subTest(spelling):
                done = self.board(spelling)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, "")
                self.assertTrue(done.stdout.startswith("usage: ./board COMMAND"), done.stdout)
                for command in COMMANDS:
                    self.assertRegex(done.stdout, rf"(?m)^  {command}( |$)")
                self.assertNotRegex(done.stdout, r"(?m)^\s*#")
                for name in self.scenarios + self.targets:
                    self.assertIn(name, done.stdout)
                self.assertEqual([line for line in done.stdout.splitlines() if len(line) > 100], [])
                self.assertNothingBuilt()

    def test_refusals(self):
        """(arguments, what stderr must say, names it must list)"""
        cases = [
            ((), "usage: ./board COMMAND", COMMANDS),
            (("nonsense",), "unknown command 'nonsense'", COMMANDS),
            (("vm", "nonexistent-scenario"), "unknown scenario 'nonexistent-scenario'", self.scenarios),
            (("vm", self.scenarios[0], "nonexistent-scenario"), "unknown scenario", self.scenarios),
            (("vm", "--bogus"), "unknown option '--bogus'", []),
            # A run a scenario does not have, refused with the runs it has.
            (("vm", "production/nosuch"), "board: unknown run 'production/nosuch'",
             ["production/file", "production/volume"]),
            (("fuzz", "bogus_target", "-runs=10"), "unknown fuzz target 'bogus_target'", self.targets),
            (("fuzz",), "fuzz needs a target", self.targets),
            (("run", "--bogus"), "unknown option '--bogus'", ["--gdb", "--debug-build"]),
            (("test", "extra"), "test takes no arguments", []),
            (("figures", "--bogus"), "unknown option '--bogus'", ["--check", "--times"]),
            (("figures", "--times", "--runs", "0"), "--runs needs a count", []),
            (("figures", "--times", "--bogus"), "unknown option '--bogus'", ["--runs N"]),
            (("coverage", "extra"), "coverage takes no arguments", []),
            (("format", "extra"), "format takes no arguments", []),
            (("mutate", "frame/no_such_source.cpp"), "unknown driver source 'frame/no_such_source.cpp'",
             DRIVER_DIRS + self.sources),
            (("mutate", "frame/memory.cpp", "tests/frame_services_test.cpp"),
             "unknown driver source 'tests/frame_services_test.cpp'", DRIVER_DIRS),
            (("mutate", "--bogus"), "unknown option '--bogus'", ["--jobs", "--list", "--survivors"]),
            (("mutate", "--jobs", "0"), "--jobs needs a number of workers", []),
            (("mutate", "--jobs"), "--jobs needs a number of workers", []),
            (("mutate", "frame/memory.cpp", "--jobs", "many"), "--jobs needs a number of workers", []),
            (("mutate", "include"), "unknown driver source 'include'", DRIVER_DIRS),
            (("sign",), "sign needs a key and its certificate", ["--key KEY --cert CERT"]),
            (("sign", "--cert", "c.pem"), "sign needs a key and its certificate", []),
            (("sign", "--key"), "--key needs a file name", []),
            (("sign", "--bogus"), "unknown option '--bogus'", ["--out FILE"]),
            (("sign", "--key", "k", "--cert", "c", "a.efi", "b.efi"), "one image at a time", []),
            (("sign", "--key", "absent.key", "--cert", "absent.pem"), "no file", ["absent.key"]),
        ]
        for arguments, message, names in cases:
            with self.subTest(" ".join(arguments) or "no command"):
                done = self.board(*arguments)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertIn(message, done.stderr)
                for name in names:
                    self.assertIn(name, done.stderr)
                self.assertNothingBuilt()


class Runner(unittest.TestCase):
    def test_a_listing_into_a_pipe_that_closes_early_ends_quietly(self):
        # As `python3 vm/run_vm.py --list | head -0` does: the reader has gone
        # before the listing is written.
        listing = subprocess.Popen([sys.executable, os.path.join(ROOT, "vm", "run_vm.py"), "--list"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        listing.stdout.close()
        _, errors = listing.communicate(timeout=60)
        self.assertEqual(errors, b"")


@unittest.skipIf("--bench-case" not in sys.argv, "bench_case not built")
class BenchCase(unittest.TestCase):
    def bench_case(self, *arguments):
        return subprocess.run([BENCH_CASE, *arguments], capture_output=True, text=True, timeout=60)

    def test_counts_that_are_refused(self):
        for count in ["-5", "0", "99999999999999999999", "18446744073709551616", "12abc", "",
                      " 12", "+3", "0x10", "1e3"]:
            with self.subTest(repr(count)):
                done = self.bench_case("DriverEntry", count)
                self.assertEqual(done.returncode, 2, done.stdout)
                self.assertEqual(done.stdout, "")
                self.assertIn("CALLS must be a whole number from 1 to 18446744073709551615", done.stderr)

    def test_a_count_that_is_taken(self):
        done = self.bench_case("DriverEntry", "3")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"^case=DriverEntry calls=3 ")

    def test_an_unknown_case(self):
        done = self.bench_case("NoSuchCase", "3")
        self.assertEqual(done.returncode, 2)
        self.assertIn("no case named NoSuchCase", done.stderr)

    def test_list_has_headed_columns(self):
        done = self.bench_case("--list")
        self.assertEqual(done.returncode, 0, done.stderr)
        heading, *rows = done.stdout.splitlines()
        self.assertRegex(heading, r"^case +calls \(the cost script's count\)$")
        self.assertTrue(rows)
        for row in rows:
            self.assertRegex(row, r"^\S+ +[1-9][0-9]*$")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench-case")
    known, rest = parser.parse_known_args()
    BENCH_CASE = known.bench_case
    unittest.main(argv=[sys.argv[0]] + rest)
