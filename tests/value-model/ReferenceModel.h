#pragma once
// A plain reference model of the value type's number texts, strict parse,
// integer conversions and temporary string pool, for the differential test
// (ValueModelTest.cpp). It never calls the value type, nor the C library's
// conversions (printf, strtod) the value type rests on: numbers are handled
// as exact integers and fractions, and the pool as an array of bytes with a
// cursor.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Model
{
    // ---- Exact arithmetic: unsigned integers of any size, 32-bit limbs,
    // least significant first, no leading zero limbs.
    struct Big
    {
        std::vector<uint32_t> a;

        static Big Of ( uint64_t v )
        {
            Big b;
            while ( v ) { b.a.push_back ( static_cast<uint32_t>( v ) ); v >>= 32; }
            return b;
        }
        bool IsZero ( ) const { return a.empty ( ); }
        void Trim ( ) { while ( !a.empty ( ) && !a.back ( ) ) a.pop_back ( ); }

        unsigned Bits ( ) const
        {
            if ( a.empty ( ) ) return 0;
            unsigned n = 32 * static_cast<unsigned>( a.size ( ) - 1 );
            for ( uint32_t top = a.back ( ); top; top >>= 1 ) ++n;
            return n;
        }
        bool Bit ( unsigned i ) const { return i / 32 < a.size ( ) && ( a[i / 32] >> ( i % 32 ) & 1 ); }
        uint32_t Low32 ( ) const { return a.empty ( ) ? 0 : a[0]; }

        void MulSmall ( uint32_t m )
        {
            uint64_t carry = 0;
            for ( uint32_t &x : a )
            {
                const uint64_t t = static_cast<uint64_t>( x ) * m + carry;
                x     = static_cast<uint32_t>( t );
                carry = t >> 32;
            }
            if ( carry ) a.push_back ( static_cast<uint32_t>( carry ) );
            Trim ( );
        }
        void AddSmall ( uint32_t v )
        {
            uint64_t carry = v;
            for ( size_t i = 0; carry; ++i )
            {
                if ( i == a.size ( ) ) a.push_back ( 0 );
                const uint64_t t = static_cast<uint64_t>( a[i] ) + carry;
                a[i]  = static_cast<uint32_t>( t );
                carry = t >> 32;
            }
        }
        // Divides by d in place, returns the remainder.
        uint32_t DivSmall ( uint32_t d )
        {
            uint64_t r = 0;
            for ( size_t i = a.size ( ); i-- > 0; )
            {
                const uint64_t t = r << 32 | a[i];
                a[i] = static_cast<uint32_t>( t / d );
                r    = t % d;
            }
            Trim ( );
            return static_cast<uint32_t>( r );
        }
        void Shl ( unsigned n )
        {
            if ( a.empty ( ) || !n ) return;
            const unsigned limbs = n / 32, bits = n % 32;
            std::vector<uint32_t> r ( a.size ( ) + limbs + 1, 0 );
            for ( size_t i = 0; i < a.size ( ); ++i )
            {
                r[i + limbs] |= a[i] << bits;
                if ( bits ) r[i + limbs + 1] |= a[i] >> ( 32 - bits );
            }
            a = r;
            Trim ( );
        }
    };

    inline int Compare ( const Big &x, const Big &y )
    {
        if ( x.a.size ( ) != y.a.size ( ) ) return x.a.size ( ) < y.a.size ( ) ? -1 : 1;
        for ( size_t i = x.a.size ( ); i-- > 0; )
            if ( x.a[i] != y.a[i] ) return x.a[i] < y.a[i] ? -1 : 1;
        return 0;
    }

    // x -= y, for x >= y.
    inline void Subtract ( Big &x, const Big &y )
    {
        int64_t borrow = 0;
        for ( size_t i = 0; i < x.a.size ( ); ++i )
        {
            int64_t t = static_cast<int64_t>( x.a[i] ) - borrow - ( i < y.a.size ( ) ? y.a[i] : 0 );
            borrow = t < 0;
            x.a[i] = static_cast<uint32_t>( t + ( borrow << 32 ) );
        }
        x.Trim ( );
    }

    inline Big Shifted ( Big b, unsigned n ) { b.Shl ( n ); return b; }

    inline Big Power ( uint32_t base, unsigned n )
    {
        Big b = Big::Of ( 1 );
        for ( ; n; --n ) b.MulSmall ( base );
        return b;
    }

    // The decimal digits of b ("0" for zero).
    inline std::string Digits ( Big b )
    {
        if ( b.IsZero ( ) ) return "0";
        std::string s;
        while ( !b.IsZero ( ) )
        {
            uint32_t r = b.DivSmall ( 1000000000u );
            for ( int i = 0; i < 9; ++i ) { s.push_back ( static_cast<char>( '0' + r % 10 ) ); r /= 10; }
        }
        while ( s.size ( ) > 1 && s.back ( ) == '0' ) s.pop_back ( );
        return std::string ( s.rbegin ( ), s.rend ( ) );
    }

    // ---- Binary floating point, exactly.

    // A value q * 2^e (q < 2^precision), or an infinity.
    struct Rounded { bool bInfinite; uint64_t q; int e; };

    // num / den (den > 0) rounded to nearest, ties to even, into a binary
    // format of `precision` significant bits whose smallest step is 2^eMin
    // (subnormals below the normal range) and whose values lie below 2^eLimit.
    inline Rounded RoundToBinary ( const Big &num, const Big &den, unsigned precision, int eMin, int eLimit )
    {
        if ( num.IsZero ( ) ) return Rounded { false, 0, eMin };
        // 2^e2 <= num / den < 2^(e2 + 1)
        int e2 = static_cast<int>( num.Bits ( ) ) - static_cast<int>( den.Bits ( ) );
        const auto Below = [&] ( int e ) // num / den < 2^e
        {
            return e >= 0 ? Compare ( num, Shifted ( den, static_cast<unsigned>( e ) ) ) < 0
                          : Compare ( Shifted ( num, static_cast<unsigned>( -e ) ), den ) < 0;
        };
        if ( Below ( e2 ) ) --e2;
        int q = e2 - static_cast<int>( precision ) + 1;
        if ( q < eMin ) q = eMin;
        if ( e2 >= eLimit + 2 ) return Rounded { true, 0, 0 };
        // quotient and remainder of num / (den * 2^q)
        Big rem = q < 0 ? Shifted ( num, static_cast<unsigned>( -q ) ) : num;
        const Big d = q > 0 ? Shifted ( den, static_cast<unsigned>( q ) ) : den;
        uint64_t Q = 0;
        for ( int b = static_cast<int>( precision ); b >= 0; --b )
        {
            const Big t = Shifted ( d, static_cast<unsigned>( b ) );
            if ( Compare ( t, rem ) <= 0 ) { Subtract ( rem, t ); Q |= uint64_t ( 1 ) << b; }
        }
        rem.Shl ( 1 );
        const int c = Compare ( rem, d );
        if ( c > 0 || ( c == 0 && ( Q & 1 ) ) ) ++Q;
        if ( Q >> precision ) { Q >>= 1; ++q; }
        unsigned nQ = 0;
        for ( uint64_t t = Q; t; t >>= 1 ) ++nQ;
        if ( Q && q + static_cast<int>( nQ ) > eLimit ) return Rounded { true, 0, 0 };
        return Rounded { false, Q, q };
    }

    constexpr unsigned kFloatPrecision = 24, kDoublePrecision = 53;
    constexpr int kFloatMin = -149, kFloatLimit = 128, kDoubleMin = -1074, kDoubleLimit = 1024;

    inline uint32_t FloatBitsOf ( bool bNegative, const Rounded &r )
    {
        const uint32_t s = bNegative ? 0x80000000u : 0;
        if ( r.bInfinite ) return s | 0x7f800000u;
        if ( r.q < ( 1u << 23 ) ) return s | static_cast<uint32_t>( r.q );  // subnormal or zero: the step is 2^-149
        return s | static_cast<uint32_t>( r.e + 23 + 127 ) << 23 | ( static_cast<uint32_t>( r.q ) - ( 1u << 23 ) );
    }

    inline uint64_t DoubleBitsOf ( bool bNegative, const Rounded &r )
    {
        const uint64_t s = bNegative ? 0x8000000000000000ull : 0;
        if ( r.bInfinite ) return s | 0x7ff0000000000000ull;
        if ( r.q < ( 1ull << 52 ) ) return s | r.q;
        return s | static_cast<uint64_t>( r.e + 52 + 1023 ) << 52 | ( r.q - ( 1ull << 52 ) );
    }

    // A finite float as m * 2^e, m < 2^24.
    struct Dyadic { bool bNegative; uint32_t m; int e; };
    inline Dyadic DyadicOf ( uint32_t iBits )
    {
        const uint32_t iExp = iBits >> 23 & 0xff, iFrac = iBits & 0x7fffff;
        if ( !iExp ) return Dyadic { ( iBits >> 31 ) != 0, iFrac, -149 };
        return Dyadic { ( iBits >> 31 ) != 0, iFrac | 0x800000u, static_cast<int>( iExp ) - 150 };
    }

    inline bool IsFinite ( uint32_t iBits ) { return ( iBits >> 23 & 0xff ) != 0xff; }

    // The float nearest to the double with these bits (ties to even).
    inline uint32_t DoubleToFloat ( uint64_t iBits )
    {
        const bool     bNegative = iBits >> 63;
        const uint32_t iExp      = static_cast<uint32_t>( iBits >> 52 & 0x7ff );
        const uint64_t iFrac     = iBits & 0xfffffffffffffull;
        if ( iExp == 0x7ff ) return ( bNegative ? 0x80000000u : 0 ) | ( iFrac ? 0x7fc00000u : 0x7f800000u );
        const uint64_t m = iExp ? iFrac | 1ull << 52 : iFrac;
        const int      e = iExp ? static_cast<int>( iExp ) - 1075 : -1074;
        Big num = Big::Of ( m ), den = Big::Of ( 1 );
        if ( e >= 0 ) num.Shl ( static_cast<unsigned>( e ) ); else den.Shl ( static_cast<unsigned>( -e ) );
        return FloatBitsOf ( bNegative, RoundToBinary ( num, den, kFloatPrecision, kFloatMin, kFloatLimit ) );
    }

    // The float nearest to an integer (ties to even).
    inline uint32_t IntegerToFloat ( int64_t v )
    {
        const bool bNegative = v < 0;
        const uint64_t a = bNegative ? 0 - static_cast<uint64_t>( v ) : static_cast<uint64_t>( v );
        return FloatBitsOf ( bNegative, RoundToBinary ( Big::Of ( a ), Big::Of ( 1 ), kFloatPrecision, kFloatMin, kFloatLimit ) );
    }

    // ---- Number texts.

    // The exact decimal value of a finite float's magnitude: sDigits * 10^iExp10.
    struct ExactDecimal { std::string sDigits; int iExp10; };
    inline ExactDecimal ExactDecimalOf ( uint32_t iBits )
    {
        const Dyadic d = DyadicOf ( iBits );
        Big b = Big::Of ( d.m );
        if ( d.e >= 0 ) { b.Shl ( static_cast<unsigned>( d.e ) ); return ExactDecimal { Digits ( b ), 0 }; }
        for ( int i = 0; i < -d.e; ++i ) b.MulSmall ( 5 );
        return ExactDecimal { Digits ( b ), d.e };
    }

    // A nonzero finite float's value rounded to six significant digits:
    // iDigits (100000 to 999999) * 10^(iExp - 5), and whether the exact value
    // lay halfway between two such values.
    // iExactExp is the decimal exponent of the exact value's first digit.
    struct SixDigits { uint32_t iDigits; int iExp; bool bTie; bool bRoundedUp; int iExactExp; };
    inline SixDigits SixDigitsOf ( uint32_t iBits )
    {
        const ExactDecimal x = ExactDecimalOf ( iBits );
        std::string s = x.sDigits;
        SixDigits r { 0, static_cast<int>( s.size ( ) ) - 1 + x.iExp10, false, false, static_cast<int>( s.size ( ) ) - 1 + x.iExp10 };
        while ( s.size ( ) < 7 ) s.push_back ( '0' );
        for ( int i = 0; i < 6; ++i ) r.iDigits = r.iDigits * 10 + static_cast<uint32_t>( s[i] - '0' );
        bool bRestZero = true;
        for ( size_t i = 7; i < s.size ( ); ++i ) bRestZero = bRestZero && s[i] == '0';
        r.bTie = s[6] == '5' && bRestZero;
        r.bRoundedUp = s[6] > '5' || ( s[6] == '5' && ( !bRestZero || ( r.iDigits & 1 ) ) );
        if ( r.bRoundedUp && ++r.iDigits == 1000000 ) { r.iDigits = 100000; ++r.iExp; }
        return r;
    }

    // The "%g" text of a finite float: six significant digits, ties to
    // even; exponent notation when the decimal exponent is below -4 or 6 and
    // more, fixed otherwise; trailing zeros (and a bare point) dropped.
    inline std::string NumberText ( uint32_t iBits )
    {
        const std::string sSign = iBits >> 31 ? "-" : "";
        if ( !( iBits & 0x7fffffffu ) ) return sSign + "0";
        const SixDigits r = SixDigitsOf ( iBits );
        const std::string d = std::to_string ( r.iDigits );
        const auto Trimmed = [] ( std::string sInt, std::string sFrac )
        {
            while ( !sFrac.empty ( ) && sFrac.back ( ) == '0' ) sFrac.pop_back ( );
            return sFrac.empty ( ) ? sInt : sInt + "." + sFrac;
        };
        if ( r.iExp < -4 || r.iExp >= 6 )
        {
            const int a = r.iExp < 0 ? -r.iExp : r.iExp;
            return sSign + Trimmed ( d.substr ( 0, 1 ), d.substr ( 1 ) ) + ( r.iExp < 0 ? "e-" : "e+" ) + ( a < 10 ? "0" : "" ) + std::to_string ( a );
        }
        if ( r.iExp >= 0 ) return sSign + Trimmed ( d.substr ( 0, static_cast<size_t>( r.iExp + 1 ) ), d.substr ( static_cast<size_t>( r.iExp + 1 ) ) );
        return sSign + Trimmed ( "0", std::string ( static_cast<size_t>( -r.iExp - 1 ), '0' ) + d );
    }

    // ---- The strict parse: leading blanks, a sign, a decimal or hexadecimal
    // mantissa with its exponent or an infinity or NaN form, trailing blanks
    // (0x20, 0x09 to 0x0D) only; the value rounded to a double, then to a float.
    struct Parsed { bool bAccepted; uint32_t iBits; };

    inline bool IsBlank ( unsigned char c ) { return c == ' ' || ( c >= 0x09 && c <= 0x0d ); }
    inline bool IsDigit ( unsigned char c ) { return c >= '0' && c <= '9'; }
    inline int  HexValue ( unsigned char c )
    {
        if ( IsDigit ( c ) ) return c - '0';
        if ( c >= 'a' && c <= 'f' ) return c - 'a' + 10;
        if ( c >= 'A' && c <= 'F' ) return c - 'A' + 10;
        return -1;
    }
    // A byte of a NaN's "(n-char-sequence)": a letter, a digit or an underscore.
    inline bool IsSequenceByte ( unsigned char c )
    {
        return IsDigit ( c ) || ( c >= 'a' && c <= 'z' ) || ( c >= 'A' && c <= 'Z' ) || c == '_';
    }
    inline bool StartsWithFolded ( const std::string &s, size_t i, const char *pWord )
    {
        for ( ; *pWord; ++pWord, ++i )
        {
            if ( i >= s.size ( ) ) return false;
            const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>( s[i] - 'A' + 'a' ) : s[i];
            if ( c != *pWord ) return false;
        }
        return true;
    }

    // Reads an exponent's optional sign and digits at i (moving i past them)
    // when there is at least one digit; saturates far beyond any float.
    inline bool ReadExponent ( const std::string &s, size_t &i, long &iExp )
    {
        size_t j = i;
        bool bNegative = false;
        if ( j < s.size ( ) && ( s[j] == '+' || s[j] == '-' ) ) bNegative = s[j++] == '-';
        if ( j >= s.size ( ) || !IsDigit ( s[j] ) ) return false;
        long v = 0;
        for ( ; j < s.size ( ) && IsDigit ( s[j] ); ++j ) v = v > 100000000 ? v : v * 10 + ( s[j] - '0' );
        iExp = bNegative ? -v : v;
        i    = j;
        return true;
    }

    // m * base^e rounded to a double, then to a float (base 2 or 10).
    inline uint32_t ExactToFloat ( bool bNegative, Big m, unsigned base, long e )
    {
        if ( m.IsZero ( ) ) return bNegative ? 0x80000000u : 0;
        // Far outside the double range the value is an infinity or zero
        // without computing it: an m of n digits (bits) lies below base^(n + e).
        const long n = base == 10 ? static_cast<long>( Digits ( m ).size ( ) ) : static_cast<long>( m.Bits ( ) );
        const long iTop = n + e;  // value < base^iTop, value >= base^(iTop - 1)
        const long iHuge = base == 10 ? 310 : 1025, iTiny = base == 10 ? -330 : -1080;
        if ( iTop - 1 >= iHuge ) return ( bNegative ? 0x80000000u : 0 ) | 0x7f800000u;
        if ( iTop < iTiny ) return bNegative ? 0x80000000u : 0;
        Big den = Big::Of ( 1 );
        if ( e >= 0 ) { if ( base == 2 ) m.Shl ( static_cast<unsigned>( e ) ); else for ( long k = 0; k < e; ++k ) m.MulSmall ( 10 ); }
        else { if ( base == 2 ) den.Shl ( static_cast<unsigned>( -e ) ); else for ( long k = 0; k < -e; ++k ) den.MulSmall ( 10 ); }
        const Rounded d = RoundToBinary ( m, den, kDoublePrecision, kDoubleMin, kDoubleLimit );
        return DoubleToFloat ( DoubleBitsOf ( bNegative, d ) );
    }

    inline Parsed Parse ( const std::string &s )
    {
        const Parsed kRefused { false, 0 };
        size_t i = 0;
        while ( i < s.size ( ) && IsBlank ( static_cast<unsigned char>( s[i] ) ) ) ++i;
        bool bNegative = false;
        if ( i < s.size ( ) && ( s[i] == '+' || s[i] == '-' ) ) bNegative = s[i++] == '-';
        const uint32_t iSign = bNegative ? 0x80000000u : 0;
        uint32_t iBits;
        if ( StartsWithFolded ( s, i, "inf" ) )
        {
            i += StartsWithFolded ( s, i, "infinity" ) ? 8 : 3;
            iBits = iSign | 0x7f800000u;
        }
        else if ( StartsWithFolded ( s, i, "nan" ) )
        {
            i += 3;
            if ( i < s.size ( ) && s[i] == '(' )
            {
                size_t j = i + 1;
                while ( j < s.size ( ) && IsSequenceByte ( static_cast<unsigned char>( s[j] ) ) ) ++j;
                if ( j < s.size ( ) && s[j] == ')' ) i = j + 1;
            }
            iBits = iSign | 0x7fc00000u;
        }
        else if ( StartsWithFolded ( s, i, "0x" ) && i + 2 < s.size ( )
                  && ( HexValue ( s[i + 2] ) >= 0 || ( s[i + 2] == '.' && i + 3 < s.size ( ) && HexValue ( s[i + 3] ) >= 0 ) ) )
        {
            i += 2;
            Big m;
            long e = 0;
            bool bPoint = false;
            for ( ; i < s.size ( ); ++i )
            {
                if ( s[i] == '.' && !bPoint ) { bPoint = true; continue; }
                const int h = HexValue ( s[i] );
                if ( h < 0 ) break;
                m.MulSmall ( 16 );
                m.AddSmall ( static_cast<uint32_t>( h ) );
                if ( bPoint ) e -= 4;
            }
            long iExp = 0;
            if ( i < s.size ( ) && ( s[i] == 'p' || s[i] == 'P' ) )
            {
                size_t j = i + 1;
                if ( ReadExponent ( s, j, iExp ) ) i = j;
            }
            iBits = ExactToFloat ( bNegative, m, 2, e + iExp );
        }
        else
        {
            Big m;
            long e = 0;
            bool bPoint = false, bDigit = false;
            for ( ; i < s.size ( ); ++i )
            {
                if ( s[i] == '.' && !bPoint ) { bPoint = true; continue; }
                if ( !IsDigit ( s[i] ) ) break;
                bDigit = true;
                m.MulSmall ( 10 );
                m.AddSmall ( static_cast<uint32_t>( s[i] - '0' ) );
                if ( bPoint ) --e;
            }
            if ( !bDigit ) return kRefused;
            long iExp = 0;
            if ( i < s.size ( ) && ( s[i] == 'e' || s[i] == 'E' ) )
            {
                size_t j = i + 1;
                if ( ReadExponent ( s, j, iExp ) ) i = j;
            }
            iBits = ExactToFloat ( bNegative, m, 10, e + iExp );
        }
        while ( i < s.size ( ) && IsBlank ( static_cast<unsigned char>( s[i] ) ) ) ++i;
        if ( i != s.size ( ) ) return kRefused;
        return Parsed { true, iBits };
    }

    // ---- Integer conversions: the value truncated toward zero, as a sign
    // and an exact magnitude.
    struct Truncated { bool bNaN, bInfinite, bNegative; Big magnitude; };
    inline Truncated Truncate ( uint32_t iBits )
    {
        Truncated t { false, false, ( iBits >> 31 ) != 0, Big ( ) };
        if ( !IsFinite ( iBits ) ) { ( iBits & 0x7fffff ? t.bNaN : t.bInfinite ) = true; return t; }
        const Dyadic d = DyadicOf ( iBits );
        t.magnitude = Big::Of ( d.m );
        if ( d.e >= 0 ) t.magnitude.Shl ( static_cast<unsigned>( d.e ) );
        else t.magnitude = Big::Of ( -d.e >= 32 ? 0 : d.m / ( 1u << -d.e ) );
        return t;
    }

    // operator int: inside -2^31 to 2^31 - 1 the truncation, otherwise (and
    // for NaN and the infinities) -2^31.
    inline int32_t ToInt32 ( uint32_t iBits )
    {
        const Truncated t = Truncate ( iBits );
        const int32_t kOutside = INT32_MIN;
        if ( t.bNaN || t.bInfinite ) return kOutside;
        const Big kTwo31 = Big::Of ( 0x80000000u );
        const int c = Compare ( t.magnitude, kTwo31 );
        if ( c > 0 || ( c == 0 && !t.bNegative ) ) return kOutside;
        const int64_t v = static_cast<int64_t>( t.magnitude.Low32 ( ) );
        return static_cast<int32_t>( t.bNegative ? -v : v );
    }

    // operator unsigned int: the low 32 bits of the 64-bit truncation; 0 for
    // a magnitude of 2^63 or more, the infinities and NaN.
    inline uint32_t ToLow32 ( uint32_t iBits )
    {
        const Truncated t = Truncate ( iBits );
        if ( t.bNaN || t.bInfinite || t.magnitude.Bits ( ) > 63 ) return 0;
        const uint32_t low = t.magnitude.Low32 ( );
        return t.bNegative ? 0u - low : low;
    }

    // ---- The temporary string pool: its bytes and cursor.
    struct Pool
    {
        std::vector<char> aBytes;
        uint64_t iCursor = 0;

        // The start of a piece of n bytes, or -1 for a request larger than the pool.
        long Request ( uint64_t n )
        {
            const uint64_t iSize = aBytes.size ( );
            if ( n > iSize ) return -1;
            const uint64_t iStart = iCursor + n <= iSize ? iCursor : 0;
            iCursor = iStart + n;
            return static_cast<long>( iStart );
        }
        // The text at iAt, up to its NUL (which must lie in the pool).
        std::string TextAt ( size_t iAt ) const
        {
            const auto pEnd = std::find ( aBytes.begin ( ) + static_cast<std::ptrdiff_t>( iAt ), aBytes.end ( ), 0 );
            if ( pEnd == aBytes.end ( ) ) throw std::out_of_range ( "a pool text without its NUL" );
            return std::string ( aBytes.begin ( ) + static_cast<std::ptrdiff_t>( iAt ), pEnd );
        }
        // s and its NUL at iAt.
        void Write ( size_t iAt, const std::string &s )
        {
            if ( iAt + s.size ( ) >= aBytes.size ( ) ) throw std::out_of_range ( "a text past the pool's end" );
            std::copy ( s.c_str ( ), s.c_str ( ) + s.size ( ) + 1, aBytes.begin ( ) + static_cast<std::ptrdiff_t>( iAt ) );
        }
    };
}
