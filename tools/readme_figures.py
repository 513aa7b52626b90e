#!/usr/bin/env python3
"""Keeps the figures of the documents equal to what the build and the cost
script print.

A block of a document between a line
    <!-- figures NAME: how it is made -->
and a line
    <!-- end of figures -->
holds exactly the contents of a file that the build or a script wrote:

    readme_figures.py --check  DOCUMENT... NAME=FILE...   the differences; exit 1 if any
    readme_figures.py --update DOCUMENT... NAME=FILE...   the blocks replaced by the files

Each named block is looked for in every document given.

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
    parser.add_argument("items", nargs="+", metavar="DOCUMENT... NAME=FILE")
    arguments = parser.parse_args()
    documents = [item for item in arguments.items if "=" not in item]
    pairs = [item for item in arguments.items if "=" in item]
    if not documents or not pairs:
        parser.error("name at least one document and one NAME=FILE")

    texts, found = {}, {}  # found: block name -> (document, match)
    for document in documents:
        with open(document, encoding="utf-8") as source:
            texts[document] = source.read()
        for match in BLOCK.finditer(texts[document]):
            found[match.group("name")] = (document, match)
    wanted = {}
    for pair in pairs:
        name, _, path = pair.partition("=")
        if name not in found:
            sys.exit(f"{' '.join(documents)}: no block '<!-- figures {name}: ... -->'")
        with open(path, encoding="utf-8") as made:
            wanted[name] = (path, made.read().rstrip("\n") + "\n")

    if arguments.update:
        for document in documents:
            text = texts[document]
            here = [name for name in wanted if found[name][0] == document]
            for name in sorted(here, key=lambda name: found[name][1].start(), reverse=True):
                match = found[name][1]
                text = text[:match.start("body")] + wanted[name][1] + text[match.end("body"):]
            if here:
                with open(document, "w", encoding="utf-8") as target:
                    target.write(text)
                print(f"{document}: refreshed {', '.join(sorted(here))}")
        return 0

    differ = False
    for name, (path, text) in wanted.items():
        document, match = found[name]
        stated = comparable(match.group("body"))
        made = comparable(text)
        if stated != made:
            differ = True
            print(f"{document}: the '{name}' figures differ from {path}:")
            sys.stdout.writelines(line + "\n" for line in difflib.unified_diff(
                stated, made, document, "made now", lineterm="", n=1))
    if differ:
        print("refresh them with ./board figures (the times are not compared)")
        return 1
    print(f"the {', '.join(sorted(wanted))} figures match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
