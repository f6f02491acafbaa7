#!/usr/bin/python3
"""Compares the host views of libraries with compare-views.

  compare.py HOST COMPARE LIBRARY OTHER... [--expect-difference REGEX]

Every library must exist. Without --expect-difference every view must equal the
first; with it compare-views must report a difference matching REGEX, in
which "{row NAME}" stands for the row number of the function NAME
(host/lists.py, beside HOST).
"""

import os
import re
import subprocess
import sys
import tempfile


def main(argv):
    expect = None
    if '--expect-difference' in argv:
        i = argv.index('--expect-difference')
        expect = argv[i + 1]
        argv = argv[:i] + argv[i + 2:]
    host, compare, first, others = argv[0], argv[1], argv[2], argv[3:]
    missing = [p for p in [first] + others if not os.path.exists(p)]
    if missing or not others:
        print('no such library: %s' % ', '.join(missing) if missing else 'no other library to compare with')
        return 1
    if expect is not None:
        sys.path.insert(0, os.path.dirname(os.path.abspath(host)))
        from host import lists
        expect = lists.expand_rows(expect)
    with tempfile.TemporaryDirectory() as d:
        views = []
        for n, library in enumerate([first] + others):
            done = subprocess.run([host, '--json', library], capture_output=True, text=True)
            if done.returncode not in (0, 1) or not done.stdout:
                print('lerpwork-host failed on %s: %s' % (library, done.stderr))
                return 1
            views.append(os.path.join(d, '%d.json' % n))
            with open(views[-1], 'w') as f:
                f.write(done.stdout)
        done = subprocess.run([compare] + views, capture_output=True, text=True)
    sys.stdout.write(done.stdout + done.stderr)
    if expect is None:
        return done.returncode
    if done.returncode == 1 and re.search(expect, done.stdout):
        return 0
    print('expected a difference matching %r' % expect)
    return 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
