"""Mach-O files, read and written: fat files, load commands, segments and
sections, the symbol table, the compressed link-edit information (rebase,
bind, weak-bind and lazy-bind opcodes, the exports trie), and the rules the
macOS dynamic loader applies to an image before it maps it.

The one Mach-O module of the project: the link step of the macOS slices
(build/macos/link-dylib.py) rewrites its i386 output with it, the emulated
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
S_MOD_INIT_FUNC_POINTERS = 0x9
S_MOD_TERM_FUNC_POINTERS = 0xA
S_GB_ZEROFILL = 0xC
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
    end = data.index(b"\0", pos)
    return data[pos:end].decode("latin-1"), end + 1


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
    = architecture name), or [(None, 0, len(data))] for a thin file."""
    if len(data) < 8:
        raise MachOError("file too short for a Mach-O header")
    (magic,) = struct.unpack_from(">I", data, 0)
    if magic == FAT_MAGIC:
        (count,) = struct.unpack_from(">I", data, 4)
        if 8 + 20 * count > len(data):
            raise MachOError("fat header of %d slices runs past the end of the file" % count)
        out = []
        for i in range(count):
            cpu, _sub, off, size, _align = struct.unpack_from(">iiIII", data, 8 + 20 * i)
            if off + size > len(data):
                raise MachOError("fat slice %d runs past the end of the file" % i)
            out.append((CPU_NAMES.get(cpu & 0xFFFFFFFF, "cpu-0x%x" % (cpu & 0xFFFFFFFF)), off, size))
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
        self.arch = CPU_NAMES.get(self.cputype, "cpu-0x%x" % self.cputype)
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
            symoff, nsyms, stroff, _strsize = self.symtab
            esize = 16 if self.is64 else 12
            fmt = "<IBBHQ" if self.is64 else "<IBBHI"
            for i in range(nsyms):
                strx, ntype, sect, desc, value = struct.unpack_from(fmt, d, symoff + esize * i)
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
        if seg is None:
            return None
        return struct.unpack_from("<Q" if self.is64 else "<I", self.data, seg.fileoff + vmaddr - seg.vmaddr)[0]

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
        wants: the LC_DYLD_INFO pieces, the other link-edit data, the symbol
        table, the indirect symbol table, the string pool, the signature."""
        out = []
        if self.dyld_info:
            out += [(name, off, size) for name, (off, size) in
                    ((n, self.dyld_info[n]) for n in DYLD_INFO_PIECES)]
        for cmd in (LC_SEGMENT_SPLIT_INFO, LC_FUNCTION_STARTS, LC_DATA_IN_CODE, LC_DYLIB_CODE_SIGN_DRS,
                    LC_DYLD_CHAINED_FIXUPS, LC_DYLD_EXPORTS_TRIE):
            if cmd in self.linkedit_data:
                out.append((_LINKEDIT_DATA_NAMES[cmd],) + tuple(self.linkedit_data[cmd]))
        if self.symtab:
            symoff, nsyms, stroff, strsize = self.symtab
            out.append(("symbols", symoff, nsyms * (16 if self.is64 else 12)))
        if self.dysymtab:
            out.append(("indirect symbols", self.dysymtab[12], 4 * self.dysymtab[13]))
        if self.symtab:
            out.append(("strings", self.symtab[2], self.symtab[3]))
        if LC_CODE_SIGNATURE in self.linkedit_data:
            out.append(("code signature",) + tuple(self.linkedit_data[LC_CODE_SIGNATURE]))
        return out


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
        self.rule, self.reason = rule, reason

    def __repr__(self):
        return "%s: %s" % (self.rule, self.reason)


# Each rule: (name, one-line description). The loader applies them before
# it maps anything, in this order, and refuses the image at the first that
# fails; the file checks report every one.
LOAD_RULES = [
    ("image-kind", "a dylib for a CPU the loader runs, with compressed link-edit information"),
    ("segment-extent", "each segment's file range lies inside the file and is no longer than its address range"),
    ("segment-alignment", "each segment starts on a page, in the file and in addresses, as mapping needs"),
    ("segment-protection", "each segment that maps anything is readable"),
    ("header-segment", "the segment that maps the start of the file covers the load commands and is r-x"),
    ("segment-overlap", "no two segments share an address or a byte of the file"),
    ("segment-order", "segments ascend in load-command order, each at or above the page-rounded end of those before"),
    ("linkedit-segment", "__LINKEDIT is the last segment, by address and by file offset, and read-only"),
    ("section-extent", "every section lies inside its segment (its file range too, unless zero-fill)"),
    ("linkedit-order", "the link-edit pieces lie inside __LINKEDIT, apart, in the loader's order"),
    ("fixup-location", "every rebase and bind writes inside a segment"),
    ("fixup-protection", "binds write only writable segments; rebases too, unless an i386 section allows it"),
    ("library-ordinal", "every import names a library the image loads"),
]


def load_problems(image):
    """[Problem] for every load-time rule the image breaks, in rule order
    (several per rule where it breaks one several times)."""
    problems = []
    for name, _desc in LOAD_RULES:
        check = _RULES[name]
        try:
            problems += [Problem(name, reason) for reason in check(image)]
        except MachOError as e:
            problems.append(Problem(name, "malformed link-edit information: %s" % e))
    return problems


def _rule_image_kind(im):
    if im.cputype not in CPU_NAMES:
        yield "no CPU for architecture %s" % im.arch
    if im.filetype != MH_DYLIB:
        yield "not a dynamic library (file type %d)" % im.filetype
    if im.dyld_info is None:
        yield "no LC_DYLD_INFO: the loader stand-in reads only compressed link-edit information"


def _rule_segment_extent(im):
    for s in im.segments:
        if s.fileoff + s.filesize > len(im.data):
            yield "segment %s's file range 0x%x-0x%x runs past the end of the file (%d bytes)" % (
                s.name, s.fileoff, s.fileoff + s.filesize, len(im.data))
        if s.filesize > s.vmsize:
            yield "segment %s's file size 0x%x exceeds its address size 0x%x" % (s.name, s.filesize, s.vmsize)


def _rule_segment_alignment(im):
    for s in im.segments:
        if s.vmsize and (s.vmaddr % PAGE or (s.filesize and s.fileoff % PAGE)):
            yield "segment %s starts at 0x%x, file offset 0x%x: not on a page (0x%x), so it cannot be mapped" % (
                s.name, s.vmaddr, s.fileoff, PAGE)


def _rule_segment_protection(im):
    for s in im.segments:
        if s.vmsize and not s.readable:
            yield "segment %s maps %s and is not readable" % (s.name, s.protection_text())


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


def _rule_segment_order(im):
    ordered = [s for s in im.segments if s.vmsize]
    for i, s in enumerate(ordered):
        for earlier in ordered[:i]:
            end = page_up(earlier.vmaddr + earlier.vmsize)
            if s.vmaddr < end:
                yield "segment %s at 0x%x comes after %s, which ends at 0x%x: segments out of address order" % (
                    s.name, s.vmaddr, earlier.name, end)
                break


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


def _fixups(im):
    out = im.rebases()
    for which in ("bind", "weak_bind", "lazy_bind"):
        out += im.binds(which)
    return out


_KIND_TEXT = {"rebase": "rebase", "bind": "bind", "weak_bind": "weak bind", "lazy_bind": "lazy bind"}


def _fixup_text(im, f):
    where = im.segments[f.segment].name if 0 <= f.segment < len(im.segments) else "segment %d" % f.segment
    return "%s%s at %s + 0x%x" % (_KIND_TEXT[f.kind], "" if f.symbol is None else " of " + f.symbol, where, f.offset)


def _rule_fixup_location(im):
    for f in _fixups(im):
        if f.address is None:
            yield "%s: there is no segment %d" % (_fixup_text(im, f), f.segment)
            continue
        seg = im.segments[f.segment]
        width = 4 if f.type == REBASE_TYPE_TEXT_ABSOLUTE32 else im.pointer_size
        if f.offset + width > seg.vmsize:
            yield "%s lies past the end of %s (0x%x bytes)" % (_fixup_text(im, f), seg.name, seg.vmsize)


def _rule_fixup_protection(im):
    for f in _fixups(im):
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


def _rule_library_ordinal(im):
    count = len(im.dylibs)
    for which in ("bind", "lazy_bind"):
        for f in im.binds(which):
            if f.ordinal > count or f.ordinal < BIND_SPECIAL_DYLIB_FLAT_LOOKUP:
                yield "%s names library ordinal %d, but the image loads %d libraries" % (
                    _fixup_text(im, f), f.ordinal, count)


_RULES = {
    "image-kind": _rule_image_kind,
    "segment-extent": _rule_segment_extent,
    "segment-alignment": _rule_segment_alignment,
    "segment-protection": _rule_segment_protection,
    "header-segment": _rule_header_segment,
    "segment-order": _rule_segment_order,
    "segment-overlap": _rule_segment_overlap,
    "linkedit-segment": _rule_linkedit_segment,
    "section-extent": _rule_section_extent,
    "linkedit-order": _rule_linkedit_order,
    "fixup-location": _rule_fixup_location,
    "fixup-protection": _rule_fixup_protection,
    "library-ordinal": _rule_library_ordinal,
}


# -- writing -------------------------------------------------------------------

def build_image(image, segments, linkedit):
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
    their link-edit offsets updated. The new load commands must fit in front
    of the first section."""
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
        if cmd in (LC_DYLD_INFO, LC_DYLD_INFO_ONLY):
            struct.pack_into("<10I", raw, 8, *[v for n in DYLD_INFO_PIECES for v in placed.get(n, (0, 0))])
        elif cmd == LC_SYMTAB:
            symoff, _ = placed.get("symbols", (0, 0))
            stroff, strsize = placed.get("strings", (0, 0))
            struct.pack_into("<IIII", raw, 8, symoff, image.symtab[1], stroff, strsize)
        elif cmd == LC_DYSYMTAB:
            fields = list(image.dysymtab)
            # Only the indirect table is moved; the other tables of an old
            # loader (contents, modules, references, relocations) must be absent.
            if any(fields[6:12]) or any(fields[14:18]):
                raise MachOError("the dynamic symbol table holds tables that are not moved here")
            fields[12] = placed.get("indirect symbols", (0, 0))[0]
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
