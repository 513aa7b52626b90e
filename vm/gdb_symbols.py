# gdb command (gdb's Python): finds a loaded EFI image's symbol file through
# the CodeView entry of the image's debug directory and loads it at the
# image's load address.
#
#   source vm/gdb_symbols.py
#   board-symbols LOAD-ADDRESS FOLDER
#
# Reads the PE header of the image in the target's memory at LOAD-ADDRESS,
# its debug directory (data directory 6) and the CodeView record it names
# ("RSDS", GUID, age, file name), looks for a file of that name in FOLDER,
# checks that the file's own CodeView record carries the same GUID and age
# (the debug copy of exactly this image), and adds its symbols with the
# offset between the load address and the address the image was linked at.
# The debug copy names its sources relative to the build folder, which it
# calls /board-build; FOLDER, the build folder, is put in its place.

import os
import struct

import gdb  # pylint: disable=import-error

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
        path = os.path.join(folder, os.path.basename(name))
        if not os.path.exists(path):
            raise gdb.GdbError(f"the image at {base:#x} names {name}, which is not in {folder}")
        on_disk = code_view_of(file_reader(path))
        if on_disk is None or on_disk[:2] != (guid, age):
            raise gdb.GdbError(f"{path} is not the debug copy of the image at {base:#x} "
                               "(its CodeView GUID differs: another build?)")
        offset = base - on_disk[3]
        gdb.execute(f"set substitute-path {BUILD_FOLDER_NAME} {os.path.abspath(folder)}")
        gdb.execute(f"add-symbol-file {path} -o {offset:#x}", to_string=True)
        print(f"board-symbols: {name} (CodeView age {age}) at {base:#x}")


BoardSymbols()
