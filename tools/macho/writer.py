"""The Mach-O writer: lays an image out anew (build_image) and makes the
rewrites the link step of the macOS slices applies to a linker's output
(build/macos/link-dylib.py drives them):

- fix_i386_image closes the gaps of the older linker of LLVM 13 in an i386
  image: the rebases of its stubs' absolute words, the binds and rebases of
  clang's non-lazy pointers, the weak binds; then splits the segments that
  hold zero fill before file content (split_segments), renumbers the
  sections in the symbol table, and flags S_ATTR_LOC_RELOC where read-only
  words are rebased;
- add_classic_info writes the classic link-edit information (relocation
  entries, the indirect symbol table) beside the compressed one, from it;
- set_header_flags gives both slices the same header flags.

Each takes the file's bytes and returns the new bytes; rewrite_file applies
one to a file. Every one refuses what it cannot carry with MachOError (a
load command it does not know among them, as LLVM's objcopy layout builder
does) rather than write a file that a loader would misread."""

import struct
from typing import Any, Callable

from .codecs import (Fixup, MachOError, Relocation, bind_stream_names, encode_binds, encode_rebases,
                     encode_relocations, move_lazy_binds, page_up)
from .format import (BIND_TYPE_POINTER, COMMAND_NAMES, DYLD_INFO_PIECES, DYLIB_COMMANDS, HEADER_FLAGS_OFFSET,
                     HEADER_SIZE, INDIRECT_SYMBOL_ABS, INDIRECT_SYMBOL_LOCAL, LC_BUILD_VERSION,
                     LC_DYLD_CHAINED_FIXUPS, LC_DYLD_INFO, LC_DYLD_INFO_ONLY, LC_DYSYMTAB, LC_ID_DYLINKER,
                     LC_LOAD_DYLINKER, LC_RPATH, LC_SEGMENT, LC_SEGMENT_64, LC_SOURCE_VERSION, LC_SYMTAB, LC_UUID,
                     LC_VERSION_MIN_MACOSX, LINKEDIT_DATA_COMMANDS, MH_BINDS_TO_WEAK, MH_NO_REEXPORTED_DYLIBS,
                     MH_WEAK_DEFINES, NLIST_SECT_OFFSET, NLIST_SIZE, N_STAB, N_TYPE, N_UNDF, PAGE,
                     REBASE_TYPE_POINTER, REBASE_TYPE_TEXT_ABSOLUTE32, RELOCATION_SIZE, SECTION_TYPE,
                     SEGMENT_NAME_SIZE, STUB_BINDER, S_ATTR_LOC_RELOC, S_LAZY_SYMBOL_POINTERS,
                     S_NON_LAZY_SYMBOL_POINTERS, THIN_MAGICS)
from .image import LINKEDIT_DATA_NAMES, Image, Section, Segment


