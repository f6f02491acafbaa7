#!/usr/bin/python3
"""lint-python.py ROOT

Runs Debian's pyflakes3 over every Python file of the source tree ROOT:
as python_sources.py finds them. Prints what
pyflakes3 reports and the number of files checked. Exit status 0 when it
reports nothing, 1 when it reports something, 2 when it cannot run or no
Python file is found.
"""

import subprocess
import sys

from python_sources import python_files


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
