#pragma once
// The math functions of the stand-in libSystem (System.cpp): sin, cos, tan,
// their inverses, the hyperbolic functions, exp, exp2, log, log2, log10,
// pow, sqrt, cbrt and hypot computed in double-double arithmetic (about 104
// bits) and rounded once, so that each result is within a hair of the
// correctly rounded one, as a Mac's libm gives; floor, ceil, round, trunc,
// fmod, fabs, copysign, fmin and fmax exactly, on the bits. The float forms
// round the same double-double result to float. sin, cos and tan reduce
// their argument exactly (Payne and Hanek: the bits of 2/pi that the
// argument's exponent selects, multiplied out in integers), whatever its size.
//
// Freestanding: no library call. Every operation must round to double as it
// goes (SSE2 arithmetic, never the x87's wider registers, and no fused
// multiply-add), which the exact sums and products of double-double need.
// Everything lies in an unnamed namespace, so the file compiles into
// System.cpp without exporting anything and natively into the differential
// test (tests/standin-math/), which compares it with glibc's libm.
//
// STANDIN_MATH_PLANTED plants a fault for the test that must catch it:
// 1, sinf reduces its argument with a float pi/2 instead of exactly.

#if defined ( __i386__ ) && !defined ( __SSE2_MATH__ )
#error "Math.h needs SSE2 arithmetic (-msse2 -mfpmath=sse): double-double breaks in the x87's wider registers"
#endif
#if defined ( __clang__ )
#pragma clang fp contract ( off )
#endif

#ifndef STANDIN_MATH_PLANTED
#define STANDIN_MATH_PLANTED 0
#endif

namespace
{
namespace standin_math
{
    typedef unsigned long long U64;

    inline U64 Bits ( double d ) { return __builtin_bit_cast ( U64, d ); }
    inline double FromBits ( U64 u ) { return __builtin_bit_cast ( double, u ); }
    inline unsigned FloatBits ( float f ) { return __builtin_bit_cast ( unsigned, f ); }
    inline float FloatFromBits ( unsigned u ) { return __builtin_bit_cast ( float, u ); }

    inline bool IsNan ( double d ) { return ( Bits ( d ) & 0x7fffffffffffffffull ) > 0x7ff0000000000000ull; }
    inline bool IsInf ( double d ) { return ( Bits ( d ) & 0x7fffffffffffffffull ) == 0x7ff0000000000000ull; }
    inline double Abs ( double d ) { return FromBits ( Bits ( d ) & 0x7fffffffffffffffull ); }
    inline bool SignBit ( double d ) { return Bits ( d ) >> 63; }
    inline double WithSign ( double d, bool bNegative ) { return bNegative ? -Abs ( d ) : Abs ( d ); }
    // 2^n for -1022 <= n <= 1023.
    inline double Pow2 ( int n ) { return FromBits ( static_cast<U64>( n + 1023 ) << 52 ); }
    // x * 2^n, rounded once.
    inline double Scale ( double x, int n )
    {
        while ( n > 1000 ) { x *= Pow2 ( 1000 ); n -= 1000; }
        if ( n < -1000 )
        {
            // Bring x down to the normal range's edge exactly, then round once.
            while ( n < -1600 ) { x *= Pow2 ( -600 ); n += 600; }
            if ( n < -1000 ) { x *= Pow2 ( n + 600 ); return x * Pow2 ( -600 ); }
        }
        return x * Pow2 ( n );
    }
    const double kNan = __builtin_nan ( "" );
    const double kInf = __builtin_inf ( );

    inline double Sqrt ( double d ) { double r; __asm__ ( "sqrtsd %1, %0" : "=x" ( r ) : "x" ( d ) ); return r; }
    inline float SqrtF ( float f ) { float r; __asm__ ( "sqrtss %1, %0" : "=x" ( r ) : "x" ( f ) ); return r; }

    // -----------------------------------------------------------------------
    // Double-double: the unevaluated sum hi + lo, |lo| at most half an ulp
    // of hi, so that hi is the value rounded to double.

    struct DD { double hi, lo; };

