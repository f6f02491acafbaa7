"""Faults that break one load-time rule of the macOS loader each, planted in
a copy of a good slice: the emulated loader of the rule's mode (mode_of)
must refuse every planted copy with that rule's reason, and the file check
must report that rule.

Each entry: (name, the rule it breaks, the slices it applies to, plant).
plant(data, image) edits data, a bytearray of the thin slice that image
parsed, in place and without changing its length, so that a planted slice
can go back into its fat file where it came from."""

import struct

import macho

BOTH = ("x86_64", "i386")


def _write_segment(data, image, seg):
    packed = seg.pack(image.is64)
    data[seg.command_offset:seg.command_offset + len(packed)] = packed


def _write_section(data, image, sect):
    data[sect.header_offset:sect.header_offset + macho.Section.SIZE[image.is64]] = sect.pack(image.is64)


def _dyld_info_command(image):
    return next(pos for cmd, pos, _ in image.commands if cmd in (macho.LC_DYLD_INFO, macho.LC_DYLD_INFO_ONLY))


def _command(image, kind):
    return next(pos for cmd, pos, _ in image.commands if cmd == kind)


# A load command kind no loader knows and none must understand.
UNKNOWN_COMMAND = 0x7A


def mode_of(rule):
    """The loader mode a fault of rule is planted for: the compressed one
    for a rule both modes apply."""
    modes = next(r.modes for r in macho.RULES if r.name == rule)
    return "compressed" if "compressed" in modes else "classic"


def _first_opcode(data, image, piece, wanted):
    """The file offset of the first opcode of a dyld-info piece for which
    wanted(opcode byte) holds."""
    off, size = image.dyld_info[piece]
    stream = bytes(data[off:off + size])
    walk = (macho.rebase_opcodes(stream, image.pointer_size) if piece == "rebase"
            else macho.bind_opcodes(stream, image.pointer_size, piece))
    return off + next(at for at, _done in walk if wanted(stream[at]))


def not_a_dylib(data, image):
    struct.pack_into("<I", data, macho.HEADER_FILETYPE_OFFSET, macho.MH_BUNDLE)


def file_size_over_address_size(data, image):
    seg = [s for s in image.segments if s.name != "__LINKEDIT"][-1]
    seg.filesize = seg.vmsize + macho.PAGE
    _write_segment(data, image, seg)


def segment_off_page(data, image):
    seg = image.segments[1]
    seg.fileoff += 0x10
    _write_segment(data, image, seg)


def writable_segment_unreadable(data, image):
    seg = next(s for s in image.segments if s.writable)
    seg.initprot = macho.VM_PROT_WRITE
    _write_segment(data, image, seg)


def header_segment_writable(data, image):
    seg = next(s for s in image.segments if s.fileoff == 0 and s.filesize)
    seg.initprot |= macho.VM_PROT_WRITE
    _write_segment(data, image, seg)


def segments_overlap(data, image):
    seg = image.segments[1]
    seg.vmsize += macho.PAGE
    _write_segment(data, image, seg)


def segments_swapped(data, image):
    """The second and third segment commands change places."""
    (_, a, asize), (_, b, bsize) = [(c, pos, size) for c, pos, size in image.commands
                                    if c in (macho.LC_SEGMENT, macho.LC_SEGMENT_64)][1:3]
    assert a + asize == b, "segment commands not adjacent"
    first, second = bytes(data[a:a + asize]), bytes(data[b:b + bsize])
    data[a:a + asize + bsize] = second + first


def linkedit_writable(data, image):
    seg = image.segment("__LINKEDIT")
    seg.initprot = macho.VM_PROT_READ | macho.VM_PROT_WRITE
    _write_segment(data, image, seg)


def section_past_segment(data, image):
    """The last section with file content of the first writable segment
    that has one grows past the segment's end."""
    seg = next(s for s in image.segments if s.writable and any(not t.zerofill for t in s.sections))
    sect = max((t for t in seg.sections if not t.zerofill), key=lambda t: t.addr)
    sect.size = seg.vmaddr + seg.vmsize - sect.addr + image.pointer_size
    _write_section(data, image, sect)


def weak_bind_before_bind(data, image):
    """The weak-bind information moves in front of the bind information,
    in the room the two take together."""
    (boff, bsize), (woff, wsize) = image.dyld_info["bind"], image.dyld_info["weak_bind"]
    assert boff < woff and bsize and wsize, "bind and weak-bind information not in the expected order"
    gap = woff - boff - bsize
    bind, weak = bytes(data[boff:boff + bsize]), bytes(data[woff:woff + wsize])
    data[boff:woff + wsize] = weak + bytes(gap) + bind
    struct.pack_into("<IIII", data, _dyld_info_command(image) + 16, boff + wsize + gap, bsize, boff, wsize)


