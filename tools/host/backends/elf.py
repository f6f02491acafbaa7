"""ELF backend: runs the Linux probe of the library's width on it."""

import os
from collections.abc import Callable, Sequence

from elf import header
from elf.dynamic import ELFError

from ..view import Record
from . import DEFAULT_TIMEOUT, BackendError, find_probe, no_probe, plugin_name, probe_arguments, run_probe

PROBE = 'lerpwork-probe'


def _elf_facts(path: str) -> tuple[int, int, int]:
    """(class bits, file type, machine) of an ELF file."""
    with open(path, 'rb') as f:
        head = f.read(header.IDENT_TYPE_MACHINE)
    try:
        return header.facts(head)
    except ELFError as e:
        raise BackendError(str(e))


def _runs_with(bits: int) -> Callable[[str], bool]:
    """Whether a file is a probe this backend can run for a library of that width."""
    def accept(path: str) -> bool:
        try:
            return os.access(path, os.X_OK) and _elf_facts(path)[0] == bits
        except (OSError, BackendError):
            return False
    return accept


def _section_headers(path: str, bits: int) -> None:
    """Raises BackendError when the section header table does not lie in the
    file, the mark of a file cut short or overwritten. The loader reads
    none of it, and nothing here reads what it holds (elf.dynamic)."""
    with open(path, 'rb') as f:
        data = f.read()
    try:
        shoff, shentsize, shnum = header.section_table(data, bits)
    except ELFError as e:
        raise BackendError(str(e))
    if shnum and shoff + shentsize * shnum > len(data):
        raise BackendError('its section headers (%d at 0x%x) run past the end of the file (%d bytes): the file is'
                           ' cut short or damaged' % (shnum, shoff, len(data)))


def exported_names(path: str) -> list[str]:
    """The names of the dynamic symbols the library defines, read as the
    loader reads them (tools/elf/dynamic.py)."""
    from elf import dynamic
    with open(path, 'rb') as f:
        data = f.read()
    try:
        return dynamic.defined_names(data)
    except dynamic.ELFError as e:
        raise BackendError('its exported names cannot be read: %s' % e)


def records(path: str, probe: str | None = None, timeout: float = DEFAULT_TIMEOUT,
            calls: Sequence[str] | None = None) -> list[tuple[str | None, list[Record]]]:
    bits, e_type, machine = _elf_facts(path)
    _section_headers(path, bits)
    if e_type != header.ET_DYN:
        raise BackendError('not a shared library (ELF type %d)' % e_type)
    if machine not in header.X86_MACHINES:
        raise BackendError('ELF machine %d is not x86 or x86-64' % machine)
    probe = probe or find_probe(path, PROBE, _runs_with(bits))
    if not probe:
        raise BackendError(no_probe('%d-bit %s' % (bits, PROBE)))
    plugin = None if calls is not None else plugin_name(exported_names(path))
    return [(None, run_probe([], probe, probe_arguments(path, plugin, calls), timeout=timeout))]
