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

A scenario is a text file, vm/scenarios/NAME.scenario; NAME is how it is
run and reported. One "key value" line each; blank lines and lines whose
first character (after spaces) is '#' are ignored. A key may come again
where it says "(repeats)"; a single-valued key given twice takes the last.
Unknown keys are refused before QEMU starts.

A scenario runs once, or once per "run" line: each run is the scenario's
keys with the run's own keys on top, and "when" lines whose condition holds
for the run. Runs go under NAME/RUN in reports and on the command line
("./board vm production" runs every run of production, "production/u-boot"
one of them); several QEMU runs go at once (--jobs).

Time limits. Every run has two clocks: the firmware's boot, from QEMU's
start until the application's first line ("vm: harness started", or a
probe application's first "probe: " line), against boot-limit; and the run
after it, until QEMU ends (or the runner ends it at a stop or a stall),
against run-limit. A run that should hang (stall) passes when it stops
making progress within its run-limit. --gdb lifts both limits.

The keys, who takes each (the runner itself, or the test application, to
which the runner hands its keys in the scenario's order in \\vm-scenario.txt
on the application's volume, after a line "scenario NAME"; the application
refuses a key it does not know) and what each does are the rows of
vm/scenario_keys.def, which the application compiles in; --help lists them.
Record tags: BB:DD.F for the VM's PCI functions (bus, device, function in
hex), rootN for the root bridge whose device path begins PciRoot(0xN).

