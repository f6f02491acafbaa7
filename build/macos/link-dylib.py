#!/usr/bin/python3
"""Links one macOS slice of a plug-in dylib.

link-dylib.py --arch ARCH --linker LINKER --output DYLIB
              (--install-name PATH --current-version X.Y.Z --compatibility-version X.Y.Z
               | --runtime-library KEY) [--library IMAGE]... OBJECT...

The install name and versions are the image's own (for a plug-in the build
function, build/plugin.cmake, passes them); two plug-ins in one host must
not claim one install name. Each --library IMAGE is a slice built here that
the output imports from besides the run time (the value-type driver imports
the value type's pool from Lerpwork.dylib): the output links against a stub
of it, made as the run time's are, with its install name, versions and
exports.

There is no Apple SDK on the build machine, so the slice links against stub
libraries built here from the run-time table (tools/host/macos_runtime.py):
each carries the install name and versions the slice must record and the
symbols the slice may import, and nothing else. --runtime-library KEY links
the stand-in of that table entry instead, under its install name and
versions, against the stubs of the other entries, and requires it to export
exactly the entry's symbols. They live next to the output, in
stubs-ARCH/DYLIB/, and are never
shipped. The i386 slice goes through the older linker of LLVM 13, whose
gaps fix_i386_image closes; then both slices get the classic link-edit
information beside the compressed one (add_classic_info) and the same
header flags (set_header_flags), and the slice must pass the load-time
rules of both kinds of loader (tools/host/macho.py) or the link fails.

Reads and writes Mach-O through tools/host/macho.py; tools/ must be on the
module path, for the package host (the build's link rule sets PYTHONPATH).
"""

import argparse
import os
import re
import struct
import subprocess
import sys

from host import macho, macos_runtime

MIN_SYSTEM, SDK = "10.4", "10.13"

MH_WEAK_DEFINES, MH_BINDS_TO_WEAK, MH_NO_REEXPORTED_DYLIBS = 0x8000, 0x10000, 0x100000


# How the two linkers name a symbol no input defines:
#   ld64.lld-19: "ld64.lld-19: error: undefined symbol: _strlen"
#   the i386 linker of LLVM 13: "Undefined symbol: a.o: _strlen"
UNDEFINED = re.compile(r"error: undefined symbol: (\S+)|^Undefined symbol: .*: (\S+)$", re.M)


def run(*command):
    """Runs a command; a failure ends the link with the command's own output
    and one line, never a traceback. A symbol that neither the objects nor
    the stubs define is named one line each, with where the functions the
    slice may import are listed."""
    done = subprocess.run(command, stderr=subprocess.PIPE, text=True)
    missing = sorted({a or b for a, b in UNDEFINED.findall(done.stderr)})
    if done.returncode and missing:
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        table = os.path.relpath(os.path.abspath(macos_runtime.__file__), root)
        # Mach-O names carry one leading underscore; C++ names read demangled.
        names = subprocess.run(["llvm-cxxfilt-19"], input="\n".join(n[1:] if n.startswith("_") else n for n in missing),
                               stdout=subprocess.PIPE, text=True).stdout.split("\n")
        sys.exit("\n".join(f"undefined symbol {name}: no object defines it, and the macOS build imports only "
                           f"the functions listed in {table}" for name in names if name))
    sys.stderr.write(done.stderr)
    if done.returncode:
        sys.exit(f"{os.path.basename(command[0])} failed with exit status {done.returncode}")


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


def set_header_flags(path):
    """Both slices get the same flags: the weak-symbol pair, which the older
    linker leaves unset, and not the newer linker's no-re-exports mark, which
    only describes this image to newer loaders and which the older linker
    does not set."""
    with open(path, "r+b") as f:
        magic, = struct.unpack("<I", f.read(4))
        if magic not in (macho.MH_MAGIC, macho.MH_MAGIC_64):
            sys.exit(f"{path}: not a little-endian Mach-O file")
        f.seek(24)
        flags, = struct.unpack("<I", f.read(4))
        f.seek(24)
        flags = (flags | MH_WEAK_DEFINES | MH_BINDS_TO_WEAK) & ~MH_NO_REEXPORTED_DYLIBS
        f.write(struct.pack("<I", flags))


