#!/usr/bin/python3
"""Feeds the file checks (lerpwork-host --file-checks) broken copies of a
good universal Lerpwork.dylib, and those of any plug-in (--any-plugin)
broken copies of another plug-in's universal file (the sample's).

check-rejects-faults.py --host LERPWORK-HOST --functions LIST --work DIR --sample SAMPLE.DYLIB DYLIB

Each fault is a small patch of the kind a wrong link or build step leaves
behind; the check must fail on every one of them and name the checks that
caught it, each naming what was planted where its detail names a symbol,
slot or object. The good files themselves must pass, or the faults prove
nothing.

planted_checks() names the checks the tables plant a fault for; importing
this module does nothing else.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import loader_faults
import macho
from host.checks import Tally, file_macho_lerpwork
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


def symbol_entry(image, name):
    """The offset in the slice of the symbol table entry of name."""
    symoff = image.symtab[0]
    index = next(i for i, s in enumerate(image.symbols) if s.name == name)
    return symoff + index * macho.NLIST_SIZE[image.is64]


def symbol_field(name, at, fmt, value):
    """A symbol table entry's field (at bytes into it, of format fmt)
    becomes value(image, the old value)."""
    @in_slice
    def patch(data, base, image):
        o = base + symbol_entry(image, name) + at
        old, = struct.unpack_from(fmt, data, o)
        struct.pack_into(fmt, data, o, value(image, old))
    return patch


def rename_symbol(old, new):
    """A name of the string table, which holds it once, written over by a
    name of the same length: the symbol, not the link-edit information that
    names it too."""
    @in_slice
    def patch(data, base, image):
        _symoff, _nsyms, stroff, strsize = image.symtab
        table = bytes(data[base + stroff: base + stroff + strsize])
        old_z, new_z = old.encode() + b"\0", new.encode() + b"\0"
        assert len(old_z) == len(new_z) and table.count(old_z) == 1, (old, table.count(old_z))
        at = base + stroff + table.index(old_z)
        data[at: at + len(new_z)] = new_z
    return patch


def section_ordinal(image, segname, name):
    """The 1-based ordinal of a section, as a symbol's n_sect gives it."""
    return next(i + 1 for i, s in enumerate(image.sections) if (s.segname, s.name) == (segname, name))


def file_offset(image, address):
    seg = next(s for s in image.segments if s.filesize and s.vmaddr <= address < s.vmaddr + s.filesize)
    return seg.fileoff + address - seg.vmaddr


def direct_calls(image, function):
    """[(address, target)] of the direct calls (e8 and a 32-bit displacement)
    the function at address `function` makes, in order, as llvm-objdump
    reads the slice."""
    with tempfile.NamedTemporaryFile(suffix=".dylib") as f:
        f.write(image.data)
        f.flush()
        listing = subprocess.run(["llvm-objdump-19", "--macho", "-d", "--no-show-raw-insn", f.name],
                                 capture_output=True, text=True, check=True).stdout
    name = next(s.name for s in image.symbols if s.defined and s.value == function)
    calls, inside = [], False
    for line in listing.splitlines():
        if re.match(r"^\S+:$", line):
            inside = line[:-1] == name
        elif inside and re.match(r"^\s*[0-9a-f]+:\s+call[lq]\s", line):
            at = int(line.split(":")[0], 16)
            o = file_offset(image, at)
            assert image.data[o] == 0xE8, f"the call at {at:#x} is not a direct one"
            calls.append((at, at + 5 + struct.unpack_from("<i", image.data, o + 1)[0]))
    return calls


def swap_initialiser_calls(pick):
    """The Plugin unit's initialiser (the first) calls, at the two calls
    pick(the names each call's target has) chooses, each other's target."""
    @in_slice
    def patch(data, base, image):
        init = image.sections_of_type(macho.S_MOD_INIT_FUNC_POINTERS)[0]
        calls = direct_calls(image, image.word_at(init.addr))
        names = [{s.name for s in image.symbols if s.defined and s.value == target} for _at, target in calls]
        i, j = pick(names)
        for (at, _target), target in ((calls[i], calls[j][1]), (calls[j], calls[i][1])):
            struct.pack_into("<i", data, base + file_offset(image, at) + 1, target - (at + 5))
    return patch


def package_calls(names):
    return [i for i, n in enumerate(names) if any(re.fullmatch(r"__ZN4S3DX11AIEngineAPI\d+\w+PackageC1Ev", s) for s in n)]


