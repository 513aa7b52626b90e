#!/usr/bin/env python3
"""make_flash through its command line: on the VM firmware's code image (where
the ovmf package is installed), and on small code images laid out here from
volumes that make_fv writes, for the layouts it must refuse. The written
image is read back as firmware reads it: the volumes, the compressed
section and its header, the DXE volume's files with their checksums and
state bits; UEFIExtract (uefitool-cli), where installed, must list the files
in the DXE volume with valid checksums.

  flash_image_test.py --make-flash EXE --make-fv EXE --ffs FILE... [--code-dir DIR]
"""

import argparse
import glob
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

ARGS = None
LZMA_GUID = uuid.UUID("EE4E5898-3914-4259-9D6E-DC7BD79403CF").bytes_le
FFS2 = uuid.UUID("8C8CE578-8A3D-4F1C-9935-896185C32DD3").bytes_le


def sum8(data):
    return sum(data) & 0xFF


def file_header(name, file_type, size, attributes=0):
    """A complete file's header (state in positive logic, as make_ffs writes it)."""
    header = bytearray(name + bytes([0, 0, file_type, attributes]) + size.to_bytes(3, "little") +
                       b"\0")
    header[16] = (-sum8(header)) & 0xFF
    header[17] = 0xAA
    header[23] = 0x07
    return header


def section(section_type, body):
    return (4 + len(body)).to_bytes(3, "little") + bytes([section_type]) + body


def ffs(name, file_type, sections):
    body = b"".join(sections)
    return bytes(file_header(name, file_type, 24 + len(body))) + body


def lzma_body(contents):
    """The section body as firmware stores it: 5 property bytes, the 64-bit
    size, the raw stream."""
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 20, "lc": 3, "lp": 0, "pb": 2}]
    stream = lzma.compress(contents, format=lzma.FORMAT_RAW, filters=filters)
    return bytes([0x5D]) + (1 << 20).to_bytes(4, "little") + struct.pack("<Q", len(contents)) + stream


def guided(guid, body):
    return section(0x02, guid + struct.pack("<HH", 24, 1) + body)


class Volume:
    """A volume as firmware reads it: header, files up to erased space."""

    def __init__(self, data, offset=0):
        assert data[offset + 40:offset + 44] == b"_FVH", "no volume header"
        self.data, self.offset = data, offset
        self.length = struct.unpack_from("<Q", data, offset + 32)[0]
        header_length = struct.unpack_from("<H", data, offset + 48)[0]
        ext = struct.unpack_from("<H", data, offset + 52)[0]
        self.erased = 0xFF if struct.unpack_from("<I", data, offset + 44)[0] & 0x800 else 0
        assert sum(struct.unpack_from(f"<{header_length // 2}H", data, offset)) & 0xFFFF == 0
        at = ext + struct.unpack_from("<I", data, offset + ext + 16)[0] if ext else header_length
        self.files = []  # (offset in the volume, name, type, attributes, size, state)
        while True:
            at = (at + 7) & ~7
            if at + 24 > self.length or set(data[offset + at:offset + at + 24]) == {self.erased}:
                break
            raw = data[offset + at:offset + at + 24]
            size = int.from_bytes(raw[20:23], "little")
            self.files.append((at, uuid.UUID(bytes_le=bytes(raw[:16])), raw[18], raw[19], size,
                               raw[23]))
            at += size
        self.free = at

    def file_bytes(self, entry):
        return self.data[self.offset + entry[0]:self.offset + entry[0] + entry[4]]


def sections(data, begin, end):
    found = []
    at = begin
    while at + 4 <= end:
        size = int.from_bytes(data[at:at + 3], "little")
        found.append((at, data[at + 3], size))
        at = (at + size + 3) & ~3
    return found


