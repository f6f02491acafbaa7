"""Wine as every part of the project runs it: the probe's PE backend, the
Windows tests and the value-type comparison.

Wine runs in one prefix of the user's cache directory,
`${XDG_CACHE_HOME:-~/.cache}/lerpwork/wine-prefix`, made 32-bit on first use
(under a lock, so that runs at the same time wait for the one that makes it),
so that nothing depends on a prefix set up by hand and nothing is written
beside a build tree or a probe; a WINEPREFIX in the caller's environment names
another one instead, taken as it is. Wine's own messages are off, a fresh
prefix neither asks for Mono or Gecko nor writes menu entries, and no
debugger starts when a program crashes (winedbg is disabled): the program
ends at once with Wine's one line on its standard error.

    python3 -m host.wine PROGRAM [ARGUMENT...]

runs a Windows program so (from tools/, or with tools/ on the module path)
and ends with its exit status.
"""

import fcntl
import os
import shutil
import subprocess
import sys
from collections.abc import Mapping, Sequence
from typing import NoReturn

from . import cache_directory

# A file of the prefix that only a complete first start writes last.
MADE = '.lerpwork-made'


def prefix() -> str:
    """The Wine prefix the project's programs run in."""
    return os.environ.get('WINEPREFIX') or os.path.join(cache_directory(), 'wine-prefix')


def environment() -> dict[str, str]:
    """The environment to run Wine with."""
    env = dict(os.environ, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d')
    if 'WINEPREFIX' not in os.environ:
        # Only a prefix of our own is made 32-bit; another is taken as it is.
        env.update(WINEPREFIX=prefix(), WINEARCH='win32')
    return env


def executable() -> str | None:
    """The path of wine, or None when it is not installed (tools/install-deps.sh installs it)."""
    return shutil.which('wine')


def ensure_prefix() -> None:
    """Makes our own prefix unless it is complete; one process at a time
    makes it, the others wait. Raises OSError when it cannot be made."""
    if 'WINEPREFIX' in os.environ:
        return
    path = prefix()
    if os.path.exists(os.path.join(path, MADE)):
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + '.lock', 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(path, MADE)):
            return
        done = subprocess.run([launcher_path(), 'wineboot', '--init'], env=environment(),
                              stdin=subprocess.DEVNULL, capture_output=True)
        if done.returncode != 0 or not os.path.isdir(os.path.join(path, 'drive_c')):
            last = (done.stderr.decode('latin-1').strip().splitlines() or ['exit status %d' % done.returncode])[-1]
            raise OSError('cannot make the Wine prefix %s: %s' % (path, last))
        open(os.path.join(path, MADE), 'w').close()


def launcher_path() -> str:
    """The path of wine; raises OSError when it is not installed."""
    wine = executable()
    if not wine:
        raise OSError('wine is not installed (tools/install-deps.sh installs it)')
    return wine


def launcher() -> list[str]:
    """What a command line that runs a Windows program under Wine starts
    with, the prefix made; raises OSError when Wine is not installed or the
    prefix cannot be made."""
    wine = launcher_path()
    ensure_prefix()
    return [wine]


def stop_server(env: Mapping[str, str] | None = None) -> None:
    """Ends Wine's server of the prefix env names (default: environment()),
    and with it every Windows process of that prefix: a probe ended early
    leaves none behind, even one that left its process group."""
    env = env or environment()
    server = shutil.which('wineserver')
    if not server:
        return
    try:
        subprocess.run([server, '-k'], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30, check=False)
    except (OSError, subprocess.TimeoutExpired):
        pass


def command(program: str, arguments: Sequence[str] = ()) -> list[str]:
    """The command line that runs a Windows program under Wine (launcher)."""
    return launcher() + [os.path.abspath(program)] + list(arguments)


def main(argv: list[str]) -> NoReturn:
    if len(argv) < 1:
        sys.exit('usage: python3 -m host.wine PROGRAM [ARGUMENT...]')
    try:
        line = command(argv[0], argv[1:])
    except OSError as e:
        sys.exit('host.wine: %s' % e)
    os.execve(line[0], line, environment())


if __name__ == '__main__':
    main(sys.argv[1:])