    inline DD TwoSum ( double a, double b )
    {
        const double s = a + b, bb = s - a;
        return { s, ( a - ( s - bb ) ) + ( b - bb ) };
    }
    inline DD FastTwoSum ( double a, double b ) { const double s = a + b; return { s, b - ( s - a ) }; }
    // a = hi + lo with 26 bits each, for |a| <= 2^995 (2^27 a must not overflow).
    inline DD Split ( double a )
    {
        const double c = 134217729.0 * a, hi = c - ( c - a );
        return { hi, a - hi };
    }
    // a b = hi + lo exactly (unless lo underflows); an infinite or NaN
    // product has no rest.
    inline DD TwoProd ( double a, double b )
    {
        const double p = a * b;
        if ( IsInf ( p ) || IsNan ( p ) ) return { p, 0.0 };
        if ( Abs ( a ) > 0x1p995 ) { const DD r = TwoProd ( a * 0x1p-60, b ); return { r.hi * 0x1p60, r.lo * 0x1p60 }; }
        if ( Abs ( b ) > 0x1p995 ) return TwoProd ( b, a );
        const DD x = Split ( a ), y = Split ( b );
        return { p, ( ( x.hi * y.hi - p ) + x.hi * y.lo + x.lo * y.hi ) + x.lo * y.lo };
    }
    inline DD Make ( double d ) { return { d, 0.0 }; }
    inline DD Neg ( DD a ) { return { -a.hi, -a.lo }; }
    inline DD Add ( DD a, DD b )
    {
        DD s = TwoSum ( a.hi, b.hi );
        const DD t = TwoSum ( a.lo, b.lo );
        s.lo += t.hi;
        s = FastTwoSum ( s.hi, s.lo );
        s.lo += t.lo;
        return FastTwoSum ( s.hi, s.lo );
    }
    inline DD Sub ( DD a, DD b ) { return Add ( a, Neg ( b ) ); }
    inline DD Mul ( DD a, DD b )
    {
        DD p = TwoProd ( a.hi, b.hi );
        p.lo += a.hi * b.lo + a.lo * b.hi;
        return FastTwoSum ( p.hi, p.lo );
    }
    inline DD MulD ( DD a, double b ) { return Mul ( a, Make ( b ) ); }
    inline DD Div ( DD a, DD b )
    {
        const double q1 = a.hi / b.hi;
        DD r = Sub ( a, MulD ( b, q1 ) );
        const double q2 = r.hi / b.hi;
        r = Sub ( r, MulD ( b, q2 ) );
        const double q3 = r.hi / b.hi;
        return Add ( FastTwoSum ( q1, q2 ), Make ( q3 ) );
    }
    inline DD DivD ( DD a, double b ) { return Div ( a, Make ( b ) ); }
    inline DD ScaleDD ( DD a, int n ) { const double p = Pow2 ( n ); return { a.hi * p, a.lo * p }; }
    inline DD SqrtDD ( DD a )
    {
        if ( a.hi <= 0 ) return Make ( a.hi == 0 ? 0.0 : kNan );
        const double s = Sqrt ( a.hi );
        const double e = Sub ( a, TwoProd ( s, s ) ).hi / ( 2 * s );
        return FastTwoSum ( s, e );
    }

    // a rounded to float once: hi rounded, unless hi lies halfway between
    // two floats, where lo's sign decides.
    inline float ToFloat ( DD a )
    {
        const float f = static_cast<float>( a.hi );
        const double d = f;
        if ( a.lo == 0 || d == a.hi || IsInf ( d ) || IsNan ( d ) ) return f;
        const unsigned u = FloatBits ( f );
        const bool bAway = ( a.hi > d ) == ( f > 0 || ( f == 0 && a.hi > 0 ) );
        const float g = f == 0 ? FloatFromBits ( ( a.hi < 0 ? 0x80000000u : 0 ) | 1u ) : FloatFromBits ( bAway ? u + 1 : u - 1 );
        if ( ( static_cast<double>( g ) + d ) * 0.5 != a.hi ) return f;
        return ( a.lo > 0 ) == ( static_cast<double>( g ) > d ) ? g : f;
    }

    // Generated by tests/standin-math/math_constants.py.
    const DD kPiOver2 = { 0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54 };
    const DD kPi = { 0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53 };
    const DD kLn2 = { 0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56 };
    const DD kInvLn2 = { 0x1.71547652b82fep+0, 0x1.777d0ffda0d24p-56 };
    const DD kInvLn10 = { 0x1.bcb7b1526e50ep-2, 0x1.95355baaafad3p-57 };
    // 2/pi = 0.w0 w1 w2 ... in 32-bit words.
    const unsigned kTwoOverPi [ 40 ] = {
        0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041,
        0xfe5163ab, 0xdebbc561, 0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c,
        0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484, 0xe99c7026, 0xb45f7e41,
        0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
        0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d,
        0x7527bac7, 0xebe5f17b, 0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08,
        0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d,
    };

    // -----------------------------------------------------------------------
    // The exact functions, on the bits of either width: T the floating type,
    // B its bits, kFraction the count of its fraction bits.

    template<typename T> struct Format;
    template<> struct Format<double> { typedef U64 B; static const int kFraction = 52, kBias = 1023; };
    template<> struct Format<float> { typedef unsigned B; static const int kFraction = 23, kBias = 127; };

    template<typename T> typename Format<T>::B BitsOf ( T v ) { return __builtin_bit_cast ( typename Format<T>::B, v ); }
    template<typename T> T OfBits ( typename Format<T>::B b ) { return __builtin_bit_cast ( T, b ); }

    enum Rounding { kTowardZero, kDown, kUp, kNearestAway };