def plugin_call(names):
    return next(i for i, n in enumerate(names) if n & {"__ZN8LerpworkC1Ev", "__ZN8LerpworkC2Ev"})


def last_call(names):
    return len(names) - 1


@in_slice
def initialisers_without_stores(data, base, image):
    """Every __mod_init_func pointer points at GetSDKVersion, which stores
    nothing."""
    init = image.sections_of_type(macho.S_MOD_INIT_FUNC_POINTERS)[0]
    target = next(s.value for s in image.symbols if s.name == "__ZNK8Lerpwork13GetSDKVersionEv")
    p = image.pointer_size
    for at in range(init.offset, init.offset + init.size, p):
        data[base + at: base + at + p] = target.to_bytes(p, "little")


def command_field(kind, at, fmt, value):
    """A field (at bytes into the command) of the slice's first load
    command of kind becomes value."""
    @in_slice
    def patch(data, base, image):
        pos, _ = command_of(image, kind)
        struct.pack_into(fmt, data, base + pos + at, value)
    return patch


@in_slice
def uuid_as_build_version(data, base, image):
    """LC_UUID (24 bytes) becomes an LC_BUILD_VERSION of as many bytes:
    platform macOS, minimum 10.4, SDK 10.13, no tools."""
    pos, size = command_of(image, macho.LC_UUID)
    assert size == 24
    struct.pack_into("<IIIIII", data, base + pos, macho.LC_BUILD_VERSION, 24, 1, 0x000A0400, 0x000A0D00, 0)



@in_slice
def first_command_of_4_bytes(data, base, image):
    """The first load command claims 4 bytes, less than its own header."""
    struct.pack_into("<I", data, base + image.header_size + 4, 4)


@in_slice
def bind_to_any_library(data, base, image):
    """The header without MH_TWOLEVEL: the imports are looked up in every
    loaded library, from none in particular."""
    struct.pack_into("<I", data, base + macho.HEADER_FLAGS_OFFSET, image.flags & ~macho.MH_TWOLEVEL)


def rename_in_command(kind, old, new):
    """A name in the slice's load command of kind that holds old."""
    @in_slice
    def patch(data, base, image):
        pos, size = command_of(image, kind, old)
        data[base + pos: base + pos + size] = image.data[pos:pos + size].replace(old, new)
    return patch


def loader_fault(plant):
    """A patch that plants one of the loader's faults in the slice."""
    @in_slice
    def patch(data, base, image):
        data[base: base + len(image.data)] = loader_faults.planted(image.data, plant)
    return patch


# What each loader fault fails besides its load rule, by the fault's name
# (loader_faults.py).
LOADER_FAULTS_ALSO = {
    "not-a-dylib": {"file-type-dylib": f"filetype {macho.MH_BUNDLE}"},
    "unknown-required-command": {"load-command-kinds": f"{loader_faults.UNKNOWN_COMMAND | macho.LC_REQ_DYLD:#x}"},
}
# The first two engine package objects the Plugin unit's initialiser
# builds, and the last.
FIRST, SECOND, LAST = [f"S3DX::AIEngineAPI::{p}Package::{p}Package()"
                       for p in [file_macho_lerpwork.packages_with_constants()[i] for i in (0, 1, -1)]]

