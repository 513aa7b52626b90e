"""The mutants of one driver source: a small C++ tokenizer (comments, strings,
character literals and preprocessor lines are skipped), the function bodies
of the file, and one mutant for each place an operator applies.

Operators (inside function bodies only, never in a static_assert):

    boundary  <  and <=, >  and >= (template brackets are told apart)
    equality  == and !=
    logic     && and ||
    drop      one operand of an && / || chain left out
    constant  an integer literal that is a whole operand of a comparison,
              plus one and minus one (not below 0)
    status    EFI_SUCCESS returned or assigned as an error, an error as
              EFI_SUCCESS
    remove    an assignment, increment or call statement removed

A mutant is named file:line:operator:n (n counts that operator's mutants on
the line); the name serves the report and changes as lines move. Its key,
which the list of equivalent mutants uses, holds no line number: the file,
the text of the lines the change touches before and after it (comments left
out, white space made single spaces) and, where that pair is found more than
once in the file, its occurrence (#2, #3, ... in the order of the file). So
the key stays valid while code moves within its file and while other lines
change; a change to the mutated line itself, a renamed name on it included,
makes it a new mutant.
"""

import dataclasses
import re

PUNCTUATORS = sorted("""
    >>= <<= ... -> ++ -- << >> <= >= == != && || += -= *= /= %= &= |= ^= ::
    { } [ ] ( ) ; : , . ? ! ~ + - * / % & | ^ = < >
""".split(), key=len, reverse=True)

ASSIGNMENTS = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="}
RELATIONAL = {"<": "<=", "<=": "<", ">": ">=", ">=": ">"}
EQUALITY = {"==": "!=", "!=": "=="}
COMPARISONS = set(RELATIONAL) | set(EQUALITY)
LOGICAL = {"&&": "||", "||": "&&"}
# The statuses the driver answers with; an error becomes EFI_SUCCESS, and
# EFI_SUCCESS becomes this error.
ERROR_STATUSES = {"EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED", "EFI_BUFFER_TOO_SMALL",
                  "EFI_DEVICE_ERROR", "EFI_OUT_OF_RESOURCES", "EFI_NOT_FOUND", "EFI_ABORTED",
                  "EFI_VOLUME_CORRUPTED", "EFI_LOAD_ERROR", "EFI_NOT_READY", "EFI_ACCESS_DENIED",
                  "EFI_SECURITY_VIOLATION", "EFI_BAD_BUFFER_SIZE", "EFI_WRITE_PROTECTED"}
SUCCESS_AS_ERROR = "EFI_UNSUPPORTED"
# Words that begin a statement that is neither an assignment nor a call.
DECLARATION_WORDS = {"const", "constexpr", "static", "auto", "volatile", "unsigned", "signed",
                     "struct", "enum", "union", "class", "typedef", "using", "return", "break",
                     "continue", "goto", "throw", "static_assert", "template", "extern",
                     "MODULE_STATE", "thread_local", "register", "inline", "namespace"}
NUMBER = re.compile(r"(0[xX][0-9a-fA-F]+|[0-9]+)([uUlL]*)$")


@dataclasses.dataclass
class Token:
    kind: str  # id, num, str, punct
    text: str
    start: int
    end: int
    line: int


def tokenize(text, comments=None):
    """The tokens of text; the spans of its comments and preprocessor lines
    are appended to comments when it is given."""
    tokens = []
    i = 0
    line = 1
    at_line_start = True
    n = len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "#" and at_line_start:
            # A preprocessor line, with its continuations.
            begin = i
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    line += 1
                    i += 1
                i += 1
            if comments is not None:
                comments.append((begin, i))
            continue
        at_line_start = False
        if text.startswith("//", i):
            begin = i
            while i < n and text[i] != "\n":
                i += 1
            if comments is not None:
                comments.append((begin, i))
            continue
        if text.startswith("/*", i):
            close = text.find("*/", i + 2)
            close = n if close < 0 else close + 2
            line += text.count("\n", i, close)
            if comments is not None:
                comments.append((i, close))
            i = close
            continue
        if c.isalpha() or c == "_":
            j = i
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            word = text[i:j]
            if word in ("u", "U", "L", "u8") and j < n and text[j] in "\"'":
                j = skip_quoted(text, j)
                tokens.append(Token("str", text[i:j], i, j, line))
            else:
                tokens.append(Token("id", word, i, j, line))
            i = j
            continue
        if c.isdigit():
            j = i
            while j < n and (text[j].isalnum() or text[j] in "'."):
                j += 1
            tokens.append(Token("num", text[i:j], i, j, line))
            i = j
            continue
        if c in "\"'":
            j = skip_quoted(text, i)
            tokens.append(Token("str", text[i:j], i, j, line))
            i = j
            continue
        for punct in PUNCTUATORS:
            if text.startswith(punct, i):
                tokens.append(Token("punct", punct, i, i + len(punct), line))
                i += len(punct)
                break
        else:
            raise ValueError(f"line {line}: unexpected character {c!r}")
    return tokens


