"""ELF backend: runs the Linux probe of the library's width on it."""

import os
import struct
import subprocess

from . import DEFAULT_TIMEOUT, BackendError, find_probe, no_probe, plugin_name, probe_arguments, run_probe

PROBE = 'lerpwork-probe'


def _elf_facts(path):
    """(class bits, file type, machine) of an ELF file."""
    with open(path, 'rb') as f:
        head = f.read(20)
    if len(head) < 20:
        raise BackendError('truncated ELF header')
    bits = 32 if head[4] == 1 else 64
    endian = '<' if head[5] == 1 else '>'
    e_type, e_machine = struct.unpack(endian + 'HH', head[16:20])
    return bits, e_type, e_machine


def _runs_with(bits):
    """Whether a file is a probe this backend can run for a library of that width."""
    def accept(path):
        try:
            return os.access(path, os.X_OK) and _elf_facts(path)[0] == bits
        except (OSError, BackendError):
            return False
    return accept


def exported_names(path):
    """The names of the dynamic symbols the library defines (binutils' nm)."""
    done = subprocess.run(['nm', '-D', '--defined-only', '-P', path], capture_output=True, text=True)
    return [line.split()[0] for line in done.stdout.splitlines() if line.strip()]


def records(path, probe=None, timeout=DEFAULT_TIMEOUT, calls=None):
    bits, e_type, machine = _elf_facts(path)
    if e_type != 3:
        raise BackendError('not a shared library (ELF type %d)' % e_type)
    if machine not in (3, 62):
        raise BackendError('ELF machine %d is not x86 or x86-64' % machine)
    probe = probe or find_probe(path, PROBE, _runs_with(bits))
    if not probe:
        raise BackendError(no_probe('%d-bit %s' % (bits, PROBE)))
    plugin = None if calls is not None else plugin_name(exported_names(path))
    return [(None, run_probe([], probe, probe_arguments(path, plugin, calls), timeout=timeout))]
