#!/usr/bin/python3
"""Runs the value-type driver (tests/value-type/ValueTypeDriver.cpp) in the
Linux builds and in the builds of a deliverable (the Windows one under Wine
against a Lerpwork.dll, the macOS ones in the emulated Mac against a
Lerpwork.dylib, one per slice), and compares the transcripts line by line:
the case tables and every input of the fuzz corpus replayed. Any difference
fails, naming the first differing step, except the texts the run time
defines (the "%g" texts of infinities and NaN), which the driver marks and
this script lists with what each build gives. First it requires each
deliverable's driver to take from the library every member of
S3DX::AIVariable that the library exports (and, on macOS, to define none of
them itself), so that the transcript runs the library's exported code.

Exit status 0 when the outcome is the expected one, 1 otherwise."""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

import time

import macho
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
    driver does not import from it, and how many there are."""
    import pefile
    exports = {s.name.decode() for s in pefile.PE(dll).DIRECTORY_ENTRY_EXPORT.symbols if s.name}
    imports = set()
    for entry in getattr(pefile.PE(driver), 'DIRECTORY_ENTRY_IMPORT', []):
        if entry.dll.decode().lower() == 'lerpwork.dll':
            imports |= {i.name.decode() for i in entry.imports if i.name}
    readable = demangled(n for n in exports if n.startswith('?'))
    public = {n: d for n, d in readable.items() if d.startswith('public: ') and 'S3DX::AIVariable::' in d}
    return sorted(d for n, d in public.items() if n not in imports), len(public)


def itanium_demangled(names):
    """{Mach-O name: demangled C++ name} (the leading underscore dropped)."""
    names = list(names)
    out = subprocess.run(['llvm-cxxfilt-19'], input='\n'.join(n[1:] for n in names),
                         capture_output=True, text=True).stdout.split('\n')
    return dict(zip(names, out))


def unimported_members_macho(driver, library, arch):
    """The member functions of S3DX::AIVariable that the library's slice of
    arch exports and the driver does not bind from it or defines itself, and
    how many there are."""
    with open(library, 'rb') as f:
        lib = next(macho.Image(b) for _, b in macho.slices(f.read()) if macho.Image(b).arch == arch)
    with open(driver, 'rb') as f:
        drv = macho.Image(f.read())
    # Member functions: the pool's variables are reached through GetStringPoolBuffer only.
    members = {n: d for n, d in itanium_demangled(lib.exports()).items()
               if d.startswith('S3DX::AIVariable::') and '(' in d}
    ordinal = next((i + 1 for i, d in enumerate(drv.dylibs) if d['name'] == lib.install_name['name']), None)
    bound = {b.symbol for which in ('bind', 'lazy_bind') for b in drv.binds(which) if b.ordinal == ordinal}
    own = set(drv.exports())
    missing = [d + (' (the driver defines it)' if n in own else '')
               for n, d in members.items() if n not in bound or n in own]
    return sorted(missing), len(members)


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


def run_macos(arch, driver, library, runtime, inputs):
    """The driver of one slice in the emulated Mac, which finds the library
    it imports from in the library's directory (its library path)."""
    return run([sys.executable, '-m', 'emu.mac', '--runtime', runtime,
                '--library-path', os.path.dirname(os.path.abspath(library)), arch, driver] + inputs)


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


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--corpus', help='the fuzz corpus to replay (without it, the case tables only)')
    parser.add_argument('--linux-x64', required=True, help='the linux-x64 build of the driver')
    parser.add_argument('--linux-x86', required=True, help='the linux-x86 build of the driver')
    parser.add_argument('--windows', nargs=2, metavar=('DRIVER', 'DLL'),
                        help='the Windows build of the driver and the Lerpwork.dll it is run against '
                             '(under Wine, in the prefix host/wine.py keeps)')
    parser.add_argument('--macos', nargs=2, action='append', default=[], metavar=('ARCH', 'DRIVER'),
                        help='a macOS slice of the driver (x86_64 or i386), run against --macos-library')
    parser.add_argument('--macos-library', help='the Lerpwork.dylib the macOS drivers import from')
    parser.add_argument('--macos-runtime', help='the emulated Mac\'s stand-in libraries (tools/macos-runtime)')
    parser.add_argument('--expect-difference', metavar='REGEX', dest='expect',
                        help='the comparison must fail and its report match REGEX (a planted fault, caught at its step)')
    args = parser.parse_args()
    if args.macos and not (args.macos_library and args.macos_runtime):
        parser.error('--macos needs --macos-library and --macos-runtime')
    return args


