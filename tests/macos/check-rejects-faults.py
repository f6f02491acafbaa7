#!/usr/bin/python3
"""Feeds the file checks (lerpwork-host --file-checks) broken copies of a
good universal Lerpwork.dylib.

check-rejects-faults.py --host LERPWORK-HOST --functions LIST --work DIR DYLIB

Each fault is a small patch of the kind a wrong link or build step leaves
behind; the check must fail on every one of them and name the check that
caught it. The good file itself must pass, or the faults prove nothing.
"""

import argparse
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys

import loader_faults
import macho
from host.checks import Tally
from host.checks.files import failed_checks, host_refusal


def slice_of(data, arch):
    """(offset, parsed image) of one slice of the fat file."""
    offset, size = next((off, size) for label, off, size in macho.fat_slices(bytes(data)) if label == arch)
    return offset, macho.Image(bytes(data[offset:offset + size]))


def in_slice(edit):
    """A patch of the fat file from edit(data, base, image), which works on
    the slice at file offset base."""
    def patch(data, arch):
        base, image = slice_of(data, arch)
        edit(data, base, image)
    return patch


@in_slice
def clear_weak_flags(data, base, image):
    struct.pack_into("<I", data, base + macho.HEADER_FLAGS_OFFSET,
                     image.flags & ~(macho.MH_WEAK_DEFINES | macho.MH_BINDS_TO_WEAK))


def command_of(image, kind, containing=b""):
    return next((pos, size) for cmd, pos, size in image.commands
                if cmd == kind and containing in image.data[pos:pos + size])


@in_slice
def rename_install_name(data, base, image):
    pos, size = command_of(image, macho.LC_ID_DYLIB)
    data[base + pos: base + pos + size] = image.data[pos:pos + size].replace(b"Lerpwork.dylib", b"Lerpwerk.dylib")


@in_slice
def lower_libstdcxx_compatibility(data, base, image):
    pos, _ = command_of(image, macho.LC_LOAD_DYLIB, b"libstdc++")
    struct.pack_into("<I", data, base + pos + macho.DYLIB_COMPATIBILITY_OFFSET, 6 << 16)


@in_slice
def swap_first_initialisers(data, base, image):
    init = image.sections_of_type(macho.S_MOD_INIT_FUNC_POINTERS)[0]
    p = image.pointer_size
    o = base + init.offset
    first, second = bytes(data[o: o + p]), bytes(data[o + p: o + 2 * p])
    data[o: o + p], data[o + p: o + 2 * p] = second, first


def unexport(name):
    @in_slice
    def patch(data, base, image):
        symoff, nsyms, _, _ = image.symtab
        entry = macho.NLIST_SIZE[image.is64]
        index = next(i for i, s in enumerate(image.symbols) if s.name == name)
        data[base + symoff + index * entry + macho.NLIST_TYPE_OFFSET] &= ~macho.N_EXT
    return patch


def swap_vtable_slots(symbol, first, second):
    """Swaps two function slots of a virtual table, as a linker that
    resolves a reference to the wrong function would leave it."""
    @in_slice
    def patch(data, base, image):
        address = next(s.value for s in image.symbols if s.name == symbol and s.defined)
        seg = next(s for s in image.segments if s.filesize and s.vmaddr <= address < s.vmaddr + s.filesize)
        p = image.pointer_size
        a = base + seg.fileoff + address - seg.vmaddr + (2 + first) * p
        b = base + seg.fileoff + address - seg.vmaddr + (2 + second) * p
        data[a: a + p], data[b: b + p] = bytes(data[b: b + p]), bytes(data[a: a + p])
    return patch


@in_slice
def drop_weak_binds(data, base, image):
    """Empties the weak-bind stream, as the older linker leaves it."""
    pos, _ = next((pos, size) for cmd, pos, size in image.commands
                  if cmd in (macho.LC_DYLD_INFO, macho.LC_DYLD_INFO_ONLY))
    struct.pack_into("<I", data, base + pos + 28, 0)


def loader_fault(plant):
    """A patch that plants one of the loader's faults in the slice."""
    @in_slice
    def patch(data, base, image):
        data[base: base + len(image.data)] = loader_faults.planted(image.data, plant)
    return patch


