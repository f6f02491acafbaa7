#!/usr/bin/python3
"""lint-python.py ROOT

Runs Debian's pyflakes3 over every Python file of the source tree ROOT:
each *.py file and each file whose first line runs python (the commands of
tools/, which have no extension). Build trees (a directory holding
CMakeCache.txt) and .git are not part of the source tree. Prints what
pyflakes3 reports and the number of files checked. Exit status 0 when it
reports nothing, 1 when it reports something, 2 when it cannot run or no
Python file is found.
"""

import os
import re
import subprocess
import sys

SHEBANG = re.compile(rb'#!\S*python')


def python_files(root):
    found = []
    for directory, subdirectories, files in os.walk(root):
        if 'CMakeCache.txt' in files:
            subdirectories[:] = []
            continue
        subdirectories[:] = sorted(d for d in subdirectories if d != '.git')
        for name in sorted(files):
            path = os.path.join(directory, name)
            if name.endswith('.py'):
                found.append(path)
            elif os.path.isfile(path) and not os.path.islink(path):
                with open(path, 'rb') as f:
                    if SHEBANG.match(f.readline(200)):
                        found.append(path)
    return found


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().split('\n')[0], file=sys.stderr)
        return 2
    files = python_files(argv[0])
    if not files:
        print('lint-python.py: %s: no Python file found' % argv[0], file=sys.stderr)
        return 2
    try:
        done = subprocess.run(['pyflakes3'] + files)
    except OSError as e:
        print('lint-python.py: pyflakes3 cannot be run (%s); tools/install-deps.sh installs it' % e.strerror,
              file=sys.stderr)
        return 2
    print('%d Python files checked with pyflakes3' % len(files))
    return 0 if done.returncode == 0 else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