def builds_of(args):
    """[(name, how to run it over the inputs, the import check: (library,
    members()) or None)] of the builds the command line names."""
    builds = [('linux-x64', lambda inputs: run([args.linux_x64] + inputs), None),
              ('linux-x86', lambda inputs: run([args.linux_x86] + inputs), None)]
    if args.windows:
        driver, dll = args.windows
        # Bound now: the macOS loop below reuses the name driver.
        builds.append(('windows-x86', lambda inputs, driver=driver, dll=dll: run_windows(driver, dll, inputs),
                       (dll, lambda driver=driver, dll=dll: unimported_members(driver, dll))))
    for arch, driver in args.macos:
        builds.append(('macos-' + arch,
                       lambda inputs, arch=arch, driver=driver: run_macos(arch, driver, args.macos_library,
                                                                          args.macos_runtime, inputs),
                       (args.macos_library, lambda arch=arch, driver=driver: unimported_members_macho(
                           driver, args.macos_library, arch))))
    return builds


def imports_whole(builds):
    """Whether each build with an import check takes every member of the
    value type that its library exports; prints each build's verdict."""
    for name, _run, check in builds:
        if check is None:
            continue
        library, members = check
        unimported, public = members()
        if unimported:
            print('FAILED: the %s driver does not take these %d of the %d members of S3DX::AIVariable '
                  'that %s exports from it:' % (name, len(unimported), public, os.path.basename(library)))
            for d in unimported:
                print('  ' + d)
            return False
        print('the %s driver takes all %d members of S3DX::AIVariable that %s exports from it'
              % (name, public, os.path.basename(library)))
    return True


def transcripts_of(builds, inputs):
    """[(name, lines)] of every build run over the inputs, or None when one
    stopped before its end (said so)."""
    def timed(run_build):
        started = time.monotonic()
        return run_build(inputs), time.monotonic() - started
    # Side by side: each emulated slice takes most of a core.
    with concurrent.futures.ThreadPoolExecutor() as pool:
        runs = list(pool.map(timed, [run_build for _name, run_build, _check in builds]))
    transcripts = []
    for (name, _run, _check), ((status, out, err), seconds) in zip(builds, runs):
        lines = out.split('\n')
        if lines and lines[-1] == '':
            lines.pop()
        if status != 0 or not lines or lines[-1] != 'end':
            print('FAILED: the %s driver stopped (exit status %d) after %d lines: %s'
                  % (name, status, len(lines), (err.strip().splitlines() or [''])[-1]))
            if lines:
                print('  last line: ' + lines[-1][:300])
            return None
        print('%s: %d lines in %.1f s' % (name, len(lines), seconds))
        transcripts.append((name, lines))
    return transcripts


def verdict(transcripts, expect):
    """The exit status of the comparison, the report printed: 0 when the
    transcripts agree, or with expect, when they differ as it says."""
    report, passed = compare(transcripts)
    print('\n'.join(report))
    if expect is None:
        return 0 if passed else 1
    if not passed and re.search(expect, '\n'.join(report)):
        print('as expected: the comparison fails, matching %r' % expect)
        return 0
    print('FAILED: expected the comparison to fail with a report matching %r' % expect)
    return 1


def main():
    args = arguments()
    missing = [p for p in (args.linux_x64, args.linux_x86) if not os.path.isfile(p)]
    if missing:
        print('FAILED: no Linux build of the driver at %s (build the linux-x64 and linux-x86 presets first; '
              'tools/test-all.sh does)' % ', '.join(missing))
        return 1
    builds = builds_of(args)
    if not imports_whole(builds):
        return 1
    inputs = sorted(os.path.join(os.path.abspath(args.corpus), f) for f in os.listdir(args.corpus)) if args.corpus else []
    transcripts = transcripts_of(builds, inputs)
    if transcripts is None:
        return 1
    if args.corpus:
        print('%d inputs of %s replayed' % (len(inputs), args.corpus))
    return verdict(transcripts, args.expect)

if __name__ == '__main__':
    sys.exit(main())