def _opcode(wanted):
    """A test of an opcode byte for the opcode wanted."""
    return lambda b: b & macho.OPCODE_MASK == wanted


def rebase_outside_segments(data, image):
    at = _first_opcode(data, image, "rebase", _opcode(macho.REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB))
    # The highest segment index an opcode can name: the image has no such segment.
    data[at] = macho.REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | macho.IMMEDIATE_MASK


def rebase_into_text(data, image):
    at = _first_opcode(data, image, "rebase", _opcode(macho.REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB))
    data[at] = macho.REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | image.segment("__TEXT").index


def text_rebase_unflagged(data, image):
    for sect in image.segment("__TEXT").sections:
        if sect.flags & macho.S_ATTR_LOC_RELOC:
            sect.flags &= ~macho.S_ATTR_LOC_RELOC
            _write_section(data, image, sect)


def bind_into_text(data, image):
    at = _first_opcode(data, image, "bind", _opcode(macho.BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB))
    data[at] = macho.BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | image.segment("__TEXT").index


def import_from_unloaded_library(data, image):
    at = _first_opcode(data, image, "bind", _opcode(macho.BIND_OPCODE_SET_DYLIB_ORDINAL_IMM))
    data[at] = macho.BIND_OPCODE_SET_DYLIB_ORDINAL_IMM | (len(image.dylibs) + 1)


def dyld_info_missing(data, image):
    struct.pack_into("<I", data, _dyld_info_command(image), UNKNOWN_COMMAND)


def dyld_info_only_kept(data, image):
    struct.pack_into("<I", data, _dyld_info_command(image), macho.LC_DYLD_INFO_ONLY)


def unknown_required_command(data, image):
    """LC_VERSION_MIN_MACOSX becomes a command no loader knows that must be understood."""
    struct.pack_into("<I", data, _command(image, macho.LC_VERSION_MIN_MACOSX), UNKNOWN_COMMAND | macho.LC_REQ_DYLD)


def dysymtab_missing(data, image):
    struct.pack_into("<I", data, _command(image, macho.LC_DYSYMTAB), UNKNOWN_COMMAND)


def weak_binds_out_of_order(data, image):
    """The first name of the weak-binding stream sorts after every other."""
    at = _first_opcode(data, image, "weak_bind", _opcode(macho.BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM))
    data[at + 1] = 0x7F


def local_relocation_without_section(data, image):
    off = image.dysymtab[16]
    info, = struct.unpack_from("<I", data, off + 4)
    struct.pack_into("<I", data, off + 4, info & ~0xFFFFFF)


def _named_entry(image, types=(macho.S_NON_LAZY_SYMBOL_POINTERS,)):
    """(indirect-table index, symbol index) of the first pointer slot that
    names a symbol."""
    for s, address, entry in image.pointer_slots(types):
        if not entry & (macho.INDIRECT_SYMBOL_LOCAL | macho.INDIRECT_SYMBOL_ABS):
            return s.reserved1 + (address - s.addr) // image.pointer_size, entry
    raise AssertionError("no pointer slot names a symbol")


def indirect_entry_out_of_range(data, image):
    index, _entry = _named_entry(image)
    struct.pack_into("<I", data, image.dysymtab[12] + 4 * index, len(image.symbols))


def _symbol_entry(image, index):
    return image.symtab[0] + macho.NLIST_SIZE[image.is64] * index


def undefined_symbol_from_unloaded_library(data, image):
    index = image.dysymtab[4]
    data[_symbol_entry(image, index) + macho.NLIST_LIBRARY_ORDINAL_OFFSET] = len(image.dylibs) + 1


def exports_out_of_order(data, image):
    first = image.dysymtab[2]
    size = macho.NLIST_SIZE[image.is64]
    a, b = _symbol_entry(image, first), _symbol_entry(image, first + 1)
    data[a:a + 2 * size] = data[b:b + size] + data[a:a + size]


def lazy_pointers_unbindable(data, image):
    """The section the lazy binds write is typed as lazy pointers again."""
    address = image.binds("lazy_bind")[0].address
    _ordinal, sect = image.section_at(address)
    sect.flags = (sect.flags & ~macho.SECTION_TYPE) | macho.S_LAZY_SYMBOL_POINTERS
    _write_section(data, image, sect)


def rebase_without_local_relocation(data, image):
    pos = _command(image, macho.LC_DYSYMTAB)
    struct.pack_into("<I", data, pos + 8 + 4 * 17, image.dysymtab[17] - 1)