    // v rounded to an integer in the given direction.
    template<typename T> T ToInteger ( T v, Rounding eRounding )
    {
        typedef typename Format<T>::B B;
        const int kFraction = Format<T>::kFraction;
        const B u = BitsOf ( v );
        const B sign = u & ( B ( 1 ) << ( 8 * sizeof ( B ) - 1 ) );
        const int e = static_cast<int>( ( u & ~sign ) >> kFraction ) - Format<T>::kBias;
        if ( e >= kFraction ) return v;                       // an integer, an infinity or a NaN
        if ( e < 0 )
        {
            if ( ( u & ~sign ) == 0 ) return v;
            const T one = OfBits<T>( sign | ( static_cast<B>( Format<T>::kBias ) << kFraction ) );
            switch ( eRounding )
            {
                case kDown: return sign ? one : OfBits<T>( 0 );
                case kUp: return sign ? OfBits<T>( sign ) : one;
                case kNearestAway: return e == -1 ? one : OfBits<T>( sign );
                default: return OfBits<T>( sign );
            }
        }
        const B fraction = ( B ( 1 ) << ( kFraction - e ) ) - 1;
        if ( ( u & fraction ) == 0 ) return v;
        B r = u;
        if ( eRounding == kNearestAway ) r += B ( 1 ) << ( kFraction - e - 1 );
        else if ( ( eRounding == kDown && sign ) || ( eRounding == kUp && !sign ) ) r += fraction + 1;
        return OfBits<T>( r & ~fraction );
    }

    template<typename T> T AbsOf ( T v ) { return OfBits<T>( BitsOf ( v ) & ( ~typename Format<T>::B ( 0 ) >> 1 ) ); }
    template<typename T> T CopySign ( T v, T s )
    {
        typedef typename Format<T>::B B;
        const B kSign = B ( 1 ) << ( 8 * sizeof ( B ) - 1 );
        return OfBits<T>( ( BitsOf ( v ) & ~kSign ) | ( BitsOf ( s ) & kSign ) );
    }
    template<typename T> bool IsSignalling ( T v )
    {
        typedef typename Format<T>::B B;
        const B u = BitsOf ( v ) & ( ~B ( 0 ) >> 1 ), kQuiet = B ( 1 ) << ( Format<T>::kFraction - 1 );
        return v != v && !( u & kQuiet );
    }
    // The smaller (bMax false) or larger of two numbers: a NaN when both
    // are or either is a signalling one, -0 below +0.
    template<typename T> T MinMax ( T a, T b, bool bMax )
    {
        if ( IsSignalling ( a ) || IsSignalling ( b ) ) return a + b;
        if ( a != a ) return b;
        if ( b != b ) return a;
        if ( a == b ) return ( BitsOf ( a ) >> ( 8 * sizeof ( T ) - 1 ) ) != bMax ? a : b;
        return ( a < b ) != bMax ? a : b;
    }

    inline double Floor ( double x ) { return ToInteger ( x, kDown ); }

    // x - n y exactly, n the quotient truncated, with x's sign: the
    // remainder of the two significands by long division, one bit a step.
    inline double Fmod ( double x, double y )
    {
        if ( IsNan ( x ) || IsNan ( y ) || IsInf ( x ) || y == 0 ) return kNan;
        const double ax = Abs ( x ), ay = Abs ( y );
        if ( ax < ay || IsInf ( y ) ) return x;
        const auto unpack = [ ] ( double d, int *pE )
        {
            // The significand with its top bit at bit 52, subnormals too.
            const U64 u = Bits ( d );
            const int e = static_cast<int>( u >> 52 );
            U64 m = ( u & 0x000fffffffffffffull ) | ( e ? 0x0010000000000000ull : 0 );
            *pE = e ? e : 1;
            while ( m < 0x0010000000000000ull ) { m <<= 1; --*pE; }
            return m;
        };
        int ex, ey;
        U64 r = unpack ( ax, &ex );
        const U64 my = unpack ( ay, &ey );
        for ( int i = ex - ey; i > 0; --i )
        {
            if ( r >= my ) r -= my;
            r <<= 1;
        }
        if ( r >= my ) r -= my;
        if ( r == 0 ) return WithSign ( 0.0, SignBit ( x ) );
        // r 2^(ey - 1075), r < 2^53: exact, normal or subnormal.
        return WithSign ( Scale ( static_cast<double>( r ), ey - 1075 ), SignBit ( x ) );
    }

    // -----------------------------------------------------------------------
    // The cores: e^x, log x, sin and cos of a reduced argument, atan, on
    // double-double values.

    // e^z = m * 2^k, m near 1: z = k ln2 + r, |r| <= ln2/2, e^r from the
    // series of e^(r/256) - 1, squared eight times. |z| must be below 2^20.
    struct Scaled { DD m; int k; };
    inline Scaled ExpDD ( DD z )
    {
        const double fk = Floor ( z.hi * kInvLn2.hi + 0.5 );
        const DD r = ScaleDD ( Sub ( z, MulD ( kLn2, fk ) ), -8 );
        DD p = Make ( 1.0 );
        for ( int n = 11; n >= 1; --n ) p = Add ( Make ( 1.0 ), DivD ( Mul ( p, r ), n ) );
        DD e = Sub ( p, Make ( 1.0 ) );
        for ( int i = 0; i < 8; ++i ) e = Add ( ScaleDD ( e, 1 ), Mul ( e, e ) );
        return { Add ( Make ( 1.0 ), e ), static_cast<int>( fk ) };
    }

    // The double nearest m * 2^k.
    inline double Round ( Scaled s ) { return Scale ( s.m.hi, s.k ); }