def skip_quoted(text, i):
    quote = text[i]
    j = i + 1
    while j < len(text) and text[j] != quote:
        j += 2 if text[j] == "\\" else 1
    return j + 1


@dataclasses.dataclass
class Mutant:
    file: str
    line: int
    operator: str
    change: str        # what changed, in words
    start: int         # the replaced span of the file's text
    end: int
    replacement: str
    original: str = ""  # the lines the span touches, before and after the change
    mutated: str = ""
    occurrence: int = 1  # among the file's mutants with the same original and mutated
    number: int = 1      # among this line's mutants of the operator

    @property
    def ident(self):
        return f"{self.file}:{self.line}:{self.operator}:{self.number}"

    @property
    def key(self):
        return key_of(self.file, self.original, self.mutated, self.occurrence)

    def apply(self, text):
        return text[:self.start] + self.replacement + text[self.end:]


def key_of(path, original, mutated, occurrence=1):
    return (f"{path}: `{original}` => `{mutated}`" +
            (f" #{occurrence}" if occurrence > 1 else ""))


def without_comments(text, comments):
    """text with every comment and preprocessor line blanked, offsets kept."""
    pieces = list(text)
    for begin, end in comments:
        for offset in range(begin, end):
            if pieces[offset] != "\n":
                pieces[offset] = " "
    return "".join(pieces)


class Source:
    """The tokens of one file, their bracket pairs, the template brackets and
    the function bodies."""

    def __init__(self, path, text):
        self.path = path
        self.text = text
        self.lines = text.split("\n")
        self.comments = []
        self.tokens = tokenize(text, self.comments)
        self.code = without_comments(text, self.comments)
        self.match = self.pair_brackets()
        self.template = self.template_brackets()
        self.functions = []  # (name, index of '{', index of '}')
        self.find_functions(0, len(self.tokens), "namespace")
        self.in_function = [None] * len(self.tokens)
        for name, open_index, close_index in self.functions:
            for index in range(open_index + 1, close_index):
                self.in_function[index] = name
        self.skip_static_asserts()

    def t(self, index):
        return self.tokens[index].text if 0 <= index < len(self.tokens) else ""

    def pair_brackets(self):
        match = {}
        stack = []
        for index, token in enumerate(self.tokens):
            if token.kind != "punct":
                continue
            if token.text in "([{":
                stack.append(index)
            elif token.text in ")]}":
                if not stack:
                    raise ValueError(f"{self.path}:{token.line}: unbalanced '{token.text}'")
                opening = stack.pop()
                match[opening] = index
                match[index] = opening
        if stack:
            raise ValueError(f"{self.path}: unbalanced '{self.t(stack[-1])}'")
        return match

    def template_brackets(self):
        """The indexes of '<' and '>' that bracket template arguments: a '<'
        after a name (or 'template') closed by a '>' with only type words,
        numbers, '::', '*', '&' and ',' between."""
        brackets = set()
        for index, token in enumerate(self.tokens):
            if token.text != "<" or index == 0 or self.tokens[index - 1].kind != "id":
                continue
            if self.t(index - 2) == "operator":
                continue
            depth = 0
            inner = []
            for j in range(index + 1, len(self.tokens)):
                text = self.t(j)
                if text == "<":
                    depth += 1
                    inner.append(j)
                elif text == ">":
                    if depth == 0:
                        brackets.update([index, j, *inner])
                        break
                    depth -= 1
                    inner.append(j)
                elif not (self.tokens[j].kind in ("id", "num") or text in ("::", "*", "&", ",")):
                    break
        return brackets

    def find_functions(self, begin, end, scope):
        """Records the function bodies in tokens[begin:end], a namespace or
        class scope."""
        statement_start = begin
        index = begin
        while index < end:
            text = self.t(index)
            if text == "{":
                close = self.match[index]
                head = [self.t(j) for j in range(statement_start, index)]
                if self.t(index - 1) == ")" or (self.t(index - 1) in ("const", "override", "final",
                                                                      "noexcept") and ")" in head):
                    self.functions.append((self.function_name(statement_start, index), index, close))
                    index = close + 1
                    statement_start = index
                    continue
                if "=" in head or "enum" in head:
                    index = close + 1  # an initializer or an enumeration
                    continue
                # A namespace, a class, an extern "C" block.
                self.find_functions(index + 1, close, "class")
                index = close + 1
                statement_start = index
                continue
            if text in (";", "}"):
                statement_start = index + 1
            elif text in (":",) and self.t(index - 1) in ("public", "private", "protected"):
                statement_start = index + 1
            index += 1

    def function_name(self, begin, brace):
        depth = 0
        for index in range(begin, brace):
            text = self.t(index)
            if text == "(" and depth == 0:
                name = self.t(index - 1)
                if self.t(index - 2) == "operator":
                    return "operator" + name
                return ("~" if self.t(index - 2) == "~" else "") + name
            if index in self.template:
                depth += 1 if text == "<" else -1
        return "?"

    def skip_static_asserts(self):
        for index, token in enumerate(self.tokens):
            if token.text == "static_assert" and self.t(index + 1) == "(":
                for j in range(index, self.match[index + 1] + 1):
                    self.in_function[j] = None

    def line_of(self, offset):
        return self.text.count("\n", 0, offset) + 1


