"""How the Windows build lays down the engine package objects: an object of
at most LERPWORK_ENGINE_DATA_MAX_COUNT constants is initialised data in the
file, a larger one zero storage that the DLL's initialiser fills at load,
one after the other in list order. The limit is read from the toolchain file
that sets it (build/windows-x86.cmake), the objects from the SDK's list
through host/lists.py; objects without constants are neither."""

import os
import re

from . import lists


def data_max_count() -> int:
    with open(os.path.join(lists.ROOT, 'build', 'windows-x86.cmake'), encoding='utf-8') as f:
        found = re.findall(r'-DLERPWORK_ENGINE_DATA_MAX_COUNT=(\d+)\b', f.read())
    if len(found) != 1:
        raise ValueError('build/windows-x86.cmake sets LERPWORK_ENGINE_DATA_MAX_COUNT %d times' % len(found))
    return int(found[0])


def split() -> tuple[list[str], list[str]]:
    """(data objects, objects filled at load), each in list order."""
    limit = data_max_count()
    objects = [o for o in lists.engine_objects() if o['count']]
    return ([o['object'] for o in objects if o['count'] <= limit],
            [o['object'] for o in objects if o['count'] > limit])


DATA_OBJECTS, FILLED_AT_LOAD = split()