def open_image(image):
    """The outer volume, the compressed file, its decompressed contents and
    the DXE volume (the one with the DXE core, type 0x05)."""
    outer = Volume(image)
    holder = next(entry for entry in outer.files if entry[2] == 0x0B)
    at, kind, size = sections(image, holder[0] + 24, holder[0] + holder[4])[0]
    assert kind == 0x02 and image[at + 4:at + 20] == LZMA_GUID
    body = image[at + 24:at + size]
    declared = struct.unpack_from("<Q", body, 5)[0]
    contents = lzma.LZMADecompressor(lzma.FORMAT_ALONE).decompress(body)
    volumes = [Volume(contents, offset + 4) for offset, kind, _ in
               sections(contents, 0, len(contents)) if kind == 0x17]
    dxe = next(volume for volume in volumes if any(entry[2] == 0x05 for entry in volume.files))
    return outer, holder, declared, contents, dxe


def run_tool(code, out, files):
    return subprocess.run([ARGS.make_flash, "--code", code, "--out", out] + files,
                          capture_output=True, text=True)


class Added:
    """What a written image must show of the files added to its DXE volume."""

    @staticmethod
    def check(test, original, written, added):
        outer, holder, declared, contents, dxe = open_image(written)
        _, _, _, old_contents, old_dxe = open_image(original)
        test.assertEqual(declared, len(contents), "the LZMA header names the real size")
        test.assertEqual(len(contents), len(old_contents))
        raw = written[holder[0]:holder[0] + 24]
        test.assertEqual(sum8(raw[:17] + raw[18:23]) & 0xFF, 0, "outer file header checksum")
        test.assertEqual(set(written[holder[0] + holder[4]:outer.length]), {outer.erased},
                         "the outer volume's space behind the file is erased")
        test.assertEqual(written[outer.length:], original[outer.length:],
                         "the volumes after the compressed one are untouched")
        new = dxe.files[len(old_dxe.files):]
        test.assertEqual(dxe.files[:len(old_dxe.files)], old_dxe.files)
        test.assertEqual(contents[:dxe.offset + old_dxe.free], old_contents[:dxe.offset + old_dxe.free])
        names = [entry[1] for entry in new if entry[2] != 0xF0]
        test.assertEqual(names, [uuid.UUID(bytes_le=bytes(data[:16])) for data in added])
        for entry, data in zip([entry for entry in new if entry[2] != 0xF0], added):
            test.assertEqual(entry[0] % 8, 0)
            stored = dxe.file_bytes(entry)
            test.assertEqual(entry[5], 0xF8 if dxe.erased == 0xFF else 0x07)
            test.assertEqual(stored[:23], data[:23])
            test.assertEqual(stored[24:], data[24:])
        test.assertEqual(set(contents[dxe.offset + dxe.free:dxe.offset + dxe.length]), {dxe.erased})


class Fixture:
    """A small code image: an outer volume holding one firmware-volume file
    whose LZMA section holds a PEI-like volume and a DXE volume with a DXE
    core file, each volume laid out by make_fv."""

    def __init__(self, work):
        self.work = work
        self.count = 0

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)
        return self.path(name)

    def volume(self, files, block_size=0x1000):
        self.count += 1
        paths = [self.write(f"in{self.count}-{index}.ffs", data) for index, data in enumerate(files)]
        out = self.path(f"volume{self.count}.fv")
        subprocess.run([ARGS.make_fv, "--out", out, "--block-size", str(block_size)] + paths,
                       check=True)
        with open(out, "rb") as volume:
            return volume.read()

    def image(self, dxe_block=0x1000, outer_block=0x1000, guid=LZMA_GUID, damage=False):
        core = ffs(uuid.uuid4().bytes_le, 0x05, [section(0x19, b"core" * 8)])
        peim = ffs(uuid.uuid4().bytes_le, 0x06, [section(0x19, b"peim" * 8)])
        contents = (section(0x17, self.volume([peim])) + section(0x17, self.volume([core], dxe_block)))
        body = bytearray(lzma_body(contents))
        if damage:
            body[40] ^= 0xFF
        holder = ffs(uuid.uuid4().bytes_le, 0x0B, [guided(guid, bytes(body))])
        return self.write(f"code{self.count}.fd", self.volume([holder], outer_block) +
                          self.volume([peim]))