# name, patch, arch it is applied to, the check that must fail.
FAULTS = [
    ("weak-flags-left-unset", clear_weak_flags, "i386", "i386: header-flags"),
    ("install-name-changed", rename_install_name, "x86_64", "x86_64: install-name"),
    ("libstdc++-compatibility-lowered", lower_libstdcxx_compatibility, "i386", "i386: dependent-libraries"),
    ("initialisers-out-of-order", swap_first_initialisers, "i386", "i386: initialiser-order"),
    ("initialisers-out-of-order", swap_first_initialisers, "x86_64", "x86_64: initialiser-order"),
    ("entry-point-not-exported", unexport("_GetPlugin"), "x86_64", "x86_64: exports"),
    ("sdk-type-information-not-exported", unexport("__ZTIN4S3DX6PluginE"), "i386", "i386: exports"),
    ("weak-binds-missing", drop_weak_binds, "i386", "i386: weak-binds"),
    ("plugin-slots-swapped", swap_vtable_slots("__ZTV8Lerpwork", 7, 8), "i386", "i386: virtual-table-slots"),
    ("package-slots-swapped", swap_vtable_slots("__ZTV11instPackage", 3, 4), "x86_64", "x86_64: virtual-table-slots"),
] + [(name, loader_fault(plant), arch, f"{arch}: load-rule {rule}")
     for name, rule, arches, plant in loader_faults.FAULTS for arch in arches]


def fat_entry(index, field, value):
    """A patch of one field of the fat header's entry index (cputype,
    cpusubtype, offset, size, align: 0 to 4); value(entries) gives it from
    the [(label, offset, size)] of the file's slices."""
    def patch(data, _arch):
        entries = macho.fat_slices(bytes(data))
        struct.pack_into(">I", data, 8 + 20 * index + 4 * field, value(entries))
    return patch


def both_entries_at_first_slice(data, _arch):
    (_label, offset, size), _second = macho.fat_slices(bytes(data))
    struct.pack_into(">II", data, 8 + 20 + 8, offset, size)


def second_entry_off_alignment(data, _arch):
    _first, (_label, offset, size) = macho.fat_slices(bytes(data))
    struct.pack_into(">II", data, 8 + 20 + 8, offset + 0x10, size - 0x10)


# Faults of the fat header, which the kernel and the loader refuse before
# they read a slice: name, patch, the check that must fail.
FAT_FAULTS = [
    ("no-slices", lambda data, _arch: struct.pack_into(">I", data, 4, 0), "fat-header"),
    ("both-entries-at-the-x86_64-slice", both_entries_at_first_slice, "fat-header"),
    ("second-entry-of-the-first-cpu", fat_entry(1, 0, lambda e: macho.CPU_TYPE_X86_64), "fat-header"),
    ("second-entry-off-its-alignment", second_entry_off_alignment, "fat-header"),
    ("first-entry-past-the-end", fat_entry(0, 3, lambda e: e[1][1] + e[1][2]), "fat-header"),
    ("first-entry-aligned-to-2^16", fat_entry(0, 4, lambda e: 16), "fat-header"),
    ("first-entry-over-the-second", fat_entry(0, 3, lambda e: e[1][1] - e[0][1] + 0x1000), "fat-header"),
]


def run_check(args, path):
    """(exit status, the names of the checks that failed, the output)."""
    return failed_checks([args.host, "--json", "--file-checks", "--functions", args.functions, path])


def load_rule_of(caught_by):
    """The load rule a check name ("ARCH: load-rule RULE") names, or None."""
    _arch, _, name = caught_by.partition(": load-rule ")
    return name or None


def run_both(args, path, caught_by):
    """run_check, and for a fault of a load rule the host run's refusal
    too (files.host_refusal): a file the file check refuses is never
    observed. (rule, refusal) is (None, None) for another fault."""
    rule = load_rule_of(caught_by)
    return run_check(args, path), rule, rule and host_refusal([args.host, path], rule)


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--host", required=True)
    a.add_argument("--functions", required=True)
    a.add_argument("--work", required=True)
    a.add_argument("dylib")
    args = a.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    r = Tally()
    report = r.check
    status, failed, output = run_check(args, args.dylib)
    report("good-file-passes", status == 0 and not failed, output)

    with open(args.dylib, "rb") as f:
        original = f.read()
    paths = []
    faults = FAULTS + [(name, patch, "fat", caught_by) for name, patch, caught_by in FAT_FAULTS]
    for name, patch, arch, _caught_by in faults:
        data = bytearray(original)
        patch(data, arch)
        path = os.path.join(args.work, f"{name}-{arch}.dylib")
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    # The checks are separate processes, so threads run them side by side;
    # the results are reported in the table's order.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        results = list(pool.map(lambda row: run_both(args, row[0], row[1][3]), zip(paths, faults)))
    for (name, _patch, arch, caught_by), ((status, failed, output), rule, refusal) in zip(faults, results):
        report(f"{name} ({arch})", status == 1 and caught_by in failed, f"want a failure of {caught_by!r}, got:\n{output}")
        if rule:
            report(f"{name} ({arch}, host run)", not refusal, refusal)

    # A thin slice handed over as the universal file.
    thin = os.path.join(args.work, "thin-as-universal.dylib")
    subprocess.run(["llvm-lipo-19", args.dylib, "-thin", "x86_64", "-output", thin], check=True)
    status, failed, output = run_check(args, thin)
    report("thin-as-universal", status == 1 and "universal" in failed, output)

    return r.finish()


if __name__ == "__main__":
    sys.exit(main())
