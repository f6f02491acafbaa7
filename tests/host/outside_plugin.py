#!/usr/bin/python3
"""A plug-in made outside the source tree, as a plug-in author makes one:
the sample copied and renamed, with more functions (texts joined, numbers
made into texts, texts parsed as numbers, texts joined with numbers, 64-bit
integers divided and the results checked, easing curves from the math
library), and a CMakeLists.txt of its own
that includes build/plugin.cmake and calls lerpwork_add_plugin. It is built
with the toolchain of the calling build tree, in each build type (default:
none, as the README's commands configure, and Debug), and each build must
pass every host check against its own lists (--expect) and give the expected
results; with its function list renamed, the row check must say which file it
looked for.

  outside_plugin.py ROOT TOOLCHAIN [--cmake-arg ARG]... [--build-type TYPE]... [--probe PROBE] [--missing-import LINE]

ROOT is this project's source tree. With --missing-import LINE, the build
is configured again with a second plug-in that calls a C function the build
does not provide, whose link must fail with LINE (a regular expression) as a
line of its own, and no Python traceback.

On macOS the deliverable's install name and versions must be the ones the
plug-in's call gives.

The report step (tools/build-report) on the deliverable must pass: the file
check of any plug-in on a DLL or universal file, the host checks against the
plug-in's own lists, and a line of what a machine needs to load it.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

NAME = 'mytools'

# The renaming a plug-in author does: the package name, and with it the
# GUID_<name> namespace, the callback prefix, the list macros and file names.
RENAMES = [('sample', NAME), ('Sample', NAME.capitalize()), ('SAMPLE', NAME.upper())]

# The functions added: they make text, so the plug-in needs the SDK's string
# pool in every build; and they make number texts ("%g" through the C
# library's snprintf) and parse texts (its strtod), which the host calls with
# its arguments (a number, a text, a boolean) and without; and one divides
# 64-bit integers and checks the results, which the host's
# callback-fixed-results check sees as its nil.
EXTRA_ROW = (
    '%(N)s_FUNCTION ( label, "sText", "sLabel", Label,\n'
    '    "Returns the text after the package\'s name; a missing or non-text argument counts as empty." )\n'
    '%(N)s_FUNCTION ( numberText, "nValue", "sText, nLength", Text,\n'
    '    "Returns the text of a number (0.00001 when missing or not a number) and its length." )\n'
    '%(N)s_FUNCTION ( parse, "nIgnored, sText", "bConvertible, nValue", Parsed,\n'
    '    "Parses a text as a number (-2.5e3 led by blanks when missing or not a text): whether it is one, and its value." )\n'
    '%(N)s_FUNCTION ( measure, "nValue", "sText, nLength", Text,\n'
    '    "Joins a text with a number and the number with a text (0.00001 when missing or not a number); the text and its length." )\n'
    '%(N)s_FUNCTION ( checkDivision, "", "nWrongRow", Nil,\n'
    '    "Divides 64-bit integers of a fixed table; returns nil when every result is right, else the first wrong row." )\n'
    '%(N)s_FUNCTION ( ease, "nT", "nElastic, nSine", Eased,\n'
    '    "Returns the elastic and the sine easing curves at nT (0.35 when missing or not a number)." )\n'
    % {'N': NAME.upper()})
# The rows of checkDivision: dividend, divisor, then the quotient and the
# remainder unsigned and signed. The divisor above 2^63 and the operands
# above 32 bits take the helpers' long paths.
DIVISION_ROWS = '''        { 0x0000000000000007ULL, 0x0000000000000002ULL, 0x0000000000000003ULL, 0x0000000000000001ULL, 3LL, 1LL },
        { 0xfffffffffffffff9ULL, 0x0000000000000002ULL, 0x7ffffffffffffffcULL, 0x0000000000000001ULL, -3LL, -1LL },
        { 0x0000000000000007ULL, 0xfffffffffffffffeULL, 0x0000000000000000ULL, 0x0000000000000007ULL, -3LL, 1LL },
        { 0xfffffffffffffff9ULL, 0xfffffffffffffffeULL, 0x0000000000000000ULL, 0xfffffffffffffff9ULL, 3LL, -1LL },
        { 0x123456789abcdef0ULL, 0x0000000000012345ULL, 0x0000100005b00205ULL, 0x000000000000a497ULL, 17592281465349LL, 42135LL },
        { 0xedcba98765432110ULL, 0x0000000000012345ULL, 0x0000d1004a4b1a68ULL, 0x000000000000cb08ULL, -17592281465349LL, -42135LL },
        { 0xfedcba9876543210ULL, 0x8000000000000001ULL, 0x0000000000000001ULL, 0x7edcba987654320fULL, 0LL, -81985529216486896LL },
        { 0xffffffffffffffffULL, 0x0000000000000003ULL, 0x5555555555555555ULL, 0x0000000000000000ULL, 0LL, -1LL },
        { 0x000000e8d4a51000ULL, 0x00000000000003e8ULL, 0x000000003b9aca00ULL, 0x0000000000000000ULL, 1000000000LL, 0LL },
        { 0x7fffffffffffffffULL, 0x0000000100000000ULL, 0x000000007fffffffULL, 0x00000000ffffffffULL, 2147483647LL, 4294967295LL },'''

EXTRA_CALLBACK = '''int S3DX_CDECL Callback_%(n)s_label ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    const S3DX::AIVariable vText = iInCount > 0 && pIn[0].IsString ( ) ? pIn[0] : S3DX::AIVariable ( "" );
    pOut[0] = S3DX::AIVariable::Concat ( S3DX::AIVariable ( "%(n)s: " ), vText );
    return 1;
}

static float NumberArgument ( int iInCount, const S3DX::AIVariable *pIn )
{
    return iInCount > 0 && pIn[0].IsNumber ( ) ? pIn[0].GetNumberValue ( ) : 0.00001f;
}

// A text result and its length, which a host sees as a number.
static int TextAndLength ( const char *pText, S3DX::AIVariable *pOut )
{
    unsigned int n = 0;
    while ( pText[n] ) ++n;
    pOut[0] = S3DX::AIVariable ( pText );
    pOut[1].SetNumberValue ( static_cast<float>( n ) );
    return 2;
}

int S3DX_CDECL Callback_%(n)s_numberText ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    return TextAndLength ( S3DX::AIVariable ( NumberArgument ( iInCount, pIn ) ).GetStringValue ( ), pOut );
}

int S3DX_CDECL Callback_%(n)s_parse ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    const S3DX::AIVariable vText = iInCount > 1 && pIn[1].IsString ( ) ? pIn[1] : S3DX::AIVariable ( "  -2.5e3" );
    pOut[0].SetBooleanValue ( vText.CanConvertToNumber ( ) );
    pOut[1].SetNumberValue ( vText.GetNumberValue ( ) );
    return 2;
}

int S3DX_CDECL Callback_%(n)s_measure ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    const S3DX::AIVariable vNumber ( NumberArgument ( iInCount, pIn ) );
    return TextAndLength ( ( ( S3DX::AIVariable ( "length " ) << vNumber ) << S3DX::AIVariable ( " m" ) ).GetStringValue ( ), pOut );
}

// Divides 64-bit integers, which i386 code does through the compiler's
// helper functions (__udivdi3 and the like; _aulldiv and the like on
// Windows), and returns nil when every quotient and remainder is right, else
// the number of the first wrong row.
int S3DX_CDECL Callback_%(n)s_checkDivision ( int, const S3DX::AIVariable *, S3DX::AIVariable *pOut )
{
    static const struct { unsigned long long n, d, q, r; long long iQ, iR; } aRows[] =
    {
%(rows)s
    };
    // A frame larger than a page, which Windows code enters through the
    // compiler's stack probe (__chkstk).
    volatile char aScratch[3 * 4096];
    aScratch[0] = 0;
    for ( unsigned int i = 0; i < sizeof ( aRows ) / sizeof ( aRows[0] ); ++i )
    {
        // volatile: the compiler must divide at run time, not fold the table.
        volatile unsigned long long n = aRows[i].n, d = aRows[i].d;
        volatile long long iN = ( long long ) aRows[i].n, iD = ( long long ) aRows[i].d;
        if ( n / d != aRows[i].q || n %% d != aRows[i].r || iN / iD != aRows[i].iQ || iN %% iD != aRows[i].iR )
        {
            pOut[0] = S3DX::AIVariable ( i + 1 );
            return 1;
        }
    }
    pOut[0] = S3DX::AIVariable ( );
    return 1;
}

#include <cmath>

// Easing curves, as an animation plug-in computes them: the elastic one
// (from powf and sinf, through <cmath>'s float overloads) and the sine one.
int S3DX_CDECL Callback_%(n)s_ease ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    const float t = iInCount > 0 && pIn[0].IsNumber ( ) ? pIn[0].GetNumberValue ( ) : 0.35f;
    const float c4 = 2.0943951f;
    pOut[0].SetNumberValue ( std::pow ( 2.0f, -10.0f * t ) * std::sin ( ( t * 10.0f - 0.75f ) * c4 ) + 1.0f );
    pOut[1].SetNumberValue ( -( std::cos ( 3.14159265f * t ) - 1.0f ) / 2.0f );
    return 2;
}

#ifdef %(N)s_MISSING_IMPORT
extern "C" long strtol ( const char *, char **, int );
extern "C" S3DX_API long %(n)sParse ( const char *p ) { return strtol ( p, nullptr, 10 ); }
#endif

''' % {'n': NAME, 'N': NAME.upper(), 'rows': DIVISION_ROWS}
TABLE = 'static const S3DX::AIFunctionRecord aMyFunctions'

# What an author's configure gives without a build type, and the unoptimised
# code of Debug, which references more of the run time than optimised code.
DEFAULT_BUILD_TYPES = ['', 'Debug']

CMAKELISTS = '''cmake_minimum_required(VERSION 3.25)
project({name} LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
include({root}/build/plugin.cmake)
lerpwork_add_plugin({name} SOURCES {Name}Plugin.cpp VERSION 2.1.0 COMPATIBILITY_VERSION 2.0.0)
lerpwork_plugin_file(file {name})
file(GENERATE OUTPUT plugin-file.txt CONTENT "${{file}}")
if({NAME}_MISSING_IMPORT)
  lerpwork_add_plugin({name}-missing-import SOURCES {Name}Plugin.cpp)
  target_compile_definitions({name}-missing-import PRIVATE {NAME}_MISSING_IMPORT)
endif()
'''


def rename(text):
    for old, new in RENAMES:
        text = text.replace(old, new)
    return text


def make_source(root, src):
    sample = os.path.join(root, 'tests', 'host', 'sample')
    for f in ('SamplePlugin.cpp', 'sampleFunctions.inc', 'sampleConstants.inc'):
        with open(os.path.join(sample, f), encoding='latin-1') as i, \
                open(os.path.join(src, rename(f)), 'w', encoding='latin-1') as o:
            o.write(rename(i.read()))
    unit = os.path.join(src, NAME.capitalize() + 'Plugin.cpp')
    with open(unit, encoding='latin-1') as f:
        text = f.read()
    if text.count(TABLE) != 1:
        sys.exit('the sample has no single "%s" to put the new callback before' % TABLE)
    with open(unit, 'w', encoding='latin-1') as f:
        f.write(text.replace(TABLE, EXTRA_CALLBACK + TABLE))
    with open(os.path.join(src, NAME + 'Functions.inc'), 'a', encoding='latin-1') as f:
        f.write(EXTRA_ROW)
    with open(os.path.join(src, 'CMakeLists.txt'), 'w') as f:
        f.write(CMAKELISTS.format(name=NAME, Name=NAME.capitalize(), NAME=NAME.upper(), root=root))


def run(command, **kw):
    return subprocess.run(command, capture_output=True, text=True, encoding='latin-1', **kw)


def check_install_name(root, path):
    import macho
    with open(path, 'rb') as f:
        data = f.read()
    want = {'name': '/usr/local/lib/%s.dylib' % NAME, 'current': '2.1.0', 'compatibility': '2.0.0'}
    for label, image in macho.slices(data):
        got = macho.Image(image).install_name
        if got != want:
            sys.exit('slice %s: the install name is %r, expected %r' % (label, got, want))
    print('install name and versions: %s %s, compatibility %s' % (want['name'], want['current'], want['compatibility']))


# What the number and text functions give, by the number of arguments the
# host calls them with (none; or 1.5, "probe", true): (slot, type, value),
# the value None where the host sees no more than the type (a text). The
# easing curves' values are the floats every platform's math library rounds
# to at these arguments (each function's exact result lies at least a fifth
# of an ulp from a rounding boundary).
RESULTS = {
    'numberText': {'0': [(0, 'string', None), (1, 'number', len('1e-05'))],
                   '3': [(0, 'string', None), (1, 'number', len('1.5'))]},
    'parse': {'0': [(0, 'boolean', True), (1, 'number', -2500.0)],
              '3': [(0, 'boolean', False), (1, 'number', 0.0)]},
    'measure': {'0': [(0, 'string', None), (1, 'number', len('length 1e-05 m'))],
                '3': [(0, 'string', None), (1, 'number', len('length 1.5 m'))]},
    'ease': {'0': [(0, 'number', 0.9558058381080627), (1, 'number', 0.2730047404766083)],
             '3': [(0, 'number', 0.999969482421875), (1, 'number', 0.5)]},
}


def check_results(root, probe, src, library):
    """The results the host saw of the number and text functions, in every
    slice, are RESULTS."""
    done = run([sys.executable, os.path.join(root, 'tools', 'lerpwork-host'), '--json', '--expect', src, library]
               + (['--probe', probe] if probe else []))
    try:
        out = json.loads(done.stdout)
    except ValueError:
        sys.exit('lerpwork-host --json gave no JSON:\n%s' % done.stderr)
    for n, view in enumerate(out if isinstance(out, list) else [out]):
        package = next(p for p in view['view']['packages'] if p.get('name') == NAME)
        for function, calls in sorted(RESULTS.items()):
            row = next(f for f in package['functions'] if f.get('name') == function)
            for arguments, want in sorted(calls.items()):
                got = {c['slot']: c['value'] for c in row.get('calls', {}).get(arguments, {}).get('changed', [])}
                for slot, kind, value in want:
                    v = got.get(slot) or {}
                    if v.get('type') != kind or (value is not None and v.get('value') != value):
                        sys.exit('%s (view %d), called with %s arguments: result %d is %s, expected a %s%s'
                                 % (function, n, arguments, slot, v or 'missing', kind,
                                    '' if value is None else ' ' + json.dumps(value)))
    print('the number, text and math functions give the expected results in %d view%s'
          % (n + 1, '' if n == 0 else 's'))


def check_report(root, work, library, probe, lists):
    """The report step on the deliverable, as an author runs it on a build tree."""
    name = os.path.relpath(library, work)
    done = run([os.path.join(root, 'tools', 'build-report'), work, '--deliverable', name, '--expect', lists]
               + (['--probe', probe] if probe else []), cwd=work)
    sys.stdout.write(done.stdout)
    file_check = r'\d+ passed' if library.endswith(('.dll', '.dylib')) else 'none'
    wanted = [r'^%s +.* +[\d,]+ bytes +%s +\d+ passed, 0 failed, 0 crashed' % (re.escape(name), file_check),
              r'^Needs of %s +\S' % re.escape(name), r'^OK: 1 deliverable,']
    missing = [w for w in wanted if not re.search(w, done.stdout, re.M)]
    if done.returncode or missing:
        sys.exit('the report step on %s ended with status %d; no line matches %s\n%s' % (
            name, done.returncode, missing, done.stderr))


def main():
    p = argparse.ArgumentParser()
    p.add_argument('root')
    p.add_argument('toolchain')
    p.add_argument('--cmake-arg', action='append', default=[])
    p.add_argument('--probe')
    p.add_argument('--missing-import')
    p.add_argument('--build-type', action='append',
                   help='a CMAKE_BUILD_TYPE to build and check, "" for none (repeatable; default: none and Debug)')
    a = p.parse_args()
    root = os.path.abspath(a.root)

    work = tempfile.mkdtemp(prefix='outside-plugin-')
    try:
        src = os.path.join(work, 'src')
        os.mkdir(src)
        make_source(root, src)
        host = [sys.executable, os.path.join(root, 'tests', 'host', 'expect.py'), os.path.join(root, 'tools', 'lerpwork-host')]
        host += ['--probe', a.probe] if a.probe else []
        builds = []
        for build_type in a.build_type or DEFAULT_BUILD_TYPES:
            build = os.path.join(work, 'build-' + (build_type or 'default'))
            builds.append(build)
            label = 'build type %s' % (build_type or '(none)')
            for step in (['cmake', '-S', src, '-B', build, '-G', 'Ninja', '--toolchain', a.toolchain]
                         + (['-DCMAKE_BUILD_TYPE=' + build_type] if build_type else []) + a.cmake_arg,
                         ['cmake', '--build', build]):
                done = run(step)
                if done.returncode:
                    sys.exit('%s, %s failed:\n%s%s' % (label, ' '.join(step[:2]), done.stdout, done.stderr))
            with open(os.path.join(build, 'plugin-file.txt')) as f:
                library = f.read()
            done = run(host + ['--expect', src, library, '--all-pass'])
            sys.stdout.write('%s:\n%s' % (label, done.stdout))
            if done.returncode:
                sys.exit('%s, the host checks of %s:\n%s' % (label, os.path.basename(library), done.stderr))
            check_results(root, a.probe, src, library)
        build = builds[0]
        with open(os.path.join(build, 'plugin-file.txt')) as f:
            library = f.read()

        # The report step on the first build (the file checks do not depend on
        # the build type).
        check_report(root, work, library, a.probe, src)

        # A list under another name than <package>Functions.inc: the row check
        # says which file it looked for.
        os.rename(os.path.join(src, NAME + 'Functions.inc'), os.path.join(src, NAME + 'Rows.inc'))
        done = run(host + [
            '--expect', src, library, '--check', 'function-rows',
            '--detail', r'"%s" reports \d+ functions, its list has 0 \(no %sFunctions\.inc under ' % (NAME, NAME)])
        sys.stdout.write(done.stdout)
        if done.returncode:
            sys.exit('with the list renamed:\n%s' % done.stderr)
        os.rename(os.path.join(src, NAME + 'Rows.inc'), os.path.join(src, NAME + 'Functions.inc'))

        if open(library, 'rb').read(4) in (b'\xca\xfe\xba\xbe', b'\xcf\xfa\xed\xfe', b'\xce\xfa\xed\xfe'):
            check_install_name(root, library)

        if a.missing_import:
            done = run(['cmake', '-S', src, '-B', build, '-D%s_MISSING_IMPORT=ON' % NAME.upper()])
            if done.returncode:
                sys.exit('cmake failed:\n%s%s' % (done.stdout, done.stderr))
            done = run(['cmake', '--build', build, '--target', NAME + '-missing-import'])
            output = done.stdout + done.stderr
            if done.returncode == 0 or 'Traceback' in output or not re.search(a.missing_import, output, re.M):
                sys.exit('expected the link of %s-missing-import to fail with a line matching %r and no traceback; got status %d:\n%s'
                         % (NAME, a.missing_import, done.returncode, output))
            print('the missing import: %s' % re.search(a.missing_import, output, re.M).group(0))
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
