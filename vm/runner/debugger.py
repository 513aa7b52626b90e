"""A run that waits for gdb."""

import os
import re
import socket
import subprocess

from runner import HERE

class Debugger:
    """A run that waits for gdb: QEMU serves gdb on a local port, the test
    application stops between LoadImage and StartImage and prints the driver's
    and its own load addresses and the word it waits on; this writes the gdb
    commands that load both images' symbols there (vm/gdb_symbols.py finds
    each debug copy through the CodeView entry of the loaded image's debug
    directory, and walks the stack through their unwind tables) and release
    the wait. Interactive (--gdb), it says how to start gdb; with batch
    commands (a scenario's gdb-command lines), it starts gdb itself, on a
    port of its own, and keeps gdb's output."""

    WAITING = re.compile(r"^vm: gdb: driver image at (0x[0-9a-fA-F]+), application at (0x[0-9a-fA-F]+), "
                         r"waiting at (0x[0-9a-fA-F]+)$")

    def __init__(self, build, image, log_dir, name, batch=()):
        self.batch = list(batch)
        self.interactive = not self.batch
        self.port = int(os.environ.get("BOARD_GDB_PORT", "1234")) if self.interactive else free_port()
        self.build = os.path.abspath(build)
        self.script = os.path.join(log_dir, name + ".gdb")
        self.log = os.path.join(log_dir, name + ".gdb.log")
        self.process = None

    def qemu(self):
        return ["-gdb", f"tcp:127.0.0.1:{self.port}"]

    def line(self, text):
        found = self.WAITING.match(text)
        if not found:
            return
        base, application, wait = (int(found.group(index), 16) for index in (1, 2, 3))
        with open(self.script, "w", encoding="ascii") as script:
            script.write(f"# One run's: the driver at 0x{base:x}, the test application waiting.\n"
                         "set pagination off\n"
                         f"source {os.path.join(HERE, 'gdb_symbols.py')}\n"
                         f"board-connect 127.0.0.1:{self.port}\n"
                         f"board-symbols 0x{base:x} {self.build}\n"
                         f"board-symbols 0x{application:x} {self.build}\n"
                         f"set {{unsigned int}}0x{wait:x} = 0\n")
        if self.interactive:
            print(f"gdb: the driver is loaded at 0x{base:x} and waits for gdb on port {self.port};\n"
                  f"gdb: in another terminal: gdb -q -x {self.script} -ex 'break DeviceHookDispatch' "
                  "-ex continue", flush=True)
            return
        command = ["gdb", "-q", "-nx", "-batch", "-x", self.script]
        for step in self.batch + ["detach"]:
            command += ["-ex", step]
        with open(self.log, "w", encoding="utf-8") as log:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT)

    def output(self):
        """gdb's lines once it has finished (batch mode); [] when it never ran."""
        if self.process is None:
            return []
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        with open(self.log, encoding="utf-8", errors="replace") as log:
            return log.read().splitlines()


def free_port():
    """A TCP port of the loopback nobody listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
