#!/usr/bin/python3
"""Observes copies of one library at paths a user may have: under a
directory named "ü" (UTF-8), under one named by the Latin-1 byte 0xfc
(not UTF-8), under one with a space, under one holding what no Windows name
can hold (", *, \, a tab and a newline), and then the same bytes at a
plain path, in that order, so that a failure kept for the bytes (the
emulated Mac's cache) would show at the plain path. Each must be observed
with no check failed or crashed, the JSON naming the path given (and, for a
DLL at a path Windows cannot hold, the copy it was loaded through), and the
views of all must be equal.

An ELF library whose loading fails under the two directories not named in
ASCII must be reported in one line that shows the path as the bytes given
(host.shown_path), in the tool's words and in the loader's.

usage: check-paths.py HOST LIBRARY WORK_DIR [--probe PROBE]"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys

import host

UNHOLDABLE = 'q"*\\\t\n'
DIRECTORIES = [os.fsdecode('\u00fc'.encode()), os.fsdecode(b'l\xfc'), 'a b', UNHOLDABLE, 'plain']


def unmappable(library, path):
    """A copy of an ELF library whose code segment's file offset is one byte
    off its address's alignment: the loader refuses it, naming the path."""
    with open(library, 'rb') as f:
        data = bytearray(f.read())
    is64 = data[4] == 2
    phoff, = struct.unpack_from('<Q' if is64 else '<I', data, 32 if is64 else 28)
    size, count = struct.unpack_from('<HH', data, 54 if is64 else 42)
    flags_at, offset_at, fmt = (4, 8, '<Q') if is64 else (24, 4, '<I')
    code = next(phoff + size * i for i in range(count) if struct.unpack_from('<I', data, phoff + size * i)[0] == 1
                and struct.unpack_from('<I', data, phoff + size * i + flags_at)[0] & 1)
    offset, = struct.unpack_from(fmt, data, code + offset_at)
    struct.pack_into(fmt, data, code + offset_at, offset + 1)
    with open(path, 'wb') as f:
        f.write(data)


def failed_load_shown(host_tool, library, work):
    """[problem] of the one line a failed load under each non-ASCII directory gives."""
    bad = []
    for directory in DIRECTORIES[:2]:
        path = os.path.join(work, directory, 'unmappable.so')
        unmappable(library, path)
        done = subprocess.run([host_tool, path], capture_output=True, timeout=900)
        line = os.fsencode(host.shown_path(path))
        if done.returncode != 2 or done.stderr.count(line) != 2 or len(done.stderr.splitlines()) != 1:
            bad.append('%s: want status 2 and one line naming %s twice, got status %d: %s' % (
                ascii(directory), ascii(line), done.returncode, ascii(done.stderr)))
    return bad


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
        copied = [bool(d['build'].get('loaded_copy')) for d in documents]
        if copied != [directory == UNHOLDABLE and path.endswith('.dll')] * len(documents):
            bad.append('%s: loaded through a copy: %s' % (shown, copied))
        views.append((shown, [d['view'] for d in documents]))
    for shown, view in views[1:]:
        if view != views[0][1]:
            bad.append('%s: the view differs from that of %s' % (shown, views[0][0]))
    if a.library.endswith('.so'):
        bad += failed_load_shown(a.host, a.library, a.work)
    if bad:
        sys.exit('\n'.join(bad))
    print('%d paths observed alike' % len(views))


if __name__ == '__main__':
    main()
