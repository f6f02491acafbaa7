"""The layout of a new Mach-O file from a parsed image (build_image), in
the steps of a layout builder: the mapped segments placed in turn, each
on its page; then every piece of the link-edit data in the loader's
order; then the load commands that point at what moved rewritten, one
function per kind; then the file assembled behind the header. A load
command the writer does not know is refused with MachOError, as LLVM's
objcopy layout builder does, rather than carried pointing at what moved."""

import struct
from collections.abc import Callable

from .codecs import MachOError, page_up
from .format import (COMMAND_NAMES, DYLD_INFO_PIECES, DYLD_INFO_WORDS, DYLIB_COMMANDS, DYSYMTAB_EXTERNAL_RELOCATIONS,
                     DYSYMTAB_INDIRECT_SYMBOLS, DYSYMTAB_LOCAL_RELOCATIONS, DYSYMTAB_OLD_TABLES, DYSYMTAB_WORDS,
                     HEADER_NCMDS_OFFSET, LC_BUILD_VERSION, LC_DYLD_CHAINED_FIXUPS, LC_DYLD_INFO, LC_DYLD_INFO_ONLY,
                     LC_DYSYMTAB, LC_ID_DYLINKER, LC_LOAD_DYLINKER, LC_RPATH, LC_SEGMENT, LC_SEGMENT_64,
                     LC_SOURCE_VERSION, LC_SYMTAB, LC_UUID, LC_VERSION_MIN_MACOSX, LINKEDIT_DATA_COMMANDS,
                     LOAD_COMMAND_HEADER_SIZE, RELOCATION_SIZE)
from .image import LINKEDIT_DATA_NAMES, Image, Segment

# The load commands the writer carries: those it rewrites (the segments,
# the symbol tables, the link-edit data it lays out) and those that hold no
# file offset and are copied as they are. Any other may point into the
# file, where the new layout has moved things; the writer refuses it.
WRITTEN_COMMANDS = frozenset((LC_SEGMENT, LC_SEGMENT_64, LC_SYMTAB, LC_DYSYMTAB, LC_DYLD_INFO, LC_DYLD_INFO_ONLY)
                             + tuple(c for c in LINKEDIT_DATA_COMMANDS if c != LC_DYLD_CHAINED_FIXUPS)
                             + DYLIB_COMMANDS + (LC_RPATH, LC_UUID, LC_VERSION_MIN_MACOSX, LC_SOURCE_VERSION,
                                                 LC_BUILD_VERSION, LC_ID_DYLINKER, LC_LOAD_DYLINKER))

# Where a piece the new file leaves out is placed: nowhere, of no size.
NOWHERE = (0, 0)


def unknown_command_text(cmd: int, pos: int) -> str:
    name = COMMAND_NAMES.get(cmd)
    return "load command 0x%x%s at offset %d is not one the Mach-O writer knows how to carry" % (
        cmd, " (%s)" % name if name else "", pos)


