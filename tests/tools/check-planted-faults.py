#!/usr/bin/python3
"""check-planted-faults.py FIXTURES [DRIVER...]

Every registered check (the registry lerpwork-host --list-checks prints) has
a planted fault that fails exactly it, so that a check which passes
everything cannot go unnoticed:

- a host check (kinds contract and list): a case of the fixture table
  FIXTURES (tests/host/fixtures.cmake) that names it and requires it to
  fail, crash or (help-texts, which only warns) warn;
- a file check: a fault of a file-fault DRIVER (a test script such as
  tests/windows/check-broken-dlls.py) whose planted_checks() names it, as
  --list-checks prints it ("ARCH: " prefix kept). A driver without
  planted_checks() plants nothing.

Prints per kind the checks, those with a planted fault and the planted
faults, then every check without one. Exit status 1 when a check has none
and is not an exception below, or when an exception is no longer one (its
check is gone, or has a planted fault after all); 0 otherwise.
"""

import os
import runpy
import sys

from host import checks

# {check as listed: why no plug-in and no damaged file can make it fail}.
EXCEPTIONS: dict[str, str] = {
    'import-definitions': "it reads the Windows build's own import definitions (build/windows/lib/*.def), never the file",
    'expected-list': "it reads the tool's own list of the DLL's exports, never the file",
    'engine-objects-split': "it reads the SDK's list of engine objects and the build's limit, never the file",
    'ARCH: cpu-type': "a slice of another CPU type fails fat-header or slice-order first, and then its slice's checks"
                      " do not run",
}

# The results of a case that show its check failing at a planted fault.
SEEN_FAILING = ('failed', 'crashed', 'warning')


def _cmake_arguments(text, command):
    """The arguments of the first `command(` ... `)` of a CMake text, quoted
    ones unescaped (\\\\ \\" \\n), comments left out."""
    start = text.index(command + '(') + len(command) + 1
    args, i = [], start
    while True:
        ch = text[i]
        if ch == ')':
            return args
        if ch == '#':
            i = text.index('\n', i)
        elif ch == '"':
            out, i = [], i + 1
            while text[i] != '"':
                if text[i] == '\\':
                    i += 1
                    out.append({'n': '\n', 't': '\t'}.get(text[i], text[i]))
                else:
                    out.append(text[i])
                i += 1
            args.append(''.join(out))
        elif not ch.isspace():
            end = i
            while not text[end].isspace() and text[end] not in '()#"':
                end += 1
            args.append(text[i:end])
            i = end - 1
        i += 1


def host_cases(path):
    """[(case key, check)] of the fixture table's cases that see their check
    failing."""
    with open(path, encoding='utf-8') as f:
        text = f.read()
    rows = _cmake_arguments(text[text.index('set(cases'):], 'set')
    out = []
    for row in rows[1:]:
        key, check, result = row.split('|')[:3]
        if result in SEEN_FAILING:
            out.append((key, check))
    return out


def driver_checks(path):
    """The checks the driver at path plants a fault for (its planted_checks()),
    or None when it does not say."""
    directory = os.path.dirname(os.path.abspath(path))
    if directory not in sys.path:
        sys.path.insert(0, directory)
    name = 'planted_' + os.path.basename(path).replace('-', '_').removesuffix('.py')
    planted = runpy.run_path(path, run_name=name).get('planted_checks')
    return None if planted is None else set(planted())


def main(argv):
    if not argv:
        sys.exit(__doc__)
    registered = checks.names()
    # {check: [where a fault is planted]}
    planted: dict[str, list[str]] = {}
    for key, check in host_cases(argv[0]):
        planted.setdefault(check, []).append('fixture ' + key)
    for driver in argv[1:]:
        found = driver_checks(driver)
        if found is None:
            print('%s: no planted_checks(), so no planted fault counted' % os.path.basename(driver))
        for check in sorted(found or ()):
            planted.setdefault(check, []).append(os.path.basename(driver))

    problems = []
    host_names = {name for name, _d, kind in registered if kind in checks.HOST_KINDS}
    file_names = {name for name, _d, kind in registered if kind in checks.FILE_KINDS}
    for check, where in sorted(planted.items()):
        fixture = any(w.startswith('fixture ') for w in where)
        if check not in (host_names if fixture else file_names):
            problems.append('%s: planted (%s) but no such %s check is registered' % (
                check, ', '.join(where), 'host' if fixture else 'file'))

    print('%-20s %7s %8s %8s' % ('kind', 'checks', 'planted', 'faults'))
    for kind in checks.HOST_KINDS + checks.FILE_KINDS:
        names = [name for name, _d, k in registered if k == kind]
        if not names:
            continue
        source = (lambda w: w.startswith('fixture ')) if kind in checks.HOST_KINDS else (lambda w: not w.startswith('fixture '))
        faults = [[w for w in planted.get(n, []) if source(w)] for n in names]
        print('%-20s %7d %8d %8d' % (kind, len(names), sum(1 for f in faults if f), sum(len(f) for f in faults)))

    missing = []
    for name, _description, kind in registered:
        host = kind in checks.HOST_KINDS
        has = [w for w in planted.get(name, []) if w.startswith('fixture ') == host]
        if name in EXCEPTIONS:
            if has:
                problems.append('%s (%s): an exception, yet it has a planted fault (%s)' % (name, kind, ', '.join(has)))
        elif not has:
            missing.append('%s (%s)' % (name, kind))
    for name in sorted(set(EXCEPTIONS) - {n for n, _d, _k in registered}):
        problems.append('%s: an exception, but no such check is registered' % name)

    for name, reason in sorted(EXCEPTIONS.items()):
        print('exception: %s: %s' % (name, reason))
    if missing:
        print('%d checks without a planted fault:' % len(missing))
        for m in missing:
            print('  ' + m)
    for p in problems:
        print(p)
    return 1 if missing or problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
