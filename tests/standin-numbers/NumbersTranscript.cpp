// Prints what strtod and snprintf give on a fixed list of cases, one line
// each. Built for macOS (tests/macos) it runs in the emulated Mac on the
// stand-in libSystem; built natively (linux presets) it runs the same number
// code, Numbers.h, as the differential test compiles it. macos.standin-numbers
// requires the three transcripts (x86_64, i386, native) to be equal: the code
// each slice runs is then the code the differential test compared with glibc.
// The cases are those where a slice's build could part from the native one:
// 64-bit arithmetic on i386, the variable arguments, the widest numbers.

#if defined ( __APPLE__ )
#include <stdio.h>
#include <stdlib.h>
#define EXPORTED __attribute__ ( ( visibility ( "default" ) ) )
#define Snprintf snprintf
#define Strtod strtod
#else
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include "Numbers.h"
#define EXPORTED

namespace
{
    int Snprintf ( char *p, size_t n, const char *pFormat, ... )
    {
        va_list args;
        va_start ( args, pFormat );
        char aReason [ 96 ];
        const int i = standin_numbers::Format ( p, n, pFormat, args, aReason );
        va_end ( args );
        if ( i < 0 ) { std::fputs ( aReason, stderr ); std::fputs ( "\n", stderr ); std::abort ( ); }
        return i;
    }
    double Strtod ( const char *p, char **pEnd ) { return standin_numbers::Strtod ( p, pEnd ); }
}
#endif

namespace
{
    char aLine [ 4096 ];

    void Line ( ) { fputs ( aLine, stdout ); fputs ( "\n", stdout ); }

    unsigned long long Bits ( double d ) { return __builtin_bit_cast ( unsigned long long, d ); }
    double FromBits ( unsigned long long u ) { return __builtin_bit_cast ( double, u ); }

    // A fixed sequence (splitmix64).
    unsigned long long iState = 0x243f6a8885a308d3ull;
    unsigned long long Next ( )
    {
        unsigned long long z = ( iState += 0x9e3779b97f4a7c15ull );
        z = ( z ^ ( z >> 30 ) ) * 0xbf58476d1ce4e5b9ull;
        z = ( z ^ ( z >> 27 ) ) * 0x94d049bb133111ebull;
        return z ^ ( z >> 31 );
    }

    void Parse ( const char *pText )
    {
        char *pEnd;
        const double d = Strtod ( pText, &pEnd );
        const int n = Snprintf ( aLine, sizeof aLine, "strtod %.60s -> %016llx end +%d", pText, Bits ( d ), static_cast<int>( pEnd - pText ) );
        if ( n >= 0 ) Line ( );
    }

    void Format ( const char *pFormat, double v )
    {
        char aOut [ 2048 ];
        const int n = Snprintf ( aOut, sizeof aOut, pFormat, v );
        Snprintf ( aLine, sizeof aLine, "%s %016llx -> %d %s", pFormat, Bits ( v ), n, aOut );
        Line ( );
    }
}

extern "C" EXPORTED int main ( )
{
    static const char *const aTexts [ ] = {
        "0", "-0", "1", "0.1", "  +1.5e-3xyz", "1e", "1e+", "0x", "0x1p", ".e1", "-", "infin", "INFINITY", "-nan(12_ab)", "nan(",
        "2.2250738585072011e-308", "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e400", "1e-400",
        "9007199254740993", "9007199254740993.0000000000000000000000001", "0x1.fffffffffffff8p1023", "0x1.fffffffffffff7ffp1023",
        "0xE190C0000FA60Cp-1078", "0x.8p-1074", "0x1.8p-1074", "123456789012345678901234567890e-40",
    };
    for ( const char *t : aTexts ) Parse ( t );
    // Halfway between 1 and the next double, and a hair above it 800 digits further.
    const char *pHalf = "1.00000000000000011102230246251565404236316680908203125";
    Parse ( pHalf );
    static char aLong [ 900 ];
    int n = 0;
    while ( pHalf[n] ) { aLong[n] = pHalf[n]; ++n; }
    while ( n < 880 ) aLong[n++] = '0';
    aLong[n] = '1';
    Parse ( aLong );
    static const char *const aFormats [ ] = {
        "%e", "%.0e", "%.17e", "%+E", "% .3e", "%-12.4e|", "%012.3e", "%#.0e",
        "%f", "%.0f", "%.17f", "%F", "%+.2f", "%#.0f", "%020.5f", "%-15.3f|",
        "%g", "%.0g", "%.17g", "%G", "%#g", "%#.3g", "% g", "%+015.8g", "%-10g|", "%.12G",
    };
    for ( int i = 0; i < 160; ++i )
    {
        unsigned long long u = Next ( );
        if ( i % 4 == 1 ) u &= 0x800fffffffffffffull;    // subnormal
        if ( i % 4 == 2 ) u = Bits ( static_cast<double>( static_cast<long long>( u >> 40 ) ) / 1024 );
        const double v = FromBits ( u );
        for ( const char *f : aFormats ) Format ( f, v );
        char aText [ 64 ];
        Snprintf ( aText, sizeof aText, "%.17g", v );
        Parse ( aText );
    }
    const double aValues [ ] = { 0.5, 1.5, 2.5, 0.125, 1e23, 1.7976931348623157e308, -0.0, 1e22,
                                 FromBits ( 0x7ff0000000000000ull ), FromBits ( 0xfff8000000000001ull ) };
    for ( double v : aValues )
        for ( const char *f : aFormats ) Format ( f, v );
    // The integer conversions, their sizes and '*'.
    Snprintf ( aLine, sizeof aLine, "%d %i %u %x %X %o|%5d|%-5d|%05d|%+d|% d|%.3d|%#x|%#o|%hhd|%hd|%ld|%lld|%llu|%zu|%c|%10.3s|%*.*f",
               -42, 7, 4000000000u, 0xbeefu, 0xbeefu, 8u, 12, 12, -12, 5, 5, 7, 255u, 8u, 300, 70000, -1234567890l,
               -9000000000000000000ll, 18000000000000000000ull, static_cast<size_t>( 123456 ), 'q', "string", -9, 2, 3.14159 );
    Line ( );
    fputs ( "end\n", stdout );
    fflush ( stdout );
    return 0;
}