A new key is a row of vm/scenario_keys.def, the code that acts on it
(Scenario.read below, or the application's source that reads the setting)
and a scenario that uses it.
"""

import argparse
import ast
import concurrent.futures
import os
import signal
import socket
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = os.path.join(HERE, "scenarios")
APP = os.path.join("vm", "BoardVmHost.efi")  # the test application, in the build directory
# Seconds a run may take: the firmware's boot until the application's first
# line (the VM's own work, option ROMs included), then the run after it.
BOOT_LIMIT = 90
RUN_LIMIT = 60
# The application's first line: the test application's, or a probe's.
APP_STARTED = re.compile(r"^(vm: harness started$|probe: )")

FIRMWARE_CANDIDATES = [
    ("/usr/share/OVMF/OVMF_CODE.fd", "/usr/share/OVMF/OVMF_VARS.fd"),
    ("/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"),
]
UBOOT_ROM = "/usr/lib/u-boot/qemu-x86_64/u-boot.rom"
# The variable store beside the 4 MiB code images the flash images are made
# from (Secure Boot off in it).
FLASH_VARS = os.environ.get("BOARD_OVMF_VARS_4M", "/usr/share/OVMF/OVMF_VARS_4M.fd")
# The VM firmware's Secure Boot build: its code, a variable store with Secure
# Boot on whose db trusts the certificate, and the certificate's private key,
# protected by a pass phrase (the package's published test key; the phrase is
# a setting: BOARD_SECURE_BOOT_PASSPHRASE).
SECURE_BOOT_FILES = ("/usr/share/OVMF/OVMF_CODE_4M.secboot.fd",
                     "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd",
                     "/usr/share/ovmf/PkKek-1-snakeoil.key", "/usr/share/ovmf/PkKek-1-snakeoil.pem")
SECURE_BOOT_PASSPHRASE = "snakeoil"
# The Debian package that brings each firmware.
FIRMWARE_PACKAGES = {"ovmf": "ovmf", "ovmf-secure-boot": "ovmf", "u-boot": "u-boot-qemu"}
# Where the runner keeps the signed copies of the applications and images, in
# the build directory.
SIGNED = "vm-signed"

QEMU = "qemu-system-x86_64"
QEMU_BASE = [
    "-nodefaults", "-m", "256",
    # The emulated processor reports family 1Ah, extended model 0, package type 0.
    "-cpu", "EPYC-v1,family=26,model=0,stepping=0",
    "-display", "none", "-no-reboot", "-serial", "stdio",
    "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
]

ANSI = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]|\x1b[()][A-Za-z0-9]|\x1b[=>]")
PORT_WRITE = re.compile(r"memory_region_ops_write\b.*?\baddr 0x([0-9a-fA-F]+) value 0x([0-9a-fA-F]+) size (\d+)")


# The keys of a scenario: (name, taker, arguments, description) of each row
# of vm/scenario_keys.def, in its order. A row is SCENARIO_KEY("name", Taker,
# "arguments", "description"), the description one or more string literals.
KEY_TABLE = os.path.join(HERE, "scenario_keys.def")
KEY_TAKERS = ("Runner", "App", "Written")
_LITERAL = r'"(?:[^"\\\n]|\\.)*"'
_KEY_ROW = re.compile(r'^SCENARIO_KEY\(\s*(%s),\s*(\w+),\s*(%s),\s*((?:%s\s*)+)\)\s*$'
                      % (_LITERAL, _LITERAL, _LITERAL), re.MULTILINE)


def read_key_table(path=KEY_TABLE):
    """The rows of the key table; a row it cannot read ends the runner."""
    with open(path, encoding="utf-8") as source:
        text = source.read()
    rows = []
    for match in _KEY_ROW.finditer(text):
        name, taker, arguments = ast.literal_eval(match.group(1)), match.group(2), \
            ast.literal_eval(match.group(3))
        about = "".join(ast.literal_eval(part) for part in re.findall(_LITERAL, match.group(4)))
        if taker not in KEY_TAKERS or name in (row[0] for row in rows):
            raise SystemExit(f"{path}: key '{name}': taker {taker}, or a second row")
        rows.append((name, taker, arguments, about))
    if len(rows) != len(re.findall(r"^SCENARIO_KEY\(", text, re.MULTILINE)):
        raise SystemExit(f"{path}: a SCENARIO_KEY row that is not (\"name\", Taker, "
                         "\"arguments\", \"description\")")
    return rows


SCENARIO_KEYS = read_key_table()
# Keys the runner reads itself, keys it hands to the test application, and
# lines it writes into \\vm-scenario.txt of its own.
RUNNER_KEYS = {row[0] for row in SCENARIO_KEYS if row[1] == "Runner"}
APP_KEYS = {row[0] for row in SCENARIO_KEYS if row[1] == "App"}
WRITTEN_KEYS = {row[0] for row in SCENARIO_KEYS if row[1] == "Written"}
KEY_HEADINGS = {"Runner": "Keys the runner reads:", "App": "Keys handed to the test application:",
                "Written": "Lines the runner writes for the application of its own:"}


def key_help(width=79):
    """The keys as --help lists them: each key and its arguments, then its
    description from column 30."""
    lines = []
    for taker in KEY_TAKERS:
        lines.append(KEY_HEADINGS[taker])
        for name, row_taker, arguments, about in SCENARIO_KEYS:
            if row_taker != taker:
                continue
            head = f"  {name} {arguments}"
            if len(head) <= 28:
                lines += wrap_text(about, f"{head:29}", " " * 29, width)
            else:
                lines += [head] + wrap_text(about, " " * 29, " " * 29, width)
    return "\n".join(lines)


def key_markdown(width=76):
    """The keys as the scenario format of docs/harness.md lists them."""
    lines = []
    for taker in KEY_TAKERS:
        lines += ([""] if lines else []) + [KEY_HEADINGS[taker], ""]
        for name, row_taker, arguments, about in SCENARIO_KEYS:
            if row_taker == taker:
                lines += wrap_text(f"`{name} {arguments}`: " + about.replace("<", "&lt;"), "- ",
                                   "  ", width)
    return "\n".join(lines)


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
        if key == "title":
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
        elif key in ("exit", "stop", "stall"):
            # How the run ends: the last of the three given counts.
            self.exit = self.stop = self.stall = None
            if key == "exit":
                self.exit = int(value, 0)
            elif key == "stop":
                code, rounds = value.split()
                self.stop = (int(code, 0), int(rounds))
            else:
                self.stall = float(value)
        elif key == "limit":
            self.limits.append(value)
        elif key == "damage":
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
        elif key == "boot-limit":
            self.boot_limit = float(value)
        elif key == "run-limit":
            self.run_limit = float(value)
        elif key == "expect":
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


def rotate_left64(value, bits):
    return ((value << bits) | (value >> (64 - bits))) & 0xFFFFFFFFFFFFFFFF


def stop_values(code, rounds):
    """The 32-bit values an assertion stop writes to port 0x80: the code, then
    in each round the low half of the stop pattern after each of six rotations
    by 8 bits (the round ends with the code itself)."""
    values = [code]
    pattern = (0xDEAD << 48) | (code << 16)
    for _ in range(rounds):
        for _ in range(6):
            pattern = rotate_left64(pattern, 8)
            values.append(pattern & 0xFFFFFFFF)
        pattern = rotate_left64(pattern, 16)
    return values


class StopWatch:
    """Follows QEMU's trace of port writes and recognises an assertion stop.

    Port 0x80 is byte-wide on q35: QEMU logs a 32-bit write there as four byte
    writes to ports 0x80 to 0x83, which are put back together here (a trace
    that logs the write whole serves as well). Writes before the 16-bit 0xDEAD
    on port 0xE0 are not the stop's and are passed over."""

    def __init__(self, code, rounds):
        self.expected = stop_values(code, rounds)
        self.seen = []
        self.armed = False  # 0xDEAD reached port 0xE0
        self.partial = None  # byte index -> byte of the port-0x80 write being put together
        self.verdict = None  # None while open, then (passed, text)

    def shown(self, values):
        return " ".join("%08X" % value for value in values)

    def feed(self, line):
        if self.verdict is not None:
            return
        found = PORT_WRITE.search(line)
        if not found:
            return
        address, value, size = int(found.group(1), 16), int(found.group(2), 16), int(found.group(3))
        if address == 0xE0:
            if self.armed:
                self.verdict = (False, "port 0xE0 written again after 0xDEAD (0x%x)" % value)
            elif value == 0xDEAD and size == 2:
                self.armed = True
            return
        if not self.armed or not 0x80 <= address <= 0x83:
            return
        offset = address - 0x80
        if offset == 0:
            if self.partial is not None:
                self.verdict = (False, "a write to port 0x80 narrower than 32 bits")
                return
            self.partial = {}
        elif self.partial is None:
            self.verdict = (False, "a write to port 0x%x outside a 32-bit write to port 0x80" % address)
            return
        for index in range(size):
            self.partial[offset + index] = (value >> (8 * index)) & 0xFF
        if len(self.partial) < 4:
            return
        whole = sum(self.partial[index] << (8 * index) for index in range(4))
        self.partial = None
        self.seen.append(whole)
        if whole != self.expected[len(self.seen) - 1]:
            self.verdict = (False, "port 0x80 showed %s, expected %s" % (
                self.shown(self.seen), self.shown(self.expected[:len(self.seen)])))
        elif len(self.seen) == len(self.expected):
            rounds = (len(self.expected) - 1) // 6
            self.verdict = (True, "0xDEAD on port 0xE0, then on port 0x80 %08X and %d rounds of %s "
                            "(low bytes %s)" % (
                                self.seen[0], rounds, self.shown(self.seen[1:7]),
                                " ".join("%02X" % (value & 0xFF) for value in self.seen[1:7])))


def find_ovmf():
    code = os.environ.get("BOARD_OVMF_CODE")
    variables = os.environ.get("BOARD_OVMF_VARS")
    if code and variables:
        return code, variables
    for code, variables in FIRMWARE_CANDIDATES:
        if os.path.exists(code) and os.path.exists(variables):
            return code, variables
    return None


def find_firmware(name):
    """The files of a firmware, or None when it is not installed."""
    if name == "ovmf":
        return find_ovmf()
    if name == "ovmf-secure-boot":
        return SECURE_BOOT_FILES if all(map(os.path.exists, SECURE_BOOT_FILES)) else None
    rom = os.environ.get("BOARD_UBOOT_ROM", UBOOT_ROM)
    return (rom,) if os.path.exists(rom) else None


def describe_firmware(scenario, files):
    if scenario.flash:
        return (f"the VM firmware with the driver in its flash, {scenario.flash} (q35"
                f"{', SMM' if scenario.flash_smm else ''})")
    if scenario.firmware == "ovmf":
        return f"the VM firmware {files[0]} (q35)"
    if scenario.firmware == "ovmf-secure-boot":
        return (f"the VM firmware's Secure Boot build {files[0]} (q35, SMM), Secure Boot on with "
                f"the db of {os.path.basename(files[1])}")
    return f"u-boot's UEFI {files[0]} (pc)"


def firmware_arguments(name, files, work, disk):
    """QEMU's machine, firmware and boot disk for a firmware."""
    if name in ("ovmf", "ovmf-secure-boot"):
        variables = os.path.join(work, "vars.fd")
        shutil.copy(files[1], variables)
        # The Secure Boot build keeps its variables in flash that only SMM may write.
        machine = (["-machine", "q35,smm=on,accel=tcg",
                    "-global", "driver=cfi.pflash01,property=secure,value=on"]
                   if name == "ovmf-secure-boot" else ["-machine", "q35,accel=tcg"])
        return machine + [
                "-drive", f"if=pflash,format=raw,readonly=on,file={files[0]}",
                "-drive", f"if=pflash,format=raw,file={variables}",
                "-drive", f"format=raw,file=fat:rw:{disk}"]
    # u-boot boots a removable-media loader from a virtio disk by itself; without
    # -nic none it tries the network first.
    return ["-machine", "pc,accel=tcg", "-bios", files[0], "-nic", "none",
            "-drive", f"if=virtio,format=raw,file=fat:rw:{disk}"]


def flash_arguments(scenario, build, work, disk):
    """QEMU's machine, firmware and disk for a code image with the driver in
    its flash; the SMM build needs SMM and the flash's secure access."""
    image, smm = scenario.flash, scenario.flash_smm
    variables = os.path.join(work, "vars.fd")
    shutil.copy(FLASH_VARS, variables)
    machine = ["-machine", "q35,accel=tcg" + (",smm=on" if smm else "")]
    secure = ["-global", "driver=cfi.pflash01,property=secure,value=on"] if smm else []
    return machine + secure + [
        "-drive", f"if=pflash,format=raw,readonly=on,file={os.path.join(build, image)}",
        "-drive", f"if=pflash,format=raw,file={variables}",
        "-drive", f"format=raw,file=fat:rw:{disk}"]


def signed_copy(build, name):
    """Where the runner keeps the signed copy of a file of the build directory."""
    return os.path.join(build, SIGNED, name)


def sign_files(build, scenarios, files):
    """Signs, once, every application and image the scenarios need signed
    (the boot application of every Secure Boot run, the image where a run
    says "sign on"), with the Secure Boot firmware's key through ./board sign,
    which decrypts the key only into a private file that it removes."""
    wanted = sorted({scenario.app for scenario in scenarios
                     if scenario.firmware == "ovmf-secure-boot"} |
                    {scenario.image for scenario in scenarios if scenario.sign})
    environment = dict(os.environ, BOARD_SIGN_PASSPHRASE=os.environ.get(
        "BOARD_SECURE_BOOT_PASSPHRASE", SECURE_BOOT_PASSPHRASE))
    for name in wanted:
        out = signed_copy(build, name)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        done = subprocess.run([os.path.join(os.path.dirname(HERE), "board"), "sign",
                               "--key", files[2], "--cert", files[3], "--out", os.path.abspath(out),
                               os.path.abspath(os.path.join(build, name))],
                              env=environment, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True)
        if done.returncode != 0:
            raise SystemExit(f"cannot sign {name} for the Secure Boot runs: "
                             f"{(done.stderr or done.stdout).strip()}")


def recompute_volume_checksums(volume):
    """A firmware volume's checksums computed anew in place: every file's
    header checksum (taken with the file checksum and the state at 0) and its
    data checksum (when its attributes ask for one), then the volume header's."""
    if len(volume) < 56 or volume[40:44] != b"_FVH":
        raise ValueError("not a firmware volume")
    header_length = int.from_bytes(volume[48:50], "little")
    erased = 0xFF if int.from_bytes(volume[44:48], "little") & 0x800 else 0x00
    at = header_length
    extension = int.from_bytes(volume[52:54], "little")  # the files follow an extended header
    if extension:
        at = (extension + int.from_bytes(volume[extension + 16:extension + 20], "little") + 7) & ~7
    while at + 24 <= len(volume) and any(byte != erased for byte in volume[at:at + 24]):
        size = int.from_bytes(volume[at + 20:at + 23], "little")
        if size < 24 or at + size > len(volume):
            raise ValueError(f"the file at 0x{at:x} does not fit the volume")
        header = bytearray(volume[at:at + 24])
        header[16] = header[17] = header[23] = 0
        volume[at + 16] = (0x100 - sum(header)) & 0xFF
        if volume[at + 19] & 0x40:
            volume[at + 17] = (0x100 - sum(volume[at + 24:at + size])) & 0xFF
        at = (at + size + 7) & ~7
    volume[50:52] = b"\0\0"
    words = sum(int.from_bytes(volume[index:index + 2], "little")
                for index in range(0, header_length, 2))
    volume[50:52] = ((0x10000 - words) & 0xFFFF).to_bytes(2, "little")


def lay_out_disk(scenario, build, disk, debugger=False):
    """The FAT directory QEMU boots: the application as the removable-media
    loader (signed under Secure Boot), the image (signed, damaged, its
    checksums made anew where the scenario says) and the settings."""
    os.makedirs(os.path.join(disk, "EFI", "BOOT"))
    app = (signed_copy(build, scenario.app) if scenario.firmware == "ovmf-secure-boot"
           else os.path.join(build, scenario.app))
    shutil.copy(app, os.path.join(disk, "EFI", "BOOT", "BOOTX64.EFI"))
    if scenario.image is not None:
        source_path = (signed_copy(build, scenario.image) if scenario.sign
                       else os.path.join(build, scenario.image))
        with open(source_path, "rb") as source:
            image = bytearray(source.read())
        for where, mask in scenario.damage:
            offset = where
            if isinstance(where, bytes):
                if image.count(where) != 1:
                    raise SystemExit(f"{scenario.label}: damage: \"{where.decode()}\" occurs "
                                     f"{image.count(where)} times in the image, not once")
                offset = image.find(where)
            if offset >= len(image):
                raise SystemExit(f"{scenario.label}: damage at 0x{offset:x} lies past the image")
            image[offset] ^= mask
        if scenario.recompute_checksums:
            try:
                recompute_volume_checksums(image)
            except ValueError as error:
                raise SystemExit(f"{scenario.label}: recompute-checksums: {error}")
        with open(os.path.join(disk, scenario.image), "wb") as copy:
            copy.write(image)
    with open(os.path.join(disk, "vm-scenario.txt"), "w", encoding="ascii") as settings:
        settings.write(scenario.settings_text())
        if debugger:
            settings.write("gdb on\n")


def log_name(scenario):
    return scenario.label.replace("/", ".")


def serial_log_path(log_dir, scenario):
    """Where a run's serial lines are kept."""
    return os.path.join(log_dir, f"{log_name(scenario)}.serial.log")


def clean(raw):
    return ANSI.sub("", raw.decode("latin-1")).replace("\r", "").rstrip()


def last_line(path):
    with open(path, encoding="utf-8", errors="replace") as log:
        lines = [line.strip() for line in log if line.strip()]
    return lines[-1] if lines else "(nothing on its error output)"


def reader(stream, sink):
    for raw in iter(stream.readline, b""):
        sink.put(raw)
    sink.put(None)


STALLED = "stalled"


class Progress:
    """The boot as the serial console shows it, on one line: the time since
    QEMU started at which the firmware wrote to the console, the test
    application ran, the driver started and the run ended. On a terminal the
    line is redrawn every half second with the time so far and what the run
    waits for; elsewhere (a pipe, a log) each milestone is appended as it
    comes. finish() ends the line."""

    MILESTONES = [
        (re.compile(r""), "console", "the firmware's console"),
        (APP_STARTED, "application", "the test application"),
        (re.compile(r"^vm: starting the driver$"), "driver", "the driver"),
        (re.compile(r"^vm: (done|run abandoned)"), "end", "the end of the run"),
    ]
    LEAD = "boot: "

    def __init__(self, began, out=None):
        self.began = began
        self.out = out or sys.stdout
        self.tty = self.out.isatty()
        self.seen = []  # "name 4.3 s"
        self.lock = threading.Lock()
        self.done = threading.Event()
        if self.tty:
            self.ticker = threading.Thread(target=self.tick, daemon=True)
            self.ticker.start()
        else:
            self.out.write(self.LEAD.rstrip())
            self.out.flush()

    def text(self):
        shown = ", ".join(self.seen)
        if len(self.seen) < len(self.MILESTONES):
            waiting = f"{time.monotonic() - self.began:.0f} s, waiting for " \
                      f"{self.MILESTONES[len(self.seen)][2]}"
            shown = f"{shown}; {waiting}" if shown else waiting
        return self.LEAD + shown

    def tick(self):
        while not self.done.wait(0.5):
            with self.lock:
                if not self.done.is_set():
                    self.out.write("\r\033[K" + self.text()[:79])
                    self.out.flush()

    def line(self, text):
        with self.lock:
            if len(self.seen) < len(self.MILESTONES) and \
                    self.MILESTONES[len(self.seen)][0].search(text):
                piece = f"{self.MILESTONES[len(self.seen)][1]} {time.monotonic() - self.began:.1f} s"
                self.seen.append(piece)
                if not self.tty:
                    self.out.write((" " if len(self.seen) == 1 else ", ") + piece)
                    self.out.flush()

    def finish(self):
        with self.lock:
            self.done.set()
            if self.tty:
                self.out.write("\r\033[K" + self.LEAD + (", ".join(self.seen) or "no console output")
                               + "\n")
            else:
                self.out.write("\n" if self.seen else " no console output\n")
            self.out.flush()


class Debugger:
    """A run that waits for gdb: QEMU serves gdb on a local port, the test
    application stops between LoadImage and StartImage and prints the driver's
    and its own load addresses and the word it waits on; this writes the gdb
    commands that load both images' symbols there (vm/gdb_symbols.py finds
    each debug copy through the CodeView entry of the loaded image's debug
    directory, and walks the stack through their unwind tables) and release
    the wait. Interactive (--gdb), it says how to start gdb; with batch
    commands (a scenario's gdb-command lines), it starts gdb itself, on a
    port of its own, and keeps gdb's output."""

    WAITING = re.compile(r"^vm: gdb: driver image at (0x[0-9a-fA-F]+), application at (0x[0-9a-fA-F]+), "
                         r"waiting at (0x[0-9a-fA-F]+)$")

    def __init__(self, build, image, log_dir, name, batch=()):
        self.batch = list(batch)
        self.interactive = not self.batch
        self.port = int(os.environ.get("BOARD_GDB_PORT", "1234")) if self.interactive else free_port()
        self.build = os.path.abspath(build)
        self.script = os.path.join(log_dir, name + ".gdb")
        self.log = os.path.join(log_dir, name + ".gdb.log")
        self.process = None

    def qemu(self):
        return ["-gdb", f"tcp:127.0.0.1:{self.port}"]

    def line(self, text):
        found = self.WAITING.match(text)
        if not found:
            return
        base, application, wait = (int(found.group(index), 16) for index in (1, 2, 3))
        with open(self.script, "w", encoding="ascii") as script:
            script.write(f"# One run's: the driver at 0x{base:x}, the test application waiting.\n"
                         "set pagination off\n"
                         f"source {os.path.join(HERE, 'gdb_symbols.py')}\n"
                         f"board-connect 127.0.0.1:{self.port}\n"
                         f"board-symbols 0x{base:x} {self.build}\n"
                         f"board-symbols 0x{application:x} {self.build}\n"
                         f"set {{unsigned int}}0x{wait:x} = 0\n")
        if self.interactive:
            print(f"gdb: the driver is loaded at 0x{base:x} and waits for gdb on port {self.port};\n"
                  f"gdb: in another terminal: gdb -q -x {self.script} -ex 'break DeviceHookDispatch' "
                  "-ex continue", flush=True)
            return
        command = ["gdb", "-q", "-nx", "-batch", "-x", self.script]
        for step in self.batch + ["detach"]:
            command += ["-ex", step]
        with open(self.log, "w", encoding="utf-8") as log:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT)

    def output(self):
        """gdb's lines once it has finished (batch mode); [] when it never ran."""
        if self.process is None:
            return []
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        with open(self.log, encoding="utf-8", errors="replace") as log:
            return log.read().splitlines()


