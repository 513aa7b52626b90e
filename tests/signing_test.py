#!/usr/bin/env python3
"""./board sign on the built image, as an integrator signs it for Secure Boot:
with a key and certificate made for the test (openssl), the signed copy is one
that sbverify accepts for that certificate and no other, and one bit changed
after signing makes sbverify refuse it. A key protected by a pass phrase is
decrypted only into a private file that is gone when the command ends.

    signing_test.py IMAGE

Skipped where sbsigntool or openssl is not installed."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOARD = os.path.join(ROOT, "board")
IMAGE = None
TOOLS = ("sbsign", "sbverify", "openssl")
PHRASE = "a phrase made for this test"


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=60, **options)


def first_section_byte(image):
    """An offset inside the first section's data, which the signature's hash covers."""
    pe = int.from_bytes(image[0x3C:0x40], "little")
    optional_size = int.from_bytes(image[pe + 20:pe + 22], "little")
    section = pe + 24 + optional_size
    raw = int.from_bytes(image[section + 20:section + 24], "little")
    return raw + 0x40


@unittest.skipIf(any(shutil.which(tool) is None for tool in TOOLS),
                 "needs sbsigntool and openssl (Debian packages sbsigntool, openssl)")
class Signing(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="board-sign-")
        self.addCleanup(shutil.rmtree, self.work)
        shutil.copy(IMAGE, os.path.join(self.work, "BoardPciInit.efi"))
        # Where ./board sign makes its private folder, to see that it goes again.
        self.scratch = os.path.join(self.work, "tmp")
        os.mkdir(self.scratch)

    def certificate(self, name, encrypt=False):
        """A key and a self-signed certificate for it, in the work folder."""
        key, cert = name + ".key", name + ".pem"
        protect = ["-aes256", "-pass", "env:PHRASE"] if encrypt else []
        made = run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                   *protect, "-out", key, cwd=self.work, env=dict(os.environ, PHRASE=PHRASE))
        self.assertEqual(made.returncode, 0, made.stderr)
        made = run("openssl", "req", "-new", "-x509", "-key", key, "-subj", f"/CN={name}",
                   "-days", "1", "-out", cert, *(["-passin", "env:PHRASE"] if encrypt else []),
                   cwd=self.work, env=dict(os.environ, PHRASE=PHRASE))
        self.assertEqual(made.returncode, 0, made.stderr)
        return key, cert

    def sign(self, *arguments, **settings):
        environment = {name: value for name, value in os.environ.items()
                       if name != "BOARD_SIGN_PASSPHRASE"}
        return run(BOARD, "sign", *arguments, cwd=self.work, stdin=subprocess.DEVNULL,
                   env=dict(environment, TMPDIR=self.scratch, **settings))

    def verify(self, cert, image):
        return run("sbverify", "--cert", cert, image, cwd=self.work)

    def test_the_signed_copy_verifies_for_its_certificate_until_a_bit_changes(self):
        key, cert = self.certificate("board-test")
        _, other = self.certificate("someone-else")
        # File names relative to the caller's folder; the copy goes beside the image.
        done = self.sign("--key", key, "--cert", cert, "BoardPciInit.efi")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        signed = os.path.join(self.work, "BoardPciInit.efi.signed")
        self.assertIn(f"sign: wrote {signed}", done.stdout)
        self.assertIn("sbverify: Signature verification OK", done.stdout)
        with open(IMAGE, "rb") as source, open(os.path.join(self.work, "BoardPciInit.efi"), "rb") as kept:
            self.assertEqual(source.read(), kept.read(), "the image itself was changed")

        verdict = self.verify(cert, signed)
        self.assertEqual(verdict.returncode, 0, verdict.stdout + verdict.stderr)
        self.assertIn("Signature verification OK", verdict.stdout)
        listed = run("sbverify", "--list", signed)
        self.assertIn("subject: /CN=board-test", listed.stdout)

        with open(signed, "rb") as source:
            image = bytearray(source.read())
        image[first_section_byte(image)] ^= 0x01
        changed = os.path.join(self.work, "changed.efi")
        with open(changed, "wb") as target:
            target.write(image)
        cases = [
            ("the unsigned image", cert, os.path.join(self.work, "BoardPciInit.efi")),
            ("another certificate", other, signed),
            ("one bit changed after signing", cert, changed),
        ]
        for name, certificate, path in cases:
            with self.subTest(name):
                verdict = self.verify(certificate, path)
                self.assertNotEqual(verdict.returncode, 0, verdict.stdout)
                self.assertIn("Signature verification failed", verdict.stdout + verdict.stderr)

    def test_a_key_with_a_pass_phrase(self):
        key, cert = self.certificate("protected", encrypt=True)
        # A stand-in for sbsign that notes how the key it is given is kept, then signs.
        tools = os.path.join(self.work, "tools")
        os.mkdir(tools)
        noted = os.path.join(self.work, "key-modes")
        with open(os.path.join(tools, "sbsign"), "w") as script:
            script.write("#!/bin/sh\nkey=\n"
                         'for a in "$@"; do [ "$prev" = --key ] && key=$a; prev=$a; done\n'
                         f'stat -c "%a %n" "$key" "$(dirname "$key")" >"{noted}"\n'
                         f'exec {shutil.which("sbsign")} "$@"\n')
        os.chmod(os.path.join(tools, "sbsign"), 0o755)
        path = tools + os.pathsep + os.environ["PATH"]

        done = self.sign("--key", key, "--cert", cert, "--out", "signed.efi", "BoardPciInit.efi",
                         PATH=path, BOARD_SIGN_PASSPHRASE=PHRASE)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.verify(cert, os.path.join(self.work, "signed.efi")).returncode, 0)
        with open(noted) as modes:
            (key_mode, key_file), (folder_mode, folder) = (line.split() for line in modes)
        self.assertEqual((key_mode, folder_mode), ("600", "700"))
        self.assertEqual(os.path.dirname(folder), self.scratch)
        self.assertFalse(os.path.exists(key_file), "the decrypted key was left behind")
        self.assertEqual(os.listdir(self.scratch), [])
        self.assertNotIn(PHRASE, done.stdout + done.stderr)

        cases = [
            ("a wrong pass phrase", {"BOARD_SIGN_PASSPHRASE": "not it"}, 1,
             "cannot decrypt"),
            ("no pass phrase and no terminal to ask on", {}, 2, "set BOARD_SIGN_PASSPHRASE"),
        ]
        for name, environment, status, message in cases:
            with self.subTest(name):
                done = self.sign("--key", key, "--cert", cert, "--out", "refused.efi",
                                 "BoardPciInit.efi", PATH=path, **environment)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.work, "refused.efi")))
                self.assertEqual(os.listdir(self.scratch), [])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: signing_test.py IMAGE [unittest options]")
    IMAGE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
