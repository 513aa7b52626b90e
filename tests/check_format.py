#!/usr/bin/env python3
"""Every C++ source of the tree is as clang-format-14 writes it with the
tree's .clang-format (./board format applies it).

    check_format.py [ROOT]     exit 77 when clang-format-14 is not installed
"""

import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = "clang-format-14"


def sources(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-co", "--exclude-standard",
                             "*.cpp", "*.h"], capture_output=True, text=True, check=True)
    return [os.path.join(root, name) for name in listed.stdout.split("\n") if name]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else ROOT
    if shutil.which(TOOL) is None:
        print(f"{TOOL} is not installed (Debian package clang-format-14): not checked")
        return 77
    files = [path for path in sources(root) if os.path.exists(path)]
    done = subprocess.run([TOOL, "--dry-run", "-Werror", "--style=file"] + files,
                          capture_output=True, text=True)
    if done.returncode != 0:
        print(done.stderr[-6000:])
        print(f"{len(files)} sources checked: some are not formatted; ./board format formats them")
        return 1
    print(f"{len(files)} sources formatted as .clang-format says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
