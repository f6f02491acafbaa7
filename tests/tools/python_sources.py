"""The Python files of the source tree, as the tree's own checks of its
Python (lint-python.py, test_layers.py) find them: each *.py file, and each
regular file whose first line runs python (the commands of tools/, which
have no extension). Build trees (a directory holding CMakeCache.txt), .git
and __pycache__ are not part of the source tree, nor are symbolic links."""

import os
import re

SHEBANG = re.compile(rb'#!\S*python')


def python_files(root: str, tops: tuple[str, ...] = ('',)) -> list[str]:
    """The paths of the Python files under each of root's directories tops
    (default: root itself), in name order."""
    found = []
    for top in tops:
        for directory, subdirectories, files in os.walk(os.path.join(root, top) if top else root):
            if 'CMakeCache.txt' in files:
                subdirectories[:] = []
                continue
            subdirectories[:] = sorted(d for d in subdirectories if d not in ('.git', '__pycache__'))
            for name in sorted(files):
                path = os.path.join(directory, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                if name.endswith('.py'):
                    found.append(path)
                    continue
                with open(path, 'rb') as f:
                    if SHEBANG.match(f.readline(200)):
                        found.append(path)
    return found