def zerofill_groups(seg):
    """The segment's sections in address order, in groups that each end with
    their zero-fill storage: a section with file content that follows zero
    fill starts a new group. The older linker places __bss between __data
    and the other writable sections, which would otherwise have to carry the
    zero fill in the file; fix_i386_image makes each later group a segment."""
    groups = [[]]
    for s in sorted(seg.sections, key=lambda s: s.addr):
        if not s.zerofill and any(t.zerofill for t in groups[-1]):
            groups.append([])
        groups[-1].append(s)
    return groups


def header_room(image, extra_segments):
    """-sectalign options that leave room after the load commands for
    extra_segments more segment commands: the older linker packs __TEXT
    against its end and leaves only what alignment gives in front of the
    first section; a page-aligned first section leaves most of a page."""
    header = next(s for s in image.segments if s.fileoff == 0 and s.filesize)
    first = min((s for s in header.sections if s.size), key=lambda s: s.addr)
    room = first.offset - image.header_size - image.sizeofcmds
    need = extra_segments * macho.Segment.SIZE[image.is64]
    if room >= need or first.addr % macho.PAGE == 0:
        return []
    return ["-sectalign", header.name, first.name, "0x%x" % macho.PAGE]


def layout_options(path):
    """What the i386 link needs to be given so that fix_i386_image can keep
    zero-fill storage out of the file."""
    with open(path, "rb") as f:
        image = macho.Image(f.read())
    options, splits = [], 0
    for seg in image.segments:
        for group in zerofill_groups(seg)[1:]:
            splits += 1
            # Each later group must start a page of its own.
            if group[0].addr % macho.PAGE:
                options += ["-sectalign", seg.name, group[0].name, "0x%x" % macho.PAGE]
    return options + header_room(image, splits)


def stub_text_rebases(data, image, path):
    """The older linker's i386 stubs and stub helper address their lazy
    pointers absolutely from __TEXT but record no rebase for those words, so
    a slid image would jump through unslid addresses."""
    text = image.segment("__TEXT")
    writable = [s for s in image.segments if s.writable]
    rebases = []
    for sectname in ("__stubs", "__stub_helper"):
        sect = image.section("__TEXT", sectname)
        if not sect:
            continue
        body = data[sect.offset: sect.offset + sect.size]
        if sectname == "__stubs":  # jmp *abs32, 6 bytes a stub
            places = [i + 2 for i in range(0, sect.size, 6) if body[i: i + 2] == b"\xff\x25"]
            if len(places) * 6 != sect.size:
                sys.exit(f"{path}: unexpected i386 stub code")
        else:  # pushl $abs32; jmp *abs32; then the per-symbol entries
            if body[0:1] != b"\x68" or body[5:7] != b"\xff\x25":
                sys.exit(f"{path}: unexpected i386 stub helper code")
            places = [1, 7]
        for place in places:
            value, = struct.unpack("<I", body[place: place + 4])
            if not any(s.contains(value, 4) for s in writable):
                sys.exit(f"{path}: stub word {value:#x} outside the writable segments")
            rebases.append(macho.Fixup("rebase", text.index, sect.addr + place - text.vmaddr,
                                       macho.REBASE_TYPE_TEXT_ABSOLUTE32))
    return rebases


