#!/usr/bin/python3
"""Runs lld-link for a module or program of the Windows build and passes its
output through, except when the link fails on symbols that nothing defines:
then one line per symbol names it and where the functions a module may
import are listed (the .def files of build/windows/lib, one per run-time
library), instead of the linker's lines with their references.

An argument -lerpwork-entry-point:NAME (build/windows/plugin.cmake passes it
for a plug-in; NAME "-": none) is the link step's own: the DLL must export
NAME, or the link fails with one line and the DLL is removed.

With /map, the linker writes the module's symbol map beside it (its name with
.map in place of its extension); this puts a first line before the linker's,
"sha256 DIGEST NAME", the digest and file name of the module the map
describes, so that a reader can tell a map of another build
(tools/host/symbol_map.py).

  link-module.py LINKER ARGUMENT...
"""

import hashlib
import os
import re
import stat
import subprocess
import sys

from link import names as link_names

# "lld-link: error: undefined symbol: _cbrt" (C names carry the i386 "_",
# imports through __declspec(dllimport) "__imp_"; C++ names come demangled).
UNDEFINED = re.compile(r"error: undefined symbol: (.+)$", re.M)


ENTRY_OPTION = "-lerpwork-entry-point:"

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


def line(name, target):
    """The link's line for a symbol nothing defines: a run-time library's
    names the lists; the plug-in's own, its sources."""
    if not link_names.is_runtime(name, name):
        return link_names.own_symbol_line(name, target)
    here = os.path.dirname(os.path.abspath(__file__))
    lists = os.path.relpath(os.path.join(here, "lib", "*.def"), os.path.join(here, "..", ".."))
    helpers = os.path.relpath(os.path.join(here, "startup"), os.path.join(here, "..", ".."))
    return (f"undefined symbol {name}: no object defines it, and the Windows build imports only "
            f"the functions listed in {lists}" + (RESERVED % helpers if reserved(name) else ""))


def is_input(argument):
    """Whether an argument names an input file rather than an option (lld-link
    options start with / or -, and an absolute path has a / after its first)."""
    return not argument.startswith("-") and (not argument.startswith("/") or "/" in argument[1:].split(":", 1)[0])


def stamp_map(arguments):
    """Puts the digest line before the symbol map of a link with /map."""
    options = [a.lower() for a in arguments if not is_input(a)]
    out = next((a[len("/out:"):] for a in arguments if a.lower().startswith("/out:")), None)
    if "/map" not in options or out is None:
        return
    path = os.path.splitext(out)[0] + ".map"
    with open(out, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(path, "rb") as f:
        text = f.read()
    with open(path, "wb") as f:
        f.write(b"sha256 %s %s\n" % (digest.encode(), os.path.basename(out).encode()) + text)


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
    entries = [a.split(":", 1)[1] for a in sys.argv[2:] if a.startswith(ENTRY_OPTION)]
    command = [a for a in sys.argv[1:] if not a.startswith(ENTRY_OPTION)]
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    except OSError as e:
        sys.exit(f"link-module.py: {sys.argv[1]}: the linker cannot be run: {e.strerror}")
    missing = sorted({c_name(s) for s in UNDEFINED.findall(done.stdout)})
    if done.returncode and missing:
        target = next((os.path.basename(a.split(":", 1)[1]).split(".", 1)[0] for a in sys.argv[2:]
                       if a.lower().startswith(("/out:", "-out:"))), "the module")
        sys.exit("\n".join(line(name, target) for name in missing))
    # A failed link's messages are errors.
    (sys.stderr if done.returncode else sys.stdout).write(done.stdout)
    if not done.returncode:
        check_entry_points(command, entries)
        stamp_map(sys.argv[2:])
    sys.exit(done.returncode)


def check_entry_points(command, entries):
    """Ends the link, removing the DLL, when it lacks an entry point it must export."""
    wanted = [e for e in entries if e != link_names.NO_ENTRY_POINT]
    output = next((a.split(":", 1)[1] for a in command[1:] if a.lower().startswith(("/out:", "-out:"))), None)
    if not wanted or output is None:
        return
    import pefile
    pe = pefile.PE(output, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    exported = {s.name.decode("latin-1") for s in getattr(getattr(pe, "DIRECTORY_ENTRY_EXPORT", None), "symbols", [])
                if s.name}
    pe.close()
    missing = [e for e in wanted if e not in exported]
    if missing:
        os.remove(output)
        sys.exit("\n".join(link_names.entry_point_line(os.path.basename(output).split(".", 1)[0], e) for e in missing))


if __name__ == "__main__":
    main()
