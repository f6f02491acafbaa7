"""PE files as the Windows loader reads them before it maps one: the headers,
the section table and the data directories, and the rules the loader (and
Wine's) applies to them. A file that breaks a rule does not load at all, so
the DLL's file checks (host/checks/file_pe.py) report these rules before
anything else and the PE backend of tools/lerpwork-host refuses such a file
in one line instead of running it under Wine.

Only the layout is read here; what the file holds (imports, exports,
resources) is read by pefile, once the layout is known to be sound.
"""

import struct

IMAGE_FILE_DLL = 0x2000
PE32, PE32_PLUS = 0x10B, 0x20B
IMAGE_SCN_CNT_CODE = 0x20
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_READ, IMAGE_SCN_MEM_WRITE = 0x40000000, 0x80000000
# The granularity at which Windows places an image: its preferred base must be a multiple.
BASE_GRANULARITY = 0x10000
# The export the host looks up and calls, so it must be code.
HOST_ENTRY = b"GetPlugin"
DIRECTORY_NAMES = ("export", "import", "resource", "exception", "security", "base relocation", "debug",
                   "architecture", "global pointer", "thread storage", "load configuration", "bound import",
                   "import address", "delay import", "runtime descriptor", "reserved")
SECURITY = 4     # the one directory that gives a file offset, not an address
# The directories the loader reads at load: they must lie inside one section.
READ_AT_LOAD = (0, 1, 5, 9)


class PEError(Exception):
    """A one-line reason why the file's headers cannot be read at all."""


class Section:
    def __init__(self, raw, index):
        (name, self.virtual_size, self.address, self.raw_size, self.raw_pointer, _relocs, _lines, _nrelocs,
         _nlines, self.characteristics) = struct.unpack("<8sIIIIIIHHI", raw)
        self.name = name.split(b"\0", 1)[0].decode("latin-1")
        self.index = index

    @property
    def executable(self):
        return bool(self.characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE))

    @property
    def extent(self):
        """The bytes it takes in the image: its virtual size, or its raw size when that is 0."""
        return self.virtual_size or self.raw_size

    def holds(self, rva, size=1):
        return self.address <= rva and rva + size <= self.address + self.extent


class Image:
    """The headers of a PE file; PEError when they cannot be read."""

    def __init__(self, data):
        self.data = bytes(data)
        self.size = len(data)
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise PEError("no DOS header (the file is %d bytes%s)" % (len(data), "" if len(data) < 2 else
                                                                     ", starting %r" % bytes(data[:2])))
        self.pe_offset, = struct.unpack_from("<I", data, 0x3C)
        if self.pe_offset + 24 > len(data):
            raise PEError("the PE header offset 0x%x lies past the end of the file (%d bytes)"
                          % (self.pe_offset, len(data)))
        if data[self.pe_offset:self.pe_offset + 4] != b"PE\0\0":
            raise PEError("no PE signature at 0x%x" % self.pe_offset)
        (self.machine, self.section_count, _time, _symbols, _nsymbols, self.optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, self.pe_offset + 4)
        optional = self.pe_offset + 24
        if optional + 2 > len(data):
            raise PEError("the optional header lies past the end of the file")
        self.magic, = struct.unpack_from("<H", data, optional)
        if self.magic not in (PE32, PE32_PLUS):
            raise PEError("optional header magic 0x%x is neither PE32 nor PE32+" % self.magic)
        fixed = 96 if self.magic == PE32 else 112
        if self.optional_size < fixed or optional + fixed > len(data):
            raise PEError("the optional header (%d bytes, %d read) is cut short" % (self.optional_size, fixed))
        self.entry, = struct.unpack_from("<I", data, optional + 16)
        self.image_base, = (struct.unpack_from("<I", data, optional + 28) if self.magic == PE32
                            else struct.unpack_from("<Q", data, optional + 24))
        (self.section_alignment, self.file_alignment) = struct.unpack_from("<II", data, optional + 32)
        (self.image_size, self.headers_size) = struct.unpack_from("<II", data, optional + 56)
        self.directory_count, = struct.unpack_from("<I", data, optional + fixed - 4)
        room = (self.optional_size - fixed) // 8
        self.directories = []
        for i in range(min(self.directory_count, room, 16)):
            at = optional + fixed + 8 * i
            if at + 8 > len(data):
                raise PEError("the data directories run past the end of the file")
            self.directories.append(struct.unpack_from("<II", data, at))
        self.table = optional + self.optional_size
        self.table_end = self.table + 40 * self.section_count
        self.sections = []
        for i in range(self.section_count):
            at = self.table + 40 * i
            if at + 40 > len(data):
                break       # the section-table rule says so
            self.sections.append(Section(data[at:at + 40], i))


    def read(self, rva, size):
        """The size bytes at an address as the file holds them, or None
        where no section's raw data holds them all."""
        for s in self.sections:
            if s.address <= rva and rva + size <= s.address + min(s.raw_size, s.extent):
                at = s.raw_pointer + rva - s.address
                chunk = self.data[at:at + size]
                return chunk if len(chunk) == size else None
        return None


