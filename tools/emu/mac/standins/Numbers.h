#pragma once
// The number conversions of the stand-in libSystem (System.cpp): strtod and
// the formatted printing of vsnprintf, written to give what the platform's C
// library gives, correctly rounded by exact big-integer arithmetic (a double
// is m * 2^e, so both its decimal expansion and any decimal text's distance
// to the nearest doubles are finite integer sums).
//
// Freestanding: no library call, and no 64-bit division, which on i386 is a
// call of a helper (in libSystem one bit a step, Int64Division.h); DivStep
// divides 64 by 32 bits with one instruction there.
// Everything lies in an unnamed namespace, so the file compiles into
// System.cpp without exporting anything and natively, next to the host's C
// library, into the differential test and the fuzz target
// (tests/standin-numbers/), which compare it with that library.
//
// STANDIN_NUMBERS_PLANTED plants a fault for the tests that must catch it:
// 1, "%g" rounds a tie up instead of to the even digit; 2, strtod drops the
// digits after the first kMaxDigits instead of letting them decide a tie.

#include <stddef.h>

#ifndef STANDIN_NUMBERS_PLANTED
#define STANDIN_NUMBERS_PLANTED 0
#endif

namespace
{
namespace standin_numbers
{
    typedef unsigned long long U64;

    // (iHigh * 2^32 + iLow) / iDivisor with iHigh < iDivisor, the remainder in *pRest.
    inline unsigned DivStep ( unsigned iHigh, unsigned iLow, unsigned iDivisor, unsigned *pRest )
    {
#if defined ( __i386__ )
        unsigned q, r;
        __asm__ ( "divl %4" : "=a" ( q ), "=d" ( r ) : "a" ( iLow ), "d" ( iHigh ), "rm" ( iDivisor ) );
        *pRest = r;
        return q;
#else
        const U64 x = ( static_cast<U64>( iHigh ) << 32 ) | iLow;
        *pRest = static_cast<unsigned>( x % iDivisor );
        return static_cast<unsigned>( x / iDivisor );
#endif
    }

    // v / iDivisor, the remainder in *pRest.
    inline U64 Divide64 ( U64 v, unsigned iDivisor, unsigned *pRest )
    {
        unsigned r;
        const unsigned iHigh = static_cast<unsigned>( v >> 32 );
        const unsigned qHigh = DivStep ( 0, iHigh, iDivisor, &r );
        const unsigned qLow = DivStep ( r, static_cast<unsigned>( v ), iDivisor, pRest );
        return ( static_cast<U64>( qHigh ) << 32 ) | qLow;
    }

    inline int BitLength64 ( U64 v ) { int n = 0; while ( v ) { ++n; v >>= 1; } return n; }

    // -----------------------------------------------------------------------
    // Unsigned big integers, 32-bit limbs, least significant first. The
    // capacity covers the largest number either conversion makes: a parse
    // of kMaxDigits + 1 digits at the smallest exponent that can still give
    // a non-zero double is about 3 800 bits, scaled.

    const int kLimbs = 136;

    struct Big
    {
        unsigned a [ kLimbs ];
        int      n;    // limbs in use; a[n - 1] != 0 unless n == 0

        void Trim ( ) { while ( n && !a[n - 1] ) --n; }
        void Set ( U64 v )
        {
            a[0] = static_cast<unsigned>( v );
            a[1] = static_cast<unsigned>( v >> 32 );
            n = 2;
            Trim ( );
        }
        bool Zero ( ) const { return n == 0; }
        int BitLength ( ) const
        {
            if ( !n ) return 0;
            int b = 0;
            for ( unsigned v = a[n - 1]; v; v >>= 1 ) ++b;
            return ( n - 1 ) * 32 + b;
        }
        // this = this * iFactor + iAdd
        void MulAdd ( unsigned iFactor, unsigned iAdd )
        {
            U64 carry = iAdd;
            for ( int i = 0; i < n; ++i )
            {
                const U64 t = static_cast<U64>( a[i] ) * iFactor + carry;
                a[i] = static_cast<unsigned>( t );
                carry = t >> 32;
            }
            if ( carry ) a[n++] = static_cast<unsigned>( carry );
        }
        // this = this / iDivisor, returning the remainder
        unsigned DivSmall ( unsigned iDivisor )
        {
            unsigned r = 0;
            for ( int i = n - 1; i >= 0; --i ) a[i] = DivStep ( r, a[i], iDivisor, &r );
            Trim ( );
            return r;
        }
        void ShiftLeft ( int iBits )
        {
            if ( !n || iBits <= 0 ) return;
            const int w = iBits / 32, b = iBits % 32;
            a[n + w] = 0;
            for ( int i = n - 1; i >= 0; --i )
            {
                if ( b ) a[i + w + 1] |= a[i] >> ( 32 - b );
                a[i + w] = a[i] << b;
            }
            for ( int i = 0; i < w; ++i ) a[i] = 0;
            n += w + 1;
            Trim ( );
        }
        void ShiftRight1 ( )
        {
            for ( int i = 0; i < n; ++i ) a[i] = ( a[i] >> 1 ) | ( i + 1 < n ? a[i + 1] << 31 : 0 );
            Trim ( );
        }
        // this = this * 10^iPower
        void MulPow10 ( int iPower )
        {
            for ( ; iPower >= 9; iPower -= 9 ) MulAdd ( 1000000000u, 0 );
            static const unsigned aPow [ 9 ] = { 1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000 };
            if ( iPower ) MulAdd ( aPow[iPower], 0 );
        }
    };

