"""Backends: each turns a library file into raw probe records (tools/host/README.md).

A backend module has one function, records(path, probe=None, calls=None),
returning a list of (label, records) pairs, one per loaded image; label
names the slice of a fat file and is None otherwise. With calls (a list of
the probe's call tokens, host.calls) the probe runs in its call mode and
makes those calls instead of taking the host's part. It raises BackendError
with one line when it cannot run.
"""

from __future__ import annotations

import importlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
from collections.abc import Callable, Iterable, Mapping, Sequence
from types import ModuleType
from typing import IO, TYPE_CHECKING

from . import capture

# Imported by name: the backend for Mach-O files is this package's module macho.
from macho.format import FAT_MAGIC, FAT_MAGIC_64, MH_CIGAM, MH_CIGAM_64, THIN_MAGICS

if TYPE_CHECKING:
    from ..view import Record

# Seconds each call into the plug-in may take (lerpwork-host --timeout): the
# runner allows them between two writes of the probe's records, and the probe
# writes before every call (tools/host/README.md, "Time limits").
DEFAULT_TIMEOUT = 10

# Seconds a probe may take before its first record, on top of the limit: the
# process starting (Wine, the emulated Mac), which runs none of the plug-in.
STARTUP_TIME = 120


class BackendError(Exception):
    """A one-line reason why a library could not be observed."""


# This project's build trees (out/<preset>/, as CMakePresets.json places
# them), where a library outside any build tree finds its probe.
BUILD_TREES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))), 'out')


def find_probe(library: str, name: str, accept: Callable[[str], bool] | None = None) -> str | None:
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


def no_probe(what: str) -> str:
    """The one line for a probe that find_probe did not find: where it looked."""
    return ('no %s found in a tools/ directory above the library nor in this project\'s build trees (%s); '
            'build this project\'s preset for the platform or pass --probe'
            % (what, os.path.join(BUILD_TREES, '*', 'tools')))


def probe_arguments(library: str, plugin: str | None, calls: Iterable[str] | None = None) -> list[str]:
    """The probe's arguments after its name: LIBRARY [PLUGIN] to take the
    host's part, or --call LIBRARY CALL... to make calls on request."""
    library = os.path.abspath(library)
    if calls is not None:
        return ['--call', library] + list(calls)
    return [library] + ([plugin] if plugin else [])


def no_such_probe(probe: str) -> str:
    """The one line for a probe path that is no file (a mistyped --probe)."""
    return 'cannot run %s: no such file' % probe


def _lines(text: str) -> list[str]:
    return [line.strip() for line in text.splitlines() if line.strip()]


def parse(text: str) -> list[Record]:
    """Records of a probe's output. A line cut short by a dying probe is
    dropped; a backend's records may follow it (the emulated Mac's last
    foreign-writes record)."""
    records = []
    for line in _lines(text):
        try:
            records.append(json.loads(line))
        except ValueError:
            pass
    return records


def pending(text: str) -> Record | None:
    """The record a stream stopped in, cut short before a call (the probe
    writes each record's members that name the call before making it), as a
    dict; None when every line is whole."""
    line = next((line for line in _lines(text) if not _parses(line)), None)
    if line is None:
        return None
    try:
        return json.loads(line.rstrip(', ') + '}')
    except ValueError:
        # Cut by a full buffer inside a member: its kind at least.
        m = re.match(r'\{"record": "([^"]*)"', line)
        return {'record': m.group(1)} if m else None


def _parses(line: str) -> bool:
    try:
        json.loads(line)
        return True
    except ValueError:
        return False


def stop_reason(returncode: int | None, timeout: float) -> str:
    """Why a probe process ended, as a probe-stopped record gives it."""
    if returncode is None:
        return 'timed out after %s s' % ('%g' % timeout)
    if returncode < 0:
        try:
            return 'signal %d (%s)' % (-returncode, signal.Signals(-returncode).name)
        except ValueError:
            return 'signal %d' % -returncode
    return 'exit status %d' % returncode


def _output_mark() -> int:
    from .. import lists
    return lists.probe_inputs()['limits']['OutputMark']


