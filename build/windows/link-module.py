#!/usr/bin/python3
"""Runs lld-link for a module or program of the Windows build and passes its
output through, except when the link fails on symbols that nothing defines:
then one line per symbol names it and where the functions a module may
import are listed (the .def files of build/windows/lib, one per run-time
library), instead of the linker's lines with their references.

  link-module.py LINKER ARGUMENT...
"""

import os
import re
import stat
import subprocess
import sys

# "lld-link: error: undefined symbol: _cbrt" (C names carry the i386 "_",
# imports through __declspec(dllimport) "__imp_"; C++ names come demangled).
UNDEFINED = re.compile(r"error: undefined symbol: (.+)$", re.M)


# A reserved name the code did not write is the compiler's own reference (a
# helper that a static run-time library would hold): where those live.
RESERVED = "; a reserved name such as this one is often the compiler's, whose helpers are defined in %s"


def reserved(name):
    return name.startswith("_") or name[:1] in "?@"


def c_name(symbol):
    for prefix in ("__imp_", "_"):
        if symbol.startswith(prefix) and " " not in symbol:
            symbol = symbol[len(prefix):]
    return symbol


def is_input(argument):
    """Whether an argument names an input file rather than an option (lld-link
    options start with / or -, and an absolute path has a / after its first)."""
    return not argument.startswith("-") and (not argument.startswith("/") or "/" in argument[1:].split(":", 1)[0])


# What a path that is not a regular file is.
KINDS = ((stat.S_ISDIR, "a directory"), (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"),
         (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"))


def not_regular(mode):
    """None for a regular file, else what the file is."""
    return None if stat.S_ISREG(mode) else next((kind for test, kind in KINDS if test(mode)), "not a regular file")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[-1].strip().join(["usage: ", ""]))
    # lld-link passes over a directory among its inputs without a word and
    # writes a module without what the directory was meant to hold; it reads
    # a device or a FIFO until it runs out of memory. An input it would look
    # up elsewhere (a library on /libpath) is left to it.
    for argument in sys.argv[2:]:
        if is_input(argument) and os.path.exists(argument):
            kind = not_regular(os.stat(argument).st_mode)
            if kind:
                sys.exit(f"link-module.py: {argument}: {kind}, not an object file or library")
    try:
        done = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    except OSError as e:
        sys.exit(f"link-module.py: {sys.argv[1]}: the linker cannot be run: {e.strerror}")
    missing = sorted({c_name(s) for s in UNDEFINED.findall(done.stdout)})
    if done.returncode and missing:
        here = os.path.dirname(os.path.abspath(__file__))
        lists = os.path.relpath(os.path.join(here, "lib", "*.def"), os.path.join(here, "..", ".."))
        helpers = os.path.relpath(os.path.join(here, "startup"), os.path.join(here, "..", ".."))
        sys.exit("\n".join(f"undefined symbol {name}: no object defines it, and the Windows build imports only "
                           f"the functions listed in {lists}" + (RESERVED % helpers if reserved(name) else "")
                           for name in missing))
    # A failed link's messages are errors.
    (sys.stderr if done.returncode else sys.stdout).write(done.stdout)
    sys.exit(done.returncode)


if __name__ == "__main__":
    main()
