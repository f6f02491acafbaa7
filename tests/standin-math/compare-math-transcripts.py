#!/usr/bin/python3
"""Compares two transcripts of the math functions
(tests/standin-math/MathTranscript.cpp) line by line: the same functions on
the same arguments, each result within that function's bound in ulps of the
reference's (tools/emu/mac/standins/MathFunctions.inc; two NaNs are
equal, and so are +0 and -0), or, where the reference's own result is off,
within the bound of the exact value rounded, which the reference's lines give
after a "~". Prints the largest difference per function.

  compare-math-transcripts.py [--wine] PROGRAM REFERENCE [--expect-difference FUNCTION]

PROGRAM and REFERENCE are transcript programs (REFERENCE native, glibc's
build); with --wine PROGRAM is a Windows program, run under Wine, whose
departures from what C and the Windows run time give (WINE_DEPARTURES)
are set aside and counted; each must still be seen, or the table is stale.
With --expect-difference the comparison must fail, and first at FUNCTION.

Exit status 0 when the outcome is the expected one, 1 otherwise."""

import argparse
import math
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, '..', '..', 'tools', 'emu', 'mac', 'standins', 'MathFunctions.inc')
ROW = re.compile(r'^STANDIN_MATH \( (\w+), \w+, ([DF])[12], (\d+), \w+ \)', re.M)


def argument(bits, is_float):
    return struct.unpack('>f' if is_float else '>d', bytes.fromhex(bits))[0]


# Where Wine's run time (8.0) departs from C and from Windows' own: the
# function, which first arguments, and what Wine gives instead.
WINE_DEPARTURES = [
    ('exp2', lambda x: 512 <= x < 1024, 'Wine gives +inf for 2^x from x = 512 on'),
    ('log2', lambda x: x == 0 and math.copysign(1, x) < 0, 'Wine gives +inf for log2(-0), where C gives -inf'),
    ('log2f', lambda x: x == 0 and math.copysign(1, x) < 0, 'Wine gives +inf for log2f(-0), where C gives -inf'),
]


def departure(call, is_float):
    """The row of WINE_DEPARTURES the call falls under, or None."""
    name, first = call.split()[:2]
    x = argument(first, is_float)
    return next((row for row in WINE_DEPARTURES if row[0] == name and row[1](x)), None)


def bounds():
    """{function: (is float, bound in ulps)} of the table."""
    with open(TABLE) as f:
        return {name: (form == 'F', int(bound)) for name, form, bound in ROW.findall(f.read())}


def ordered(bits, is_float):
    """The value's place among the format's numbers; None for a NaN."""
    width = 32 if is_float else 64
    exponent_all_ones = ((1 << (8 if is_float else 11)) - 1) << (23 if is_float else 52)
    magnitude = bits & ((1 << (width - 1)) - 1)
    if magnitude > exponent_all_ones:
        return None
    return -magnitude if bits >> (width - 1) else magnitude


def distance(a, b, is_float):
    oa, ob = ordered(a, is_float), ordered(b, is_float)
    if oa is None or ob is None:
        return 0 if oa is None and ob is None else float('inf')
    return abs(oa - ob)


def transcript(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=900)
    lines = done.stdout.splitlines()
    if done.returncode != 0 or not lines or lines[-1] != 'end':
        sys.exit('FAILED: %s stopped (exit status %d) after %d lines: %s'
                 % (command[-1], done.returncode, len(lines), (done.stderr.strip().splitlines() or [''])[-1]))
    return lines[:-1]


def compare(lines, reference, table, departures):
    """(largest difference per function, the first line beyond its bound or
    None); departures (None, or a dict) counts the lines set aside by row."""
    if len(lines) != len(reference):
        return {}, 'the transcripts have %d and %d lines' % (len(lines), len(reference))
    largest, first = {}, None
    for mine, theirs in zip(lines, reference):
        (call, result), (call_ref, result_ref) = mine.split(' -> '), theirs.split(' -> ')
        result_ref, _, exact = result_ref.partition(' ~ ')
        name = call.split()[0]
        if call != call_ref or name not in table:
            return largest, 'the transcripts part at %r and %r' % (mine, theirs)
        is_float, bound = table[name]
        row = departures is not None and departure(call, is_float)
        if row:
            departures[row[2]] = departures.get(row[2], 0) + 1
            continue
        d = distance(int(result, 16), int(result_ref, 16), is_float)
        largest[name] = max(largest.get(name, 0), d)
        if d > bound and exact and distance(int(result, 16), int(exact, 16), is_float) <= bound:
            continue
        if d > bound and first is None:
            first = '%s: %s, the reference %s (%s ulp, bound %d)' % (call, result, result_ref, d, bound)
    return largest, first


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--wine', action='store_true', help='run PROGRAM under Wine')
    parser.add_argument('program')
    parser.add_argument('reference')
    parser.add_argument('--expect-difference', metavar='FUNCTION')
    args = parser.parse_args()
    program = [sys.executable, '-m', 'host.wine', args.program] if args.wine else [args.program]
    table = bounds()
    departures = {} if args.wine else None
    largest, first = compare(transcript(program), transcript([args.reference]), table, departures)
    for name, d in largest.items():
        print('%-10s largest difference %s ulp (bound %d)' % (name, d, table[name][1]))
    for _, _, why in WINE_DEPARTURES if args.wine else []:
        print('set aside: %s (%d lines)' % (why, departures.get(why, 0)))
        if not departures.get(why) and not first:
            first = 'no line shows the departure "%s": remove it from WINE_DEPARTURES' % why
    if args.expect_difference:
        if first and first.startswith(args.expect_difference + ' '):
            print('the planted difference was caught: %s' % first)
            return 0
        print('FAILED: expected a difference first in %s, found %s' % (args.expect_difference, first or 'none'))
        return 1
    if first:
        print('FAILED: %s' % first)
        return 1
    print('every result within its bound of the reference')
    return 0


if __name__ == '__main__':
    sys.exit(main())
