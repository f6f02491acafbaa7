#!/usr/bin/python3
"""Runs a transcript of the stand-in libSystem's code (the number
conversions, tests/standin-numbers/NumbersTranscript.cpp, or the math
functions, tests/standin-math/MathTranscript.cpp) in the emulated Mac, each
slice of its universal file on the stand-in libSystem of RUNTIME, and
natively (the linux-x64 build, the same code compiled by the host's
compiler), and requires the transcripts to be equal.

Exit status 0 when they are, 1 otherwise."""

import argparse
import os
import subprocess
import sys

from macho.image import slices


def slice_names(path):
    """The architectures of the slices of a universal file, in its order."""
    with open(path, 'rb') as f:
        return [label for label, _blob in slices(f.read())]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('program', help='the universal file of the transcript (a dylib exporting main)')
    parser.add_argument('runtime', help='the directory of the universal stand-in libraries')
    parser.add_argument('native', help='the linux-x64 build of the transcript')
    args = parser.parse_args()
    program, runtime, native = (os.path.abspath(p) for p in (args.program, args.runtime, args.native))
    if not os.path.isfile(native):
        print('FAILED: no native build of the transcript at %s (build the linux-x64 preset first; tools/test-all.sh does)'
              % native)
        return 1
    runs = [('native', [native])]
    for arch in slice_names(program):
        runs.append((arch, [sys.executable, '-m', 'emu.mac', '--runtime', runtime, arch, program]))
    transcripts = []
    for name, command in runs:
        done = subprocess.run(command, capture_output=True, text=True, timeout=900)
        lines = done.stdout.splitlines()
        if done.returncode != 0 or not lines or lines[-1] != 'end':
            print('FAILED: the %s transcript stopped (exit status %d) after %d lines: %s'
                  % (name, done.returncode, len(lines), (done.stderr.strip().splitlines() or [''])[-1]))
            return 1
        transcripts.append((name, lines))
    reference = transcripts[0][1]
    for name, lines in transcripts[1:]:
        for i in range(max(len(lines), len(reference))):
            mine = lines[i] if i < len(lines) else '(the transcript ends)'
            native = reference[i] if i < len(reference) else '(the transcript ends)'
            if mine != native:
                print('FAILED: the %s slice differs from the native build at line %d:\n  native  %s\n  %-7s %s'
                      % (name, i + 1, native, name, mine))
                return 1
    print('the transcripts of %s are equal: %d lines each' % (', '.join(n for n, _ in transcripts), len(reference)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