def free_port():
    """A TCP port of the loopback nobody listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Run:
    """What one QEMU run showed: the serial lines, QEMU's exit status (None
    when the runner ended it), the stop verdict (None when no stop was
    watched or none was seen), a note on how it ended early (STALLED for a
    stall), and the seconds of the firmware's boot (until the application's
    first line) and of the run after it."""

    def __init__(self, lines, status=None, stop=None, note="", boot=0.0, after=0.0):
        self.lines = lines
        self.status = status
        self.stop = stop
        self.note = note
        self.boot = boot
        self.after = after


def run_qemu(scenario, build, firmware, log_dir, watchers=(), debugger=None):
    """One QEMU run, within the scenario's time limits (none while a debugger
    is awaited). Each watcher's line() sees every serial line as it arrives."""
    work = tempfile.mkdtemp(prefix="board-vm-")
    try:
        disk = os.path.join(work, "disk")
        lay_out_disk(scenario, build, disk, debugger is not None)
        machine = (flash_arguments(scenario, build, work, disk) if scenario.flash else
                   firmware_arguments(scenario.firmware, firmware, work, disk))
        command = ([QEMU] + QEMU_BASE + machine +
                   scenario.qemu + (debugger.qemu() if debugger else []))
        watchers = list(watchers) + ([debugger] if debugger else [])
        watch = None
        trace = None
        if scenario.stop:
            watch = StopWatch(*scenario.stop)
            trace = os.path.join(work, "trace.fifo")
            os.mkfifo(trace)
            command += ["-d", "trace:memory_region_ops_write", "-D", trace]

        serial_log = open(serial_log_path(log_dir, scenario), "w", encoding="utf-8")
        qemu_log_path = os.path.join(log_dir, f"{log_name(scenario)}.qemu.log")
        qemu_log = open(qemu_log_path, "w", encoding="utf-8")
        qemu_log.write(" ".join(command) + "\n")
        qemu_log.flush()
        began = time.monotonic()
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=qemu_log)
        serial = queue.Queue()
        threading.Thread(target=reader, args=(process.stdout, serial), daemon=True).start()
        traced = queue.Queue()
        if trace:
            def follow():
                with open(trace, "rb") as stream:
                    reader(stream, traced)
            threading.Thread(target=follow, daemon=True).start()

        lines = []
        note = ""
        started = None  # when the application printed its first line
        serial_open = True
        last_arrival = began
        checks_met = False

        def take(raw):
            nonlocal started
            line = clean(raw)
            lines.append(line)
            serial_log.write(line + "\n")
            if started is None and APP_STARTED.search(line):
                started = time.monotonic()
            for watcher in watchers:
                watcher.line(line)

        while True:
            arrived = False
            while True:
                try:
                    raw = serial.get_nowait()
                except queue.Empty:
                    break
                if raw is None:
                    serial_open = False
                    break
                take(raw)
                arrived = True
            now = time.monotonic()
            if arrived:
                last_arrival = now
                if scenario.stall is not None:
                    checks_met = all(found is not None for _, _, found in follow_checks(scenario, lines))
            while watch and watch.verdict is None:
                try:
                    raw = traced.get_nowait()
                except queue.Empty:
                    break
                if raw is None:
                    break
                watch.feed(raw.decode("latin-1"))
            if watch and watch.verdict is not None:
                note = "the runner ended QEMU after the stop"
                break
            if process.poll() is not None and not serial_open:
                break
            if checks_met and now - last_arrival > scenario.stall:
                note = STALLED
                break
            timed = debugger is None or not debugger.interactive
            if timed and started is None and now - began > scenario.boot_limit:
                note = (f"the firmware's boot took more than {scenario.boot_limit:g} s "
                        "(the application had not started)")
                break
            if timed and started is not None and now - started > scenario.run_limit:
                note = (f"the run took more than {scenario.run_limit:g} s after the application "
                        "started")
                break
            time.sleep(0.02)
        status = process.poll()
        if status is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        # What the serial port still held.
        while True:
            try:
                raw = serial.get(timeout=0.5)
            except queue.Empty:
                break
            if raw is None:
                break
            take(raw)
        ended = time.monotonic()
        process.stdout.close()
        serial_log.close()
        qemu_log.close()
        boot = (started if started is not None else ended) - began
        after = (last_arrival if note == STALLED else ended) - started if started is not None else 0.0
        if started is None and status not in (None, 0) and not note:
            note = (f"QEMU ended with status {status} before the application started: " +
                    last_line(qemu_log_path))
        run = Run(lines, status, watch.verdict if watch else None, note, boot, after)
        run.gdb = debugger.output() if debugger else []
        return run
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_text(kind, check):
    return check if kind == "expect" else "match " + check.pattern


