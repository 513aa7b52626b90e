"""The scenario format.

A scenario is a text file, vm/scenarios/NAME.scenario; NAME is how it is
run and reported. One "key value" line each; blank lines and lines whose
first character (after spaces) is '#' are ignored. A key may come again
where it says "(repeats)"; a single-valued key given twice takes the last.
Unknown keys are refused before QEMU starts; the keys are the rows of
vm/scenario_keys.def (keys.py).

A scenario runs once, or once per "run" line: each run is the scenario's
keys with the run's own keys on top, and "when" lines whose condition holds
for the run. Runs go under NAME/RUN in reports and on the command line
("./board vm production" runs every run of production, "production/u-boot"
one of them).

Record tags: BB:DD.F for the VM's PCI functions (bus, device, function in
hex), rootN for the root bridge whose device path begins PciRoot(0xN).

A new key is a row of vm/scenario_keys.def, the code that acts on it
(Scenario.read below, or the application's source that reads the setting)
and a scenario that uses it.
"""

import os
import re

from runner import HERE
from runner.keys import APP_KEYS, RUNNER_KEYS

SCENARIOS = os.path.join(HERE, "scenarios")
APP = os.path.join("vm", "BoardVmHost.efi")  # the test application, in the build directory
# Seconds a run may take: the firmware's boot until the application's first
# line (the VM's own work, option ROMs included), then the run after it.
BOOT_LIMIT = 90
RUN_LIMIT = 60
# The application's first line: the test application's, or a probe's.
APP_STARTED = re.compile(r"^(vm: harness started$|probe: )")
# The Debian package that brings each firmware.
FIRMWARE_PACKAGES = {"ovmf": "ovmf", "ovmf-secure-boot": "ovmf", "u-boot": "u-boot-qemu"}


