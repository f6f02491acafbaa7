"""PE backend: runs the 32-bit Windows probe on the DLL under Wine.

The probe (lerpwork-probe.exe, tools/host/ProbeWindows.cpp) is looked for as
the ELF backend's is (backends.find_probe), and run under Wine as host/wine.py
sets it up, in the one prefix of the user's cache directory."""

import os
import shutil
import struct
import tempfile

from .. import symbol_map, wine
from . import DEFAULT_TIMEOUT, BackendError, find_probe, no_probe, no_such_probe, plugin_name, probe_arguments, run_probe

PROBE = 'lerpwork-probe.exe'
# What no Windows file name can hold: LoadLibraryW does not find a file
# whose path holds one (error 126), so such a file is loaded through a copy.
UNHOLDABLE = frozenset('"*?<>|:\\') | frozenset(map(chr, range(32)))


def _pe_facts(path):
    """(machine, characteristics, optional-header magic) of a PE file."""
    with open(path, 'rb') as f:
        data = f.read(4096)
    if len(data) < 0x40:
        raise BackendError('truncated DOS header')
    offset = struct.unpack_from('<I', data, 0x3c)[0]
    if offset + 26 > len(data) or data[offset:offset + 4] != b'PE\0\0':
        raise BackendError('no PE signature')
    machine, = struct.unpack_from('<H', data, offset + 4)
    characteristics, = struct.unpack_from('<H', data, offset + 22)
    magic, = struct.unpack_from('<H', data, offset + 24)
    return machine, characteristics, magic


def exported_names(path):
    """The names in the DLL's export table."""
    import pefile
    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_EXPORT']])
    except pefile.PEFormatError as e:
        raise BackendError('its export table cannot be read: %s' % str(e).strip("'"))
    exports = getattr(pe, 'DIRECTORY_ENTRY_EXPORT', None)
    return [e.name.decode('latin-1') for e in exports.symbols if e.name] if exports else []


def _refused(path):
    """The reason the Windows loader refuses the file (host/peimage.py,
    every rule the file checks apply), or None."""
    from .. import peimage
    with open(path, 'rb') as f:
        data = f.read()
    try:
        return peimage.refusal(peimage.Image(data))
    except peimage.PEError as e:
        return 'not a readable PE file: %s' % e


def records(path, probe=None, timeout=DEFAULT_TIMEOUT, calls=None):
    machine, characteristics, magic = _pe_facts(path)
    refused = _refused(path)
    if refused:
        raise BackendError(refused)
    if not characteristics & 0x2000:
        raise BackendError('not a DLL (PE characteristics 0x%04x)' % characteristics)
    if machine != 0x14c or magic != 0x10b:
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

    def observe(library):
        found = run_probe(prefix, os.path.abspath(probe), probe_arguments(library, plugin, calls),
                          env, name='%s under wine' % probe, timeout=timeout,
                          after=lambda: wine.stop_server(env))
        return name_faults(found, path, library)
    return [(None, _observed_where_windows_can(path, observe))]


def name_faults(found, path, loaded=None):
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


def _observed_where_windows_can(path, observe):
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