    int Compare ( const Big &x, const Big &y )
    {
        if ( x.n != y.n ) return x.n < y.n ? -1 : 1;
        for ( int i = x.n - 1; i >= 0; --i ) if ( x.a[i] != y.a[i] ) return x.a[i] < y.a[i] ? -1 : 1;
        return 0;
    }

    // x -= y, y <= x
    void Subtract ( Big &x, const Big &y )
    {
        unsigned borrow = 0;
        for ( int i = 0; i < x.n; ++i )
        {
            const U64 s = static_cast<U64>( i < y.n ? y.a[i] : 0 ) + borrow;
            borrow = x.a[i] < s ? 1 : 0;
            x.a[i] = static_cast<unsigned>( x.a[i] - s );
        }
        x.Trim ( );
    }

    // -----------------------------------------------------------------------
    // Doubles from and to bits.

    inline U64 BitsOf ( double d ) { return __builtin_bit_cast ( U64, d ); }
    inline double FromBits ( U64 u ) { return __builtin_bit_cast ( double, u ); }

    const U64 kSignBit = 1ull << 63;
    const U64 kInfinity = 0x7ff0000000000000ull;
    const U64 kQuietNaN = 0x7ff8000000000000ull;
    const U64 kHidden = 1ull << 52;

    // The double nearest to (q + r) * 2^u, q < 2^53 and u >= -1074, q >= 2^52
    // unless u is -1074, 0 <= r < 1 given by bHalf (r >= 1/2) and bSticky (r
    // is not 0 or 1/2). Ties go to even; too large a result is infinity.
    U64 Assemble ( U64 q, int u, bool bHalf, bool bSticky )
    {
        if ( bHalf && ( bSticky || ( q & 1 ) ) )
        {
            ++q;
            if ( q == ( 1ull << 53 ) ) { q >>= 1; ++u; }
        }
        if ( !q ) return 0;
        if ( q < kHidden ) return q;    // subnormal: u is -1074
        if ( u + 1075 >= 2047 ) return kInfinity;
        return ( static_cast<U64>( u + 1075 ) << 52 ) | ( q - kHidden );
    }

    // -----------------------------------------------------------------------
    // strtod

    const int kMaxDigits = 800;    // significant digits a parse keeps; a tie needs at most 768

    inline bool IsSpace ( char c ) { return c == ' ' || ( c >= '\t' && c <= '\r' ); }
    inline bool IsDigit ( char c ) { return c >= '0' && c <= '9'; }
    inline char Lower ( char c ) { return c >= 'A' && c <= 'Z' ? static_cast<char>( c - 'A' + 'a' ) : c; }
    inline int HexValue ( char c )
    {
        if ( IsDigit ( c ) ) return c - '0';
        c = Lower ( c );
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    }

    // Whether p starts with the lower-case word w, in any case.
    bool StartsWith ( const char *p, const char *w )
    {
        for ( ; *w; ++p, ++w ) if ( Lower ( *p ) != *w ) return false;
        return true;
    }