def read(path):
    with open(path, "rb") as source:
        return source.read()


class MakeFlashTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="make-flash-")
        self.fixture = Fixture(self.work)
        self.out = os.path.join(self.work, "out.fd")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_adds_the_files_to_a_small_image(self):
        code = self.fixture.image(dxe_block=0x20000, outer_block=0x10000)
        result = run_tool(code, self.out, ARGS.ffs)
        self.assertEqual(result.returncode, 0, result.stderr)
        Added.check(self, read(code), read(self.out), [read(path) for path in ARGS.ffs])

    def test_refuses_what_it_does_not_know_or_cannot_fit(self):
        fixture = self.fixture
        driver = ARGS.ffs[-1]
        cases = [
            ("not a volume", fixture.write("junk.fd", b"\x5a" * 4096), [driver], "not a run of firmware volumes"),
            ("a volume without a compressed file", fixture.write("plain.fd", fixture.volume([read(driver)])),
             [driver], "no firmware-volume file with an LZMA-compressed section"),
            ("another compression", fixture.image(guid=uuid.uuid4().bytes_le), [driver],
             "no firmware-volume file with an LZMA-compressed section"),
            ("a damaged stream", fixture.image(damage=True), [driver], "does not decompress"),
            ("a full DXE volume", fixture.image(dxe_block=0x1000, outer_block=0x40000), [driver],
             "the files do not fit"),
            ("no room for the compressed file", fixture.image(dxe_block=0x20000, outer_block=0x1000),
             [driver], "the compressed volume does not fit"),
            ("a name twice", fixture.image(dxe_block=0x40000, outer_block=0x40000), [driver, driver],
             "already holds a file of that name"),
        ]
        for what, code, files, message in cases:
            with self.subTest(what):
                result = run_tool(code, self.out, files)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.out), "nothing written")

    def test_the_vm_firmwares_code_images(self):
        images = sorted(glob.glob(os.path.join(ARGS.code_dir, "OVMF_CODE_4M*.fd")))
        images = [path for path in images if not os.path.islink(path)]
        if not images:
            self.skipTest(f"no VM firmware code image in {ARGS.code_dir} (package ovmf)")
        for code in images:
            with self.subTest(os.path.basename(code)):
                result = run_tool(code, self.out, ARGS.ffs)
                self.assertEqual(result.returncode, 0, result.stderr)
                Added.check(self, read(code), read(self.out), [read(path) for path in ARGS.ffs])
                self.check_with_uefiextract()

    def check_with_uefiextract(self):
        if shutil.which("UEFIExtract") is None:
            return  # CI installs uefitool-cli; a machine without it checks the rest
        dump = self.out + ".dump"
        shutil.rmtree(dump, ignore_errors=True)
        subprocess.run(["UEFIExtract", self.out, "all"], capture_output=True, cwd=self.work)
        for path in ARGS.ffs:
            name = str(uuid.UUID(bytes_le=read(path)[:16])).upper()
            found = [info for info in glob.glob(os.path.join(dump, "**", "info.txt"), recursive=True)
                     if f"File GUID: {name}" in read(info).decode("latin-1")]
            self.assertEqual(len(found), 1, f"UEFIExtract lists {name} once")
            self.assertIn("Volume image section", found[0], "inside the compressed volume")
            text = read(found[0]).decode("latin-1")
            self.assertRegex(text, r"Header checksum: [0-9A-F]+h, valid")
            self.assertRegex(text, r"Data checksum: [0-9A-F]+h, valid")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--make-flash", required=True)
    parser.add_argument("--make-fv", required=True)
    parser.add_argument("--ffs", nargs="+", required=True)
    parser.add_argument("--code-dir", default="/usr/share/OVMF")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
