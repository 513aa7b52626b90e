#!/usr/bin/env python3
"""What README.md states that the tree can check: the install line names the
packages CI installs, every ./board command is in the commands table, and the
figures check finds a changed count but lets times differ."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIGURES = os.path.join(ROOT, "tools", "readme_figures.py")


def readme():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as source:
        return source.read()


class Statements(unittest.TestCase):
    def test_install_line_names_the_packages_ci_installs(self):
        with open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8") as source:
            ci = re.search(r"packages=\(([^)]*)\)", source.read()).group(1).split()
        lines = re.findall(r"(?m)^    apt-get update && apt-get install -y (.+)$", readme())
        self.assertEqual(len(lines), 1, lines)
        self.assertEqual(sorted(lines[0].split()), sorted(ci))

    def test_ci_runs_the_test_command_and_what_board_ci_runs(self):
        with open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8") as source:
            ci = re.findall(r"(?m)^\./board (.+)$", source.read())
        self.assertEqual(ci[0], "test")
        self.assertRegex(readme(), r"`\./board test`")
        with open(os.path.join(ROOT, "board"), encoding="utf-8") as source:
            body = re.search(r"(?ms)^cmd_ci\(\) \{\n(.*?)^\}", source.read()).group(1)
        steps = [line.strip()[len("cmd_"):].replace("_", "-")
                 for line in body.splitlines() if line.strip().startswith("cmd_")]
        self.assertEqual(ci, steps)

    def test_every_command_is_in_the_commands_table(self):
        help_text = subprocess.run([os.path.join(ROOT, "board"), "help"], capture_output=True,
                                   text=True, check=True).stdout
        commands = re.findall(r"(?m)^  ([a-z][\w-]*)", help_text.split("\nScenarios", 1)[0])
        self.assertIn("run", commands)
        table = readme().split("## Commands", 1)[1].split("\n## ", 1)[0]
        for command in commands:
            if command != "help":
                self.assertRegex(table, rf"`\./board {command}( [^`]*)?`", command)


class FiguresCheck(unittest.TestCase):
    STATED = ("intro\n<!-- figures cost: made by a script -->\nCounted with c++ 12.\n\n"
              "| Case | Time per call | Driver instructions per call |\n|---|---:|---:|\n"
              "| `A` | 6.0 µs | 4,073 |\n| `B` | 1.3 µs | 424 |\n<!-- end of figures -->\nafter\n")

    def check(self, made, mode="--check"):
        with tempfile.TemporaryDirectory() as work:
            stated = os.path.join(work, "README.md")
            with open(stated, "w", encoding="utf-8") as target:
                target.write(self.STATED)
            block = os.path.join(work, "cost.md")
            with open(block, "w", encoding="utf-8") as target:
                target.write(made)
            done = subprocess.run([sys.executable, FIGURES, mode, stated, f"cost={block}"],
                                  capture_output=True, text=True)
            with open(stated, encoding="utf-8") as source:
                return done, source.read()

    def test_cases(self):
        same = self.STATED.split("-->\n", 1)[1].split("<!--", 1)[0]
        cases = [
            ("the same figures", same, 0),
            ("other times only", same.replace("6.0 µs", "–").replace("1.3 µs", "9.9 ms"), 0),
            ("a count changed", same.replace("4,073", "4,080"), 1),
            ("a case more", same + "| `C` | 1 µs | 5 |\n", 1),
            ("another compiler", same.replace("c++ 12", "c++ 13"), 1),
        ]
        for name, made, status in cases:
            with self.subTest(name):
                done, _ = self.check(made)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                if status:
                    self.assertIn("./board figures", done.stdout)

    def test_update_replaces_only_the_block(self):
        done, text = self.check("new table\n", "--update")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(text, "intro\n<!-- figures cost: made by a script -->\nnew table\n"
                               "<!-- end of figures -->\nafter\n")

    def test_a_block_the_readme_lacks(self):
        with tempfile.NamedTemporaryFile("w", suffix=".md") as stated:
            stated.write("no blocks\n")
            stated.flush()
            done = subprocess.run([sys.executable, FIGURES, "--check", stated.name, "size=/dev/null"],
                                  capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("no block", done.stderr)


if __name__ == "__main__":
    unittest.main()
