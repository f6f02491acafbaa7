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


def main():
    done = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    missing = sorted({c_name(s) for s in UNDEFINED.findall(done.stdout)})
    if done.returncode and missing:
        here = os.path.dirname(os.path.abspath(__file__))
        lists = os.path.relpath(os.path.join(here, "lib", "*.def"), os.path.join(here, "..", ".."))
        helpers = os.path.relpath(os.path.join(here, "startup"), os.path.join(here, "..", ".."))
        sys.exit("\n".join(f"undefined symbol {name}: no object defines it, and the Windows build imports only "
                           f"the functions listed in {lists}" + (RESERVED % helpers if reserved(name) else "")
                           for name in missing))
    sys.stdout.write(done.stdout)
    sys.exit(done.returncode)


if __name__ == "__main__":
    main()
