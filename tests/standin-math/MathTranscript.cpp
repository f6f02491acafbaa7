// Prints what every math function of MathFunctions.inc gives on a fixed
// list of inputs, one line each: the function, the arguments' bits and the
// result's. Built for macOS (tests/macos) it calls libSystem's functions, in
// the emulated Mac the stand-in's; built for Windows (tests/windows) the
// universal run time's, under Wine; built natively (the linux presets) it
// runs the stand-in's code, Math.h, as the differential test compiles it,
// or, with MATH_TRANSCRIPT_GLIBC, glibc's libm, and then each line also
// gives the exact value rounded to the result's format (from glibc's long
// double function of the family), which judges a result where glibc's own
// is off (compare-math-transcripts.py). The final stage requires the
// slices' transcripts to equal the native stand-in's, and the Windows one to
// lie within each function's bound of glibc's (tests/across).

#if defined ( MATH_TRANSCRIPT_GLIBC )
#include <cmath>
#include <stdio.h>
#define MATH_FUNCTION( name, impl ) ::name
#define MATH_EXACT( family, form ) MATH_EXACT_##form ( family )
#define MATH_EXACT_D1( family ) [ ] ( double x, double ) { return static_cast<double>( std::family ( static_cast<long double>( x ) ) ); }
#define MATH_EXACT_D2( family ) [ ] ( double x, double y ) \
    { return static_cast<double>( std::family ( static_cast<long double>( x ), static_cast<long double>( y ) ) ); }
#define MATH_EXACT_F1( family ) [ ] ( double x, double ) \
    { return static_cast<double>( static_cast<float>( std::family ( static_cast<long double>( x ) ) ) ); }
#define MATH_EXACT_F2( family ) [ ] ( double x, double y ) \
    { return static_cast<double>( static_cast<float>( std::family ( static_cast<long double>( x ), static_cast<long double>( y ) ) ) ); }
#elif defined ( __APPLE__ ) || defined ( _WIN32 )
#include <math.h>
#include <stdio.h>
#define MATH_FUNCTION( name, impl ) ::name
#else
#include <math.h>
#include <stdio.h>
#include "Math.h"
#define MATH_FUNCTION( name, impl ) standin_math::impl
#endif
#ifndef MATH_EXACT
#define MATH_EXACT( family, form ) nullptr
#endif
#if defined ( __APPLE__ )
#define EXPORTED __attribute__ ( ( visibility ( "default" ) ) )
#else
#define EXPORTED
#endif

#include "MathSpecials.h"

namespace
{
    enum Form { D1, D2, F1, F2 };
    typedef double ( *Call ) ( double x, double y );
    struct Row { const char *pName; Form eForm; Call pCall, pExact; };

#define MATH_CALL_D1( name, impl ) [ ] ( double x, double ) { return MATH_FUNCTION ( name, impl ) ( x ); }
#define MATH_CALL_D2( name, impl ) [ ] ( double x, double y ) { return MATH_FUNCTION ( name, impl ) ( x, y ); }
#define MATH_CALL_F1( name, impl ) [ ] ( double x, double ) { return static_cast<double>( MATH_FUNCTION ( name, impl ) ( static_cast<float>( x ) ) ); }
#define MATH_CALL_F2( name, impl ) [ ] ( double x, double y ) \
    { return static_cast<double>( MATH_FUNCTION ( name, impl ) ( static_cast<float>( x ), static_cast<float>( y ) ) ); }
#define STANDIN_MATH( name, impl, form, bound, family ) { #name, form, MATH_CALL_##form ( name, impl ), MATH_EXACT ( family, form ) },
    const Row kRows [ ] = {
#include "MathFunctions.inc"
    };
#undef STANDIN_MATH

    // The random inputs per function after the special ones.
    const int kRandomInputs = 24;

    unsigned long long Bits ( double d ) { return __builtin_bit_cast ( unsigned long long, d ); }
    double FromBits ( unsigned long long u ) { return __builtin_bit_cast ( double, u ); }
    unsigned FloatBits ( double d ) { return __builtin_bit_cast ( unsigned, static_cast<float>( d ) ); }

    // A fixed sequence (splitmix64).
    unsigned long long iState = 0xb7e151628aed2a6bull;
    unsigned long long Next ( )
    {
        unsigned long long z = ( iState += 0x9e3779b97f4a7c15ull );
        z = ( z ^ ( z >> 30 ) ) * 0xbf58476d1ce4e5b9ull;
        z = ( z ^ ( z >> 27 ) ) * 0x94d049bb133111ebull;
        return z ^ ( z >> 31 );
    }

    // Any bits, or a value in a range the functions change most in.
    double AnyInput ( bool bFloat )
    {
        const unsigned long long u = Next ( );
        const double fraction = static_cast<double>( static_cast<long long>( u >> 11 ) ) * 0x1p-53;
        static const double aRanges [ ] = { 1, 4, 30, 760 };
        switch ( u & 7 )
        {
            case 0: return bFloat ? static_cast<double>( __builtin_bit_cast ( float, static_cast<unsigned>( Next ( ) ) ) ) : FromBits ( Next ( ) );
            case 1: case 2: case 3: case 4: { const double r = aRanges[u & 3]; return -r + 2 * r * fraction; }
            default: return 10 * fraction;
        }
    }

    char aLine [ 256 ];

    void Print ( const Row &r, double x, double y )
    {
        const bool bFloat = r.eForm == F1 || r.eForm == F2, bBinary = r.eForm == D2 || r.eForm == F2;
        if ( bFloat ) { x = static_cast<float>( x ); y = static_cast<float>( y ); }
        const double v = r.pCall ( x, y );
        int n;
        if ( bFloat && bBinary )
            n = snprintf ( aLine, sizeof aLine, "%s %08x %08x -> %08x", r.pName, FloatBits ( x ), FloatBits ( y ), FloatBits ( v ) );
        else if ( bFloat )
            n = snprintf ( aLine, sizeof aLine, "%s %08x -> %08x", r.pName, FloatBits ( x ), FloatBits ( v ) );
        else if ( bBinary )
            n = snprintf ( aLine, sizeof aLine, "%s %016llx %016llx -> %016llx", r.pName, Bits ( x ), Bits ( y ), Bits ( v ) );
        else
            n = snprintf ( aLine, sizeof aLine, "%s %016llx -> %016llx", r.pName, Bits ( x ), Bits ( v ) );
        if ( r.pExact && bFloat ) n += snprintf ( aLine + n, sizeof aLine - n, " ~ %08x", FloatBits ( r.pExact ( x, y ) ) );
        else if ( r.pExact ) n += snprintf ( aLine + n, sizeof aLine - n, " ~ %016llx", Bits ( r.pExact ( x, y ) ) );
        snprintf ( aLine + n, sizeof aLine - n, "\n" );
        fputs ( aLine, stdout );
    }
}

extern "C" EXPORTED int main ( )
{
    const int n = sizeof math_cases::kSpecials / sizeof math_cases::kSpecials[0];
    for ( const Row &r : kRows )
    {
        const bool bFloat = r.eForm == F1 || r.eForm == F2;
        for ( int i = 0; i < n; ++i ) Print ( r, math_cases::kSpecials[i], math_cases::kSpecials[( 7 * i + 3 ) % n] );
        for ( int i = 0; i < kRandomInputs; ++i )
        {
            const double x = AnyInput ( bFloat );
            Print ( r, x, AnyInput ( bFloat ) );
        }
    }
    fputs ( "end\n", stdout );
    fflush ( stdout );
    return 0;
}