    // log x for a positive finite x: x = 2^e * m, sqrt(1/2) <= m < sqrt(2),
    // log m = 2 atanh s with s = (m - 1) / (m + 1), |s| < 0.172.
    inline DD LogDD ( double x )
    {
        int e = 0;
        if ( x < 0x1p-1022 ) { x *= 0x1p64; e = -64; }
        const U64 u = Bits ( x );
        e += static_cast<int>( u >> 52 ) - 1023;
        double m = FromBits ( ( u & 0x000fffffffffffffull ) | 0x3ff0000000000000ull );
        if ( m > 1.4142135623730951 ) { m *= 0.5; ++e; }
        const DD s = Div ( Make ( m - 1.0 ), TwoSum ( m, 1.0 ) );
        const DD s2 = Mul ( s, s );
        DD p = DivD ( Make ( 1.0 ), 45 );
        for ( int n = 43; n >= 1; n -= 2 ) p = Add ( DivD ( Make ( 1.0 ), n ), Mul ( p, s2 ) );
        return Add ( MulD ( kLn2, e ), ScaleDD ( Mul ( s, p ), 1 ) );
    }

    // sin r and cos r for |r| <= pi/4 (a hair more), by their series.
    inline DD SinSeries ( DD r )
    {
        const DD r2 = Mul ( r, r );
        DD p = Make ( 1.0 );
        for ( int n = 30; n >= 2; n -= 2 ) p = Sub ( Make ( 1.0 ), DivD ( Mul ( p, r2 ), n * ( n + 1.0 ) ) );
        return Mul ( r, p );
    }
    inline DD CosSeries ( DD r )
    {
        const DD r2 = Mul ( r, r );
        DD p = Make ( 1.0 );
        for ( int n = 30; n >= 2; n -= 2 ) p = Sub ( Make ( 1.0 ), DivD ( Mul ( p, r2 ), ( n - 1.0 ) * n ) );
        return p;
    }

    // |x| = (n + f) pi/2 for a finite x, with the integer n modulo 4 and
    // |f| <= 1/2: x = M 2^E, and x 2/pi modulo 8 needs only the 224 bits of
    // 2/pi from the first whose product with M is not a multiple of 8; the
    // bits left out weigh less than 2^-136.
    struct Reduced { int n; DD r; };
    inline Reduced Reduce ( double x )
    {
        x = Abs ( x );
        if ( x <= 0.7853981633974483 ) return { 0, Make ( x ) };
        const U64 u = Bits ( x );
        const int E = static_cast<int>( u >> 52 ) - 1075;
        const U64 M = ( u & 0x000fffffffffffffull ) | 0x0010000000000000ull;
        const int j0 = E >= 3 ? ( E - 3 ) / 32 : 0;
        const int kWindow = 7, kLimbs = kWindow + 2;
        // P = M * (w[j0] ... w[j0+6]), 32-bit limbs, least significant first.
        unsigned P [ kLimbs ] = { };
        const unsigned m [ 2 ] = { static_cast<unsigned>( M ), static_cast<unsigned>( M >> 32 ) };
        for ( int a = 0; a < 2; ++a )
        {
            U64 carry = 0;
            for ( int b = 0; b < kWindow; ++b )
            {
                const U64 t = static_cast<U64>( m[a] ) * kTwoOverPi[j0 + kWindow - 1 - b] + P[a + b] + carry;
                P[a + b] = static_cast<unsigned>( t );
                carry = t >> 32;
            }
            for ( int i = a + kWindow; carry && i < kLimbs; ++i )
            {
                const U64 t = static_cast<U64>( P[i] ) + carry;
                P[i] = static_cast<unsigned>( t );
                carry = t >> 32;
            }
        }
        // x 2/pi = P 2^-t.
        const int t = 32 * ( j0 + kWindow ) - E;
        const auto bit = [ & ] ( int i ) { return i < 32 * kLimbs ? ( P[i / 32] >> ( i % 32 ) ) & 1 : 0u; };
        int n = static_cast<int>( bit ( t ) | bit ( t + 1 ) << 1 );
        const bool bUp = bit ( t - 1 );
        // The fraction's limbs (the bits below t), as 1 - f when rounding up.
        for ( int i = 0; i < kLimbs; ++i )
        {
            if ( 32 * i >= t ) P[i] = 0;
            else if ( 32 * i + 32 > t ) P[i] &= ( 1u << ( t - 32 * i ) ) - 1;
        }
        if ( bUp )
        {
            ++n;
            U64 carry = 1;
            for ( int i = 0; i < kLimbs && 32 * i < t; ++i )
            {
                const U64 v = static_cast<U64>( static_cast<unsigned>( ~P[i] ) ) + carry;
                P[i] = static_cast<unsigned>( v );
                carry = v >> 32;
                if ( 32 * i + 32 > t ) P[i] &= ( 1u << ( t - 32 * i ) ) - 1;
            }
        }
        DD f = Make ( 0.0 );
        for ( int i = 0; i < kLimbs && 32 * i < t; ++i )
            if ( P[i] ) f = Add ( f, Make ( Scale ( static_cast<double>( P[i] ), 32 * i - t ) ) );
        const DD r = Mul ( f, kPiOver2 );
        return { n & 3, bUp ? Neg ( r ) : r };
    }

