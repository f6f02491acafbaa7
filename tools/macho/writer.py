"""The Mach-O writer: the rewrites the link step of the macOS slices
applies to a linker's output (build/macos/link-dylib.py drives them); those
that move things lay the image out anew through layout.build_image:

- fix_i386_image closes the gaps of the older linker of LLVM 13 in an i386
  image: the rebases of its stubs' absolute words, the binds and rebases of
  clang's non-lazy pointers, the weak binds; then splits the segments that
  hold zero fill before file content (split_segments), renumbers the
  sections in the symbol table, and flags S_ATTR_LOC_RELOC where read-only
  words are rebased; layout_options gives the linker what it needs for it;
- classic.add_classic_info writes the classic link-edit information
  (relocation entries, the indirect symbol table) beside the compressed
  one, from it;
- set_header_flags gives both slices the same header flags.

Each takes the file's bytes and returns the new bytes; rewrite_file applies
one to a file. Every one refuses what it cannot carry with MachOError (a
load command it does not know among them, as LLVM's objcopy layout builder
does) rather than write a file that a loader would misread."""

import struct
from typing import Any, Callable

from .codecs import Fixup, MachOError, encode_binds, encode_rebases, move_lazy_binds, page_up
from .format import (BIND_TYPE_POINTER, HEADER_FLAGS_OFFSET, HEADER_SIZE, INDIRECT_SYMBOL_LOCAL, MH_BINDS_TO_WEAK,
                     MH_NO_REEXPORTED_DYLIBS, MH_WEAK_DEFINES, NLIST_SECT_OFFSET, NLIST_SIZE, N_STAB, N_TYPE, N_UNDF,
                     PAGE, POINTER_SIZE, REBASE_TYPE_POINTER, REBASE_TYPE_TEXT_ABSOLUTE32, SEGMENT_NAME_SIZE,
                     S_ATTR_LOC_RELOC, TEXT_ABSOLUTE32_SIZE, THIN_MAGICS)
from .image import Image, Section, Segment
from .layout import build_image


