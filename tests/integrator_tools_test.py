#!/usr/bin/env python3
"""Reads the build's firmware volumes and images with tools nobody on this
project wrote, as an integrator would: UEFIExtract (Debian uefitool-cli)
parses BoardPciInit.fv and the test-only volume (a bare firmware file is not
parsed on its own; the volume wraps it), pefile (Debian python3-pefile) reads
both images and their debug copies. What each tool reports must be what the
README promises: file GUID and type, the sections in order, the dependency
GUIDs, valid checksums; a PE32+ image with no time stamp, the project's
version and one CodeView entry naming the debug copy.

    integrator_tools_test.py BUILD-DIR VERSION

A tool that is not installed is skipped (exit 77 when none is); CI installs
both.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

PCD = "11B34006-D85B-4D0A-A290-D5A571310EF7"
PI_PCD = "13A3F0F6-264A-3EF0-F2E0-DEC512342F34"
HARNESS_PLATFORM = "18D32228-1D17-4336-BD86-DF030DD0878E"
SKIPPED = 77

# (volume, file GUID, UI name, version text suffix, dependency GUIDs)
VOLUMES = [
    ("BoardPciInit.fv", "139FBC84-DC03-41A0-9B87-C214AFA6825C", "BoardPciInit", "", [PCD, PI_PCD]),
    ("BoardPciInit-qemu-test-only.fv", "806A340A-66AC-474C-925E-71ACB39F4D34",
     "BoardPciInit-qemu-test-only", "-qemu-test-only", [PCD, PI_PCD, HARNESS_PLATFORM]),
]
IMAGES = ["BoardPciInit.efi", "BoardPciInit-qemu-test-only.efi"]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def info(folder):
    with open(os.path.join(folder, "info.txt"), encoding="utf-8", errors="replace") as text:
        return text.read()


def children(folder):
    """The dump's sub-folders in order ("0 Name", "1 Name", ...)."""
    names = [name for name in os.listdir(folder) if os.path.isdir(os.path.join(folder, name))]
    return sorted(names, key=lambda name: int(name.split(" ", 1)[0]))


def expected_depex(guids):
    lines = []
    for index, guid in enumerate(guids):
        lines.append(f"PUSH {guid}")
        if index > 0:
            lines.append("AND")
    return lines + ["END"]


