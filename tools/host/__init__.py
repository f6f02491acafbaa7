"""The host stand-in's Python side: what tools/lerpwork-host and
tools/compare-views run, and what the build and the tests read Mach-O and the
project's lists with. Commands in tools/ import it as the package `host`, which
lies beside them; tests and the link steps get tools/ on their module path
from the build (LERPWORK_PYTHON, build/python.cmake); a child Python gets it
from child_environment()."""

import os
import sys

# The directory of the project's packages.
TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def child_environment(environment=None):
    """environment (default os.environ) with tools/ first on PYTHONPATH: the
    environment of a child Python that imports the project's packages, when
    the caller's own module path may have come from its script's directory
    (a command of tools/ run by path) rather than from the environment."""
    environment = dict(os.environ if environment is None else environment)
    environment['PYTHONPATH'] = os.pathsep.join(filter(None, [TOOLS, environment.get('PYTHONPATH')]))
    return environment


def run_command(main, *arguments):
    """Runs a command's main and exits with its status. A reader that stops
    early (`lerpwork-host --list-checks | head`) closes the pipe: the command
    then ends quietly with status 141, as a program killed by SIGPIPE does,
    rather than with a traceback."""
    try:
        status = main(*arguments)
        sys.stdout.flush()
    except BrokenPipeError:
        # Python flushes stdout again at exit; point it at /dev/null first.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(141)
    sys.exit(status)


def cache_directory():
    """The user's cache directory for this project,
    ${XDG_CACHE_HOME:-~/.cache}/lerpwork: the one place outside a build tree
    the tools write to (the Wine prefix, the emulated Mac's records). Raises
    OSError when neither variable says where it is."""
    base = os.environ.get('XDG_CACHE_HOME') or (os.path.join(os.environ['HOME'], '.cache') if os.environ.get('HOME') else None)
    if not base:
        raise OSError('neither XDG_CACHE_HOME nor HOME is set, so there is no cache directory')
    return os.path.join(base, 'lerpwork')


# How a byte that is not printable text is shown in a path or message.
_ESCAPES = {'\t': '\\t', '\n': '\\n', '\r': '\\r', '\\': '\\\\'}


def shown_bytes(data):
    """Bytes as the user gave them, in one line: UTF-8 text as its
    characters, every other byte and every character that is not printable
    escaped (\\xHH, \\t, \\n, \\r; a backslash doubled, so the escapes read back)."""
    out = []
    for c in data.decode('utf-8', 'surrogateescape'):
        if '\udc80' <= c <= '\udcff':
            out.append('\\x%02x' % (ord(c) - 0xdc00))
        elif c in _ESCAPES:
            out.append(_ESCAPES[c])
        elif not c.isprintable():
            out.append(''.join('\\x%02x' % b for b in c.encode('utf-8')))
        else:
            out.append(c)
    return ''.join(out)


def shown_path(path):
    """A path as the bytes the user gave (shown_bytes)."""
    return shown_bytes(os.fsencode(path))


def shown_text(text):
    """A text of the probe's records (one character per byte, host/README.md
    "Texts"), such as a loader's message naming a path, as its bytes (shown_bytes)."""
    return shown_bytes(text.encode('latin-1', 'replace'))