def import_pointer_fixups(data, image, objects, path):
    """clang's i386 code reaches undefined symbols through non-lazy pointers
    in __IMPORT,__pointers; the older linker copies that section as plain
    zeros, neither bound nor rebased. Fills it from the objects' indirect
    symbol tables: the image handle ___dso_handle and symbols defined in the
    image get their address and a rebase, imported ones a bind."""
    sect = image.section("__IMPORT", "__pointers")
    if not sect:
        return [], []
    slots, size = [], 0
    for path_o in objects:
        with open(path_o, "rb") as f:
            obj = macho.Image(f.read())
        osect = obj.section("__IMPORT", "__pointers")
        if not osect:
            continue
        size = -(-size // (1 << osect.align)) * (1 << osect.align)
        for i in range(osect.size // 4):
            slots.append((size + 4 * i, obj.symbols[obj.indirect[osect.reserved1 + i]].name))
        size += osect.size
    if size != sect.size:
        sys.exit(f"{path}: __IMPORT,__pointers is {sect.size} bytes, the objects give {size}")
    table = image.symbols_by_name()
    segment = image.segments[sect.segment]
    header = image.segment("__TEXT").vmaddr
    rebases, binds = [], []
    for offset, name in slots:
        at = sect.offset + offset
        seg_offset = sect.addr + offset - segment.vmaddr
        symbol = table.get(name)
        if name == "___dso_handle":
            value = header
        elif symbol is not None and symbol.defined:
            value = symbol.value
        elif symbol is not None and symbol.external and symbol.ntype & macho.N_TYPE == macho.N_UNDF:
            binds.append(macho.Fixup("bind", segment.index, seg_offset, macho.BIND_TYPE_POINTER, name,
                                     symbol.library_ordinal))
            continue
        else:
            sys.exit(f"{path}: no symbol {name} for a non-lazy pointer")
        data[at: at + 4] = struct.pack("<I", value)
        rebases.append(macho.Fixup("rebase", segment.index, seg_offset, macho.REBASE_TYPE_POINTER))
    return rebases, binds


def weak_binds(data, image, rebases):
    """Weak binds for every rebased pointer that holds the address of one of
    the image's weak definitions, so that the loader can coalesce them with
    other images' copies; the older linker writes none."""
    weak = {s.value: s.name for s in image.symbols if s.external and s.weak_definition}
    out = []
    for f in rebases:
        seg = image.segments[f.segment]
        if f.type != macho.REBASE_TYPE_POINTER or not seg.writable:
            continue
        at = seg.fileoff + f.offset
        value, = struct.unpack("<I", data[at: at + 4])
        if value in weak:
            out.append(macho.Fixup("weak_bind", f.segment, f.offset, macho.BIND_TYPE_POINTER, weak[value]))
    return out


def split_segments(data, image):
    """The image's segments as the loader wants them: in address order, with
    __LINKEDIT last, and every segment that holds zero-fill storage ended
    after it. The older linker lays __bss out between __data and the other
    writable sections; those sections, at the addresses the linker gave
    them, become a segment of their own, named after the segment with
    _TAIL (the first split; _TAIL2 and on for more) and with its
    protection, and their section headers name it, as tools that find a
    section's segment by the name in its header expect. The zero fill then
    takes no room in the file. Each segment carries `content`, the bytes it
    maps."""
    out = []
    for seg in sorted(image.segments, key=lambda s: (s.name == "__LINKEDIT", s.vmaddr)):
        if seg.name == "__LINKEDIT":
            out.append(macho.Segment(seg.name, seg.vmaddr, seg.vmsize, 0, 0, seg.maxprot, seg.initprot, seg.flags))
            continue
        groups = zerofill_groups(seg)
        starts = [seg.vmaddr] + [g[0].addr for g in groups[1:]]
        ends = starts[1:] + [seg.vmaddr + seg.vmsize]
        for n, (group, start, end) in enumerate(zip(groups, starts, ends)):
            if start % macho.PAGE:
                raise macho.MachOError(f"{group[0].segname},{group[0].name} follows zero-fill storage"
                                       " and does not start a page")
            name = seg.name if n == 0 else seg.name + "_TAIL" + (str(n) if n > 1 else "")
            if len(name) > 16:
                raise macho.MachOError(f"no segment name for what follows the zero fill of {seg.name}")
            filled = [s.addr + s.size for s in group if not s.zerofill and s.size]
            filesize = min(macho.page_up(max(filled) - start), end - start) if filled else 0
            if seg.fileoff == 0 and seg.filesize:
                filesize = max(filesize, min(seg.filesize, end - start))
            if start - seg.vmaddr + filesize > seg.filesize:
                raise macho.MachOError(f"segment {seg.name} has no file bytes for 0x{start:x}-0x{start + filesize:x}")
            for s in group:
                s.segname = name
            new = macho.Segment(name, start, end - start, 0, filesize, seg.maxprot, seg.initprot, seg.flags, group)
            at = seg.fileoff + start - seg.vmaddr
            new.content = bytes(data[at: at + filesize])
            out.append(new)
    return out


def fix_i386_image(path, objects):
    """Rewrites the older linker's i386 image into one the loader accepts,
    adding what the linker leaves out: rebases for the absolute words of its
    stubs, the binds and rebases of clang's non-lazy pointers, and the weak
    binds. Then lays the image out anew: segments in address order with
    __LINKEDIT last, zero-fill storage out of the file, the sections that
    hold rebased words of a read-only segment flagged S_ATTR_LOC_RELOC (the
    loader then makes the segment writable while it rebases), and the
    link-edit pieces in the loader's order. Addresses do not change."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    image = macho.Image(data)
    if image.dyld_info["weak_bind"][1]:
        sys.exit(f"{path}: the linker wrote weak binds after all")
    pointer_rebases, extra_binds = import_pointer_fixups(data, image, objects, path)
    rebases = image.rebases()
    known = {(f.segment, f.offset) for f in rebases}
    rebases += [f for f in stub_text_rebases(data, image, path) + pointer_rebases
                if (f.segment, f.offset) not in known]
    binds = image.binds("bind") + extra_binds
    weak = weak_binds(data, image, rebases)

    segments = split_segments(data, image)
    index_of = {id(s): i for i, s in enumerate(segments)}

    def place(segment, offset):
        address = image.segments[segment].vmaddr + offset
        new = next(s for s in segments if s.name != "__LINKEDIT" and s.contains(address))
        return index_of[id(new)], address - new.vmaddr

    for f in rebases + binds + weak:
        f.segment, f.offset = place(f.segment, f.offset)
    for f in rebases:
        seg = segments[f.segment]
        if not seg.writable:
            address = seg.vmaddr + f.offset
            sect = next(s for s in seg.sections if s.addr <= address < s.addr + s.size)
            sect.flags |= macho.S_ATTR_LOC_RELOC

    linkedit = {
        "rebase": macho.encode_rebases(rebases, 4),
        "bind": macho.encode_binds(binds),
        "weak_bind": macho.encode_binds(weak, weak=True),
        "lazy_bind": macho.move_lazy_binds(image.opcodes("lazy_bind"), 4, place),
    }
    ordinals = [s for seg in segments for s in seg.sections]
    if ordinals != image.sections:
        linkedit["symbols"] = renumbered_sections(image, ordinals)
    with open(path, "wb") as f:
        f.write(macho.build_image(image, segments, linkedit))


def renumbered_sections(image, sections):
    """The symbol table with every defined symbol's section ordinal changed
    to that of its section in the new load-command order (32-bit entries)."""
    symoff, nsyms, _, _ = image.symtab
    new_ordinal = {id(s): i + 1 for i, s in enumerate(sections)}
    table = bytearray(image.data[symoff: symoff + 12 * nsyms])
    for i, sym in enumerate(image.symbols):
        if sym.defined and not sym.ntype & macho.N_STAB and sym.sect:
            table[12 * i + 5] = new_ordinal[id(image.sections[sym.sect - 1])]
    return bytes(table)


def add_classic_info(path):
    """Writes the classic link-edit information beside the compressed one,
    from it, so that the loaders of 10.4 and 10.5, which read only the
    classic kind, load the slice as those of 10.6 and later do: a local
    relocation for every rebase (pointer-wide, or 4 bytes of i386 text), the
    indirect table's entry for every pointer slot (the symbol its bind names,
    else local or absolute, so that a slot the image's own definition fills
    is only slid), and an external relocation for every other bind (against
    the undefined symbol, or the external definition for a bind to the
    image's own symbol; its addend held in the location). The lazy pointer
    sections are typed as non-lazy, so a
    classic loader binds them at load (it has no lazy-binding helper in this
    image); the newer loaders keep binding them on first call from the
    lazy-bind information, which does not depend on the section type. The
    pointer to the newer loaders' lazy-binding helper is marked absolute:
    no classic C library provides it, and nothing calls it under a classic
    loader. LC_DYLD_INFO_ONLY becomes LC_DYLD_INFO, which older loaders may
    skip. Both loaders also want names in order: the exported symbols (the
    classic loaders' binary search) and the weak-binding stream (the newer
    loaders' merge across images)."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    image = macho.Image(data)
    if image.symtab is None or image.dysymtab is None or image.dyld_info is None:
        sys.exit(f"{path}: the linker wrote no symbol tables or no compressed link-edit information")
    P = image.pointer_size
    base = image.relocation_base

    for s in image.sections:
        if s.type == macho.S_LAZY_SYMBOL_POINTERS:
            s.flags = (s.flags & ~0xFF) | macho.S_NON_LAZY_SYMBOL_POINTERS
    indirect = list(image.indirect)
    slot_entry = {address: s.reserved1 + (address - s.addr) // P for s, address, _e in image.pointer_slots()}

    # The exported symbols in name order; entries that name a symbol by
    # index follow it to its new place.
    first, count = image.dysymtab[2:4]
    order = list(range(len(image.symbols)))
    order[first:first + count] = sorted(order[first:first + count], key=lambda i: image.symbols[i].name)
    new_index = {old: new for new, old in enumerate(order)}
    symoff, nsyms, _, _ = image.symtab
    size = 16 if image.is64 else 12
    symbols = b"".join(data[symoff + size * i: symoff + size * (i + 1)] for i in order)
    indirect = [e if e & (macho.INDIRECT_SYMBOL_LOCAL | macho.INDIRECT_SYMBOL_ABS) else new_index[e]
                for e in indirect]

    local = []
    rebased = set()
    for f in image.rebases():
        width = 4 if f.type == macho.REBASE_TYPE_TEXT_ABSOLUTE32 else P
        ordinal, _sect = image.section_at(f.address, width)
        if not ordinal:
            sys.exit(f"{path}: the rebase at {f.address:#x} lies in no section")
        local.append(macho.Relocation(f.address - base, ordinal, False, width.bit_length() - 1))
        rebased.add(f.address)

    # The symbol a classic entry names for a bind: an undefined one for a
    # library (or the executable, or a flat lookup), an external definition
    # for a bind to the image's own symbol (ordinal 0), which unoptimised
    # code and interposable definitions make.
    symbol_of = {}
    for i, sym in enumerate(image.symbols):
        if sym.external and not sym.ntype & macho.N_STAB and (sym.defined or sym.ntype & macho.N_TYPE == macho.N_UNDF):
            symbol_of.setdefault((sym.name, image.symbol_ordinal(sym)), i)

    binds = image.binds("bind") + image.binds("lazy_bind")
    for f in binds:
        if f.type != macho.BIND_TYPE_POINTER:
            sys.exit(f"{path}: {f!r} binds a text location, which the classic information cannot express"
                     " (a plain pointer is the only bind a classic loader makes); build without text relocations")
    bound = {f.address: f for f in binds}

    # A pointer slot's indirect entry is what a classic loader binds it by:
    # the symbol the compressed information binds it to, with no addend; a
    # slot that is only slid (a pointer to the image's own definition, weak
    # or not: a classic loader does not coalesce) or left alone must name no
    # symbol, else that loader would bind it too. A bind with an addend in a
    # slot becomes an external relocation like any other.
    external_binds = [f for f in binds if f.address not in slot_entry]
    for address, at in slot_entry.items():
        f = bound.get(address)
        if f is not None and f.symbol == macho.STUB_BINDER:
            indirect[at] = macho.INDIRECT_SYMBOL_ABS
        elif f is not None and not f.addend and (f.symbol, f.ordinal) in symbol_of:
            indirect[at] = new_index[symbol_of[f.symbol, f.ordinal]]
        else:
            indirect[at] = macho.INDIRECT_SYMBOL_LOCAL if address in rebased else macho.INDIRECT_SYMBOL_ABS
            if f is not None:
                external_binds.append(f)

    external = []
    for f in external_binds:
        # A lazy pointer is slid to its stub helper before its bind; only a
        # pointer slot's own entry expresses that pair.
        if f.address in rebased:
            sys.exit(f"{path}: {f!r} also slides, which a classic relocation cannot express: it would add"
                     " the slide to the bound value")
        symbol = symbol_of.get((f.symbol, f.ordinal))
        if symbol is None:
            sys.exit(f"{path}: no external symbol {f.symbol} of {'the image itself' if f.ordinal == 0 else f'library {f.ordinal}'}"
                     f" for a classic relocation of {f!r}")
        seg = image.segments[f.segment]
        if f.offset + P > seg.filesize:
            sys.exit(f"{path}: {f!r} lies in zero fill, where no addend can be held")
        at = seg.fileoff + f.offset
        data[at: at + P] = struct.pack("<Q" if P == 8 else "<I", f.addend & ((1 << 8 * P) - 1))
        external.append(macho.Relocation(f.address - base, new_index[symbol], True, P.bit_length() - 1))

    weak = image.binds("weak_bind")
    stream = image.opcodes("weak_bind")
    named = {macho.cstring(stream, at + 1)[0] for at, _done in macho.bind_opcodes(stream, P, "weak_bind")
             if stream[at] & 0xF0 == 0x40}
    if named != {f.symbol for f in weak}:
        sys.exit(f"{path}: the weak-binding stream marks strong definitions, which are not rewritten here")

    for seg in image.segments:
        seg.content = bytes(data[seg.fileoff: seg.fileoff + seg.filesize])
    linkedit = {
        "weak_bind": macho.encode_binds(weak, weak=True) if weak else stream,
        "symbols": symbols,
        "indirect symbols": struct.pack("<%dI" % len(indirect), *indirect),
        "local relocations": macho.encode_relocations(local),
        "external relocations": macho.encode_relocations(external),
    }
    with open(path, "wb") as f:
        f.write(macho.build_image(image, image.segments, linkedit,
                                  retype={macho.LC_DYLD_INFO_ONLY: macho.LC_DYLD_INFO}))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--arch", required=True, choices=["x86_64", "i386"])
    p.add_argument("--linker", required=True)
    p.add_argument("--output", required=True)
    p.add_argument("--install-name")
    p.add_argument("--current-version")
    p.add_argument("--compatibility-version")
    p.add_argument("--runtime-library", choices=[e["key"] for e in macos_runtime.LIBRARIES])
    p.add_argument("--library", action="append", default=[])
    p.add_argument("objects", nargs="+")
    a = p.parse_args()

    if not a.runtime_library and not (a.install_name and a.current_version and a.compatibility_version):
        p.error("--install-name, --current-version and --compatibility-version are required (or --runtime-library)")
    identity = (a.install_name, a.current_version, a.compatibility_version)
    entries = macos_runtime.LIBRARIES
    if a.runtime_library:
        own = macos_runtime.library(a.runtime_library)
        identity = (own["install_name"], own["current"], own["compatibility"])
        # A stand-in needs at most libSystem, and libSystem nothing.
        entries = [e for e in entries if e["key"] == macos_runtime.SYSTEM and e is not own]
    # One directory per slice: the images of a build link side by side.
    stub_dir = os.path.join(os.path.dirname(os.path.abspath(a.output)), f"stubs-{a.arch}", os.path.basename(a.output))
    os.makedirs(stub_dir, exist_ok=True)

    def stub(entry, libraries=()):
        return build_stub(a.arch, a.linker, stub_dir, entry["install_name"], entry["current"],
                          entry["compatibility"], entry["symbols"], libraries)

    # The older linker wants dyld_stub_binder even in an image without
    # imports, so the other stubs link against the libSystem stub.
    system = [stub(e) for e in entries if e["key"] == macos_runtime.SYSTEM]
    stubs = [system[0] if e["key"] == macos_runtime.SYSTEM else stub(e, system) for e in entries]
    for path in a.library:
        with open(path, "rb") as f:
            image = macho.Image(f.read())
        stubs.append(stub({"install_name": image.install_name["name"], "current": image.install_name["current"],
                           "compatibility": image.install_name["compatibility"], "symbols": sorted(image.exports())},
                          system))

    def link(*options):
        # -S leaves the debug map out: it would record object paths and times.
        run(a.linker, "-arch", a.arch, "-dylib", *platform_flags(a.arch),
            "-install_name", identity[0], "-current_version", identity[1],
            "-compatibility_version", identity[2], "-S", *options,
            "-o", a.output, *a.objects, *stubs)

    link()
    if a.arch == "i386":
        # A second link where the first shows what fix_i386_image needs of
        # the layout; the options depend only on the first link's output.
        options = layout_options(a.output)
        if options:
            link(*options)
        fix_i386_image(a.output, a.objects)
    add_classic_info(a.output)
    set_header_flags(a.output)
    with open(a.output, "rb") as f:
        image = macho.Image(f.read())
    # Both kinds of loader: a rule they share is reported once.
    problems = list({repr(p): p for mode in macho.MODES for p in macho.load_problems(image, mode)}.values())
    if problems:
        sys.exit(f"{a.output}: the loader would refuse the slice:\n" + "\n".join(f"  {p}" for p in problems))
    if a.runtime_library:
        with open(a.output, "rb") as f:
            exported = set(macho.Image(f.read()).exports())
        wanted = set(macos_runtime.library(a.runtime_library)["symbols"])
        if exported != wanted:
            sys.exit(f"{a.output}: the stand-in of {a.runtime_library} must export exactly its table entry:"
                     f" missing {sorted(wanted - exported)}, not listed {sorted(exported - wanted)}")


if __name__ == "__main__":
    main()
