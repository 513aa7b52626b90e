# gdb commands (gdb's Python) for the firmware under QEMU: a loaded EFI
# image's symbols found through the CodeView entry of its debug directory,
# and an unwinder for the x64 unwind tables of the images it was given, so
# that a backtrace walks from the driver into the code that called it.
#
#   source vm/gdb_symbols.py
#   board-connect HOST:PORT
#   board-symbols LOAD-ADDRESS FOLDER
#
# board-connect attaches to QEMU's gdb server without gdb's warning that no
# executable was given (the firmware has none: images come and go).
#
# Reads the PE header of the image in the target's memory at LOAD-ADDRESS,
# its debug directory (data directory 6) and the CodeView record it names
# ("RSDS", GUID, age, file name), looks for a file of that name in FOLDER
# (the build folder) or a folder of it,
# checks that the file's own CodeView record carries the same GUID and age
# (the debug copy of exactly this image), and adds its symbols with the
# offset between the load address and the address the image was linked at.
# The debug copy names its sources relative to the build folder, which it
# calls /board-build; FOLDER, the build folder, is put in its place. The
# image's unwind tables (its exception directory, .pdata) are read from the
# target too, for the unwinder below.

import os
import struct

import gdb  # pylint: disable=import-error
import gdb.unwinder  # pylint: disable=import-error

BUILD_FOLDER_NAME = "/board-build"


def read_target(address, size):
    return bytes(gdb.selected_inferior().read_memory(address, size))


