"""Mach-O files, read and written: fat files, load commands, segments and
sections, the symbol table, the compressed link-edit information (rebase,
bind, weak-bind and lazy-bind opcodes, the exports trie), the classic one
(relocation entries, the indirect symbol table), and the rules the macOS
dynamic loaders apply to an image before they map it. Three layers, in
that order: the codecs and the reader (up to Image), the rules (each
registered once with @rule), the writer (build_image).

The one Mach-O module of the project: the link step of the macOS slices
(build/macos/link-dylib.py) rewrites both slices with it, the emulated
loader (machoemu) loads with it, and the file checks of tests/macos read
with it, so a rule lives here once and every tool applies the same rule.

Only what a loader of a 10.4-era dylib reads is understood; anything else
that changes how an image is loaded (chained fix-ups, threaded binds, a
big-endian header) raises MachOError rather than being misread.
"""

import struct

FAT_MAGIC = 0xCAFEBABE
MH_MAGIC = 0xFEEDFACE
MH_MAGIC_64 = 0xFEEDFACF
CPU_TYPE_I386 = 7
CPU_TYPE_X86_64 = 0x01000007
CPU_NAMES = {CPU_TYPE_I386: "i386", CPU_TYPE_X86_64: "x86_64"}
# Names of the CPU types no loader here runs, for messages and slice labels.
OTHER_CPU_NAMES = {12: "arm", 0x0100000C: "arm64", 0x0200000C: "arm64_32", 18: "ppc", 0x01000012: "ppc64"}
# The largest alignment a fat header may give a slice (2^15), as the kernel reads it.
MAX_FAT_ALIGN = 15
PAGE = 0x1000

MH_DYLIB = 6
MH_FLAGS = {0x1: "NOUNDEFS", 0x4: "DYLDLINK", 0x80: "TWOLEVEL", 0x8000: "WEAK_DEFINES",
            0x10000: "BINDS_TO_WEAK", 0x100000: "NO_REEXPORTED_DYLIBS"}

LC_REQ_DYLD = 0x80000000
LC_SEGMENT = 0x1
LC_SYMTAB = 0x2
LC_DYSYMTAB = 0xB
LC_LOAD_DYLIB = 0xC
LC_ID_DYLIB = 0xD
LC_LOAD_WEAK_DYLIB = 0x18 | 0x80000000
LC_SEGMENT_64 = 0x19
LC_CODE_SIGNATURE = 0x1D
LC_SEGMENT_SPLIT_INFO = 0x1E
LC_DYLD_INFO = 0x22
LC_DYLD_INFO_ONLY = LC_DYLD_INFO | LC_REQ_DYLD
LC_VERSION_MIN_MACOSX = 0x24
LC_FUNCTION_STARTS = 0x26
LC_DATA_IN_CODE = 0x29
LC_DYLIB_CODE_SIGN_DRS = 0x2B
LC_BUILD_VERSION = 0x32
LC_DYLD_EXPORTS_TRIE = 0x33 | LC_REQ_DYLD
LC_DYLD_CHAINED_FIXUPS = 0x34 | LC_REQ_DYLD
# linkedit_data_command: cmd, cmdsize, dataoff, datasize.
LINKEDIT_DATA_COMMANDS = (LC_CODE_SIGNATURE, LC_SEGMENT_SPLIT_INFO, LC_FUNCTION_STARTS, LC_DATA_IN_CODE,
                          LC_DYLIB_CODE_SIGN_DRS, LC_DYLD_EXPORTS_TRIE, LC_DYLD_CHAINED_FIXUPS)

VM_PROT_READ, VM_PROT_WRITE, VM_PROT_EXECUTE = 1, 2, 4

S_ZEROFILL = 0x1
S_NON_LAZY_SYMBOL_POINTERS = 0x6
S_LAZY_SYMBOL_POINTERS = 0x7
S_SYMBOL_STUBS = 0x8
S_MOD_INIT_FUNC_POINTERS = 0x9
S_MOD_TERM_FUNC_POINTERS = 0xA
S_GB_ZEROFILL = 0xC
S_LAZY_DYLIB_SYMBOL_POINTERS = 0x10
S_THREAD_LOCAL_ZEROFILL = 0x12
ZEROFILL_TYPES = (S_ZEROFILL, S_GB_ZEROFILL, S_THREAD_LOCAL_ZEROFILL)
# The section holds words with local relocations: on i386 the loader makes
# a read-only segment writable while it rebases only when one of that
# segment's sections carries this flag.
S_ATTR_LOC_RELOC = 0x100

N_STAB = 0xE0
N_TYPE = 0x0E
N_EXT = 0x01
N_UNDF = 0x0
N_SECT = 0xE
N_WEAK_DEF = 0x80

POINTER_SECTION_NAMES = ("__pointers", "__nl_symbol_ptr", "__la_symbol_ptr", "__got")
INDIRECT_SYMBOL_LOCAL = 0x80000000
INDIRECT_SYMBOL_ABS = 0x40000000
# The loader's lazy-binding helper, which every image with compressed lazy
# bindings imports from libSystem; the C libraries of 10.4 and 10.5 have none.
STUB_BINDER = "dyld_stub_binder"

# Undefined symbols name their library in the high byte of n_desc; these
# values name none of the image's libraries.
SELF_LIBRARY_ORDINAL = 0x0
DYNAMIC_LOOKUP_ORDINAL = 0xFE
EXECUTABLE_ORDINAL = 0xFF

# relocation_info: r_address, then r_symbolnum:24 r_pcrel:1 r_length:2
# r_extern:1 r_type:4. The only kind a linked image's loader-facing tables
# carry here is the plain pointer: GENERIC_RELOC_VANILLA on i386,
# X86_64_RELOC_UNSIGNED on x86_64 (both type 0).
R_SCATTERED = 0x80000000
GENERIC_RELOC_VANILLA = 0
X86_64_RELOC_UNSIGNED = 0
RELOCATION_SIZE = 8

REBASE_TYPE_POINTER = 1
REBASE_TYPE_TEXT_ABSOLUTE32 = 2
BIND_TYPE_POINTER = 1
BIND_SPECIAL_DYLIB_FLAT_LOOKUP = -2
BIND_SYMBOL_FLAGS_WEAK_IMPORT = 0x1
BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION = 0x8
EXPORT_SYMBOL_FLAGS_REEXPORT = 0x08
EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER = 0x10

# The pieces of LC_DYLD_INFO in the order the loader's strict validation
# wants them in __LINKEDIT.
DYLD_INFO_PIECES = ("rebase", "bind", "weak_bind", "lazy_bind", "export")


class MachOError(Exception):
    pass


# -- numbers -------------------------------------------------------------------

def _leb(data, pos, name):
    """(value bits, bits read, last byte, position after it) of the LEB128
    at pos."""
    result = shift = 0
    while True:
        if pos >= len(data):
            raise MachOError("%s runs past its table" % name)
        b = data[pos]
        pos += 1
        result |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return result, shift, b, pos


def uleb(data, pos):
    """(value, position after it) of the ULEB128 at pos."""
    result, _shift, _last, pos = _leb(data, pos, "ULEB128")
    return result, pos


def sleb(data, pos):
    result, shift, last, pos = _leb(data, pos, "SLEB128")
    if last & 0x40:
        result -= 1 << shift
    return result, pos


def to_uleb(value, width=0):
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