# name, patch, arch it is applied to, the check that must fail (or a tuple
# of them), and what each one's detail must hold where it names what was
# planted (one text for every check of the row, or {check: text}).
FAULTS = [
    ("weak-flags-left-unset", clear_weak_flags, "i386", "i386: header-flags", "flags 0x85"),
    ("install-name-changed", rename_install_name, "x86_64", "x86_64: install-name", "/usr/local/lib/Lerpwerk.dylib"),
    ("libstdc++-compatibility-lowered", lower_libstdcxx_compatibility, "i386", "i386: dependent-libraries",
     "('/usr/lib/libstdc++.6.dylib', '7.0.0', '6.0.0')"),
    ("initialisers-out-of-order", swap_first_initialisers, "i386", "i386: initialiser-order",
     "got ['GLOBAL__sub_I_instPackage.cpp', 'GLOBAL__sub_I_Plugin.cpp'"),
    ("initialisers-out-of-order", swap_first_initialisers, "x86_64", "x86_64: initialiser-order",
     "got ['GLOBAL__sub_I_instPackage.cpp', 'GLOBAL__sub_I_Plugin.cpp'"),
    ("entry-point-not-exported", unexport("_GetPlugin"), "x86_64", "x86_64: exports", "missing ['GetPlugin']"),
    ("sdk-type-information-not-exported", unexport("__ZTIN4S3DX6PluginE"), "i386", "i386: exports",
     "missing ['typeinfo for S3DX::Plugin']"),
    ("weak-binds-missing", drop_weak_binds, "i386", "i386: weak-binds"),
    ("plugin-slots-swapped", swap_vtable_slots("__ZTV8Lerpwork", 7, 8), "i386", "i386: virtual-table-slots",
     "Lerpwork slot 7: ['S3DX::Plugin::SetDirect3DDevice(void*)']"),
    ("package-slots-swapped", swap_vtable_slots("__ZTV11instPackage", 3, 4), "x86_64", "x86_64: virtual-table-slots",
     "instPackage slot 3: ['instPackage::GetConstantCount() const']"),
    ("minimum-system-10.5", command_field(macho.LC_VERSION_MIN_MACOSX, 8, "<I", 0x000A0500), "i386",
     "i386: minimum-system", "('10.5.0', '10.13.0')"),
    ("uuid-as-build-version", uuid_as_build_version, "x86_64", "x86_64: no-build-version"),
    ("operator-delete-renamed", rename_symbol("__ZdlPv", "__ZdlPx"), "x86_64", "x86_64: imports",
     "'operator delete(long long*)': 'libstdc++'"),
    ("strcpy-imported", rename_symbol("__ZdlPv", "_strcpy"), "i386", "i386: contents-directory-copy-bounded"),
    ("sdk-type-information-not-weak", symbol_field("__ZTIN4S3DX6PluginE", 6, "<H", lambda im, d: d & ~macho.N_WEAK_DEF),
     "x86_64", "x86_64: weak-exports", "missing ['typeinfo for S3DX::Plugin']"),
    ("plugin-member-made-external", symbol_field("__ZN4S3DX6Plugin9SetJavaVMEPv", macho.NLIST_TYPE_OFFSET, "<B",
                                                 lambda im, t: t | macho.N_EXT),
     "x86_64", "x86_64: hidden-members", "missing ['S3DX::Plugin::SetJavaVM(void*)']"),
    ("plugin-member-renamed", rename_symbol("__ZN4S3DX6Plugin9SetJavaVMEPv", "__ZN4S3DX6Plugin9SetJavaVNEPv"), "i386",
     "i386: no-other-sdk-members", "stray ['S3DX::Plugin::SetJavaVN(void*)']"),
    ("direct-call-object-in-data", symbol_field("_inst", macho.NLIST_SECT_OFFSET, "<B",
                                                lambda im, _s: section_ordinal(im, "__DATA", "__data")),
     "x86_64", "x86_64: zero-storage-filled-at-load", "_inst in ['__data']"),
    ("engine-objects-swapped", swap_initialiser_calls(lambda names: package_calls(names)[:2]), "x86_64",
     "x86_64: engine-objects-in-order", f"'{SECOND}', '{FIRST}'"),
    ("plugin-object-before-the-last-engine-object",
     swap_initialiser_calls(lambda names: (package_calls(names)[-1], plugin_call(names))), "x86_64",
     "x86_64: plugin-object-after-engine-objects", f"'Lerpwork::Lerpwork()', '{LAST}'"),
    ("destructor-registered-before-the-plugin-object",
     swap_initialiser_calls(lambda names: (plugin_call(names), last_call(names))), "i386",
     "i386: destructor-registered-last-once", "___cxa_atexit', 'Lerpwork::Lerpwork()'"),
    ("direct-call-object-renamed", rename_symbol("_instant", "_instanu"), "x86_64",
     "x86_64: direct-call-objects-present", "got ['Lerpwork', 'inst']"),
    ("initialisers-without-stores", initialisers_without_stores, "x86_64", "x86_64: initialiser-stores-read"),
    ("direct-call-object-at-a-constant-table", symbol_field("_instant", 8, "<Q", lambda im, _v: next(
        s.value for s in im.symbols if s.name == "__ZL12aMyConstants")), "x86_64",
     "x86_64: direct-call-objects-not-initialised", "writes instant"),
] + [(name, loader_fault(plant), arch, (f"{arch}: load-rule {rule}",) + tuple(
        f"{arch}: {check}" for check in LOADER_FAULTS_ALSO.get(name, {})),
      {f"{arch}: {check}": text for check, text in LOADER_FAULTS_ALSO.get(name, {}).items()})
     for name, rule, arches, plant in loader_faults.FAULTS for arch in arches]