def rewrite_file(path: str, edit: Callable[..., bytes], *args: Any) -> None:
    """Replaces the file at path by edit(its bytes, *args); a MachOError
    names the file."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        out = edit(data, *args)
    except MachOError as e:
        raise MachOError(f"{path}: {e}") from None
    with open(path, "wb") as f:
        f.write(out)


# -- header flags -----------------------------------------------------------------

def set_header_flags(data: bytes) -> bytes:
    """Both slices get the same flags: the weak-symbol pair, which the older
    linker leaves unset, and not the newer linker's no-re-exports mark, which
    only describes this image to newer loaders and which the older linker
    does not set."""
    if len(data) < HEADER_SIZE[False] or struct.unpack_from("<I", data)[0] not in THIN_MAGICS:
        raise MachOError("not a little-endian Mach-O file")
    out = bytearray(data)
    flags, = struct.unpack_from("<I", out, HEADER_FLAGS_OFFSET)
    flags = (flags | MH_WEAK_DEFINES | MH_BINDS_TO_WEAK) & ~MH_NO_REEXPORTED_DYLIBS
    struct.pack_into("<I", out, HEADER_FLAGS_OFFSET, flags)
    return bytes(out)


# -- the layout of the older linker's i386 image ------------------------------------

def zerofill_groups(seg: Segment) -> list[list[Section]]:
    """The segment's sections in address order, in groups that each end with
    their zero-fill storage: a section with file content that follows zero
    fill starts a new group. The older linker places __bss between __data
    and the other writable sections, which would otherwise have to carry the
    zero fill in the file; fix_i386_image makes each later group a segment."""
    groups: list[list[Section]] = [[]]
    for s in sorted(seg.sections, key=lambda s: s.addr):
        if not s.zerofill and any(t.zerofill for t in groups[-1]):
            groups.append([])
        groups[-1].append(s)
    return groups


def _header_room(image: Image, extra_segments: int) -> list[str]:
    """-sectalign options that leave room after the load commands for
    extra_segments more segment commands: the older linker packs __TEXT
    against its end and leaves only what alignment gives in front of the
    first section; a page-aligned first section leaves most of a page."""
    header = next(s for s in image.segments if s.fileoff == 0 and s.filesize)
    first = min((s for s in header.sections if s.size), key=lambda s: s.addr)
    room = first.offset - image.header_size - image.sizeofcmds
    need = extra_segments * Segment.SIZE[image.is64]
    if room >= need or first.addr % PAGE == 0:
        return []
    return ["-sectalign", header.name, first.name, "0x%x" % PAGE]


def layout_options(data: bytes) -> list[str]:
    """The linker options (ld64's -sectalign) that the i386 link of an image
    laid out as data must be given again so that fix_i386_image can keep
    zero-fill storage out of the file."""
    image = Image(data)
    options, splits = [], 0
    for seg in image.segments:
        for group in zerofill_groups(seg)[1:]:
            splits += 1
            # Each later group must start a page of its own.
            if group[0].addr % PAGE:
                options += ["-sectalign", seg.name, group[0].name, "0x%x" % PAGE]
    return options + _header_room(image, splits)


# The older linker's i386 stub code: a stub is "jmp *abs32" (6 bytes); the
# stub helper starts "pushl $abs32; jmp *abs32".
I386_JMP_INDIRECT = b"\xff\x25"
I386_PUSH_IMM32 = b"\x68"
I386_WORD = POINTER_SIZE[False]
I386_STUB_SIZE = len(I386_JMP_INDIRECT) + I386_WORD
# Where the stub helper's jmp starts: after the push and its word.
I386_HELPER_JMP = len(I386_PUSH_IMM32) + I386_WORD


def stub_text_rebases(data: bytes, image: Image) -> list[Fixup]:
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
        if text is None or text.index is None:
            raise MachOError(f"section __TEXT,{sectname} and no __TEXT segment")
        body = data[sect.offset: sect.offset + sect.size]
        if sectname == "__stubs":
            jmp = len(I386_JMP_INDIRECT)
            places = [i + jmp for i in range(0, sect.size, I386_STUB_SIZE) if body[i: i + jmp] == I386_JMP_INDIRECT]
            if len(places) * I386_STUB_SIZE != sect.size:
                raise MachOError("unexpected i386 stub code")
        else:
            jmp_end = I386_HELPER_JMP + len(I386_JMP_INDIRECT)
            if body[:len(I386_PUSH_IMM32)] != I386_PUSH_IMM32 or body[I386_HELPER_JMP:jmp_end] != I386_JMP_INDIRECT:
                raise MachOError("unexpected i386 stub helper code")
            places = [len(I386_PUSH_IMM32), jmp_end]
        for place in places:
            value, = struct.unpack("<I", body[place: place + TEXT_ABSOLUTE32_SIZE])
            if not any(s.contains(value, TEXT_ABSOLUTE32_SIZE) for s in writable):
                raise MachOError(f"stub word {value:#x} outside the writable segments")
            rebases.append(Fixup("rebase", text.index, sect.addr + place - text.vmaddr, REBASE_TYPE_TEXT_ABSOLUTE32))
    return rebases


def local_pointer_name(obj: Image, osect: Section, i: int) -> str:
    """The name of the object's own symbol whose address the i-th non-lazy
    pointer of osect holds (an INDIRECT_SYMBOL_LOCAL entry: the code reaches
    a unit-local definition, such as a type record, through a pointer)."""
    value = obj.word_at(osect.addr + I386_WORD * i)
    for symbol in obj.symbols:
        if symbol.defined and symbol.value == value and not symbol.name.startswith("L"):
            return symbol.name
    raise MachOError(f"no symbol of the object at {value:#x} for a local non-lazy pointer")


def import_pointer_fixups(data: bytearray, image: Image, objects: list[Image]) -> tuple[list[Fixup], list[Fixup]]:
    """clang's i386 code reaches undefined symbols through non-lazy pointers
    in __IMPORT,__pointers; the older linker copies that section as plain
    zeros, neither bound nor rebased. Fills it (in data) from the objects'
    indirect symbol tables: the image handle ___dso_handle and symbols
    defined in the image get their address and a rebase, imported ones a
    bind. (rebases, binds)"""
    sect = image.section("__IMPORT", "__pointers")
    if not sect:
        return [], []
    slots, size = [], 0
    for obj in objects:
        osect = obj.section("__IMPORT", "__pointers")
        if not osect:
            continue
        size = -(-size // (1 << osect.align)) * (1 << osect.align)
        for i in range(osect.size // I386_WORD):
            entry = obj.indirect[osect.reserved1 + i]
            name = local_pointer_name(obj, osect, i) if entry == INDIRECT_SYMBOL_LOCAL else obj.symbols[entry].name
            slots.append((size + I386_WORD * i, name))
        size += osect.size
    if size != sect.size:
        raise MachOError(f"__IMPORT,__pointers is {sect.size} bytes, the objects give {size}")
    table = image.symbols_by_name()
    text = image.segment("__TEXT")
    if text is None:
        raise MachOError("no __TEXT segment, where the image handle points")
    assert sect.segment is not None     # a parsed section's
    segment = image.segments[sect.segment]
    assert segment.index is not None
    header = text.vmaddr
    rebases, binds = [], []
    for offset, name in slots:
        at = sect.offset + offset
        seg_offset = sect.addr + offset - segment.vmaddr
        symbol = table.get(name)
        if name == "___dso_handle":
            value = header
        elif symbol is not None and symbol.defined:
            value = symbol.value
        elif symbol is not None and symbol.external and symbol.ntype & N_TYPE == N_UNDF:
            binds.append(Fixup("bind", segment.index, seg_offset, BIND_TYPE_POINTER, name, symbol.library_ordinal))
            continue
        else:
            raise MachOError(f"no symbol {name} for a non-lazy pointer")
        data[at: at + I386_WORD] = struct.pack("<I", value)
        rebases.append(Fixup("rebase", segment.index, seg_offset, REBASE_TYPE_POINTER))
    return rebases, binds


def weak_binds(data: bytes, image: Image, rebases: list[Fixup]) -> list[Fixup]:
    """Weak binds for every rebased pointer that holds the address of one of
    the image's weak definitions, so that the loader can coalesce them with
    other images' copies; the older linker writes none."""
    weak = {s.value: s.name for s in image.symbols if s.external and s.weak_definition}
    out = []
    for f in rebases:
        seg = image.segments[f.segment]
        if f.type != REBASE_TYPE_POINTER or not seg.writable:
            continue
        at = seg.fileoff + f.offset
        value, = struct.unpack("<I", data[at: at + I386_WORD])
        if value in weak:
            out.append(Fixup("weak_bind", f.segment, f.offset, BIND_TYPE_POINTER, weak[value]))
    return out


def split_segments(data: bytes, image: Image) -> list[Segment]:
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
            out.append(Segment(seg.name, seg.vmaddr, seg.vmsize, 0, 0, seg.maxprot, seg.initprot, seg.flags))
            continue
        groups = zerofill_groups(seg)
        starts = [seg.vmaddr] + [g[0].addr for g in groups[1:]]
        ends = starts[1:] + [seg.vmaddr + seg.vmsize]
        for n, (group, start, end) in enumerate(zip(groups, starts, ends)):
            if start % PAGE:
                raise MachOError(f"{group[0].segname},{group[0].name} follows zero-fill storage"
                                 " and does not start a page")
            name = seg.name if n == 0 else seg.name + "_TAIL" + (str(n) if n > 1 else "")
            if len(name) > SEGMENT_NAME_SIZE:
                raise MachOError(f"no segment name for what follows the zero fill of {seg.name}")
            filled = [s.addr + s.size for s in group if not s.zerofill and s.size]
            filesize = min(page_up(max(filled) - start), end - start) if filled else 0
            if seg.fileoff == 0 and seg.filesize:
                filesize = max(filesize, min(seg.filesize, end - start))
            if start - seg.vmaddr + filesize > seg.filesize:
                raise MachOError(f"segment {seg.name} has no file bytes for 0x{start:x}-0x{start + filesize:x}")
            for s in group:
                s.segname = name
            new = Segment(name, start, end - start, 0, filesize, seg.maxprot, seg.initprot, seg.flags, group)
            at = seg.fileoff + start - seg.vmaddr
            new.content = bytes(data[at: at + filesize])
            out.append(new)
    return out


def renumbered_sections(image: Image, sections: list[Section]) -> bytes:
    """The symbol table with every defined symbol's section ordinal changed
    to that of its section in the new load-command order."""
    if image.symtab is None:
        raise MachOError("the linker wrote no symbol table")
    symoff, nsyms, _, _ = image.symtab
    size = NLIST_SIZE[image.is64]
    new_ordinal = {id(s): i + 1 for i, s in enumerate(sections)}
    table = bytearray(image.data[symoff: symoff + size * nsyms])
    for i, sym in enumerate(image.symbols):
        if sym.defined and not sym.ntype & N_STAB and sym.sect:
            table[size * i + NLIST_SECT_OFFSET] = new_ordinal[id(image.sections[sym.sect - 1])]
    return bytes(table)


def fix_i386_image(data: bytes, objects: list[Image]) -> bytes:
    """Rewrites the older linker's i386 image, linked from objects, into one
    the loader accepts, adding what the linker leaves out: rebases for the
    absolute words of its stubs, the binds and rebases of clang's non-lazy
    pointers, and the weak binds. Then lays the image out anew: segments in
    address order with __LINKEDIT last, zero-fill storage out of the file,
    the sections that hold rebased words of a read-only segment flagged
    S_ATTR_LOC_RELOC (the loader then makes the segment writable while it
    rebases), and the link-edit pieces in the loader's order. Addresses do
    not change."""
    data = bytearray(data)
    image = Image(data)
    if image.dyld_info is None:
        raise MachOError("the linker wrote no compressed link-edit information")
    if image.dyld_info["weak_bind"][1]:
        raise MachOError("the linker wrote weak binds after all")
    pointer_rebases, extra_binds = import_pointer_fixups(data, image, objects)
    rebases = image.rebases()
    known = {(f.segment, f.offset) for f in rebases}
    rebases += [f for f in stub_text_rebases(data, image) + pointer_rebases
                if (f.segment, f.offset) not in known]
    binds = image.binds("bind") + extra_binds
    weak = weak_binds(data, image, rebases)

    segments = split_segments(data, image)
    index_of = {id(s): i for i, s in enumerate(segments)}

    def place(segment: int, offset: int) -> tuple[int, int]:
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
            sect.flags |= S_ATTR_LOC_RELOC

    linkedit = {
        "rebase": encode_rebases(rebases, I386_WORD),
        "bind": encode_binds(binds),
        "weak_bind": encode_binds(weak, weak=True),
        "lazy_bind": move_lazy_binds(image.opcodes("lazy_bind"), I386_WORD, place),
    }
    ordinals = [s for seg in segments for s in seg.sections]
    if ordinals != image.sections:
        linkedit["symbols"] = renumbered_sections(image, ordinals)
    return build_image(image, segments, linkedit)
