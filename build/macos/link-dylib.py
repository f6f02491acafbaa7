#!/usr/bin/python3
"""Links one macOS slice of a plug-in dylib.

link-dylib.py --arch ARCH --linker LINKER --output DYLIB
              (--install-name PATH --current-version X.Y.Z --compatibility-version X.Y.Z
               | --runtime-library KEY) [--library IMAGE]... [--entry-point NAME] [--emulator]
              OBJECT...

The install name and versions are the image's own (for a plug-in the build
function, build/plugin.cmake, passes them); two plug-ins in one host must
not claim one install name. Each --library IMAGE is a slice built here that
the output imports from besides the run time (the value-type driver imports
the value type's pool from Lerpwork.dylib): the output links against a stub
of it, made as the run time's are, with its install name, versions and
exports. With --entry-point NAME (not "-"), a slice that exports neither
NAME nor main fails its link in one line.

There is no Apple SDK on the build machine, so the slice links against stub
libraries built here from the run-time table (tools/runtimes/macos.py):
each carries the install name and versions the slice must record and the
symbols the slice may import, and nothing else. --runtime-library KEY links
the stand-in of that table entry instead, under its install name and
versions, against the stubs of the other entries, and requires it to export
exactly the entry's symbols. The emulator's own calls (an entry's
"emulator" list) are in the stubs only for a stand-in and for an image
linked with --emulator (the probe): any other slice that calls one fails
its link, as it would on a Mac. The stubs live next to the output, in
stubs-ARCH/DYLIB/, and are never
shipped. The i386 slice goes through the older linker of LLVM 13, whose
gaps the Mach-O writer's fix_i386_image closes; then both slices get the
classic link-edit information beside the compressed one (add_classic_info)
and the same header flags (set_header_flags), and the slice must pass the
load-time rules of both kinds of loader or the link fails.

This file drives the link: arguments, stubs, the linker runs. Every change
to a file is the writer's, and every Mach-O fact the package macho's
(tools/macho); tools/ must be on the module path, for the packages macho,
link and runtimes (the build's link rule sets PYTHONPATH).
"""

import argparse
import os
import re
import stat
import struct
import subprocess
import sys
from collections.abc import Sequence
from typing import Any

import macho
from link import names as link_names
from runtimes import macos as macos_runtime

MIN_SYSTEM, SDK = "10.4", "10.13"


# How the two linkers name a symbol no input defines:
#   ld64.lld-19: "ld64.lld-19: error: undefined symbol: _strlen"
#   the i386 linker of LLVM 13: "Undefined symbol: a.o: _strlen"
UNDEFINED = re.compile(r"error: undefined symbol: (\S+)|^Undefined symbol: .*: (\S+)$", re.M)


def run(*command):
    """Runs a command; a failure ends the link with the command's own output
    and one line, never a traceback. A symbol that neither the objects nor
    the stubs define is named one line each, with where the functions the
    slice may import are listed."""
    try:
        done = subprocess.run(command, stderr=subprocess.PIPE, text=True)
    except OSError as e:
        sys.exit(f"link-dylib.py: {command[0]}: cannot be run: {e.strerror}")
    missing = sorted({a or b for a, b in UNDEFINED.findall(done.stderr)})
    if done.returncode and missing:
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        table = os.path.relpath(os.path.abspath(macos_runtime.__file__), root)
        # Mach-O names carry one leading underscore; C++ names read demangled.
        c_names = [n[1:] if n.startswith("_") else n for n in missing]
        names = subprocess.run(["llvm-cxxfilt-19"], input="\n".join(c_names),
                               stdout=subprocess.PIPE, text=True).stdout.split("\n")
        output = command[command.index("-o") + 1] if "-o" in command else "the library"
        target = os.path.basename(output).split(".", 1)[0]
        sys.exit("\n".join(f"undefined symbol {name}: no object defines it, and the macOS build imports only "
                           f"the functions listed in {table}" if link_names.is_runtime(c_name, name)
                           else link_names.own_symbol_line(name, target)
                           for c_name, name in zip(c_names, names) if name))
    sys.stderr.write(done.stderr)
    if done.returncode:
        sys.exit(f"{os.path.basename(command[0])} failed with exit status {done.returncode}")