# Faults in another plug-in's universal file (the sample's), for the checks
# of any plug-in (--any-plugin); the same columns.
SAMPLE_FAULTS = [
    ("flat-namespace", bind_to_any_library, "x86_64", "x86_64: header-flags"),
    ("install-name-changed", rename_in_command(macho.LC_ID_DYLIB, b"/sample.dylib", b"/sampla.dylib"), "i386",
     "i386: install-name", "got ('/usr/local/lib/sampla.dylib'"),
    ("libstdc++-compatibility-lowered", lower_libstdcxx_compatibility, "x86_64", "x86_64: dependent-libraries-supported",
     "('/usr/lib/libstdc++.6.dylib', '7.0.0', '6.0.0')"),
    ("operator-delete-renamed", rename_symbol("__ZdlPv", "__ZdlPx"), "i386", "i386: imports-supported",
     "'__ZdlPx from libstdc++'"),
    ("entry-point-renamed", rename_symbol("_GetPlugin", "_GetPlugim"), "x86_64", "x86_64: entry-point"),
    ("engine-table-pointer-renamed", rename_symbol("__ZN11GUID_sample13__pS3DXEAPIMIE", "__ZN11GUID_sample13__pS3DXEAPIMJE"),
     "i386", "i386: engine-table-pointer", "exports none"),
]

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


def swap_fat_entries(data, _arch):
    """The fat header lists the i386 slice first: the same slices, in
    another order."""
    data[8:48] = data[28:48] + data[8:28]


def only_slice(arch):
    """The file becomes the thin slice arch alone, as llvm-lipo -thin
    leaves it."""
    def patch(data, _arch):
        _label, offset, size = next(e for e in macho.fat_slices(bytes(data)) if e[0] == arch)
        data[:] = data[offset:offset + size]
    return patch


def unchanged(_data, _arch):
    pass


def function_list_with_first_row_twice(args):
    """The options of a function list that repeats its first row at its
    end, written to the work directory."""
    with open(args.functions) as f:
        text = f.read()
    rows = [m.start() for m in re.finditer(r"^[A-Z][A-Z0-9_]*_FUNCTION\s*\(", text, re.M)]
    path = os.path.join(args.work, "functions-with-the-first-row-twice.inc")
    with open(path, "w") as f:
        f.write(text + text[rows[0]:rows[1]])
    return ["--functions", path]


# Faults of the file as a whole: name, patch, the options of the check run
# (or a function of the arguments that gives them), the check that must
# fail, and what its detail must hold. First those of the fat header, which
# the kernel and the loader refuse before they read a slice.
FILE_FAULTS = [
    ("no-slices", lambda data, _arch: struct.pack_into(">I", data, 4, 0), [], "fat-header"),
    ("both-entries-at-the-x86_64-slice", both_entries_at_first_slice, [], "fat-header", "fat slice 1 (i386"),
    ("second-entry-of-the-first-cpu", fat_entry(1, 0, lambda e: macho.CPU_TYPE_X86_64), [], "fat-header"),
    ("second-entry-off-its-alignment", second_entry_off_alignment, [], "fat-header", "fat slice 1"),
    ("first-entry-past-the-end", fat_entry(0, 3, lambda e: e[1][1] + e[1][2]), [], "fat-header", "fat slice 0"),
    ("first-entry-aligned-to-2^16", fat_entry(0, 4, lambda e: 16), [], "fat-header", "fat slice 0"),
    ("first-entry-over-the-second", fat_entry(0, 3, lambda e: e[1][1] - e[0][1] + 0x1000), [], "fat-header"),
    ("i386-headers-unreadable", lambda data, _arch: first_command_of_4_bytes(data, "i386"), [], "readable",
     "load command 0x1 of 4 bytes"),
    ("slices-in-the-other-order", swap_fat_entries, [], "slice-order", "got ['i386', 'x86_64']"),
    ("thin-as-universal", only_slice("x86_64"), [], "universal", "thin file"),
    ("universal-as-thin", unchanged, ["--thin", "x86_64"], "thin", "fat file"),
    # Not the file but the function list it is checked with (--functions).
    ("a-function-listed-twice", unchanged, function_list_with_first_row_twice, "callback-list"),
]