class Layout:
    """The layout of one new file for image: its segments (__LINKEDIT
    among them, filled here), the link-edit pieces that change
    ({name: bytes}), and the load command kinds to change ({old: new}).
    Each step sets what the next reads: the segments' and sections' file
    offsets, then `placed` ({piece name: (offset, size)}), then the load
    commands."""

    image: Image
    segments: list[Segment]
    linkedit_segment: Segment
    mapped: list[Segment]
    pieces: dict[str, bytes]
    retype: dict[int, int]
    placed: dict[str, tuple[int, int]]

    def __init__(self, image: Image, segments: list[Segment], pieces: dict[str, bytes],
                 retype: dict[int, int]) -> None:
        self.image, self.segments, self.pieces, self.retype = image, segments, pieces, retype
        self.linkedit_segment = next(s for s in segments if s.name == "__LINKEDIT")
        self.mapped = [s for s in segments if s is not self.linkedit_segment]
        self.placed = {}

    # -- the segments --------------------------------------------------------

    def place_segments(self) -> int:
        """Gives every mapped segment its file offset, in order, each one
        that maps file bytes on the next page, and every section the offset
        that follows its segment's (0 for zero fill and for a segment with
        no file bytes); returns where the link-edit data starts."""
        fileoff = 0
        for seg in self.mapped:
            if not seg.filesize:
                seg.fileoff = 0
            else:
                seg.fileoff = fileoff
                fileoff = page_up(fileoff + seg.filesize)
            for s in seg.sections:
                s.offset = 0 if s.zerofill or not seg.filesize else seg.fileoff + (s.addr - seg.vmaddr)
        return fileoff

    # -- the link-edit data --------------------------------------------------

    def place_linkedit(self, start: int) -> None:
        """Places every link-edit piece from start in the loader's order
        (Image.linkedit_pieces), each on a pointer boundary: the new bytes
        of a piece that changes, the old of one that does not. An empty
        piece is placed nowhere. __LINKEDIT then maps them all."""
        body = bytearray()
        for name, off, size in self.image.linkedit_pieces():
            piece = self.pieces.get(name, self.image.data[off:off + size])
            if not piece:
                self.placed[name] = NOWHERE
                continue
            body += bytes(-len(body) % self.image.pointer_size)
            self.placed[name] = (start + len(body), len(piece))
            body += piece
        seg = self.linkedit_segment
        seg.fileoff, seg.filesize = start, len(body)
        seg.vmsize = page_up(len(body))
        seg.content = bytes(body)

    def place(self, name: str) -> tuple[int, int]:
        """(offset, size) of a placed piece; NOWHERE for one the image lacks."""
        return self.placed.get(name, NOWHERE)

    # -- the load commands, one function per kind that points at link-edit data

    def dyld_info(self, raw: bytearray, cmd: int) -> None:
        struct.pack_into("<%dI" % DYLD_INFO_WORDS, raw, LOAD_COMMAND_HEADER_SIZE,
                         *[v for n in DYLD_INFO_PIECES for v in self.place(n)])

    def symtab(self, raw: bytearray, cmd: int) -> None:
        assert self.image.symtab is not None
        symoff, _ = self.place("symbols")
        stroff, strsize = self.place("strings")
        struct.pack_into("<IIII", raw, LOAD_COMMAND_HEADER_SIZE, symoff, self.image.symtab[1], stroff, strsize)

    def dysymtab(self, raw: bytearray, cmd: int) -> None:
        """The indirect table and the relocations move; the other tables of
        an old loader (contents, modules, references) must be absent."""
        assert self.image.dysymtab is not None
        fields = list(self.image.dysymtab)
        if any(fields[at] or fields[at + 1] for at in DYSYMTAB_OLD_TABLES):
            raise MachOError("the dynamic symbol table holds tables that are not moved here")
        fields[DYSYMTAB_INDIRECT_SYMBOLS] = self.place("indirect symbols")[0]
        for at, name in ((DYSYMTAB_EXTERNAL_RELOCATIONS, "external relocations"),
                         (DYSYMTAB_LOCAL_RELOCATIONS, "local relocations")):
            off, size = self.place(name)
            fields[at:at + 2] = [off, size // RELOCATION_SIZE]
        struct.pack_into("<%dI" % DYSYMTAB_WORDS, raw, LOAD_COMMAND_HEADER_SIZE, *fields)

    def linkedit_data(self, raw: bytearray, cmd: int) -> None:
        struct.pack_into("<II", raw, LOAD_COMMAND_HEADER_SIZE, *self.place(LINKEDIT_DATA_NAMES[cmd]))

    def command(self, cmd: int, pos: int, size: int) -> bytes:
        """The image's load command at pos, retyped and pointing where its
        pieces now lie; a command that points nowhere is copied."""
        raw = bytearray(self.image.data[pos:pos + size])
        if cmd in self.retype:
            struct.pack_into("<I", raw, 0, self.retype[cmd])
        update = COMMAND_UPDATES.get(cmd)
        if update is not None:
            update(self, raw, cmd)
        return bytes(raw)

    def load_commands(self) -> list[bytes]:
        """The segment commands of the new segments, then the image's other
        commands in their order; MachOError for one the writer does not
        carry."""
        commands = [seg.pack(self.image.is64) for seg in self.segments]
        for cmd, pos, size in self.image.commands:
            if cmd not in WRITTEN_COMMANDS:
                raise MachOError(unknown_command_text(cmd, pos))
            if cmd not in (LC_SEGMENT, LC_SEGMENT_64):
                commands.append(self.command(cmd, pos, size))
        return commands

    # -- the file ------------------------------------------------------------

    def first_section(self, end_of_commands: int) -> int:
        """The file offset of the first section with file bytes, which the
        header and load commands must end before."""
        first = min((s.offset for seg in self.mapped for s in seg.sections if s.size and not s.zerofill),
                    default=end_of_commands)
        if end_of_commands > first:
            raise MachOError("the load commands (%d bytes) do not fit in front of the first section (at %d)"
                             % (end_of_commands - self.image.header_size, first))
        return first

    def assemble(self, commands: list[bytes]) -> bytes:
        """The file: each segment's content at its offset, __LINKEDIT's
        last, and the header with the new commands in front."""
        loadcmds = b"".join(commands)
        end_of_commands = self.image.header_size + len(loadcmds)
        first = self.first_section(end_of_commands)
        linkedit = self.linkedit_segment
        out = bytearray(linkedit.fileoff + linkedit.filesize)
        for seg in self.mapped:
            if seg.filesize:
                out[seg.fileoff:seg.fileoff + seg.filesize] = seg.content
        out[linkedit.fileoff:] = linkedit.content
        header = bytearray(self.image.data[:self.image.header_size])
        struct.pack_into("<II", header, HEADER_NCMDS_OFFSET, len(commands), len(loadcmds))
        out[:first] = bytes(header) + loadcmds + bytes(first - end_of_commands)
        return bytes(out)


# How each kind of load command that points at link-edit data is pointed
# at where its pieces now lie.
COMMAND_UPDATES: dict[int, Callable[[Layout, bytearray, int], None]] = {
    LC_DYLD_INFO: Layout.dyld_info, LC_DYLD_INFO_ONLY: Layout.dyld_info, LC_SYMTAB: Layout.symtab,
    LC_DYSYMTAB: Layout.dysymtab, **{cmd: Layout.linkedit_data for cmd in LINKEDIT_DATA_COMMANDS}}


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
    layout = Layout(image, segments, linkedit, retype or {})
    layout.place_linkedit(layout.place_segments())
    return layout.assemble(layout.load_commands())
