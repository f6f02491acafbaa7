"""What a target machine needs to load a library, read from the file's own
imports and load commands, for any plug-in (tools/build-report shows it for
every deliverable):

- a PE file: the Windows version its header asks for (the operating-system
  version), that it loads only into a process of its width, and the DLLs it
  imports, in the file's order;
- a Mach-O file: for each slice, the minimum macOS (LC_VERSION_MIN_MACOSX)
  and the libraries it loads, each with the compatibility version the
  loader requires of it (slices that need the same are one entry);
- an ELF file: the libraries it needs (DT_NEEDED), each with the newest
  symbol version it requires of each family (GLIBC_, GLIBCXX_, ...).

needs(path) gives one line of text; it raises NeedsError when the file
cannot be read as its format."""

import re
import struct
import subprocess

from macho.codecs import MachOError
from macho.format import FAT_MAGIC, MH_CIGAM, MH_CIGAM_64
from macho.image import Image, slices


class NeedsError(Exception):
    """What a file needs cannot be read; the message says why."""


def _pe(path: str) -> str:
    import pefile
    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_IMPORT']])
    except pefile.PEFormatError as e:
        raise NeedsError(str(e))
    oh = pe.OPTIONAL_HEADER
    width = 64 if oh.Magic == 0x20b else 32
    index = pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_IMPORT']
    # A file may list fewer directories than the sixteen (NumberOfRvaAndSizes).
    directory = oh.DATA_DIRECTORY[index] if index < len(oh.DATA_DIRECTORY) else None
    if directory and directory.VirtualAddress and not hasattr(pe, 'DIRECTORY_ENTRY_IMPORT'):
        raise NeedsError('its import directory cannot be read')
    dlls = [entry.dll.decode('latin-1') for entry in getattr(pe, 'DIRECTORY_ENTRY_IMPORT', [])]
    return 'Windows %d.%d or later, a %d-bit process; %s' % (
        oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion, width, ', '.join(dlls) or 'no DLL')


def _slice_needs(image: Image) -> str:
    minimum = 'macOS %s or later' % image.min_os['minimum'] if image.min_os else 'no minimum macOS recorded'
    libraries = ['%s (compatibility %s)' % (d['name'], d['compatibility']) for d in image.dylibs]
    return '%s; %s' % (minimum, ', '.join(libraries) or 'no library')


def _macho(path: str) -> str:
    with open(path, 'rb') as f:
        data = f.read()
    try:
        found = [(label, _slice_needs(Image(blob))) for label, blob in slices(data)]
    except MachOError as e:
        raise NeedsError(str(e))
    if len(found) == 1 and found[0][0] is None:
        return found[0][1]
    # Slices that need the same are named together, in file order.
    grouped: dict[str, list[str | None]] = {}
    for label, text in found:
        grouped.setdefault(text, []).append(label)
    return '; '.join('%s: %s' % (', '.join(str(label) for label in labels), text) for text, labels in grouped.items())


def _version_key(version: str) -> list[int | str]:
    return [int(part) if part.isdigit() else part for part in re.split(r'[._]', version)]


def _elf(path: str) -> str:
    dynamic = subprocess.run(['readelf', '-dW', '--', path], capture_output=True, text=True, encoding='latin-1')
    if dynamic.returncode or dynamic.stderr.strip():
        # readelf says what it could not read on stderr, and may still exit 0.
        raise NeedsError(dynamic.stderr.strip().splitlines()[-1] if dynamic.stderr.strip() else 'readelf failed')
    needed = re.findall(r'\(NEEDED\)\s+Shared library: \[(.+?)\]', dynamic.stdout)
    versions = subprocess.run(['readelf', '-VW', '--', path], capture_output=True, text=True, encoding='latin-1').stdout
    newest: dict[str, dict[str, tuple[str, str]]] = {}
    current = None
    for line in versions.splitlines():
        m = re.search(r'Version: \d+\s+File: (\S+)', line)
        if m:
            current = newest.setdefault(m.group(1), {})
            continue
        m = re.search(r'Name: ((\w+?)_([\d.]+))\s', line)
        if m and current is not None:
            family, number = m.group(2), m.group(3)
            if family not in current or _version_key(number) > _version_key(current[family][1]):
                current[family] = (m.group(1), number)
    parts = []
    for library in needed:
        families = sorted(name for name, _number in newest.get(library, {}).values())
        parts.append(library + (' (%s)' % ', '.join(families) if families else ''))
    return ', '.join(parts) or 'no library'


def needs(path: str) -> str:
    with open(path, 'rb') as f:
        head = f.read(4)
    if head == b'\x7fELF':
        reader = _elf
    elif head[:2] == b'MZ':
        reader = _pe
    elif len(head) == 4 and int.from_bytes(head, 'big') in (FAT_MAGIC, MH_CIGAM, MH_CIGAM_64):
        reader = _macho
    else:
        raise NeedsError('not a shared library (no ELF, PE or Mach-O header)')
    try:
        return reader(path)
    except (struct.error, ValueError, IndexError, KeyError, AttributeError) as e:
        # A damaged file: what it needs cannot be read, which is for the
        # file check to judge, not a reason to stop the report.
        raise NeedsError('damaged (%s)' % e)
