"""The host stand-in's Python side: what tools/lerpwork-host and
tools/compare-views run, and what the build and the tests read Mach-O and the
project's lists with. Commands in tools/ import it as the package `host`;
tests and the macOS link step get tools/ on their module path from the build."""

import os


def cache_directory():
    """The user's cache directory for this project,
    ${XDG_CACHE_HOME:-~/.cache}/lerpwork: the one place outside a build tree
    the tools write to (the Wine prefix, the emulated Mac's records). Raises
    OSError when neither variable says where it is."""
    base = os.environ.get('XDG_CACHE_HOME') or (os.path.join(os.environ['HOME'], '.cache') if os.environ.get('HOME') else None)
    if not base:
        raise OSError('neither XDG_CACHE_HOME nor HOME is set, so there is no cache directory')
    return os.path.join(base, 'lerpwork')