    // An exponent's digits after 'e' or 'p' (and its sign); *pEnd stays when
    // there is no digit. Saturates far beyond any exponent that matters.
    int ParseExponent ( const char *p, const char **pEnd )
    {
        bool bNegative = false;
        if ( *p == '+' || *p == '-' ) bNegative = *p++ == '-';
        if ( !IsDigit ( *p ) ) return 0;
        int e = 0;
        for ( ; IsDigit ( *p ); ++p ) if ( e < 100000000 ) e = e * 10 + ( *p - '0' );
        *pEnd = p;
        return bNegative ? -e : e;
    }

    // The double nearest to the decimal digits aDigits[0..n) * 10^iExponent
    // (aDigits[0] != 0, n <= kMaxDigits + 1).
    U64 DecimalToBits ( const char *aDigits, int n, int iExponent )
    {
        const int iLead = n + iExponent;    // the value lies in [10^(iLead-1), 10^iLead)
        if ( iLead > 310 ) return kInfinity;
        if ( iLead < -323 ) return 0;       // below 10^-324, under half the least subnormal
        Big num, den;
        num.n = 0;
        for ( int i = 0; i < n; )
        {
            unsigned iGroup = 0, iScale = 1;
            for ( int j = 0; j < 9 && i < n; ++j, ++i ) { iGroup = iGroup * 10 + static_cast<unsigned>( aDigits[i] - '0' ); iScale *= 10; }
            num.MulAdd ( iScale, iGroup );
        }
        den.Set ( 1 );
        if ( iExponent >= 0 ) num.MulPow10 ( iExponent );
        else den.MulPow10 ( -iExponent );
        // k: num / den lies in [2^k, 2^(k+1)).
        int k = num.BitLength ( ) - den.BitLength ( );
        {
            Big x = num, y = den;
            if ( k >= 0 ) y.ShiftLeft ( k ); else x.ShiftLeft ( -k );
            if ( Compare ( x, y ) < 0 ) --k;
        }
        if ( k > 1023 ) return kInfinity;
        const int u = k - 52 > -1074 ? k - 52 : -1074;
        // q = floor(num * 2^-u / den) < 2^53, bit by bit.
        if ( u < 0 ) num.ShiftLeft ( -u ); else den.ShiftLeft ( u );
        Big step = den;
        step.ShiftLeft ( 53 );
        U64 q = 0;
        for ( int i = 53; i >= 0; --i )
        {
            q <<= 1;
            if ( Compare ( num, step ) >= 0 ) { Subtract ( num, step ); q |= 1; }
            if ( i ) step.ShiftRight1 ( );
        }
        // The rest num / den against one half.
        num.ShiftLeft ( 1 );
        const int c = Compare ( num, den );
        return Assemble ( q, u, c >= 0, c > 0 );
    }

    // The hexadecimal form after "0x": digits, an optional point, an
    // optional binary exponent. Returns false when no digit follows.
    bool ParseHex ( const char *p, const char **pEnd, U64 *pBits )
    {
        U64 h = 0;              // the first 15 significant hexadecimal digits
        int iStored = 0, iScale = 0;
        bool bAny = false, bSticky = false, bPoint = false;
        for ( ;; ++p )
        {
            if ( *p == '.' && !bPoint ) { bPoint = true; continue; }
            const int v = HexValue ( *p );
            if ( v < 0 ) break;
            bAny = true;
            if ( !iStored && !v ) { if ( bPoint ) iScale -= 4; continue; }
            if ( iStored < 15 ) { h = h * 16 + static_cast<unsigned>( v ); ++iStored; if ( bPoint ) iScale -= 4; }
            else { bSticky = bSticky || v; if ( !bPoint ) iScale += 4; }
        }
        if ( !bAny ) return false;
        if ( *p == 'p' || *p == 'P' ) iScale += ParseExponent ( p + 1, &p );
        *pEnd = p;
        if ( !h ) { *pBits = 0; return true; }
        // h * 2^iScale, with h < 2^60 and the sticky digits below it.
        const int k = BitLength64 ( h ) - 1 + iScale;
        if ( k > 1023 ) { *pBits = kInfinity; return true; }
        if ( k < -1076 ) { *pBits = 0; return true; }
        const int u = k - 52 > -1074 ? k - 52 : -1074;
        const int iDrop = u - iScale;    // bits of h below the unit
        if ( iDrop <= 0 ) { *pBits = Assemble ( h << -iDrop, u, false, false ); return true; }
        if ( iDrop > 62 ) { *pBits = 0; return true; }
        const U64 rest = h & ( ( 1ull << iDrop ) - 1 ), half = 1ull << ( iDrop - 1 );
        *pBits = Assemble ( h >> iDrop, u, rest >= half, ( rest >= half ? rest - half : rest ) != 0 || bSticky );
        return true;
    }

