#!/usr/bin/env python3
"""Runs the driver image in real UEFI firmware under QEMU.

Each run of a scenario (vm/scenarios/*.scenario) is one QEMU boot: the
runner lays out a FAT directory with the test application as the boot
loader, the driver image and the scenario's settings, boots it with the
scenario's firmware (the VM firmware with read-only code and a temporary
copy of its variable store, or u-boot's UEFI), and judges the run from the
serial console and QEMU's exit status. A run passes only when every expected
line was printed, in order, no line starts with "FAIL: " or matches a
forbidden pattern, it ended as the scenario says (the exit status, the
assertion stop's port writes in QEMU's trace, or a stall) within its time
limits, and its readable report keeps its layout: no line over 100 columns,
the summary within the first 40 lines.

This file is the runner's entry point (python3 vm/run_vm.py --help); the
package vm/runner/ does the work, one module per part (its __init__.py
names them): the scenario format, the firmwares and the disk, one QEMU run,
the judgement, the report and the command line.
"""

import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from runner.main import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