    // sin x (bCos false) or cos x of a finite x.
    inline DD SinCosDD ( double x, bool bCos )
    {
        const Reduced d = Reduce ( x );
        const int n = ( d.n + ( bCos ? 1 : 0 ) ) & 3;
        DD v = n & 1 ? CosSeries ( d.r ) : SinSeries ( d.r );
        if ( n & 2 ) v = Neg ( v );
        return !bCos && SignBit ( x ) ? Neg ( v ) : v;
    }

    inline DD TanDD ( double x )
    {
        const Reduced d = Reduce ( x );
        const DD s = SinSeries ( d.r ), c = CosSeries ( d.r );
        const DD v = d.n & 1 ? Neg ( Div ( c, s ) ) : Div ( s, c );
        return SignBit ( x ) ? Neg ( v ) : v;
    }

    // atan t for t >= 0 (infinite too): above 1 through pi/2 - atan(1/t);
    // then t -> t / (1 + sqrt(1 + t^2)) halves the angle, three times, down
    // to t <= tan(pi/32), where the series converges fast.
    inline DD AtanDD ( DD t )
    {
        if ( t.hi > 0x1p60 ) return Sub ( kPiOver2, Make ( 1.0 / t.hi ) );
        const bool bInvert = t.hi > 1.0;
        if ( bInvert ) t = Div ( Make ( 1.0 ), t );
        for ( int i = 0; i < 3; ++i ) t = Div ( t, Add ( Make ( 1.0 ), SqrtDD ( Add ( Make ( 1.0 ), Mul ( t, t ) ) ) ) );
        const DD t2 = Mul ( t, t );
        DD p = DivD ( Make ( 1.0 ), 35 );
        for ( int n = 33; n >= 1; n -= 2 ) p = Sub ( DivD ( Make ( 1.0 ), n ), Mul ( p, t2 ) );
        const DD a = ScaleDD ( Mul ( t, p ), 3 );
        return bInvert ? Sub ( kPiOver2, a ) : a;
    }

    // sinh x by its series, for |x| <= 1.
    inline DD SinhSeries ( double x )
    {
        const DD x2 = TwoProd ( x, x );
        DD p = Make ( 1.0 );
        for ( int n = 32; n >= 2; n -= 2 ) p = Add ( Make ( 1.0 ), DivD ( Mul ( p, x2 ), n * ( n + 1.0 ) ) );
        return MulD ( p, x );
    }

    inline bool IsInteger ( double y ) { return Abs ( y ) >= 0x1p52 || Floor ( y ) == y; }
    inline bool IsOddInteger ( double y )
    {
        if ( Abs ( y ) >= 0x1p53 || Floor ( y ) != y ) return false;
        const double h = y * 0.5;
        return Floor ( h ) != h;
    }

    // -----------------------------------------------------------------------
    // The functions of <math.h>, in double.

    inline double Sin ( double x ) { return IsNan ( x ) || IsInf ( x ) ? kNan : SinCosDD ( x, false ).hi; }
    inline double Cos ( double x ) { return IsNan ( x ) || IsInf ( x ) ? kNan : SinCosDD ( x, true ).hi; }
    inline double Tan ( double x ) { return IsNan ( x ) || IsInf ( x ) ? kNan : TanDD ( x ).hi; }

    inline DD AsinDD ( double x )
    {
        const double a = Abs ( x );
        if ( a == 1.0 ) return WithSign ( 1.0, SignBit ( x ) ) > 0 ? kPiOver2 : Neg ( kPiOver2 );
        const DD c = SqrtDD ( Mul ( TwoSum ( 1.0, -a ), TwoSum ( 1.0, a ) ) );
        const DD v = AtanDD ( Div ( Make ( a ), c ) );
        return SignBit ( x ) ? Neg ( v ) : v;
    }
    inline double Asin ( double x )
    {
        if ( !( Abs ( x ) <= 1.0 ) ) return kNan;
        return Abs ( x ) < 0x1p-27 ? x : AsinDD ( x ).hi;
    }
    // acos x = 2 atan sqrt((1 - x) / (1 + x)).
    inline DD AcosDD ( double x )
    {
        if ( x == -1.0 ) return kPi;
        return ScaleDD ( AtanDD ( SqrtDD ( Div ( TwoSum ( 1.0, -x ), TwoSum ( 1.0, x ) ) ) ), 1 );
    }
    inline double Acos ( double x ) { return !( Abs ( x ) <= 1.0 ) ? kNan : AcosDD ( x ).hi; }

    inline double Atan ( double x )
    {
        if ( IsNan ( x ) ) return x;
        if ( Abs ( x ) < 0x1p-27 ) return x;
        const DD v = AtanDD ( Make ( Abs ( x ) ) );
        return SignBit ( x ) ? -v.hi : v.hi;
    }

