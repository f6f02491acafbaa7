"""The ELF file header: the fields the host tool decides by (class, byte
order, file type, machine) and where the section header table lies. Each
reader takes the bytes already read and raises ELFError with a one-line
reason; the caller reads no more than HEADER_SIZE of the file's start."""

import struct

from .dynamic import ELFError

# e_ident: the class (word width) and the byte order.
EI_CLASS, EI_DATA = 4, 5
ELFCLASS32, ELFCLASS64 = 1, 2
ELFDATA2LSB = 1
CLASS_BITS = {ELFCLASS32: 32, ELFCLASS64: 64}
# e_ident, then e_type and e_machine: what facts() reads.
IDENT_TYPE_MACHINE = 20
TYPE_OFFSET = 16
ET_DYN = 3
EM_386, EM_X86_64 = 3, 62
X86_MACHINES = (EM_386, EM_X86_64)
# The whole header, by class.
HEADER_SIZE = {32: 52, 64: 64}
# e_shoff's offset and width, and the offset of e_shentsize and e_shnum, by class.
SECTION_TABLE_FIELDS = {32: (32, "I", 46), 64: (40, "Q", 58)}


def _endian(head: bytes) -> str:
    return "<" if head[EI_DATA] == ELFDATA2LSB else ">"


def facts(head: bytes) -> tuple[int, int, int]:
    """(class bits, file type, machine) of the first IDENT_TYPE_MACHINE
    bytes of an ELF file."""
    if len(head) < IDENT_TYPE_MACHINE:
        raise ELFError("truncated ELF header")
    if head[EI_CLASS] not in CLASS_BITS:
        raise ELFError("ELF class %d is neither 32- nor 64-bit" % head[EI_CLASS])
    e_type, e_machine = struct.unpack_from(_endian(head) + "HH", head, TYPE_OFFSET)
    return CLASS_BITS[head[EI_CLASS]], e_type, e_machine


def section_table(data: bytes, bits: int) -> tuple[int, int, int]:
    """(offset, entry size, count) of the section header table a whole
    file's bytes name, for a file of that class."""
    if len(data) < HEADER_SIZE[bits]:
        raise ELFError("truncated ELF header")
    offset_at, offset_format, sizes_at = SECTION_TABLE_FIELDS[bits]
    (shoff,) = struct.unpack_from(_endian(data) + offset_format, data, offset_at)
    shentsize, shnum = struct.unpack_from(_endian(data) + "HH", data, sizes_at)
    return shoff, shentsize, shnum
