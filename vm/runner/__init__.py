"""The QEMU runner of the harness; vm/run_vm.py is its entry point.

Its parts, each a module of this package:
  scenario.py  the scenario format: a scenario file read into its runs
  keys.py      the one table of scenario keys (vm/scenario_keys.def)
  firmware.py  the firmwares QEMU boots, their machine arguments, signing
  disk.py      the FAT directory QEMU boots from
  qemu.py      one QEMU run: its command line, the serial lines as they come,
               its time limits
  stop.py      the assertion stop, recognised in QEMU's trace of port writes
  progress.py  the boot's milestones on one line
  debugger.py  a run that waits for gdb
  judge.py     the verdict on a run's lines and its end
  report.py    the readable report and the verdict with its layout judged
  text.py      text wrapped at the report's width
  main.py      the command line: which runs, several at once, the verdicts
"""

import os

# The harness's folder, vm/: the scenarios, the key table and the gdb script.
HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