def build_image(image: Image, segments: list[Segment], linkedit: dict[str, bytes],
                retype: dict[int, int] | None = None) -> bytes:
    """A new file for image with its segment commands replaced by segments
    and its link-edit data laid out anew.

    segments: [Segment] in load-command order, each with its sections, its
    addresses and file size, and `content`: the filesize bytes it maps.
    Their file offsets are assigned here: the segment that maps the header
    starts the file; each later one that maps file bytes starts on the next
    page; __LINKEDIT comes last. Every section's file offset follows its
    segment's.

    linkedit: {piece name: bytes} for the pieces of image.linkedit_pieces()
    that change; the others keep their bytes. The pieces are laid out in the
    loader's order, each aligned to the pointer size.

    The other load commands follow the segment commands in their order, with
    their link-edit offsets updated and the kinds in retype ({old: new})
    changed. The new load commands must fit in front of the first section.
    A load command the writer does not know (not in WRITTEN_COMMANDS) is
    refused with MachOError, as it may point into the file where the new
    layout has moved things."""
    retype = retype or {}
    P = image.pointer_size
    linkedit_seg = next(s for s in segments if s.name == "__LINKEDIT")
    mapped = [s for s in segments if s is not linkedit_seg]

    fileoff = 0
    for seg in mapped:
        if not seg.filesize:
            seg.fileoff = 0
        else:
            seg.fileoff = fileoff
            fileoff = page_up(fileoff + seg.filesize)
        for s in seg.sections:
            s.offset = 0 if s.zerofill or not seg.filesize else seg.fileoff + (s.addr - seg.vmaddr)

    placed, body = {}, bytearray()
    for name, off, size in image.linkedit_pieces():
        piece = linkedit.get(name, image.data[off:off + size])
        if not piece:
            placed[name] = (0, 0)
            continue
        body += bytes(-len(body) % P)
        placed[name] = (fileoff + len(body), len(piece))
        body += piece
    linkedit_seg.fileoff, linkedit_seg.filesize = fileoff, len(body)
    linkedit_seg.vmsize = page_up(len(body))
    linkedit_seg.content = bytes(body)

    commands = [seg.pack(image.is64) for seg in segments]
    for cmd, pos, size in image.commands:
        if cmd not in WRITTEN_COMMANDS:
            raise MachOError(unknown_command_text(cmd, pos))
        if cmd in (LC_SEGMENT, LC_SEGMENT_64):
            continue
        raw = bytearray(image.data[pos:pos + size])
        if cmd in retype:
            struct.pack_into("<I", raw, 0, retype[cmd])
        if cmd in (LC_DYLD_INFO, LC_DYLD_INFO_ONLY):
            struct.pack_into("<10I", raw, 8, *[v for n in DYLD_INFO_PIECES for v in placed.get(n, (0, 0))])
        elif cmd == LC_SYMTAB:
            symoff, _ = placed.get("symbols", (0, 0))
            stroff, strsize = placed.get("strings", (0, 0))
            struct.pack_into("<IIII", raw, 8, symoff, image.symtab[1], stroff, strsize)
        elif cmd == LC_DYSYMTAB:
            fields = list(image.dysymtab)
            # The indirect table and the relocations are moved; the other
            # tables of an old loader (contents, modules, references) must
            # be absent.
            if any(fields[6:12]):
                raise MachOError("the dynamic symbol table holds tables that are not moved here")
            fields[12] = placed.get("indirect symbols", (0, 0))[0]
            for at, name in ((14, "external relocations"), (16, "local relocations")):
                off, size = placed.get(name, (0, 0))
                fields[at:at + 2] = [off, size // RELOCATION_SIZE]
            struct.pack_into("<18I", raw, 8, *fields)
        elif cmd in LINKEDIT_DATA_COMMANDS:
            struct.pack_into("<II", raw, 8, *placed.get(LINKEDIT_DATA_NAMES[cmd], (0, 0)))
        commands.append(bytes(raw))
    loadcmds = b"".join(commands)
    end_of_commands = image.header_size + len(loadcmds)
    first_section = min((s.offset for seg in mapped for s in seg.sections if s.size and not s.zerofill),
                        default=end_of_commands)
    if end_of_commands > first_section:
        raise MachOError("the load commands (%d bytes) do not fit in front of the first section (at %d)"
                         % (len(loadcmds), first_section))

    out = bytearray(linkedit_seg.fileoff + linkedit_seg.filesize)
    for seg in mapped:
        if seg.filesize:
            out[seg.fileoff:seg.fileoff + seg.filesize] = seg.content
    out[linkedit_seg.fileoff:] = linkedit_seg.content
    header = bytearray(image.data[:image.header_size])
    struct.pack_into("<II", header, 16, len(commands), len(loadcmds))
    out[:first_section] = bytes(header) + loadcmds + bytes(first_section - end_of_commands)
    return bytes(out)

# The load commands the writer carries: those it rewrites (the segments,
# the symbol tables, the link-edit data it lays out) and those that hold no
# file offset and are copied as they are. Any other may point into the
# file, where the new layout has moved things; the writer refuses it.
WRITTEN_COMMANDS = frozenset((LC_SEGMENT, LC_SEGMENT_64, LC_SYMTAB, LC_DYSYMTAB, LC_DYLD_INFO, LC_DYLD_INFO_ONLY)
                             + tuple(c for c in LINKEDIT_DATA_COMMANDS if c != LC_DYLD_CHAINED_FIXUPS)
                             + DYLIB_COMMANDS + (LC_RPATH, LC_UUID, LC_VERSION_MIN_MACOSX, LC_SOURCE_VERSION,
                                                 LC_BUILD_VERSION, LC_ID_DYLINKER, LC_LOAD_DYLINKER))


def unknown_command_text(cmd: int, pos: int) -> str:
    name = COMMAND_NAMES.get(cmd)
    return "load command 0x%x%s at offset %d is not one the Mach-O writer knows how to carry" % (
        cmd, " (%s)" % name if name else "", pos)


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
        body = data[sect.offset: sect.offset + sect.size]
        if sectname == "__stubs":
            places = [i + 2 for i in range(0, sect.size, 6) if body[i: i + 2] == I386_JMP_INDIRECT]
            if len(places) * 6 != sect.size:
                raise MachOError("unexpected i386 stub code")
        else:
            if body[0:1] != I386_PUSH_IMM32 or body[5:7] != I386_JMP_INDIRECT:
                raise MachOError("unexpected i386 stub helper code")
            places = [1, 7]
        for place in places:
            value, = struct.unpack("<I", body[place: place + 4])
            if not any(s.contains(value, 4) for s in writable):
                raise MachOError(f"stub word {value:#x} outside the writable segments")
            rebases.append(Fixup("rebase", text.index, sect.addr + place - text.vmaddr, REBASE_TYPE_TEXT_ABSOLUTE32))
    return rebases


def local_pointer_name(obj: Image, osect: Section, i: int) -> str:
    """The name of the object's own symbol whose address the i-th non-lazy
    pointer of osect holds (an INDIRECT_SYMBOL_LOCAL entry: the code reaches
    a unit-local definition, such as a type record, through a pointer)."""
    value = obj.word_at(osect.addr + 4 * i)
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
        for i in range(osect.size // 4):
            entry = obj.indirect[osect.reserved1 + i]
            name = local_pointer_name(obj, osect, i) if entry == INDIRECT_SYMBOL_LOCAL else obj.symbols[entry].name
            slots.append((size + 4 * i, name))
        size += osect.size
    if size != sect.size:
        raise MachOError(f"__IMPORT,__pointers is {sect.size} bytes, the objects give {size}")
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
        elif symbol is not None and symbol.external and symbol.ntype & N_TYPE == N_UNDF:
            binds.append(Fixup("bind", segment.index, seg_offset, BIND_TYPE_POINTER, name, symbol.library_ordinal))
            continue
        else:
            raise MachOError(f"no symbol {name} for a non-lazy pointer")
        data[at: at + 4] = struct.pack("<I", value)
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
        value, = struct.unpack("<I", data[at: at + 4])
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
        "rebase": encode_rebases(rebases, 4),
        "bind": encode_binds(binds),
        "weak_bind": encode_binds(weak, weak=True),
        "lazy_bind": move_lazy_binds(image.opcodes("lazy_bind"), 4, place),
    }
    ordinals = [s for seg in segments for s in seg.sections]
    if ordinals != image.sections:
        linkedit["symbols"] = renumbered_sections(image, ordinals)
    return build_image(image, segments, linkedit)


# -- the classic link-edit information ---------------------------------------------

def add_classic_info(data: bytes) -> bytes:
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
    data = bytearray(data)
    image = Image(data)
    if image.symtab is None or image.dysymtab is None or image.dyld_info is None:
        raise MachOError("the linker wrote no symbol tables or no compressed link-edit information")
    P = image.pointer_size
    base = image.relocation_base

    for s in image.sections:
        if s.type == S_LAZY_SYMBOL_POINTERS:
            s.flags = (s.flags & ~SECTION_TYPE) | S_NON_LAZY_SYMBOL_POINTERS
    indirect = list(image.indirect)
    slot_entry = {address: s.reserved1 + (address - s.addr) // P for s, address, _e in image.pointer_slots()}

    # The exported symbols in name order; entries that name a symbol by
    # index follow it to its new place.
    first, count = image.dysymtab[2:4]
    order = list(range(len(image.symbols)))
    order[first:first + count] = sorted(order[first:first + count], key=lambda i: image.symbols[i].name)
    new_index = {old: new for new, old in enumerate(order)}
    symoff, nsyms, _, _ = image.symtab
    size = NLIST_SIZE[image.is64]
    symbols = b"".join(data[symoff + size * i: symoff + size * (i + 1)] for i in order)
    indirect = [e if e & (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS) else new_index[e] for e in indirect]

    local = []
    rebased = set()
    for f in image.rebases():
        width = 4 if f.type == REBASE_TYPE_TEXT_ABSOLUTE32 else P
        ordinal, _sect = image.section_at(f.address, width)
        if not ordinal:
            raise MachOError(f"the rebase at {f.address:#x} lies in no section")
        local.append(Relocation(f.address - base, ordinal, False, width.bit_length() - 1))
        rebased.add(f.address)

    # The symbol a classic entry names for a bind: an undefined one for a
    # library (or the executable, or a flat lookup), an external definition
    # for a bind to the image's own symbol (ordinal 0), which unoptimised
    # code and interposable definitions make.
    symbol_of = {}
    for i, sym in enumerate(image.symbols):
        if sym.external and not sym.ntype & N_STAB and (sym.defined or sym.ntype & N_TYPE == N_UNDF):
            symbol_of.setdefault((sym.name, image.symbol_ordinal(sym)), i)

    binds = image.binds("bind") + image.binds("lazy_bind")
    for f in binds:
        if f.type != BIND_TYPE_POINTER:
            raise MachOError(f"{f!r} binds a text location, which the classic information cannot express"
                             " (a plain pointer is the only bind a classic loader makes); build without text"
                             " relocations")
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
        if f is not None and f.symbol == STUB_BINDER:
            indirect[at] = INDIRECT_SYMBOL_ABS
        elif f is not None and not f.addend and (f.symbol, f.ordinal) in symbol_of:
            indirect[at] = new_index[symbol_of[f.symbol, f.ordinal]]
        else:
            indirect[at] = INDIRECT_SYMBOL_LOCAL if address in rebased else INDIRECT_SYMBOL_ABS
            if f is not None:
                external_binds.append(f)

    external = []
    for f in external_binds:
        # A lazy pointer is slid to its stub helper before its bind; only a
        # pointer slot's own entry expresses that pair.
        if f.address in rebased:
            raise MachOError(f"{f!r} also slides, which a classic relocation cannot express: it would add"
                             " the slide to the bound value")
        symbol = symbol_of.get((f.symbol, f.ordinal))
        if symbol is None:
            library = 'the image itself' if f.ordinal == 0 else f'library {f.ordinal}'
            raise MachOError(f"no external symbol {f.symbol} of {library} for a classic relocation of {f!r}")
        seg = image.segments[f.segment]
        if f.offset + P > seg.filesize:
            raise MachOError(f"{f!r} lies in zero fill, where no addend can be held")
        at = seg.fileoff + f.offset
        data[at: at + P] = struct.pack("<Q" if P == 8 else "<I", f.addend & ((1 << 8 * P) - 1))
        external.append(Relocation(f.address - base, new_index[symbol], True, P.bit_length() - 1))

    weak = image.binds("weak_bind")
    stream = image.opcodes("weak_bind")
    if set(bind_stream_names(stream, P, "weak_bind")) != {f.symbol for f in weak}:
        raise MachOError("the weak-binding stream marks strong definitions, which are not rewritten here")

    for seg in image.segments:
        seg.content = bytes(data[seg.fileoff: seg.fileoff + seg.filesize])
    linkedit = {
        "weak_bind": encode_binds(weak, weak=True) if weak else stream,
        "symbols": symbols,
        "indirect symbols": struct.pack("<%dI" % len(indirect), *indirect),
        "local relocations": encode_relocations(local),
        "external relocations": encode_relocations(external),
    }
    return build_image(image, image.segments, linkedit, retype={LC_DYLD_INFO_ONLY: LC_DYLD_INFO})