def operand_bounds(source, index):
    """The first and last token of the &&/|| chain around the operator at
    index."""
    tokens = source.tokens
    stops = {",", ";", "?", ":", "return", "{", "}"} | ASSIGNMENTS
    left = index - 1
    while left >= 0:
        text = source.t(left)
        if text in (")", "]"):
            left = source.match[left] - 1
            continue
        if text in ("(", "[") or text in stops:
            break
        left -= 1
    right = index + 1
    while right < len(tokens):
        text = source.t(right)
        if text in ("(", "["):
            right = source.match[right] + 1
            continue
        if text in (")", "]") or text in stops:
            break
        right += 1
    return left + 1, right - 1


def chain_mutants(source, first, last):
    """Each operand of the chain tokens[first..last] dropped with the operator
    that binds it (&& before ||)."""
    operators = []
    index = first
    while index <= last:
        text = source.t(index)
        if text in ("(", "["):
            index = source.match[index] + 1
            continue
        if text in LOGICAL:
            operators.append(index)
        index += 1
    bounds = []
    begin = first
    for op in operators:
        bounds.append((begin, op - 1))
        begin = op + 1
    bounds.append((begin, last))
    tokens = source.tokens
    mutants = []
    for k, (begin, end) in enumerate(bounds):
        left = operators[k - 1] if k > 0 else None
        right = operators[k] if k < len(operators) else None
        if left is not None and right is not None and source.t(left) == "||" and \
                source.t(right) == "&&":
            left = None  # the operand binds to its && neighbour
        if left is not None:
            start, stop = tokens[bounds[k - 1][1]].end, tokens[end].end
        else:
            start, stop = tokens[begin].start, tokens[bounds[k + 1][0]].start
        operand = " ".join(source.text[tokens[begin].start:tokens[end].end].split())
        mutants.append(Mutant(source.path, tokens[begin].line, "drop", f"`{operand}`",
                              start, stop, ""))
    return mutants


def change_number(literal, delta):
    found = NUMBER.match(literal)
    if not found:
        return None
    digits, suffix = found.groups()
    value = int(digits, 0) + delta
    if value < 0:
        return None
    if digits[:2] in ("0x", "0X"):
        width = len(digits) - 2
        text = f"{value:0{width}X}" if digits[2:].isupper() or not digits[2:].isalpha() else \
            f"{value:0{width}x}"
        return digits[:2] + text + suffix
    return f"{value}{suffix}"


OPERAND_BEFORE = {"(", "&&", "||", ",", "return", "?", ":", "!", "=", "["}
OPERAND_AFTER = {")", ";", "&&", "||", "?", ":", ",", "]", "}"}


