"""Wine as every part of the project runs it: the probe's PE backend, the
Windows tests and the value-type comparison.

Wine runs in a prefix inside the Windows build tree (`<tree>/wineprefix`),
made by its first use, so that nothing depends on a prefix set up by hand; a
WINEPREFIX in the caller's environment names another one instead. Wine's own
messages are off, and a fresh prefix neither asks for Mono or Gecko nor
writes menu entries.

    python3 -m host.wine BUILD_TREE PROGRAM [ARGUMENT...]

runs a Windows program so (from tools/, or with tools/ on the module path)
and ends with its exit status. Callers that run Wine at the same time on one
prefix must take turns while it is made (CTest: RESOURCE_LOCK wineprefix).
"""

import os
import shutil
import sys

PREFIX = 'wineprefix'


def prefix(build_tree):
    """The Wine prefix a build tree's programs run in."""
    return os.environ.get('WINEPREFIX') or os.path.join(os.path.abspath(build_tree), PREFIX)


def environment(build_tree):
    """The environment to run Wine with for a build tree's programs."""
    env = dict(os.environ, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d')
    if 'WINEPREFIX' not in os.environ:
        # Only a prefix of our own is made 32-bit; another is taken as it is.
        env.update(WINEPREFIX=prefix(build_tree), WINEARCH='win32')
    return env


def executable():
    """The path of wine, or None when it is not installed (tools/install-deps.sh installs it)."""
    return shutil.which('wine')


def command(program, arguments=()):
    """The command line that runs a Windows program under Wine; raises
    OSError when Wine is not installed."""
    wine = executable()
    if not wine:
        raise OSError('wine is not installed (tools/install-deps.sh installs it)')
    return [wine, os.path.abspath(program)] + list(arguments)


def main(argv):
    if len(argv) < 2:
        sys.exit('usage: python3 -m host.wine BUILD_TREE PROGRAM [ARGUMENT...]')
    try:
        line = command(argv[1], argv[2:])
    except OSError as e:
        sys.exit('host.wine: %s' % e)
    os.execve(line[0], line, environment(argv[0]))


if __name__ == '__main__':
    main(sys.argv[1:])