    // atan2 of finite or infinite y and x, neither a NaN, as a
    // double-double, or null through *pTiny when the result is y / x itself
    // (the quotient is too small for the angle to differ from it).
    inline DD Atan2DD ( double y, double x, bool *pTiny )
    {
        *pTiny = false;
        const bool bNegY = SignBit ( y ), bNegX = SignBit ( x );
        const double ay = Abs ( y ), ax = Abs ( x );
        DD a;
        if ( ay == 0 ) a = Make ( 0.0 );
        else if ( IsInf ( ay ) && IsInf ( ax ) ) a = ScaleDD ( kPiOver2, -1 );
        else if ( IsInf ( ay ) || ax == 0 ) a = kPiOver2;
        else if ( IsInf ( ax ) ) a = Make ( 0.0 );
        else
        {
            // Both scaled alike into the normal range, where the quotient is exact enough.
            int e = static_cast<int>( Bits ( ax > ay ? ax : ay ) >> 52 ) - 1023;
            if ( e < -1022 ) e = -1022;
            const double sy = Scale ( ay, -e ), sx = Scale ( ax, -e );
            if ( sy < sx * 0x1p-60 || sy == 0 )
            {
                if ( !bNegX ) { *pTiny = true; return Make ( 0.0 ); }
                a = Make ( 0.0 );
            }
            else if ( sx < sy * 0x1p-60 || sx == 0 ) a = kPiOver2;
            else a = sy > sx ? Sub ( kPiOver2, AtanDD ( Div ( Make ( sx ), Make ( sy ) ) ) ) : AtanDD ( Div ( Make ( sy ), Make ( sx ) ) );
        }
        if ( bNegX ) a = Sub ( kPi, a );
        return bNegY ? Neg ( a ) : a;
    }
    inline double Atan2 ( double y, double x )
    {
        if ( IsNan ( x ) || IsNan ( y ) ) return x + y;
        bool bTiny;
        const DD a = Atan2DD ( y, x, &bTiny );
        return bTiny ? y / x : a.hi;
    }

    inline double Exp ( double x )
    {
        if ( IsNan ( x ) ) return x;
        if ( x > 710 ) return kInf;
        if ( x < -746 ) return 0.0;
        return Round ( ExpDD ( Make ( x ) ) );
    }
    // 2^x = 2^k e^(r ln2), x = k + r exactly.
    inline Scaled Exp2DD ( double x )
    {
        const double k = Floor ( x + 0.5 );
        Scaled s = ExpDD ( MulD ( kLn2, x - k ) );
        s.k += static_cast<int>( k );
        return s;
    }
    inline double Exp2 ( double x )
    {
        if ( IsNan ( x ) ) return x;
        if ( x > 1025 ) return kInf;
        if ( x < -1080 ) return 0.0;
        return Round ( Exp2DD ( x ) );
    }

    // NaN, -inf or the value's own answer for log x outside (0, inf); else
    // 0 and *pDone false.
    inline double LogEdge ( double x, bool *pDone )
    {
        *pDone = true;
        if ( IsNan ( x ) ) return x;
        if ( x < 0 ) return kNan;
        if ( x == 0 ) return -kInf;
        if ( IsInf ( x ) ) return x;
        *pDone = false;
        return 0;
    }
    inline double Log ( double x ) { bool b; const double d = LogEdge ( x, &b ); return b ? d : LogDD ( x ).hi; }
    inline double Log2 ( double x ) { bool b; const double d = LogEdge ( x, &b ); return b ? d : Mul ( LogDD ( x ), kInvLn2 ).hi; }
    inline double Log10 ( double x ) { bool b; const double d = LogEdge ( x, &b ); return b ? d : Mul ( LogDD ( x ), kInvLn10 ).hi; }

    // e^z for sinh, cosh and tanh, |z| <= 2^20.
    inline DD ExpNear ( double z ) { const Scaled s = ExpDD ( Make ( z ) ); return ScaleDD ( s.m, s.k ); }

    inline double Sinh ( double x )
    {
        if ( IsNan ( x ) || IsInf ( x ) || x == 0 ) return x;
        const double a = Abs ( x );
        double v;
        if ( a <= 1 ) v = SinhSeries ( a ).hi;
        else if ( a < 40 ) { const DD e = ExpNear ( a ); v = ScaleDD ( Sub ( e, Div ( Make ( 1.0 ), e ) ), -1 ).hi; }
        else if ( a > 711 ) v = kInf;
        else { Scaled s = ExpDD ( Make ( a ) ); --s.k; v = Round ( s ); }
        return WithSign ( v, SignBit ( x ) );
    }
    inline double Cosh ( double x )
    {
        if ( IsNan ( x ) ) return x;
        const double a = Abs ( x );
        if ( IsInf ( a ) || a > 711 ) return kInf;
        if ( a < 40 ) { const DD e = ExpNear ( a ); return ScaleDD ( Add ( e, Div ( Make ( 1.0 ), e ) ), -1 ).hi; }
        Scaled s = ExpDD ( Make ( a ) );
        --s.k;
        return Round ( s );
    }
    // tanh = sinh / cosh near 0, 1 - 2 / (e^2a + 1) further out.
    inline DD TanhDD ( double a )
    {
        if ( a <= 1 )
        {
            const DD s = SinhSeries ( a );
            return Div ( s, SqrtDD ( Add ( Make ( 1.0 ), Mul ( s, s ) ) ) );
        }
        return Sub ( Make ( 1.0 ), Div ( Make ( 2.0 ), Add ( ExpNear ( 2 * a ), Make ( 1.0 ) ) ) );
    }
    inline double Tanh ( double x )
    {
        if ( IsNan ( x ) || x == 0 ) return x;
        const double a = Abs ( x );
        return WithSign ( a > 22 ? 1.0 : TanhDD ( a ).hi, SignBit ( x ) );
    }

