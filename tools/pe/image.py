"""The layout of a PE file as the Windows loader reads it before it maps
one: the headers, the section table and the data directories (Image).
Only the layout is read here; what the file holds (imports, exports,
resources) is read by pefile, once the layout is known to be sound."""

import struct

from .format import (DIRECTORY_COUNT, DIRECTORY_ENTRY_SIZE, DOS_HEADER_SIZE, DOS_MAGIC, FILE_HEADER_SIZE,
                     IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE, OPTIONAL_FIXED_SIZE, PE32, PE32_PLUS,
                     PE_OFFSET_FIELD, PE_SIGNATURE, SECTION_HEADER_SIZE)


class PEError(Exception):
    """A one-line reason why the file's headers cannot be read at all."""


class Section:
    """One entry of the section table."""

    def __init__(self, raw: bytes, index: int) -> None:
        (name, self.virtual_size, self.address, self.raw_size, self.raw_pointer, _relocs, _lines, _nrelocs,
         _nlines, self.characteristics) = struct.unpack("<8sIIIIIIHHI", raw)
        self.name: str = name.split(b"\0", 1)[0].decode("latin-1")
        self.index = index

    @property
    def executable(self) -> bool:
        return bool(self.characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE))

    @property
    def extent(self) -> int:
        """The bytes it takes in the image: its virtual size, or its raw size when that is 0."""
        return self.virtual_size or self.raw_size

    def holds(self, rva: int, size: int = 1) -> bool:
        return self.address <= rva and rva + size <= self.address + self.extent


class Image:
    """The headers of a PE file; PEError when they cannot be read."""

    def __init__(self, data: bytes | bytearray) -> None:
        self.data = bytes(data)
        self.size = len(data)
        if len(data) < DOS_HEADER_SIZE or data[:len(DOS_MAGIC)] != DOS_MAGIC:
            raise PEError("no DOS header (the file is %d bytes%s)" % (
                len(data), "" if len(data) < len(DOS_MAGIC) else ", starting %r" % bytes(data[:len(DOS_MAGIC)])))
        self.pe_offset: int = struct.unpack_from("<I", data, PE_OFFSET_FIELD)[0]
        optional = self.pe_offset + len(PE_SIGNATURE) + FILE_HEADER_SIZE
        if optional > len(data):
            raise PEError("the PE header offset 0x%x lies past the end of the file (%d bytes)"
                          % (self.pe_offset, len(data)))
        if data[self.pe_offset:self.pe_offset + len(PE_SIGNATURE)] != PE_SIGNATURE:
            raise PEError("no PE signature at 0x%x" % self.pe_offset)
        (self.machine, self.section_count, _time, _symbols, _nsymbols, self.optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, self.pe_offset + len(PE_SIGNATURE))
        if optional + 2 > len(data):
            raise PEError("the optional header lies past the end of the file")
        self.magic: int = struct.unpack_from("<H", data, optional)[0]
        if self.magic not in (PE32, PE32_PLUS):
            raise PEError("optional header magic 0x%x is neither PE32 nor PE32+" % self.magic)
        fixed = OPTIONAL_FIXED_SIZE[self.magic]
        if self.optional_size < fixed or optional + fixed > len(data):
            raise PEError("the optional header (%d bytes, %d read) is cut short" % (self.optional_size, fixed))
        self.entry: int = struct.unpack_from("<I", data, optional + 16)[0]
        self.image_base: int = (struct.unpack_from("<I", data, optional + 28) if self.magic == PE32
                                else struct.unpack_from("<Q", data, optional + 24))[0]
        (self.section_alignment, self.file_alignment) = struct.unpack_from("<II", data, optional + 32)
        (self.image_size, self.headers_size) = struct.unpack_from("<II", data, optional + 56)
        self.directory_count: int = struct.unpack_from("<I", data, optional + fixed - 4)[0]
        room = (self.optional_size - fixed) // DIRECTORY_ENTRY_SIZE
        self.directories: list[tuple[int, int]] = []
        for i in range(min(self.directory_count, room, DIRECTORY_COUNT)):
            at = optional + fixed + DIRECTORY_ENTRY_SIZE * i
            if at + DIRECTORY_ENTRY_SIZE > len(data):
                raise PEError("the data directories run past the end of the file")
            address, size = struct.unpack_from("<II", data, at)
            self.directories.append((address, size))
        self.table = optional + self.optional_size
        self.table_end = self.table + SECTION_HEADER_SIZE * self.section_count
        self.sections: list[Section] = []
        for i in range(self.section_count):
            at = self.table + SECTION_HEADER_SIZE * i
            if at + SECTION_HEADER_SIZE > len(data):
                break       # the section-table rule says so
            self.sections.append(Section(data[at:at + SECTION_HEADER_SIZE], i))

    @property
    def fixed_optional_size(self) -> int:
        """The optional header's fixed part, before the data directories."""
        return OPTIONAL_FIXED_SIZE[self.magic]

    def read(self, rva: int, size: int) -> bytes | None:
        """The size bytes at an address as the file holds them, or None
        where no section's raw data holds them all."""
        for s in self.sections:
            if s.address <= rva and rva + size <= s.address + min(s.raw_size, s.extent):
                at = s.raw_pointer + rva - s.address
                chunk = self.data[at:at + size]
                return chunk if len(chunk) == size else None
        return None