def meets(kind, check, line):
    """Whether a serial line meets a check: the whole line (expect) or the pattern (match)."""
    return line == check if kind == "expect" else check.search(line) is not None


def follow_checks(scenario, lines):
    """Each check with the index of the line that met it, or None: every check
    must be met after the line that met the one before it."""
    met = []
    at = 0
    for kind, check in scenario.checks:
        found = None
        for index in range(at, len(lines)):
            if meets(kind, check, lines[index]):
                found = index
                break
        met.append((kind, check, found))
        if found is not None:
            at = found + 1
    return met


def judge(scenario, run):
    """Returns the list of reasons the run failed (empty: passed)."""
    reasons = []
    lines = run.lines
    for kind, check, found in follow_checks(scenario, lines):
        if found is None:
            later = any(meets(kind, check, line) for line in lines)
            text = check if kind == "expect" else check.pattern
            reasons.append(f"missing{' (out of order)' if later else ''}: {text}")
    for pattern in scenario.forbid:
        for line in lines:
            if pattern.search(line):
                reasons.append(f"printed: {line}")
    if scenario.stop:
        if run.stop is None:
            reasons.append(f"no assertion stop seen ({run.note or 'QEMU ended first'})")
        elif not run.stop[0]:
            reasons.append(run.stop[1])
    elif scenario.stall is not None:
        if run.note != STALLED:
            reasons.append(f"did not stall ({run.note or f'QEMU exit status {run.status}'})")
    elif run.note:
        reasons.append(run.note)
    elif run.status != scenario.exit:
        reasons.append(f"QEMU exit status {run.status}, expected {scenario.exit}")
    reasons += judge_gdb(scenario, getattr(run, "gdb", []))
    return reasons