def check_volume(build, scratch, volume, file_guid, ui, suffix, depex, version):
    copy = os.path.join(scratch, volume)
    shutil.copy(os.path.join(build, volume), copy)
    subprocess.run(["UEFIExtract", copy, "all"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    dump = copy + ".dump"
    volumes = children(dump)
    check(len(volumes) == 1 and volumes[0].endswith("8C8CE578-8A3D-4F1C-9935-896185C32DD3"),
          f"{volume}: one FFSv2 volume, found {volumes}")
    top = os.path.join(dump, volumes[0])
    check(re.search(r"^Checksum: [0-9A-F]+h, valid$", info(top), re.M), f"{volume}: volume checksum")
    items = children(top)
    files = [name for name in items if not name.endswith("Volume free space")]
    check(len(files) == 1, f"{volume}: one file, found {files}")
    file_dir = os.path.join(top, files[0])
    file_info = info(file_dir)
    for line in (f"File GUID: {file_guid}", "Type: 07h", f"Text: {ui}"):
        check(re.search(rf"^{re.escape(line)}$", file_info, re.M), f"{volume}: file: {line}")
    for checksum in ("Header checksum", "Data checksum"):
        check(re.search(rf"^{checksum}: [0-9A-F]+h, valid$", file_info, re.M),
              f"{volume}: {checksum} not valid")
    sections = [name.split(" ", 1)[1] for name in children(file_dir)]
    check(sections == ["DXE dependency section", "PE32 image section", "UI section", "Version section"],
          f"{volume}: sections {sections}")
    if len(sections) == 4:
        depex_info = info(os.path.join(file_dir, children(file_dir)[0]))
        parsed = depex_info.split("Parsed expression:\n", 1)[-1].split()
        check(" ".join(parsed) == " ".join(expected_depex(depex)),
              f"{volume}: dependency {parsed}, expected {expected_depex(depex)}")
        version_info = info(os.path.join(file_dir, children(file_dir)[3]))
        check(re.search(rf"^Version string: {re.escape(version + suffix)}$", version_info, re.M),
              f"{volume}: version string")
        check(re.search(rf"^Build number: {int(version.split('.')[2])}$", version_info, re.M),
              f"{volume}: build number")


def check_images_with_pefile(build, version):
    import pefile  # pylint: disable=import-outside-toplevel
    major, minor, _ = (int(part) for part in version.split("."))
    guids = set()
    for name in IMAGES:
        pe = pefile.PE(os.path.join(build, name))
        copy = pefile.PE(os.path.join(build, name + ".debug"))
        # A file alignment below 0x200 draws pefile's one warning; UEFI allows it.
        warnings = [w for w in pe.get_warnings() if "FileAlignment" not in w]
        check(not warnings, f"{name}: pefile warns {warnings}")
        check(pe.FILE_HEADER.Machine == 0x8664 and pe.OPTIONAL_HEADER.Magic == 0x20B, f"{name}: PE32+ x64")
        check(pe.OPTIONAL_HEADER.Subsystem == 11, f"{name}: boot-service driver")
        check(pe.FILE_HEADER.TimeDateStamp == 0, f"{name}: time stamp")
        check((pe.OPTIONAL_HEADER.MajorImageVersion, pe.OPTIONAL_HEADER.MinorImageVersion) == (major, minor),
              f"{name}: image version")
        entries = getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
        copy_entries = getattr(copy, "DIRECTORY_ENTRY_DEBUG", [])
        check(len(entries) == 1 and entries[0].struct.Type == 2, f"{name}: one CodeView entry")
        if len(entries) == 1 and entries[0].entry is not None and copy_entries:
            entry, copy_entry = entries[0].entry, copy_entries[0].entry
            check(entry.CvSignature == b"RSDS" and entry.Age == 1, f"{name}: RSDS, age 1")
            check(entry.PdbFileName.rstrip(b"\0") == (name + ".debug").encode(), f"{name}: debug file name")
            identity = (entry.Signature_Data1, entry.Signature_Data2, entry.Signature_Data3,
                        bytes(entry.Signature_Data4) + bytes(entry.Signature_Data5) + bytes(entry.Signature_Data6))
            copy_identity = (copy_entry.Signature_Data1, copy_entry.Signature_Data2, copy_entry.Signature_Data3,
                             bytes(copy_entry.Signature_Data4) + bytes(copy_entry.Signature_Data5) +
                             bytes(copy_entry.Signature_Data6))
            check(identity == copy_identity, f"{name}: the debug copy carries the image's GUID")
            guids.add(identity)
    check(len(guids) == len(IMAGES), "each image has a GUID of its own")


def have_pefile():
    try:
        import pefile  # noqa: F401 pylint: disable=import-outside-toplevel,unused-import
        return True
    except ImportError:
        return False


def main():
    build, version = os.path.abspath(sys.argv[1]), sys.argv[2]
    # Debian's pefile belongs to Debian's Python; another python3 on PATH
    # hands the run over to it.
    if not have_pefile() and os.path.exists("/usr/bin/python3") and sys.executable != "/usr/bin/python3" \
            and os.environ.get("BOARD_TOOLS_TEST_REEXEC") != "1":
        os.environ["BOARD_TOOLS_TEST_REEXEC"] = "1"
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    ran = []
    if shutil.which("UEFIExtract"):
        with tempfile.TemporaryDirectory(prefix="uefiextract-") as scratch:
            for volume in VOLUMES:
                check_volume(build, scratch, *volume, version)
        ran.append("UEFIExtract")
    if have_pefile():
        check_images_with_pefile(build, version)
        ran.append("pefile")
    if failures:
        sys.exit("\n".join(failures))
    if not ran:
        print("skipped: neither UEFIExtract (uefitool-cli) nor pefile (python3-pefile) is installed")
        sys.exit(SKIPPED)
    print("read as the README describes by " + " and ".join(ran))


if __name__ == "__main__":
    main()
