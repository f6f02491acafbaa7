"""The Mach-O reader: fat files and their slices, and one thin image parsed
(Image) with its segments, sections and symbols, the fix-ups of its
compressed link-edit information and those of its classic one, and its
exports as each kind of loader finds them. Nothing is mapped: an Image is a
view of the file's bytes. Only what a loader of a 10.4-era dylib reads is
understood; a malformed table raises MachOError rather than being misread."""

import struct
from collections.abc import Iterable

from .codecs import (Fixup, MachOError, Relocation, Room, cpu_label, cstring, decode_binds, decode_exports_trie,
                     decode_rebases, decode_relocations, name16, pad16, version_text)
from .format import (BIND_TYPE_POINTER, DYLD_INFO_PIECES, DYLD_INFO_WORDS, DYNAMIC_LOOKUP_ORDINAL,
                     DYSYMTAB_EXPORTED_SYMBOLS, DYSYMTAB_EXTERNAL_RELOCATIONS, DYSYMTAB_INDIRECT_SYMBOLS,
                     DYSYMTAB_LOCAL_RELOCATIONS, DYSYMTAB_WORDS, EXECUTABLE_ORDINAL, FAT_ARCH_FORMAT, FAT_ARCH_SIZE,
                     FAT_HEADER_SIZE, FAT_MAGIC, HEADER_SIZE, INDIRECT_ENTRY_SIZE, INDIRECT_SYMBOL_ABS,
                     INDIRECT_SYMBOL_LOCAL, LC_CODE_SIGNATURE, LC_DATA_IN_CODE, LC_DYLD_CHAINED_FIXUPS,
                     LC_DYLD_EXPORTS_TRIE, LC_DYLD_INFO, LC_DYLD_INFO_ONLY, LC_DYLIB_CODE_SIGN_DRS, LC_DYSYMTAB,
                     LC_FUNCTION_STARTS, LC_ID_DYLIB, LC_LOAD_DYLIB, LC_SEGMENT, LC_SEGMENT_64,
                     LC_SEGMENT_SPLIT_INFO, LC_SYMTAB, LC_VERSION_MIN_MACOSX, LIBRARY_ORDINAL_MASK,
                     LIBRARY_ORDINAL_SHIFT, LINKEDIT_DATA_COMMANDS, LOAD_COMMAND_HEADER_SIZE, MAX_FAT_ALIGN,
                     MH_FLAGS, MH_MAGIC, MH_MAGIC_64, NLIST_FORMAT, NLIST_SIZE, N_EXT, N_SECT, N_TYPE, N_WEAK_DEF,
                     POINTER_SECTION_NAMES, POINTER_SIZE, REBASE_TYPE_POINTER, REBASE_TYPE_TEXT_ABSOLUTE32,
                     RELOCATION_SIZE, SECTION_FORMAT, SECTION_SIZE, SECTION_TYPE, SEGMENT_FORMAT, SEGMENT_SIZE,
                     SELF_LIBRARY_ORDINAL, S_LAZY_DYLIB_SYMBOL_POINTERS, S_LAZY_SYMBOL_POINTERS,
                     S_NON_LAZY_SYMBOL_POINTERS, VM_PROT_EXECUTE, VM_PROT_READ, VM_PROT_WRITE, ZEROFILL_TYPES)


# -- fat files -----------------------------------------------------------------