def attach_output(records: list[Record], captured: Mapping[str, capture.Pieces], stopped: Record | None) -> None:
    """Puts what the process printed into the records: an "output" member
    ({"stdout", "stderr"}: texts, one character per byte, with
    "stdout-dropped" or "stderr-dropped" the count of bytes dropped from
    the middle of a long one) on the record of the calls that printed it
    (numbered among the probe's own records); what came before the probe's
    first mark on its first record; and what the call the probe stopped in
    printed on the probe-stopped record (stopped, or None). captured:
    {stream name: {record number or None: (bytes, dropped)}} (capture.py)."""
    from ..view import BACKEND_RECORDS
    # The probe numbers its own records; an emulator may put records of its
    # own between them (foreign-writes).
    own = [r for r in records if r.get('record') not in BACKEND_RECORDS]
    for stream, pieces in captured.items():
        for number, (text, dropped) in pieces.items():
            target = own[0] if number is None else own[number] if number < len(own) else stopped
            if target is not None:
                output = target.setdefault('output', {})
                output[stream] = text.decode('latin-1')
                if dropped:
                    output[stream + '-dropped'] = dropped


def _drain(pipes: dict[int, capture.Capture], wait: float) -> bool:
    """Reads what the pipes ({fd: capture.Capture}) hold, waiting up to
    wait seconds; a pipe at its end leaves the dict. Returns whether any was
    ready."""
    ready, _, _ = select.select(list(pipes), [], [], wait)
    for fd in ready:
        try:
            data = os.read(fd, 65536)
        except OSError:
            data = b''
        pipes[fd].feed(data)
        if not data:
            del pipes[fd]
    return bool(ready)


def _open(path: str, records: IO[bytes] | None) -> IO[bytes] | None:
    """The records file, once the probe has made it (records: the file
    object already open, or None)."""
    if records is None:
        try:
            return open(path, 'rb')
        except OSError:
            return None
    return records


