"""The rules the Windows loader (and Wine's) applies to a PE file before it
maps one. A file that breaks a rule does not load at all, so the DLL's file
checks (host/checks/file_pe.py) report these rules before anything else,
the emulator's PE loader refuses such a file, and the PE backend of
tools/lerpwork-host refuses it in one line instead of running it under
Wine. Each rule has a planted fault (tests/windows/check-broken-dlls.py)."""

import struct
from collections.abc import Callable, Iterable, Iterator

from .format import (ADDRESS_BITS, BASE_GRANULARITY, BASE_RELOCATION, DIRECTORY_COUNT, DIRECTORY_ENTRY_SIZE,
                     DIRECTORY_NAMES, EXPORT, EXPORT_DIRECTORY_SIZE, EXPORT_TABLES_OFFSET, FULL_ADDRESS_RELOCATIONS,
                     IMPORT, IMPORT_DESCRIPTOR_SIZE, READ_AT_LOAD, RELOCATION_BLOCK_HEADER, RELOCATION_ENTRY_SIZE,
                     RELOCATION_OFFSET_MASK, RELOCATION_TYPE_SHIFT, RELOCATION_TYPES, RELOCATION_WIDTH,
                     SECTION_ACCESS, SECURITY)
from .image import Image

# The export the host looks up and calls, so it must be code.
HOST_ENTRY = b"GetPlugin"


def printable(text: str) -> str:
    """text with every control character written as an escape, so that a
    reason naming what a damaged file holds stays one line."""
    return "".join(c if c.isprintable() else "\\x%02x" % ord(c) if ord(c) < 0x100 else "\\u%04x" % ord(c)
                   for c in text)


class Problem:
    """A load rule an image breaks: the rule's name and the reason the
    loader gives (the shape of the Mach-O rules' problems)."""

    rule: str
    reason: str

    def __init__(self, rule: str, reason: str) -> None:
        self.rule, self.reason = rule, printable(reason)

    def __repr__(self) -> str:
        return "%s: %s" % (self.rule, self.reason)


class Rule:
    """A load rule: its name, what it requires, and check(image), which
    yields one reason per breach."""

    name: str
    description: str
    check: Callable[[Image], Iterable[str]]

    def __init__(self, name: str, description: str, check: Callable[[Image], Iterable[str]]) -> None:
        self.name, self.description, self.check = name, description, check


def load_problems(im: Image) -> list[Problem]:
    """[Problem] for every rule of the Windows loader the image breaks, in
    RULES order (several per rule where it breaks one several times)."""
    return [Problem(r.name, reason) for r in RULES for reason in r.check(im)]


def refusal(im: Image) -> str | None:
    """The one line that says why the Windows loader refuses the image,
    naming the first rule it breaks, or None. The file checks and the host
    run give this same line, so that a file has one verdict."""
    problems = load_problems(im)
    return refusal_text(problems[0]) if problems else None


def refusal_text(problem: Problem) -> str:
    """The line of refusal() for one problem."""
    return "the Windows loader refuses it (load rule %s): %s" % (problem.rule, problem.reason)


def _power_of_two(n: int) -> bool:
    return bool(n) and not n & (n - 1)


def _align_up(n: int, to: int) -> int:
    return (n + to - 1) // to * to if to else n


def _directory(im: Image, index: int) -> tuple[int, int]:
    """(address, size) of a data directory; (0, 0) where the file lists fewer."""
    return im.directories[index] if index < len(im.directories) else (0, 0)


def _rule_headers(im: Image) -> Iterator[str]:
    if im.directory_count > DIRECTORY_COUNT:
        yield "%d data directories, more than the %d a loader reads" % (im.directory_count, DIRECTORY_COUNT)
    if im.directory_count > (im.optional_size - im.fixed_optional_size) // DIRECTORY_ENTRY_SIZE:
        yield "%d data directories do not fit in the optional header (%d bytes)" % (im.directory_count, im.optional_size)


