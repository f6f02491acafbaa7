"""The Mach-O codecs: LEB128 numbers and names, the records of the
compressed and classic link-edit information (Fixup, Relocation), the
rebase and bind opcode streams read and written, the relocation table read
and written, and the exports trie read. Each refuses what it cannot read
with MachOError rather than misreading it."""

import struct
from collections.abc import Callable, Iterable, Iterator

from .format import (BIND_OPCODE_ADD_ADDR_ULEB, BIND_OPCODE_DONE, BIND_OPCODE_DO_BIND,
                     BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED, BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB,
                     BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB, BIND_OPCODE_SET_ADDEND_SLEB,
                     BIND_OPCODE_SET_DYLIB_ORDINAL_IMM, BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB,
                     BIND_OPCODE_SET_DYLIB_SPECIAL_IMM, BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB,
                     BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM, BIND_OPCODE_SET_TYPE_IMM,
                     BIND_SYMBOL_FLAGS_WEAK_IMPORT, BIND_TYPE_POINTER, CPU_NAMES, EXPORT_SYMBOL_FLAGS_REEXPORT,
                     IMMEDIATE_MASK, OPCODE_MASK, OTHER_CPU_NAMES, PAGE, REBASE_OPCODE_ADD_ADDR_IMM_SCALED,
                     REBASE_OPCODE_ADD_ADDR_ULEB, REBASE_OPCODE_DONE, REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB,
                     REBASE_OPCODE_DO_REBASE_IMM_TIMES, REBASE_OPCODE_DO_REBASE_ULEB_TIMES,
                     REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB, REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB,
                     REBASE_OPCODE_SET_TYPE_IMM, RELOCATION_FIELDS, RELOCATION_SIZE, R_SCATTERED, SCATTERED_FIELDS,
                     SEGMENT_NAME_SIZE)


class MachOError(Exception):
    pass


# -- numbers -------------------------------------------------------------------

def _leb(data: bytes, pos: int, name: str) -> tuple[int, int, int, int]:
    """(value bits, bits read, last byte, position after it) of the LEB128
    at pos."""
    result = shift = 0
    while True:
        if pos >= len(data):
            raise MachOError("%s runs past its table" % name)
        b = data[pos]
        pos += 1
        # As the loader reads one: bits past the 64th are refused (padding
        # bytes of zeros past them are not), so no number outgrows 64 bits.
        if shift >= 64 and b & 0x7F:
            raise MachOError("a %s at %d runs over 64 bits" % (name, pos - 1))
        result |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return result, shift, b, pos


def uleb(data: bytes, pos: int) -> tuple[int, int]:
    """(value, position after it) of the ULEB128 at pos."""
    result, _shift, _last, pos = _leb(data, pos, "ULEB128")
    return result, pos


def sleb(data: bytes, pos: int) -> tuple[int, int]:
    result, shift, last, pos = _leb(data, pos, "SLEB128")
    if last & 0x40:
        result -= 1 << shift
    return result, pos


def to_uleb(value: int, width: int = 0) -> bytes:
    """The ULEB128 of value, padded with continuation bytes to at least
    width bytes (a padded number reads the same to every decoder, and lets a
    value be rewritten in place without moving what follows)."""
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value or len(out) + 1 < width:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def to_sleb(value: int) -> bytes:
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if (value == 0 and not byte & 0x40) or (value == -1 and byte & 0x40):
            return bytes(out + bytes([byte]))
        out.append(byte | 0x80)


def cstring(data: bytes, pos: int) -> tuple[str, int]:
    end = data.find(b"\0", pos)
    if end < 0 or pos < 0:
        raise MachOError("a name at %d runs past its table" % pos)
    return data[pos:end].decode("latin-1"), end + 1


def printable(text: str) -> str:
    """text with every control character written as an escape."""
    return "".join(c if c.isprintable() else "\\x%02x" % ord(c) if ord(c) < 0x100 else "\\u%04x" % ord(c)
                   for c in text)


def cpu_label(cputype: int) -> str:
    """The architecture name of a CPU type, or its number."""
    cputype &= 0xFFFFFFFF
    return CPU_NAMES.get(cputype) or OTHER_CPU_NAMES.get(cputype) or "cpu-0x%x" % cputype


def page_up(value: int) -> int:
    return (value + PAGE - 1) & ~(PAGE - 1)


