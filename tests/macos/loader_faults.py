"""Faults that break one load-time rule of the macOS loader each, planted in
a copy of a good slice: the emulated loader must refuse every planted copy
with that rule's reason, and the file check must report that rule.

Each entry: (name, the rule it breaks, the slices it applies to, plant).
plant(data, image) edits data, a bytearray of the thin slice that image
parsed, in place and without changing its length, so that a planted slice
can go back into its fat file where it came from."""

import struct

from host import macho

BOTH = ("x86_64", "i386")


def _write_segment(data, image, seg):
    packed = seg.pack(image.is64)
    data[seg.command_offset:seg.command_offset + len(packed)] = packed


def _write_section(data, image, sect):
    data[sect.header_offset:sect.header_offset + macho.Section.SIZE[image.is64]] = sect.pack(image.is64)


def _dyld_info_command(image):
    return next(pos for cmd, pos, _ in image.commands if cmd in (macho.LC_DYLD_INFO, macho.LC_DYLD_INFO_ONLY))


def _first_opcode(data, image, piece, wanted):
    """The file offset of the first opcode of a dyld-info piece for which
    wanted(opcode byte) holds."""
    off, size = image.dyld_info[piece]
    stream = bytes(data[off:off + size])
    walk = (macho.rebase_opcodes(stream, image.pointer_size) if piece == "rebase"
            else macho.bind_opcodes(stream, image.pointer_size, piece))
    return off + next(at for at, _done in walk if wanted(stream[at]))


def not_a_dylib(data, image):
    struct.pack_into("<I", data, 12, 8)     # MH_BUNDLE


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


def rebase_outside_segments(data, image):
    at = _first_opcode(data, image, "rebase", lambda b: b & 0xF0 == 0x20)
    data[at] = 0x2F                     # segment 15: the image has no such segment


def rebase_into_text(data, image):
    at = _first_opcode(data, image, "rebase", lambda b: b & 0xF0 == 0x20)
    data[at] = 0x20 | image.segment("__TEXT").index


def text_rebase_unflagged(data, image):
    for sect in image.segment("__TEXT").sections:
        if sect.flags & macho.S_ATTR_LOC_RELOC:
            sect.flags &= ~macho.S_ATTR_LOC_RELOC
            _write_section(data, image, sect)


def bind_into_text(data, image):
    at = _first_opcode(data, image, "bind", lambda b: b & 0xF0 == 0x70)
    data[at] = 0x70 | image.segment("__TEXT").index


def import_from_unloaded_library(data, image):
    at = _first_opcode(data, image, "bind", lambda b: b & 0xF0 == 0x10)
    data[at] = 0x10 | (len(image.dylibs) + 1)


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
]


def planted(blob, plant):
    """A copy of the thin slice blob with one fault planted."""
    data = bytearray(blob)
    plant(data, macho.Image(blob))
    assert len(data) == len(blob)
    return bytes(data)
