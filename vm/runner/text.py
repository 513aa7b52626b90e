"""Text as the runner prints it: wrapped at the report's width."""

# The widest line of the readable report and of the runner's verdicts.
REPORT_WIDTH = 100


def wrap_text(text, first, rest, width=REPORT_WIDTH):
    """Text after the prefix first, continued after rest, in lines of at most
    width columns, broken at spaces."""
    out = []
    words = text.split(" ")
    line = first
    fresh = True
    for word in words:
        candidate = line + ("" if fresh else " ") + word
        if len(candidate) > width and not fresh:
            out.append(line)
            line = rest + word
        else:
            line = candidate
        fresh = False
    out.append(line)
    return [piece[:width] for piece in out]