def name16(raw: bytes) -> str:
    return raw.split(b"\0", 1)[0].decode("latin-1")


def pad16(name: str) -> bytes:
    return name.encode("latin-1").ljust(SEGMENT_NAME_SIZE, b"\0")


def version_text(v: int) -> str:
    return "%d.%d.%d" % (v >> 16, (v >> 8) & 0xFF, v & 0xFF)


# -- rebase and bind information ------------------------------------------------

class Fixup:
    """One pointer the loader writes: a rebase (symbol None) or a bind, at
    offset in segment (an index into the image's segment commands). address
    is the virtual address, or None when the segment index names no segment.
    kind is "rebase", "bind", "weak_bind" or "lazy_bind"; a lazy bind
    carries the offset of its entry in the lazy-bind stream (lazy_offset),
    which is what a stub helper pushes."""

    kind: str
    segment: int
    offset: int
    type: int
    symbol: str | None
    ordinal: int
    addend: int
    flags: int
    address: int | None
    lazy_offset: int | None

    def __init__(self, kind: str, segment: int, offset: int, type_: int, symbol: str | None = None,
                 ordinal: int = 0, addend: int = 0, flags: int = 0) -> None:
        self.kind, self.segment, self.offset, self.type = kind, segment, offset, type_
        self.symbol, self.ordinal, self.addend, self.flags = symbol, ordinal, addend, flags
        self.address = None
        self.lazy_offset = None

    @property
    def weak_import(self) -> bool:
        return bool(self.flags & BIND_SYMBOL_FLAGS_WEAK_IMPORT)

    def __repr__(self) -> str:
        what = "" if self.symbol is None else " %s (ordinal %d, addend %d)" % (self.symbol, self.ordinal, self.addend)
        return "<%s type %d at segment %d + 0x%x%s>" % (self.kind, self.type, self.segment, self.offset, what)


class Room:
    """What a stream's fix-ups may cover: the bytes of each segment (by
    index) and the most fix-ups one stream may make. A run of fix-ups is
    checked against them before it is made, so that a count read from a
    damaged stream (2^40 rebases) is refused rather than looped over."""

    sizes: list[int]
    most: int
    made: int

    def __init__(self, sizes: Iterable[int], most: int) -> None:
        self.sizes, self.most, self.made = list(sizes), most, 0

    def take(self, kind: str, seg: int, off: int, count: int, stride: int, pointer: int) -> None:
        """Counts a run of count fix-ups from segment seg + off, stride bytes
        apart; MachOError when it would leave the segment or the stream's
        fix-ups would outnumber what the image holds."""
        size = self.sizes[seg] if 0 <= seg < len(self.sizes) else 0
        if count > 1 and off + (count - 1) * stride + pointer > size:
            raise MachOError("a run of %d %ss from segment %d + 0x%x runs past the segment's %d bytes"
                             % (count, kind, seg, off, size))
        self.made += count
        if self.made > self.most:
            raise MachOError("the %s stream makes more fix-ups than the %d pointers its image's bytes can hold"
                             % (kind, self.most))


_DO_REBASE = (REBASE_OPCODE_DO_REBASE_IMM_TIMES, REBASE_OPCODE_DO_REBASE_ULEB_TIMES,
              REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB, REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB)


def rebase_opcodes(stream: bytes, pointer: int, room: Room | None = None) -> Iterator[tuple[int, list[Fixup]]]:
    """Walks a rebase opcode stream: (position of the opcode, [Fixup] it
    rebases) for every opcode up to the end marker; each run checked
    against room (a Room) when one is given."""
    pos, type_, seg, off = 0, 0, 0, 0
    mask = (1 << 64) - 1
    while pos < len(stream):
        at = pos
        b = stream[pos]
        pos += 1
        op, imm = b & OPCODE_MASK, b & IMMEDIATE_MASK
        done = []
        if op == REBASE_OPCODE_DONE:
            return
        elif op == REBASE_OPCODE_SET_TYPE_IMM:
            type_ = imm
        elif op == REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
            seg = imm
            off, pos = uleb(stream, pos)
        elif op == REBASE_OPCODE_ADD_ADDR_ULEB:
            n, pos = uleb(stream, pos)
            off = (off + n) & mask
        elif op == REBASE_OPCODE_ADD_ADDR_IMM_SCALED:
            off += imm * pointer
        elif op in _DO_REBASE:
            count, skip = imm, 0
            if op == REBASE_OPCODE_DO_REBASE_ULEB_TIMES:
                count, pos = uleb(stream, pos)
            elif op == REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB:
                count = 1
                skip, pos = uleb(stream, pos)
            elif op == REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB:
                count, pos = uleb(stream, pos)
                skip, pos = uleb(stream, pos)
            if room is not None:
                room.take("rebase", seg, off, count, pointer + skip, pointer)
            for _ in range(count):
                done.append(Fixup("rebase", seg, off, type_))
                off = (off + pointer + skip) & mask
        else:
            raise MachOError("unknown rebase opcode 0x%02x" % b)
        yield at, done