def _power_of_two(n):
    return n and not n & (n - 1)


def _align_up(n, to):
    return (n + to - 1) // to * to if to else n


def load_problems(im):
    """[(rule, reason)] for every rule of the Windows loader the image
    breaks, in RULES order."""
    return [(name, reason) for name, _description, check in RULES for reason in check(im)]


def refusal(im):
    """The one line that says why the Windows loader refuses the image,
    naming the first rule it breaks, or None. The file checks and the host
    run give this same line, so that a file has one verdict."""
    problems = load_problems(im)
    return 'the Windows loader refuses it (load rule %s): %s' % problems[0] if problems else None


def _rule_headers(im):
    if im.directory_count > 16:
        yield "%d data directories, more than the 16 a loader reads" % im.directory_count
    if im.directory_count > (im.optional_size - (96 if im.magic == PE32 else 112)) // 8:
        yield "%d data directories do not fit in the optional header (%d bytes)" % (im.directory_count, im.optional_size)


def _rule_section_table(im):
    if not im.section_count:
        yield "no sections"
    if im.table_end > im.size:
        yield "the section table (%d sections, 0x%x-0x%x) runs past the end of the file (0x%x)" % (
            im.section_count, im.table, im.table_end, im.size)
    elif im.table_end > im.headers_size:
        yield "the section table (0x%x-0x%x) runs past the headers' size (SizeOfHeaders 0x%x)" % (
            im.table, im.table_end, im.headers_size)


def _rule_alignment(im):
    if not _power_of_two(im.file_alignment) or not _power_of_two(im.section_alignment) \
            or im.file_alignment > im.section_alignment:
        yield "file alignment 0x%x and section alignment 0x%x: both must be powers of two, the first not larger" % (
            im.file_alignment, im.section_alignment)


def _rule_header_size(im):
    if im.headers_size > im.size:
        yield "the headers' size (SizeOfHeaders 0x%x) runs past the end of the file (0x%x)" % (im.headers_size, im.size)
    if im.headers_size > im.image_size:
        yield "the headers' size (SizeOfHeaders 0x%x) exceeds the image's (SizeOfImage 0x%x)" % (
            im.headers_size, im.image_size)
    first = min((s.address for s in im.sections), default=None)
    if first is not None and im.headers_size > first:
        yield "the headers (SizeOfHeaders 0x%x) overlap the first section (at 0x%x)" % (im.headers_size, first)


def _rule_section_layout(im):
    expected = _align_up(im.headers_size, im.section_alignment)
    for s in im.sections:
        where = "section %d (%s)" % (s.index, s.name)
        if im.section_alignment and s.address % im.section_alignment:
            yield "%s at 0x%x is not on the section alignment 0x%x" % (where, s.address, im.section_alignment)
        if s.address != expected:
            yield "%s at 0x%x does not follow the one before, which ends at 0x%x" % (where, s.address, expected)
        end = s.address + s.extent
        if end > im.image_size:
            yield "%s (0x%x-0x%x) runs past the end of the image (SizeOfImage 0x%x)" % (
                where, s.address, end, im.image_size)
        expected = _align_up(end, im.section_alignment)
    if im.sections and _align_up(im.image_size, im.section_alignment) != expected:
        yield "the image's size (SizeOfImage 0x%x) is not where the last section ends (0x%x)" % (
            im.image_size, expected)