def _end_group(process: subprocess.Popen[bytes], after: Callable[[], None] | None = None) -> None:
    """Ends the probe's process group, everything it started with it, and
    then what after() ends (Wine's server of the prefix)."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except OSError:
        pass
    process.wait()
    if after is not None:
        after()


def run_probe(prefix: Sequence[str], probe: str, arguments: Sequence[str], env: Mapping[str, str] | None = None,
              name: str | None = None, timeout: float = DEFAULT_TIMEOUT, after: Callable[[], None] | None = None,
              timing: dict[str, float] | None = None) -> list[Record]:
    """Runs prefix + [probe, --records FILE] + arguments and returns the
    records the probe wrote into FILE (tools/host/README.md).

    Each call into the plug-in gets timeout seconds: the probe writes before
    each call (its record cut short, naming the call) and after it, and the
    runner stops the probe when its records do not grow for that long (the
    start, before the first record, gets STARTUP_TIME more). What the probe's
    standard output and error carry is the plug-in's, put into the records by
    attach_output. When the probe did not end as it should (killed by a
    signal, stopped at the time limit, ended with a non-zero status, or
    without its end record), a probe-stopped record follows the last record
    it wrote: its reason, the record it was in the middle of ("during"), and
    what that call printed. Raises BackendError when it wrote no record at
    all; `name` names the probe in that message (default: the probe).

    The probe runs in a process group of its own, which is ended with all
    it holds whenever the run stops early: at its time limit, or when the
    tool is ended (host.Ended) or fails; in the last two cases after() then
    ends what the probe started outside it (Wine's server, which other runs
    of the prefix share: a time limit does not end it). A dict given as timing gets
    "longest": the longest the probe took between two writes of its records
    after the first (what the time limit is applied to), in seconds."""
    name = name or probe
    if not os.path.isfile(probe):
        raise BackendError(no_such_probe(probe))
    work = tempfile.mkdtemp(prefix='lerpwork-probe-')
    token = capture.new_token()
    try:
        path = os.path.join(work, 'records')
        command = list(prefix) + [probe, '--records', path, '--mark', token] + list(arguments)
        try:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=env, start_new_session=True)
        except OSError as e:
            raise BackendError('cannot run %s: %s' % (name, e.strerror))
        try:
            returncode, stream, captured = _watch(process, path, timeout, token, timing)
        except BaseException:
            _end_group(process, after)
            raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
    text = stream.decode('latin-1')
    records = parse(text)
    if not records:
        err = b''.join(piece for piece, _dropped in captured['stderr'].values())
        last = (err.decode('latin-1').strip().splitlines() or [''])[-1]
        exited = returncode is not None and returncode >= 0
        raise BackendError('%s wrote nothing (%s)' % (name, last if last and exited else stop_reason(returncode, timeout)))
    stopped: Record | None = None
    if len(stream) > capture.RECORDS_LIMIT:
        stopped = {'record': 'probe-stopped', 'reason': 'stopped after more than %d MiB of records'
                   % (capture.RECORDS_LIMIT >> 20)}
    elif returncode != 0 or records[-1].get('record') != 'end':
        stopped = {'record': 'probe-stopped', 'reason': stop_reason(returncode, timeout)}
    if stopped is not None:
        during = pending(text)
        if during is not None:
            stopped['during'] = during
    attach_output(records, captured, stopped)
    if stopped is not None:
        records.append(stopped)
    return records


def _watch(process: subprocess.Popen[bytes], path: str, timeout: float, token: str,
           timing: dict[str, float] | None = None) -> tuple[int | None, bytes, dict[str, capture.Pieces]]:
    """Reads a probe's records file and output until it ends, or stops it
    when the records do not grow for timeout seconds or outgrow
    capture.RECORDS_LIMIT; returns (exit status, or None when stopped,
    records bytes, {stream name: pieces}, as capture.Capture.finish gives
    them)."""
    if process.stdout is None or process.stderr is None:
        raise ValueError('the probe must run with its output piped')
    mark = _output_mark()
    out, err, stream = capture.Capture(mark, token), capture.Capture(mark, token), bytearray()
    pipes = {process.stdout.fileno(): out, process.stderr.fileno(): err}
    records = None
    grew, started = time.monotonic(), False
    timed_out = False
    while True:
        _drain(pipes, 0.05)
        records = _open(path, records)
        if records is not None:
            chunk = records.read(capture.RECORDS_LIMIT + 1 - len(stream))
            if chunk:
                stream += chunk
                if started and timing is not None:
                    timing['longest'] = max(timing.get('longest', 0), time.monotonic() - grew)
                grew, started = time.monotonic(), True
        if process.poll() is not None:
            break
        if len(stream) > capture.RECORDS_LIMIT or time.monotonic() - grew > timeout + (0 if started else STARTUP_TIME):
            # Only the group: what after() ends (Wine's server) serves other runs.
            _end_group(process)
            timed_out = True
            break
    # What is still in the pipes; a process the probe left behind (Wine's
    # server) may hold them open, so only while they give data.
    end = time.monotonic() + 2
    while pipes and time.monotonic() < end and _drain(pipes, 0.1):
        pass
    process.stdout.close()
    process.stderr.close()
    records = _open(path, records)
    if records is not None:
        stream += records.read(max(0, capture.RECORDS_LIMIT - len(stream)))
        records.close()
    return ((None if timed_out else process.returncode), bytes(stream),
            {'stdout': out.finish(), 'stderr': err.finish()})


def file_kind(path: str) -> tuple[str, str]:
    """Returns ('elf' | 'pe' | 'macho', description) from the file's magic, or raises BackendError."""
    with open(path, 'rb') as f:
        head = f.read(64)
    if head[:4] == b'\x7fELF':
        return 'elf', 'ELF %d-bit' % (32 if head[4:5] == b'\x01' else 64)
    if head[:2] == b'MZ':
        return 'pe', 'PE'
    magic = int.from_bytes(head[:4], 'big') if len(head) >= 4 else 0
    if magic in (FAT_MAGIC, FAT_MAGIC_64):
        return 'macho', 'Mach-O universal'
    if magic in THIN_MAGICS + (MH_CIGAM, MH_CIGAM_64):
        return 'macho', 'Mach-O'
    raise BackendError('not a shared library (no ELF, PE or Mach-O header)')


# GUID_<plug-in>::__pS3DXEAPIMI as the toolchains decorate it: Itanium (with
# the Mach-O underscore or without) and the 32-bit MSVC ABI.
_GLOBAL_TABLE = (re.compile(r'^_?_ZN(\d{1,9})(GUID_(\w+))13__pS3DXEAPIMIE$'),
                 re.compile(r'^\?__pS3DXEAPIMI@GUID_(\w+)@@3PAVAIEngineAPI@S3DX@@A$'))


def plugin_name(symbols: Iterable[str]) -> str | None:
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


def load(kind: str) -> ModuleType:
    """Imports the backend module for a file kind, or raises BackendError."""
    try:
        return importlib.import_module('.' + kind, __name__)
    except ModuleNotFoundError as e:
        if e.name == __name__ + '.' + kind:
            raise BackendError('no backend for %s files (tools/host/backends/%s.py is missing)' % (kind, kind))
        raise