def decode_rebases(stream: bytes, pointer: int, room: Room | None = None) -> list[Fixup]:
    """[Fixup] of a rebase opcode stream, in stream order."""
    return [f for _at, done in rebase_opcodes(stream, pointer, room) for f in done]


def encode_rebases(rebases: Iterable[Fixup], pointer: int) -> bytes:
    """The rebases, sorted, as runs of adjacent pointers with address steps
    between them."""
    out, kind, segment, cursor = bytearray(), None, None, None
    items = sorted({(f.type, f.segment, f.offset) for f in rebases})
    i = 0
    while i < len(items):
        k, seg, offset = items[i]
        if k != kind:
            out.append(REBASE_OPCODE_SET_TYPE_IMM | k)
            kind = k
            cursor = None
        if seg != segment or cursor is None or offset < cursor:
            out += bytes([REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | seg]) + to_uleb(offset)
            segment = seg
        elif offset > cursor:
            out += bytes([REBASE_OPCODE_ADD_ADDR_ULEB]) + to_uleb(offset - cursor)
        run = 1
        while run < IMMEDIATE_MASK and i + run < len(items) and items[i + run] == (k, seg, offset + pointer * run):
            run += 1
        out.append(REBASE_OPCODE_DO_REBASE_IMM_TIMES | run)
        cursor = offset + pointer * run
        i += run
    return bytes(out) + bytes([REBASE_OPCODE_DONE])


def bind_opcodes(stream: bytes, pointer: int, kind: str = "bind", room: Room | None = None
                 ) -> Iterator[tuple[int, list[Fixup]]]:
    """Walks a bind, weak-bind or lazy-bind opcode stream: (position of the
    opcode, [Fixup] it binds) for every opcode. A lazy-bind stream goes on
    past its end markers, one per entry. Each bind is checked against room
    (a Room) when one is given."""
    d, P = stream, pointer
    pos = 0
    ordinal, symbol, flags, type_, addend, seg, off = 0, None, 0, BIND_TYPE_POINTER, 0, 0, 0
    entry_start = 0
    mask = (1 << 64) - 1
    stride = P

    def check(count: int) -> None:
        if room is not None:
            room.take(kind.replace("_", " "), seg, off, count, stride, P)

    def bind() -> Fixup:
        f = Fixup(kind, seg, off, type_, symbol, ordinal, addend, flags)
        if kind == "lazy_bind":
            f.lazy_offset = entry_start
        return f

    while pos < len(d):
        at = pos
        b = d[pos]
        pos += 1
        op, imm = b & OPCODE_MASK, b & IMMEDIATE_MASK
        done = []
        if op == BIND_OPCODE_DONE:
            if kind != "lazy_bind":
                return
            entry_start = pos
        elif op == BIND_OPCODE_SET_DYLIB_ORDINAL_IMM:
            ordinal = imm
        elif op == BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB:
            ordinal, pos = uleb(d, pos)
        elif op == BIND_OPCODE_SET_DYLIB_SPECIAL_IMM:
            ordinal = -((IMMEDIATE_MASK + 1 - imm) & IMMEDIATE_MASK) if imm else 0
        elif op == BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
            flags = imm
            symbol, pos = cstring(d, pos)
        elif op == BIND_OPCODE_SET_TYPE_IMM:
            type_ = imm
        elif op == BIND_OPCODE_SET_ADDEND_SLEB:
            addend, pos = sleb(d, pos)
        elif op == BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
            seg = imm
            off, pos = uleb(d, pos)
        elif op == BIND_OPCODE_ADD_ADDR_ULEB:
            n, pos = uleb(d, pos)
            off = (off + n) & mask
        elif op == BIND_OPCODE_DO_BIND:
            check(1)
            done.append(bind())
            off = (off + P) & mask
        elif op == BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB:
            n, pos = uleb(d, pos)
            check(1)
            done.append(bind())
            off = (off + n + P) & mask
        elif op == BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED:
            check(1)
            done.append(bind())
            off = (off + imm * P + P) & mask
        elif op == BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB:
            n, pos = uleb(d, pos)
            skip, pos = uleb(d, pos)
            stride = skip + P
            check(n)
            for _ in range(n):
                done.append(bind())
                off = (off + skip + P) & mask
        else:
            raise MachOError("unsupported %s opcode 0x%02x" % (kind, b))
        yield at, done