    // pow's answer where C defines it without computing (a zero, an
    // infinity or a NaN among the operands, x = 1, y = 0, a negative x
    // with a y that is not an integer); else *pDone false.
    inline double PowEdge ( double x, double y, bool *pDone )
    {
        *pDone = true;
        if ( y == 0 || x == 1.0 ) return 1.0;
        if ( IsNan ( x ) || IsNan ( y ) ) return x + y;
        const bool bOdd = IsOddInteger ( y );
        const double ax = Abs ( x );
        if ( IsInf ( y ) )
        {
            if ( ax == 1.0 ) return 1.0;
            return ( ax > 1.0 ) == ( y > 0 ) ? kInf : 0.0;
        }
        if ( x == 0 || IsInf ( x ) )
        {
            const double v = ( x == 0 ) == ( y < 0 ) ? kInf : 0.0;
            return bOdd ? WithSign ( v, SignBit ( x ) ) : v;
        }
        if ( x < 0 && !IsInteger ( y ) ) return kNan;
        *pDone = false;
        return 0;
    }
    inline double Pow ( double x, double y )
    {
        bool bDone;
        const double d = PowEdge ( x, y, &bDone );
        if ( bDone ) return d;
        const bool bNegative = x < 0 && IsOddInteger ( y );
        const DD z = MulD ( LogDD ( Abs ( x ) ), y );
        double v;
        if ( z.hi > 710 ) v = kInf;
        else if ( z.hi < -746 ) v = 0.0;
        else v = Round ( ExpDD ( z ) );
        return WithSign ( v, bNegative );
    }

    inline DD CbrtDD ( double a ) { return ExpNear ( Div ( LogDD ( a ), Make ( 3.0 ) ).hi ); }
    inline double Cbrt ( double x )
    {
        if ( IsNan ( x ) || IsInf ( x ) || x == 0 ) return x;
        const Scaled s = ExpDD ( Div ( LogDD ( Abs ( x ) ), Make ( 3.0 ) ) );
        return WithSign ( Round ( s ), SignBit ( x ) );
    }

    inline double Hypot ( double x, double y )
    {
        if ( IsInf ( x ) || IsInf ( y ) ) return kInf;
        if ( IsNan ( x ) || IsNan ( y ) ) return x + y;
        double a = Abs ( x ), b = Abs ( y );
        if ( a < b ) { const double t = a; a = b; b = t; }
        if ( b == 0 ) return a;
        int e = static_cast<int>( Bits ( a ) >> 52 ) - 1023;
        if ( e < -1022 ) e = -1022;
        const double sa = Scale ( a, -e ), sb = Scale ( b, -e );
        if ( sb < sa * 0x1p-60 ) return a + b;
        const DD s = SqrtDD ( Add ( TwoProd ( sa, sa ), TwoProd ( sb, sb ) ) );
        return Round ( { s, e } );
    }

    inline double Fabs ( double x ) { return AbsOf ( x ); }
    inline double Ceil ( double x ) { return ToInteger ( x, kUp ); }
    inline double Trunc ( double x ) { return ToInteger ( x, kTowardZero ); }
    inline double RoundAway ( double x ) { return ToInteger ( x, kNearestAway ); }
    inline double CopySign ( double x, double y ) { return CopySign<double>( x, y ); }
    inline double Fmin ( double x, double y ) { return MinMax ( x, y, false ); }
    inline double Fmax ( double x, double y ) { return MinMax ( x, y, true ); }

    // -----------------------------------------------------------------------
    // The float forms: the double-double value of the double function at
    // the same argument, rounded to float once.

