#!/usr/bin/python3
"""What the Linux link's import check (tools/host/check_imports.py) lets a
plug-in import, read from the cross builds' own lists: each case an imported
name, the width, and the verdict (None: passes; else the reason's text)."""

import sys

from host import check_imports as check

CASES = [
    # C functions: on both cross builds, on one, on neither.
    ('memcpy', True, None),
    ('strtod', True, None),
    ('snprintf', True, None),            # an inline function of the Windows header
    ('stdout', True, None),              # a macro on both
    ('strtol', True, 'neither provides it'),
    ('lgamma', False, 'neither provides it'),
    ('cbrt', False, None),               # the math functions: on both
    ('sinf', True, None),                # an inline function of the Windows header
    ('_hypot', True, 'the macOS build does not provide it'),   # hypot's name in the Windows run time only
    # What g++ calls in place of functions both provide (sin and cos of one
    # argument) passes as they do.
    ('sincos', True, None),
    ('sincosf', False, None),
    ('memchr', True, None),              # the macOS build's libSystem gained it
    ('vsnprintf', True, 'the macOS build does not provide it'),   # libSystem has it, no macOS header declares it
    ('dlopen', True, 'the Windows build does not provide it'),
    ('stdin', True, 'the macOS build does not provide it'),
    # The C++ run time under Itanium names, size_t unsigned int on 32-bit Linux.
    ('_Znwm', True, None),
    ('_Znwj', False, None),
    ('_ZdlPvj', False, None),
    ('__cxa_atexit', True, None),
    ('_Unwind_Resume', False, None),
    ('__cxa_throw', True, 'the macOS build does not provide it'),
    ('__cxa_guard_acquire', False, 'the macOS build does not provide it'),
    ('_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE7reserveEm', True, 'the macOS build does not provide it'),
    # The compiler's 64-bit division helpers: libgcc links them statically
    # on Linux; macOS provides them.
    ('__udivdi3', False, None),
    # The Linux start files' own weak references.
    ('__gmon_start__', True, None),
    ('_ITM_registerTMCloneTable', False, None),
]


def main():
    lists = check.provided()
    failed = 0
    for name, is64, want in CASES:
        got = check.refusal(name, is64, lists)
        if got != want:
            failed += 1
            print('%s (%d-bit): expected %r, got %r' % (name, 64 if is64 else 32, want, got))
    print('%d cases, %d failed' % (len(CASES), failed))
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
