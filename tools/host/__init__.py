"""The host stand-in's Python side: what tools/lerpwork-host and
tools/compare-views run, and what the build and the tests read Mach-O and the
project's lists with. Commands in tools/ import it as the package `host`, which
lies beside them; tests and the link steps get tools/ on their module path
from the build (LERPWORK_PYTHON, build/python.cmake); a child Python gets it
from child_environment()."""

import os
import signal
import sys
from collections.abc import Mapping, Sequence
from types import FrameType
from typing import TYPE_CHECKING, Any, Callable, NoReturn

if TYPE_CHECKING:
    import subprocess

# The directory of the project's packages.
TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def child_environment(environment: Mapping[str, str] | None = None) -> dict[str, str]:
    """environment (default os.environ) with tools/ first on PYTHONPATH: the
    environment of a child Python that imports the project's packages, when
    the caller's own module path may have come from its script's directory
    (a command of tools/ run by path) rather than from the environment."""
    environment = dict(os.environ if environment is None else environment)
    environment['PYTHONPATH'] = os.pathsep.join(filter(None, [TOOLS, environment.get('PYTHONPATH')]))
    return environment


# The signals that end a command as a CI runner or a terminal sends them.
ENDING_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class Ended(BaseException):
    """Raised in a command by one of ENDING_SIGNALS, so that every finally
    on the way out runs: the probe's process group is ended and temporary
    files are removed (backends.run_probe)."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def _ended(signum: int, _frame: FrameType | None) -> NoReturn:
    # Once: a second signal while cleaning up must not cut the clean-up short.
    for s in ENDING_SIGNALS:
        signal.signal(s, signal.SIG_IGN)
    raise Ended(signum)


def run_command(main: Callable[..., int | None], *arguments: Any) -> NoReturn:
    """Runs a command's main and exits with its status. A reader that stops
    early (`lerpwork-host --list-checks | head`) closes the pipe: the command
    then ends quietly with status 141, as a program killed by SIGPIPE does,
    rather than with a traceback. SIGTERM, SIGINT or SIGHUP ends it with
    one line and status 128 + the signal, after what it started has ended."""
    for s in ENDING_SIGNALS:
        signal.signal(s, _ended)
    name = os.path.basename(sys.argv[0])
    try:
        status = main(*arguments)
        sys.stdout.flush()
    except BrokenPipeError:
        # Python flushes stdout again at exit; point it at /dev/null first.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(141)
    except Ended as e:
        print('%s: ended by %s' % (name, signal.Signals(e.signum).name), file=sys.stderr)
        sys.exit(128 + e.signum)
    sys.exit(status)


def run_child(command: Sequence[str], input: bytes | str | None = None, **options: Any) -> 'subprocess.CompletedProcess[Any]':
    """subprocess.run(command, input=input, **options) for a command of this
    project: when the caller is ended by a signal (Ended), the child gets
    the same signal and the time to end what it started and remove its
    files, rather than the SIGKILL subprocess.run would send it."""
    import subprocess
    if options.pop('capture_output', False):
        options.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with subprocess.Popen(command, **options) as child:
        try:
            out, err = child.communicate(input)
        except Ended as e:
            child.send_signal(e.signum)
            try:
                child.communicate(timeout=CHILD_END_TIME)
            except subprocess.TimeoutExpired:
                child.kill()
            raise
    return subprocess.CompletedProcess(command, child.returncode, out, err)


# Seconds a child ended by a signal has to end its own children.
CHILD_END_TIME = 20


def cache_directory() -> str:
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


def shown_bytes(data: bytes) -> str:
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


def shown_path(path: str | bytes) -> str:
    """A path as the bytes the user gave (shown_bytes)."""
    return shown_bytes(os.fsencode(path))


def shown_text(text: str) -> str:
    """A text of the probe's records (one character per byte, host/README.md
    "Texts"), such as a loader's message naming a path, as its bytes (shown_bytes)."""
    return shown_bytes(text.encode('latin-1', 'replace'))
