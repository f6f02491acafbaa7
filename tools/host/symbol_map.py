"""A Windows module's symbol map: the file lld-link writes beside the DLL
with /map (build/windows/plugin.cmake), under the line "sha256 DIGEST NAME"
that build/windows/link-module.py puts first. A DLL carries no symbols but
its exports; the map names every function, static ones too, by its address
in the image, so that a crash is named after the function it happened in.

A map whose digest is not the DLL's describes another build and is not used."""

import hashlib
import os
import re

# (code symbols [(address in the image, name)] by address, code ranges [(start, end)]).
ParsedMap = tuple[list[tuple[int, str]], list[tuple[int, int]]]

STAMP = re.compile(r'sha256 ([0-9a-f]{64}) ')
BASE = re.compile(r'Preferred load address is ([0-9a-fA-F]+)')
# " 0001:00000000 0000004eH .text CODE": a part of a section (its start in
# the section, length, name) and its class.
SECTION = re.compile(r'^\s*([0-9a-fA-F]{4}):([0-9a-fA-F]{8})\s+([0-9a-fA-F]+)H\s+\S+\s+(\w+)\s*$')
# " 0001:00000040 ?Global@@YAHH@Z 0000000010001040 a.obj": a symbol, its
# place in its section, and its address with the preferred base added.
SYMBOL = re.compile(r'^\s*([0-9a-fA-F]{4}):([0-9a-fA-F]{8})\s+(\S+)\s+([0-9a-fA-F]{8,16})(?:\s|$)')


def path_for(dll: str) -> str:
    """Where the map of the DLL at dll lies: its name with .map for its extension."""
    return os.path.splitext(dll)[0] + '.map'


def parse(text: str) -> ParsedMap | None:
    """(symbols, code) of a map's text: [(address in the image, name)] of
    its code symbols, by address, and [(start, end)] of its code, as
    addresses in the image; None when it has no preferred load address."""
    found = BASE.search(text)
    if not found:
        return None
    base = int(found.group(1), 16)
    parts: list[tuple[int, int, int]] = []
    symbols: list[tuple[int, int, str]] = []
    section_at: dict[int, int] = {}
    for line in text.splitlines():
        m = SECTION.match(line)
        if m:
            if m.group(4) == 'CODE':
                parts.append((int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16)))
            continue
        m = SYMBOL.match(line)
        if m and int(m.group(4), 16) >= base:
            section, address = int(m.group(1), 16), int(m.group(4), 16) - base
            section_at[section] = address - int(m.group(2), 16)
            symbols.append((section, address, m.group(3)))
    code = sorted((section_at[s] + start, section_at[s] + start + length)
                  for s, start, length in parts if s in section_at)
    in_code = {s for s, _start, _length in parts}
    return sorted((address, _unprefixed(name)) for s, address, name in symbols if s in in_code), code


def _unprefixed(name: str) -> str:
    """A symbol as the toolchain wrote it: without the underscore that the
    i386 C convention puts before a C name (a C++ name begins with "?"), as
    the DLL's exports and the other platforms' probes name it."""
    return name[1:] if name.startswith('_') else name


def read(dll: str) -> ParsedMap | None:
    """The parsed map (parse) of the DLL's own map, or None when it has
    none, or one of another build."""
    try:
        with open(path_for(dll), 'rb') as f:
            text = f.read().decode('latin-1')
        with open(dll, 'rb') as f:
            digest = hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None
    stamp = STAMP.match(text)
    if not stamp or stamp.group(1) != digest:
        return None
    return parse(text)


def name_at(parsed: ParsedMap, offset: int) -> str | None:
    """"name+0x12" (or "name" at its start) of the code symbol at or below
    offset, an address in the image; None outside the code or below its
    first symbol."""
    symbols, code = parsed
    if not any(start <= offset < end for start, end in code):
        return None
    best = None
    for address, name in symbols:
        if address > offset:
            break
        best = (address, name)
    if best is None:
        return None
    return best[1] if offset == best[0] else '%s+0x%x' % (best[1], offset - best[0])
