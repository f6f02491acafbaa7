"""The file checks: what a built library file must be, read from the file
itself as the platform's loader and linker leave it (lerpwork-host
--file-checks). They are checks of the one registry (base.py), of the kinds
"file:pe" and "file:macho" (with ":lerpwork", those of this project's own
file; with ":any", those run only with --any-plugin), with the same
outcomes and result entries as the host checks.

A file check is a function of its file context (file_pe.PEFile,
file_macho.MachOFile, or a Mach-O file's slice, file_macho.Slice) that
returns an Outcome, or None where it does not apply to the file (a check of
another option or of the other slice). A check that finds the file past
reading raises Refused: nothing more of the file (or, for a slice, of the
slice) is read, and one line says why. Checks registered with a `stage` run
to the stage's end first, so that every load rule is reported.

The modes: "lerpwork", this project's deliverable against its own lists;
"any-plugin", what holds for every plug-in the build function
(build/plugin.cmake) makes. Unless told (--any-plugin), the file says which:
mode_of_file."""

import json
import subprocess

from . import file_macho, file_pe
from .base import summary
from .file_base import FORMATS, OptionError, Refused

# The command's names: FORMATS and OptionError are part of what run says it
# takes and raises.
__all__ = ['FORMATS', 'OptionError', 'Refused', 'mode_of_file', 'document', 'stop_reason', 'run', 'failed_checks',
           'host_refusal']

# What only Lerpwork's own file carries: the name of its plug-in object,
# GUID_Lerpwork::__pS3DXEAPIMI, which the file exports under every mangling.
LERPWORK_MARK = b'GUID_Lerpwork'


def mode_of_file(data: bytes) -> tuple[str, str]:
    """The mode for a file given no mode, and why, in words for the listing."""
    what = "GUID_Lerpwork, the namespace of Lerpwork's plug-in object"
    if LERPWORK_MARK in data:
        return 'lerpwork', 'the file names ' + what
    return 'any-plugin', 'the file does not name ' + what


def document(path: str, description: str, mode: str, results: list[dict], refusal: Refused | None,
             mode_reason: str = '') -> dict:
    """The --json document of a file's checks: "file" (its format, as
    backends.file_kind describes it), "library" (its path), "mode",
    "checks" (the result entries, in run order, a slice's named "ARCH:
    NAME"), "summary" (the count of each result), "refusal" (why the
    file or a slice was read no further, or null) and "mode_reason" (why the
    mode: given, or what the file showed)."""
    return {'file': description, 'library': path, 'mode': mode, 'checks': results, 'summary': summary(results),
            'refusal': refusal.reason if refusal else None, 'mode_reason': mode_reason}


def stop_reason(doc: dict) -> str | None:
    """Why the file did not pass, in one line: the refusal, or the count of
    failed checks and the first; None when it passed."""
    if doc['refusal']:
        return doc['refusal']
    bad = [r for r in doc['checks'] if r['result'] in ('failed', 'crashed')]
    if not bad:
        return None
    detail = bad[0]['details'][0].splitlines()[0][:200] if bad[0]['details'] and bad[0]['details'][0] else ''
    return '%d of %d checks failed, first %s: %s' % (len(bad), len(doc['checks']), bad[0]['name'], detail)


def run(path: str, file_format: str, description: str, mode: str | None, options: dict) -> dict:
    """The --json document of the mode's file checks of a file of a format
    of FORMATS; mode None: the one the file shows (mode_of_file). options:
    "manifest" (PE), "functions", "thin", "install_name", "current_version",
    "compatibility_version" (Mach-O). Raises OSError when the file cannot be
    read."""
    with open(path, 'rb') as f:
        data = f.read()
    mode, mode_reason = mode_of_file(data) if mode is None else (mode, 'as asked')
    if file_format == 'pe':
        results, refusal = file_pe.run(path, data, mode, options.get('manifest'))
    else:
        results, refusal = file_macho.run(path, data, mode, options)
    return document(path, description, mode, results, refusal, mode_reason)


def failed_checks(command: list[str]) -> tuple[int, dict[str, str], str]:
    """Runs a `lerpwork-host --json --file-checks` command line, as the
    planted-fault drivers do: (its exit status, {name: details, one per
    line} of the checks that failed, its output). Output that is not the
    JSON document (a refusal before any check ran) fails no check by name."""
    done = subprocess.run(command, capture_output=True, text=True)
    try:
        failed = {c['name']: '\n'.join(c['details']) for c in json.loads(done.stdout)['checks'] if c['result'] == 'failed'}
    except ValueError:
        failed = {}
    return done.returncode, failed, done.stdout + done.stderr


def host_refusal(command: list[str], rule: str) -> str | None:
    """Runs a plain `lerpwork-host LIBRARY` command line, as the planted-fault
    drivers do on a file a load rule refuses: None when the host run refuses
    it as the file checks do (exit status 2, one line naming the file and
    the rule), else what it did instead."""
    done = subprocess.run(command, capture_output=True, text=True, encoding='latin-1')
    lines = done.stderr.splitlines()
    if (done.returncode == 2 and len(lines) == 1 and '(load rule %s)' % rule in lines[0]
            and command[-1] in lines[0]):
        return None
    return 'the host run: exit status %d, standard error %r' % (done.returncode, done.stderr[-400:])
