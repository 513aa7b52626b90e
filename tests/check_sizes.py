#!/usr/bin/env python3
"""The harness, the fuzz targets and the benchmarks stay readable: no source
of the harness (vm/) over 500 lines, no Python file of it over 400, and no
function over 60 lines in any of them.

    check_sizes.py [ROOT]

A C++ function is counted from the line that opens its body back to the line
where its signature starts, to its closing brace; a Python function from its
def (decorators included) to its last line. Lambdas and local classes count
as part of the function around them.
"""

import ast
import os
import re
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["vm", "fuzz", "bench"]
HARNESS = "vm"
SOURCE_LIMIT, PYTHON_LIMIT, FUNCTION_LIMIT = 500, 400, 60
CPP = (".cpp", ".h")

CONTROL = re.compile(r"^\s*(if|for|while|switch|else|do|catch|try)\b")
AGGREGATE = re.compile(r"\b(namespace|class|struct|union|enum)\b[^()]*$")


def strip_code(text):
    """The text with comments, strings and character literals blanked, line
    breaks kept."""
    out = []
    at = 0
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(\\.|[^"\\\n])*"|'
                         r"'(\\.|[^'\\\n])*'", re.S)
    for match in pattern.finditer(text):
        out.append(text[at:match.start()])
        out.append(re.sub(r"[^\n]", " ", match.group(0)))
        at = match.end()
    out.append(text[at:])
    return "".join(out)


def cpp_functions(text):
    """(name, first line, last line) of each function body at namespace or
    class level."""
    code = strip_code(text)
    lines = code.split("\n")
    found = []
    depth = 0
    inside = None  # (depth at its opening brace, its first line, its name)
    statement = []  # the lines since the last ; { or } at this level
    for number, line in enumerate(lines, 1):
        for index, char in enumerate(line):
            if char == "{":
                if inside is None:
                    head = " ".join(text for _, text in statement) + " " + line[:index]
                    is_function = ("(" in head and ")" in head and not CONTROL.match(head)
                                   and not AGGREGATE.search(head) and not head.rstrip().endswith("=")
                                   and not re.search(r"=\s*$|\breturn\b", head))
                    if is_function:
                        first = statement[0][0] if statement else number
                        name = re.findall(r"([~\w:]+)\s*\(", head)
                        inside = (depth, first, name[0] if name else "?")
                statement = []
                depth += 1
            elif char == "}":
                depth -= 1
                if inside is not None and depth == inside[0]:
                    found.append((inside[2], inside[1], number))
                    inside = None
                statement = []
            elif char == ";":
                statement = []
        rest = line.rsplit("{", 1)[-1].rsplit("}", 1)[-1].rsplit(";", 1)[-1]
        if rest.strip() and not rest.strip().startswith("#"):
            statement.append((number, rest))
    return found


def python_functions(text):
    found = []
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            first = min([node.lineno] + [decorator.lineno for decorator in node.decorator_list])
            found.append((node.name, first, node.end_lineno))
    return found


def sources(root):
    for folder in FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith(CPP) or name.endswith(".py"):
                    yield os.path.join(directory, name)


def problems(root):
    out = []
    for path in sources(root):
        relative = os.path.relpath(path, root)
        with open(path, encoding="utf-8") as source:
            text = source.read()
        count = text.count("\n")
        python = path.endswith(".py")
        limit = PYTHON_LIMIT if python else SOURCE_LIMIT
        if relative.startswith(HARNESS + os.sep) and count > limit:
            out.append(f"{relative}: {count} lines, over {limit}")
        for name, first, last in (python_functions(text) if python else cpp_functions(text)):
            # Python functions nested in another are counted with it.
            if last - first + 1 > FUNCTION_LIMIT:
                out.append(f"{relative}:{first}: {name} is {last - first + 1} lines, "
                           f"over {FUNCTION_LIMIT}")
    return out


class Sizes(unittest.TestCase):
    def test_the_counter_sees_functions_as_a_reader_does(self):
        text = ("namespace {\nstruct A { int x; };\nconstexpr int T[] = {1, 2};\n"
                "int F(int a,\n      int b) {\n  if (a) {\n    return b;\n  }\n"
                "  auto L = [](int c) { return c; };\n  return L(a);\n}\n}  // namespace\n"
                "VOID G() { Print(\"{\"); }\n")
        self.assertEqual(cpp_functions(text), [("F", 4, 11), ("G", 13, 13)])

    def test_no_source_or_function_over_its_limit(self):
        found = problems(ROOT)
        self.assertEqual(found, [], "\n".join(found))


if __name__ == "__main__":
    if len(sys.argv) > 1:
        ROOT = sys.argv.pop(1)
    unittest.main()
