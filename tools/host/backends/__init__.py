"""Backends: each turns a library file into raw probe records (tools/host/README.md).

A backend module has one function, records(path, probe=None, calls=None),
returning a list of (label, records) pairs, one per loaded image; label
names the slice of a fat file and is None otherwise. With calls (a list of
the probe's call tokens, host.calls) the probe runs in its call mode and
makes those calls instead of taking the host's part. It raises BackendError
with one line when it cannot run.
"""

import importlib
import json
import os
import re
import subprocess

# Seconds a probe may run before it is stopped; time enough for Wine to make
# its prefix on first use on a busy machine.
PROBE_TIMEOUT = 600


class BackendError(Exception):
    """A one-line reason why a library could not be observed."""


# This project's build trees (out/<preset>/, as CMakePresets.json places
# them), where a library outside any build tree finds its probe.
BUILD_TREES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))), 'out')


def find_probe(library, name, accept=None):
    """The probe for a library, that accept(path) takes when given: the
    nearest directory at or above the library's holding tools/<name> (its
    build tree's), else the first of this project's build trees holding one;
    None when there is none."""
    d = os.path.dirname(os.path.abspath(library))
    while True:
        candidate = os.path.join(d, 'tools', name)
        if os.path.isfile(candidate) and (accept is None or accept(candidate)):
            return candidate
        parent = os.path.dirname(d)
        if parent == d:
            break
        d = parent
    trees = sorted(os.listdir(BUILD_TREES)) if os.path.isdir(BUILD_TREES) else []
    for tree in trees:
        candidate = os.path.join(BUILD_TREES, tree, 'tools', name)
        if os.path.isfile(candidate) and (accept is None or accept(candidate)):
            return candidate
    return None


def no_probe(what):
    """The one line for a probe that find_probe did not find: where it looked."""
    return ('no %s found in a tools/ directory above the library nor in this project\'s build trees (%s); '
            'build this project\'s preset for the platform or pass --probe'
            % (what, os.path.join(BUILD_TREES, '*', 'tools')))


def probe_arguments(library, plugin, calls=None):
    """The probe's arguments after its name: LIBRARY [PLUGIN] to take the
    host's part, or --call LIBRARY CALL... to make calls on request."""
    library = os.path.abspath(library)
    if calls is not None:
        return ['--call', library] + list(calls)
    return [library] + ([plugin] if plugin else [])


def parse(text):
    """Records of a probe's output; a last line cut short by a dying probe is dropped."""
    records = []
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            records.append(json.loads(line))
        except ValueError:
            break
    return records


def stop_reason(returncode, timeout=None):
    """Why a probe process ended, as a probe-stopped record gives it."""
    if returncode is None:
        return 'timed out after %d s' % timeout
    if returncode < 0:
        return 'signal %d' % -returncode
    return 'exit status %d' % returncode


def run_probe(command, env=None, name=None, timeout=PROBE_TIMEOUT):
    """Runs a probe's command line and returns its records (tools/host/README.md).

    When the probe did not end as it should (killed by a signal, stopped at
    the time-out, ended with a non-zero status, or without its end record),
    a probe-stopped record with the reason follows the last record it wrote.
    Raises BackendError when it wrote no record at all; `name` names the
    probe in that message (default: the command)."""
    name = name or command[0]
    try:
        done = subprocess.run(command, capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired as e:
        returncode, out, err = None, e.stdout or b'', e.stderr or b''
    except OSError as e:
        raise BackendError('cannot run %s: %s' % (name, e.strerror))
    else:
        returncode, out, err = done.returncode, done.stdout, done.stderr
    records = parse(out.decode('latin-1'))
    if not records:
        last = (err.decode('latin-1').strip().splitlines() or [''])[-1]
        exited = returncode is not None and returncode >= 0
        raise BackendError('%s wrote nothing (%s)' % (name, last if last and exited else stop_reason(returncode, timeout)))
    if returncode != 0 or records[-1].get('record') != 'end':
        records.append({'record': 'probe-stopped', 'reason': stop_reason(returncode, timeout)})
    return records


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
