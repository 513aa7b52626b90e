"""The firmwares a run boots: where each is installed, the QEMU machine and
drives it takes, and the signed copies its Secure Boot build needs.
"""

import os
import shutil
import subprocess

from runner import HERE

FIRMWARE_CANDIDATES = [
    ("/usr/share/OVMF/OVMF_CODE.fd", "/usr/share/OVMF/OVMF_VARS.fd"),
    ("/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"),
]
UBOOT_ROM = "/usr/lib/u-boot/qemu-x86_64/u-boot.rom"
# The variable store beside the 4 MiB code images the flash images are made
# from (Secure Boot off in it).
FLASH_VARS = os.environ.get("BOARD_OVMF_VARS_4M", "/usr/share/OVMF/OVMF_VARS_4M.fd")
# The VM firmware's Secure Boot build: its code, a variable store with Secure
# Boot on whose db trusts the certificate, and the certificate's private key,
# protected by a pass phrase (the package's published test key; the phrase is
# a setting: BOARD_SECURE_BOOT_PASSPHRASE).
SECURE_BOOT_FILES = ("/usr/share/OVMF/OVMF_CODE_4M.secboot.fd",
                     "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd",
                     "/usr/share/ovmf/PkKek-1-snakeoil.key", "/usr/share/ovmf/PkKek-1-snakeoil.pem")
SECURE_BOOT_PASSPHRASE = "snakeoil"
# Where the runner keeps the signed copies of the applications and images, in
# the build directory.
SIGNED = "vm-signed"


def find_ovmf():
    code = os.environ.get("BOARD_OVMF_CODE")
    variables = os.environ.get("BOARD_OVMF_VARS")
    if code and variables:
        return code, variables
    for code, variables in FIRMWARE_CANDIDATES:
        if os.path.exists(code) and os.path.exists(variables):
            return code, variables
    return None


def find_firmware(name):
    """The files of a firmware, or None when it is not installed."""
    if name == "ovmf":
        return find_ovmf()
    if name == "ovmf-secure-boot":
        return SECURE_BOOT_FILES if all(map(os.path.exists, SECURE_BOOT_FILES)) else None
    rom = os.environ.get("BOARD_UBOOT_ROM", UBOOT_ROM)
    return (rom,) if os.path.exists(rom) else None


def describe_firmware(scenario, files):
    if scenario.flash:
        return (f"the VM firmware with the driver in its flash, {scenario.flash} (q35"
                f"{', SMM' if scenario.flash_smm else ''})")
    if scenario.firmware == "ovmf":
        return f"the VM firmware {files[0]} (q35)"
    if scenario.firmware == "ovmf-secure-boot":
        return (f"the VM firmware's Secure Boot build {files[0]} (q35, SMM), Secure Boot on with "
                f"the db of {os.path.basename(files[1])}")
    return f"u-boot's UEFI {files[0]} (pc)"


def firmware_arguments(name, files, work, disk):
    """QEMU's machine, firmware and boot disk for a firmware."""
    if name in ("ovmf", "ovmf-secure-boot"):
        variables = os.path.join(work, "vars.fd")
        shutil.copy(files[1], variables)
        # The Secure Boot build keeps its variables in flash that only SMM may write.
        machine = (["-machine", "q35,smm=on,accel=tcg",
                    "-global", "driver=cfi.pflash01,property=secure,value=on"]
                   if name == "ovmf-secure-boot" else ["-machine", "q35,accel=tcg"])
        return machine + [
                "-drive", f"if=pflash,format=raw,readonly=on,file={files[0]}",
                "-drive", f"if=pflash,format=raw,file={variables}",
                "-drive", f"format=raw,file=fat:rw:{disk}"]
    # u-boot boots a removable-media loader from a virtio disk by itself; without
    # -nic none it tries the network first.
    return ["-machine", "pc,accel=tcg", "-bios", files[0], "-nic", "none",
            "-drive", f"if=virtio,format=raw,file=fat:rw:{disk}"]


def flash_arguments(scenario, build, work, disk):
    """QEMU's machine, firmware and disk for a code image with the driver in
    its flash; the SMM build needs SMM and the flash's secure access."""
    image, smm = scenario.flash, scenario.flash_smm
    variables = os.path.join(work, "vars.fd")
    shutil.copy(FLASH_VARS, variables)
    machine = ["-machine", "q35,accel=tcg" + (",smm=on" if smm else "")]
    secure = ["-global", "driver=cfi.pflash01,property=secure,value=on"] if smm else []
    return machine + secure + [
        "-drive", f"if=pflash,format=raw,readonly=on,file={os.path.join(build, image)}",
        "-drive", f"if=pflash,format=raw,file={variables}",
        "-drive", f"format=raw,file=fat:rw:{disk}"]


def signed_copy(build, name):
    """Where the runner keeps the signed copy of a file of the build directory."""
    return os.path.join(build, SIGNED, name)


def sign_files(build, scenarios, files):
    """Signs, once, every application and image the scenarios need signed
    (the boot application of every Secure Boot run, the image where a run
    says "sign on"), with the Secure Boot firmware's key through ./board sign,
    which decrypts the key only into a private file that it removes."""
    wanted = sorted({scenario.app for scenario in scenarios
                     if scenario.firmware == "ovmf-secure-boot"} |
                    {scenario.image for scenario in scenarios if scenario.sign})
    environment = dict(os.environ, BOARD_SIGN_PASSPHRASE=os.environ.get(
        "BOARD_SECURE_BOOT_PASSPHRASE", SECURE_BOOT_PASSPHRASE))
    for name in wanted:
        out = signed_copy(build, name)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        done = subprocess.run([os.path.join(os.path.dirname(HERE), "board"), "sign",
                               "--key", files[2], "--cert", files[3], "--out", os.path.abspath(out),
                               os.path.abspath(os.path.join(build, name))],
                              env=environment, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True)
        if done.returncode != 0:
            raise SystemExit(f"cannot sign {name} for the Secure Boot runs: "
                             f"{(done.stderr or done.stdout).strip()}")
