"""python3 -m emu.mac [--runtime DIR] [--mode MODE] [--library-path DIR] [--foreign-writes] ARCH PROGRAM [ARGUMENT...]

Runs a macOS program (a dylib that exports main, such as the probe built for
macOS) in the emulated Mac of that architecture (x86_64 or i386), with the
stand-in libraries of DIR (default: macos-runtime/ next to PROGRAM), as a
process of its own would run: its standard output and error come out here as
it writes them, and it ends as the program does. exit(n) ends with status n;
a fault that no guard takes ends with SIGSEGV, any other abnormal end
(abort, a stand-in that is not implemented, a trap the emulator does not
know) with SIGABRT, after a line on standard error saying why. A program
that cannot be loaded ends with status 127 and the loader's reason. MODE is
the link-edit information the loader reads of every image: compressed (the
default, as 10.6 and later) or classic (as 10.4 and 10.5). Each
--library-path DIR is searched first for a library the program names, by
the last part of its install name, as the loader searches DYLD_LIBRARY_PATH.
The program reads files of the build machine by their paths (fopen).

A file the program opens (fopen) is the build machine's file at the path's
bytes, made or emptied, and only written.

With --foreign-writes the program is the host probe, whose records file (the
first file it opens; its standard output when it opens none) is a stream of
JSON records (tools/host/README.md): before each of its step
records, before its end record and, when there is none, at the end of the
process, a foreign-writes record tells what the libraries the probe opened
wrote into the probe's and the run-time libraries' memory since the step
before (Process.watch).
"""

import json
import os
import re
import signal
import sys
from typing import BinaryIO, NoReturn

from macho.codecs import MachOError, printable
from macho.image import MODES

import inputs

try:
    from . import process
except ModuleNotFoundError as e:     # unicorn, which Debian's python3-unicorn gives /usr/bin/python3
    if e.name != "unicorn":
        raise
    sys.exit("emu.mac: the emulated Mac needs the unicorn module, which %s cannot import (%s);"
             " run it with /usr/bin/python3 and python3-unicorn installed" % (sys.executable, e))

RUNTIME = "macos-runtime"
ARCHES = process.ARCHES


def die(signal_number: signal.Signals, reason: object) -> NoReturn:
    sys.stdout.flush()
    sys.stderr.write("%s\n" % reason)
    sys.stderr.flush()
    signal.signal(signal_number, signal.SIG_DFL)
    os.kill(os.getpid(), signal_number)
    sys.exit(128 + signal_number)       # not reached: the signal ends the process


# A line of the probe's stream that opens a step ("name" its name) or ends it.
PHASE_LINE = re.compile(rb'\{"record": "(?:step", "name": "([^"]*)"|end")')
STEP_HEAD, END_HEAD = b'{"record": "step", "name": "', b'{"record": "end"'


def undecided(line: bytes) -> bool:
    """Whether the start of a line may still become a phase line: only then
    is it held back (a record the probe cut short before a call goes out at
    once, for the runner to see)."""
    if STEP_HEAD.startswith(line) or END_HEAD.startswith(line):
        return True
    return line.startswith(STEP_HEAD) and b'"' not in line[len(STEP_HEAD):]


class ForeignWrites:
    """Puts a foreign-writes record before each line of the stream that
    opens a step or ends the stream, for the phase those lines close."""

    def __init__(self, process: process.Process):
        self.process = process
        self.step: str | None = None    # of the open phase; None before the first step
        self.open = True
        self.written = False        # the program wrote to its standard output
        self.at_line_start = True
        self.held = b""             # the start of a line, too short yet to tell

    def record(self) -> bytes:
        counts = self.process.take_foreign_writes()
        writes = [{"image": image, "count": counts[image]} for image in sorted(counts)]
        return (json.dumps({"record": "foreign-writes", "step": self.step, "writes": writes}) + "\n").encode()

    def interleave(self, data: bytes) -> bytes:
        out = bytearray()
        self.written = self.written or bool(data)
        data, self.held = self.held + data, b""
        for line in data.splitlines(keepends=True):
            if self.at_line_start and not line.endswith(b"\n") and undecided(line):
                # A line cut where its kind or step name does not show yet:
                # it goes out with the rest of it.
                self.held = line
                break
            if self.at_line_start:
                m = PHASE_LINE.match(line)
                if m and self.open:
                    out += self.record()
                if m:
                    self.step, self.open = (m.group(1).decode("latin-1"), True) if m.group(1) is not None else (None, False)
            out += line
            self.at_line_start = line.endswith(b"\n")
        return bytes(out)

    def close(self) -> bytes:
        """What is still held, and the record of the phase the process ended
        in if not yet written."""
        held, self.held = self.held, b""
        if not self.open or not self.written:
            return held
        self.open = False
        return held + (b"\n" if held or not self.at_line_start else b"") + self.record()


def main(argv: list[str]) -> int:
    runtime: str | None = None
    mode, observe, library_path = "compressed", False, list[str]()
    while argv[:1] in (["--runtime"], ["--mode"], ["--foreign-writes"], ["--library-path"]):
        if argv[0] == "--foreign-writes":
            observe, argv = True, argv[1:]
        elif argv[0] == "--library-path" and len(argv) > 1:
            library_path, argv = library_path + [argv[1]], argv[2:]
        elif argv[0] == "--runtime" and len(argv) > 1:
            runtime, argv = argv[1], argv[2:]
        elif argv[0] == "--mode" and len(argv) > 1 and argv[1] in MODES:
            mode, argv = argv[1], argv[2:]
        else:
            break
    if len(argv) >= 2 and argv[0] not in ARCHES and not argv[0].startswith("-"):
        sys.stderr.write("emu.mac: %s: the emulated Mac runs %s programs only\n" % (argv[0], " and ".join(ARCHES)))
        return 2
    if len(argv) < 2 or argv[0] not in ARCHES:
        sys.stderr.write(__doc__.split("\n\n")[0] + "\n")
        return 2
    arch, program = argv[0], argv[1]
    try:
        inputs.check_regular(program, "library")
    except inputs.InputError as e:
        sys.stderr.write("%s: cannot be loaded: %s\n" % (program, e))
        return 127
    p = process.Process(arch, runtime or os.path.join(os.path.dirname(os.path.abspath(program)), RUNTIME), mode,
                        library_path)
    streams: dict[int, BinaryIO] = {1: sys.stdout.buffer, 2: sys.stderr.buffer}
    observer = ForeignWrites(p) if observe else None

    def records() -> int:
        """The descriptor of the probe's records: the first file it opened, else standard output."""
        return min(p.files) if p.files else 1

    def write(fd: int, data: bytes) -> None:
        target = streams.get(fd) or p.files.get(fd)
        if target is None:
            return
        if observer and fd == records():
            data = observer.interleave(data)
        target.write(data)
        target.flush()
    p.on_write = write

    def close() -> None:
        target = streams.get(records()) or p.files.get(records())
        if observer and target:
            target.write(observer.close())
            target.flush()
    try:
        status = p.run_program(program, [os.path.basename(program)] + argv[2:])
    except (process.LoadError, MachOError) as e:
        sys.stderr.write("%s: cannot be loaded: %s\n" % (program, printable(str(e))))
        return 127
    except process.Exited as e:
        status = e.status
    except process.Died as e:
        close()
        die(signal.SIGSEGV if e.fault else signal.SIGABRT, e)
    close()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