    double Strtod ( const char *pText, char **pEnd )
    {
        const char *p = pText;
        while ( IsSpace ( *p ) ) ++p;
        bool bNegative = false;
        if ( *p == '+' || *p == '-' ) bNegative = *p++ == '-';
        const U64 sign = bNegative ? kSignBit : 0;
        const char *pDone = pText;
        U64 bits = 0;
        if ( StartsWith ( p, "inf" ) )
        {
            pDone = p + ( StartsWith ( p, "infinity" ) ? 8 : 3 );
            bits = kInfinity;
        }
        else if ( StartsWith ( p, "nan" ) )
        {
            pDone = p + 3;
            if ( *pDone == '(' )
            {
                const char *q = pDone + 1;
                while ( IsDigit ( *q ) || ( Lower ( *q ) >= 'a' && Lower ( *q ) <= 'z' ) || *q == '_' ) ++q;
                if ( *q == ')' ) pDone = q + 1;
            }
            bits = kQuietNaN;
        }
        else if ( p[0] == '0' && ( p[1] == 'x' || p[1] == 'X' ) )
        {
            if ( !ParseHex ( p + 2, &pDone, &bits ) ) { pDone = p + 1; bits = 0; }
        }
        else
        {
            char aDigits [ kMaxDigits + 1 ];
            int n = 0, iExponent = 0;
            bool bAny = false, bPoint = false, bDropped = false;
            const char *q = p;
            for ( ;; ++q )
            {
                if ( *q == '.' && !bPoint ) { bPoint = true; continue; }
                if ( !IsDigit ( *q ) ) break;
                bAny = true;
                if ( !n && *q == '0' ) { if ( bPoint ) --iExponent; continue; }
                if ( n < kMaxDigits ) { aDigits[n++] = *q; if ( bPoint ) --iExponent; }
                else { bDropped = bDropped || *q != '0'; if ( !bPoint ) ++iExponent; }
            }
            if ( bAny )
            {
                if ( *q == 'e' || *q == 'E' ) iExponent += ParseExponent ( q + 1, &q );
                pDone = q;
#if STANDIN_NUMBERS_PLANTED == 2
                bDropped = false;
#endif
                // Digits beyond those kept only ever decide a tie: one more
                // non-zero digit stands for all of them.
                if ( bDropped ) { aDigits[n++] = '1'; --iExponent; }
                bits = n ? DecimalToBits ( aDigits, n, iExponent ) : 0;
            }
        }
        if ( pEnd ) *pEnd = const_cast<char *>( pDone );
        return pDone == pText ? 0.0 : FromBits ( bits | sign );
    }

    // -----------------------------------------------------------------------
    // Decimal expansions of doubles, for printing.

    const int kMaxExpansion = 1200;

    // value = 0.d[0]d[1]...d[n-1] * 10^iPoint, d[0] != 0, the digits past n
    // zero unless bMore; a zero value has n = 0 and iPoint = 1.
    struct Decimal
    {
        char d [ kMaxExpansion ];
        int  n, iPoint;
        bool bMore;
        char At ( int i ) const { return i >= 0 && i < n ? d[i] : '0'; }
    };