def _rule_section_data(im):
    for s in im.sections:
        if s.raw_size and s.raw_pointer + s.raw_size > im.size:
            yield "section %d (%s)'s raw data (0x%x-0x%x) runs past the end of the file (0x%x)" % (
                s.index, s.name, s.raw_pointer, s.raw_pointer + s.raw_size, im.size)


def _rule_image_base(im):
    if im.image_base % BASE_GRANULARITY:
        yield "the preferred base 0x%x is not a multiple of 64 KiB" % im.image_base
    if im.image_base + im.image_size > 1 << (32 if im.magic == PE32 else 64):
        yield "the image (0x%x bytes from its preferred base 0x%x) runs past the end of the address space" % (
            im.image_size, im.image_base)


def _rule_section_access(im):
    for s in im.sections:
        if not s.characteristics & (IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE):
            yield "section %d (%s) has characteristics 0x%x: mapped with no access, nothing can read it" % (
                s.index, s.name, s.characteristics)


def _rule_entry_point(im):
    if not im.entry:
        return      # a DLL without an entry point
    holder = next((s for s in im.sections if s.holds(im.entry)), None)
    if holder is None:
        yield "the entry point 0x%x lies in no section" % im.entry
    elif not holder.executable:
        yield "the entry point 0x%x lies in section %s, which is not executable" % (im.entry, holder.name)
    elif im.entry >= holder.address + holder.raw_size:
        # What the file does not hold is mapped as zeros: the entry would run them.
        yield "the entry point 0x%x lies in section %s's zero fill, past its %d bytes of file data" % (
            im.entry, holder.name, holder.raw_size)


def _rule_directories(im):
    for i, (rva, size) in enumerate(im.directories):
        if not size or i == SECURITY:
            continue
        name = DIRECTORY_NAMES[i]
        if rva + size > im.image_size:
            yield "the %s directory (0x%x-0x%x) runs past the end of the image (0x%x)" % (
                name, rva, rva + size, im.image_size)
        elif i in READ_AT_LOAD and not any(s.holds(rva, size) for s in im.sections):
            yield "the %s directory (0x%x-0x%x) lies in no section" % (name, rva, rva + size)


# The base relocation types a loader of 32-bit images applies (absolute,
# high, low, high-low, high-adjusted, 64-bit); it refuses an image with any other.
RELOCATION_TYPES = (0, 1, 2, 3, 4, 10)
RELOCATION_WIDTH = {0: 0, 1: 2, 2: 2, 3: 4, 4: 2, 10: 8}


def _rule_base_relocations(im):
    if len(im.directories) <= 5 or not im.directories[5][1]:
        return
    rva, size = im.directories[5]
    table = im.read(rva, size)
    if table is None:
        return      # the data-directories rule says so
    at = 0
    while at + 8 <= size:
        page, block = struct.unpack_from("<II", table, at)
        if block < 8 or block % 2 or at + block > size:
            yield "the base relocation block at 0x%x gives %d bytes, outside its directory" % (rva + at, block)
            return
        for i in range(at + 8, at + block, 2):
            entry, = struct.unpack_from("<H", table, i)
            kind, where = entry >> 12, page + (entry & 0xFFF)
            if kind not in RELOCATION_TYPES:
                yield "the base relocation at 0x%x is of type %d, which the loader does not apply" % (where, kind)
                return
            if kind and where + RELOCATION_WIDTH[kind] > im.image_size:
                yield "the base relocation at 0x%x lies outside the image (0x%x)" % (where, im.image_size)
                return
            target = _relocated_target(im, kind, where)
            if target is not None and not im.image_base <= target <= im.image_base + im.image_size:
                yield ("the base relocation at 0x%x fixes the address 0x%x, outside the image at its preferred base"
                       " (0x%x-0x%x): the file was linked for another base" % (
                           where, target, im.image_base, im.image_base + im.image_size))
                return
        at += block