def read_lines(path):
    """(key, value, where) of each line of a scenario file that is not blank or
    a comment."""
    lines = []
    with open(path, encoding="utf-8") as source:
        for number, raw in enumerate(source, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            key, _, value = line.strip().partition(" ")
            lines.append((key, value.strip(), f"{path}:{number}"))
    return lines


def run_lines(value, where):
    """The name of a run line and its keys, as scenario lines."""
    name, _, rest = value.partition(" ")
    if not name:
        raise SystemExit(f"{where}: run: needs a name")
    keys = []
    for part in rest.split(";"):
        key, _, setting = part.strip().partition(" ")
        if key:
            keys.append((key, setting.strip(), where))
    return name, keys


class Scenario:
    """One run of a scenario file: the file's keys, the run's keys on top."""

    def __init__(self, path, run=None):
        self.name = os.path.splitext(os.path.basename(path))[0]
        self.run = run
        self.label = self.name if run is None else f"{self.name}/{run}"
        self.title = self.name
        self.about = []
        self.image = None
        self.app = APP
        self.firmware = "ovmf"
        self.qemu = []
        self.exit = None
        self.stop = None  # (code, rounds)
        self.stall = None  # seconds
        self.limits = []
        self.damage = []  # (offset or text, mask)
        self.flash = None  # a file in the build directory
        self.flash_smm = False
        self.sign = False
        self.recompute_checksums = False
        self.boot_limit = BOOT_LIMIT
        self.run_limit = RUN_LIMIT
        self.checks = []  # ("expect" | "match", text or pattern)
        self.gdb_commands = []  # for gdb in batch mode
        self.gdb_checks = []  # patterns gdb's output must show, in order
        self.gdb_forbid = []
        self.forbid = [re.compile(r"^FAIL: ")]
        self.settings = []  # (key, value) for the application, in order
        lines = read_lines(path)
        runs = {}
        for key, value, where in lines:
            if key == "run":
                name, keys = run_lines(value, where)
                if name in runs:
                    raise SystemExit(f"{where}: a second run named '{name}'")
                runs[name] = keys
        self.runs = list(runs)
        if run is not None and run not in runs:
            raise SystemExit(f"{path}: no run named '{run}'")
        own = [line for line in lines if line[0] != "run"] + (runs[run] if run is not None else [])
        # The values conditions are read against: the last unconditioned line of each key.
        values = {"firmware": "ovmf", "load": "file"}
        values.update({key: value for key, value, _ in own if key != "when"})
        for key, value, where in own:
            if key == "when":
                condition, _, rest = value.partition(" ")
                wanted, equals, expected = condition.partition("=")
                key, _, value = rest.strip().partition(" ")
                if not equals or not key or key in ("when", "run"):
                    raise SystemExit(f"{where}: when: needs <key>=<value> and a key with its value")
                if values.get(wanted) != expected:
                    continue
                value = value.strip()
            self.apply(key, value, where)
        if self.app == APP and self.image is None:
            raise SystemExit(f"{path}: needs an image")
        if [self.exit, self.stop, self.stall].count(None) == 3:
            raise SystemExit(f"{path}: needs one of 'exit', 'stop' and 'stall'")
        if self.sign and self.firmware != "ovmf-secure-boot":
            raise SystemExit(f"{path}: sign: only under firmware ovmf-secure-boot, whose db trusts "
                             "the key")

    @staticmethod
    def all_runs(path):
        """Every run of a scenario file: one per run line, or the file alone."""
        base = Scenario(path)
        return [Scenario(path, run) for run in base.runs] if base.runs else [base]

    def apply(self, key, value, where):
        if key not in RUNNER_KEYS and key not in APP_KEYS:
            raise SystemExit(f"{where}: unknown key '{key}'")
        if key in APP_KEYS:
            self.settings.append((key, value))
        try:
            self.read(key, value)
        except (ValueError, re.error) as error:
            raise SystemExit(f"{where}: {key}: {error}")

    def read(self, key, value):
        """A runner key's value into the run; the application's keys have
        nothing to read here."""
        if key in ("exit", "stop", "stall"):
            self.read_end(key, value)
        elif key in ("damage", "sign", "recompute-checksums", "flash", "flash-smm"):
            self.read_image_key(key, value)
        elif key in ("expect", "match", "forbid", "gdb-command", "gdb-match", "gdb-forbid"):
            self.read_check(key, value)
        elif key == "title":
            self.title = value
        elif key == "about":
            self.about.append(value)
        elif key == "image":
            self.image = value
        elif key == "app":
            self.app = value
        elif key == "firmware":
            if value not in FIRMWARE_PACKAGES:
                raise ValueError(f"one of {', '.join(sorted(FIRMWARE_PACKAGES))}, not '{value}'")
            self.firmware = value
        elif key == "qemu":
            self.qemu += value.split()
        elif key == "limit":
            self.limits.append(value)
        elif key == "boot-limit":
            self.boot_limit = float(value)
        elif key == "run-limit":
            self.run_limit = float(value)

    def read_end(self, key, value):
        # How the run ends: the last of the three given counts.
        self.exit = self.stop = self.stall = None
        if key == "exit":
            self.exit = int(value, 0)
        elif key == "stop":
            code, rounds = value.split()
            self.stop = (int(code, 0), int(rounds))
        else:
            self.stall = float(value)

    def read_image_key(self, key, value):
        """What becomes of the image on the disk, and the flash a run boots."""
        if key == "damage":
            if value.startswith('"'):
                text, quote, mask = value[1:].partition('"')
                if not quote or not text:
                    raise ValueError("a text in double quotes, then the mask")
                self.damage.append((text.encode("ascii"), int(mask, 0)))
            else:
                offset, mask = value.split()
                self.damage.append((int(offset, 0), int(mask, 0)))
        elif key in ("sign", "recompute-checksums"):
            if value not in ("on", "off"):
                raise ValueError(f"on or off, not '{value}'")
            setattr(self, key.replace("-", "_"), value == "on")
        elif key == "flash":
            self.flash = value
        elif key == "flash-smm":
            if value not in ("on", "off"):
                raise ValueError(f"on or off, not '{value}'")
            self.flash_smm = value == "on"

    def read_check(self, key, value):
        """A line the serial console or gdb must show or must not."""
        if key == "expect":
            self.checks.append(("expect", value))
        elif key == "match":
            self.checks.append(("match", re.compile(value)))
        elif key == "forbid":
            self.forbid.append(re.compile(value))
        elif key == "gdb-command":
            self.gdb_commands.append(value)
        elif key == "gdb-match":
            self.gdb_checks.append(re.compile(value))
        elif key == "gdb-forbid":
            self.gdb_forbid.append(re.compile(value))

    def load(self):
        return dict(self.settings).get("load", "file")

    def settings_text(self):
        """What the application reads from \\vm-scenario.txt."""
        lines = [f"scenario {self.name}"] + [f"{key} {value}".rstrip() for key, value in self.settings]
        return "\n".join(lines) + "\n"