def judge_gdb(scenario, output):
    """The reasons gdb's output (batch mode) fails the scenario's gdb checks."""
    reasons = []
    at = 0
    for pattern in scenario.gdb_checks:
        found = next((index for index in range(at, len(output)) if pattern.search(output[index])), None)
        if found is None:
            reasons.append(f"missing in gdb's output: {pattern.pattern}")
        else:
            at = found + 1
    for pattern in scenario.gdb_forbid:
        reasons += [f"gdb printed: {line}" for line in output if pattern.search(line)]
    if scenario.gdb_commands and not output:
        reasons.append("gdb never ran (the application did not wait for it)")
    return reasons


# ---- The readable report ---------------------------------------------------------------
REPORT_WIDTH = 100
# ./board run's first screen: its lines before the report (two of the build,
# one of the boot, the verdict) and the report up to the end of its summary,
# within 40 lines of 80 columns.
FIRST_SCREEN = 40
FIRST_SCREEN_WIDTH = 80
LINES_BEFORE_REPORT = 4
SUMMARY_END = "(the details follow)"

# The driver's own names in its messages, and what the report calls them.
DRIVER_TERMS = [
    ("TarqCfgPcdBufLibDxeConstructor", "the start-up step that builds the configuration record"),
    ("gEfiPcdProtocolGuid", "the PI PCD protocol (13A3F0F6-264A-3EF0-F2E0-DEC512342F34)"),
    ("gPcdProtocolGuid", "the PCD protocol (11B34006-D85B-4D0A-A290-D5A571310EF7)"),
    ("TarqS3LibPrivateData", "the S3 record (PCD 1636)"),
    ("TarqS3LibTableHeader", "the S3 table (PCD 1637), sized by PCD 1638 (at least 0x4000)"),
    ("mS3ScriptLockEvent", "the event that notes ready-to-lock"),
    ("mCloseTableEvent", "the ready-to-boot event that closes the table"),
    ("TarqS3SaveCloseTableCallBack", "that event's callback: the S3 hand-over"),
]
DEBUG_LEVELS = {"0x80000000": "configuration lookups", "0x4000000000000": "S3 library"}


