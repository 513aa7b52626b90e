"""The readable report of a run: the driver's version, the verdict and the
summary first (within ./board run's first screen), then the details, the
driver's own messages in the report's terms and the problems; and the
verdict with the report's layout judged as well.
"""

import os
import re

from runner.firmware import describe_firmware
from runner.judge import judge
from runner.scenario import APP
from runner.text import REPORT_WIDTH, wrap_text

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
