"""The assertion stop, recognised in QEMU's trace of port writes."""

import re

PORT_WRITE = re.compile(r"memory_region_ops_write\b.*?\baddr 0x([0-9a-fA-F]+) value 0x([0-9a-fA-F]+) size (\d+)")


def rotate_left64(value, bits):
    return ((value << bits) | (value >> (64 - bits))) & 0xFFFFFFFFFFFFFFFF


def stop_values(code, rounds):
    """The 32-bit values an assertion stop writes to port 0x80: the code, then
    in each round the low half of the stop pattern after each of six rotations
    by 8 bits (the round ends with the code itself)."""
    values = [code]
    pattern = (0xDEAD << 48) | (code << 16)
    for _ in range(rounds):
        for _ in range(6):
            pattern = rotate_left64(pattern, 8)
            values.append(pattern & 0xFFFFFFFF)
        pattern = rotate_left64(pattern, 16)
    return values


class StopWatch:
    """Follows QEMU's trace of port writes and recognises an assertion stop.

    Port 0x80 is byte-wide on q35: QEMU logs a 32-bit write there as four byte
    writes to ports 0x80 to 0x83, which are put back together here (a trace
    that logs the write whole serves as well). Writes before the 16-bit 0xDEAD
    on port 0xE0 are not the stop's and are passed over."""

    def __init__(self, code, rounds):
        self.expected = stop_values(code, rounds)
        self.seen = []
        self.armed = False  # 0xDEAD reached port 0xE0
        self.partial = None  # byte index -> byte of the port-0x80 write being put together
        self.verdict = None  # None while open, then (passed, text)

    def shown(self, values):
        return " ".join("%08X" % value for value in values)

    def feed(self, line):
        if self.verdict is not None:
            return
        found = PORT_WRITE.search(line)
        if not found:
            return
        address, value, size = int(found.group(1), 16), int(found.group(2), 16), int(found.group(3))
        if address == 0xE0:
            if self.armed:
                self.verdict = (False, "port 0xE0 written again after 0xDEAD (0x%x)" % value)
            elif value == 0xDEAD and size == 2:
                self.armed = True
            return
        if not self.armed or not 0x80 <= address <= 0x83:
            return
        offset = address - 0x80
        if offset == 0:
            if self.partial is not None:
                self.verdict = (False, "a write to port 0x80 narrower than 32 bits")
                return
            self.partial = {}
        elif self.partial is None:
            self.verdict = (False, "a write to port 0x%x outside a 32-bit write to port 0x80" % address)
            return
        for index in range(size):
            self.partial[offset + index] = (value >> (8 * index)) & 0xFF
        if len(self.partial) < 4:
            return
        whole = sum(self.partial[index] << (8 * index) for index in range(4))
        self.partial = None
        self.seen.append(whole)
        if whole != self.expected[len(self.seen) - 1]:
            self.verdict = (False, "port 0x80 showed %s, expected %s" % (
                self.shown(self.seen), self.shown(self.expected[:len(self.seen)])))
        elif len(self.seen) == len(self.expected):
            rounds = (len(self.expected) - 1) // 6
            self.verdict = (True, "0xDEAD on port 0xE0, then on port 0x80 %08X and %d rounds of %s "
                            "(low bytes %s)" % (
                                self.seen[0], rounds, self.shown(self.seen[1:7]),
                                " ".join("%02X" % (value & 0xFF) for value in self.seen[1:7])))