def _rule_section_table(im: Image) -> Iterator[str]:
    if not im.section_count:
        yield "no sections"
    if im.table_end > im.size:
        yield "the section table (%d sections, 0x%x-0x%x) runs past the end of the file (0x%x)" % (
            im.section_count, im.table, im.table_end, im.size)
    elif im.table_end > im.headers_size:
        yield "the section table (0x%x-0x%x) runs past the headers' size (SizeOfHeaders 0x%x)" % (
            im.table, im.table_end, im.headers_size)


def _rule_alignment(im: Image) -> Iterator[str]:
    if not _power_of_two(im.file_alignment) or not _power_of_two(im.section_alignment) \
            or im.file_alignment > im.section_alignment:
        yield "file alignment 0x%x and section alignment 0x%x: both must be powers of two, the first not larger" % (
            im.file_alignment, im.section_alignment)


def _rule_header_size(im: Image) -> Iterator[str]:
    if im.headers_size > im.size:
        yield "the headers' size (SizeOfHeaders 0x%x) runs past the end of the file (0x%x)" % (im.headers_size, im.size)
    if im.headers_size > im.image_size:
        yield "the headers' size (SizeOfHeaders 0x%x) exceeds the image's (SizeOfImage 0x%x)" % (
            im.headers_size, im.image_size)
    first = min((s.address for s in im.sections), default=None)
    if first is not None and im.headers_size > first:
        yield "the headers (SizeOfHeaders 0x%x) overlap the first section (at 0x%x)" % (im.headers_size, first)


def _rule_section_layout(im: Image) -> Iterator[str]:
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


def _rule_section_data(im: Image) -> Iterator[str]:
    for s in im.sections:
        if s.raw_size and s.raw_pointer + s.raw_size > im.size:
            yield "section %d (%s)'s raw data (0x%x-0x%x) runs past the end of the file (0x%x)" % (
                s.index, s.name, s.raw_pointer, s.raw_pointer + s.raw_size, im.size)


def _rule_image_base(im: Image) -> Iterator[str]:
    if im.image_base % BASE_GRANULARITY:
        yield "the preferred base 0x%x is not a multiple of %d KiB" % (im.image_base, BASE_GRANULARITY >> 10)
    if im.image_base + im.image_size > 1 << ADDRESS_BITS[im.magic]:
        yield "the image (0x%x bytes from its preferred base 0x%x) runs past the end of the address space" % (
            im.image_size, im.image_base)


def _rule_section_access(im: Image) -> Iterator[str]:
    for s in im.sections:
        if not s.characteristics & SECTION_ACCESS:
            yield "section %d (%s) has characteristics 0x%x: mapped with no access, nothing can read it" % (
                s.index, s.name, s.characteristics)


def _rule_entry_point(im: Image) -> Iterator[str]:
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


def _rule_directories(im: Image) -> Iterator[str]:
    for i, (rva, size) in enumerate(im.directories):
        if not size or i == SECURITY:
            continue
        name = DIRECTORY_NAMES[i]
        if rva + size > im.image_size:
            yield "the %s directory (0x%x-0x%x) runs past the end of the image (0x%x)" % (
                name, rva, rva + size, im.image_size)
        elif i in READ_AT_LOAD and not any(s.holds(rva, size) for s in im.sections):
            yield "the %s directory (0x%x-0x%x) lies in no section" % (name, rva, rva + size)


def _rule_base_relocations(im: Image) -> Iterator[str]:
    rva, size = _directory(im, BASE_RELOCATION)
    if not size:
        return
    table = im.read(rva, size)
    if table is None:
        return      # the data-directories rule says so
    at = 0
    while at + RELOCATION_BLOCK_HEADER <= size:
        page, block = struct.unpack_from("<II", table, at)
        if block < RELOCATION_BLOCK_HEADER or block % RELOCATION_ENTRY_SIZE or at + block > size:
            yield "the base relocation block at 0x%x gives %d bytes, outside its directory" % (rva + at, block)
            return
        for i in range(at + RELOCATION_BLOCK_HEADER, at + block, RELOCATION_ENTRY_SIZE):
            entry, = struct.unpack_from("<H", table, i)
            kind, where = entry >> RELOCATION_TYPE_SHIFT, page + (entry & RELOCATION_OFFSET_MASK)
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


