"""The dynamic symbols an ELF shared library defines, read as the loader
reads them: through the program headers and the dynamic section found at
its address, never through the section headers, which the loader ignores
(a file whose section-header string index is damaged loads as well as any,
so its names must read as well too). Every count is checked against the
bytes that hold it before anything is read."""

import struct
from typing import Any

PT_LOAD, PT_DYNAMIC = 1, 2
DT_NULL, DT_HASH, DT_STRTAB, DT_SYMTAB, DT_STRSZ, DT_SYMENT, DT_GNU_HASH = 0, 4, 5, 6, 10, 11, 0x6FFFFEF5
SHN_UNDEF = 0


class ELFError(Exception):
    """A one-line reason why the dynamic symbols cannot be read."""


class _Layout:
    """The file's class and byte order, and its loaded segments."""

    def __init__(self, data: bytes) -> None:
        if len(data) < 52 or data[:4] != b"\x7fELF" or data[4] not in (1, 2) or data[5] not in (1, 2):
            raise ELFError("not an ELF file of a known class and byte order")
        self.data, self.is64 = data, data[4] == 2
        self.end = "<" if data[5] == 1 else ">"
        self.word = "Q" if self.is64 else "I"
        phoff, = self.unpack(self.word, 32 if self.is64 else 28)
        phentsize, phnum = self.unpack("HH", 54 if self.is64 else 42)
        if phentsize < (56 if self.is64 else 32) or phoff + phentsize * phnum > len(data):
            raise ELFError("its program headers (%d of %d bytes at 0x%x) do not lie in the file" % (phnum, phentsize, phoff))
        self.headers = [self._program_header(phoff + phentsize * i) for i in range(phnum)]

    def unpack(self, fmt: str, at: int) -> tuple[Any, ...]:
        fmt = self.end + fmt
        if at + struct.calcsize(fmt) > len(self.data):
            raise ELFError("a table runs past the end of the file (%d bytes)" % len(self.data))
        return struct.unpack_from(fmt, self.data, at)

    def _program_header(self, at: int) -> tuple[int, int, int, int]:
        """(type, file offset, address, file size) of one program header."""
        if self.is64:
            kind, _flags, offset, vaddr, _paddr, filesz = self.unpack("IIQQQQ", at)
        else:
            kind, offset, vaddr, _paddr, filesz = self.unpack("IIIII", at)
        return kind, offset, vaddr, filesz

    def offset(self, address: int, size: int, what: str) -> int:
        """The file offset of size bytes at an address of a loaded segment."""
        for kind, offset, vaddr, filesz in self.headers:
            if kind == PT_LOAD and vaddr <= address and address + size <= vaddr + filesz \
                    and offset + filesz <= len(self.data):
                return offset + address - vaddr
        raise ELFError("its %s (%d bytes at 0x%x) lies in no loaded segment's file data" % (what, size, address))


def _dynamic(layout: _Layout) -> dict[int, int]:
    """{tag: value} of the dynamic section, read at its address."""
    found = [(vaddr, filesz) for kind, _o, vaddr, filesz in layout.headers if kind == PT_DYNAMIC]
    if not found:
        raise ELFError("it has no dynamic section (PT_DYNAMIC)")
    vaddr, filesz = found[0]
    at = layout.offset(vaddr, filesz, "dynamic section")
    entry = 16 if layout.is64 else 8
    tags: dict[int, int] = {}
    for i in range(filesz // entry):
        tag, value = layout.unpack(layout.word * 2, at + entry * i)
        if tag == DT_NULL:
            break
        tags.setdefault(tag, value)
    return tags


def _gnu_hash_count(layout: _Layout, address: int) -> int:
    """The number of symbols a GNU hash table covers: past its highest chain's end."""
    at = layout.offset(address, 16, "GNU hash table")
    buckets, first, bloom, _shift = layout.unpack("IIII", at)
    start = address + 16 + bloom * (8 if layout.is64 else 4)
    table = layout.offset(start, 4 * buckets, "GNU hash buckets")
    highest = max(layout.unpack("%dI" % buckets, table), default=0)
    if highest < first:
        return first
    chain = start + 4 * buckets
    while True:
        value, = layout.unpack("I", layout.offset(chain + 4 * (highest - first), 4, "GNU hash chain"))
        if value & 1:
            return highest + 1
        highest += 1


def _symbol_count(layout: _Layout, tags: dict[int, int]) -> int:
    if DT_HASH in tags:
        return layout.unpack("II", layout.offset(tags[DT_HASH], 8, "hash table"))[1]
    if DT_GNU_HASH in tags:
        return _gnu_hash_count(layout, tags[DT_GNU_HASH])
    raise ELFError("its dynamic section has no hash table, through which the loader counts the symbols")


def defined_names(data: bytes) -> list[str]:
    """The names of the dynamic symbols the library defines, in table
    order (each byte a character, as the file holds it); ELFError when they
    cannot be read as the loader reads them."""
    layout = _Layout(data)
    tags = _dynamic(layout)
    if DT_SYMTAB not in tags or DT_STRTAB not in tags:
        raise ELFError("its dynamic section names no symbol or string table")
    size = tags.get(DT_SYMENT, 24 if layout.is64 else 16)
    if size < (24 if layout.is64 else 16):
        raise ELFError("its symbols are %d bytes each, less than a symbol" % size)
    count = _symbol_count(layout, tags)
    symbols = layout.offset(tags[DT_SYMTAB], size * count, "symbol table of %d symbols" % count)
    strsz = tags.get(DT_STRSZ, 0)
    strings = layout.offset(tags[DT_STRTAB], strsz, "string table")
    names = []
    for i in range(count):
        at = symbols + size * i
        name, shndx = (layout.unpack("I", at)[0], layout.unpack("H", at + 6)[0]) if layout.is64 else \
            (layout.unpack("I", at)[0], layout.unpack("H", at + 14)[0])
        if shndx == SHN_UNDEF or not name:
            continue
        if name >= strsz:
            raise ELFError("symbol %d's name (at %d) lies past the string table (%d bytes)" % (i, name, strsz))
        end = data.find(b"\0", strings + name, strings + strsz)
        names.append(data[strings + name:end if end >= 0 else strings + strsz].decode("latin-1"))
    return names