def columns(row):
    """(name, patch, arch, more options, checks, detail) of a row of any table."""
    if row in FILE_FAULTS:
        name, patch, options, checks, *detail = row
        return name, patch, "fat", options, checks, detail[0] if detail else ""
    name, patch, arch, checks, *detail = row
    return name, patch, arch, [], checks, detail[0] if detail else ""


def expected(checks, detail):
    """{check: what its detail must hold ('' for anything)} of a row's
    check (or tuple of them) and detail (one text, or {check: text})."""
    checks = checks if isinstance(checks, tuple) else (checks,)
    return {c: detail.get(c, "") if isinstance(detail, dict) else detail for c in checks}


def arch_free(check):
    """A check's name as the registry lists it: "ARCH: NAME" for a slice's."""
    return re.sub(r"^(x86_64|i386): ", "ARCH: ", check)


def planted_checks():
    """The names of the checks (as lerpwork-host --list-checks names them)
    the tables require a planted fault to fail."""
    rows = [columns(row) for row in FAULTS + SAMPLE_FAULTS + FILE_FAULTS]
    return {arch_free(c) for _n, _p, _a, _o, checks, detail in rows for c in expected(checks, detail)}


def run_check(args, path, options):
    """(exit status, {name: detail} of the checks that failed, the output)."""
    return failed_checks([args.host, "--json", "--file-checks"] + options + [path])


def load_rule_of(caught_by):
    """The load rule a check name ("ARCH: load-rule RULE") names, or None."""
    _arch, _, name = caught_by.partition(": load-rule ")
    return name or None


def run_both(args, path, options, checks):
    """run_check, and for a fault of a load rule the host run's refusal
    too (files.host_refusal): a file the file check refuses is never
    observed. (the rules, the refusals that differ from the file check's)."""
    rules = [rule for rule in map(load_rule_of, checks) if rule]
    return run_check(args, path, options), rules, [
        refusal for rule in rules for refusal in [host_refusal([args.host, path], rule)] if refusal]


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--host", required=True)
    a.add_argument("--functions", required=True)
    a.add_argument("--work", required=True)
    a.add_argument("--sample", required=True, help="another plug-in's universal file, with its install-name record")
    a.add_argument("dylib")
    args = a.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    r = Tally()
    report = r.check
    own, any_plugin = ["--functions", args.functions], ["--any-plugin"]
    record = args.sample + ".install-name.json"
    for name, path, options in (("good-file-passes", args.dylib, own), ("good-sample-passes", args.sample, any_plugin)):
        status, failed, output = run_check(args, path, options)
        report(name, status == 0 and not failed, output)

    runs = []
    for source, rows, options, prefix in ((args.dylib, FAULTS, own, ""), (args.sample, SAMPLE_FAULTS, any_plugin, "sample-"),
                                          (args.dylib, FILE_FAULTS, own, "")):
        with open(source, "rb") as f:
            original = f.read()
        for name, patch, arch, more, checks, detail in map(columns, rows):
            data = bytearray(original)
            patch(data, arch)
            label = f"{prefix}{name}-{arch}"
            path = os.path.join(args.work, label + ".dylib")
            with open(path, "wb") as f:
                f.write(data)
            if prefix:
                shutil.copyfile(record, path + ".install-name.json")
            more = more(args) if callable(more) else more
            runs.append((f"{prefix}{name} ({arch})", path, options + more, expected(checks, detail)))
    # The checks are separate processes, so threads run them side by side;
    # the results are reported in the table's order.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        results = list(pool.map(lambda run: run_both(args, run[1], run[2], run[3]), runs))
    for (label, _path, _options, want), ((status, failed, output), rules, refusals) in zip(runs, results):
        wrong = [f"{c} did not fail" if c not in failed else f"{c} failed without naming {detail!r}"
                 for c, detail in want.items() if c not in failed or detail not in failed[c]]
        report(label, status == 1 and not wrong, f"{'; '.join(wrong) or f'exit status {status}'}; got:\n{output}")
        if rules:
            report(f"{label} (host run)", not refusals, "; ".join(refusals))
    return r.finish()


if __name__ == "__main__":
    sys.exit(main())