def application_report(lines):
    """The report lines the test application wrote."""
    return [line[len("report: "):] for line in lines if line.startswith("report: ") or line == "report:"]


def wrap_text(text, first, rest, width=REPORT_WIDTH):
    """Text after the prefix first, continued after rest, in lines of at most
    width columns, broken at spaces."""
    out = []
    words = text.split(" ")
    line = first
    fresh = True
    for word in words:
        candidate = line + ("" if fresh else " ") + word
        if len(candidate) > width and not fresh:
            out.append(line)
            line = rest + word
        else:
            line = candidate
        fresh = False
    out.append(line)
    return [piece[:width] for piece in out]


def driver_messages(lines):
    """The driver's messages by debug level, each of its names explained once."""
    out = []
    explained = set()
    level = None
    for line in lines:
        if not line.startswith("driver 0x"):
            continue
        found = re.match(r"driver (0x[0-9a-f]+): (.*)$", line)
        if not found:
            continue
        if found.group(1) != level:
            level = found.group(1)
            out.append(f"  {level} ({DEBUG_LEVELS.get(level, 'another level')})")
        out += wrap_text(found.group(2), "    ", "      ")
        terms = [f"{term}: {meaning}" for term, meaning in DRIVER_TERMS
                 if term in found.group(2) and term not in explained
                 and not (term == "gPcdProtocolGuid" and "gEfiPcdProtocolGuid" in found.group(2))]
        explained.update(term for term, _ in DRIVER_TERMS if term in found.group(2))
        if terms:
            out += wrap_text("; ".join(terms), "      = ", "        ")
    return out or ["  (none)"]


