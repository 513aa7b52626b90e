"""The keys of a scenario: the rows of vm/scenario_keys.def, which the test
application compiles in. Each row names a key, who takes it (the runner
itself, or the test application, to which the runner hands its keys in the
scenario's order in \\vm-scenario.txt on the application's volume, after a
line "scenario NAME"; the application refuses a key it does not know), its
arguments and what it does; --help lists them, and docs/harness.md is
written from them.
"""

import ast
import os
import re

from runner import HERE
from runner.text import wrap_text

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
