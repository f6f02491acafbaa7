#pragma once
// What the differential test of the emulated Mac's math functions compares:
// each row of MathFunctions.inc as the stand-in computes it (Math.h,
// compiled natively) and as glibc's libm does, and the inputs it compares
// them on: a fixed list of special values (every pair of them for the
// functions of two arguments), then fixed-seed inputs of every kind.

#include <cmath>
#include <cstdint>
#include <string>

#include "Math.h"
#include "MathSpecials.h"

namespace math_cases
{
    enum Form { D1, D2, F1, F2 };

    // Both results, the float forms' widened exactly, and the long double
    // value of the function's family at the same argument.
    typedef void ( *Evaluator ) ( double x, double y, double *pMine, double *pTheirs, long double *pExact );

    struct Function { const char *pName; Form eForm; int iBound; bool bFloat; bool bBinary; Evaluator pEvaluate; };

#define MATH_CASE_D1( name, impl, family ) [ ] ( double x, double, double *m, double *t, long double *e ) \
    { *m = standin_math::impl ( x ); *t = ::name ( x ); *e = std::family ( static_cast<long double>( x ) ); }
#define MATH_CASE_D2( name, impl, family ) [ ] ( double x, double y, double *m, double *t, long double *e ) \
    { *m = standin_math::impl ( x, y ); *t = ::name ( x, y ); *e = std::family ( static_cast<long double>( x ), static_cast<long double>( y ) ); }
#define MATH_CASE_F1( name, impl, family ) [ ] ( double x, double, double *m, double *t, long double *e ) \
    { const float f = static_cast<float>( x ); *m = standin_math::impl ( f ); *t = ::name ( f ); *e = std::family ( static_cast<long double>( f ) ); }
#define MATH_CASE_F2( name, impl, family ) [ ] ( double x, double y, double *m, double *t, long double *e ) \
    { \
        const float f = static_cast<float>( x ), g = static_cast<float>( y ); \
        *m = standin_math::impl ( f, g ); *t = ::name ( f, g ); \
        *e = std::family ( static_cast<long double>( f ), static_cast<long double>( g ) ); \
    }
#define STANDIN_MATH( name, impl, form, bound, family ) \
    { #name, form, bound, form == F1 || form == F2, form == D2 || form == F2, MATH_CASE_##form ( name, impl, family ) },
    const Function kFunctions [ ] = {
#include "MathFunctions.inc"
    };
#undef STANDIN_MATH

    // The random inputs compared per function, besides the special values.
    const long long kInputsPerFunction = 100000;

    const long long kApart = 1ll << 62;

    inline uint64_t BitsOf ( double d ) { return __builtin_bit_cast ( uint64_t, d ); }
    inline double OfBits ( uint64_t u ) { return __builtin_bit_cast ( double, u ); }

    // The count of representable values between a and b (of float, when
    // bFloat): 0 for equal numbers (+0 and -0 among them) and for two NaNs;
    // kApart for a NaN against a number.
    inline long long UlpDistance ( double a, double b, bool bFloat )
    {
        if ( a != a || b != b ) return ( a != a ) == ( b != b ) ? 0 : kApart;
        const auto ordered = [ bFloat ] ( double d ) -> long long
        {
            if ( bFloat )
            {
                const uint32_t u = __builtin_bit_cast ( uint32_t, static_cast<float>( d ) );
                return u >> 31 ? -static_cast<long long>( u & 0x7fffffffu ) : static_cast<long long>( u );
            }
            const uint64_t u = BitsOf ( d );
            return u >> 63 ? -static_cast<long long>( u & 0x7fffffffffffffffull ) : static_cast<long long>( u );
        };
        const long long d = ordered ( a ) - ordered ( b );
        return d < 0 ? -d : d;
    }

    inline std::string Hex ( double d ) { char a [ 40 ]; std::snprintf ( a, sizeof a, "%a", d ); return a; }

    // How far v lies from the exact value, in ulps of the result's format
    // at the exact value (fractions of one); 0 for equal infinities or NaNs.
    inline double Error ( double v, long double exact, bool bFloat )
    {
        if ( v != v || exact != exact ) return ( v != v ) == ( exact != exact ) ? 0 : 1e300;
        if ( std::isinf ( exact ) || std::isinf ( v ) ) return v == exact ? 0 : 1e300;
        const int iFraction = bFloat ? 23 : 52, iLeast = bFloat ? -149 : -1074;
        int e = exact == 0 ? iLeast : std::ilogb ( exact ) - iFraction;
        if ( e < iLeast ) e = iLeast;
        return static_cast<double>( std::fabs ( static_cast<long double>( v ) - exact ) / std::ldexp ( 1.0L, e ) );
    }

    // splitmix64: fixed seed, the same inputs on every run and machine.
    struct Random
    {
        uint64_t s = 0x6a09e667f3bcc909ull;
        uint64_t Next ( )
        {
            uint64_t z = ( s += 0x9e3779b97f4a7c15ull );
            z = ( z ^ ( z >> 30 ) ) * 0xbf58476d1ce4e5b9ull;
            z = ( z ^ ( z >> 27 ) ) * 0x94d049bb133111ebull;
            return z ^ ( z >> 31 );
        }
        double Uniform ( double a, double b ) { return a + ( b - a ) * ( static_cast<double>( Next ( ) >> 11 ) * 0x1p-53 ); }
    };

    // An input of a random kind: any bits (NaNs, infinities, subnormals and
    // huge values among them), a random exponent, the ranges where the
    // functions change most, near multiples of pi/2, integers and halves.
    inline double AnyInput ( Random &r, bool bFloat )
    {
        const uint64_t k = r.Next ( ) % 12;
        const double sign = r.Next ( ) & 1 ? -1.0 : 1.0;
        switch ( k )
        {
            case 0: case 1:
                return bFloat ? __builtin_bit_cast ( float, static_cast<uint32_t>( r.Next ( ) ) ) : OfBits ( r.Next ( ) );
            case 2: return sign * std::ldexp ( r.Uniform ( 1, 2 ), static_cast<int>( r.Next ( ) % ( bFloat ? 280 : 2100 ) ) - ( bFloat ? 150 : 1075 ) );
            case 3: return r.Uniform ( -1, 1 );
            case 4: return r.Uniform ( -4, 4 );
            case 5: return r.Uniform ( -30, 30 );
            case 6: return r.Uniform ( -760, 760 );
            case 7: return r.Uniform ( 0, 10 );
            case 8: return sign * ( static_cast<double>( r.Next ( ) % 2000000 ) * 1.5707963267948966 + r.Uniform ( -1e-6, 1e-6 ) );
            case 9: return sign * static_cast<double>( r.Next ( ) % 200 ) * 0.5;
            case 10: return r.Uniform ( 0.9, 1.1 );
            default: return sign * std::ldexp ( r.Uniform ( 1, 2 ), static_cast<int>( r.Next ( ) % 120 ) - 60 );
        }
    }

    // The special values (pairs of them for two arguments), then random ones.
    class Inputs
    {
    public:
        explicit Inputs ( const Function &f ) : m_f ( f ) { }
        bool Next ( double *pX, double *pY )
        {
            const size_t n = sizeof kSpecials / sizeof kSpecials[0];
            const size_t iSpecials = m_f.bBinary ? n * n : n;
            if ( m_i < iSpecials )
            {
                *pX = kSpecials[m_i % n];
                *pY = kSpecials[m_i / n % n];
            }
            else
            {
                *pX = AnyInput ( m_random, m_f.bFloat );
                *pY = AnyInput ( m_random, m_f.bFloat );
            }
            ++m_i;
            return true;
        }
    private:
        const Function &m_f;
        Random m_random;
        size_t m_i = 0;
    };
}