# QEMU's exit status from the application's write to the debug-exit port:
# the code written, shifted left by one, with bit 0 set.
EXIT_MEANINGS = {33: "the application's pass code", 35: "the application's fail code"}


def how_it_ended(scenario, run):
    if scenario.stop:
        return "the stop seen"
    if scenario.stall is not None:
        return "stalled as expected"
    meaning = EXIT_MEANINGS.get(run.status)
    return (f"QEMU ended with {meaning} ({run.status})" if meaning
            else f"QEMU's exit status {run.status}")


def image_version(build, image):
    """The version text of the driver a run starts: the version section of the
    firmware file built beside its image (NAME.ffs for NAME.efi or NAME.fv),
    or None."""
    if not image:
        return None
    try:
        with open(os.path.join(build, os.path.splitext(image)[0] + ".ffs"), "rb") as ffs:
            data = ffs.read()
    except OSError:
        return None
    at = 24  # the sections follow the file header, each on a 4-byte boundary
    while at + 4 <= len(data):
        size, kind = int.from_bytes(data[at:at + 3], "little"), data[at + 3]
        if size < 4:
            break
        if kind == 0x14:  # EFI_SECTION_VERSION: a build number, then UCS-2 text
            return data[at + 6:at + size].decode("utf-16-le", "replace").split("\0")[0]
        at = (at + size + 3) & ~3
    return None


def build_report(scenario, run, reasons, firmware, log, version=None):
    """The readable report: the driver's version, the verdict and the summary
    first, then the details."""
    timing = f"boot {run.boot:.1f} s, run {run.after:.1f} s"

    def wrap(text, first, rest):  # the head of the report is on the first screen
        return wrap_text(text, first, rest, FIRST_SCREEN_WIDTH)

    out = [f"BoardPciInit {version} ({scenario.image})"] if version else []
    out += wrap(f"{scenario.title[0].upper()}{scenario.title[1:]} ({scenario.label})", "", "  ")
    if reasons:
        out += wrap(f"FAIL ({timing}): {len(reasons)} problem{'s' if len(reasons) != 1 else ''}, "
                    "listed at the end", "", "  ")
    else:
        out += wrap(f"PASS ({timing}): every expected line in order, nothing forbidden, "
                    f"{how_it_ended(scenario, run)}", "", "  ")
    image = scenario.image
    if scenario.firmware == "ovmf-secure-boot" and image is not None:
        image += (" (signed for the db" if scenario.sign else " (unsigned") + (
            ", then changed" if scenario.damage else "") + (
            ", its checksums computed anew" if scenario.recompute_checksums else "") + ")"
    if scenario.app != APP:
        started = f"the probe application {scenario.app}"
    elif scenario.load() == "volume":
        started = f"{image} dispatched by the firmware's DXE services"
    elif scenario.load() == "flash":
        started = (f"{image} dispatched at boot from the VM firmware's flash, {scenario.flash} "
                   f"(q35{', SMM' if scenario.flash_smm else ''})")
    else:
        started = f"{image} loaded with LoadImage and StartImage"
    if scenario.load() != "flash":
        started += f"; {describe_firmware(scenario, firmware)}"
    out += wrap(started, "  ", "    ")
    for limit in scenario.limits:
        out += wrap(f"known limit of this firmware: {limit}", "  ", "    ")
    out += wrap(f"serial log {log}", "  ", "    ")
    for line in scenario.about:
        out += wrap(line, "  ", "    ")
    out.append("")
    report = application_report(run.lines)
    if report:
        out += report
    elif scenario.app == APP:
        out.append("(the run ended before the test application wrote its report; see the serial log)")
    else:
        out += ["The probe's lines"] + [piece for line in run.lines if line.startswith("probe: ")
                                        for piece in wrap(line, "  ", "    ")]
    if scenario.app == APP:
        out += ["", "The driver's own messages, by debug level (its names in the report's terms)"]
        out += driver_messages(run.lines)
    if reasons:
        out += ["", "Problems"] + [piece for reason in reasons for piece in wrap(reason, "  ", "    ")]
    return out


def report_problems(report):
    """What is wrong with the layout of a report: a line wider than the
    report, or a summary that does not end on the first screen."""
    problems = []
    screen = report.index(SUMMARY_END) + 1 if SUMMARY_END in report else 0
    for number, line in enumerate(report, 1):
        width = FIRST_SCREEN_WIDTH if number <= screen else REPORT_WIDTH
        if len(line) > width:
            problems.append(f"report line {number} is {len(line)} columns wide (at most {width}): "
                            f"{line[:60]}...")
    if any(line.startswith("report: ") for line in report):
        problems.append("the report holds raw report lines")
    room = FIRST_SCREEN - LINES_BEFORE_REPORT
    if screen > room:
        problems.append(f"the report's summary ends on line {screen}, past the {room} lines that "
                        f"./board run's first screen of {FIRST_SCREEN} leaves it")
    return problems


def verdict(scenario, run, firmware, log, version=None):
    """The reasons the run failed (empty: passed) and its report, whose
    layout is judged as well."""
    reasons = judge(scenario, run)
    report = build_report(scenario, run, reasons, firmware, log, version)
    layout = report_problems(report)
    if layout:
        reasons += layout
        report = build_report(scenario, run, reasons, firmware, log, version)
    return reasons, report


def say(text, indent=""):
    """A line of the runner's verdicts, wrapped at the report's width."""
    print("\n".join(wrap_text(text, indent, indent + "  ")))