    // The decimal expansion of m * 2^e, as far as a conversion needs:
    // iSignificant digits, or (iSignificant < 0) the digits up to
    // iAfterPoint places after the point; one more and bMore decide the rounding.
    void Expand ( U64 m, int e, int iSignificant, int iAfterPoint, Decimal &out )
    {
        out.n = 0;
        out.bMore = false;
        out.iPoint = 1;
        if ( !m ) return;
        // The integer part.
        Big whole;
        if ( e >= 0 ) { whole.Set ( m ); whole.ShiftLeft ( e ); }
        else whole.Set ( -e < 64 ? m >> -e : 0 );
        char aGroups [ 320 ];
        int iWhole = 0;
        while ( !whole.Zero ( ) )
        {
            unsigned g = whole.DivSmall ( 1000000000u );
            for ( int j = 0; j < 9; ++j ) { aGroups[iWhole++] = static_cast<char>( '0' + g % 10 ); g /= 10; }
        }
        while ( iWhole && aGroups[iWhole - 1] == '0' ) --iWhole;
        for ( int i = iWhole - 1; i >= 0; --i ) out.d[out.n++] = aGroups[i];
        out.iPoint = iWhole;
        if ( e >= 0 ) return;
        // The fraction f / 2^s, nine digits at a time.
        const int s = -e;
        Big f;
        f.Set ( s < 64 ? m & ( ( 1ull << s ) - 1 ) : m );
        const int w = s / 32, b = s % 32;
        while ( !f.Zero ( ) )
        {
            const int iNeed = iSignificant >= 0 ? iSignificant + 1 : out.iPoint + iAfterPoint + 1;
            if ( out.n && out.n >= iNeed ) break;
            if ( !out.n && iSignificant < 0 && out.iPoint + iAfterPoint + 1 < 0 ) break;    // rounds to zero
            f.MulAdd ( 1000000000u, 0 );
            unsigned g = 0;
            if ( w < f.n ) g = f.a[w] >> b;
            if ( b && w + 1 < f.n ) g |= f.a[w + 1] << ( 32 - b );
            if ( w < f.n ) f.a[w] &= b ? ( 1u << b ) - 1 : 0;
            if ( w + 1 < f.n ) f.n = w + 1;
            f.Trim ( );
            char aNine [ 9 ];
            for ( int j = 8; j >= 0; --j ) { aNine[j] = static_cast<char>( '0' + g % 10 ); g /= 10; }
            for ( char c : aNine )
            {
                if ( !out.n && c == '0' ) { --out.iPoint; continue; }
                if ( out.n < kMaxExpansion ) out.d[out.n++] = c;
                else out.bMore = out.bMore || c != '0';
            }
        }
        out.bMore = out.bMore || !f.Zero ( );
        if ( !out.n ) out.iPoint = 1;
    }

    // Rounds to iKeep digits (ties to even; iKeep may be zero or negative).
    void RoundTo ( Decimal &x, int iKeep, bool bHalfUp )
    {
        if ( iKeep >= x.n ) return;
        if ( iKeep < 0 ) { x.n = 0; x.bMore = false; return; }
        bool bRest = x.bMore;
        for ( int i = iKeep + 1; i < x.n && !bRest; ++i ) bRest = x.d[i] != '0';
        const char c = x.d[iKeep];
        const bool bOdd = iKeep > 0 && ( ( x.d[iKeep - 1] - '0' ) & 1 );
        const bool bUp = c > '5' || ( c == '5' && ( bRest || bOdd || bHalfUp ) );
        x.n = iKeep;
        x.bMore = false;
        if ( !bUp ) { while ( x.n && x.d[x.n - 1] == '0' ) --x.n; return; }
        while ( x.n && x.d[x.n - 1] == '9' ) --x.n;
        if ( x.n ) { ++x.d[x.n - 1]; return; }
        x.d[0] = '1';
        x.n = 1;
        ++x.iPoint;
    }

    // -----------------------------------------------------------------------
    // Formatted printing.

    struct Out
    {
        char  *p;
        size_t n, iUsed;
        void Put ( char c ) { if ( iUsed + 1 < n ) p[iUsed] = c; ++iUsed; }
        void Repeat ( char c, long iCount ) { for ( long i = 0; i < iCount; ++i ) Put ( c ); }
        void Text ( const char *s, long iLength ) { for ( long i = 0; i < iLength; ++i ) Put ( s[i] ); }
    };

    struct Conversion
    {
        bool bLeft, bPlus, bSpace, bAlternate, bZero;
        long iWidth;
        long iPrecision;    // -1: none given
        char cConversion;
    };

    // A field of iLength characters behind a prefix (sign, "0x"), padded to
    // the width: zeros between prefix and body when bZeros, else blanks.
    void Pad ( Out &o, const Conversion &s, long iLength, bool bZeros, void ( *pBody ) ( Out &, const void * ), const void *pState,
               const char *pPrefix, long iPrefix )
    {
        const long iFill = s.iWidth > iLength + iPrefix ? s.iWidth - iLength - iPrefix : 0;
        if ( !s.bLeft && !bZeros ) o.Repeat ( ' ', iFill );
        o.Text ( pPrefix, iPrefix );
        if ( !s.bLeft && bZeros ) o.Repeat ( '0', iFill );
        pBody ( o, pState );
        if ( s.bLeft ) o.Repeat ( ' ', iFill );
    }

    struct Float
    {
        const Decimal *x;
        bool bExponent;     // d.ddde+XX, else ddd.ddd
        long iFraction;     // digits after the point
        bool bPoint;
        int  iExponent;
        bool bUpper;
    };

