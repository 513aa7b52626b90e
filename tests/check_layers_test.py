#!/usr/bin/env python3
"""The layer check refuses what it is there to refuse: run on small trees of
the driver's folders, it names every include that runs up or sideways, reaches
another part's internals or leaves the freestanding headers, and every lower
header that names a higher part."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# The headers the trees below include, each in its part.
HEADERS = {
    "include/efi_types.h": "",
    "frame/services.h": '#include "efi_types.h"\n',
    "frame/timing/tsc.h": '#include "efi_types.h"\n',
    "devicepath/device_path.h": '#include "frame/services.h"\n',
    "devicepath/text_nodes.h": '#include "devicepath/device_path.h"\n',
    "s3save/s3_save_lib.h": '#include "efi_types.h"\n',
    "s3save/s3_shared.h": '#include "s3save/s3_save_lib.h"\n',
    "boardinit/board_pci_init.h": '#include "efi_types.h"\n',
    "boardinit/board_hooks.h": '#include "boardinit/board_pci_init.h"\n',
    "include/protocol/pci_io.h": '#include "efi_types.h"\n',
    "x64/cpu_instructions.h": '#include "efi_types.h"\n',
    "frame/processor.h": '#include "efi_types.h"\n',
    "testkit/uefi_print.h": "",
}


def check(files):
    """(exit status, refusal lines) of the check on HEADERS plus files."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**HEADERS, **files}.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        lines = [line for line in run.stdout.splitlines() if line.count(":") >= 3]
        return run.returncode, lines


class LayerCheck(unittest.TestCase):
    def test_the_headers_alone_pass(self):
        self.assertEqual(check({}), (0, []))

    def test_an_entry_point_in_frame_that_includes_the_parts_above_is_refused(self):
        status, lines = check({"frame/driver_entry.cpp": (
            '#include "boardinit/board_pci_init.h"\n'
            '#include "frame/services.h"\n'
            '#include "frame/timing/tsc.h"\n'
            '#include "s3save/s3_save_lib.h"\n')})
        self.assertEqual(status, 1)
        self.assertEqual(lines, [
            "frame/driver_entry.cpp:1: includes boardinit/board_pci_init.h: "
            "frame/ may not use boardinit/",
            "frame/driver_entry.cpp:3: includes frame/timing/tsc.h: frame/ may not use frame/timing/",
            "frame/driver_entry.cpp:4: includes s3save/s3_save_lib.h: frame/ may not use s3save/",
        ])

    def test_internals_sideways_and_library_headers_are_refused_public_headers_pass(self):
        status, lines = check({
            "driver/driver_entry.cpp": ('#include "boardinit/board_pci_init.h"\n'
                                        '#include "s3save/s3_save_lib.h"\n'
                                        '#include "s3save/s3_shared.h"\n'),
            "boardinit/slot_scan.cpp": ('#include "boardinit/board_hooks.h"\n'
                                        '#include "devicepath/device_path.h"\n'
                                        '#include "devicepath/text_nodes.h"\n'
                                        '#include "s3save/s3_save_lib.h"\n'
                                        '#include "missing.h"\n'
                                        '#include <stdint.h>\n'
                                        '#include <vector>\n'),
        })
        self.assertEqual(status, 1)
        self.assertEqual(lines, [
            "boardinit/slot_scan.cpp:3: includes devicepath/text_nodes.h: internal to devicepath/",
            "boardinit/slot_scan.cpp:4: includes s3save/s3_save_lib.h: "
            "boardinit/ may not use s3save/",
            "boardinit/slot_scan.cpp:5: includes missing.h: no such header in the checkout",
            "boardinit/slot_scan.cpp:7: includes vector: not a freestanding header of the compiler",
            "driver/driver_entry.cpp:3: includes s3save/s3_shared.h: internal to s3save/",
        ])

    def test_a_lower_header_that_names_a_higher_part_is_refused(self):
        status, lines = check({
            "frame/pool.h": "// Blocks of the text conversion (devicepath/text_to_path.cpp).\n",
            "frame/memory.h": "// Used by every part above the frame.\n",
            "devicepath/node_fields.h": "// Fields of frame/ blocks.\n",
        })
        self.assertEqual(status, 1)
        self.assertEqual(lines, [
            "frame/pool.h:1: names devicepath/: a header of frame/ names no part above it",
        ])

    def test_the_harness_includes_the_definitions_and_instructions_alone(self):
        status, lines = check({
            "vm/app/host.h": '#include "efi_types.h"\n',
            "vm/app/host.cpp": ('#include "host.h"\n'
                                '#include "protocol/pci_io.h"\n'
                                '#include "x64/cpu_instructions.h"\n'
                                '#include "testkit/uefi_print.h"\n'
                                '#include "frame/services.h"\n'
                                '#include "boardinit/board_pci_init.h"\n'
                                '#include "boardinit/board_hooks.h"\n'
                                '#include "missing.h"\n'),
            # The test-only image's processor identity is a source of frame/.
            "vm/qemu_processor_identity.cpp": ('#include "frame/processor.h"\n'
                                               '#include "boardinit/board_pci_init.h"\n'),
        })
        self.assertEqual(status, 1)
        self.assertEqual(lines, [
            "vm/qemu_processor_identity.cpp:2: includes boardinit/board_pci_init.h: "
            "frame/ may not use boardinit/",
            "vm/app/host.cpp:5: includes frame/services.h: the harness may not use frame/ "
            "(it reads the driver's interfaces in its own words)",
            "vm/app/host.cpp:6: includes boardinit/board_pci_init.h: the harness may not use "
            "boardinit/ (it reads the driver's interfaces in its own words)",
            "vm/app/host.cpp:7: includes boardinit/board_hooks.h: the harness may not use "
            "boardinit/ (it reads the driver's interfaces in its own words)",
            "vm/app/host.cpp:8: includes missing.h: no such header in the checkout",
        ])


if __name__ == "__main__":
    unittest.main()
