#!/usr/bin/env python3
"""Builds the images twice, from two copies of the source tree in folders of
different path lengths, and compares every byte of what a build ships or
tests with: the shipped and test-only images, their debug copies, firmware
files and volumes, the module description and package declaration (the
build's SHA256SUMS names them all). The same sources must give the same bytes
wherever they are built.

    reproducible_build_test.py SOURCE-DIR
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

# Folders a copy of the sources leaves out: builds and the repository.
SKIPPED = {"build", ".git"}


def copy_sources(source, destination):
    shutil.copytree(source, destination, symlinks=True,
                    ignore=lambda folder, names: [name for name in names
                                                  if name in SKIPPED and folder == source])


def build(source):
    """Configures and builds the release files of one copy; their list."""
    build_dir = os.path.join(source, "build", "host")
    jobs = str(max(2, (os.cpu_count() or 2) // 2))
    for command in (["cmake", "-S", source, "-B", build_dir, "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                    ["ninja", "-C", build_dir, "-j", jobs, "board_checksums"]):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            sys.exit(f"{' '.join(command)} failed:\n{done.stdout[-4000:]}")
    with open(os.path.join(build_dir, "SHA256SUMS"), encoding="ascii") as sums:
        names = [line.split()[1] for line in sums if line.strip()]
    return build_dir, names


def main():
    source = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="reproducible-") as scratch:
        copies = [os.path.join(scratch, "a", "src"),
                  os.path.join(scratch, "a-much-longer-folder-name", "and", "deeper", "src")]
        for copy in copies:
            copy_sources(source, copy)
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            (first, names), (second, other_names) = pool.map(build, copies)
        if names != other_names or len(names) < 10:
            sys.exit(f"the two builds list different files: {names} / {other_names}")
        differ = []
        for name in names:
            with open(os.path.join(first, name), "rb") as a, open(os.path.join(second, name), "rb") as b:
                one, two = a.read(), b.read()
            if one != two:
                at = next((index for index, (x, y) in enumerate(zip(one, two)) if x != y),
                          min(len(one), len(two)))
                differ.append(f"{name}: first difference at byte {at:#x} "
                              f"(sizes {len(one)} and {len(two)})")
        if differ:
            sys.exit("built in two folders, these files differ:\n  " + "\n  ".join(differ))
        print(f"{len(names)} files the same from {copies[0]} and {copies[1]}: " + ", ".join(names))


if __name__ == "__main__":
    main()