def decode_binds(stream: bytes, pointer: int, kind: str = "bind", room: Room | None = None) -> list[Fixup]:
    """[Fixup] of a bind, weak-bind or lazy-bind stream. Lazy entries carry
    the offset of their opcodes, which is what a stub helper pushes."""
    return [f for _at, done in bind_opcodes(stream, pointer, kind, room) for f in done]


def bind_stream_names(stream: bytes, pointer: int, kind: str = "bind", room: Room | None = None) -> list[str]:
    """The symbol names a bind stream sets, in stream order."""
    return [cstring(stream, at + 1)[0] for at, _done in bind_opcodes(stream, pointer, kind, room)
            if stream[at] & OPCODE_MASK == BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM]


def encode_binds(binds: Iterable[Fixup], weak: bool = False) -> bytes:
    """A bind stream for the binds, grouped by symbol. A weak-bind stream
    names no library."""
    out, state = bytearray(), None
    for f in sorted(binds, key=lambda f: (f.symbol, f.ordinal, f.flags, f.type, f.addend, f.segment, f.offset)):
        if f.symbol is None:
            raise MachOError("%r names no symbol to bind" % f)
        if (f.ordinal, f.symbol, f.flags, f.type, f.addend) != state:
            if not weak:
                if f.ordinal <= 0:
                    out.append(BIND_OPCODE_SET_DYLIB_SPECIAL_IMM | (f.ordinal & IMMEDIATE_MASK))
                elif f.ordinal <= IMMEDIATE_MASK:
                    out.append(BIND_OPCODE_SET_DYLIB_ORDINAL_IMM | f.ordinal)
                else:
                    out += bytes([BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB]) + to_uleb(f.ordinal)
            out += bytes([BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM | f.flags]) + f.symbol.encode("latin-1") + b"\0"
            out += bytes([BIND_OPCODE_SET_TYPE_IMM | f.type, BIND_OPCODE_SET_ADDEND_SLEB]) + to_sleb(f.addend)
            state = (f.ordinal, f.symbol, f.flags, f.type, f.addend)
        out += (bytes([BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | f.segment]) + to_uleb(f.offset)
                + bytes([BIND_OPCODE_DO_BIND]))
    return bytes(out) + bytes([BIND_OPCODE_DONE])


def move_lazy_binds(stream: bytes, pointer: int, place: Callable[[int, int], tuple[int, int]]) -> bytes:
    """The lazy-bind stream with every bind's segment and offset replaced by
    place(segment, offset) -> (segment, offset), in place: each entry keeps
    its position, because the stub helper refers to entries by their offset
    in the stream. A new offset is written in the width of the old one, so it
    must not be larger."""
    out = bytearray(stream)
    pending = None
    for at, done in bind_opcodes(stream, pointer, "lazy_bind"):
        if stream[at] & OPCODE_MASK == BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
            pending = at
        for f in done:
            if pending is None:
                raise MachOError("a lazy bind at offset %d has no segment-and-offset opcode of its own" % at)
            seg, off = place(f.segment, f.offset)
            _, end = uleb(stream, pending + 1)
            width = end - pending - 1
            encoded = to_uleb(off, width)
            if len(encoded) != width or seg > IMMEDIATE_MASK:
                raise MachOError("lazy bind at offset %d cannot move to segment %d + 0x%x in place" % (at, seg, off))
            out[pending] = BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB | seg
            out[pending + 1:end] = encoded
            pending = None
    return bytes(out)