def _relocated_target(im: Image, kind: int, where: int) -> int | None:
    """The full address a relocation of that kind fixes at where, as the
    file holds it; None for the partial kinds or where the file holds no bytes."""
    if kind not in FULL_ADDRESS_RELOCATIONS:
        return None
    raw = im.read(where, RELOCATION_WIDTH[kind])
    return int.from_bytes(raw, "little") if raw else None


def _rule_imports(im: Image) -> Iterator[str]:
    rva, size = _directory(im, IMPORT)
    if not size:
        return
    for i in range(size // IMPORT_DESCRIPTOR_SIZE):
        raw = im.read(rva + IMPORT_DESCRIPTOR_SIZE * i, IMPORT_DESCRIPTOR_SIZE)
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


def _export_addresses(im: Image) -> tuple[tuple[int, ...], dict[bytes, int]] | None:
    """(the export address table, {name: address}) of the export directory,
    as the file holds them; None where they lie in no section's data."""
    rva, _size = _directory(im, EXPORT)
    head = im.read(rva, EXPORT_DIRECTORY_SIZE)
    if head is None:
        return None     # the data-directories rule says so
    count, named, functions, names, ordinals = struct.unpack_from("<IIIII", head, EXPORT_TABLES_OFFSET)
    table, name_table, ordinal_table = im.read(functions, 4 * count), im.read(names, 4 * named), im.read(ordinals, 2 * named)
    if table is None or name_table is None or ordinal_table is None:
        return None
    addresses = struct.unpack("<%dI" % count, table)
    by_name = {}
    for name_rva, ordinal in zip(struct.unpack("<%dI" % named, name_table), struct.unpack("<%dH" % named, ordinal_table)):
        if im.read(name_rva, len(HOST_ENTRY) + 1) == HOST_ENTRY + b"\0" and ordinal < count:
            by_name[HOST_ENTRY] = addresses[ordinal]
    return addresses, by_name


def _rule_exports(im: Image) -> Iterator[str]:
    if not _directory(im, EXPORT)[1]:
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
    if entry is None:
        return
    holder = next((s for s in im.sections if s.holds(entry)), None)
    if holder is not None and not holder.executable:
        yield "%s, which the host calls, is exported at 0x%x in section %s, which is not executable" % (
            HOST_ENTRY.decode(), entry, holder.name)


# Every load rule, in the order the loader applies them.
RULES = [
    Rule("headers", "the optional header holds its data directories, at most %d" % DIRECTORY_COUNT, _rule_headers),
    Rule("section-table", "at least one section, the section table inside the file and the headers",
         _rule_section_table),
    Rule("alignment", "file and section alignment are powers of two, the file's not larger", _rule_alignment),
    Rule("header-size", "the headers' size lies inside the file and the image, below the first section",
         _rule_header_size),
    Rule("section-layout", "sections follow each other on the section alignment, inside the image",
         _rule_section_layout),
    Rule("image-base", "the preferred base is a multiple of %d KiB and the image fits above it"
         % (BASE_GRANULARITY >> 10), _rule_image_base),
    Rule("section-data", "every section's raw data lies inside the file", _rule_section_data),
    Rule("section-access", "every section is mapped readable, writable or executable", _rule_section_access),
    Rule("entry-point", "the entry point, if any, lies in an executable section's file data", _rule_entry_point),
    Rule("data-directories", "each data directory lies inside the image; those read at load inside a section",
         _rule_directories),
    Rule("imports", "each import has a lookup table, and its name and tables lie in a section's data", _rule_imports),
    Rule("base-relocations", "the base relocation blocks lie in their directory, of types the loader applies,"
         " inside the image, fixing addresses inside the image at its preferred base", _rule_base_relocations),
    Rule("exports", "every export lies inside the image, and %s, which the host calls, in an executable section"
         % HOST_ENTRY.decode(), _rule_exports),
]
