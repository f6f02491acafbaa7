#!/usr/bin/python3
"""A plug-in made outside the source tree, as a plug-in author makes one:
the sample copied and renamed, with more functions (texts joined, numbers
made into texts, texts parsed as numbers, texts joined with numbers, 64-bit
integers divided and the results checked, easing curves from the math
library), and a CMakeLists.txt of its own
that includes build/plugin.cmake and calls lerpwork_add_plugin. It is built
with the toolchain of the calling build tree, in each build type (default:
none, as the README's commands configure, Debug and Release), and each build
must pass every host check against its own lists (--expect), give the
expected results and pass the calls file of its C++ rows
(tests/host/outside); with its function list renamed, the row check must say
which file it looked for. The plug-in is C++14, the SDK's minimum.

  outside_plugin.py ROOT TOOLCHAIN [--cmake-arg ARG]... [--build-type TYPE]... [--probe PROBE] [--link-mistakes]

ROOT is this project's source tree. With --link-mistakes, the build is
configured again with a plug-in for each of LINK_MISTAKES (a call of a C
function the build does not provide, a function of the plug-in's own that
no source defines, no GetPlugin), whose link must fail with its line and no Python
traceback.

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

#ifdef %(N)s_LINK_MISTAKE
#include "linkMistake.h"
#endif

''' % {'n': NAME, 'N': NAME.upper(), 'rows': DIVISION_ROWS}
# The functions built on the C library's text, number-text, sorting and
# character-class functions, through the <c...> wrappers: every platform
# must give the results of CALLS. The first text argument is read as "" when
# missing or not a text, a number argument as 0.
LIBRARY_ROW = (
    '%(N)s_FUNCTION ( shout, "sText", "sText", Text,\n'
    '    "Returns the text in capitals (toupper), its letters changed only in ASCII." )\n'
    '%(N)s_FUNCTION ( classes, "sText", "sClasses", Text,\n'
    '    "Returns one letter per byte: u a capital, x a small hex digit, l another small letter, d a digit, s a blank, p punctuation, c another; E where the classes disagree." )\n'
    '%(N)s_FUNCTION ( parseInteger, "sText, nBase", "nValue, nEnd, nUnsigned, nAtoi, nMagnitude", Integer,\n'
    '    "strtol of the text in the base held to 32 bits, where it stopped, strtoul of it cut to 32 bits, atoi, and labs of the first." )\n'
    '%(N)s_FUNCTION ( sortText, "sText", "sSorted, nFound", Text,\n'
    '    "Returns the bytes sorted (qsort), and where bsearch finds m among them (-1: not there)." )\n'
    '%(N)s_FUNCTION ( search, "sText, sPart", "nFound, nFirst, nLast, nSpan, nUntil", Integer,\n'
    '    "strstr, strchr and strrchr of the part\'s first byte (each an offset, -1: none), strspn and strcspn." )\n'
    '%(N)s_FUNCTION ( join, "sA, sB, nCount", "sJoined, nCompare", Text,\n'
    '    "strncpy of count bytes of A, strcat of B, strncat of count bytes of A; and strncmp of A and B over count bytes." )\n'
    % {'N': NAME.upper()})

LIBRARY_CALLBACK = '''#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char *TextArgument ( int iInCount, const S3DX::AIVariable *pIn, int i )
{
    return iInCount > i && pIn[i].IsString ( ) ? pIn[i].GetStringValue ( ) : "";
}

static int IntegerArgument ( int iInCount, const S3DX::AIVariable *pIn, int i )
{
    // A number no int holds (NaN among them) counts as 0: its conversion
    // would be undefined.
    const float f = iInCount > i && pIn[i].IsNumber ( ) ? pIn[i].GetNumberValue ( ) : 0.0f;
    return f > -1e9f && f < 1e9f ? static_cast<int>( f ) : 0;
}

// A pool buffer holding a copy of the text, at most 255 bytes of it.
static char *PoolCopy ( const char *pText )
{
    char *p = S3DX::AIVariable::GetStringPoolBuffer ( 256 );
    std::snprintf ( p, 256, "%%s", pText );
    return p;
}

int S3DX_CDECL Callback_%(n)s_shout ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    char *p = PoolCopy ( TextArgument ( iInCount, pIn, 0 ) );
    for ( char *q = p; *q; ++q ) *q = static_cast<char>( std::toupper ( static_cast<unsigned char>( *q ) ) );
    pOut[0] = S3DX::AIVariable ( p );
    return 1;
}

int S3DX_CDECL Callback_%(n)s_classes ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    char *p = PoolCopy ( TextArgument ( iInCount, pIn, 0 ) );
    for ( char *q = p; *q; ++q )
    {
        const int c = static_cast<unsigned char>( *q );
        *q = !std::isprint ( c ) ? ( std::isspace ( c ) ? 's' : 'c' )
           : std::isalpha ( c ) ? ( std::isupper ( c ) ? 'u' : std::isxdigit ( c ) ? 'x' : std::islower ( c ) ? 'l' : 'E' )
           : std::isalnum ( c ) ? ( std::isdigit ( c ) ? 'd' : 'E' )
           : std::isspace ( c ) ? 's' : std::ispunct ( c ) ? 'p' : 'E';
    }
    pOut[0] = S3DX::AIVariable ( p );
    return 1;
}

int S3DX_CDECL Callback_%(n)s_parseInteger ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    const char *pText = TextArgument ( iInCount, pIn, 0 );
    // strtol and strtoul take the bases 0 and 2 to 36 alone: on any other
    // the Windows run time ends the process (its invalid-parameter handler),
    // so a script's other base gives nil.
    const int iBase = IntegerArgument ( iInCount, pIn, 1 );
    if ( iBase != 0 && ( iBase < 2 || iBase > 36 ) )
    {
        pOut[0].SetNil ( );
        return 1;
    }
    char *pEnd = nullptr;
    const long iValue = std::strtol ( pText, &pEnd, iBase );
    // long is 64 bits wide in the x86_64 slice and on Linux x64: the limits
    // that both widths share.
    const long iShown = iValue > INT_MAX ? INT_MAX : iValue < INT_MIN ? INT_MIN : iValue;
    pOut[0] = S3DX::AIVariable ( static_cast<float>( iShown ) );
    pOut[1] = S3DX::AIVariable ( static_cast<float>( pEnd - pText ) );
    const unsigned long iUnsigned = std::strtoul ( pText, nullptr, iBase );
    pOut[2] = S3DX::AIVariable ( static_cast<float>( static_cast<unsigned int>( iUnsigned ) ) );
    pOut[3] = S3DX::AIVariable ( static_cast<float>( std::atoi ( pText ) ) );
    pOut[4] = S3DX::AIVariable ( static_cast<float>( std::labs ( iShown > -INT_MAX ? iShown : -INT_MAX ) ) );
    return 5;
}

static int CompareBytes ( const void *a, const void *b )
{
    return *static_cast<const unsigned char *>( a ) - *static_cast<const unsigned char *>( b );
}

int S3DX_CDECL Callback_%(n)s_sortText ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    char *p = PoolCopy ( TextArgument ( iInCount, pIn, 0 ) );
    const std::size_t n = std::strlen ( p );
    std::qsort ( p, n, 1, CompareBytes );
    const char cKey = 'm';
    const char *pFound = static_cast<const char *>( std::bsearch ( &cKey, p, n, 1, CompareBytes ) );
    pOut[0] = S3DX::AIVariable ( p );
    pOut[1] = S3DX::AIVariable ( pFound ? static_cast<float>( pFound - p ) : -1.0f );
    return 2;
}

static float Offset ( const char *pFound, const char *pText ) { return pFound ? static_cast<float>( pFound - pText ) : -1.0f; }

int S3DX_CDECL Callback_%(n)s_search ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    const char *pText = TextArgument ( iInCount, pIn, 0 ), *pPart = TextArgument ( iInCount, pIn, 1 );
    pOut[0] = S3DX::AIVariable ( Offset ( std::strstr ( pText, pPart ), pText ) );
    pOut[1] = S3DX::AIVariable ( Offset ( std::strchr ( pText, pPart[0] ), pText ) );
    pOut[2] = S3DX::AIVariable ( Offset ( std::strrchr ( pText, pPart[0] ), pText ) );
    pOut[3] = S3DX::AIVariable ( static_cast<float>( std::strspn ( pText, pPart ) ) );
    pOut[4] = S3DX::AIVariable ( static_cast<float>( std::strcspn ( pText, pPart ) ) );
    return 5;
}

int S3DX_CDECL Callback_%(n)s_join ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    const char *pA = TextArgument ( iInCount, pIn, 0 ), *pB = TextArgument ( iInCount, pIn, 1 );
    int iCount = IntegerArgument ( iInCount, pIn, 2 );
    iCount = iCount < 0 ? 0 : iCount > 60 ? 60 : iCount;
    char *p = S3DX::AIVariable::GetStringPoolBuffer ( 256 );
    std::memset ( p, 0, 256 );
    if ( std::strlen ( pA ) < 60 && std::strlen ( pB ) < 60 )
    {
        std::strncpy ( p, pA, static_cast<std::size_t>( iCount ) );
        std::strcat ( p, pB );
        std::strncat ( p, pA, static_cast<std::size_t>( iCount ) );
    }
    const int iCompare = std::strncmp ( pA, pB, static_cast<std::size_t>( iCount ) );
    pOut[0] = S3DX::AIVariable ( p );
    pOut[1] = S3DX::AIVariable ( static_cast<float>( iCompare ? iCompare / std::abs ( iCompare ) : 0 ) );
    return 2;
}

// Never called: code that the compilers turn into calls of other C
// functions (a fputs of a constant text into fwrite; printf-like folds into
// puts and putchar; copies and fills into memcpy and memset), which each
// platform's link must then provide.
extern "C" S3DX_API void %(n)sWriteLines ( std::FILE *pFile, char *pTo, const char *pFrom, unsigned int n )
{
    std::fputs ( "a line\\n", pFile );
    std::fputs ( "a line\\n", stdout );
    std::fputc ( '\\n', stdout );
    for ( unsigned int i = 0; i < n; ++i ) pTo[i] = pFrom[i];
    for ( unsigned int i = 0; i < n; ++i ) pTo[n + i] = 0;
    std::strcpy ( pTo, "a fixed text" );
}

''' % {'n': NAME}

TABLE = 'static const S3DX::AIFunctionRecord aMyFunctions'

# What the C-library functions must give, alike on every platform and slice
# (lerpwork-host --calls). The texts keep away from where the platforms'
# libraries may part: long's width past 32 bits, atoi past int, an invalid
# base, bsearch among equal items, and a "0x" that no hex digit follows
# (glibc and a Mac parse the "0"; the Windows run time under Wine, nothing).
CALLS = r'''%(n)s.shout("Hello, world 42!") -> "HELLO, WORLD 42!"
%(n)s.shout("caf\xc3\xa9 \x7f~") -> "CAF\xc3\xa9 \x7f~"      # only ASCII has a case
%(n)s.shout() -> ""
%(n)s.classes("Ab9 \t!~\x01\xe9fz") -> "uxdssppccxl"
%(n)s.classes("X-ray_7\x7f\n") -> "uplxlpdcs"
%(n)s.parseInteger("  -42xyz", 10) -> -42, 5, 4294967254, -42, 42
%(n)s.parseInteger("0x1F", 0) -> 31, 4, 31, 0, 31
%(n)s.parseInteger("0x1fg", 16) -> 31, 4, 31, 0, 31
%(n)s.parseInteger("017", 0) -> 15, 3, 15, 17, 15
%(n)s.parseInteger("zZ", 36) -> 1295, 2, 1295, 0, 1295
%(n)s.parseInteger("1010", 2) -> 10, 4, 10, 1010, 10
%(n)s.parseInteger("\t\n 123abc", 10) -> 123, 6, 123, 123, 123
%(n)s.parseInteger("-2147483648", 10) -> -2147483648, 11, 2147483648, -2147483648, 2147483647
%(n)s.parseInteger("-", 10) -> 0, 0, 0, 0, 0              # nothing parsed: the end is the text
%(n)s.parseInteger("17", 1) -> nil                      # a base strtol does not take
%(n)s.sortText("Zebra 42") -> " 24Zaber", -1
%(n)s.sortText("mango") -> "agmno", 2
%(n)s.sortText() -> "", -1
%(n)s.search("banana", "an") -> 1, 1, 5, 0, 1
%(n)s.search("banana", "nab") -> -1, 2, 4, 6, 0
%(n)s.search("banana", "") -> 0, 6, 6, 0, 6                # a search for the NUL finds the end
%(n)s.search("", "x") -> -1, -1, -1, 0, 0
%(n)s.join("abc", "XY", 2) -> "abXYab", 1
%(n)s.join("abc", "abd", 2) -> "ababdab", 0
%(n)s.join("abc", "abd", 3) -> "abcabdabc", -1
%(n)s.join("ab", "", 5) -> "abab", 1
''' % {'n': NAME}

# What an author's configure gives without a build type, the unoptimised
# code of Debug, which references more of the run time than optimised code,
# and Release, where the compilers put other C functions for some calls and
# whose inlining and frame layout the unwinding of the C++ rows must survive.
DEFAULT_BUILD_TYPES = ['', 'Debug', 'Release']

# The link mistakes an author makes: each is a plug-in of its own, the
# sample's source with the code that makes the mistake; its link must fail,
# on every platform, with the line (a regular expression) and no traceback.
LINK_MISTAKES = [
    ('runtime-function', 'extern "C" char *getenv ( const char * ); '
     'extern "C" S3DX_API char *%(n)sHome ( ) { return getenv ( "HOME" ); }',
     r'^undefined symbol getenv: no object defines it, and the .* build imports only the functions .*listed in .+$'),
    ('own-function', 'int S3DX_CDECL Callback_%(n)s_forgotten ( int, const S3DX::AIVariable *, S3DX::AIVariable * ); '
     'extern "C" S3DX_API void *%(n)sForgotten ( ) { return reinterpret_cast<void *>( Callback_%(n)s_forgotten ); }',
     r'^no object of %(n)s-own-function defines Callback_%(n)s_forgotten\(\.\.\.\); is its source file in SOURCES\?$'),
    # The entry point misspelt where it is defined: nothing exports GetPlugin.
    ('no-entry-point', '#define GetPlugin GetPlugins',
     r'^no object of %(n)s-no-entry-point defines GetPlugin, the function a host looks up first \(sdk/S3DXPlugin\.h\); '
     r'is its source file in SOURCES\?$'),
]

CMAKELISTS = '''cmake_minimum_required(VERSION 3.25)
project({name} LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 14)
include({root}/build/plugin.cmake)
lerpwork_add_plugin({name} SOURCES {Name}Plugin.cpp VERSION 2.1.0 COMPATIBILITY_VERSION 2.0.0)
lerpwork_plugin_file(file {name})
file(GENERATE OUTPUT plugin-file.txt CONTENT "${{file}}")
foreach(case IN LISTS {NAME}_LINK_MISTAKES)
  lerpwork_add_plugin({name}-${{case}} SOURCES {Name}Plugin.cpp)
  target_compile_definitions({name}-${{case}} PRIVATE {NAME}_LINK_MISTAKE)
  target_include_directories({name}-${{case}} PRIVATE mistakes/${{case}})
endforeach()
'''


def rename(text):
    for old, new in RENAMES:
        text = text.replace(old, new)
    return text


# The C++ rows (tests/host/outside/): their callbacks go ahead of the
# function table, their rows into the list, and every build must give the
# results of their calls file.
CXX = os.path.join('tests', 'host', 'outside')
CXX_CALLS = 'cxx.calls'


def read(root, *path):
    with open(os.path.join(root, *path), encoding='latin-1') as f:
        return f.read()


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
        f.write(text.replace(TABLE, EXTRA_CALLBACK + LIBRARY_CALLBACK + read(root, CXX, 'cxx_callbacks.inc') + TABLE))
    with open(os.path.join(src, NAME + 'Functions.inc'), 'a', encoding='latin-1') as f:
        f.write(EXTRA_ROW + LIBRARY_ROW + read(root, CXX, 'cxx_rows.inc'))
    shutil.copy(os.path.join(root, CXX, CXX_CALLS), src)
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


def check_calls(root, probe, src, library, label):
    """The C-library functions give CALLS, and the C++ rows their calls file, in every slice."""
    path = os.path.join(src, NAME + '.calls')
    with open(path, 'w', encoding='latin-1') as f:
        f.write(CALLS)
    for calls in (path, os.path.join(src, CXX_CALLS)):
        done = run([sys.executable, os.path.join(root, 'tools', 'lerpwork-host'), '--calls', calls, library]
                   + (['--probe', probe] if probe else []))
        sys.stdout.write(done.stdout)
        if done.returncode:
            sys.exit('%s, lerpwork-host --calls %s:\n%s%s' % (label, os.path.basename(calls), done.stdout, done.stderr))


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


def check_link_mistakes(src, build):
    """Each of LINK_MISTAKES fails its link with its line."""
    for case, code, _ in LINK_MISTAKES:
        os.makedirs(os.path.join(src, 'mistakes', case), exist_ok=True)
        with open(os.path.join(src, 'mistakes', case, 'linkMistake.h'), 'w') as f:
            f.write(code % {'n': NAME} + '\n')
    done = run(['cmake', '-S', src, '-B', build,
                '-D%s_LINK_MISTAKES=%s' % (NAME.upper(), ';'.join(case for case, _, _ in LINK_MISTAKES))])
    if done.returncode:
        sys.exit('cmake failed:\n%s%s' % (done.stdout, done.stderr))
    for case, _, line in LINK_MISTAKES:
        line = line % {'n': NAME}
        done = run(['cmake', '--build', build, '--target', '%s-%s' % (NAME, case)])
        output = done.stdout + done.stderr
        found = re.search(line, output, re.M)
        if done.returncode == 0 or 'Traceback' in output or not found:
            sys.exit('expected the link of %s-%s to fail with a line matching %r and no traceback; got status %d:\n%s'
                     % (NAME, case, line, done.returncode, output))
        print('link mistake %s: %s' % (case, found.group(0)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument('root')
    p.add_argument('toolchain')
    p.add_argument('--cmake-arg', action='append', default=[])
    p.add_argument('--probe')
    p.add_argument('--link-mistakes', action='store_true')
    p.add_argument('--build-type', action='append',
                   help='a CMAKE_BUILD_TYPE to build and check, "" for none (repeatable; default: none, Debug and Release)')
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
            check_calls(root, a.probe, src, library, label)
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

        if a.link_mistakes:
            check_link_mistakes(src, build)
    finally:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
