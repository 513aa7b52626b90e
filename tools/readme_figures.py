#!/usr/bin/env python3
"""Keeps README.md's figures equal to what the build and the cost script print.

A block of README.md between a line
    <!-- figures NAME: how it is made -->
and a line
    <!-- end of figures -->
holds exactly the contents of a file that the build or a script wrote:

    readme_figures.py --check  README.md NAME=FILE...   the differences; exit 1 if any
    readme_figures.py --update README.md NAME=FILE...   the blocks replaced by the files

Blocks the command line does not name are left alone. Table columns whose
heading is in MACHINE_DEPENDENT hold measurements of the machine they ran on:
--check does not compare them.
"""

import argparse
import difflib
import re
import sys

MACHINE_DEPENDENT = {"Time per call"}
BLOCK = re.compile(r"^<!-- figures (?P<name>[\w-]+):[^\n]*-->\n(?P<body>.*?)^<!-- end of figures -->$",
                   re.MULTILINE | re.DOTALL)


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def comparable(text):
    """The text with the machine-dependent cells of its tables blanked."""
    lines = []
    blank = set()
    for line in text.rstrip("\n").split("\n"):
        if not line.startswith("|"):
            blank = set()
        elif not blank and not re.fullmatch(r"\|[-:| ]+\|", line):
            heading = cells(line)
            blank = {index for index, title in enumerate(heading) if title in MACHINE_DEPENDENT}
            blank = blank or {-1}  # a table without such columns
        elif not re.fullmatch(r"\|[-:| ]+\|", line):
            row = cells(line)
            line = "| " + " | ".join("…" if index in blank else cell
                                     for index, cell in enumerate(row)) + " |"
        lines.append(line)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--update", action="store_true")
    parser.add_argument("readme")
    parser.add_argument("blocks", nargs="+", metavar="NAME=FILE")
    arguments = parser.parse_args()

    with open(arguments.readme, encoding="utf-8") as source:
        readme = source.read()
    found = {match.group("name"): match for match in BLOCK.finditer(readme)}
    wanted = {}
    for pair in arguments.blocks:
        name, _, path = pair.partition("=")
        if name not in found:
            sys.exit(f"{arguments.readme}: no block '<!-- figures {name}: ... -->'")
        with open(path, encoding="utf-8") as made:
            wanted[name] = (path, made.read().rstrip("\n") + "\n")

    if arguments.update:
        for name in sorted(wanted, key=lambda name: found[name].start(), reverse=True):
            match = found[name]
            readme = readme[:match.start("body")] + wanted[name][1] + readme[match.end("body"):]
        with open(arguments.readme, "w", encoding="utf-8") as target:
            target.write(readme)
        print(f"{arguments.readme}: refreshed {', '.join(sorted(wanted))}")
        return 0

    differ = False
    for name, (path, text) in wanted.items():
        stated = comparable(found[name].group("body"))
        made = comparable(text)
        if stated != made:
            differ = True
            print(f"{arguments.readme}: the '{name}' figures differ from {path}:")
            sys.stdout.writelines(line + "\n" for line in difflib.unified_diff(
                stated, made, "README.md", "made now", lineterm="", n=1))
    if differ:
        print("refresh them with ./board figures (the times are not compared)")
        return 1
    print(f"{arguments.readme}: the {', '.join(sorted(wanted))} figures match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