def _relocated_target(im, kind, where):
    """The full address a relocation of that kind fixes at where, as the
    file holds it; None for the partial kinds or where the file holds no bytes."""
    width = {3: 4, 10: 8}.get(kind)
    raw = width and im.read(where, width)
    return int.from_bytes(raw, "little") if raw else None


def _rule_imports(im):
    if len(im.directories) <= 1 or not im.directories[1][1]:
        return
    rva = im.directories[1][0]
    for i in range(im.directories[1][1] // 20):
        raw = im.read(rva + 20 * i, 20)
        if raw is None:
            return      # the data-directories rule says so
        lookup, _time, _chain, name, thunks = struct.unpack("<IIIII", raw)
        if not any((lookup, name, thunks)):
            return
        if not lookup:
            yield "import %d has no lookup table (OriginalFirstThunk 0)" % i
        for field, value in (("name", name), ("lookup table", lookup), ("address table", thunks)):
            if (value or field != "lookup table") and im.read(value, 4) is None:
                yield "import %d's %s (0x%x) lies in no section's data" % (i, field, value)


def _export_addresses(im):
    """(the export address table, {name: address}) of the export directory,
    as the file holds them; None where they lie in no section's data."""
    rva, size = im.directories[0]
    head = im.read(rva, 40)
    if head is None:
        return None     # the data-directories rule says so
    count, named, functions, names, ordinals = struct.unpack_from("<IIIII", head, 20)
    table, name_table, ordinal_table = im.read(functions, 4 * count), im.read(names, 4 * named), im.read(ordinals, 2 * named)
    if table is None or name_table is None or ordinal_table is None:
        return None
    addresses = struct.unpack("<%dI" % count, table)
    by_name = {}
    for name_rva, ordinal in zip(struct.unpack("<%dI" % named, name_table), struct.unpack("<%dH" % named, ordinal_table)):
        if im.read(name_rva, len(HOST_ENTRY) + 1) == HOST_ENTRY + b"\0" and ordinal < count:
            by_name[HOST_ENTRY] = addresses[ordinal]
    return addresses, by_name


def _rule_exports(im):
    if not im.directories or not im.directories[0][1]:
        return
    found = _export_addresses(im)
    if found is None:
        yield "the export directory's tables lie in no section's data"
        return
    addresses, by_name = found
    entry = by_name.get(HOST_ENTRY)
    past = [(i, a) for i, a in enumerate(addresses) if a >= im.image_size]
    if past:
        i, address = past[0]
        yield "%s lies at 0x%x, past the end of the image (0x%x)" % (
            HOST_ENTRY.decode() if address == entry else "the export at index %d" % i, address, im.image_size)
    holder = next((s for s in im.sections if s.holds(entry)), None) if entry is not None else None
    if holder is not None and not holder.executable:
        yield "%s, which the host calls, is exported at 0x%x in section %s, which is not executable" % (
            HOST_ENTRY.decode(), entry, holder.name)


# (name, what it requires, check(image) -> reasons), in the order the loader applies them.
RULES = [
    ("headers", "the optional header holds its data directories, at most 16", _rule_headers),
    ("section-table", "at least one section, the section table inside the file and the headers", _rule_section_table),
    ("alignment", "file and section alignment are powers of two, the file's not larger", _rule_alignment),
    ("header-size", "the headers' size lies inside the file and the image, below the first section", _rule_header_size),
    ("section-layout", "sections follow each other on the section alignment, inside the image", _rule_section_layout),
    ("image-base", "the preferred base is a multiple of 64 KiB and the image fits above it", _rule_image_base),
    ("section-data", "every section's raw data lies inside the file", _rule_section_data),
    ("section-access", "every section is mapped readable, writable or executable", _rule_section_access),
    ("entry-point", "the entry point, if any, lies in an executable section's file data", _rule_entry_point),
    ("data-directories", "each data directory lies inside the image; those read at load inside a section",
     _rule_directories),
    ("imports", "each import has a lookup table, and its name and tables lie in a section's data", _rule_imports),
    ("base-relocations", "the base relocation blocks lie in their directory, of types the loader applies,"
     " inside the image, fixing addresses inside the image at its preferred base", _rule_base_relocations),
    ("exports", "every export lies inside the image, and GetPlugin, which the host calls, in an executable section",
     _rule_exports),
]
