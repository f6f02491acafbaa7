"""Backend for Mach-O files, thin or fat: no Mach-O runs here, so each slice
is observed in the emulated Mac (tools/emu/mac), which runs the host
probe built for macOS (tools/lerpwork-probe of a macOS build tree, fat, with
the stand-in libraries of its run time in tools/macos-runtime/) and loads
the library into it as the macOS loader would."""

import hashlib
import json
import os
import sys
import tempfile
from collections.abc import Sequence
from types import ModuleType
from typing import Any

import macho
from macho.codecs import MachOError
from macho.format import FAT_MAGIC, MH_CIGAM, MH_CIGAM_64
from macho.image import Image, exports
from macho.image import slices as slices_of
from macho.rules import loaders_problems, refusal_text

from .. import cache_directory, child_environment
from ..view import Record
from . import DEFAULT_TIMEOUT, BackendError, find_probe, no_probe, plugin_name, probe_arguments, run_probe

PROBE = 'lerpwork-probe'
RUNTIME = 'macos-runtime'


def _is_macho(path: str) -> bool:
    try:
        with open(path, 'rb') as f:
            magic = int.from_bytes(f.read(4), 'big')
    except OSError:
        return False
    return magic in (FAT_MAGIC, MH_CIGAM, MH_CIGAM_64)


def probe_for(library: str) -> str | None:
    """The macOS probe of the library's build tree, or None."""
    return find_probe(library, PROBE, _is_macho)


# Runs kept in the cache of a probe's build tree: the newest ones, by the
# time each was last used.
CACHE_KEPT = 64


def _inputs_digest(process_module: ModuleType, probe: str, library: str, arch: str, plugin: str | None, mode: str,
                   calls: Sequence[str] | None = None) -> str:
    """A digest of everything a run's records depend on: the library's bytes
    and path (the probe hands the loader the path, and the loader's messages
    name it), the probe, its run time, the emulator's sources and the
    versions of Python and unicorn that run it, the slice, the plug-in
    name and the calls on request. The emulated run is deterministic, so equal digests give equal
    records."""
    import unicorn
    runtime = os.path.join(os.path.dirname(probe), RUNTIME)
    package = os.path.dirname(os.path.abspath(macho.__file__))
    host = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = [library, probe] + [os.path.join(runtime, f) for f in sorted(os.listdir(runtime))] + [
        os.path.abspath(__file__), *process_module.SOURCES,
        os.path.join(host, 'backends', '__init__.py'), os.path.join(host, 'ProbeInputs.inc'),
        os.path.join(os.path.dirname(host), 'runtimes', 'macos.py')] + [
        os.path.join(package, f) for f in sorted(os.listdir(package)) if f.endswith('.py')]
    h = hashlib.sha256(b'\0'.join([arch.encode(), (plugin or '').encode('latin-1'), mode.encode(),
                                    os.fsencode(os.path.abspath(library)), sys.version.encode(),
                                    unicorn.__version__.encode(), repr(calls).encode(), b'']))
    for path in files:
        with open(path, 'rb') as f:
            h.update(hashlib.sha256(f.read()).digest())
    return h.hexdigest()


def _complete(records: list[Record]) -> bool:
    """Whether a run is worth keeping: the library loaded and the probe got
    to its end record. A time-out, a crash of the probe, a load that failed
    are never kept, so that they never stand for a later run."""
    load = next((r for r in records if r.get('record') == 'load'), None)
    return bool(load and load.get('ok')) and records[-1].get('record') == 'end' and not any(
        r.get('record') == 'probe-stopped' for r in records)


def _prune(cache: str, kept: int = CACHE_KEPT) -> None:
    """Removes all but the `kept` runs of the cache last used."""
    try:
        entries = [os.path.join(cache, n) for n in os.listdir(cache) if n.endswith('.json')]
        entries.sort(key=lambda p: os.stat(p).st_mtime, reverse=True)
        for path in entries[kept:]:
            os.remove(path)
    except OSError:
        pass