# -- relocations ----------------------------------------------------------------

class Relocation:
    """One entry of a relocation table. address counts from the image's
    relocation base (Image.relocation_base); symbolnum is a symbol index
    when extern is set, else the 1-based ordinal of the section the
    location lies in; the width written is 1 << length bytes. A scattered
    entry keeps only its flag: nothing here writes or reads one."""

    address: int
    symbolnum: int
    extern: bool
    length: int
    type: int
    pcrel: bool
    scattered: bool

    def __init__(self, address: int, symbolnum: int, extern: bool, length: int, type_: int = 0,
                 pcrel: bool = False, scattered: bool = False) -> None:
        self.address, self.symbolnum, self.extern, self.length = address, symbolnum, extern, length
        self.type, self.pcrel, self.scattered = type_, pcrel, scattered

    def __repr__(self) -> str:
        return "<relocation %s 0x%x %s %d, length %d, type %d%s>" % (
            "extern" if self.extern else "local", self.address, "symbol" if self.extern else "section",
            self.symbolnum, self.length, self.type, ", pc-relative" if self.pcrel else "")


def _field(word: int, fields: dict[str, tuple[int, int]], name: str) -> int:
    shift, bits = fields[name]
    return word >> shift & ((1 << bits) - 1)


def decode_relocations(raw: bytes) -> list[Relocation]:
    """[Relocation] of a relocation table, in table order."""
    if len(raw) % RELOCATION_SIZE:
        raise MachOError("a relocation table of %d bytes is not a whole number of entries" % len(raw))
    out = []
    for pos in range(0, len(raw), RELOCATION_SIZE):
        address, info = struct.unpack_from("<II", raw, pos)
        if address & R_SCATTERED:
            s = SCATTERED_FIELDS
            out.append(Relocation(_field(address, s, "address"), 0, False, _field(address, s, "length"),
                                  _field(address, s, "type"), bool(_field(address, s, "pcrel")), scattered=True))
            continue
        f = RELOCATION_FIELDS
        out.append(Relocation(address, _field(info, f, "symbolnum"), bool(_field(info, f, "extern")),
                              _field(info, f, "length"), _field(info, f, "type"), bool(_field(info, f, "pcrel"))))
    return out


def encode_relocations(relocations: Iterable[Relocation]) -> bytes:
    """The relocation table of the entries, sorted by address (none scattered)."""
    out = bytearray()
    for r in sorted(relocations, key=lambda r: (r.address, r.extern, r.symbolnum)):
        symbols = 1 << RELOCATION_FIELDS["symbolnum"][1]
        if r.scattered or not 0 <= r.address < R_SCATTERED or not 0 <= r.symbolnum < symbols:
            raise MachOError("%r cannot be written as a plain relocation entry" % r)
        values = {"symbolnum": r.symbolnum, "pcrel": int(r.pcrel), "length": r.length, "extern": int(r.extern),
                  "type": r.type}
        info = 0
        for name, (shift, _bits) in RELOCATION_FIELDS.items():
            info |= values[name] << shift
        out += struct.pack("<II", r.address, info)
    return bytes(out)



# -- the exports trie ------------------------------------------------------------

def decode_exports_trie(d: bytes) -> dict[str, tuple[int, int | None]]:
    """An exports trie as {name: (flags, offset from the image's base)}; the
    offset is None for a re-export. MachOError for a trie with a loop or a
    node past its end."""
    out: dict[str, tuple[int, int | None]] = {}
    if not d:
        return out
    stack, seen = [(0, "")], set()
    while stack:
        node, prefix = stack.pop()
        if node in seen or node >= len(d):
            raise MachOError("exports trie has a loop or a node past its end")
        seen.add(node)
        term, pos = uleb(d, node)
        if term:
            p = pos
            flags, p = uleb(d, p)
            if flags & EXPORT_SYMBOL_FLAGS_REEXPORT:
                out[prefix] = (flags, None)
            else:
                addr, p = uleb(d, p)
                out[prefix] = (flags, addr)
        pos += term
        if pos >= len(d):
            raise MachOError("exports trie node at %d runs past its end" % node)
        count = d[pos]
        pos += 1
        for _ in range(count):
            edge, pos = cstring(d, pos)
            child, pos = uleb(d, pos)
            stack.append((child, prefix + edge))
    return out
