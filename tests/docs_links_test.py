#!/usr/bin/env python3
"""Every relative link of README.md and docs/*.md leads somewhere: the file
(or folder) it names exists in the tree, and an anchor (#...) names a heading
of that file, as the usual Markdown renderers make anchors of headings
(lower case, punctuation but hyphens and underscores dropped, spaces as
hyphens, a repeated heading numbered -1, -2, ...). Links with a scheme
(https:, mailto:) are left alone."""

import glob
import os
import re
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINK = re.compile(r"(?<!!)\[([^\]]*)\]\(([^)\s]+)\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*```")


def documents():
    return [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))


def prose(text):
    """The lines outside fenced code blocks and with inline code removed."""
    inside = False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield re.sub(r"`[^`]*`", "", line)


def slug(heading):
    text = re.sub(r"`", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as source:
        text = source.read()
    seen = {}
    found = set()
    inside = False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
            continue
        heading = None if inside else HEADING.match(line)
        if heading:
            base = slug(heading.group(2))
            count = seen.get(base, 0)
            found.add(base if count == 0 else f"{base}-{count}")
            seen[base] = count + 1
    return found


def broken_links(path):
    with open(path, encoding="utf-8") as source:
        text = source.read()
    broken = []
    for line in prose(text):
        for _, target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue
            file_part, _, anchor = target.partition("#")
            destination = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
                if file_part else path
            where = os.path.relpath(path, ROOT)
            if not os.path.exists(destination):
                broken.append(f"{where}: {target}: no such file")
            elif anchor and (os.path.isdir(destination) or not destination.endswith(".md")
                             or anchor not in anchors(destination)):
                broken.append(f"{where}: {target}: no such heading")
    return broken


class Links(unittest.TestCase):
    def test_every_relative_link_and_anchor_resolves(self):
        broken = [problem for path in documents() for problem in broken_links(path)]
        self.assertEqual(broken, [], "\n".join(broken))

    def test_the_check_finds_a_broken_link_and_a_broken_anchor(self):
        import tempfile  # pylint: disable=import-outside-toplevel
        with tempfile.TemporaryDirectory() as work:
            page = os.path.join(work, "page.md")
            with open(page, "w", encoding="utf-8") as out:
                out.write("# A page\n\n## How `x` fits\n\n[ok](#how-x-fits) [also](page.md#a-page)\n"
                          "[gone](missing.md) [wrong](#nothing) `[code](nowhere.md)`\n")
            self.assertEqual(broken_links(page),
                             [f"{os.path.relpath(page, ROOT)}: missing.md: no such file",
                              f"{os.path.relpath(page, ROOT)}: #nothing: no such heading"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