def to_sleb(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if (value == 0 and not byte & 0x40) or (value == -1 and byte & 0x40):
            return bytes(out + bytes([byte]))
        out.append(byte | 0x80)


def cstring(data, pos):
    end = data.find(b"\0", pos)
    if end < 0 or pos < 0:
        raise MachOError("a name at %d runs past its table" % pos)
    return data[pos:end].decode("latin-1"), end + 1


def printable(text):
    """text with every control character written as an escape."""
    return "".join(c if c.isprintable() else "\\x%02x" % ord(c) if ord(c) < 0x100 else "\\u%04x" % ord(c)
                   for c in text)


def cpu_label(cputype):
    """The architecture name of a CPU type, or its number."""
    cputype &= 0xFFFFFFFF
    return CPU_NAMES.get(cputype) or OTHER_CPU_NAMES.get(cputype) or "cpu-0x%x" % cputype


def page_up(value):
    return (value + PAGE - 1) & ~(PAGE - 1)


def _name16(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def _pad16(name):
    return name.encode("latin-1").ljust(16, b"\0")


def version_text(v):
    return "%d.%d.%d" % (v >> 16, (v >> 8) & 0xFF, v & 0xFF)


# -- fat files -----------------------------------------------------------------

def fat_slices(data):
    """[(label, offset, size)] of the slices of a fat file in file order (label
    = architecture name), or [(None, 0, len(data))] for a thin file. A fat
    header is read as the kernel and the loader validate it: at least one
    slice, each inside the file, after the header, on its alignment, apart
    from the others, of its own CPU type and the only one of it, and a
    Mach-O image of the CPU type its entry gives; MachOError otherwise."""
    if len(data) < 8:
        raise MachOError("file too short for a Mach-O header")
    (magic,) = struct.unpack_from(">I", data, 0)
    if magic == FAT_MAGIC:
        (count,) = struct.unpack_from(">I", data, 4)
        if not count:
            raise MachOError("the fat header lists no slices")
        header_end = 8 + 20 * count
        if header_end > len(data):
            raise MachOError("fat header of %d slices runs past the end of the file" % count)
        out = []
        for i in range(count):
            cpu, _sub, off, size, align = struct.unpack_from(">IiIII", data, 8 + 20 * i)
            label = cpu_label(cpu)
            where = "fat slice %d (%s, 0x%x-0x%x)" % (i, label, off, off + size)
            if off + size > len(data):
                raise MachOError("%s runs past the end of the file (%d bytes)" % (where, len(data)))
            if off < header_end:
                raise MachOError("%s starts inside the fat header (%d bytes)" % (where, header_end))
            if align > MAX_FAT_ALIGN or off % (1 << align):
                raise MachOError("%s is not on its alignment of 2^%d" % (where, align))
            own = struct.unpack_from("<II", data, off) if size >= 8 else (0, 0)
            if own[0] not in (MH_MAGIC, MH_MAGIC_64):
                raise MachOError("%s holds no Mach-O image (magic 0x%08x)" % (where, own[0]))
            if own[1] != cpu:
                raise MachOError("%s holds an image for %s: the entry's CPU type is not its slice's" % (where, cpu_label(own[1])))
            for j, (other, other_off, other_size) in enumerate(out):
                if other == label:
                    raise MachOError("fat slices %d and %d are both %s" % (j, i, label))
                if off < other_off + other_size and other_off < off + size:
                    raise MachOError("%s overlaps fat slice %d (0x%x-0x%x)" % (where, j, other_off, other_off + other_size))
            out.append((label, off, size))
        return out
    (magic,) = struct.unpack_from("<I", data, 0)
    if magic in (MH_MAGIC, MH_MAGIC_64):
        return [(None, 0, len(data))]
    raise MachOError("not a Mach-O file (magic 0x%08x)" % magic)


def slices(data):
    """[(label, bytes)] of every slice (label None for a thin file)."""
    return [(label, data[off:off + size]) for label, off, size in fat_slices(data)]


# -- segments, sections, symbols -----------------------------------------------

class Section:
    FORMAT = {False: "<16s16sIIIIIIIII", True: "<16s16sQQIIIIIIII"}
    SIZE = {False: 68, True: 80}

    def __init__(self, segname, name, addr, size, offset, align=0, reloff=0, nreloc=0, flags=0,
                 reserved1=0, reserved2=0, reserved3=0):
        self.segname, self.name, self.addr, self.size = segname, name, addr, size
        self.offset, self.align, self.reloff, self.nreloc = offset, align, reloff, nreloc
        self.flags, self.reserved1, self.reserved2, self.reserved3 = flags, reserved1, reserved2, reserved3
        self.header_offset = None   # where its header lies in the image, once parsed
        self.segment = None         # index of its segment command

    @property
    def type(self):
        return self.flags & 0xFF

    @property
    def zerofill(self):
        return self.type in ZEROFILL_TYPES

    @classmethod
    def parse(cls, data, pos, is64):
        f = struct.unpack_from(cls.FORMAT[is64], data, pos)
        s = cls(_name16(f[1]), _name16(f[0]), *f[2:])
        s.header_offset = pos
        return s

    def pack(self, is64):
        fields = [_pad16(self.name), _pad16(self.segname), self.addr, self.size, self.offset, self.align,
                  self.reloff, self.nreloc, self.flags, self.reserved1, self.reserved2]
        if is64:
            fields.append(self.reserved3)
        return struct.pack(self.FORMAT[is64], *fields)


class Segment:
    FORMAT = {False: "<II16sIIIIiiII", True: "<II16sQQQQiiII"}
    SIZE = {False: 56, True: 72}

    def __init__(self, name, vmaddr, vmsize, fileoff, filesize, maxprot=7, initprot=0, flags=0, sections=()):
        self.name, self.vmaddr, self.vmsize = name, vmaddr, vmsize
        self.fileoff, self.filesize = fileoff, filesize
        self.maxprot, self.initprot, self.flags = maxprot, initprot, flags
        self.sections = list(sections)
        self.index = None
        self.command_offset = None

    @property
    def readable(self):
        return bool(self.initprot & VM_PROT_READ)

    @property
    def writable(self):
        return bool(self.initprot & VM_PROT_WRITE)

    @property
    def executable(self):
        return bool(self.initprot & VM_PROT_EXECUTE)

    def protection_text(self):
        return "".join(c if self.initprot & bit else "-"
                       for c, bit in (("r", VM_PROT_READ), ("w", VM_PROT_WRITE), ("x", VM_PROT_EXECUTE)))

    def contains(self, vmaddr, size=1):
        return self.vmaddr <= vmaddr and vmaddr + size <= self.vmaddr + self.vmsize

    @classmethod
    def parse(cls, data, pos, is64):
        (cmd, cmdsize, name, vmaddr, vmsize, fileoff, filesize, maxprot, initprot, nsects,
         flags) = struct.unpack_from(cls.FORMAT[is64], data, pos)
        if cmdsize < cls.SIZE[is64] + nsects * Section.SIZE[is64]:
            raise MachOError("segment command %s of %d bytes is too small for its %d sections"
                             % (_name16(name), cmdsize, nsects))
        seg = cls(_name16(name), vmaddr, vmsize, fileoff, filesize, maxprot, initprot, flags)
        seg.command_offset = pos
        for i in range(nsects):
            seg.sections.append(Section.parse(data, pos + cls.SIZE[is64] + Section.SIZE[is64] * i, is64))
        return seg

    def pack(self, is64):
        size = self.SIZE[is64] + Section.SIZE[is64] * len(self.sections)
        cmd = LC_SEGMENT_64 if is64 else LC_SEGMENT
        out = struct.pack(self.FORMAT[is64], cmd, size, _pad16(self.name), self.vmaddr, self.vmsize,
                          self.fileoff, self.filesize, self.maxprot, self.initprot, len(self.sections), self.flags)
        return out + b"".join(s.pack(is64) for s in self.sections)


class Symbol:
    def __init__(self, name, ntype, sect, desc, value):
        self.name, self.ntype, self.sect, self.desc, self.value = name, ntype, sect, desc, value

    @property
    def external(self):
        return bool(self.ntype & N_EXT)

    @property
    def defined(self):
        return (self.ntype & N_TYPE) == N_SECT

    @property
    def weak_definition(self):
        return self.defined and bool(self.desc & N_WEAK_DEF)

    @property
    def library_ordinal(self):
        return (self.desc >> 8) & 0xFF


# -- rebase and bind information ------------------------------------------------

class Fixup:
    """One pointer the loader writes: a rebase (symbol None) or a bind, at
    offset in segment (an index into the image's segment commands). address
    is the virtual address, or None when the segment index names no segment."""

    def __init__(self, kind, segment, offset, type_, symbol=None, ordinal=0, addend=0, flags=0):
        self.kind, self.segment, self.offset, self.type = kind, segment, offset, type_
        self.symbol, self.ordinal, self.addend, self.flags = symbol, ordinal, addend, flags
        self.address = None
        self.lazy_offset = None

    @property
    def weak_import(self):
        return bool(self.flags & BIND_SYMBOL_FLAGS_WEAK_IMPORT)

    def __repr__(self):
        what = "" if self.symbol is None else " %s (ordinal %d, addend %d)" % (self.symbol, self.ordinal, self.addend)
        return "<%s type %d at segment %d + 0x%x%s>" % (self.kind, self.type, self.segment, self.offset, what)


def rebase_opcodes(stream, pointer):
    """Walks a rebase opcode stream: (position of the opcode, [Fixup] it
    rebases) for every opcode up to the end marker."""
    pos, type_, seg, off = 0, 0, 0, 0
    mask = (1 << 64) - 1
    while pos < len(stream):
        at = pos
        b = stream[pos]
        pos += 1
        op, imm = b & 0xF0, b & 0x0F
        done = []
        if op == 0x00:
            return
        elif op == 0x10:
            type_ = imm
        elif op == 0x20:
            seg = imm
            off, pos = uleb(stream, pos)
        elif op == 0x30:
            n, pos = uleb(stream, pos)
            off = (off + n) & mask
        elif op == 0x40:
            off += imm * pointer
        elif op in (0x50, 0x60, 0x70, 0x80):
            count, skip = imm, 0
            if op == 0x60:
                count, pos = uleb(stream, pos)
            elif op == 0x70:
                count = 1
                skip, pos = uleb(stream, pos)
            elif op == 0x80:
                count, pos = uleb(stream, pos)
                skip, pos = uleb(stream, pos)
            for _ in range(count):
                done.append(Fixup("rebase", seg, off, type_))
                off = (off + pointer + skip) & mask
        else:
            raise MachOError("unknown rebase opcode 0x%02x" % b)
        yield at, done


def decode_rebases(stream, pointer):
    """[Fixup] of a rebase opcode stream, in stream order."""
    return [f for _at, done in rebase_opcodes(stream, pointer) for f in done]


def encode_rebases(rebases, pointer):
    """The rebases, sorted, as runs of adjacent pointers with address steps
    between them."""
    out, kind, segment, cursor = bytearray(), None, None, None
    items = sorted({(f.type, f.segment, f.offset) for f in rebases})
    i = 0
    while i < len(items):
        k, seg, offset = items[i]
        if k != kind:
            out.append(0x10 | k)
            kind = k
            cursor = None
        if seg != segment or cursor is None or offset < cursor:
            out += bytes([0x20 | seg]) + to_uleb(offset)
            segment = seg
        elif offset > cursor:
            out += bytes([0x30]) + to_uleb(offset - cursor)
        run = 1
        while run < 15 and i + run < len(items) and items[i + run] == (k, seg, offset + pointer * run):
            run += 1
        out.append(0x50 | run)
        cursor = offset + pointer * run
        i += run
    return bytes(out) + b"\0"


def bind_opcodes(stream, pointer, kind="bind"):
    """Walks a bind, weak-bind or lazy-bind opcode stream: (position of the
    opcode, [Fixup] it binds) for every opcode. A lazy-bind stream goes on
    past its end markers, one per entry."""
    d, P = stream, pointer
    pos = 0
    ordinal, symbol, flags, type_, addend, seg, off = 0, None, 0, BIND_TYPE_POINTER, 0, 0, 0
    entry_start = 0
    mask = (1 << 64) - 1

    def bind():
        f = Fixup(kind, seg, off, type_, symbol, ordinal, addend, flags)
        if kind == "lazy_bind":
            f.lazy_offset = entry_start
        return f

    while pos < len(d):
        at = pos
        b = d[pos]
        pos += 1
        op, imm = b & 0xF0, b & 0x0F
        done = []
        if op == 0x00:
            if kind != "lazy_bind":
                return
            entry_start = pos
        elif op == 0x10:
            ordinal = imm
        elif op == 0x20:
            ordinal, pos = uleb(d, pos)
        elif op == 0x30:
            ordinal = -((0x10 - imm) & 0xF) if imm else 0
        elif op == 0x40:
            flags = imm
            symbol, pos = cstring(d, pos)
        elif op == 0x50:
            type_ = imm
        elif op == 0x60:
            addend, pos = sleb(d, pos)
        elif op == 0x70:
            seg = imm
            off, pos = uleb(d, pos)
        elif op == 0x80:
            n, pos = uleb(d, pos)
            off = (off + n) & mask
        elif op == 0x90:
            done.append(bind())
            off = (off + P) & mask
        elif op == 0xA0:
            n, pos = uleb(d, pos)
            done.append(bind())
            off = (off + n + P) & mask
        elif op == 0xB0:
            done.append(bind())
            off = (off + imm * P + P) & mask
        elif op == 0xC0:
            n, pos = uleb(d, pos)
            skip, pos = uleb(d, pos)
            for _ in range(n):
                done.append(bind())
                off = (off + skip + P) & mask
        else:
            raise MachOError("unsupported %s opcode 0x%02x" % (kind, b))
        yield at, done


def decode_binds(stream, pointer, kind="bind"):
    """[Fixup] of a bind, weak-bind or lazy-bind stream. Lazy entries carry
    the offset of their opcodes, which is what a stub helper pushes."""
    return [f for _at, done in bind_opcodes(stream, pointer, kind) for f in done]


def encode_binds(binds, weak=False):
    """A bind stream for the binds, grouped by symbol. A weak-bind stream
    names no library."""
    out, state = bytearray(), None
    for f in sorted(binds, key=lambda f: (f.symbol, f.ordinal, f.flags, f.type, f.addend, f.segment, f.offset)):
        if (f.ordinal, f.symbol, f.flags, f.type, f.addend) != state:
            if not weak:
                if f.ordinal <= 0:
                    out.append(0x30 | (f.ordinal & 0xF))
                elif f.ordinal < 16:
                    out.append(0x10 | f.ordinal)
                else:
                    out += bytes([0x20]) + to_uleb(f.ordinal)
            out += bytes([0x40 | f.flags]) + f.symbol.encode("latin-1") + b"\0"
            out += bytes([0x50 | f.type, 0x60]) + to_sleb(f.addend)
            state = (f.ordinal, f.symbol, f.flags, f.type, f.addend)
        out += bytes([0x70 | f.segment]) + to_uleb(f.offset) + bytes([0x90])
    return bytes(out) + b"\0"


def move_lazy_binds(stream, pointer, place):
    """The lazy-bind stream with every bind's segment and offset replaced by
    place(segment, offset) -> (segment, offset), in place: each entry keeps
    its position, because the stub helper refers to entries by their offset
    in the stream. A new offset is written in the width of the old one, so it
    must not be larger."""
    out = bytearray(stream)
    pending = None
    for at, done in bind_opcodes(stream, pointer, "lazy_bind"):
        if stream[at] & 0xF0 == 0x70:
            pending = at
        for f in done:
            if pending is None:
                raise MachOError("a lazy bind at offset %d has no segment-and-offset opcode of its own" % at)
            seg, off = place(f.segment, f.offset)
            _, end = uleb(stream, pending + 1)
            width = end - pending - 1
            encoded = to_uleb(off, width)
            if len(encoded) != width or seg > 15:
                raise MachOError("lazy bind at offset %d cannot move to segment %d + 0x%x in place" % (at, seg, off))
            out[pending] = 0x70 | seg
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

    def __init__(self, address, symbolnum, extern, length, type_=0, pcrel=False, scattered=False):
        self.address, self.symbolnum, self.extern, self.length = address, symbolnum, extern, length
        self.type, self.pcrel, self.scattered = type_, pcrel, scattered

    def __repr__(self):
        return "<relocation %s 0x%x %s %d, length %d, type %d%s>" % (
            "extern" if self.extern else "local", self.address, "symbol" if self.extern else "section",
            self.symbolnum, self.length, self.type, ", pc-relative" if self.pcrel else "")


def decode_relocations(raw):
    """[Relocation] of a relocation table, in table order."""
    if len(raw) % RELOCATION_SIZE:
        raise MachOError("a relocation table of %d bytes is not a whole number of entries" % len(raw))
    out = []
    for pos in range(0, len(raw), RELOCATION_SIZE):
        address, info = struct.unpack_from("<II", raw, pos)
        if address & R_SCATTERED:
            out.append(Relocation(address & 0xFFFFFF, 0, False, (address >> 28) & 3, (address >> 24) & 0xF,
                                  bool(address & 0x40000000), scattered=True))
            continue
        out.append(Relocation(address, info & 0xFFFFFF, bool(info >> 27 & 1), info >> 25 & 3, info >> 28,
                              bool(info >> 24 & 1)))
    return out


def encode_relocations(relocations):
    """The relocation table of the entries, sorted by address (none scattered)."""
    out = bytearray()
    for r in sorted(relocations, key=lambda r: (r.address, r.extern, r.symbolnum)):
        if r.scattered or not 0 <= r.address < R_SCATTERED or not 0 <= r.symbolnum < 1 << 24:
            raise MachOError("%r cannot be written as a plain relocation entry" % r)
        out += struct.pack("<II", r.address, r.symbolnum | r.pcrel << 24 | r.length << 25 | r.extern << 27
                           | r.type << 28)
    return bytes(out)


# -- the image -----------------------------------------------------------------

class Image:
    """One thin Mach-O file, parsed; nothing is mapped."""

    def __init__(self, data):
        self.data = bytes(data)
        data = self.data
        if len(data) < 28:
            raise MachOError("image too short for a Mach-O header")
        (magic,) = struct.unpack_from("<I", data, 0)
        if magic not in (MH_MAGIC, MH_MAGIC_64):
            raise MachOError("not a thin little-endian Mach-O image (magic 0x%08x)" % magic)
        self.is64 = magic == MH_MAGIC_64
        self.pointer_size = 8 if self.is64 else 4
        self.header_size = 32 if self.is64 else 28
        (_m, self.cputype, self.cpusubtype, self.filetype, ncmds, self.sizeofcmds,
         self.flags) = struct.unpack_from("<IiiIIII", data, 0)
        self.cputype &= 0xFFFFFFFF
        self.arch = cpu_label(self.cputype)
        self.commands = []          # (cmd, offset, size) in load-command order
        self.segments, self.sections, self.dylibs = [], [], []
        self.install_name = None
        self.dyld_info = None       # {piece: (offset, size)}
        self.symtab = None          # (symoff, nsyms, stroff, strsize)
        self.dysymtab = None        # the 18 fields after cmd and cmdsize
        self.linkedit_data = {}     # cmd -> (dataoff, datasize)
        self.exports_trie = None
        self.symbols = []
        self.indirect = []
        self.min_os = None
        if self.header_size + self.sizeofcmds > len(data):
            raise MachOError("load commands run past the end of the file")
        pos = self.header_size
        try:
            for _ in range(ncmds):
                cmd, cmdsize = struct.unpack_from("<II", data, pos)
                if cmdsize < 8 or pos + cmdsize > self.header_size + self.sizeofcmds:
                    raise MachOError("load command 0x%x of %d bytes at %d runs past the load commands"
                                     % (cmd, cmdsize, pos))
                self.commands.append((cmd, pos, cmdsize))
                self._load_command(cmd, pos, cmdsize)
                pos += cmdsize
        except (struct.error, ValueError, IndexError) as e:
            raise MachOError("truncated or malformed load commands (%s)" % e)

    def _load_command(self, cmd, pos, size):
        d = self.data
        if cmd in (LC_SEGMENT, LC_SEGMENT_64):
            seg = Segment.parse(d, pos, cmd == LC_SEGMENT_64)
            seg.index = len(self.segments)
            for s in seg.sections:
                s.segment = seg.index
                self.sections.append(s)
            self.segments.append(seg)
        elif cmd == LC_SYMTAB:
            self.symtab = struct.unpack_from("<IIII", d, pos + 8)
            symoff, nsyms, stroff, strsize = self.symtab
            esize = 16 if self.is64 else 12
            fmt = "<IBBHQ" if self.is64 else "<IBBHI"
            if symoff + esize * nsyms > len(d):
                raise MachOError("the symbol table (%d entries at 0x%x) runs past the end of the file" % (nsyms, symoff))
            for i in range(nsyms):
                strx, ntype, sect, desc, value = struct.unpack_from(fmt, d, symoff + esize * i)
                if strx >= strsize or stroff + strx >= len(d):
                    raise MachOError("symbol %d's name (at %d) lies past the string table (%d bytes at 0x%x)"
                                     % (i, strx, strsize, stroff))
                name, _ = cstring(d, stroff + strx)
                self.symbols.append(Symbol(name, ntype, sect, desc, value))
        elif cmd == LC_DYSYMTAB:
            self.dysymtab = struct.unpack_from("<18I", d, pos + 8)
            off, count = self.dysymtab[12], self.dysymtab[13]
            self.indirect = list(struct.unpack_from("<%dI" % count, d, off)) if count else []
        elif cmd in (LC_LOAD_DYLIB, LC_ID_DYLIB):
            off, _ts, cur, compat = struct.unpack_from("<IIII", d, pos + 8)
            name, _ = cstring(d, pos + off)
            entry = {"name": name, "current": version_text(cur), "compatibility": version_text(compat)}
            if cmd == LC_ID_DYLIB:
                self.install_name = entry
            else:
                self.dylibs.append(entry)
        elif cmd in (LC_DYLD_INFO, LC_DYLD_INFO_ONLY):
            f = struct.unpack_from("<10I", d, pos + 8)
            self.dyld_info = {name: (f[2 * i], f[2 * i + 1]) for i, name in enumerate(DYLD_INFO_PIECES)}
        elif cmd in LINKEDIT_DATA_COMMANDS:
            self.linkedit_data[cmd] = struct.unpack_from("<II", d, pos + 8)
            if cmd == LC_DYLD_EXPORTS_TRIE:
                self.exports_trie = self.linkedit_data[cmd]
        elif cmd == LC_VERSION_MIN_MACOSX:
            ver, sdk = struct.unpack_from("<II", d, pos + 8)
            self.min_os = {"minimum": version_text(ver), "sdk": version_text(sdk)}

    # -- views -------------------------------------------------------------

    def flag_names(self):
        return [n for bit, n in sorted(MH_FLAGS.items()) if self.flags & bit]

    def segment(self, name):
        return next((s for s in self.segments if s.name == name), None)

    def section(self, segname, name):
        return next((s for s in self.sections if s.segname == segname and s.name == name), None)

    def sections_of_type(self, t):
        return [s for s in self.sections if s.type == t]

    def file_bytes(self, off, size):
        return self.data[off:off + size]

    def word_at(self, vmaddr):
        """The pointer-sized word at a virtual address as the file holds it
        (before any slide), or None where the file holds none."""
        seg = next((s for s in self.segments if s.filesize and s.vmaddr <= vmaddr
                    and vmaddr + self.pointer_size <= s.vmaddr + s.filesize), None)
        at = seg.fileoff + vmaddr - seg.vmaddr if seg else len(self.data)
        if at + self.pointer_size > len(self.data):
            return None
        return struct.unpack_from("<Q" if self.is64 else "<I", self.data, at)[0]

    def symbols_by_name(self):
        """name -> first symbol of that name."""
        out = {}
        for s in self.symbols:
            out.setdefault(s.name, s)
        return out

    # -- fix-ups -----------------------------------------------------------

    def opcodes(self, which):
        """The raw opcode stream of one LC_DYLD_INFO piece."""
        if self.dyld_info is None:
            return b""
        off, size = self.dyld_info[which]
        return self.data[off:off + size]

    def _placed(self, fixups):
        for f in fixups:
            if 0 <= f.segment < len(self.segments):
                f.address = self.segments[f.segment].vmaddr + f.offset
        return fixups

    def rebases(self):
        return self._placed(decode_rebases(self.opcodes("rebase"), self.pointer_size))

    def binds(self, which):
        """Binds of "bind", "weak_bind" or "lazy_bind"."""
        return self._placed(decode_binds(self.opcodes(which), self.pointer_size, which))

    def compressed_fixups(self):
        """Every Fixup of the compressed information: rebases, binds, weak
        binds, lazy binds, in that order."""
        out = self.rebases()
        for which in ("bind", "weak_bind", "lazy_bind"):
            out += self.binds(which)
        return out

    # -- the classic information ---------------------------------------------

    @property
    def relocation_base(self):
        """The address a relocation entry's address counts from: the first
        segment's on i386, the first writable segment's on x86_64."""
        segs = [s for s in self.segments if s.writable] if self.is64 else self.segments
        if not segs:
            raise MachOError("no %ssegment for relocation addresses to count from" % ("writable " if self.is64 else ""))
        return segs[0].vmaddr

    def relocations(self, which):
        """[Relocation] of the "local" or "external" relocation table."""
        if self.dysymtab is None:
            return []
        off, count = self.dysymtab[16:18] if which == "local" else self.dysymtab[14:16]
        raw = self.data[off:off + RELOCATION_SIZE * count]
        if len(raw) != RELOCATION_SIZE * count:
            raise MachOError("the %s relocation table runs past the end of the file" % which)
        return decode_relocations(raw)

    def section_at(self, vmaddr, size=1):
        """(1-based section ordinal, Section) of the section holding
        [vmaddr, vmaddr + size), or (0, None)."""
        for i, s in enumerate(self.sections):
            if s.addr <= vmaddr and vmaddr + size <= s.addr + s.size:
                return i + 1, s
        return 0, None

    def _located(self, kind, vmaddr, type_, symbol=None, ordinal=0, addend=0):
        seg = next((s for s in self.segments if s.vmsize and s.contains(vmaddr)), None)
        if seg is None:
            raise MachOError("%s at 0x%x lies in no segment" % (kind, vmaddr))
        f = Fixup(kind, seg.index, vmaddr - seg.vmaddr, type_, symbol, ordinal, addend)
        f.address = vmaddr
        return f

    def symbol_ordinal(self, sym):
        """The library ordinal a bind of sym names, in the bind streams'
        terms: the library's ordinal, 0 for the image itself, -1 for the
        main executable, -2 for a flat lookup."""
        if sym.defined:
            return 0
        special = {SELF_LIBRARY_ORDINAL: 0, EXECUTABLE_ORDINAL: -1, DYNAMIC_LOOKUP_ORDINAL: -2}
        return special.get(sym.library_ordinal, sym.library_ordinal)

    def pointer_slots(self, types=(S_NON_LAZY_SYMBOL_POINTERS,)):
        """(section, address, indirect entry) of every slot of the pointer
        sections of the given types; MachOError when a section's slots run
        past the indirect symbol table."""
        out = []
        for s in self.sections:
            if s.type not in types:
                continue
            count = s.size // self.pointer_size
            if s.reserved1 + count > len(self.indirect):
                raise MachOError("section %s,%s's %d slots run past the indirect symbol table (%d entries)"
                                 % (s.segname, s.name, count, len(self.indirect)))
            for i in range(count):
                out.append((s, s.addr + i * self.pointer_size, self.indirect[s.reserved1 + i]))
        return out

    def classic_fixups(self):
        """Every Fixup a loader of 10.4 or 10.5 makes from the classic
        information alone: a rebase for each local relocation, a bind for
        each external relocation (its addend the word the location holds)
        and for each symbol entry of a non-lazy pointer section's indirect
        table. Rebases come first: the loader slides before it binds. Lazy
        pointer sections are bound through the image's own __dyld hook,
        which is not read here (MachOError)."""
        base = self.relocation_base
        rebases, binds = [], []
        for r in self.relocations("local"):
            if r.scattered or r.extern:
                raise MachOError("%r in the local relocation table" % r)
            type_ = REBASE_TYPE_POINTER if 1 << r.length == self.pointer_size else REBASE_TYPE_TEXT_ABSOLUTE32
            rebases.append(self._located("rebase", base + r.address, type_))
        for r in self.relocations("external"):
            if r.scattered or not r.extern or r.symbolnum >= len(self.symbols):
                raise MachOError("%r in the external relocation table" % r)
            sym = self.symbols[r.symbolnum]
            address = base + r.address
            width = 1 << r.length
            held = self.word_at(address) if width == self.pointer_size else None
            if held is None:
                raise MachOError("external relocation of %s at 0x%x: the file holds no %d-byte word there"
                                 % (sym.name, address, width))
            binds.append(self._located("bind", address, BIND_TYPE_POINTER, sym.name, self.symbol_ordinal(sym), held))
        for s in self.sections:
            if s.type in (S_LAZY_SYMBOL_POINTERS, S_LAZY_DYLIB_SYMBOL_POINTERS):
                raise MachOError("section %s,%s holds lazy pointers, which only the image's __dyld hook binds"
                                 % (s.segname, s.name))
        for _s, address, entry in self.pointer_slots():
            if entry & (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS):
                continue
            if entry >= len(self.symbols):
                raise MachOError("indirect entry %d names no symbol" % entry)
            sym = self.symbols[entry]
            binds.append(self._located("bind", address, BIND_TYPE_POINTER, sym.name, self.symbol_ordinal(sym)))
        return rebases + binds

    def classic_exports(self):
        """The exported symbols as a classic loader finds them, in the
        symbol table's range of external definitions, in the form of
        exports(): {name: (0, offset from the image's base)}."""
        if self.dysymtab is None:
            return {}
        header = next((s.vmaddr for s in self.segments if s.fileoff == 0 and s.filesize), 0)
        first, count = self.dysymtab[2:4]
        return {s.name: (0, s.value - header) for s in self.symbols[first:first + count]}

    def unfixed_pointers(self):
        """Slots of the pointer sections (by type, or by one of the names the
        linkers give them whatever the type) that neither a rebase nor
        a bind writes, although something must: the loader leaves them as the
        linker wrote them. A slot whose indirect entry is absolute is the
        loader's own and is not counted. [(segment, section, offset)]"""
        # A lazy pointer is bound on its first call only; until then it must
        # have been rebased to point at its stub helper.
        fixed = {f.address for f in self.rebases()}
        for w in ("bind", "weak_bind"):
            fixed.update(f.address for f in self.binds(w))
        lazy = {f.address for f in self.binds("lazy_bind")}
        out = []
        for s in self.sections:
            typed = s.type in (S_NON_LAZY_SYMBOL_POINTERS, S_LAZY_SYMBOL_POINTERS)
            if not typed and s.name not in POINTER_SECTION_NAMES:
                continue
            for i in range(s.size // self.pointer_size):
                a = s.addr + i * self.pointer_size
                if a in fixed:
                    continue
                if a in lazy:
                    out.append((s.segname, s.name, i * self.pointer_size))
                    continue
                if typed and s.reserved1 + i < len(self.indirect) and self.indirect[s.reserved1 + i] & INDIRECT_SYMBOL_ABS:
                    continue
                out.append((s.segname, s.name, i * self.pointer_size))
        return out

    def exports(self):
        """The exports trie as {name: (flags, offset from the image's base)}."""
        if self.exports_trie:
            off, size = self.exports_trie
        elif self.dyld_info:
            off, size = self.dyld_info["export"]
        else:
            return {}
        d = self.data[off:off + size]
        out = {}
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

    # -- the link-edit pieces ----------------------------------------------

    def linkedit_pieces(self):
        """[(name, offset, size)] of everything the load commands place in
        the link-edit data, in the order the loader's strict validation
        wants: the LC_DYLD_INFO pieces, the local relocations, the other
        link-edit data, the symbol table, the external relocations, the
        indirect symbol table, the string pool, the signature."""
        out = []
        if self.dyld_info:
            out += [(name, off, size) for name, (off, size) in
                    ((n, self.dyld_info[n]) for n in DYLD_INFO_PIECES)]
        if self.dysymtab:
            out.append(("local relocations", self.dysymtab[16], RELOCATION_SIZE * self.dysymtab[17]))
        for cmd in (LC_SEGMENT_SPLIT_INFO, LC_FUNCTION_STARTS, LC_DATA_IN_CODE, LC_DYLIB_CODE_SIGN_DRS,
                    LC_DYLD_CHAINED_FIXUPS, LC_DYLD_EXPORTS_TRIE):
            if cmd in self.linkedit_data:
                out.append((_LINKEDIT_DATA_NAMES[cmd],) + tuple(self.linkedit_data[cmd]))
        if self.symtab:
            symoff, nsyms, stroff, strsize = self.symtab
            out.append(("symbols", symoff, nsyms * (16 if self.is64 else 12)))
        if self.dysymtab:
            out.append(("external relocations", self.dysymtab[14], RELOCATION_SIZE * self.dysymtab[15]))
            out.append(("indirect symbols", self.dysymtab[12], 4 * self.dysymtab[13]))
        if self.symtab:
            out.append(("strings", self.symtab[2], self.symtab[3]))
        if LC_CODE_SIGNATURE in self.linkedit_data:
            out.append(("code signature",) + tuple(self.linkedit_data[LC_CODE_SIGNATURE]))
        return out


def fixups(image, mode):
    """Every Fixup a loader of mode (MODES) makes from what it reads of the
    image, rebases first."""
    return image.compressed_fixups() if mode == "compressed" else image.classic_fixups()


def exports(image, mode):
    """The exported symbols a loader of mode finds, as Image.exports()."""
    return image.exports() if mode == "compressed" else image.classic_exports()


# How the loader's messages name the pieces.
PIECE_TEXT = {"rebase": "rebase information", "bind": "bind information", "weak_bind": "weak-bind information",
              "lazy_bind": "lazy-bind information", "export": "export information"}

_LINKEDIT_DATA_NAMES = {LC_CODE_SIGNATURE: "code signature", LC_SEGMENT_SPLIT_INFO: "split info",
                        LC_FUNCTION_STARTS: "function starts", LC_DATA_IN_CODE: "data in code",
                        LC_DYLIB_CODE_SIGN_DRS: "code signing requirements",
                        LC_DYLD_EXPORTS_TRIE: "exports trie", LC_DYLD_CHAINED_FIXUPS: "chained fix-ups"}


# -- load-time rules -----------------------------------------------------------

class Problem:
    """A load-time rule an image breaks: the rule's name and the reason the
    loader gives."""

    def __init__(self, rule, reason):
        # Names read from a damaged file may hold any byte: the reason stays one line.
        self.rule, self.reason = rule, printable(reason)

    def __repr__(self):
        return "%s: %s" % (self.rule, self.reason)


# The two ways a loader reads an image: "compressed", the LC_DYLD_INFO
# streams that the loaders of 10.6 and later read, and "classic", the
# relocation entries and indirect symbol table that the loaders of 10.4 and
# 10.5 read (and later loaders too, for an image without LC_DYLD_INFO).
MODES = ("compressed", "classic")


class Rule:
    def __init__(self, name, description, modes, check):
        self.name, self.description, self.modes, self.check = name, description, modes, check


# Every load-time rule, in the order the loaders apply them: a loader applies
# those of its mode before it maps anything and refuses the image at the
# first that fails; the file checks report every one.
RULES = []


def rule(name, description, modes=MODES):
    """Registers check(image) -> reasons as the load-time rule name of the
    given modes."""
    assert name not in [r.name for r in RULES], name
    assert set(modes) <= set(MODES), modes

    def register(check):
        RULES.append(Rule(name, description, tuple(modes), check))
        return check
    return register


def load_rules(mode):
    return [r for r in RULES if mode in r.modes]


def load_problems(image, mode="compressed"):
    """[Problem] for every load-time rule of mode that the image breaks, in
    rule order (several per rule where it breaks one several times)."""
    problems = []
    for r in load_rules(mode):
        try:
            problems += [Problem(r.name, reason) for reason in r.check(image)]
        except MachOError as e:
            problems.append(Problem(r.name, "malformed link-edit information: %s" % e))
    return problems


@rule("image-kind", "a dylib for a CPU the loader runs")
def _rule_image_kind(im):
    if im.cputype not in CPU_NAMES:
        yield "no CPU for architecture %s" % im.arch
    if im.filetype != MH_DYLIB:
        yield "not a dynamic library (file type %d)" % im.filetype


@rule("compressed-info", "the image carries compressed link-edit information (LC_DYLD_INFO)", ("compressed",))
def _rule_compressed_info(im):
    if im.dyld_info is None:
        yield ("no LC_DYLD_INFO: the stand-in's compressed mode reads only compressed link-edit information"
               " (a loader of 10.6 and later would read the classic kind)")


# The load commands that carry LC_REQ_DYLD which the loader of 10.4 knows
# (10.5 adds LC_RPATH and LC_REEXPORT_DYLIB, which an image for 10.4 cannot
# use): a classic loader refuses an image with any other.
CLASSIC_REQUIRED_COMMANDS = (LC_LOAD_WEAK_DYLIB,)
COMMAND_NAMES = {LC_DYLD_INFO_ONLY: "LC_DYLD_INFO_ONLY", LC_DYLD_EXPORTS_TRIE: "LC_DYLD_EXPORTS_TRIE",
                 LC_DYLD_CHAINED_FIXUPS: "LC_DYLD_CHAINED_FIXUPS", LC_LOAD_WEAK_DYLIB: "LC_LOAD_WEAK_DYLIB"}


@rule("required-commands", "every load command the loader must understand is one the loader of 10.4 knows",
      ("classic",))
def _rule_required_commands(im):
    for cmd, pos, _size in im.commands:
        if cmd & LC_REQ_DYLD and cmd not in CLASSIC_REQUIRED_COMMANDS:
            yield "load command %s (at %d) must be understood, and the loaders of 10.4 and 10.5 do not know it" % (
                COMMAND_NAMES.get(cmd, "0x%x" % cmd), pos)


_CLASSIC_PIECES = ("local relocations", "symbols", "external relocations", "indirect symbols", "strings")


@rule("symbol-tables", "LC_SYMTAB and LC_DYSYMTAB are present, their tables inside __LINKEDIT and their"
      " symbol ranges inside the symbol table", ("classic",))
def _rule_symbol_tables(im):
    if im.symtab is None:
        yield "no LC_SYMTAB: a classic loader finds every symbol there"
    if im.dysymtab is None:
        yield "no LC_DYSYMTAB: a classic loader finds the relocations and indirect symbols there"
    if im.symtab is None or im.dysymtab is None:
        return
    for name, at in (("local", 0), ("exported", 2), ("undefined", 4)):
        first, count = im.dysymtab[at:at + 2]
        if first + count > len(im.symbols):
            yield "the %s symbols (%d from %d) run past the symbol table's %d entries" % (
                name, count, first, len(im.symbols))
    le = im.segment("__LINKEDIT")
    for name, off, size in im.linkedit_pieces():
        inside = le is not None and le.fileoff <= off <= off + size <= le.fileoff + le.filesize
        if name in _CLASSIC_PIECES and size and not inside:
            yield "the %s (0x%x-0x%x) lie outside __LINKEDIT" % (name, off, off + size)


@rule("segment-extent", "each segment's file range lies inside the file and is no longer than its address range")
def _rule_segment_extent(im):
    for s in im.segments:
        if s.fileoff + s.filesize > len(im.data):
            yield "segment %s's file range 0x%x-0x%x runs past the end of the file (%d bytes)" % (
                s.name, s.fileoff, s.fileoff + s.filesize, len(im.data))
        if s.filesize > s.vmsize:
            yield "segment %s's file size 0x%x exceeds its address size 0x%x" % (s.name, s.filesize, s.vmsize)


@rule("segment-alignment", "each segment starts on a page, in the file and in addresses, as mapping needs")
def _rule_segment_alignment(im):
    for s in im.segments:
        if s.vmsize and (s.vmaddr % PAGE or (s.filesize and s.fileoff % PAGE)):
            yield "segment %s starts at 0x%x, file offset 0x%x: not on a page (0x%x), so it cannot be mapped" % (
                s.name, s.vmaddr, s.fileoff, PAGE)


@rule("segment-protection", "each segment that maps anything is readable")
def _rule_segment_protection(im):
    for s in im.segments:
        if s.vmsize and not s.readable:
            yield "segment %s maps %s and is not readable" % (s.name, s.protection_text())


@rule("header-segment", "the segment that maps the start of the file covers the load commands and is r-x")
def _rule_header_segment(im):
    first = [s for s in im.segments if s.fileoff == 0 and s.filesize]
    if not first:
        yield "no segment maps the start of the file, where the load commands are"
        return
    s = first[0]
    end = im.header_size + im.sizeofcmds
    if s.filesize < end or s.vmsize < end:
        yield "segment %s maps 0x%x bytes of the file, less than the 0x%x of the header and load commands" % (
            s.name, min(s.filesize, s.vmsize), end)
    if not s.readable or not s.executable or s.writable:
        yield "segment %s, which holds the load commands, maps %s instead of r-x" % (s.name, s.protection_text())


@rule("segment-overlap", "no two segments share an address or a byte of the file")
def _rule_segment_overlap(im):
    ordered = [s for s in im.segments if s.vmsize]
    for i, a in enumerate(ordered):
        for b in ordered[i + 1:]:
            if a.vmaddr < b.vmaddr + b.vmsize and b.vmaddr < a.vmaddr + a.vmsize:
                yield "segments %s and %s overlap in addresses (0x%x-0x%x and 0x%x-0x%x)" % (
                    a.name, b.name, a.vmaddr, a.vmaddr + a.vmsize, b.vmaddr, b.vmaddr + b.vmsize)
            if a.filesize and b.filesize and a.fileoff < b.fileoff + b.filesize and b.fileoff < a.fileoff + a.filesize:
                yield "segments %s and %s overlap in the file (0x%x-0x%x and 0x%x-0x%x)" % (
                    a.name, b.name, a.fileoff, a.fileoff + a.filesize, b.fileoff, b.fileoff + b.filesize)


@rule("segment-order", "segments ascend in load-command order, each at or above the page-rounded end of those"
      " before", ("compressed",))
def _rule_segment_order(im):
    ordered = [s for s in im.segments if s.vmsize]
    for i, s in enumerate(ordered):
        for earlier in ordered[:i]:
            end = page_up(earlier.vmaddr + earlier.vmsize)
            if s.vmaddr < end:
                yield "segment %s at 0x%x comes after %s, which ends at 0x%x: segments out of address order" % (
                    s.name, s.vmaddr, earlier.name, end)
                break


@rule("linkedit-segment", "__LINKEDIT is the last segment, by address and by file offset, and read-only")
def _rule_linkedit_segment(im):
    linkedit = [s for s in im.segments if s.name == "__LINKEDIT"]
    if len(linkedit) != 1:
        yield "%d __LINKEDIT segments, where the loader wants one" % len(linkedit)
        return
    le = linkedit[0]
    others = [s for s in im.segments if s is not le and s.vmsize]
    if im.segments[-1] is not le:
        yield "__LINKEDIT is not the last segment command"
    if any(s.vmaddr > le.vmaddr for s in others):
        yield "__LINKEDIT (0x%x) is not the segment of the highest address" % le.vmaddr
    if any(s.filesize and s.fileoff > le.fileoff for s in others):
        yield "__LINKEDIT (file offset 0x%x) is not the segment of the highest file offset" % le.fileoff
    if le.initprot != VM_PROT_READ:
        yield "__LINKEDIT maps %s instead of r--" % le.protection_text()


@rule("section-extent", "every section lies inside its segment (its file range too, unless zero-fill)")
def _rule_section_extent(im):
    for seg in im.segments:
        for s in seg.sections:
            where = "section %s,%s" % (s.segname, s.name)
            if s.segname != seg.name:
                yield "%s lies in segment %s" % (where, seg.name)
            if s.size and not (seg.vmaddr <= s.addr and s.addr + s.size <= seg.vmaddr + seg.vmsize):
                yield "%s (0x%x-0x%x) runs outside its segment's addresses (0x%x-0x%x)" % (
                    where, s.addr, s.addr + s.size, seg.vmaddr, seg.vmaddr + seg.vmsize)
            if s.zerofill or not s.size:
                continue
            if not (seg.fileoff <= s.offset and s.offset + s.size <= seg.fileoff + seg.filesize):
                yield "%s (file 0x%x-0x%x) runs outside its segment's file range (0x%x-0x%x)" % (
                    where, s.offset, s.offset + s.size, seg.fileoff, seg.fileoff + seg.filesize)
            elif s.offset - seg.fileoff != s.addr - seg.vmaddr:
                yield "%s is not at the same place in the file as in its segment" % where


@rule("linkedit-order", "the link-edit pieces lie inside __LINKEDIT, apart, in the loader's order", ("compressed",))
def _rule_linkedit_order(im):
    le = im.segment("__LINKEDIT")
    if le is None:
        return
    lo, hi = le.fileoff, le.fileoff + le.filesize
    previous = None
    for name, off, size in im.linkedit_pieces():
        if not size:
            continue
        if not (lo <= off and off + size <= hi):
            yield "the %s (0x%x-0x%x) lies outside __LINKEDIT (0x%x-0x%x)" % (
                PIECE_TEXT.get(name, name), off, off + size, lo, hi)
            continue
        if previous is not None:
            pname, poff, psize = previous
            if off < poff + psize:
                yield "the %s (at 0x%x) starts before the end of the %s (0x%x)" % (
                    PIECE_TEXT.get(name, name), off, PIECE_TEXT.get(pname, pname), poff + psize)
        previous = (name, off, size)


_KIND_TEXT = {"rebase": "rebase", "bind": "bind", "weak_bind": "weak bind", "lazy_bind": "lazy bind"}


def _fixup_text(im, f):
    where = im.segments[f.segment].name if 0 <= f.segment < len(im.segments) else "segment %d" % f.segment
    return "%s%s at %s + 0x%x" % (_KIND_TEXT[f.kind], "" if f.symbol is None else " of " + f.symbol, where, f.offset)


@rule("fixup-location", "every rebase and bind writes inside a segment", ("compressed",))
def _rule_fixup_location(im):
    for f in im.compressed_fixups():
        if f.address is None:
            yield "%s: there is no segment %d" % (_fixup_text(im, f), f.segment)
            continue
        seg = im.segments[f.segment]
        width = 4 if f.type == REBASE_TYPE_TEXT_ABSOLUTE32 else im.pointer_size
        if f.offset + width > seg.vmsize:
            yield "%s lies past the end of %s (0x%x bytes)" % (_fixup_text(im, f), seg.name, seg.vmsize)


@rule("fixup-protection", "binds write only writable segments; rebases too, unless an i386 section allows it",
      ("compressed",))
def _rule_fixup_protection(im):
    for f in im.compressed_fixups():
        if f.address is None:
            continue
        seg = im.segments[f.segment]
        if seg.writable:
            continue
        if f.kind != "rebase" or im.cputype != CPU_TYPE_I386:
            yield "%s writes into %s, which maps %s" % (_fixup_text(im, f), seg.name, seg.protection_text())
        elif not any(s.flags & S_ATTR_LOC_RELOC for s in seg.sections):
            yield "%s writes into %s, which maps %s, and no section of it carries S_ATTR_LOC_RELOC" % (
                _fixup_text(im, f), seg.name, seg.protection_text())


@rule("library-ordinal", "every import names a library the image loads", ("compressed",))
def _rule_library_ordinal(im):
    count = len(im.dylibs)
    for which in ("bind", "lazy_bind"):
        for f in im.binds(which):
            if f.ordinal > count or f.ordinal < BIND_SPECIAL_DYLIB_FLAT_LOOKUP:
                yield "%s names library ordinal %d, but the image loads %d libraries" % (
                    _fixup_text(im, f), f.ordinal, count)


@rule("weak-bind-order", "the weak-binding stream names its symbols in name order, as the loader's merge of"
      " every image's stream wants", ("compressed",))
def _rule_weak_bind_order(im):
    stream = im.opcodes("weak_bind")
    names = [cstring(stream, at + 1)[0] for at, _done in bind_opcodes(stream, im.pointer_size, "weak_bind")
             if stream[at] & 0xF0 == 0x40]
    for a, b in zip(names, names[1:]):
        if b < a:
            yield "the weak-binding stream names %s after %s: out of name order, the loader's merge passes it by" % (
                b, a)


@rule("export-info", "the exports trie reads to its end, and each export lies inside a segment", ("compressed",))
def _rule_export_info(im):
    base = next((s.vmaddr for s in im.segments if s.fileoff == 0 and s.filesize), 0)
    for name, (_flags, offset) in sorted(im.exports().items()):
        if offset is not None and not any(s.vmsize and s.contains(base + offset) for s in im.segments):
            yield "export %s at 0x%x lies in no segment" % (name, base + offset)


@rule("relocation-entries", "every relocation entry is a plain pointer, a local one names the section it lies in,"
      " and each writes a writable segment or, on i386, a section flagged S_ATTR_LOC_RELOC", ("classic",))
def _rule_relocation_entries(im):
    if im.dysymtab is None:
        return
    base = im.relocation_base
    for which in ("local", "external"):
        for r in im.relocations(which):
            where = "%s relocation at 0x%x" % (which, base + r.address)
            if r.scattered:
                yield "%s is scattered, which the classic reader here does not read" % where
                continue
            if r.extern != (which == "external"):
                yield "%s has its extern bit %s" % (where, "set" if r.extern else "clear")
            if r.pcrel or r.type or 1 << r.length != im.pointer_size:
                yield "%s is not a plain %d-byte pointer (type %d, length %d%s)" % (
                    where, im.pointer_size, r.type, r.length, ", pc-relative" if r.pcrel else "")
                continue
            address = base + r.address
            seg = next((s for s in im.segments if s.vmsize and s.contains(address, im.pointer_size)), None)
            if seg is None:
                yield "%s lies in no segment" % where
                continue
            _ordinal, sect = im.section_at(address, im.pointer_size)
            if which == "local":
                if r.symbolnum == 0:
                    yield "%s names section 0, and a classic loader skips such an entry" % where
                elif r.symbolnum > len(im.sections):
                    yield "%s names section %d of %d" % (where, r.symbolnum, len(im.sections))
                elif im.sections[r.symbolnum - 1] is not sect:
                    named = im.sections[r.symbolnum - 1]
                    yield "%s names section %s,%s, which does not hold it" % (where, named.segname, named.name)
            elif r.symbolnum >= len(im.symbols) or not im.symbols[r.symbolnum].external:
                yield "%s names symbol %d, which is no external symbol" % (where, r.symbolnum)
            if seg.writable:
                continue
            if which == "external" or im.is64:
                yield "%s writes into %s, which maps %s" % (where, seg.name, seg.protection_text())
            elif sect is None or not sect.flags & S_ATTR_LOC_RELOC:
                yield "%s writes into %s, which maps %s, in a section without S_ATTR_LOC_RELOC" % (
                    where, seg.name, seg.protection_text())


_INDIRECT_TYPES = (S_NON_LAZY_SYMBOL_POINTERS, S_LAZY_SYMBOL_POINTERS, S_LAZY_DYLIB_SYMBOL_POINTERS, S_SYMBOL_STUBS)


@rule("indirect-entries", "the pointer and stub sections' slots lie inside the indirect symbol table, each entry"
      " local, absolute or an external symbol", ("classic",))
def _rule_indirect_entries(im):
    for s in im.sections:
        if s.type not in _INDIRECT_TYPES:
            continue
        where = "section %s,%s" % (s.segname, s.name)
        width = s.reserved2 if s.type == S_SYMBOL_STUBS else im.pointer_size
        if not width:
            yield "%s gives its stubs no size" % where
            continue
        count = s.size // width
        if s.reserved1 + count > len(im.indirect):
            yield "%s's %d slots from entry %d run past the indirect symbol table (%d entries)" % (
                where, count, s.reserved1, len(im.indirect))
            continue
        for i in range(count):
            entry = im.indirect[s.reserved1 + i]
            if entry & (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS):
                if entry & ~(INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS):
                    yield "%s slot %d: entry 0x%x mixes the local or absolute mark with an index" % (where, i, entry)
            elif entry >= len(im.symbols):
                yield "%s slot %d names symbol %d, and the symbol table has %d" % (where, i, entry, len(im.symbols))
            elif not im.symbols[entry].external:
                yield "%s slot %d names %s, which is not external" % (where, i, im.symbols[entry].name)


@rule("symbol-ordinals", "every undefined symbol names a library the image loads", ("classic",))
def _rule_symbol_ordinals(im):
    special = (SELF_LIBRARY_ORDINAL, DYNAMIC_LOOKUP_ORDINAL, EXECUTABLE_ORDINAL)
    for sym in im.symbols:
        if sym.ntype & (N_STAB | N_TYPE) != N_UNDF or not sym.external:
            continue
        if sym.library_ordinal not in special and sym.library_ordinal > len(im.dylibs):
            yield "undefined symbol %s names library ordinal %d, but the image loads %d libraries" % (
                sym.name, sym.library_ordinal, len(im.dylibs))


@rule("export-order", "the exported symbols (LC_DYSYMTAB's external definitions) are external definitions"
      " in name order, as the loader's binary search wants", ("classic",))
def _rule_export_order(im):
    if im.dysymtab is None:
        return
    first, count = im.dysymtab[2:4]
    exported = im.symbols[first:first + count]
    for sym in exported:
        if not (sym.external and sym.defined) or sym.ntype & N_STAB:
            yield "%s, in the exported symbols, is not an external definition" % sym.name
    for a, b in zip(exported, exported[1:]):
        if b.name < a.name:
            yield "exported symbol %s follows %s: out of name order, a binary search misses them" % (b.name, a.name)


@rule("lazy-pointers", "every lazy pointer can be bound: a classic loader binds one only through the image's"
      " __dyld section in a segment named __DATA", ("classic",))
def _rule_lazy_pointers(im):
    hook = im.section("__DATA", "__dyld")
    for s in im.sections:
        if s.type in (S_LAZY_SYMBOL_POINTERS, S_LAZY_DYLIB_SYMBOL_POINTERS) and hook is None:
            yield ("section %s,%s holds %d lazy pointers, and no __DATA,__dyld section lets a classic loader bind"
                   " them" % (s.segname, s.name, s.size // im.pointer_size))


@rule("both-kinds-agree", "an image with both kinds of link-edit information fixes each location the same way"
      " under either", ("classic",))
def _rule_both_kinds_agree(im):
    return link_edit_differences(im)


def _library_text(im, ordinal):
    if 0 < ordinal <= len(im.dylibs):
        return im.dylibs[ordinal - 1]["name"].rsplit("/", 1)[-1]
    return {0: "the image itself", -1: "the main executable", -2: "a flat lookup"}.get(ordinal, "library %d" % ordinal)


def link_edit_differences(im):
    """One text per location that the compressed and the classic information
    of an image fix differently, and per export they do not give alike; []
    for an image that carries only one kind.
    Compared: whether the location slides and by what width, and the symbol,
    library and addend it is bound to (at load or on first call). Two
    differences are the design: a loader of 10.4 or 10.5 leaves the pointer
    to STUB_BINDER alone (its indirect entry must say INDIRECT_SYMBOL_ABS),
    and it does not coalesce weak definitions, so a weak-bound location must
    slide under both and hold the image's own definition."""
    if im.dyld_info is None or im.dysymtab is None:
        return []
    P = im.pointer_size
    state = {"compressed": {}, "classic": {}}

    def at(kind, address):
        return state[kind].setdefault(address, {"slide": None, "bind": None})

    weak = []
    for f in im.compressed_fixups():
        if f.address is None:
            continue
        if f.kind == "rebase":
            at("compressed", f.address)["slide"] = 4 if f.type == REBASE_TYPE_TEXT_ABSOLUTE32 else P
        elif f.kind == "weak_bind":
            if not f.flags & BIND_SYMBOL_FLAGS_NON_WEAK_DEFINITION:
                weak.append(f)
        else:
            at("compressed", f.address)["bind"] = (f.symbol, f.ordinal, f.addend)
    for f in im.classic_fixups():
        if f.kind == "rebase":
            at("classic", f.address)["slide"] = 4 if f.type == REBASE_TYPE_TEXT_ABSOLUTE32 else P
        else:
            at("classic", f.address)["bind"] = (f.symbol, f.ordinal, f.addend)

    out = []
    trie, table = im.exports(), im.classic_exports()
    for name in sorted(set(trie) | set(table)):
        if name not in trie or name not in table:
            out.append("export %s: only in the %s" % (name, "exports trie" if name in trie else "symbol table's exports"))
        elif trie[name][1] != table[name][1]:
            out.append("export %s: at 0x%x by the exports trie, 0x%x by the symbol table"
                       % (name, trie[name][1] or 0, table[name][1]))
    defined = {s.name: s.value for s in im.symbols if s.defined and s.external}
    for f in weak:
        at("compressed", f.address)["slide"] = P
        held = im.word_at(f.address)
        if f.symbol not in defined:
            out.append("0x%x: weak bind of %s, which the image does not define" % (f.address, f.symbol))
        elif held != defined[f.symbol] + f.addend:
            out.append("0x%x: weak bind of %s, but the location holds %s, not the image's own definition"
                       " (0x%x), which a classic loader would leave there"
                       % (f.address, f.symbol, "nothing" if held is None else "0x%x" % held, defined[f.symbol]))

    absolute = {address for _s, address, entry in im.pointer_slots() if entry & INDIRECT_SYMBOL_ABS}

    def text(s):
        parts = ["slid (%d bytes)" % s["slide"]] if s["slide"] else []
        if s["bind"]:
            symbol, ordinal, addend = s["bind"]
            parts.append("bound to %s from %s%s" % (symbol, _library_text(im, ordinal),
                                                      " + %d" % addend if addend else ""))
        return " and ".join(parts) or "left alone"

    empty = {"slide": None, "bind": None}
    for address in sorted(set(state["compressed"]) | set(state["classic"])):
        c, k = state["compressed"].get(address, empty), state["classic"].get(address, empty)
        if c["bind"] and c["bind"][0] == STUB_BINDER:
            if k != empty or address not in absolute:
                out.append("0x%x: %s's pointer is %s by the classic information and its indirect entry is%s"
                           " INDIRECT_SYMBOL_ABS; the C libraries of 10.4 and 10.5 have no %s"
                           % (address, STUB_BINDER, text(k), "" if address in absolute else " not", STUB_BINDER))
            continue
        if c != k:
            out.append("0x%x: %s by the compressed information, %s by the classic" % (address, text(c), text(k)))
    return out


# -- writing -------------------------------------------------------------------

def build_image(image, segments, linkedit, retype=None):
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
    changed. The new load commands must fit in front of the first section."""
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
            struct.pack_into("<II", raw, 8, *placed.get(_LINKEDIT_DATA_NAMES[cmd], (0, 0)))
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