def token_mutants(source):
    mutants = []
    tokens = source.tokens
    chains = set()
    for index, token in enumerate(tokens):
        if source.in_function[index] is None or token.kind == "str":
            continue
        text = token.text
        previous, following = source.t(index - 1), source.t(index + 1)
        if text in RELATIONAL and index not in source.template and previous != "operator":
            mutants.append(Mutant(source.path, token.line, "boundary",
                                  f"{text} to {RELATIONAL[text]}", token.start, token.end,
                                  RELATIONAL[text]))
        elif text in EQUALITY and previous != "operator":
            mutants.append(Mutant(source.path, token.line, "equality",
                                  f"{text} to {EQUALITY[text]}", token.start, token.end,
                                  EQUALITY[text]))
        elif text in LOGICAL:
            mutants.append(Mutant(source.path, token.line, "logic", f"{text} to {LOGICAL[text]}",
                                  token.start, token.end, LOGICAL[text]))
            bounds = operand_bounds(source, index)
            if bounds not in chains:
                chains.add(bounds)
                mutants.extend(chain_mutants(source, *bounds))
        elif token.kind == "num":
            whole = ((previous in COMPARISONS and index - 1 not in source.template and
                      following in OPERAND_AFTER) or
                     (following in COMPARISONS and index + 1 not in source.template and
                      previous in OPERAND_BEFORE))
            if whole:
                for delta in (1, -1):
                    changed = change_number(text, delta)
                    if changed is not None:
                        mutants.append(Mutant(source.path, token.line, "constant",
                                              f"{text} to {changed}", token.start, token.end,
                                              changed))
        elif token.kind == "id" and (text in ERROR_STATUSES or text == "EFI_SUCCESS"):
            if previous in ("return", "=", "?", ":") and following in (";", ":"):
                other = SUCCESS_AS_ERROR if text == "EFI_SUCCESS" else "EFI_SUCCESS"
                mutants.append(Mutant(source.path, token.line, "status", f"{text} to {other}",
                                      token.start, token.end, other))
    return mutants


def statement_mutants(source):
    """Assignment, increment and call statements removed, in every function
    body."""
    mutants = []
    for _, open_index, close_index in source.functions:
        for first, last in block_statements(source, open_index + 1, close_index):
            kind = statement_kind(source, first, last)
            if kind is None:
                continue
            tokens = source.tokens
            replacement = "{}" if source.t(first - 1) in (")", "else") else ""
            statement = " ".join(source.text[tokens[first].start:tokens[last].end].split())
            mutants.append(Mutant(source.path, tokens[first].line, "remove",
                                  f"{kind} `{statement}`", tokens[first].start,
                                  tokens[last].end, replacement))
    return mutants


def block_statements(source, index, end):
    """(first, last) token of every simple statement in tokens[index:end]."""
    statements = []
    while index < end:
        text = source.t(index)
        if text == "{":
            statements.extend(block_statements(source, index + 1, source.match[index]))
            index = source.match[index] + 1
        elif text in ("if", "while", "switch", "for") and source.t(index + 1) == "(":
            index = source.match[index + 1] + 1
        elif text == "if" and source.t(index + 1) == "constexpr":
            index = source.match[index + 2] + 1
        elif text in ("else", "do", ";"):
            index += 1
        elif text in ("case", "default"):
            while source.t(index) != ":" or source.t(index + 1) == ":":
                index += 1
            index += 1
        else:
            last = index
            while source.t(last) != ";":
                if source.t(last) in ("(", "[", "{"):
                    last = source.match[last]
                last += 1
            statements.append((index, last))
            index = last + 1
    return statements


def statement_kind(source, first, last):
    """'assignment', 'call' or None (a declaration, a return, a jump)."""
    if source.t(first) in DECLARATION_WORDS or source.t(first) == "(":
        return None
    if is_declaration(source, first):
        return None
    index = first
    while index < last:
        text = source.t(index)
        if text in ("(", "[", "{"):
            index = source.match[index] + 1
            continue
        if text in ASSIGNMENTS:
            return "assignment"
        index += 1
    if source.t(first) in ("++", "--") or source.t(last - 1) in ("++", "--"):
        return "assignment"
    if source.t(last - 1) == ")":
        return "call"
    return None