def check_objects(arch, objects):
    """Each input is a Mach-O object of the slice's architecture (or an
    archive, which the linker reads): the linker passes over an object of
    another architecture, or a directory, with a warning at most, and links
    a slice without it."""
    for path in objects:
        head = read_input(path, "an object file")
        if head.startswith(b"!<arch>"):
            continue
        if len(head) < 8 or struct.unpack_from("<I", head)[0] not in macho.THIN_MAGICS:
            sys.exit(f"link-dylib.py: {path}: not a Mach-O object file")
        cpu = macho.cpu_label(struct.unpack_from("<I", head, 4)[0])
        if cpu != arch:
            sys.exit(f"link-dylib.py: {path}: an {cpu} object, and the slice is {arch}")
        # A damaged object can crash the linker, with a stack dump for a message.
        image = read_image(path, head, "Mach-O object")
        cut = next((s.name for s in image.sections if not s.zerofill and s.offset + s.size > len(head)), None)
        if image.symtab and image.symtab[2] + image.symtab[3] > len(head):
            cut = "the string table"
        if cut:
            sys.exit(f"link-dylib.py: {path}: a damaged Mach-O object: {cut} runs past the end of the file")


# What a path that is not a regular file is.
KINDS = ((stat.S_ISDIR, "a directory"), (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device"),
         (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"))


def read_input(path, what):
    """The bytes of an input, which must be a regular file: the linker
    passes over a directory with a warning at most, and reads a device or
    a FIFO without end."""
    try:
        mode = os.stat(path).st_mode
        if not stat.S_ISREG(mode):
            sys.exit(f"link-dylib.py: {path}: {next(k for test, k in KINDS if test(mode))}, not {what}")
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        sys.exit(f"link-dylib.py: {path}: cannot be read: {e.strerror}")


def read_image(path, data, what):
    """The Mach-O image of an input; one line when it does not read."""
    try:
        return macho.Image(data)
    except (macho.MachOError, struct.error, ValueError, IndexError) as e:
        sys.exit(f"link-dylib.py: {path}: a damaged {what}: {e}")


def library_image(path):
    """The image of a --library input: a thin Mach-O dynamic library."""
    image = read_image(path, read_input(path, "a library"), "Mach-O library")
    if not image.install_name:
        sys.exit(f"link-dylib.py: {path}: not a dynamic library (it has no install name)")
    return image


def platform_flags(arch):
    if arch == "i386":
        return ["-macosx_version_min", MIN_SYSTEM, "-sdk_version", SDK]
    return ["-platform_version", "macos", MIN_SYSTEM, SDK]


def build_stub(arch, linker, stub_dir, install_name, current, compat, symbols, libraries=()):
    base = os.path.join(stub_dir, os.path.basename(install_name))
    with open(base + ".s", "w") as f:
        for name in symbols:
            f.write(f".globl {name}\n{name}:\n  .byte 0\n")
    run("clang-19", f"--target={arch}-apple-macosx{MIN_SYSTEM}", "-c", base + ".s", "-o", base + ".o")
    run(linker, "-arch", arch, "-dylib", *platform_flags(arch),
        "-install_name", install_name, "-current_version", current,
        "-compatibility_version", compat, "-o", base, base + ".o", *libraries)
    return base


def check_entry_point(output, name):
    """Ends the link, removing the slice, when it exports neither the entry
    point a plug-in must export nor main (a program of the emulated Mac)."""
    if name == link_names.NO_ENTRY_POINT:
        return
    with open(output, "rb") as f:
        exported = set(macho.Image(f.read()).exports())
    if "_" + name not in exported and "_main" not in exported:
        os.remove(output)
        sys.exit(link_names.entry_point_line(os.path.basename(output).split(".", 1)[0], name))


def arguments() -> argparse.Namespace:
    p = argparse.ArgumentParser()
    p.add_argument("--arch", required=True, choices=["x86_64", "i386"])
    p.add_argument("--linker", required=True)
    p.add_argument("--output", required=True)
    p.add_argument("--install-name")
    p.add_argument("--current-version")
    p.add_argument("--compatibility-version")
    p.add_argument("--runtime-library", choices=[e["key"] for e in macos_runtime.LIBRARIES])
    p.add_argument("--library", action="append", default=[])
    p.add_argument("--emulator", action="store_true",
                   help="an image of the emulated Mac's own (the probe): it may call the emulator's own calls")
    p.add_argument("--entry-point", default=link_names.NO_ENTRY_POINT)
    p.add_argument("objects", nargs="+")
    a = p.parse_args()
    if not a.runtime_library and not (a.install_name and a.current_version and a.compatibility_version):
        p.error("--install-name, --current-version and --compatibility-version are required (or --runtime-library)")
    return a


def identity_and_entries(a: argparse.Namespace) -> tuple[tuple[str, str, str], list[dict[str, Any]]]:
    """The slice's (install name, current version, compatibility version),
    and the run-time table's entries it links against: all of them, or for
    a stand-in those its entry needs."""
    identity = (a.install_name, a.current_version, a.compatibility_version)
    entries = macos_runtime.LIBRARIES
    if a.runtime_library:
        own = macos_runtime.library(a.runtime_library)
        identity = (own["install_name"], own["current"], own["compatibility"])
        entries = [e for e in entries if e["key"] in macos_runtime.needs(own)]
    return identity, entries


def build_stubs(a: argparse.Namespace, entries: list[dict[str, Any]], emulator: bool) -> list[str]:
    """The stub libraries the slice links against: one per run-time entry
    and one per --library, in stubs-ARCH/DYLIB/ next to the output."""
    # One directory per slice: the images of a build link side by side.
    stub_dir = os.path.join(os.path.dirname(os.path.abspath(a.output)), f"stubs-{a.arch}", os.path.basename(a.output))
    os.makedirs(stub_dir, exist_ok=True)

    def stub(entry: dict[str, Any], libraries: Sequence[str] = ()) -> str:
        return build_stub(a.arch, a.linker, stub_dir, entry["install_name"], entry["current"],
                          entry["compatibility"], macos_runtime.stub_symbols(entry, emulator), libraries)

    # The older linker wants dyld_stub_binder even in an image without
    # imports, so the other stubs link against the libSystem stub.
    system = [stub(e) for e in entries if e["key"] == macos_runtime.SYSTEM]
    stubs = [system[0] if e["key"] == macos_runtime.SYSTEM else stub(e, system) for e in entries]
    for path in a.library:
        image = library_image(path)
        stubs.append(stub({"install_name": image.install_name["name"], "current": image.install_name["current"],
                           "compatibility": image.install_name["compatibility"], "symbols": sorted(image.exports())},
                          system))
    return stubs


def link(a: argparse.Namespace, identity: tuple[str, str, str], stubs: list[str], *options: str) -> None:
    # -S leaves the debug map out: it would record object paths and times.
    run(a.linker, "-arch", a.arch, "-dylib", *platform_flags(a.arch),
        "-install_name", identity[0], "-current_version", identity[1],
        "-compatibility_version", identity[2], "-S", *options,
        "-o", a.output, *a.objects, *stubs)


def link_and_rewrite(a: argparse.Namespace, identity: tuple[str, str, str], stubs: list[str]) -> None:
    """Links the slice and hands it to the writer: on i386 a second link
    with the layout options and fix_i386_image, then on both the classic
    link-edit information and the header flags."""
    link(a, identity, stubs)
    try:
        if a.arch == "i386":
            # A second link where the first shows what fix_i386_image needs
            # of the layout; the options depend only on the first link's output.
            with open(a.output, "rb") as f:
                options = macho.layout_options(f.read())
            if options:
                link(a, identity, stubs, *options)
            objects = []
            for path in a.objects:
                with open(path, "rb") as f:
                    objects.append(macho.Image(f.read()))
            macho.rewrite_file(a.output, macho.fix_i386_image, objects)
        macho.rewrite_file(a.output, macho.add_classic_info)
        macho.rewrite_file(a.output, macho.set_header_flags)
    except macho.MachOError as e:
        sys.exit(str(e))


def check_load_rules(output: str) -> None:
    """Ends the link when a loader of either kind would refuse the slice."""
    with open(output, "rb") as f:
        image = macho.Image(f.read())
    # Both kinds of loader: a rule they share is reported once.
    problems = list({repr(p): p for mode in macho.MODES for p in macho.load_problems(image, mode)}.values())
    if problems:
        sys.exit(f"{output}: the loader would refuse the slice:\n" + "\n".join(f"  {p}" for p in problems))


def check_standin_exports(output: str, key: str) -> None:
    """Ends the link when a stand-in does not export exactly its entry's symbols."""
    with open(output, "rb") as f:
        exported = set(macho.Image(f.read()).exports())
    wanted = set(macos_runtime.stub_symbols(macos_runtime.library(key), emulator=True))
    if exported != wanted:
        sys.exit(f"{output}: the stand-in of {key} must export exactly its table entry:"
                 f" missing {sorted(wanted - exported)}, not listed {sorted(exported - wanted)}")


def main() -> None:
    a = arguments()
    identity, entries = identity_and_entries(a)
    check_objects(a.arch, a.objects)
    # A stand-in is of the emulator's own too.
    emulator = a.emulator or bool(a.runtime_library)
    stubs = build_stubs(a, entries, emulator)
    link_and_rewrite(a, identity, stubs)
    check_load_rules(a.output)
    check_entry_point(a.output, a.entry_point)
    if a.runtime_library:
        check_standin_exports(a.output, a.runtime_library)


if __name__ == "__main__":
    main()