    long FloatLength ( const Float &f )
    {
        long n = f.iFraction + ( f.bPoint ? 1 : 0 );
        if ( f.bExponent )
        {
            const int e = f.iExponent < 0 ? -f.iExponent : f.iExponent;
            n += 1 + 2 + ( e >= 100 ? 3 : 2 );
        }
        else n += f.x->iPoint > 0 ? f.x->iPoint : 1;
        return n;
    }

    void FloatBody ( Out &o, const void *pState )
    {
        const Float &f = *static_cast<const Float *>( pState );
        const Decimal &x = *f.x;
        if ( f.bExponent )
        {
            o.Put ( x.At ( 0 ) );
            if ( f.bPoint ) o.Put ( '.' );
            for ( long i = 1; i <= f.iFraction; ++i ) o.Put ( x.At ( static_cast<int>( i ) ) );
            o.Put ( f.bUpper ? 'E' : 'e' );
            o.Put ( f.iExponent < 0 ? '-' : '+' );
            const int e = f.iExponent < 0 ? -f.iExponent : f.iExponent;
            if ( e >= 100 ) o.Put ( static_cast<char>( '0' + e / 100 ) );
            o.Put ( static_cast<char>( '0' + e / 10 % 10 ) );
            o.Put ( static_cast<char>( '0' + e % 10 ) );
            return;
        }
        if ( x.iPoint > 0 ) for ( int i = 0; i < x.iPoint; ++i ) o.Put ( x.At ( i ) );
        else o.Put ( '0' );
        if ( f.bPoint ) o.Put ( '.' );
        for ( long i = 0; i < f.iFraction; ++i )
        {
            const long iAt = x.iPoint + i;
            o.Put ( iAt < 0 || iAt > 100000 ? '0' : x.At ( static_cast<int>( iAt ) ) );
        }
    }

    void TextBody ( Out &o, const void *pState ) { o.Text ( static_cast<const char *>( pState ), 3 ); }

    // %e %f %g and their capitals.
    void FormatDouble ( Out &o, const Conversion &s, double v )
    {
        const U64 bits = BitsOf ( v );
        const bool bUpper = s.cConversion >= 'A' && s.cConversion <= 'Z';
        const char c = Lower ( s.cConversion );
        const bool bNegative = bits & kSignBit;
        const U64 magnitude = bits & ~kSignBit;
        char aSign [ 1 ];
        long iSign = 0;
        if ( magnitude > kInfinity )
        {
            // The platform's library prints a NaN without a sign, whatever
            // its sign bit and the flags.
            Pad ( o, s, 3, false, TextBody, bUpper ? "NAN" : "nan", aSign, 0 );
            return;
        }
        if ( bNegative ) aSign[iSign++] = '-';
        else if ( s.bPlus ) aSign[iSign++] = '+';
        else if ( s.bSpace ) aSign[iSign++] = ' ';
        if ( magnitude == kInfinity )
        {
            Pad ( o, s, 3, false, TextBody, bUpper ? "INF" : "inf", aSign, iSign );
            return;
        }
        const int iField = static_cast<int>( magnitude >> 52 );
        const U64 m = iField ? ( magnitude & ( kHidden - 1 ) ) | kHidden : magnitude;
        const int e = iField ? iField - 1075 : -1074;
        const long iPrecision = s.iPrecision < 0 ? 6 : s.iPrecision;
        static Decimal x;    // single-threaded, like everything that uses it; too large for a small stack
        Float f { &x, false, 0, false, 0, bUpper };
        if ( c == 'e' )
        {
            const int iKeep = static_cast<int>( iPrecision < kMaxExpansion ? iPrecision + 1 : kMaxExpansion );
            Expand ( m, e, iKeep, 0, x );
            RoundTo ( x, iKeep, false );
            f.bExponent = true;
            f.iFraction = iPrecision;
            f.iExponent = x.n ? x.iPoint - 1 : 0;
        }
        else if ( c == 'f' )
        {
            const int iAfter = static_cast<int>( iPrecision < kMaxExpansion ? iPrecision : kMaxExpansion );
            Expand ( m, e, -1, iAfter, x );
            RoundTo ( x, x.iPoint + iAfter, false );
            if ( !x.n ) x.iPoint = 1;
            f.iFraction = iPrecision;
        }
        else
        {
            const long P = iPrecision == 0 ? 1 : iPrecision;
            const int iKeep = static_cast<int>( P < kMaxExpansion ? P : kMaxExpansion );
            Expand ( m, e, iKeep, 0, x );
            RoundTo ( x, iKeep, STANDIN_NUMBERS_PLANTED == 1 );
            const int X = x.n ? x.iPoint - 1 : 0;
            // Trailing zeros go unless '#': the digits that are not zero.
            int iSignificant = x.n;
            while ( iSignificant && x.d[iSignificant - 1] == '0' ) --iSignificant;
            if ( X < P && X >= -4 )
            {
                f.iFraction = s.bAlternate ? P - 1 - X : ( iSignificant - x.iPoint > 0 ? iSignificant - x.iPoint : 0 );
            }
            else
            {
                f.bExponent = true;
                f.iExponent = X;
                f.iFraction = s.bAlternate ? P - 1 : ( iSignificant > 1 ? iSignificant - 1 : 0 );
            }
        }
        f.bPoint = f.iFraction > 0 || s.bAlternate;
        Pad ( o, s, FloatLength ( f ), s.bZero && !s.bLeft, FloatBody, &f, aSign, iSign );
    }

