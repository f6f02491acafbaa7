#!/usr/bin/python3
"""The build function (build/plugin.cmake, lerpwork_add_plugin) refuses
bad arguments when the project is configured, each with one line that names
the option; arguments it takes configure.

  check-plugin-arguments.py ROOT TOOLCHAIN [--cmake-arg ARG]...

Each case is a small project of its own, configured (not built) with the
toolchain of the calling build tree, in one temporary directory. Prints a
line per case; exit status 1 when one went otherwise.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

SOURCE = 'int answer = 42;\n'

# The arguments after SOURCES, and the line the configure must fail with
# (a regular expression), or None when it must configure.
CASES = [
    ('VERSION banana', 'VERSION banana', r'VERSION "banana" is not X\[\.Y\[\.Z\]\]'),
    ('VERSION with no value', 'VERSION', r'VERSION given with no value'),
    ('VERSION before another option', 'VERSION OUTPUT_NAME x', r'VERSION given with no value'),
    ('VERSION of four parts', 'VERSION 1.2.3.4', r'VERSION "1\.2\.3\.4" is not X\[\.Y\[\.Z\]\]'),
    ('VERSION with a blank part', 'VERSION 1..2', r'VERSION "1\.\.2" is not'),
    ('VERSION with a sign', 'VERSION -1', r'VERSION "-1" is not'),
    ('a major version past 16 bits', 'VERSION 65536', r'VERSION 65536: 65536 is above 65535'),
    ('a minor version past 8 bits', 'VERSION 1.256', r'VERSION 1\.256: 256 is above 255'),
    ('a patch version past 8 bits', 'VERSION 1.0.256', r'VERSION 1\.0\.256: 256 is above 255'),
    ('a version of many digits', 'VERSION 1.00000000000000000001',
     r'VERSION 1\.00000000000000000001: 00000000000000000001 is above 255'),
    ('COMPATIBILITY_VERSION banana', 'VERSION 2 COMPATIBILITY_VERSION banana', r'COMPATIBILITY_VERSION "banana" is not'),
    ('compatibility above the version', 'VERSION 1.2 COMPATIBILITY_VERSION 1.10',
     r'COMPATIBILITY_VERSION 1\.10 is above VERSION 1\.2'),
    ('compatibility above the default version', 'COMPATIBILITY_VERSION 2', r'COMPATIBILITY_VERSION 2 is above VERSION 1\.0\.0'),
    ('an install name with a quote', 'INSTALL_NAME "/usr/lib/a\\"b.dylib"', r'INSTALL_NAME holds a quote'),
    ('an install name with a backslash', 'INSTALL_NAME "/usr/lib/a\\\\b.dylib"', r'INSTALL_NAME holds a quote, a backslash'),
    ('an install name with a tab', 'INSTALL_NAME "/usr/lib/a\\tb.dylib"', r'INSTALL_NAME holds .* a control character'),
    ('an install name with a line end', 'INSTALL_NAME "/usr/lib/a\\nb.dylib"', r'INSTALL_NAME holds .* a control character'),
    ('INSTALL_NAME with no value', 'INSTALL_NAME', r'INSTALL_NAME given with no value'),
    ('the largest version', 'VERSION 65535.255.255 COMPATIBILITY_VERSION 0', None),
    ('versions of one and two parts', 'VERSION 3 COMPATIBILITY_VERSION 2.9', None),
    ('an install name with blanks and non-ASCII',
     'INSTALL_NAME "/Library/My Plug-ins/caf\u00e9 (1).dylib" VERSION 2.1 COMPATIBILITY_VERSION 2.1', None),
]

PROJECT = '''cmake_minimum_required(VERSION 3.20)
project(arguments CXX)
include(%s)
lerpwork_add_plugin(probe SOURCES answer.cpp %s)
'''


def configure(root, toolchain, cmake_args, arguments, work):
    """Configures the project of one case in work (the same directories for
    every case: the compilers are found once)."""
    src, build = os.path.join(work, 'src'), os.path.join(work, 'build')
    os.makedirs(src, exist_ok=True)
    with open(os.path.join(src, 'CMakeLists.txt'), 'w', encoding='utf-8') as f:
        f.write(PROJECT % (os.path.join(root, 'build', 'plugin.cmake').replace('\\', '/'), arguments))
    with open(os.path.join(src, 'answer.cpp'), 'w') as f:
        f.write(SOURCE)
    for old in (os.path.join(d, f) for d, _s, files in os.walk(build) for f in files if f.endswith('.install-name.json')):
        os.remove(old)
    return subprocess.run(['cmake', '-S', src, '-B', build, '-G', 'Ninja', '--toolchain', toolchain] + cmake_args,
                          capture_output=True, text=True, encoding='utf-8', errors='replace'), build


def message_lines(output):
    """CMake's error messages, one line each (CMake wraps a message at 80
    columns under `CMake Error ... :`; the wrapped lines are joined)."""
    messages, inside = [], False
    for line in output.splitlines():
        if line.startswith('CMake Error'):
            inside = True
            messages.append('')
        elif inside and line.startswith('  ') and not line.startswith('  Call Stack'):
            messages[-1] = (messages[-1] + ' ' + line.strip()).strip()
        elif inside and line.strip():
            inside = False
    return [m for m in messages if m]


def verdict(done, build, expected):
    output = done.stdout + done.stderr
    if 'Traceback' in output:
        return 'a traceback'
    if expected is None:
        if done.returncode:
            return 'refused: %s' % ' | '.join(message_lines(output))
        record = next((os.path.join(d, f) for d, _s, files in os.walk(build) for f in files
                       if f.endswith('.install-name.json')), None)
        if record:
            with open(record, encoding='utf-8') as f:
                json.load(f)            # a valid document
        return None
    lines = message_lines(output)
    if done.returncode == 0:
        return 'configured'
    if len(lines) != 1 or not re.search(expected, lines[0]):
        return 'expected one line matching %r, got: %s' % (expected, ' | '.join(lines) or output[-400:])
    return None


def main():
    p = argparse.ArgumentParser()
    p.add_argument('root')
    p.add_argument('toolchain')
    p.add_argument('--cmake-arg', action='append', default=[])
    a = p.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory(prefix='plugin-arguments-') as work:
        for name, arguments, expected in CASES:
            done, build = configure(os.path.abspath(a.root), a.toolchain, a.cmake_arg, arguments, work)
            problem = verdict(done, build, expected)
            print('%-6s %s%s' % ('FAILED' if problem else 'ok', name, ': ' + problem if problem else ''))
            failed += bool(problem)
    print('%d cases, %d failed' % (len(CASES), failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
