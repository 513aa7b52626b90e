"""The runner's command line: which runs, several QEMU runs at once, the
verdicts in order and the readable reports.
"""

import argparse
import concurrent.futures
import os
import shutil
import signal
import sys
import time

from runner import qemu
from runner.debugger import Debugger
from runner.firmware import find_firmware, sign_files
from runner.judge import STALLED, check_text, follow_checks
from runner.keys import key_help
from runner.progress import Progress
from runner.qemu import log_name, run_qemu, serial_log_path
from runner.report import image_version, verdict
from runner.scenario import FIRMWARE_PACKAGES, SCENARIOS, Scenario
from runner.text import wrap_text

def say(text, indent=""):
    """A line of the runner's verdicts, wrapped at the report's width."""
    print("\n".join(wrap_text(text, indent, indent + "  ")))


def default_jobs():
    """Each QEMU run keeps one core busy: half the machine's cores, two to six."""
    return max(2, min(6, (os.cpu_count() or 2) // 2))


def parse_arguments():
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
    return parser.parse_args()


def list_runs(scenarios):
    width = max(len(scenario.label) for scenario in scenarios)
    for scenario in scenarios:
        print("\n".join(wrap_text(f"{scenario.label:{width}}  [{scenario.firmware}] {scenario.title}",
                              "", " " * (width + 2))))


def chosen_runs(scenarios, names):
    """The runs of the scenarios named (a scenario, or NAME/RUN), in the
    tree's order; None, with the valid names said, when one is unknown."""
    unknown = [name for name in names
               if not any(name in (run.name, run.label) for run in scenarios)]
    if unknown:
        print("unknown scenario: " + ", ".join(unknown), file=sys.stderr)
        print("  valid: " + " ".join(sorted({run.name for run in scenarios} |
                                            {run.label for run in scenarios})), file=sys.stderr)
        return None
    return [run for run in scenarios if run.name in names or run.label in names]


def installed_firmwares(scenarios, build):
    """The files of each firmware the runs boot; None, with what is missing
    said, when QEMU, a firmware or a file of the build is not there."""
    firmwares = {name: find_firmware(name) for name in sorted({run.firmware for run in scenarios})}
    missing = [FIRMWARE_PACKAGES[name] for name, files in firmwares.items() if files is None]
    if shutil.which(qemu.QEMU) is None:
        missing.insert(0, "qemu-system-x86")
    if missing:
        print(f"QEMU or a firmware is missing: install the Debian packages {' '.join(missing)} "
              f"(apt-get install {' '.join(missing)})", file=sys.stderr)
        return None
    for needed in sorted({scenario.app for scenario in scenarios} |
                         {scenario.image for scenario in scenarios if scenario.image} |
                         {scenario.flash for scenario in scenarios if scenario.flash}):
        if not os.path.exists(os.path.join(build, needed)):
            print(f"missing {os.path.join(build, needed)}: build first (./board build)",
                  file=sys.stderr)
            return None
    return firmwares


def run_one(arguments, scenario, firmwares, log_dir):
    """One run, with the boot's progress or gdb as the command line asks."""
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


def show_verdict(arguments, scenario, run, firmware, log):
    """The run's verdict, its report where asked, its checks with --verbose;
    True when it passed."""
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
        say(f"FAIL {scenario.label} {where}: {scenario.title}")
        for reason in reasons[:20]:
            say(reason, "       ")
        if len(reasons) > 20:
            say(f"... and {len(reasons) - 20} more", "       ")
        say(f"serial log: {log}", "       ")
    else:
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
    return not reasons


def main():
    # Output into a pipe that closes early (--list | head) ends the runner
    # quietly, as it would any command-line tool.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    arguments = parse_arguments()
    scenarios = [run for name in sorted(os.listdir(SCENARIOS)) if name.endswith(".scenario")
                 for run in Scenario.all_runs(os.path.join(SCENARIOS, name))]
    if arguments.list:
        list_runs(scenarios)
        return 0
    if arguments.scenario:
        scenarios = chosen_runs(scenarios, arguments.scenario)
        if scenarios is None:
            return 2
    firmwares = installed_firmwares(scenarios, arguments.build)
    if firmwares is None:
        return 2
    log_dir = os.path.join(arguments.build, "vm-runs")
    os.makedirs(log_dir, exist_ok=True)
    if any(scenario.firmware == "ovmf-secure-boot" for scenario in scenarios):
        sign_files(arguments.build, scenarios, firmwares["ovmf-secure-boot"])

    jobs = max(1, arguments.jobs)
    began = time.monotonic()
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        # The runs that may take longest start first; the verdicts come in order.
        futures = {}
        for scenario in sorted(scenarios, key=lambda run: -(run.boot_limit + run.run_limit)):
            futures[scenario.label] = pool.submit(run_one, arguments, scenario, firmwares, log_dir)
        for scenario in scenarios:
            run = futures[scenario.label].result()
            if show_verdict(arguments, scenario, run, firmwares[scenario.firmware],
                            serial_log_path(log_dir, scenario)):
                passed += 1
            else:
                failed += 1
    count = len(scenarios)
    print(f"vm: {count} run{'s' if count != 1 else ''} in {time.monotonic() - began:.0f} s"
          + (f", up to {min(jobs, count)} at once" if count > 1 else ""))
    print(f"vm: {passed} passed, {failed} failed")
    return 1 if failed else 0