def code_view_of(read):
    """(GUID bytes, age, file name, image base) of a PE32+ image, or None;
    read(rva, size) gives bytes at an RVA."""
    header = read(0, 0x40)
    if header[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", header, 0x3C)[0]
    optional = read(pe, 4 + 20 + 240)
    if optional[:4] != b"PE\0\0" or struct.unpack_from("<H", optional, 24)[0] != 0x20B:
        return None
    image_base = struct.unpack_from("<Q", optional, 24 + 24)[0]
    rva, size = struct.unpack_from("<II", optional, 24 + 112 + 8 * 6)
    if size < 28:
        return None
    entry = read(rva, 28)
    kind, data_size, data_rva = struct.unpack_from("<III", entry, 12)
    if kind != 2 or data_size < 25:
        return None
    record = read(data_rva, data_size)
    if record[:4] != b"RSDS":
        return None
    age = struct.unpack_from("<I", record, 20)[0]
    name = record[24:].split(b"\0", 1)[0].decode("ascii", "replace")
    return record[4:20], age, name, image_base


def file_reader(path):
    """read(rva, size) of a PE file on disk, through its section table."""
    with open(path, "rb") as image:
        data = image.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    table = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
    spans = []
    for index in range(sections):
        at = table + 40 * index
        _, address, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
        spans.append((address, raw_size, raw_at))

    headers = min((address for address, _, _ in spans), default=len(data))

    def read(rva, size):
        if rva + size <= headers:
            return data[rva:rva + size]
        for address, raw_size, raw_at in spans:
            if address <= rva < address + raw_size:
                return data[raw_at + rva - address:raw_at + rva - address + size]
        raise gdb.GdbError(f"{path}: RVA {rva:#x} is in no section")
    return read


# ---- Unwinding through the x64 unwind tables ------------------------------------------

# UNWIND_CODE operations and the slots each takes.
PUSH_NONVOL, ALLOC_LARGE, ALLOC_SMALL, SET_FPREG, SAVE_NONVOL, SAVE_NONVOL_FAR = range(6)
SAVE_XMM128, SAVE_XMM128_FAR, PUSH_MACHFRAME = 8, 9, 10
CHAIN_INFO = 0x4  # UNWIND_INFO flag: a RUNTIME_FUNCTION follows the codes
REGISTERS = ["rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
             "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"]
NON_VOLATILE = ["rbx", "rbp", "rsi", "rdi", "r12", "r13", "r14", "r15"]


def read64(address):
    return struct.unpack("<Q", read_target(address, 8))[0]


class Image:
    """A loaded image: its range and its RUNTIME_FUNCTION entries."""

    def __init__(self, base):
        self.base = base
        header = read_target(base, 0x40)
        pe = struct.unpack_from("<I", header, 0x3C)[0]
        optional = read_target(base + pe + 24, 240)
        self.end = base + struct.unpack_from("<I", optional, 56)[0]  # SizeOfImage
        rva, size = struct.unpack_from("<II", optional, 112 + 8 * 3)  # exception directory
        table = read_target(base + rva, size) if size else b""
        self.functions = [struct.unpack_from("<III", table, at) for at in range(0, size - size % 12, 12)]

    def function_at(self, pc):
        """(begin, end, unwind-info RVA) of the function holding pc, or None."""
        offset = pc - self.base
        low, high = 0, len(self.functions)
        while low < high:
            middle = (low + high) // 2
            begin, end, info = self.functions[middle]
            if offset < begin:
                high = middle
            elif offset >= end:
                low = middle + 1
            else:
                return begin, end, info
        return None


class FrameId:
    """What identifies a frame to gdb: the stack pointer in its caller and the
    address of its function."""

    def __init__(self, sp, pc):
        pointer = gdb.lookup_type("unsigned long")
        self.sp = gdb.Value(sp).cast(pointer)
        self.pc = gdb.Value(pc).cast(pointer)


class X64Unwinder(gdb.unwinder.Unwinder):
    """Finds a frame's caller in the images board-symbols registered: replays
    the function's unwind codes backwards from the frame's registers."""

    def __init__(self):
        super().__init__("board-x64-unwind-tables")
        self.images = []

    def add(self, base):
        self.images = [image for image in self.images if image.base != base] + [Image(base)]

    def __call__(self, pending_frame):
        pc = int(pending_frame.read_register("rip"))
        image = next((image for image in self.images if image.base <= pc < image.end), None)
        if image is None:
            return None
        registers = {}
        for name in REGISTERS:
            try:
                registers[name] = int(pending_frame.read_register(name))
            except gdb.error:  # a volatile register the frame below did not keep
                registers[name] = 0
        saved = {}
        function = image.function_at(pc)
        begin = function[0] if function else pc - image.base
        if function and read_target(pc, 1) != b"\xc3":  # at a ret the frame is gone already
            self.replay(image, function, pc - image.base - function[0], registers, saved)
        rsp = registers["rsp"]
        caller_pc, caller_rsp = read64(rsp), rsp + 8
        unwind = pending_frame.create_unwind_info(FrameId(caller_rsp, image.base + begin))
        long_type = gdb.lookup_type("unsigned long")
        unwind.add_saved_register("rip", gdb.Value(caller_pc).cast(long_type))
        unwind.add_saved_register("rsp", gdb.Value(caller_rsp).cast(long_type))
        # The non-volatile registers: what the prologue saved, else what they
        # hold now (the function left them alone).
        for name in NON_VOLATILE:
            unwind.add_saved_register(name, gdb.Value(saved.get(name, registers[name])).cast(long_type))
        return unwind

    @staticmethod
    def replay(image, function, offset, registers, saved):
        """Undoes the prologue of the function (and of those it chains to):
        registers["rsp"] ends at the return address, saved holds the
        non-volatile registers the prologue stored."""
        info_rva, first = function[2], True
        while True:
            head = read_target(image.base + info_rva, 4)
            flags, prolog, count, frame = head[0] >> 3, head[1], head[2], head[3]
            codes = read_target(image.base + info_rva + 4, 2 * count)
            index = 0
            while index < count:
                code_offset, op, info = codes[2 * index], codes[2 * index + 1] & 0xF, codes[2 * index + 1] >> 4
                slot = lambda n: struct.unpack_from("<H", codes, 2 * (index + n))[0]  # noqa: E731
                done = not first or offset >= prolog or code_offset <= offset
                if op == PUSH_NONVOL:
                    if done:
                        saved[REGISTERS[info]] = read64(registers["rsp"])
                        registers["rsp"] += 8
                    index += 1
                elif op == ALLOC_LARGE:
                    size = slot(1) * 8 if info == 0 else slot(1) | slot(2) << 16
                    if done:
                        registers["rsp"] += size
                    index += 2 if info == 0 else 3
                elif op == ALLOC_SMALL:
                    if done:
                        registers["rsp"] += info * 8 + 8
                    index += 1
                elif op == SET_FPREG:
                    if done:
                        registers["rsp"] = registers[REGISTERS[frame & 0xF]] - 16 * (frame >> 4)
                    index += 1
                elif op in (SAVE_NONVOL, SAVE_NONVOL_FAR):
                    at = slot(1) * 8 if op == SAVE_NONVOL else slot(1) | slot(2) << 16
                    if done:
                        saved[REGISTERS[info]] = read64(registers["rsp"] + at)
                    index += 2 if op == SAVE_NONVOL else 3
                elif op in (SAVE_XMM128, SAVE_XMM128_FAR):
                    index += 2 if op == SAVE_XMM128 else 3
                else:  # PUSH_MACHFRAME: interrupt frames, not in these images
                    return
            if not flags & CHAIN_INFO:
                return
            chained = info_rva + 4 + 2 * (count + (count & 1))
            info_rva = struct.unpack("<III", read_target(image.base + chained, 12))[2]
            first = False


UNWINDER = X64Unwinder()
gdb.unwinder.register_unwinder(None, UNWINDER, replace=True)


class BoardConnect(gdb.Command):
    """board-connect HOST:PORT: target remote, without the warning that no
    executable was given."""

    def __init__(self):
        super().__init__("board-connect", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        gdb.execute(f"target remote {argument}", to_string=True)


class BoardSymbols(gdb.Command):
    """board-symbols LOAD-ADDRESS FOLDER: the symbols of the
    EFI image loaded at LOAD-ADDRESS, from the debug copy its debug directory
    names, found in FOLDER."""

    def __init__(self):
        super().__init__("board-symbols", gdb.COMMAND_FILES)

    def invoke(self, argument, from_tty):
        words = gdb.string_to_argv(argument)
        if len(words) != 2:
            raise gdb.GdbError("usage: board-symbols LOAD-ADDRESS FOLDER")
        base = int(gdb.parse_and_eval(words[0]))
        folder = words[1]
        loaded = code_view_of(lambda rva, size: read_target(base + rva, size))
        if loaded is None:
            raise gdb.GdbError(f"no CodeView entry in the image at {base:#x}")
        guid, age, name, _ = loaded
        name = os.path.basename(name)
        # The build writes the debug copies beside their images: the build
        # folder or one of its folders (vm/ holds the applications').
        candidates = [os.path.join(folder, name)] + sorted(
            os.path.join(folder, entry, name) for entry in os.listdir(folder)
            if os.path.isdir(os.path.join(folder, entry)))
        path = next((candidate for candidate in candidates if os.path.exists(candidate)), None)
        if path is None:
            raise gdb.GdbError(f"the image at {base:#x} names {name}, which is not in {folder}")
        on_disk = code_view_of(file_reader(path))
        if on_disk is None or on_disk[:2] != (guid, age):
            raise gdb.GdbError(f"{path} is not the debug copy of the image at {base:#x} "
                               "(its CodeView GUID differs: another build?)")
        offset = base - on_disk[3]
        gdb.execute(f"set substitute-path {BUILD_FOLDER_NAME} {os.path.abspath(folder)}")
        gdb.execute(f"add-symbol-file {path} -o {offset:#x}", to_string=True)
        UNWINDER.add(base)
        print(f"board-symbols: {name} (CodeView age {age}) at {base:#x}")


BoardConnect()
BoardSymbols()
