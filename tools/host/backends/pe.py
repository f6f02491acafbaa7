"""PE backend: runs the 32-bit Windows probe on the DLL under Wine.

The probe (lerpwork-probe.exe, tools/host/ProbeWindows.cpp) is looked for as
the ELF backend's is (backends.find_probe), and run under Wine as host/wine.py
sets it up, in the one prefix of the user's cache directory."""

import os
import shutil
import struct
import tempfile
from collections.abc import Callable
from typing import Any

from pe import Image, PEError, refusal
from pe.format import (DOS_HEADER_SIZE, FILE_HEADER_SIZE, IMAGE_FILE_DLL, IMAGE_FILE_MACHINE_I386, PE32,
                       PE_OFFSET_FIELD, PE_SIGNATURE)

from .. import symbol_map, wine
from . import DEFAULT_TIMEOUT, BackendError, find_probe, no_probe, no_such_probe, plugin_name, probe_arguments, run_probe

PROBE = 'lerpwork-probe.exe'
# What no Windows file name can hold: LoadLibraryW does not find a file
# whose path holds one (error 126), so such a file is loaded through a copy.
UNHOLDABLE = frozenset('"*?<>|:\\') | frozenset(map(chr, range(32)))


def _pe_facts(path: str) -> tuple[int, int, int]:
    """(machine, characteristics, optional-header magic) of a PE file."""
    with open(path, 'rb') as f:
        data = f.read(4096)
    if len(data) < DOS_HEADER_SIZE:
        raise BackendError('truncated DOS header')
    offset = struct.unpack_from('<I', data, PE_OFFSET_FIELD)[0]
    header = offset + len(PE_SIGNATURE)
    optional = header + FILE_HEADER_SIZE
    if optional + 2 > len(data) or data[offset:header] != PE_SIGNATURE:
        raise BackendError('no PE signature')
    # The file header: machine first, characteristics last; then the optional header's magic.
    machine, = struct.unpack_from('<H', data, header)
    characteristics, = struct.unpack_from('<H', data, optional - 2)
    magic, = struct.unpack_from('<H', data, optional)
    return machine, characteristics, magic


def exported_names(path: str) -> list[str]:
    """The names in the DLL's export table."""
    import pefile
    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_EXPORT']])
    except pefile.PEFormatError as e:
        raise BackendError('its export table cannot be read: %s' % str(e).strip("'"))
    exports = getattr(pe, 'DIRECTORY_ENTRY_EXPORT', None)
    return [e.name.decode('latin-1') for e in exports.symbols if e.name] if exports else []


def _refused(path: str) -> str | None:
    """The reason the Windows loader refuses the file (tools/pe/rules.py,
    every rule the file checks apply), or None."""
    with open(path, 'rb') as f:
        data = f.read()
    try:
        return refusal(Image(data))
    except PEError as e:
        return 'not a readable PE file: %s' % e


# A record of the probe's stream (backends.parse).
Record = dict[str, Any]


def records(path: str, probe: str | None = None, timeout: float = DEFAULT_TIMEOUT,
            calls: list | None = None) -> list[tuple[None, list[Record]]]:
    machine, characteristics, magic = _pe_facts(path)
    refused = _refused(path)
    if refused:
        raise BackendError(refused)
    if not characteristics & IMAGE_FILE_DLL:
        raise BackendError('not a DLL (PE characteristics 0x%04x)' % characteristics)
    if machine != IMAGE_FILE_MACHINE_I386 or magic != PE32:
        raise BackendError('PE machine 0x%x is not i386 (only the 32-bit Windows build has a probe)' % machine)
    probe = probe or find_probe(path, PROBE)
    if not probe:
        raise BackendError(no_probe(PROBE))
    if not os.path.isfile(probe):
        # Before Wine starts: the prefix is not made for nothing.
        raise BackendError(no_such_probe(probe))
    plugin = None if calls is not None else plugin_name(exported_names(path))
    try:
        prefix = wine.launcher()
        env = wine.environment()
    except OSError as e:
        raise BackendError(str(e))

    probe_path = os.path.abspath(probe)

    def observe(library: str) -> list[Record]:
        found = run_probe(prefix, probe_path, probe_arguments(library, plugin, calls),
                          env, name='%s under wine' % probe, timeout=timeout,
                          after=lambda: wine.stop_server(env))
        return name_faults(found, path, library)
    return [(None, _observed_where_windows_can(path, observe))]


def name_faults(found: list[Record], path: str, loaded: str | None = None) -> list[Record]:
    """The records, with the function of each crash in the DLL at path
    (loaded from the copy `loaded`, when given) named from its symbol map
    (host/symbol_map.py) where the probe could only give the nearest export:
    "name+0x12", the "nearest_export" mark gone. Without the map, the mark
    stays (README: Crashes)."""
    parsed, image = None, os.path.basename(loaded or path).lower()
    for r in found:
        f = r.get('fault') or {}
        if not f.get('nearest_export') or 'offset' not in f or (f.get('image') or '').lower() != image:
            continue
        if parsed is None:
            parsed = symbol_map.read(path) or ([], [])
        name = symbol_map.name_at(parsed, f['offset'])
        if name:
            f['function'] = name
            del f['nearest_export']
    return found


def _observed_where_windows_can(path: str, observe: Callable[[str], list[Record]]) -> list[Record]:
    """observe(path), or, for a path that holds what no Windows name can,
    observe(a copy at a path that holds none), with a "loaded-copy" record
    after the probe's that says so."""
    unholdable = sorted(set(os.path.abspath(path).replace('/', '')) & UNHOLDABLE)
    if not unholdable:
        return observe(path)
    with tempfile.TemporaryDirectory(prefix='lerpwork-copy-') as directory:
        copy = os.path.join(directory, ''.join('_' if c in UNHOLDABLE else c for c in os.path.basename(path)))
        shutil.copyfile(path, copy)
        records = observe(copy)
    shown = ' '.join(repr(c)[1:-1] for c in unholdable)
    return records + [{'record': 'loaded-copy', 'copy': copy,
                       'reason': 'a Windows name cannot hold %s: loaded through a copy, %s' % (shown, copy)}]
