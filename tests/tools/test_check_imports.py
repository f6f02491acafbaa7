#!/usr/bin/python3
"""What the Linux link's import check (tools/link/check_imports.py) lets a
plug-in import, read from the cross builds' own lists: each case an imported
name, the width, and the verdict (None: passes; else the reason's text); and
whose is a name a link lacks, a run-time library's or the plug-in's own."""

import sys

from link import check_imports as check, names as link_names

CASES = [
    # C functions: on both cross builds, on one, on neither.
    ('memcpy', True, None),
    ('strtod', True, None),
    ('snprintf', True, None),            # an inline function of the Windows header
    ('stdout', True, None),              # a macro on both
    ('strtol', True, None),
    ('isalpha', False, None),
    ('qsort', True, None),
    ('fwrite', True, None),              # what the compilers put for a fputs of a constant text
    ('puts', False, None),
    ('getenv', True, 'neither provides it'),
    ('stpcpy', True, 'neither provides it'),   # g++ joins strcpy and strlen into it unless told not to
    ('__ctype_b_loc', True, 'the macOS build does not provide it'),   # glibc's inline character classes
    ('lgamma', False, 'neither provides it'),
    ('cbrt', False, None),               # the math functions: on both
    ('sinf', True, None),                # an inline function of the Windows header
    ('_hypot', True, 'the macOS build does not provide it'),   # hypot's name in the Windows run time only
    # What g++ calls in place of functions both provide (sin and cos of one
    # argument) passes as they do.
    ('sincos', True, None),
    ('sincosf', False, None),
    ('memchr', True, None),              # the macOS build's libSystem gained it
    ('vsnprintf', True, None),
    ('dlopen', True, 'the Windows build does not provide it'),
    ('stdin', True, 'the macOS build does not provide it'),
    # The C++ run time under Itanium names, size_t unsigned int on 32-bit Linux.
    ('_Znwm', True, None),
    ('_Znwj', False, None),
    ('_ZdlPvj', False, None),
    ('__cxa_atexit', True, None),
    ('_Unwind_Resume', False, None),
    ('__cxa_throw', True, None),
    ('__cxa_guard_acquire', False, None),
    ('__dynamic_cast', False, None),
    ('_Unwind_Backtrace', True, 'the macOS build does not provide it'),   # the stand-in unwinder has no backtrace
    ('__cxa_call_unexpected', False, 'the macOS build does not provide it'),
    ('_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE7reserveEm', True, 'the macOS build does not provide it'),
    # The compiler's 64-bit division helpers: libgcc links them statically
    # on Linux; macOS provides them.
    ('__udivdi3', False, None),
    # The Linux start files' own weak references.
    ('__gmon_start__', True, None),
    ('_ITM_registerTMCloneTable', False, None),
]


# Whose is a name that no object of a link defines (tools/link/names.py): the
# name as the link step has it, as it shows, and the line of the plug-in's
# own (None: a run-time library's, whose line names the lists).
OWNER_CASES = [
    ('getenv', 'getenv', None),
    ('cbrt', 'cbrt', None),
    ('__cxa_guard_acquire', '__cxa_guard_acquire', None),
    ('_Init_thread_header', '_Init_thread_header', None),       # Windows, one "_" taken off
    ('_Znwm', 'operator new(unsigned long)', None),
    ('void * __cdecl operator new(unsigned int)',) * 2 + (None,),
    ('_ZNSt9exceptionD2Ev', 'std::exception::~exception()', None),
    ('_ZTVN10__cxxabiv117__class_type_infoE', 'vtable for __cxxabiv1::__class_type_info', None),
    ('_Z20Callback_mytools_addiPKN4S3DX10AIVariableEPS0_',
     'Callback_mytools_add(int, S3DX::AIVariable const*, S3DX::AIVariable*)',
     'no object of mytools defines Callback_mytools_add(...); is its source file in SOURCES?'),
    ('int __cdecl Callback_mytools_add(int, class S3DX::AIVariable const *, class S3DX::AIVariable *)',) * 2
    + ('no object of mytools defines Callback_mytools_add(...); is its source file in SOURCES?',),
    ('mytoolsHelper', 'mytoolsHelper', 'no object of mytools defines mytoolsHelper; is its source file in SOURCES?'),
    ('_ZTV5Shape', 'vtable for Shape', 'no object of mytools defines vtable for Shape; is its source file in SOURCES?'),
    ('_ZN4S3DX10AIVariable19GetStringPoolBufferEj', 'S3DX::AIVariable::GetStringPoolBuffer(unsigned int)',
     'no object of mytools defines S3DX::AIVariable::GetStringPoolBuffer(...): the value type\'s string pool, which one '
     'source file of a plug-in that makes text defines with S3DX_AIVARIABLE_DEFINE_STRING_POOL ( Size )'),
]


def main():
    lists = check.provided()
    failed = 0
    for name, is64, want in CASES:
        got = check.refusal(name, is64, lists)
        if got != want:
            failed += 1
            print('%s (%d-bit): expected %r, got %r' % (name, 64 if is64 else 32, want, got))
    for name, shown, want in OWNER_CASES:
        got = None if link_names.is_runtime(name, shown, lists[0] | lists[1]) else link_names.own_symbol_line(shown, 'mytools')
        if got != want:
            failed += 1
            print('%s: expected %r, got %r' % (shown, want, got))
    print('%d cases, %d failed' % (len(CASES) + len(OWNER_CASES), failed))
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
