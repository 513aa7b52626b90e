#!/usr/bin/env python3
"""The build's gathering of the keyword rows (tools/node_keywords.cmake): run
on small trees of builder families, it orders the rows of every family by
their places, and refuses a row it cannot read and two rows of one place or
one keyword."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "node_keywords.cmake")
CMAKE = shutil.which("cmake") or "cmake"


def gather(families):
    """(exit status, output text or None, messages) for the family sources."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "devicepath"))
        for name, text in families.items():
            with open(os.path.join(root, "devicepath", name), "w", encoding="utf-8") as out:
                out.write(text)
        output = os.path.join(root, "rows.inc")
        run = subprocess.run([CMAKE, f"-DSOURCE_DIR={root}", f"-DOUTPUT={output}", "-P", SCRIPT],
                             capture_output=True, text=True)
        text = None
        if os.path.exists(output):
            with open(output, encoding="utf-8") as made:
                text = made.read()
        return run.returncode, text, run.stdout + run.stderr


class NodeKeywordRows(unittest.TestCase):
    def test_rows_of_every_family_in_the_order_of_their_places(self):
        status, text, _ = gather({
            "b_builders.cpp": ('// NODE_KEYWORD(5, "Comment", CommentFromText) is no row\n'
                               'NODE_KEYWORD(30, "Pci", PciFromText)\n'
                               'NODE_KEYWORD(5, "Path", PathFromText)\n'),
            "a_builders.cpp": 'NODE_KEYWORD(100, "Wi-Fi", WiFiFromText)\nNODE_KEYWORD(20, "Acpi", AcpiFromText)\n',
        })
        self.assertEqual(status, 0)
        self.assertEqual(re.findall(r'\{u"([^"]+)", (\w+)\}', text),
                         [("Path", "PathFromText"), ("Acpi", "AcpiFromText"), ("Pci", "PciFromText"),
                          ("Wi-Fi", "WiFiFromText")])
        self.assertIn("EFI_DEVICE_PATH_PROTOCOL *WiFiFromText(CHAR16 *ParamText);", text)

    def test_rows_it_cannot_take_fail_the_build(self):
        for rows, message in (
                ('NODE_KEYWORD(10, "Pci", PciFromText)\nNODE_KEYWORD(10, "Acpi", AcpiFromText)\n',
                 'place 10 of "Acpi" is taken by another row'),
                ('NODE_KEYWORD(10, "Pci", PciFromText)\nNODE_KEYWORD(20, "Pci", PciFromText)\n',
                 '"Pci" has a row already'),
                ('NODE_KEYWORD(10, "Pci", PciFromText);\n', "not a keyword row"),
                ('NODE_KEYWORD(0x10, "Pci", PciFromText)\n', "not a keyword row"),
                ('NODE_KEYWORD(10, Pci, PciFromText)\n', "not a keyword row"),
                ("// no rows at all\n", "no keyword rows"),
        ):
            with self.subTest(rows):
                status, text, messages = gather({"x_builders.cpp": rows})
                self.assertNotEqual(status, 0)
                self.assertIsNone(text)
                self.assertIn(message, " ".join(messages.split()))


if __name__ == "__main__":
    unittest.main()