def cached_run(process_module: ModuleType, probe: str, library: str, arch: str, plugin: str | None, mode: str,
               timeout: float, calls: Sequence[str] | None = None) -> list[Record]:
    """run, with its records kept in the user's cache directory under the
    digest of their inputs, so that observing the same file again (a listing
    and then the JSON view, say) does not emulate it again. Only a complete
    run is kept (_complete), and only the CACHE_KEPT runs last used. The
    time limit holds for a kept run too: it is kept with the longest the
    probe took between two records, and replayed only for a limit at least
    that long; a shorter limit runs it again."""
    try:
        cache = os.path.join(cache_directory(), 'macos-records')
        key = os.path.join(cache, _inputs_digest(process_module, probe, library, arch, plugin, mode, calls) + '.json')
    except OSError:
        return run(process_module, probe, library, arch, plugin, mode, timeout, calls)
    try:
        with open(key) as f:
            kept: dict[str, Any] = json.load(f)
        if kept['longest'] <= timeout:
            os.utime(key)
            return kept['records']
    except (OSError, ValueError, TypeError, KeyError):
        pass
    timing: dict[str, float] = {}
    records = run(process_module, probe, library, arch, plugin, mode, timeout, calls, timing)
    if not _complete(records):
        return records
    try:
        os.makedirs(cache, exist_ok=True)
        with tempfile.NamedTemporaryFile('w', dir=cache, suffix='.part', delete=False) as part:
            json.dump({'records': records, 'longest': timing.get('longest', 0)}, part)
        os.replace(part.name, key)
    except OSError:
        pass
    _prune(cache)
    return records


def run(process_module: ModuleType, probe: str, library: str, arch: str, plugin: str | None, mode: str,
        timeout: float = DEFAULT_TIMEOUT, calls: Sequence[str] | None = None,
        timing: dict[str, float] | None = None) -> list[Record]:
    """The records of the probe run on one slice of library in the emulated
    Mac of arch whose loader reads the link-edit information of mode, a
    process of its own (python3 -m emu.mac), through the probes' one
    runner; with calls, in the probe's call mode (which has no steps for the
    foreign-writes records to close)."""
    prefix = ([sys.executable, '-m', 'emu.mac'] + (['--foreign-writes'] if calls is None else [])
              + ['--mode', mode, arch])
    return run_probe(prefix, probe, probe_arguments(library, plugin, calls), env=child_environment(), name=probe,
                     timeout=timeout, timing=timing)


def records(path: str, probe: str | None = None, mode: str | None = None, timeout: float = DEFAULT_TIMEOUT,
            calls: Sequence[str] | None = None, slices: Sequence[str | None] | None = None
            ) -> list[tuple[str | None, list[Record]]]:
    """[(label, records)]: one stream per slice (of those `slices` names,
    when given), labelled by architecture for a fat file and None for a thin
    one; the emulated loader reads the link-edit information of mode
    (macho.MODES). With no mode, as a host on any Mac: a slice that breaks a
    rule of any loader's mode is refused before it runs (as the file checks
    refuse it), and the emulated loader reads the compressed information."""
    try:
        from emu.mac import process as process_module
    except ImportError as e:  # unicorn missing: Debian's python3-unicorn
        raise BackendError('the emulated Mac needs python3-unicorn (%s)' % e)
    try:
        with open(path, 'rb') as f:
            data = f.read()
    except OSError as e:
        raise BackendError('cannot read %s: %s' % (path, e.strerror))
    try:
        images = [(label, Image(blob)) for label, blob in slices_of(data)]
    except MachOError as e:
        raise BackendError('not a readable Mach-O file: %s' % e)
    for label, image in images:
        if image.arch not in process_module.ARCHES:
            raise BackendError('%s: the emulated Mac runs only %s code' % (
                'slice %s' % label if label else 'an %s image' % image.arch, ' and '.join(process_module.ARCHES)))
        # Every loader that may load the slice, not only the emulated one's
        # mode: what the file checks refuse is never observed as passed.
        problems = [] if mode else loaders_problems(image)
        if problems:
            raise BackendError(refusal_text(image.arch, problems[0]))
    try:
        names = exports(images[0][1], mode or 'compressed')
    except MachOError as e:
        raise BackendError('not a readable Mach-O file: %s' % e)
    probe = probe or probe_for(path)
    if not probe:
        raise BackendError(no_probe('macOS %s' % PROBE))
    plugin = plugin_name(names)
    mode = mode or 'compressed'
    return [(label, cached_run(process_module, probe, path, image.arch, plugin, mode, timeout, calls))
            for label, image in images if slices is None or label in slices]