def fat_slices(data: bytes) -> list[tuple[str | None, int, int]]:
    """[(label, offset, size)] of the slices of a fat file in file order (label
    = architecture name), or [(None, 0, len(data))] for a thin file. A fat
    header is read as the kernel and the loader validate it: at least one
    slice, each inside the file, after the header, on its alignment, apart
    from the others, of its own CPU type and the only one of it, and a
    Mach-O image of the CPU type its entry gives; MachOError otherwise."""
    if len(data) < FAT_HEADER_SIZE:
        raise MachOError("file too short for a Mach-O header")
    (magic,) = struct.unpack_from(">I", data, 0)
    if magic == FAT_MAGIC:
        _magic, count = struct.unpack_from(">II", data, 0)
        if not count:
            raise MachOError("the fat header lists no slices")
        header_end = FAT_HEADER_SIZE + FAT_ARCH_SIZE * count
        if header_end > len(data):
            raise MachOError("fat header of %d slices runs past the end of the file" % count)
        out: list[tuple[str | None, int, int]] = []
        for i in range(count):
            cpu, _sub, off, size, align = struct.unpack_from(FAT_ARCH_FORMAT, data, FAT_HEADER_SIZE + FAT_ARCH_SIZE * i)
            label = cpu_label(cpu)
            where = "fat slice %d (%s, 0x%x-0x%x)" % (i, label, off, off + size)
            if off + size > len(data):
                raise MachOError("%s runs past the end of the file (%d bytes)" % (where, len(data)))
            if off < header_end:
                raise MachOError("%s starts inside the fat header (%d bytes)" % (where, header_end))
            if align > MAX_FAT_ALIGN or off % (1 << align):
                raise MachOError("%s is not on its alignment of 2^%d" % (where, align))
            # The image's magic and CPU type.
            own = struct.unpack_from("<II", data, off) if size >= struct.calcsize("<II") else (0, 0)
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


def slices(data: bytes) -> list[tuple[str | None, bytes]]:
    """[(label, bytes)] of every slice (label None for a thin file)."""
    return [(label, data[off:off + size]) for label, off, size in fat_slices(data)]


# -- segments, sections, symbols -----------------------------------------------

class Section:
    """One section header: where the section lies (addr, size; offset in
    the file), its type and attributes (flags), and the reserved fields a
    pointer or stub section gives its indirect entries by (reserved1: the
    first entry, reserved2: a stub's size)."""

    FORMAT = SECTION_FORMAT
    SIZE = SECTION_SIZE

    segname: str
    name: str
    addr: int
    size: int
    offset: int
    align: int
    reloff: int
    nreloc: int
    flags: int
    reserved1: int
    reserved2: int
    reserved3: int
    header_offset: int | None
    segment: int | None

    def __init__(self, segname: str, name: str, addr: int, size: int, offset: int, align: int = 0, reloff: int = 0,
                 nreloc: int = 0, flags: int = 0, reserved1: int = 0, reserved2: int = 0, reserved3: int = 0) -> None:
        self.segname, self.name, self.addr, self.size = segname, name, addr, size
        self.offset, self.align, self.reloff, self.nreloc = offset, align, reloff, nreloc
        self.flags, self.reserved1, self.reserved2, self.reserved3 = flags, reserved1, reserved2, reserved3
        self.header_offset = None   # where its header lies in the image, once parsed
        self.segment = None         # index of its segment command

    @property
    def type(self) -> int:
        return self.flags & SECTION_TYPE

    @property
    def zerofill(self) -> bool:
        return self.type in ZEROFILL_TYPES

    @classmethod
    def parse(cls, data: bytes, pos: int, is64: bool) -> "Section":
        f = struct.unpack_from(cls.FORMAT[is64], data, pos)
        s = cls(name16(f[1]), name16(f[0]), *f[2:])
        s.header_offset = pos
        return s

    def pack(self, is64: bool) -> bytes:
        fields = [pad16(self.name), pad16(self.segname), self.addr, self.size, self.offset, self.align,
                  self.reloff, self.nreloc, self.flags, self.reserved1, self.reserved2]
        if is64:
            fields.append(self.reserved3)
        return struct.pack(self.FORMAT[is64], *fields)


