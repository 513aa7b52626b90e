#!/usr/bin/env python3
"""Fails when the driver's parts reach past their layer.

    tests/check_layers.py [ROOT]

Every source and header of the driver belongs to one part (the longest folder
of PARTS that holds it). A file may include the headers of its own part and
the public headers of the parts below it that PARTS lets it use; nothing else:
not a header of a part above it or beside it, not a header another part keeps
to itself, not a header that belongs to no part, and of the system's headers
only the compiler's freestanding ones. A header may not name the folder of a
part its own part does not use, in code or in a comment.

The QEMU harness (vm/) reads the driver's interfaces in its own words
(vm/app/interfaces/board_interfaces.h), so that it checks the driver
against them rather than against itself: of the driver's tree it may
include only the public headers of the parts HARNESS_USES names, the UEFI
and PI definitions and the processor's instructions. A driver source kept beside the harness
(HARNESS_DRIVER_SOURCES) is checked as a source of its part.

Each refusal is one line: the file, the line, what it includes or names and
why.
"""

import os
import re
import sys

# name: (public headers, None for every header of the part; the parts it uses)
PARTS = {
    "include": (None, []),
    "frame": (None, ["include"]),
    "frame/timing": (["frame/timing/tsc.h"], ["frame", "include"]),
    "frame/diag": (["frame/diag/assert_stop.h"], ["frame/timing", "frame", "include"]),
    "devicepath": (["devicepath/device_path.h"], ["frame", "include"]),
    "s3save": (["s3save/s3_save_lib.h"], ["frame/diag", "frame", "include"]),
    "boardinit": (["boardinit/board_pci_init.h"], ["devicepath", "frame", "include"]),
    "x64": (["x64/cpu_instructions.h"], ["frame", "include"]),
    "driver": ([], ["boardinit", "s3save", "devicepath", "frame/diag", "frame/timing", "frame",
                    "include"]),
}

# The harness, the parts of the driver it may include public headers of, and
# the driver's sources that live in it (the object that replaces
# frame/processor_identity.cpp in the QEMU test-only image).
HARNESS = "vm"
HARNESS_USES = ["include", "x64"]
HARNESS_DRIVER_SOURCES = {"vm/qemu_processor_identity.cpp": "frame"}

# The quoted include path is searched as the compiler searches it: the
# including file's folder, then -I include, then -I of the checkout.
SEARCH_ROOTS = ("include", "")
# What the build writes from the driver's own sources into generated/ of the
# build folder (CMakeLists.txt, BOARD_GENERATED_SOURCES), named as the part's
# own headers are: it belongs to that part.
BUILD_WRITTEN = {"devicepath/node_keyword_rows.inc"}
FREESTANDING_HEADERS = {"stdarg.h", "stddef.h", "stdint.h"}
SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def part_of(relative):
    """The part that holds the file (a path relative to the checkout), or None."""
    if relative in HARNESS_DRIVER_SOURCES:
        return HARNESS_DRIVER_SOURCES[relative]
    folder = os.path.dirname(relative)
    while folder:
        if folder in PARTS:
            return folder
        folder = os.path.dirname(folder)
    return None


def resolve(root, including, name):
    """The checkout-relative path of a quoted include, or None."""
    for base in [os.path.dirname(including)] + list(SEARCH_ROOTS):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def is_public(header):
    public, _ = PARTS[part_of(header)]
    return public is None or header in public


def include_refusal(root, relative, kind, name):
    """Why the include is refused, or None."""
    if kind == "<":
        return None if name in FREESTANDING_HEADERS else "not a freestanding header of the compiler"
    header = name if name in BUILD_WRITTEN else resolve(root, relative, name)
    if header is None:
        return "no such header in the checkout"
    own, target = part_of(relative), part_of(header)
    if target is None:
        return "belongs to no part of the driver"
    if target == own:
        return None
    if target not in PARTS[own][1]:
        return f"{own}/ may not use {target}/"
    if not is_public(header):
        return f"internal to {target}/"
    return None


def harness_refusal(root, relative, kind, name):
    """Why an include of a harness file is refused, or None."""
    if kind == "<":
        return None if name in FREESTANDING_HEADERS else "not a freestanding header of the compiler"
    header = resolve(root, relative, name)
    if header is None:
        return "no such header in the checkout"
    target = part_of(header)
    if target is None:
        return None  # the harness's own, or testkit/
    if target not in HARNESS_USES:
        return f"the harness may not use {target}/ (it reads the driver's interfaces in its own words)"
    if not is_public(header):
        return f"internal to {target}/"
    return None


def harness_files(root):
    for folder, _, entries in sorted(os.walk(os.path.join(root, HARNESS))):
        for entry in sorted(entries):
            relative = os.path.relpath(os.path.join(folder, entry), root)
            if entry.endswith(SOURCE_SUFFIXES) and relative not in HARNESS_DRIVER_SOURCES:
                yield relative


def named_parts(own):
    """A pattern of the folders a header of part own may not name."""
    allowed = {own, *PARTS[own][1]}
    barred = sorted((name for name in PARTS if name not in allowed), key=len, reverse=True)
    if not barred:
        return None
    return re.compile(r"(?<![\w/])(" + "|".join(re.escape(name) for name in barred) + r")/")


def driver_files(root):
    for relative in sorted(HARNESS_DRIVER_SOURCES):
        if os.path.isfile(os.path.join(root, relative)):
            yield relative
    for part in PARTS:
        for folder, _, entries in sorted(os.walk(os.path.join(root, part))):
            for entry in sorted(entries):
                relative = os.path.relpath(os.path.join(folder, entry), root)
                if entry.endswith(SOURCE_SUFFIXES) and part_of(relative) == part:
                    yield relative


def refusals(root):
    for relative in driver_files(root):
        own = part_of(relative)
        barred = named_parts(own) if relative.endswith(".h") else None
        with open(os.path.join(root, relative), encoding="utf-8") as lines:
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if match:
                    why = include_refusal(root, relative, match.group(1), match.group(2))
                    if why:
                        yield f"{relative}:{number}: includes {match.group(2)}: {why}"
                    continue
                named = barred.search(line) if barred else None
                if named:
                    yield (f"{relative}:{number}: names {named.group(1)}/: "
                           f"a header of {own}/ names no part above it")
    for relative in harness_files(root):
        with open(os.path.join(root, relative), encoding="utf-8") as lines:
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                why = match and harness_refusal(root, relative, match.group(1), match.group(2))
                if why:
                    yield f"{relative}:{number}: includes {match.group(2)}: {why}"


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    found = list(refusals(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) or mention(s) across the driver's layers")
        return 1
    print("every include of the driver stays within its layer, and the harness's within the "
          "driver's public headers it may use")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
