#!/usr/bin/env python3
"""The mutation sweep's operators and keys (tools/mutate/mutants.py) on small
sources: which changes a function body gets and which code gets none, keys
that survive moved code, and listed keys that still name their mutant after a
rename and only then."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tools", "mutate"))
import mutants  # noqa: E402

SOURCE = """\
// A guard, a chain, a status and a call.
#include "x.h"
constexpr int Limit = 4;  // not in a function: no mutants
static_assert(Limit < 5);
EFI_STATUS Check(const UINT8 *Data, UINTN Size) {
  static_assert(sizeof(UINT8) == 1);
  if (Data == nullptr || Size < 2) {
    return EFI_INVALID_PARAMETER;
  }
  Copy<UINT8>(Data, Size);  /* a template call, brackets not compared */
  Total += Size;
  return EFI_SUCCESS;
}
"""


def changes(text, path="frame/x.cpp"):
    return {(m.operator, m.original, m.mutated) for m in mutants.mutants_of(path, text)}


class Operators(unittest.TestCase):
    def test_each_operator_on_a_function_body(self):
        guard = "if (Data == nullptr || Size < 2) {"
        expected = {
            ("equality", guard, "if (Data != nullptr || Size < 2) {"),
            ("boundary", guard, "if (Data == nullptr || Size <= 2) {"),
            ("logic", guard, "if (Data == nullptr && Size < 2) {"),
            ("drop", guard, "if (Size < 2) {"),
            ("drop", guard, "if (Data == nullptr) {"),
            ("constant", guard, "if (Data == nullptr || Size < 3) {"),
            ("constant", guard, "if (Data == nullptr || Size < 1) {"),
            ("status", "return EFI_INVALID_PARAMETER;", "return EFI_SUCCESS;"),
            ("status", "return EFI_SUCCESS;", "return EFI_UNSUPPORTED;"),
            ("remove", "Copy<UINT8>(Data, Size);", ""),
            ("remove", "Total += Size;", ""),
        }
        self.assertEqual(changes(SOURCE), expected)

    def test_keys_hold_no_line_numbers(self):
        moved = SOURCE.replace("EFI_STATUS Check", "\n\n\nVOID Other() {}\nEFI_STATUS Check")
        self.assertEqual({m.key for m in mutants.mutants_of("frame/x.cpp", SOURCE)},
                         {m.key for m in mutants.mutants_of("frame/x.cpp", moved)})

    def test_a_pair_that_recurs_is_counted(self):
        twice = SOURCE.replace("  Total += Size;\n", "  Total += Size;\n  Total += Size;\n")
        keys = [m.key for m in mutants.mutants_of("frame/x.cpp", twice) if m.operator == "remove"]
        self.assertIn("frame/x.cpp: `Total += Size;` => ``", keys)
        self.assertIn("frame/x.cpp: `Total += Size;` => `` #2", keys)


class ListedKeys(unittest.TestCase):
    def resolve(self, listed, text):
        return mutants.resolve_listed(listed, mutants.mutants_of("frame/x.cpp", text))

    def test_a_key_names_its_mutant_after_a_rename(self):
        key = "frame/x.cpp: `Total += Size;` => ``"
        renamed = SOURCE.replace("Total", "Sum")
        resolved, renames = self.resolve({key: "reason"}, renamed)
        self.assertEqual(resolved, {"frame/x.cpp: `Sum += Size;` => ``": key})
        self.assertEqual(renames, [(key, "frame/x.cpp: `Sum += Size;` => ``")])

    def test_a_changed_operator_or_an_ambiguous_match_names_none(self):
        key = "frame/x.cpp: `Total += Size;` => ``"
        self.assertEqual(self.resolve({key: "r"}, SOURCE.replace("Total +=", "Total -="))[0], {})
        twice = SOURCE.replace("  Total += Size;\n", "  Sum += Size;\n  Count += Size;\n")
        self.assertEqual(self.resolve({key: "r"}, twice)[0], {})


if __name__ == "__main__":
    unittest.main()