def default_jobs():
    """Each QEMU run keeps one core busy: half the machine's cores, two to six."""
    return max(2, min(6, (os.cpu_count() or 2) // 2))


def main():
    # Output into a pipe that closes early (--list | head) ends the runner
    # quietly, as it would any command-line tool.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    parser = argparse.ArgumentParser(description="Run the driver in real UEFI firmware under QEMU.",
                                     epilog=key_help(),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/host", help="the build directory")
    parser.add_argument("--report", action="store_true", help="print the readable board report")
    parser.add_argument("--list", action="store_true", help="list the scenarios and their runs")
    parser.add_argument("--verbose", action="store_true",
                        help="list every check with the serial line that met it")
    parser.add_argument("--jobs", type=int, default=default_jobs(),
                        help="QEMU runs at once (default: %(default)s, half the cores, two to six)")
    parser.add_argument("--progress", action="store_true",
                        help="print the boot's milestones and the verdict before the report")
    parser.add_argument("--gdb", action="store_true",
                        help="serve gdb and wait for it before the driver starts (no time limit)")
    parser.add_argument("scenario", nargs="*",
                        help="scenarios (every run) or NAME/RUN to run (default: all)")
    arguments = parser.parse_args()

    scenarios = [run for name in sorted(os.listdir(SCENARIOS)) if name.endswith(".scenario")
                 for run in Scenario.all_runs(os.path.join(SCENARIOS, name))]
    if arguments.list:
        width = max(len(scenario.label) for scenario in scenarios)
        for scenario in scenarios:
            print("\n".join(wrap_text(f"{scenario.label:{width}}  [{scenario.firmware}] {scenario.title}",
                                  "", " " * (width + 2))))
        return 0
    if arguments.scenario:
        unknown = [name for name in arguments.scenario
                   if not any(name in (run.name, run.label) for run in scenarios)]
        if unknown:
            print("unknown scenario: " + ", ".join(unknown), file=sys.stderr)
            print("  valid: " + " ".join(sorted({run.name for run in scenarios} |
                                                {run.label for run in scenarios})), file=sys.stderr)
            return 2
        scenarios = [run for run in scenarios
                     if run.name in arguments.scenario or run.label in arguments.scenario]

    firmwares = {name: find_firmware(name) for name in sorted({run.firmware for run in scenarios})}
    missing = [FIRMWARE_PACKAGES[name] for name, files in firmwares.items() if files is None]
    if shutil.which(QEMU) is None:
        missing.insert(0, "qemu-system-x86")
    if missing:
        print(f"QEMU or a firmware is missing: install the Debian packages {' '.join(missing)} "
              f"(apt-get install {' '.join(missing)})", file=sys.stderr)
        return 2
    for needed in sorted({scenario.app for scenario in scenarios} |
                         {scenario.image for scenario in scenarios if scenario.image} |
                         {scenario.flash for scenario in scenarios if scenario.flash}):
        if not os.path.exists(os.path.join(arguments.build, needed)):
            print(f"missing {os.path.join(arguments.build, needed)}: build first (./board build)",
                  file=sys.stderr)
            return 2
    log_dir = os.path.join(arguments.build, "vm-runs")
    os.makedirs(log_dir, exist_ok=True)
    if any(scenario.firmware == "ovmf-secure-boot" for scenario in scenarios):
        sign_files(arguments.build, scenarios, firmwares["ovmf-secure-boot"])

    def one(scenario):
        watchers = []
        # Waiting for gdb, the debugger's own lines say what happens.
        progress = Progress(time.monotonic()) if arguments.progress and not arguments.gdb else None
        if progress:
            watchers.append(progress)
        elif arguments.progress:
            print(f"boot: QEMU started for {scenario.label}; the application will stop for gdb",
                  flush=True)
        debugger = None
        if arguments.gdb and scenario.image:
            debugger = Debugger(arguments.build, scenario.image, log_dir, log_name(scenario))
        elif scenario.gdb_commands:
            debugger = Debugger(arguments.build, scenario.image, log_dir, log_name(scenario),
                                scenario.gdb_commands)
        try:
            return run_qemu(scenario, arguments.build, firmwares[scenario.firmware], log_dir,
                            watchers, debugger)
        finally:
            if progress:
                progress.finish()

    jobs = max(1, arguments.jobs)
    began = time.monotonic()
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        # The runs that may take longest start first; the verdicts come in order.
        futures = {}
        for scenario in sorted(scenarios, key=lambda run: -(run.boot_limit + run.run_limit)):
            futures[scenario.label] = pool.submit(one, scenario)
        for scenario in scenarios:
            run = futures[scenario.label].result()
            firmware = firmwares[scenario.firmware]
            log = serial_log_path(log_dir, scenario)
            reasons, report = verdict(scenario, run, firmware, log,
                                      image_version(arguments.build, scenario.image))
            if arguments.progress:
                print(f"scenario: {scenario.label} {'FAILED' if reasons else 'passed'} "
                      f"in {run.boot + run.after:.1f} s; its report:")
            if arguments.report:
                print("\n".join(report))
                print()
            where = f"[{scenario.firmware}; boot {run.boot:.1f} s, run {run.after:.1f} s]"
            if reasons:
                failed += 1
                say(f"FAIL {scenario.label} {where}: {scenario.title}")
                for reason in reasons[:20]:
                    say(reason, "       ")
                if len(reasons) > 20:
                    say(f"... and {len(reasons) - 20} more", "       ")
                say(f"serial log: {log}", "       ")
            else:
                passed += 1
                detail = f"; {run.stop[1]}" if run.stop else ""
                detail += "; stalled as expected" if run.note == STALLED else ""
                say(f"PASS {scenario.label} {where}: {scenario.title}{detail}")
            for limit in scenario.limits:
                say(f"known limit of {scenario.firmware}: {limit}", "       ")
            if arguments.verbose:
                for kind, check, found in follow_checks(scenario, run.lines):
                    at = f"line {found + 1:4}" if found is not None else "MISSING  "
                    print(f"       {at} {check_text(kind, check)}")
            sys.stdout.flush()
    count = len(scenarios)
    print(f"vm: {count} run{'s' if count != 1 else ''} in {time.monotonic() - began:.0f} s"
          + (f", up to {min(jobs, count)} at once" if count > 1 else ""))
    print(f"vm: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
