#!/usr/bin/python3
"""Observes copies of one library at paths a user may have: under a
directory named "ü" (UTF-8), under one named by the Latin-1 byte 0xfc
(not UTF-8), under one with a space, and then the same bytes at a plain
path, in that order, so that a failure kept for the bytes (the emulated
Mac's cache) would show at the plain path. Each must be observed with no
check failed or crashed, the JSON naming the path given, and the views of
all must be equal.

usage: check-paths.py HOST LIBRARY WORK_DIR [--probe PROBE]"""

import argparse
import json
import os
import shutil
import subprocess
import sys

DIRECTORIES = [os.fsdecode('\u00fc'.encode()), os.fsdecode(b'l\xfc'), 'a b', 'plain']


def main():
    p = argparse.ArgumentParser()
    p.add_argument('host')
    p.add_argument('library')
    p.add_argument('work')
    p.add_argument('--probe')
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    views, bad = [], []
    for directory in DIRECTORIES:
        path = os.path.join(a.work, directory, os.path.basename(a.library))
        os.makedirs(os.path.dirname(path))
        shutil.copy(a.library, path)
        command = [a.host, '--json'] + (['--probe', a.probe] if a.probe else []) + [path]
        done = subprocess.run(command, capture_output=True, timeout=900)
        shown = ascii(os.fsencode(directory))
        try:
            document = json.loads(done.stdout)
        except ValueError:
            bad.append('%s: no JSON (status %d): %s' % (shown, done.returncode, done.stderr.decode('latin-1').strip()))
            continue
        documents = document if isinstance(document, list) else [document]
        summaries = [d['summary'] for d in documents]
        named = {d['build']['library'] for d in documents}
        print('%s: status %d, %s' % (shown, done.returncode, summaries))
        if done.returncode != 0 or any(s['failed'] or s['crashed'] for s in summaries):
            bad.append('%s: status %d, %s' % (shown, done.returncode, summaries))
        if named != {os.path.abspath(path)}:
            bad.append('%s: the JSON names %s' % (shown, sorted(ascii(n) for n in named)))
        views.append((shown, [d['view'] for d in documents]))
    for shown, view in views[1:]:
        if view != views[0][1]:
            bad.append('%s: the view differs from that of %s' % (shown, views[0][0]))
    if bad:
        sys.exit('\n'.join(bad))
    print('%d paths observed alike' % len(views))


if __name__ == '__main__':
    main()
