#!/usr/bin/python3
"""Makes copies of Lerpwork.dll whose headers crash Wine's loader, and
requires lerpwork-host to report each in one line that says what happened,
in seconds: the Windows loader's rules (tools/pe/rules.py) refuse each before
Wine starts, and the line names the rule, not a table the probe never read.

usage: check-damaged-loads.py HOST PROBE LERPWORK.DLL WORK_DIR"""

import os
import re
import subprocess
import sys
import time

import pefile

# Seconds within which each must be reported: far below the time limit of
# a call, as nothing of the plug-in runs that could hang.
REPORTED_WITHIN = 60


def export_past_end(pe):
    pe.OPTIONAL_HEADER.DATA_DIRECTORY[0].VirtualAddress = pe.OPTIONAL_HEADER.SizeOfImage + 0x10000


def import_directory_ff(pe):
    pe.OPTIONAL_HEADER.DATA_DIRECTORY[1].VirtualAddress = 0xff


# name, the damage, the line lerpwork-host must print
DAMAGES = [
    ('export-rva-past-end', export_past_end,
     r'export-rva-past-end\.dll: the Windows loader refuses it \(load rule data-directories\): the export directory'
     r' \(0x[0-9a-f]+-0x[0-9a-f]+\) runs past the end of the image'),
    ('import-directory-ff', import_directory_ff,
     r'import-directory-ff\.dll: the Windows loader refuses it \(load rule data-directories\): the import directory'
     r' \(0xff-0x[0-9a-f]+\) lies in no section'),
]


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    host, probe, dll, work = sys.argv[1:]
    os.makedirs(work, exist_ok=True)
    bad = []
    for name, damage, expected in DAMAGES:
        pe = pefile.PE(dll)
        damage(pe)
        path = os.path.join(work, name + '.dll')
        pe.write(path)
        start = time.monotonic()
        done = subprocess.run([host, '--probe', probe, path], capture_output=True, text=True, encoding='latin-1',
                              timeout=600)
        seconds = time.monotonic() - start
        lines = done.stderr.splitlines()
        print('%s: %.1f s, status %d: %s' % (name, seconds, done.returncode, done.stderr.strip()))
        if done.returncode != 2 or len(lines) != 1 or not re.search(expected, lines[0]):
            bad.append('%s: expected status 2 and one line matching %r' % (name, expected))
        if seconds > REPORTED_WITHIN:
            bad.append('%s: reported after %.0f s, expected within %d s' % (name, seconds, REPORTED_WITHIN))
    sys.exit('\n'.join(bad) if bad else 0)


if __name__ == '__main__':
    main()
