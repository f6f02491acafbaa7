#!/usr/bin/python3
"""Runs the value-type driver (tests/value-type/ValueTypeDriver.cpp) in the
Linux builds and, under Wine, against a Lerpwork.dll, and compares the
transcripts line by line: the case tables and every input of the fuzz corpus
replayed. Any difference fails, naming the first differing step, except the
texts the run time defines (the "%g" texts of infinities and NaN), which the
driver marks and this script lists with what each build gives. First it
requires the Windows driver to import every public member of S3DX::AIVariable
that the DLL exports, so that the transcript is the DLL's exported code.

Exit status 0 when the outcome is the expected one, 1 otherwise."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import pefile

from host import wine


def demangled(names):
    """Decorated names as llvm-undname writes them ({} for none)."""
    names = list(names)
    if not names:
        return {}
    out = subprocess.run(['llvm-undname-19'] + names, capture_output=True, text=True).stdout.split('\n')
    # For each name: the name itself, its demangled form, a blank line.
    readable, i = {}, 0
    for n in names:
        while i < len(out) and out[i] != n:
            i += 1
        readable[n] = out[i + 1] if i + 1 < len(out) else ''
        i += 1
    return readable


def unimported_members(driver, dll):
    """The public members of S3DX::AIVariable that the DLL exports and the
    driver does not import from it."""
    exports = {s.name.decode() for s in pefile.PE(dll).DIRECTORY_ENTRY_EXPORT.symbols if s.name}
    imports = set()
    for entry in getattr(pefile.PE(driver), 'DIRECTORY_ENTRY_IMPORT', []):
        if entry.dll.decode().lower() == 'lerpwork.dll':
            imports |= {i.name.decode() for i in entry.imports if i.name}
    readable = demangled(n for n in exports if n.startswith('?'))
    public = {n: d for n, d in readable.items() if d.startswith('public: ') and 'S3DX::AIVariable::' in d}
    return sorted(d for n, d in public.items() if n not in imports), len(public)


def run(command, env=None, cwd=None):
    done = subprocess.run(command, capture_output=True, env=env, cwd=cwd, timeout=600)
    return done.returncode, done.stdout.decode('latin-1').replace('\r\n', '\n'), done.stderr.decode('latin-1')


def run_windows(driver, dll, inputs):
    """The driver next to the DLL it imports, under Wine as host/wine.py runs it."""
    with tempfile.TemporaryDirectory() as d:
        shutil.copy(driver, os.path.join(d, 'lerpwork-value-driver.exe'))
        shutil.copy(dll, os.path.join(d, 'Lerpwork.dll'))
        return run(wine.command(os.path.join(d, 'lerpwork-value-driver.exe'), inputs),
                   env=wine.environment(), cwd=d)


def split(line):
    """A line's part that every build must give, and its build's own part."""
    common, _, own = line.partition('\t')
    return common, own[len('rt '):] if own.startswith('rt ') else own


def label(line):
    return line.split(':', 1)[0]


def compare(builds):
    """builds: [(name, lines)]. Returns (report lines, passed)."""
    report = []
    names = [n for n, _ in builds]
    width = max(len(n) for n in names)
    count = max(len(lines) for _, lines in builds)
    own_parts = []
    for i in range(count):
        lines = [lines[i] if i < len(lines) else '(no line: the transcript ends)' for _, lines in builds]
        parts = [split(l) for l in lines]
        if len({p[0] for p in parts}) > 1:
            report.append('FAILED: first difference at step "%s" (line %d):' % (label(lines[0]), i + 1))
            report += ['  %-*s %s' % (width, n, l.replace('\t', ' | ')) for n, l in zip(names, lines)]
            return report, False
        if any(p[1] for p in parts) and len({p[1] for p in parts}) > 1:
            own_parts.append((parts[0][0], [p[1] for p in parts]))

    # The run-time texts, by the bits of the number, grouped by what the builds give.
    texts = {}
    for common, own in own_parts:
        if common.startswith('runtime-text '):
            texts.setdefault(tuple(own), []).append(common.split()[1])
    same = {}
    for line in builds[0][1]:
        common, own = split(line)
        if common.startswith('runtime-text ') and not any(common == c for c, _ in own_parts):
            same.setdefault(own, []).append(common.split()[1])
    report.append('transcripts equal: %d lines in each of %s' % (count, ', '.join(names)))
    report.append('"%g" texts of infinities and NaN, which the run time defines (by the float\'s bits):')
    for own, bits in sorted(texts.items()):
        report.append('  differ: ' + ', '.join('%s %s' % (n, t) for n, t in zip(names, own)) + ': ' + ' '.join(bits))
    for own, bits in sorted(same.items()):
        report.append('  alike:  %s in every build: %s' % (own, ' '.join(bits)))
    steps = [(c, o) for c, o in own_parts if not c.startswith('runtime-text ')]
    report.append('steps that differ only where a run-time text stands (%d):' % len(steps))
    for common, own in steps:
        report.append('  ' + label(common))
        report += ['    %-*s %s' % (width, n, o) for n, o in zip(names, own)]
    return report, True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('driver', help='the Windows build of the driver (lerpwork-value-driver.exe)')
    parser.add_argument('dll', help='the Lerpwork.dll it is run against')
    parser.add_argument('corpus', help='the fuzz corpus to replay')
    parser.add_argument('linux_x64', help='the linux-x64 build of the driver')
    parser.add_argument('linux_x86', help='the linux-x86 build of the driver')
    parser.add_argument('--expect-difference', metavar='REGEX', dest='expect',
                        help='the comparison must fail and its report match REGEX (a planted fault, caught at its step)')
    args = parser.parse_args()
    driver, dll, corpus, linux_x64, linux_x86, expect = (
        args.driver, args.dll, args.corpus, args.linux_x64, args.linux_x86, args.expect)

    missing = [p for p in (linux_x64, linux_x86) if not os.path.isfile(p)]
    if missing:
        print('FAILED: no Linux build of the driver at %s (build the linux-x64 and linux-x86 presets first; '
              'tools/test-all.sh does)' % ', '.join(missing))
        return 1
    unimported, public = unimported_members(driver, dll)
    if unimported:
        print('FAILED: the driver does not import these %d of the %d public members of S3DX::AIVariable '
              'from %s:' % (len(unimported), public, os.path.basename(dll)))
        for d in unimported:
            print('  ' + d)
        return 1
    print('the driver imports all %d public members of S3DX::AIVariable that %s exports'
          % (public, os.path.basename(dll)))

    inputs = sorted(os.path.join(os.path.abspath(corpus), f) for f in os.listdir(corpus))
    builds = []
    for name, command in (('linux-x64', [linux_x64] + inputs), ('linux-x86', [linux_x86] + inputs),
                          ('windows-x86', None)):
        status, out, err = run(command) if command else run_windows(driver, dll, inputs)
        lines = out.split('\n')
        if lines and lines[-1] == '':
            lines.pop()
        if status != 0 or not lines or lines[-1] != 'end':
            print('FAILED: the %s driver stopped (exit status %d) after %d lines: %s'
                  % (name, status, len(lines), (err.strip().splitlines() or [''])[-1]))
            if lines:
                print('  last line: ' + lines[-1][:300])
            return 1
        builds.append((name, lines))
    print('%d inputs of %s replayed' % (len(inputs), corpus))

    report, passed = compare(builds)
    print('\n'.join(report))
    if expect is None:
        return 0 if passed else 1
    if not passed and re.search(expect, '\n'.join(report)):
        print('as expected: the comparison fails, matching %r' % expect)
        return 0
    print('FAILED: expected the comparison to fail with a report matching %r' % expect)
    return 1


if __name__ == '__main__':
    sys.exit(main())
