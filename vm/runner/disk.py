"""The FAT directory QEMU boots from: the boot application, the image as the
scenario has it (signed, damaged, its checksums made anew) and the settings.
"""

import os
import shutil

from runner.firmware import signed_copy

def recompute_volume_checksums(volume):
    """A firmware volume's checksums computed anew in place: every file's
    header checksum (taken with the file checksum and the state at 0) and its
    data checksum (when its attributes ask for one), then the volume header's."""
    if len(volume) < 56 or volume[40:44] != b"_FVH":
        raise ValueError("not a firmware volume")
    header_length = int.from_bytes(volume[48:50], "little")
    erased = 0xFF if int.from_bytes(volume[44:48], "little") & 0x800 else 0x00
    at = header_length
    extension = int.from_bytes(volume[52:54], "little")  # the files follow an extended header
    if extension:
        at = (extension + int.from_bytes(volume[extension + 16:extension + 20], "little") + 7) & ~7
    while at + 24 <= len(volume) and any(byte != erased for byte in volume[at:at + 24]):
        size = int.from_bytes(volume[at + 20:at + 23], "little")
        if size < 24 or at + size > len(volume):
            raise ValueError(f"the file at 0x{at:x} does not fit the volume")
        header = bytearray(volume[at:at + 24])
        header[16] = header[17] = header[23] = 0
        volume[at + 16] = (0x100 - sum(header)) & 0xFF
        if volume[at + 19] & 0x40:
            volume[at + 17] = (0x100 - sum(volume[at + 24:at + size])) & 0xFF
        at = (at + size + 7) & ~7
    volume[50:52] = b"\0\0"
    words = sum(int.from_bytes(volume[index:index + 2], "little")
                for index in range(0, header_length, 2))
    volume[50:52] = ((0x10000 - words) & 0xFFFF).to_bytes(2, "little")


def lay_out_disk(scenario, build, disk, debugger=False):
    """The FAT directory QEMU boots: the application as the removable-media
    loader (signed under Secure Boot), the image (signed, damaged, its
    checksums made anew where the scenario says) and the settings."""
    os.makedirs(os.path.join(disk, "EFI", "BOOT"))
    app = (signed_copy(build, scenario.app) if scenario.firmware == "ovmf-secure-boot"
           else os.path.join(build, scenario.app))
    shutil.copy(app, os.path.join(disk, "EFI", "BOOT", "BOOTX64.EFI"))
    if scenario.image is not None:
        source_path = (signed_copy(build, scenario.image) if scenario.sign
                       else os.path.join(build, scenario.image))
        with open(source_path, "rb") as source:
            image = bytearray(source.read())
        for where, mask in scenario.damage:
            offset = where
            if isinstance(where, bytes):
                if image.count(where) != 1:
                    raise SystemExit(f"{scenario.label}: damage: \"{where.decode()}\" occurs "
                                     f"{image.count(where)} times in the image, not once")
                offset = image.find(where)
            if offset >= len(image):
                raise SystemExit(f"{scenario.label}: damage at 0x{offset:x} lies past the image")
            image[offset] ^= mask
        if scenario.recompute_checksums:
            try:
                recompute_volume_checksums(image)
            except ValueError as error:
                raise SystemExit(f"{scenario.label}: recompute-checksums: {error}")
        with open(os.path.join(disk, scenario.image), "wb") as copy:
            copy.write(image)
    with open(os.path.join(disk, "vm-scenario.txt"), "w", encoding="ascii") as settings:
        settings.write(scenario.settings_text())
        if debugger:
            settings.write("gdb on\n")