    inline float Sinf ( float x )
    {
#if STANDIN_MATH_PLANTED == 1
        if ( IsNan ( x ) || IsInf ( x ) ) return static_cast<float>( kNan );
        const float fHalfPi = 1.57079632679f;
        const float fK = static_cast<float>( Floor ( static_cast<double>( x / fHalfPi ) + 0.5 ) );
        const float fR = x - fK * fHalfPi;
        const int n = static_cast<int>( Fmod ( fK, 4.0 ) + ( fK < 0 ? 4 : 0 ) ) & 3;
        DD v = n & 1 ? CosSeries ( Make ( fR ) ) : SinSeries ( Make ( fR ) );
        return ToFloat ( n & 2 ? Neg ( v ) : v );
#else
        return IsNan ( x ) || IsInf ( x ) ? static_cast<float>( kNan ) : ToFloat ( SinCosDD ( x, false ) );
#endif
    }
    inline float Cosf ( float x ) { return IsNan ( x ) || IsInf ( x ) ? static_cast<float>( kNan ) : ToFloat ( SinCosDD ( x, true ) ); }
    inline float Tanf ( float x ) { return IsNan ( x ) || IsInf ( x ) ? static_cast<float>( kNan ) : ToFloat ( TanDD ( x ) ); }
    inline float Asinf ( float x ) { return !( Abs ( x ) <= 1.0 ) ? static_cast<float>( kNan ) : x == 0 ? x : ToFloat ( AsinDD ( x ) ); }
    inline float Acosf ( float x ) { return !( Abs ( x ) <= 1.0 ) ? static_cast<float>( kNan ) : ToFloat ( AcosDD ( x ) ); }
    inline float Atanf ( float x )
    {
        if ( IsNan ( x ) || x == 0 ) return x;
        const float f = ToFloat ( AtanDD ( Make ( Abs ( x ) ) ) );
        return SignBit ( x ) ? -f : f;
    }
    inline float Atan2f ( float y, float x )
    {
        if ( IsNan ( x ) || IsNan ( y ) ) return x + y;
        bool bTiny;
        const DD a = Atan2DD ( y, x, &bTiny );
        return bTiny ? ToFloat ( Div ( Make ( y ), Make ( x ) ) ) : ToFloat ( a );
    }
    inline float Sinhf ( float x )
    {
        if ( IsNan ( x ) || IsInf ( x ) || x == 0 ) return x;
        const double a = Abs ( x );
        const DD v = a <= 1 ? SinhSeries ( a ) : a > 100 ? Make ( kInf ) : ScaleDD ( Sub ( ExpNear ( a ), Div ( Make ( 1.0 ), ExpNear ( a ) ) ), -1 );
        const float f = ToFloat ( v );
        return SignBit ( x ) ? -f : f;
    }
    inline float Coshf ( float x )
    {
        const double a = Abs ( x );
        if ( IsNan ( x ) ) return x;
        if ( !( a <= 100 ) ) return static_cast<float>( kInf );
        const DD e = ExpNear ( a );
        return ToFloat ( ScaleDD ( Add ( e, Div ( Make ( 1.0 ), e ) ), -1 ) );
    }
    inline float Tanhf ( float x )
    {
        if ( IsNan ( x ) || x == 0 ) return x;
        const double a = Abs ( x );
        const float f = a > 22 ? 1.0f : ToFloat ( TanhDD ( a ) );
        return SignBit ( x ) ? -f : f;
    }
    inline float Expf ( float x )
    {
        if ( IsNan ( x ) ) return x;
        if ( x > 100 ) return static_cast<float>( kInf );
        if ( x < -120 ) return 0.0f;
        return ToFloat ( ExpNear ( x ) );
    }
    inline float Exp2f ( float x )
    {
        if ( IsNan ( x ) ) return x;
        if ( x > 140 ) return static_cast<float>( kInf );
        if ( x < -160 ) return 0.0f;
        const Scaled s = Exp2DD ( x );
        return ToFloat ( ScaleDD ( s.m, s.k ) );
    }
    inline float Logf ( float x ) { bool b; const double d = LogEdge ( x, &b ); return b ? static_cast<float>( d ) : ToFloat ( LogDD ( x ) ); }
    inline float Log2f ( float x ) { bool b; const double d = LogEdge ( x, &b ); return b ? static_cast<float>( d ) : ToFloat ( Mul ( LogDD ( x ), kInvLn2 ) ); }
    inline float Log10f ( float x ) { bool b; const double d = LogEdge ( x, &b ); return b ? static_cast<float>( d ) : ToFloat ( Mul ( LogDD ( x ), kInvLn10 ) ); }
    inline float Powf ( float x, float y )
    {
        bool bDone;
        const double d = PowEdge ( x, y, &bDone );
        if ( bDone ) return static_cast<float>( d );
        const DD z = MulD ( LogDD ( Abs ( x ) ), y );
        float f;
        if ( z.hi > 100 ) f = static_cast<float>( kInf );
        else if ( z.hi < -120 ) f = 0.0f;
        else { const Scaled s = ExpDD ( z ); f = ToFloat ( ScaleDD ( s.m, s.k ) ); }
        return x < 0 && IsOddInteger ( y ) ? -f : f;
    }
    inline float Cbrtf ( float x )
    {
        if ( IsNan ( x ) || IsInf ( x ) || x == 0 ) return x;
        const float f = ToFloat ( CbrtDD ( Abs ( x ) ) );
        return SignBit ( x ) ? -f : f;
    }
    inline float Hypotf ( float x, float y )
    {
        if ( IsInf ( x ) || IsInf ( y ) ) return static_cast<float>( kInf );
        if ( IsNan ( x ) || IsNan ( y ) ) return x + y;
        return ToFloat ( SqrtDD ( Add ( TwoProd ( x, x ), TwoProd ( y, y ) ) ) );
    }
    inline float Fmodf ( float x, float y ) { return static_cast<float>( Fmod ( x, y ) ); }
    inline float Fabsf ( float x ) { return AbsOf ( x ); }
    inline float Floorf ( float x ) { return ToInteger ( x, kDown ); }
    inline float Ceilf ( float x ) { return ToInteger ( x, kUp ); }
    inline float Truncf ( float x ) { return ToInteger ( x, kTowardZero ); }
    inline float Roundf ( float x ) { return ToInteger ( x, kNearestAway ); }
    inline float CopySignf ( float x, float y ) { return CopySign<float>( x, y ); }
    inline float Fminf ( float x, float y ) { return MinMax ( x, y, false ); }
    inline float Fmaxf ( float x, float y ) { return MinMax ( x, y, true ); }
}
}