class Segment:
    """One segment command with its sections. index is its place among the
    image's segment commands (what fix-ups name), once parsed; the writer
    gives a segment it lays out `content`, the filesize bytes it maps."""

    FORMAT = SEGMENT_FORMAT
    SIZE = SEGMENT_SIZE

    name: str
    vmaddr: int
    vmsize: int
    fileoff: int
    filesize: int
    maxprot: int
    initprot: int
    flags: int
    sections: list[Section]
    index: int | None
    command_offset: int | None
    content: bytes

    def __init__(self, name: str, vmaddr: int, vmsize: int, fileoff: int, filesize: int,
                 maxprot: int = VM_PROT_READ | VM_PROT_WRITE | VM_PROT_EXECUTE, initprot: int = 0, flags: int = 0,
                 sections: Iterable[Section] = ()) -> None:
        self.name, self.vmaddr, self.vmsize = name, vmaddr, vmsize
        self.fileoff, self.filesize = fileoff, filesize
        self.maxprot, self.initprot, self.flags = maxprot, initprot, flags
        self.sections = list(sections)
        self.index = None
        self.command_offset = None

    @property
    def readable(self) -> bool:
        return bool(self.initprot & VM_PROT_READ)

    @property
    def writable(self) -> bool:
        return bool(self.initprot & VM_PROT_WRITE)

    @property
    def executable(self) -> bool:
        return bool(self.initprot & VM_PROT_EXECUTE)

    def protection_text(self) -> str:
        return "".join(c if self.initprot & bit else "-"
                       for c, bit in (("r", VM_PROT_READ), ("w", VM_PROT_WRITE), ("x", VM_PROT_EXECUTE)))

    def contains(self, vmaddr: int, size: int = 1) -> bool:
        return self.vmaddr <= vmaddr and vmaddr + size <= self.vmaddr + self.vmsize

    @classmethod
    def parse(cls, data: bytes, pos: int, is64: bool) -> "Segment":
        (cmd, cmdsize, name, vmaddr, vmsize, fileoff, filesize, maxprot, initprot, nsects,
         flags) = struct.unpack_from(cls.FORMAT[is64], data, pos)
        if cmdsize < cls.SIZE[is64] + nsects * Section.SIZE[is64]:
            raise MachOError("segment command %s of %d bytes is too small for its %d sections"
                             % (name16(name), cmdsize, nsects))
        seg = cls(name16(name), vmaddr, vmsize, fileoff, filesize, maxprot, initprot, flags)
        seg.command_offset = pos
        for i in range(nsects):
            seg.sections.append(Section.parse(data, pos + cls.SIZE[is64] + Section.SIZE[is64] * i, is64))
        return seg

    def pack(self, is64: bool) -> bytes:
        size = self.SIZE[is64] + Section.SIZE[is64] * len(self.sections)
        cmd = LC_SEGMENT_64 if is64 else LC_SEGMENT
        out = struct.pack(self.FORMAT[is64], cmd, size, pad16(self.name), self.vmaddr, self.vmsize,
                          self.fileoff, self.filesize, self.maxprot, self.initprot, len(self.sections), self.flags)
        return out + b"".join(s.pack(is64) for s in self.sections)


class Symbol:
    """One symbol table entry (nlist)."""

    name: str
    ntype: int
    sect: int
    desc: int
    value: int

    def __init__(self, name: str, ntype: int, sect: int, desc: int, value: int) -> None:
        self.name, self.ntype, self.sect, self.desc, self.value = name, ntype, sect, desc, value

    @property
    def external(self) -> bool:
        return bool(self.ntype & N_EXT)

    @property
    def defined(self) -> bool:
        return (self.ntype & N_TYPE) == N_SECT

    @property
    def weak_definition(self) -> bool:
        return self.defined and bool(self.desc & N_WEAK_DEF)

    @property
    def library_ordinal(self) -> int:
        return (self.desc >> LIBRARY_ORDINAL_SHIFT) & LIBRARY_ORDINAL_MASK



# -- the image -----------------------------------------------------------------

# What a dylib command names: {"name", "current", "compatibility"}.
Dylib = dict[str, str]