def external_relocation_from_another_library(data, image):
    """The symbol the first external relocation names comes from the next
    library of the image instead of its own."""
    symbol = macho.decode_relocations(image.file_bytes(image.dysymtab[14], macho.RELOCATION_SIZE))[0].symbolnum
    ordinal = image.symbols[symbol].library_ordinal
    data[_symbol_entry(image, symbol) + macho.NLIST_LIBRARY_ORDINAL_OFFSET] = ordinal % len(image.dylibs) + 1


def indirect_entry_for_another_symbol(data, image):
    """The first pointer slot that names a symbol names another undefined
    symbol."""
    index, entry = _named_entry(image)
    first, count = image.dysymtab[4:6]
    other = next(i for i in range(first, first + count) if image.symbols[i].name != image.symbols[entry].name)
    struct.pack_into("<I", data, image.dysymtab[12] + 4 * index, other)


def exports_trie_zeroed(data, image):
    """The exports trie's bytes are zero: a trie of no export, while the
    symbol table exports as before."""
    off, size = image.dyld_info["export"]
    data[off:off + size] = bytes(size)


def exports_trie_unreadable(data, image):
    """The trie's root claims 255 children, where it has a few: the reader
    runs past the trie's end."""
    off, _size = image.dyld_info["export"]
    assert data[off] == 0, "the trie's root is a terminal"
    data[off + 1] = 0xFF


def libstdcxx_compatibility_65535(data, image):
    """The image asks for libstdc++ at compatibility 65535.255.255."""
    pos = next(pos for cmd, pos, size in image.commands if cmd == macho.LC_LOAD_DYLIB
               and b"libstdc++" in image.data[pos:pos + size])
    struct.pack_into("<I", data, pos + macho.DYLIB_COMPATIBILITY_OFFSET, 0xFFFFFFFF)


FAULTS = [
    ("not-a-dylib", "image-kind", BOTH, not_a_dylib),
    ("file-size-over-address-size", "segment-extent", BOTH, file_size_over_address_size),
    ("segment-off-page", "segment-alignment", BOTH, segment_off_page),
    ("writable-segment-unreadable", "segment-protection", BOTH, writable_segment_unreadable),
    ("header-segment-writable", "header-segment", BOTH, header_segment_writable),
    ("segments-overlap", "segment-overlap", BOTH, segments_overlap),
    ("segments-swapped", "segment-order", BOTH, segments_swapped),
    ("linkedit-writable", "linkedit-segment", BOTH, linkedit_writable),
    ("section-past-segment", "section-extent", BOTH, section_past_segment),
    ("weak-bind-before-bind", "linkedit-order", BOTH, weak_bind_before_bind),
    ("rebase-outside-segments", "fixup-location", BOTH, rebase_outside_segments),
    ("rebase-into-text", "fixup-protection", ("x86_64",), rebase_into_text),
    ("text-rebase-unflagged", "fixup-protection", ("i386",), text_rebase_unflagged),
    ("bind-into-text", "fixup-protection", BOTH, bind_into_text),
    ("import-from-unloaded-library", "library-ordinal", BOTH, import_from_unloaded_library),
    ("libstdcxx-compatibility-65535", "library-versions", BOTH, libstdcxx_compatibility_65535),
    ("dyld-info-missing", "compressed-info", BOTH, dyld_info_missing),
    ("weak-binds-out-of-order", "weak-bind-order", BOTH, weak_binds_out_of_order),
    ("dyld-info-only-kept", "required-commands", BOTH, dyld_info_only_kept),
    ("unknown-required-command", "required-commands", BOTH, unknown_required_command),
    ("dysymtab-missing", "symbol-tables", BOTH, dysymtab_missing),
    ("local-relocation-without-section", "relocation-entries", BOTH, local_relocation_without_section),
    ("indirect-entry-out-of-range", "indirect-entries", BOTH, indirect_entry_out_of_range),
    ("undefined-symbol-from-unloaded-library", "symbol-ordinals", BOTH, undefined_symbol_from_unloaded_library),
    ("exports-out-of-order", "export-order", BOTH, exports_out_of_order),
    ("exports-trie-unreadable", "export-info", BOTH, exports_trie_unreadable),
    ("lazy-pointers-unbindable", "lazy-pointers", BOTH, lazy_pointers_unbindable),
    ("rebase-without-local-relocation", "both-kinds-agree", BOTH, rebase_without_local_relocation),
    ("external-relocation-from-another-library", "both-kinds-agree", BOTH, external_relocation_from_another_library),
    ("indirect-entry-for-another-symbol", "both-kinds-agree", BOTH, indirect_entry_for_another_symbol),
    ("exports-trie-zeroed", "both-kinds-agree", BOTH, exports_trie_zeroed),
]


def planted(blob, plant):
    """A copy of the thin slice blob with one fault planted."""
    data = bytearray(blob)
    plant(data, macho.Image(blob))
    assert len(data) == len(blob)
    return bytes(data)