def is_declaration(source, first):
    """Whether the statement at first begins with a type and a name: `Type
    Name`, `Type *Name =`, `Space::Type<Argument> &Name(`."""
    index = first
    if source.tokens[index].kind != "id":
        return False
    # One qualified name, with its template arguments.
    while True:
        index += 1
        if index in source.template and source.t(index) == "<":
            while not (index in source.template and source.t(index) == ">"):
                index += 1
            index += 1
        if source.t(index) == "::" and source.tokens[index + 1].kind == "id":
            index += 1
            continue
        break
    while source.t(index) in ("*", "&", "&&", "const", "volatile"):
        index += 1
    if source.tokens[index].kind != "id":
        return False
    if index == first + 1:
        return True  # Type Name
    return source.t(index + 1) in ASSIGNMENTS | {";", "(", "[", "{", ","}


def mutants_of(path, text):
    """Every mutant of the file, numbered, keyed and without duplicates."""
    source = Source(path, text)
    found = token_mutants(source) + statement_mutants(source)
    found.sort(key=lambda m: (m.start, m.end, m.operator, m.replacement))
    unique = []
    seen = set()
    for mutant in found:
        result = (mutant.start, mutant.end, mutant.replacement)
        if result in seen:
            continue
        seen.add(result)
        unique.append(mutant)
    # The lines each change touches, before and after it; the occurrence of
    # that pair in the file; the number of the mutant among its line's.
    numbers = {}
    occurrences = {}
    for mutant in unique:
        begin = source.code.rfind("\n", 0, mutant.start) + 1
        end = source.code.find("\n", max(mutant.start, mutant.end - 1))
        end = len(source.code) if end < 0 else end
        region = source.code[begin:end]
        mutant.original = " ".join(region.split())
        mutant.mutated = " ".join((region[:mutant.start - begin] + mutant.replacement +
                                   region[mutant.end - begin:]).split())
        pair = (mutant.original, mutant.mutated)
        occurrences[pair] = occurrences.get(pair, 0) + 1
        mutant.occurrence = occurrences[pair]
        slot = (mutant.line, mutant.operator)
        numbers[slot] = numbers.get(slot, 0) + 1
        mutant.number = numbers[slot]
    return unique


# Words of the language, kept as they are when a key is matched under other
# names.
KEYWORDS = {
    "alignas", "alignof", "auto", "bool", "break", "case", "char", "char16_t", "const",
    "const_cast", "constexpr", "continue", "default", "delete", "do", "double", "else", "enum",
    "explicit", "extern", "false", "float", "for", "goto", "if", "inline", "int", "long", "new",
    "noexcept", "nullptr", "operator", "reinterpret_cast", "return", "short", "signed", "sizeof",
    "static", "static_assert", "static_cast", "struct", "switch", "template", "this", "true",
    "typedef", "typename", "union", "unsigned", "using", "void", "volatile", "while",
}
KEY = re.compile(r"^(\S+): `([^`]*)` => `([^`]*)`(?: #(\d+))?$")


def shape_of(original, mutated):
    """The two texts as tokens, every name but the language's own numbered in
    the order it first appears in either."""
    names = {}
    shape = []
    for text in (original, mutated):
        for token in tokenize(text):
            if token.kind == "id" and token.text not in KEYWORDS:
                shape.append(f"${names.setdefault(token.text, len(names))}")
            else:
                shape.append(token.text)
        shape.append("=>")
    return tuple(shape)


def resolve_listed(listed, every):
    """({mutant key: listed key}, [(listed key, mutant key)]): each listed key
    names the mutant of the same key; one that names none still names a
    mutant of its file whose texts differ from it only in names, consistently
    renamed, when exactly one such mutant without a key of its own is listed
    there. The second list holds those matches, whose keys are to be brought up
    to date."""
    by_key = {mutant.key: mutant for mutant in every}
    resolved = {key: key for key in listed if key in by_key}
    renamed = []
    unlisted = [mutant for mutant in every if mutant.key not in resolved]
    for key in listed:
        if key in resolved:
            continue
        found = KEY.match(key)
        if not found:
            continue
        path, original, mutated = found.group(1), found.group(2), found.group(3)
        try:
            wanted = shape_of(original, mutated)
        except ValueError:
            continue
        candidates = [mutant for mutant in unlisted if mutant.file == path and
                      mutant.key not in resolved and
                      shape_of(mutant.original, mutant.mutated) == wanted]
        if len(candidates) == 1:
            resolved[candidates[0].key] = key
            renamed.append((key, candidates[0].key))
    return resolved, renamed
