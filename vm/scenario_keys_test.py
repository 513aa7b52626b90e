#!/usr/bin/env python3
"""The one table of scenario keys (vm/scenario_keys.def): read by the runner
as the application compiles it, the runner's key sets taken from it, and
the scenario format of docs/harness.md listing its rows."""

import os
import re
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runner  # noqa: E402
from runner.keys import key_markdown, read_key_table  # noqa: E402
from run_vm_test import scenario  # noqa: E402


class ScenarioKeys(unittest.TestCase):
    def test_the_key_table_is_read_as_the_application_compiles_it(self):
        with tempfile.TemporaryDirectory() as folder:
            table = os.path.join(folder, "keys.def")

            def read(text):
                with open(table, "w", encoding="utf-8") as out:
                    out.write(text)
                return read_key_table(table)

            # Adjacent string literals are one description, escapes as C reads them.
            self.assertEqual(read('// SCENARIO_KEY("no", Runner, "", "") is a comment\n'
                                  'SCENARIO_KEY("a-key", App, "on|off",\n'
                                  '             "one \\"quoted\\" "\n'
                                  '             "\\\\vm-scenario.txt")\n'),
                             [("a-key", "App", "on|off", 'one "quoted" \\vm-scenario.txt')])
            for text in ('SCENARIO_KEY("a", Someone, "", "x")\n',
                         'SCENARIO_KEY("a", App, "", "x")\nSCENARIO_KEY("a", Runner, "", "y")\n',
                         'SCENARIO_KEY("a", App, "x")\n'):
                with self.subTest(text), self.assertRaises(SystemExit):
                    read(text)
        # The runner hands the application its keys and keeps its own.
        run = scenario("image x.efi\nexit 33\nhost-bus on\ntitle t\n")
        self.assertEqual(run.settings_text(), f"scenario {run.name}\nimage x.efi\nhost-bus on\n")
        with self.assertRaises(SystemExit):
            scenario("image x.efi\nexit 33\nno-such-key 1\n")

    def test_the_harness_document_lists_the_keys_of_the_table(self):
        with open(os.path.join(runner.HERE, "..", "docs", "harness.md"), encoding="utf-8") as doc:
            block = re.search(r"^<!-- figures scenario-keys:[^\n]*-->\n(.*?)^<!-- end of figures -->$",
                              doc.read(), re.M | re.S)
        self.assertIsNotNone(block, "docs/harness.md has no scenario-keys block")
        self.assertEqual(block.group(1).rstrip("\n"), key_markdown(),
                         "refresh docs/harness.md's scenario keys with ./board figures")


if __name__ == "__main__":
    unittest.main()
