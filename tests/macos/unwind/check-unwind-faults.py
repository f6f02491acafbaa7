#!/usr/bin/python3
"""Runs each case of the unwinding program (UnwindFaults.cpp) in both slices
of the emulated Mac, on the stand-in libraries of RUNTIME: a throw caught
through a frame whose call-frame information is written by hand must be
caught, and each planted fault must end the program with the message of the
rule the stand-ins enforce against it.

usage: check-unwind-faults.py PROGRAM RUNTIME

Exit status 0 when every case in every slice does what its row says."""

import os
import re
import subprocess
import sys

from macho.image import slices

# case | what it ends with: "output" (status 0, standard output matching)
# or "fault" (a non-zero status, standard error matching).
CASES = [
    ('catches', 'output', r'^caught 3$'),
    ('cfa-expression', 'fault', r'unwinding: a DWARF expression in a frame rule'),
    ('return-column', 'fault', r'unwinding: a CIE names another return-address column'),
    ('unlisted-call', 'fault', r"std::terminate: an exception reached a call that its function's call-site table "
                               r"does not list \(an exception of type Oops\)"),
    ('uncaught', 'fault', r'std::terminate: nothing caught a thrown exception \(an exception of type Oops\)'),
    ('rethrow-outside', 'fault', r'std::terminate: throw; with no exception being handled'),
    ('reentered-static', 'fault', r"__cxa_guard_acquire: a function-local static's initialiser reached the same "
                                  r"static again"),
]


def run(program, runtime, arch, case):
    return subprocess.run([sys.executable, '-m', 'emu.mac', '--runtime', runtime, arch, program, case],
                          capture_output=True, text=True, encoding='latin-1', timeout=600)


def slice_names(path):
    """The architectures of the slices of a universal file, in its order."""
    with open(path, 'rb') as f:
        return [label for label, _blob in slices(f.read())]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, runtime = (os.path.abspath(p) for p in sys.argv[1:])
    failures = 0
    for arch in slice_names(program):
        for case, ending, pattern in CASES:
            done = run(program, runtime, arch, case)
            text = done.stdout if ending == 'output' else done.stderr
            ok = (done.returncode == 0) == (ending == 'output') and re.search(pattern, text, re.M)
            print('%s %s %s: %s' % ('ok    ' if ok else 'FAILED', arch, case, (text.strip().splitlines() or [''])[-1]))
            if not ok:
                failures += 1
                print('  status %d, expected %s matching %r\n  stdout: %s\n  stderr: %s'
                      % (done.returncode, ending, pattern, done.stdout.strip(), done.stderr.strip()))
    print('%d cases in 2 slices, %d failed' % (len(CASES), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
