"""Backends: each turns a library file into raw probe records (tools/host/README.md).

A backend module has one function, records(path, probe=None), returning a
list of (label, records) pairs, one per loaded image; label names the slice
of a fat file and is None otherwise. It raises BackendError with one line
when it cannot run.
"""

import importlib
import re


class BackendError(Exception):
    """A one-line reason why a library could not be observed."""


def file_kind(path):
    """Returns ('elf' | 'pe' | 'macho', description) from the file's magic, or raises BackendError."""
    with open(path, 'rb') as f:
        head = f.read(64)
    if head[:4] == b'\x7fELF':
        return 'elf', 'ELF %d-bit' % (32 if head[4:5] == b'\x01' else 64)
    if head[:2] == b'MZ':
        return 'pe', 'PE'
    magic = int.from_bytes(head[:4], 'big') if len(head) >= 4 else 0
    if magic in (0xcafebabe, 0xcafebabf):
        return 'macho', 'Mach-O universal'
    if magic in (0xfeedface, 0xfeedfacf, 0xcefaedfe, 0xcffaedfe):
        return 'macho', 'Mach-O'
    raise BackendError('not a shared library (no ELF, PE or Mach-O header)')


# GUID_<plug-in>::__pS3DXEAPIMI as the toolchains decorate it: Itanium (with
# the Mach-O underscore or without) and the 32-bit MSVC ABI.
_GLOBAL_TABLE = (re.compile(r'^_?_ZN(\d+)(GUID_(\w+))13__pS3DXEAPIMIE$'),
                 re.compile(r'^\?__pS3DXEAPIMI@GUID_(\w+)@@3PAVAIEngineAPI@S3DX@@A$'))


def plugin_name(symbols):
    """The plug-in's name, as the SDK forms GUID_<name>::__pS3DXEAPIMI, from
    the names a library exports; None unless exactly one such global is
    exported."""
    found = set()
    for symbol in symbols:
        m = _GLOBAL_TABLE[0].match(symbol)
        if m and int(m.group(1)) == len(m.group(2)):
            found.add(m.group(3))
        m = _GLOBAL_TABLE[1].match(symbol)
        if m:
            found.add(m.group(1))
    return found.pop() if len(found) == 1 else None


def load(kind):
    """Imports the backend module for a file kind, or raises BackendError."""
    try:
        return importlib.import_module('.' + kind, __name__)
    except ModuleNotFoundError as e:
        if e.name == __name__ + '.' + kind:
            raise BackendError('no backend for %s files (tools/host/backends/%s.py is missing)' % (kind, kind))
        raise