    // Characters behind leading zeros: a character, a string, an integer's digits.
    struct Chars { const char *p; long n; long iZeros; };

    void CharsBody ( Out &o, const void *pState )
    {
        const Chars &c = *static_cast<const Chars *>( pState );
        o.Repeat ( '0', c.iZeros );
        o.Text ( c.p, c.n );
    }

    // Formats into pOut as vsnprintf does; returns the length of the whole
    // text, or -1 with the reason in aReason when the format asks for what
    // this library does not do.
    int Format ( char *pOut, size_t n, const char *pFormat, __builtin_va_list args, char ( &aReason ) [ 96 ] )
    {
        Out o { pOut, n, 0 };
        for ( const char *f = pFormat; *f; ++f )
        {
            if ( *f != '%' ) { o.Put ( *f ); continue; }
            const char *pStart = f++;
            Conversion s { false, false, false, false, false, 0, -1, 0 };
            for ( ;; ++f )
            {
                if      ( *f == '-' ) s.bLeft = true;
                else if ( *f == '+' ) s.bPlus = true;
                else if ( *f == ' ' ) s.bSpace = true;
                else if ( *f == '#' ) s.bAlternate = true;
                else if ( *f == '0' ) s.bZero = true;
                else break;
            }
            if ( *f == '*' )
            {
                const int w = __builtin_va_arg ( args, int );
                if ( w < 0 ) { s.bLeft = true; s.iWidth = -static_cast<long>( w ); } else s.iWidth = w;
                ++f;
            }
            else while ( IsDigit ( *f ) ) s.iWidth = s.iWidth * 10 + ( *f++ - '0' );
            if ( *f == '.' )
            {
                ++f;
                s.iPrecision = 0;
                if ( *f == '*' ) { const int p = __builtin_va_arg ( args, int ); s.iPrecision = p < 0 ? -1 : p; ++f; }
                else while ( IsDigit ( *f ) ) s.iPrecision = s.iPrecision * 10 + ( *f++ - '0' );
            }
            int iSize = 0;      // 0 int, 1 long, 2 long long, 3 size_t, 4 intmax_t, 5 ptrdiff_t, -1 char, -2 short
            if      ( f[0] == 'h' && f[1] == 'h' ) { f += 2; iSize = -1; }
            else if ( f[0] == 'h' )                { f += 1; iSize = -2; }
            else if ( f[0] == 'l' && f[1] == 'l' ) { f += 2; iSize = 2; }
            else if ( f[0] == 'l' )                { f += 1; iSize = 1; }
            else if ( f[0] == 'q' )                { f += 1; iSize = 2; }
            else if ( f[0] == 'z' )                { f += 1; iSize = 3; }
            else if ( f[0] == 'j' )                { f += 1; iSize = 4; }
            else if ( f[0] == 't' )                { f += 1; iSize = 5; }
            else if ( f[0] == 'L' )
            {
                const char *pReason = "snprintf: the stand-in has no long double (%L)";
                int i = 0;
                for ( ; pReason[i]; ++i ) aReason[i] = pReason[i];
                aReason[i] = 0;
                return -1;
            }
            s.cConversion = *f;
            // The wide character and string (%lc, %ls) are not done.
            switch ( iSize != 0 && ( *f == 'c' || *f == 's' ) ? '?' : *f )
            {
                case '%': o.Put ( '%' ); break;
                case 'c':
                {
                    const char ch = static_cast<char>( __builtin_va_arg ( args, int ) );
                    const Chars c { &ch, 1, 0 };
                    Pad ( o, s, 1, false, CharsBody, &c, "", 0 );
                    break;
                }
                case 's':
                {
                    const char *t = __builtin_va_arg ( args, const char * );
                    if ( !t ) t = "(null)";
                    Chars c { t, 0, 0 };
                    while ( ( s.iPrecision < 0 || c.n < s.iPrecision ) && t[c.n] ) ++c.n;
                    Pad ( o, s, c.n, false, CharsBody, &c, "", 0 );
                    break;
                }
                case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
                {
                    const bool bSigned = *f == 'd' || *f == 'i';
                    U64 v;
                    bool bNegative = false;
                    if ( bSigned )
                    {
                        long long t;
                        switch ( iSize )
                        {
                            case 1: t = __builtin_va_arg ( args, long ); break;
                            case 2: case 4: t = __builtin_va_arg ( args, long long ); break;
                            case 3: case 5: t = static_cast<long long>( __builtin_va_arg ( args, __PTRDIFF_TYPE__ ) ); break;
                            case -1: t = static_cast<signed char>( __builtin_va_arg ( args, int ) ); break;
                            case -2: t = static_cast<short>( __builtin_va_arg ( args, int ) ); break;
                            default: t = __builtin_va_arg ( args, int ); break;
                        }
                        bNegative = t < 0;
                        v = bNegative ? 0ull - static_cast<U64>( t ) : static_cast<U64>( t );
                    }
                    else switch ( iSize )
                    {
                        case 1: v = __builtin_va_arg ( args, unsigned long ); break;
                        case 2: case 4: v = __builtin_va_arg ( args, unsigned long long ); break;
                        case 3: case 5: v = __builtin_va_arg ( args, __SIZE_TYPE__ ); break;
                        case -1: v = static_cast<unsigned char>( __builtin_va_arg ( args, unsigned ) ); break;
                        case -2: v = static_cast<unsigned short>( __builtin_va_arg ( args, unsigned ) ); break;
                        default: v = __builtin_va_arg ( args, unsigned ); break;
                    }
                    const unsigned iBase = ( *f == 'x' || *f == 'X' ) ? 16 : *f == 'o' ? 8 : 10;
                    const char *pAlphabet = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
                    char aDigits [ 24 ];
                    int r = 24;
                    const bool bWasZero = !v;
                    while ( v ) { unsigned iDigit; v = Divide64 ( v, iBase, &iDigit ); aDigits[--r] = pAlphabet[iDigit]; }
                    Chars d { aDigits + r, 24 - r, 0 };
                    const long iMinimum = s.iPrecision < 0 ? 1 : s.iPrecision;
                    d.iZeros = iMinimum > d.n ? iMinimum - d.n : 0;
                    if ( *f == 'o' && s.bAlternate && !d.iZeros ) d.iZeros = 1;
                    char aPrefix [ 2 ];
                    long iPrefix = 0;
                    if ( bNegative ) aPrefix[iPrefix++] = '-';
                    else if ( bSigned && s.bPlus ) aPrefix[iPrefix++] = '+';
                    else if ( bSigned && s.bSpace ) aPrefix[iPrefix++] = ' ';
                    if ( iBase == 16 && s.bAlternate && !bWasZero ) { aPrefix[iPrefix++] = '0'; aPrefix[iPrefix++] = *f; }
                    Pad ( o, s, d.n + d.iZeros, s.bZero && !s.bLeft && s.iPrecision < 0, CharsBody, &d, aPrefix, iPrefix );
                    break;
                }
                case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
                    FormatDouble ( o, s, __builtin_va_arg ( args, double ) );
                    break;
                default:
                {
                    const char *pReason = "snprintf: the stand-in has no conversion ";
                    int i = 0;
                    for ( ; pReason[i]; ++i ) aReason[i] = pReason[i];
                    for ( const char *q = pStart; q <= f && *q && i < 94; ++q ) aReason[i++] = *q;
                    aReason[i] = 0;
                    return -1;
                }
            }
        }
        if ( n ) pOut[o.iUsed < n ? o.iUsed : n - 1] = 0;
        return static_cast<int>( o.iUsed );
    }
}
}
