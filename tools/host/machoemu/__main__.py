"""python3 -m host.machoemu [--runtime DIR] [--mode MODE] ARCH PROGRAM [ARGUMENT...]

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
default, as 10.6 and later) or classic (as 10.4 and 10.5).
"""

import os
import signal
import sys

from . import process

RUNTIME = "macos-runtime"


def die(signal_number, reason):
    sys.stdout.flush()
    sys.stderr.write("%s\n" % reason)
    sys.stderr.flush()
    signal.signal(signal_number, signal.SIG_DFL)
    os.kill(os.getpid(), signal_number)


def main(argv):
    runtime, mode = None, "compressed"
    if argv[:1] == ["--runtime"] and len(argv) > 1:
        runtime, argv = argv[1], argv[2:]
    if argv[:1] == ["--mode"] and len(argv) > 1 and argv[1] in process.macho.MODES:
        mode, argv = argv[1], argv[2:]
    if len(argv) < 2 or argv[0] not in ("x86_64", "i386"):
        sys.stderr.write(__doc__.split("\n\n")[0] + "\n")
        return 2
    arch, program = argv[0], argv[1]
    p = process.Process(arch, runtime or os.path.join(os.path.dirname(os.path.abspath(program)), RUNTIME), mode)
    streams = {1: sys.stdout.buffer, 2: sys.stderr.buffer}

    def write(fd, data):
        if fd in streams:
            streams[fd].write(data)
            streams[fd].flush()
    p.on_write = write
    try:
        return p.run_program(program, [os.path.basename(program)] + argv[2:])
    except process.LoadError as e:
        sys.stderr.write("%s: cannot be loaded: %s\n" % (program, e))
        return 127
    except process.Exited as e:
        return e.status
    except process.Died as e:
        die(signal.SIGSEGV if e.fault else signal.SIGABRT, e)


sys.exit(main(sys.argv[1:]))