class Image:
    """One thin Mach-O file, parsed; nothing is mapped."""

    data: bytes
    is64: bool
    pointer_size: int
    header_size: int
    cputype: int
    cpusubtype: int
    filetype: int
    sizeofcmds: int
    flags: int
    arch: str
    commands: list[tuple[int, int, int]]      # (cmd, offset, size) in load-command order
    segments: list[Segment]
    sections: list[Section]                   # in load-command order: ordinal i + 1 is sections[i]
    dylibs: list[Dylib]                       # the libraries loaded, by ordinal - 1
    install_name: Dylib | None
    dyld_info: dict[str, tuple[int, int]] | None       # {piece: (offset, size)}
    symtab: tuple[int, int, int, int] | None           # (symoff, nsyms, stroff, strsize)
    dysymtab: tuple[int, ...] | None                   # the 18 fields after cmd and cmdsize
    linkedit_data: dict[int, tuple[int, int]]          # cmd -> (dataoff, datasize)
    exports_trie: tuple[int, int] | None
    symbols: list[Symbol]
    indirect: list[int]
    min_os: dict[str, str] | None

    def __init__(self, data: bytes | bytearray) -> None:
        self.data = bytes(data)
        data = self.data
        if len(data) < HEADER_SIZE[False]:
            raise MachOError("image too short for a Mach-O header")
        (magic,) = struct.unpack_from("<I", data, 0)
        if magic not in (MH_MAGIC, MH_MAGIC_64):
            raise MachOError("not a thin little-endian Mach-O image (magic 0x%08x)" % magic)
        self.is64 = magic == MH_MAGIC_64
        self.pointer_size = POINTER_SIZE[self.is64]
        self.header_size = HEADER_SIZE[self.is64]
        (_m, self.cputype, self.cpusubtype, self.filetype, ncmds, self.sizeofcmds,
         self.flags) = struct.unpack_from("<IiiIIII", data, 0)
        self.cputype &= 0xFFFFFFFF
        self.arch = cpu_label(self.cputype)
        self.commands = []
        self.segments, self.sections, self.dylibs = [], [], []
        self.install_name = None
        self.dyld_info = None
        self.symtab = None
        self.dysymtab = None
        self.linkedit_data = {}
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
                if cmdsize < LOAD_COMMAND_HEADER_SIZE or pos + cmdsize > self.header_size + self.sizeofcmds:
                    raise MachOError("load command 0x%x of %d bytes at %d runs past the load commands"
                                     % (cmd, cmdsize, pos))
                self.commands.append((cmd, pos, cmdsize))
                self._load_command(cmd, pos, cmdsize)
                pos += cmdsize
        except (struct.error, ValueError, IndexError) as e:
            raise MachOError("truncated or malformed load commands (%s)" % e)

    def _load_command(self, cmd: int, pos: int, size: int) -> None:
        d = self.data
        if cmd in (LC_SEGMENT, LC_SEGMENT_64):
            seg = Segment.parse(d, pos, cmd == LC_SEGMENT_64)
            seg.index = len(self.segments)
            for s in seg.sections:
                s.segment = seg.index
                self.sections.append(s)
            self.segments.append(seg)
        elif cmd == LC_SYMTAB:
            symoff, nsyms, stroff, strsize = struct.unpack_from("<IIII", d, pos + LOAD_COMMAND_HEADER_SIZE)
            self.symtab = (symoff, nsyms, stroff, strsize)
            esize, fmt = NLIST_SIZE[self.is64], NLIST_FORMAT[self.is64]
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
            self.dysymtab = struct.unpack_from("<%dI" % DYSYMTAB_WORDS, d, pos + LOAD_COMMAND_HEADER_SIZE)
            off, count = self.dysymtab_table(DYSYMTAB_INDIRECT_SYMBOLS)
            self.indirect = list(struct.unpack_from("<%dI" % count, d, off)) if count else []
        elif cmd in (LC_LOAD_DYLIB, LC_ID_DYLIB):
            off, _ts, cur, compat = struct.unpack_from("<IIII", d, pos + LOAD_COMMAND_HEADER_SIZE)
            name, _ = cstring(d, pos + off)
            entry = {"name": name, "current": version_text(cur), "compatibility": version_text(compat)}
            if cmd == LC_ID_DYLIB:
                self.install_name = entry
            else:
                self.dylibs.append(entry)
        elif cmd in (LC_DYLD_INFO, LC_DYLD_INFO_ONLY):
            f = struct.unpack_from("<%dI" % DYLD_INFO_WORDS, d, pos + LOAD_COMMAND_HEADER_SIZE)
            self.dyld_info = {name: (f[2 * i], f[2 * i + 1]) for i, name in enumerate(DYLD_INFO_PIECES)}
        elif cmd in LINKEDIT_DATA_COMMANDS:
            dataoff, datasize = struct.unpack_from("<II", d, pos + LOAD_COMMAND_HEADER_SIZE)
            self.linkedit_data[cmd] = (dataoff, datasize)
            if cmd == LC_DYLD_EXPORTS_TRIE:
                self.exports_trie = self.linkedit_data[cmd]
        elif cmd == LC_VERSION_MIN_MACOSX:
            ver, sdk = struct.unpack_from("<II", d, pos + LOAD_COMMAND_HEADER_SIZE)
            self.min_os = {"minimum": version_text(ver), "sdk": version_text(sdk)}

    # -- views -------------------------------------------------------------

    def flag_names(self) -> list[str]:
        return [n for bit, n in sorted(MH_FLAGS.items()) if self.flags & bit]

    def segment(self, name: str) -> Segment | None:
        return next((s for s in self.segments if s.name == name), None)

    def section(self, segname: str, name: str) -> Section | None:
        return next((s for s in self.sections if s.segname == segname and s.name == name), None)

    def sections_of_type(self, t: int) -> list[Section]:
        return [s for s in self.sections if s.type == t]

    def file_bytes(self, off: int, size: int) -> bytes:
        return self.data[off:off + size]

    def word_at(self, vmaddr: int) -> int | None:
        """The pointer-sized word at a virtual address as the file holds it
        (before any slide), or None where the file holds none."""
        seg = next((s for s in self.segments if s.filesize and s.vmaddr <= vmaddr
                    and vmaddr + self.pointer_size <= s.vmaddr + s.filesize), None)
        at = seg.fileoff + vmaddr - seg.vmaddr if seg else len(self.data)
        if at + self.pointer_size > len(self.data):
            return None
        return struct.unpack_from("<Q" if self.is64 else "<I", self.data, at)[0]

    def symbols_by_name(self) -> dict[str, Symbol]:
        """name -> first symbol of that name."""
        out: dict[str, Symbol] = {}
        for s in self.symbols:
            out.setdefault(s.name, s)
        return out

    def dysymtab_table(self, at: int) -> tuple[int, int]:
        """(first index or file offset, count) of the LC_DYSYMTAB table
        whose words start at at (format.DYSYMTAB_*); (0, 0) without
        LC_DYSYMTAB."""
        if self.dysymtab is None:
            return 0, 0
        return self.dysymtab[at], self.dysymtab[at + 1]

    # -- fix-ups -----------------------------------------------------------

    def opcodes(self, which: str) -> bytes:
        """The raw opcode stream of one LC_DYLD_INFO piece."""
        if self.dyld_info is None:
            return b""
        off, size = self.dyld_info[which]
        return self.data[off:off + size]

    def _placed(self, fixups: list[Fixup]) -> list[Fixup]:
        for f in fixups:
            if 0 <= f.segment < len(self.segments):
                f.address = self.segments[f.segment].vmaddr + f.offset
        return fixups

    def room(self) -> Room:
        """What one stream's fix-ups may cover: each segment's address
        range, and at most a pointer for every pointer-sized piece of the
        segments' bytes in the file (a pointer the loader writes holds a
        value the file gives it)."""
        held = min(sum(s.filesize for s in self.segments), len(self.data))
        return Room([s.vmsize for s in self.segments], held // self.pointer_size)

    def rebases(self) -> list[Fixup]:
        return self._placed(decode_rebases(self.opcodes("rebase"), self.pointer_size, self.room()))

    def binds(self, which: str) -> list[Fixup]:
        """Binds of "bind", "weak_bind" or "lazy_bind"."""
        return self._placed(decode_binds(self.opcodes(which), self.pointer_size, which, self.room()))

    def compressed_fixups(self) -> list[Fixup]:
        """Every Fixup of the compressed information: rebases, binds, weak
        binds, lazy binds, in that order."""
        out = self.rebases()
        for which in ("bind", "weak_bind", "lazy_bind"):
            out += self.binds(which)
        return out

    # -- the classic information ---------------------------------------------

    @property
    def relocation_base(self) -> int:
        """The address a relocation entry's address counts from: the first
        segment's on i386, the first writable segment's on x86_64."""
        segs = [s for s in self.segments if s.writable] if self.is64 else self.segments
        if not segs:
            raise MachOError("no %ssegment for relocation addresses to count from" % ("writable " if self.is64 else ""))
        return segs[0].vmaddr

    def relocations(self, which: str) -> list[Relocation]:
        """[Relocation] of the "local" or "external" relocation table."""
        if self.dysymtab is None:
            return []
        off, count = self.dysymtab_table(DYSYMTAB_LOCAL_RELOCATIONS if which == "local" else
                                         DYSYMTAB_EXTERNAL_RELOCATIONS)
        raw = self.data[off:off + RELOCATION_SIZE * count]
        if len(raw) != RELOCATION_SIZE * count:
            raise MachOError("the %s relocation table runs past the end of the file" % which)
        return decode_relocations(raw)

    def section_at(self, vmaddr: int, size: int = 1) -> tuple[int, Section | None]:
        """(1-based section ordinal, Section) of the section holding
        [vmaddr, vmaddr + size), or (0, None)."""
        for i, s in enumerate(self.sections):
            if s.addr <= vmaddr and vmaddr + size <= s.addr + s.size:
                return i + 1, s
        return 0, None

    def _located(self, kind: str, vmaddr: int, type_: int, symbol: str | None = None, ordinal: int = 0,
                 addend: int = 0) -> Fixup:
        seg = next((s for s in self.segments if s.vmsize and s.contains(vmaddr)), None)
        if seg is None:
            raise MachOError("%s at 0x%x lies in no segment" % (kind, vmaddr))
        assert seg.index is not None    # a parsed segment's
        f = Fixup(kind, seg.index, vmaddr - seg.vmaddr, type_, symbol, ordinal, addend)
        f.address = vmaddr
        return f

    def symbol_ordinal(self, sym: Symbol) -> int:
        """The library ordinal a bind of sym names, in the bind streams'
        terms: the library's ordinal, 0 for the image itself, -1 for the
        main executable, -2 for a flat lookup."""
        if sym.defined:
            return 0
        special = {SELF_LIBRARY_ORDINAL: 0, EXECUTABLE_ORDINAL: -1, DYNAMIC_LOOKUP_ORDINAL: -2}
        return special.get(sym.library_ordinal, sym.library_ordinal)

    def slot_count(self, s: Section) -> int:
        """The pointer slots of a section; MachOError when the section runs
        past its segment, so that a damaged size is not looped over."""
        if not s.size:
            return 0
        seg = self.segments[s.segment] if s.segment is not None and 0 <= s.segment < len(self.segments) else None
        if seg is None or not (seg.vmaddr <= s.addr and s.addr + s.size <= seg.vmaddr + seg.vmsize):
            raise MachOError("section %s,%s (0x%x bytes at 0x%x) runs past its segment" % (s.segname, s.name, s.size, s.addr))
        return s.size // self.pointer_size

    def pointer_slots(self, types: tuple[int, ...] = (S_NON_LAZY_SYMBOL_POINTERS,)
                      ) -> list[tuple[Section, int, int]]:
        """(section, address, indirect entry) of every slot of the pointer
        sections of the given types; MachOError when a section's slots run
        past the indirect symbol table."""
        out = []
        for s in self.sections:
            if s.type not in types:
                continue
            count = self.slot_count(s)
            if s.reserved1 + count > len(self.indirect):
                raise MachOError("section %s,%s's %d slots run past the indirect symbol table (%d entries)"
                                 % (s.segname, s.name, count, len(self.indirect)))
            for i in range(count):
                out.append((s, s.addr + i * self.pointer_size, self.indirect[s.reserved1 + i]))
        return out

    def classic_fixups(self) -> list[Fixup]:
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

    def classic_exports(self) -> dict[str, tuple[int, int | None]]:
        """The exported symbols as a classic loader finds them, in the
        symbol table's range of external definitions, in the form of
        exports(): {name: (0, offset from the image's base)}."""
        if self.dysymtab is None:
            return {}
        header = next((s.vmaddr for s in self.segments if s.fileoff == 0 and s.filesize), 0)
        first, count = self.dysymtab_table(DYSYMTAB_EXPORTED_SYMBOLS)
        return {s.name: (0, s.value - header) for s in self.symbols[first:first + count]}

    def unfixed_pointers(self) -> list[tuple[str, str, int]]:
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
            for i in range(self.slot_count(s)):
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

    def exports(self) -> dict[str, tuple[int, int | None]]:
        """The exports trie as {name: (flags, offset from the image's base)}."""
        if self.exports_trie:
            off, size = self.exports_trie
        elif self.dyld_info:
            off, size = self.dyld_info["export"]
        else:
            return {}
        return decode_exports_trie(self.data[off:off + size])

    # -- the link-edit pieces ----------------------------------------------

    def linkedit_pieces(self) -> list[tuple[str, int, int]]:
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
            off, count = self.dysymtab_table(DYSYMTAB_LOCAL_RELOCATIONS)
            out.append(("local relocations", off, RELOCATION_SIZE * count))
        for cmd in (LC_SEGMENT_SPLIT_INFO, LC_FUNCTION_STARTS, LC_DATA_IN_CODE, LC_DYLIB_CODE_SIGN_DRS,
                    LC_DYLD_CHAINED_FIXUPS, LC_DYLD_EXPORTS_TRIE):
            if cmd in self.linkedit_data:
                off, size = self.linkedit_data[cmd]
                out.append((LINKEDIT_DATA_NAMES[cmd], off, size))
        if self.symtab:
            symoff, nsyms, stroff, strsize = self.symtab
            out.append(("symbols", symoff, nsyms * NLIST_SIZE[self.is64]))
        if self.dysymtab:
            off, count = self.dysymtab_table(DYSYMTAB_EXTERNAL_RELOCATIONS)
            out.append(("external relocations", off, RELOCATION_SIZE * count))
            off, count = self.dysymtab_table(DYSYMTAB_INDIRECT_SYMBOLS)
            out.append(("indirect symbols", off, INDIRECT_ENTRY_SIZE * count))
        if self.symtab:
            out.append(("strings", self.symtab[2], self.symtab[3]))
        if LC_CODE_SIGNATURE in self.linkedit_data:
            off, size = self.linkedit_data[LC_CODE_SIGNATURE]
            out.append((LINKEDIT_DATA_NAMES[LC_CODE_SIGNATURE], off, size))
        return out


def fixups(image: Image, mode: str) -> list[Fixup]:
    """Every Fixup a loader of mode (MODES) makes from what it reads of the
    image, rebases first."""
    return image.compressed_fixups() if mode == "compressed" else image.classic_fixups()


def exports(image: Image, mode: str) -> dict[str, tuple[int, int | None]]:
    """The exported symbols a loader of mode finds, as Image.exports()."""
    return image.exports() if mode == "compressed" else image.classic_exports()


# How the link-edit pieces of the LINKEDIT_DATA_COMMANDS are named.
LINKEDIT_DATA_NAMES = {LC_CODE_SIGNATURE: "code signature", LC_SEGMENT_SPLIT_INFO: "split info",
                        LC_FUNCTION_STARTS: "function starts", LC_DATA_IN_CODE: "data in code",
                        LC_DYLIB_CODE_SIGN_DRS: "code signing requirements",
                        LC_DYLD_EXPORTS_TRIE: "exports trie", LC_DYLD_CHAINED_FIXUPS: "chained fix-ups"}



# The two ways a loader reads an image: "compressed", the LC_DYLD_INFO
# streams that the loaders of 10.6 and later read, and "classic", the
# relocation entries and indirect symbol table that the loaders of 10.4 and
# 10.5 read (and later loaders too, for an image without LC_DYLD_INFO).
MODES = ("compressed", "classic")
