// The value type against a reference model (value-model/ReferenceModel.h):
// number texts, the strict parse, the integer conversions and the joins, each
// over kCases random cases from a fixed seed plus the cases aimed at its
// corners (halfway values, decade edges, conversion limits, every layout of
// a join's texts around its piece). A failure names the case's number and its
// input; the seed is fixed, so it repeats.
//
// The joins own the pool's bytes: the model keeps a copy of them and of the
// cursor and predicts every byte, pointer and cursor. This file is a process
// of its own so that nothing else takes text from the pool meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "ReferenceModel.h"
#include "TestSupport.h"
#include "VariableCases.h"

using S3DX::AIVariable;

namespace
{
    // Random cases per operation, in every build (the sanitizer build too).
    constexpr unsigned kCases = 100000;
    constexpr unsigned kPoolSize = Cases::kPoolSize;
    // Failures reported per test before it stops: the first few show the fault.
    constexpr unsigned kReported = 8;

    struct Random
    {
        std::mt19937_64 oEngine;
        explicit Random ( uint64_t iSeed ) : oEngine ( iSeed ) { }
        uint32_t Bits32 ( ) { return static_cast<uint32_t>( oEngine ( ) ); }
        uint32_t Below ( uint32_t n ) { return n ? static_cast<uint32_t>( oEngine ( ) % n ) : 0; }
        long     Between ( long a, long b ) { return a + static_cast<long>( Below ( static_cast<uint32_t>( b - a + 1 ) ) ); }
        bool     OneIn ( uint32_t n ) { return Below ( n ) == 0; }
    };

    std::string Hex ( uint32_t i )
    {
        char a [ 16 ];
        std::snprintf ( a, sizeof a, "0x%08x", i );
        return a;
    }

    // A text shown with its bytes escaped.
    std::string Shown ( const std::string &s )
    {
        std::string r = "\"";
        for ( unsigned char c : s )
        {
            if ( c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ) { r.push_back ( static_cast<char>( c ) ); continue; }
            char a [ 8 ];
            std::snprintf ( a, sizeof a, "\\x%02x", c );
            r += a;
        }
        return r + "\"";
    }

    // ---- Floats.

    // A float of the given biased exponent with a random mantissa (sometimes
    // one of its edges) and sign.
    uint32_t FloatWithExponent ( Random &g, uint32_t iExp )
    {
        uint32_t m = g.Bits32 ( ) & 0x7fffffu;
        switch ( g.Below ( 8 ) )
        {
        case 0: m = 0; break;
        case 1: m = 0x7fffffu; break;
        case 2: m &= 0xff; break;
        default: break;
        }
        return ( g.Bits32 ( ) & 0x80000000u ) | iExp << 23 | m;
    }

    uint32_t FiniteFloat ( Random &g ) { return FloatWithExponent ( g, g.Below ( 255 ) ); }

    // The float k steps (in its bits) from f, over the same sign.
    uint32_t Step ( uint32_t f, int k ) { return static_cast<uint32_t>( static_cast<int64_t>( f ) + k ); }

    // A float whose exact value is halfway between two six-digit values:
    // (10 P + 5) * 10^q with six digits P, the lower neighbour, of the parity
    // asked for. Such floats exist for q from -10 to 1 (values from 1e-4 to
    // about 3.4e7): for q < 0 the value is t / 2^-q with t = (2P + 1) / 5^(-q-1)
    // odd, for q = 1 it is even and below 2^25. False when there is none
    // (q = -10 has a single one, of even P).
    bool HalfwayFloat ( Random &g, int q, bool bOddNeighbour, uint32_t &iBits )
    {
        for ( int iTry = 0; iTry < 64; ++iTry )
        {
            uint64_t P;
            Model::Big num, den = Model::Big::Of ( 1 );
            if ( q >= 0 )
            {
                const uint64_t iTop = q == 0 ? 999999 : ( ( 1u << 25 ) / 10 - 5 ) / 10;
                P = g.OneIn ( 8 ) ? ( g.OneIn ( 2 ) ? 100000 : iTop ) : 100000 + g.Below ( static_cast<uint32_t>( iTop - 100000 + 1 ) );
                num = Model::Big::Of ( ( 10 * P + 5 ) * ( q ? 10 : 1 ) );
            }
            else
            {
                uint64_t f = 1;
                for ( int i = 0; i < -q - 1; ++i ) f *= 5;
                const uint64_t tLow = ( 200001 + f - 1 ) / f, tHigh = 1999999 / f;
                if ( tLow > tHigh ) return false;
                // The decade's edges now and then: the lowest and highest P.
                uint64_t t = g.OneIn ( 8 ) ? ( g.OneIn ( 2 ) ? tLow : tHigh ) : tLow + g.Below ( static_cast<uint32_t>( tHigh - tLow + 1 ) );
                if ( !( t & 1 ) ) t = t + 1 <= tHigh ? t + 1 : t - 1;
                if ( t < tLow || !( t & 1 ) ) continue;
                P = ( t * f - 1 ) / 2;
                num = Model::Big::Of ( t );
                den.Shl ( static_cast<unsigned>( -q ) );
            }
            if ( ( P & 1 ) != ( bOddNeighbour ? 1u : 0u ) ) continue;
            iBits = Model::FloatBitsOf ( g.OneIn ( 2 ), Model::RoundToBinary ( num, den, Model::kFloatPrecision, Model::kFloatMin, Model::kFloatLimit ) );
            return true;
        }
        return false;
    }

    // The float nearest to digits * 10^e (digits a decimal integer text).
    uint32_t NearestFloat ( const char *pDigits, long e )
    {
        Model::Big m;
        for ( const char *p = pDigits; *p; ++p ) { m.MulSmall ( 10 ); m.AddSmall ( static_cast<uint32_t>( *p - '0' ) ); }
        return Model::ExactToFloat ( false, m, 10, e );
    }

    // The floats the number-text cases run through, each with what it is for.
    struct FloatCase { uint32_t iBits; const char *pWhat; };

    std::vector<FloatCase> NumberTextFloats ( Random &g, unsigned &nRandom, unsigned &nHalfway, unsigned &nEdges )
    {
        std::vector<FloatCase> a;
        // Random floats over every exponent, each exponent equally often.
        for ( unsigned i = 0; i < kCases; ++i ) a.push_back ( { FloatWithExponent ( g, i % 256 ), "random float" } );
        nRandom = kCases;
        // Halfway floats: every decade that has them, both parities of the
        // lower neighbour, and a P of 999999 (the tie rounds up to the next
        // decade) or 100000 wherever the divisibility allows it.
        const unsigned nPerDecade = kCases / 20;
        for ( int q = -10; q <= 1; ++q )
            for ( int iOdd = 0; iOdd < 2; ++iOdd )
                for ( unsigned i = 0; i < nPerDecade; ++i )
                {
                    uint32_t iBits;
                    if ( !HalfwayFloat ( g, q, iOdd != 0, iBits ) ) break;
                    a.push_back ( { iBits, iOdd ? "halfway, odd lower neighbour" : "halfway, even lower neighbour" } );
                    ++nHalfway;
                }
        for ( long e = -12; e <= 1; ++e )
            for ( const char *p : { "9999995", "1000005", "1000015" } )
            {
                const uint32_t f = NearestFloat ( p, e );
                for ( int k = -2; k <= 2; ++k )
                {
                    a.push_back ( { Step ( f, k ), "next to a decade's halfway edge" } );
                    a.push_back ( { Step ( f, k ) | 0x80000000u, "next to a decade's halfway edge" } );
                    nHalfway += 2;
                }
            }
        // Around every power of ten a float reaches (where the notation and
        // the count of digits change) and around the decade's rounding edge
        // 9.999995 * 10^k.
        for ( long k = -46; k <= 38; ++k )
            for ( const char *p : { "1", "9999995", "99999949999", "99999950001" } )
            {
                const long e = k - static_cast<long>( std::strlen ( p ) ) + 1;
                const uint32_t f = NearestFloat ( p, e );
                if ( !Model::IsFinite ( f ) || !f ) continue;
                for ( int d = -3; d <= 3; ++d )
                {
                    const uint32_t s = Step ( f, d );
                    if ( !Model::IsFinite ( s ) ) continue;
                    a.push_back ( { s, "next to a power of ten" } );
                    ++nEdges;
                }
            }
        return a;
    }

    // ---- The pool, seen by the test and by the model.

    struct PoolPair
    {
        char       *p0 = nullptr;
        Model::Pool oModel;

        void Start ( )
        {
            p0 = Cases::PoolStart ( );
            oModel.aBytes.assign ( p0, p0 + kPoolSize );
            oModel.iCursor = kPoolSize;
        }
        void CursorTo ( unsigned c )
        {
            Cases::CursorTo ( c );
            oModel.iCursor = c;
        }
        // Both copies take the same bytes (a text laid by the test).
        void Write ( size_t iAt, const std::string &s )
        {
            std::memcpy ( p0 + iAt, s.c_str ( ), s.size ( ) + 1 );
            oModel.Write ( iAt, s );
        }
        void Fill ( size_t iAt, size_t n, Random &g )
        {
            for ( size_t i = iAt; i < iAt + n && i < kPoolSize; ++i ) p0[i] = oModel.aBytes[i] = static_cast<char>( g.Bits32 ( ) );
        }
        // The first offset in [iFrom, iTo) where the pool and the model differ, or -1.
        long FirstDifference ( long iFrom, long iTo ) const
        {
            if ( iFrom < 0 ) iFrom = 0;
            if ( iTo > static_cast<long>( kPoolSize ) ) iTo = kPoolSize;
            if ( iFrom >= iTo || !std::memcmp ( p0 + iFrom, oModel.aBytes.data ( ) + iFrom, static_cast<size_t>( iTo - iFrom ) ) ) return -1;
            for ( long i = iFrom; i < iTo; ++i )
                if ( p0[i] != oModel.aBytes[static_cast<size_t>( i )] ) return i;
            return -1;
        }
        unsigned Cursor ( ) const { return Cases::Cursor ( p0 ); }
        // After a reported failure: take the pool's state as it is.
        void Resync ( )
        {
            std::memcpy ( oModel.aBytes.data ( ), p0, kPoolSize );
            oModel.iCursor = Cursor ( );
        }
    };
}

// Number texts: "%g" of every float against its exact decimal value rounded
// to six digits with ties to even; each text in a fresh 32-byte piece, the
// piece's bytes behind the NUL untouched.
TEST ( ValueModel, NumberTexts )
{
    Random g ( 0x6e756d6265727331ull );
    unsigned nRandom = 0, nHalfway = 0, nEdges = 0;
    const std::vector<FloatCase> aFloats = NumberTextFloats ( g, nRandom, nHalfway, nEdges );
    PoolPair pool;
    pool.Start ( );
    unsigned nFailed = 0;
    for ( size_t i = 0; i < aFloats.size ( ) && nFailed < kReported; ++i )
    {
        const uint32_t f = aFloats[i].iBits;
        const unsigned c = 1 + ( g.OneIn ( 4 ) ? kPoolSize - 1 - g.Below ( 64 ) : g.Below ( kPoolSize ) );
        pool.CursorTo ( c );
        // The piece to come holds stale bytes; the text must leave those behind its NUL.
        pool.Fill ( c + 32 <= kPoolSize ? c : 0, 32, g );

        std::string sExpected;
        if ( Model::IsFinite ( f ) ) sExpected = Model::NumberText ( f );
        else sExpected = std::string ( f >> 31 ? "-" : "" ) + ( f & 0x7fffff ? "nan" : "inf" );  // the C library's own
        const long iAt = pool.oModel.Request ( 32 );
        pool.oModel.Write ( static_cast<size_t>( iAt ), sExpected );

        const char *p = AIVariable ( FloatFromBits ( f ) ).GetStringValue ( );
        const long iDiff = pool.FirstDifference ( iAt - 8, iAt + 40 );
        if ( p != pool.p0 + iAt || iDiff >= 0 || pool.Cursor ( ) != pool.oModel.iCursor || std::string ( p ) != sExpected )
        {
            ADD_FAILURE ( ) << "case " << i << " (" << aFloats[i].pWhat << "): float " << Hex ( f ) << " gives " << Shown ( p )
                            << " at offset " << ( p - pool.p0 ) << ", the model " << Shown ( sExpected ) << " at " << iAt
                            << "; cursor " << pool.Cursor ( ) << " (model " << pool.oModel.iCursor << ")"
                            << "; first differing pool byte " << iDiff;
            ++nFailed;
            pool.Resync ( );
        }
    }
    std::printf ( "number texts: %zu cases (%u random over every exponent, %u halfway or next to a decade's halfway edge, %u next to a power of ten)\n",
                  aFloats.size ( ), nRandom, nHalfway, nEdges );
}

// The double a number's text is formatted from (S3DX::Detail::TiesToEven):
// the float itself, except a value exactly halfway between two six-digit
// texts, which is handed over as its neighbouring double on the side of the
// even last digit. Through the C library on Linux, which itself rounds ties
// to even, a fault there would not show in the text; it would on a run time
// that rounds ties away from zero.
TEST ( ValueModel, NumberTextTiesGoToTheEvenSide )
{
    Random g ( 0x6e756d6265727331ull );  // the same floats as NumberTexts
    unsigned nRandom = 0, nHalfway = 0, nEdges = 0;
    const std::vector<FloatCase> aFloats = NumberTextFloats ( g, nRandom, nHalfway, nEdges );
    unsigned nFailed = 0, nTies = 0;
    // Ties met per decade (1e-4 to 1e7) and parity of the lower neighbour.
    unsigned anTies [ 12 ][ 2 ] = { };
    for ( size_t i = 0; i < aFloats.size ( ) && nFailed < kReported; ++i )
    {
        const uint32_t f = aFloats[i].iBits;
        if ( !Model::IsFinite ( f ) ) continue;
        const double d = static_cast<double>( FloatFromBits ( f ) );
        uint64_t iExpected;
        std::memcpy ( &iExpected, &d, sizeof iExpected );
        if ( f & 0x7fffffffu )
        {
            const Model::SixDigits r = Model::SixDigitsOf ( f );
            if ( r.bTie )
            {
                ++nTies;
                iExpected = r.bRoundedUp ? iExpected + 1 : iExpected - 1;
                // The lower neighbour is odd exactly when the tie rounds up.
                if ( r.iExactExp >= -4 && r.iExactExp <= 7 ) ++anTies[r.iExactExp + 4][r.bRoundedUp];
            }
        }
        const double t = S3DX::Detail::TiesToEven ( FloatFromBits ( f ) );
        uint64_t iGot;
        std::memcpy ( &iGot, &t, sizeof iGot );
        if ( iGot != iExpected )
        {
            ADD_FAILURE ( ) << "case " << i << " (" << aFloats[i].pWhat << "): float " << Hex ( f ) << " is handed over as double bits "
                            << std::hex << iGot << ", the model says " << iExpected << std::dec;
            ++nFailed;
        }
    }
    std::printf ( "number-text doubles: %zu cases, %u of them exactly halfway\n", aFloats.size ( ), nTies );
    // Every decade that has halfway floats was met with both parities; the
    // decade of 1e-4 has a single one, 0.0009765625, whose neighbour is even.
    for ( int e = -4; e <= 7; ++e )
        for ( int iOdd = 0; iOdd < 2; ++iOdd )
        {
            if ( e == -4 && iOdd ) continue;
            EXPECT_GT ( anTies[e + 4][iOdd], 0u ) << "no halfway float with an " << ( iOdd ? "odd" : "even" ) << " lower neighbour at 1e" << e;
        }
}

namespace
{
    // ---- Texts for the strict parse: the grammar's pieces, well and badly
    // formed, with and without blanks around them.

    const char kBlanks [ ] = " \t\n\v\f\r";
    // Bytes next to the blanks that are not blanks.
    const char kNotBlanks [ ] = { 0x08, 0x0e, 0x1c, 0x1f, static_cast<char>( 0x85 ), static_cast<char>( 0xa0 ), 'x', '_', 0 };

    std::string RandomBlanks ( Random &g, unsigned nMax )
    {
        std::string s;
        for ( unsigned n = g.Below ( nMax + 1 ); n; --n ) s.push_back ( kBlanks[g.Below ( 6 )] );
        return s;
    }

    std::string RandomDigits ( Random &g, unsigned nMax, const char *pSet = "0123456789" )
    {
        std::string s;
        const size_t nSet = std::strlen ( pSet );
        for ( unsigned n = g.Below ( nMax + 1 ); n; --n ) s.push_back ( pSet[g.Below ( static_cast<uint32_t>( nSet ) )] );
        return s;
    }

    std::string RandomCase ( Random &g, std::string s )
    {
        for ( char &c : s )
            if ( c >= 'a' && c <= 'z' && g.OneIn ( 2 ) ) c = static_cast<char>( c - 'a' + 'A' );
        return s;
    }

    std::string RandomExponentDigits ( Random &g )
    {
        std::string s;
        switch ( g.Below ( 6 ) )
        {
        case 0: s = std::to_string ( g.Below ( 400 ) ); break;                             // around the float and double range
        case 1: s = std::string ( g.Below ( 30 ), '0' ) + std::to_string ( g.Below ( 60 ) ); break;
        case 2: s = RandomDigits ( g, 12 ); break;                                        // huge, or none at all
        default: s = std::to_string ( g.Below ( 50 ) ); break;
        }
        return s;
    }

    std::string RandomSign ( Random &g )
    {
        switch ( g.Below ( 8 ) ) { case 0: return "+"; case 1: case 2: return "-"; case 3: return g.OneIn ( 8 ) ? "+-" : ""; default: return ""; }
    }

    // The exact decimal value of a finite float's magnitude, or of the point
    // halfway to its successor, as a text in one of the notations.
    std::string ExactText ( Random &g, uint32_t f, bool bHalfway )
    {
        Model::Dyadic d = Model::DyadicOf ( f & 0x7fffffffu );
        uint64_t m = d.m;
        int e = d.e;
        if ( bHalfway ) { m = 2 * m + 1; --e; }
        Model::Big b = Model::Big::Of ( m );
        int e10 = 0;
        if ( e >= 0 ) b.Shl ( static_cast<unsigned>( e ) );
        else { for ( int i = 0; i < -e; ++i ) b.MulSmall ( 5 ); e10 = e; }
        std::string s = Model::Digits ( b );
        switch ( g.Below ( 4 ) )
        {
        case 0:  // just above, by a digit far down
        {
            const std::string sMore = std::string ( g.Below ( 4 ) + 1, '0' ) + "1";
            s += sMore;
            e10 -= static_cast<int>( sMore.size ( ) );
            break;
        }
        case 1:  // cut short: just below
            if ( s.size ( ) > 1 ) { s.pop_back ( ); ++e10; }
            break;
        default: // exact
            break;
        }
        // A point somewhere in the digits, the exponent moved to match.
        const size_t k = g.Below ( static_cast<uint32_t>( s.size ( ) + 1 ) );
        const std::string sMantissa = s.substr ( 0, k ) + "." + s.substr ( k );
        const long e10Text = e10 + static_cast<long>( s.size ( ) - k );
        return sMantissa + ( g.OneIn ( 2 ) ? "e" : "E" ) + std::to_string ( e10Text );
    }
}

namespace
{
    std::string RandomNumberText ( Random &g )
    {
        std::string s = RandomBlanks ( g, 3 );
        if ( g.OneIn ( 32 ) ) s.push_back ( kNotBlanks[g.Below ( sizeof kNotBlanks - 1 )] );
        s += RandomSign ( g );
        switch ( g.Below ( 16 ) )
        {
        case 0: case 1: case 2: case 3: case 4: case 5:  // decimal
        {
            std::string sInt = RandomDigits ( g, g.OneIn ( 4 ) ? 40 : 8 );
            if ( g.OneIn ( 6 ) ) sInt = std::string ( g.Below ( 20 ), '0' ) + sInt;
            s += sInt;
            if ( g.OneIn ( 2 ) ) s += "." + RandomDigits ( g, g.OneIn ( 4 ) ? 40 : 8 );
            if ( g.OneIn ( 2 ) ) s += std::string ( g.OneIn ( 2 ) ? "e" : "E" ) + RandomSign ( g ) + RandomExponentDigits ( g );
            break;
        }
        case 6: case 7:  // a float's exact value, or the point halfway to the next float
            s += ExactText ( g, FiniteFloat ( g ), false );
            break;
        case 8: case 9:  // hexadecimal
        {
            s += g.OneIn ( 2 ) ? "0x" : "0X";
            s += RandomDigits ( g, g.OneIn ( 4 ) ? 20 : 8, "0123456789abcdefABCDEF" );
            if ( g.OneIn ( 2 ) ) s += "." + RandomDigits ( g, 8, "0123456789abcdefABCDEF" );
            if ( g.OneIn ( 2 ) ) s += std::string ( g.OneIn ( 2 ) ? "p" : "P" ) + RandomSign ( g ) + RandomExponentDigits ( g );
            break;
        }
        case 10:  // infinity forms, whole and cut
        {
            static const char *const a [ ] = { "inf", "infinity", "infinit", "infinityy", "in", "infx", "inf(1)" };
            s += RandomCase ( g, a[g.Below ( sizeof a / sizeof a[0] )] );
            break;
        }
        case 11:  // NaN forms, with and without a sequence
        {
            s += RandomCase ( g, g.OneIn ( 8 ) ? "na" : "nan" );
            if ( g.OneIn ( 2 ) )
            {
                s += "(" + RandomDigits ( g, 6, "azAZ09_" );
                if ( g.OneIn ( 6 ) ) s += RandomDigits ( g, 2, "-.( " );
                if ( !g.OneIn ( 5 ) ) s += ")";
            }
            break;
        }
        case 12:  // bytes of the grammar in any order
            s += RandomDigits ( g, 8, "0123456789.eEpPxX+-aAfFnNiI( )" );
            break;
        case 13:  // the point halfway between two floats, exactly, a little above or below
            s += ExactText ( g, FiniteFloat ( g ), true );
            break;
        case 14:  // long mantissas around the float range's ends
            s += RandomDigits ( g, 60 ) + "e" + std::to_string ( g.Between ( -110, 45 ) );
            break;
        default:  // no mantissa at all
        {
            static const char *const a [ ] = { "", ".", "e5", ".e1", "x", "0x", "0x.", "0xp1", "1e", "1e+", "1.e-", "0x1p", "0x1.p+" };
            s += a[g.Below ( sizeof a / sizeof a[0] )];
            break;
        }
        }
        if ( g.OneIn ( 2 ) ) s += RandomBlanks ( g, 3 );
        if ( g.OneIn ( 10 ) ) s.push_back ( kNotBlanks[g.Below ( sizeof kNotBlanks - 1 )] );
        if ( g.OneIn ( 10 ) ) s += RandomBlanks ( g, 2 );
        return s;
    }
}

// The strict parse of a text (CanConvertToNumber, GetNumberValue) against a
// parse of the grammar, its value rounded exactly to a double and then to a
// float; a refused text reads as 0.
TEST ( ValueModel, StrictParse )
{
    Random g ( 0x7061727365727331ull );
    unsigned nFailed = 0, nAccepted = 0;
    for ( unsigned i = 0; i < kCases && nFailed < kReported; ++i )
    {
        const std::string s = RandomNumberText ( g );
        const Model::Parsed m = Model::Parse ( s );
        const AIVariable v ( s.c_str ( ) );
        const bool bConvertible = v.CanConvertToNumber ( );
        const uint32_t iBits = FloatBits ( v.GetNumberValue ( ) ), iExpected = m.bAccepted ? m.iBits : 0;
        nAccepted += m.bAccepted;
        if ( bConvertible != m.bAccepted || iBits != iExpected )
        {
            ADD_FAILURE ( ) << "case " << i << ": text " << Shown ( s ) << " is " << ( bConvertible ? "" : "not " ) << "convertible, value "
                            << Hex ( iBits ) << "; the model: " << ( m.bAccepted ? "" : "not " ) << "convertible, value " << Hex ( iExpected );
            ++nFailed;
        }
    }
    std::printf ( "strict parse: %u cases, %u of them accepted\n", kCases, nAccepted );
}

// operator int, short, signed char, unsigned char, unsigned short and
// unsigned int of floats over every exponent and around the limits where the
// rules change (2^31, 2^32, 2^55 where the shift reaches 32, 2^63, 2^64),
// NaN and the infinities.
TEST ( ValueModel, IntegerConversions )
{
    Random g ( 0x696e746567657273ull );
    std::vector<uint32_t> aFloats;
    for ( unsigned i = 0; i < kCases; ++i ) aFloats.push_back ( FloatWithExponent ( g, i % 256 ) );
    const unsigned nRandom = static_cast<unsigned>( aFloats.size ( ) );
    // 2^k and its neighbours for every k a float has, both signs.
    for ( int k = -149; k <= 127; ++k )
    {
        const uint32_t p = k >= -126 ? static_cast<uint32_t>( k + 127 ) << 23 : 1u << ( k + 149 );
        for ( int d = -4; d <= 4; ++d )
            for ( uint32_t s : { 0u, 0x80000000u } )
                aFloats.push_back ( Step ( p, d ) | s );
    }
    for ( uint32_t f : { 0x7f800000u, 0xff800000u, 0x7fc00000u, 0xffc00000u, 0x7f800001u, 0x7fbfffffu, 0xffffffffu, 0u, 0x80000000u } )
        aFloats.push_back ( f );

    unsigned nFailed = 0;
    for ( size_t i = 0; i < aFloats.size ( ) && nFailed < kReported; ++i )
    {
        const uint32_t f = aFloats[i];
        const AIVariable v ( FloatFromBits ( f ) );
        const int32_t  iInt = Model::ToInt32 ( f );
        const uint32_t iLow = Model::ToLow32 ( f );
        const auto Check = [&] ( const char *pOperator, int64_t iGot, int64_t iExpected )
        {
            if ( iGot == iExpected ) return;
            ADD_FAILURE ( ) << "case " << i << ": operator " << pOperator << " of float " << Hex ( f ) << " gives " << iGot << ", the model " << iExpected;
            ++nFailed;
        };
        Check ( "int", static_cast<int> ( v ), iInt );
        Check ( "short", static_cast<short> ( v ), static_cast<int16_t>( static_cast<uint16_t>( iInt ) ) );
        Check ( "signed char", static_cast<signed char> ( v ), static_cast<int8_t>( static_cast<uint8_t>( iInt ) ) );
        Check ( "unsigned char", static_cast<unsigned char> ( v ), static_cast<uint8_t>( iInt ) );
        Check ( "unsigned short", static_cast<unsigned short> ( v ), static_cast<uint16_t>( iInt ) );
        Check ( "unsigned int", static_cast<unsigned int> ( v ), iLow );
    }
    std::printf ( "integer conversions: %zu floats (%u random over every exponent), each through the six operators\n", aFloats.size ( ), nRandom );
}

namespace
{
    // ---- Joins.

    enum class Side { kNoText, kNumber, kOutside, kPool, kNullText };

    // An operand: a value without text (nil, booleans, a handle, an unknown
    // tag), a number, a text outside the pool, a text at a pool offset, or a
    // null text.
    struct Operand
    {
        Side     eSide;
        uint32_t iFloat;   // kNumber
        size_t   n;        // kOutside, kPool: the length laid
        size_t   iAt;      // kPool
        unsigned iNoText;  // kNoText: which value
    };

    const char kLetters [ ] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

    // Texts outside the pool: suffixes of one long text, longer than the pool.
    const char *OutsideText ( size_t n )
    {
        static const std::string s = []
        {
            Random g ( 0x6f75747369646521ull );
            std::string t ( kPoolSize + 64, 'a' );
            for ( char &c : t ) c = kLetters[g.Below ( 62 )];
            return t;
        }( );
        return s.c_str ( ) + s.size ( ) - n;
    }

    std::string Letters ( Random &g, size_t n )
    {
        std::string s ( n, 'a' );
        const uint32_t iStart = g.Below ( 62 );
        for ( size_t i = 0; i < n; ++i ) s[i] = n > 4096 ? kLetters[( iStart + i * 7 ) % 62] : kLetters[g.Below ( 62 )];
        return s;
    }

    // Mostly short, sometimes long, now and then near the pool's size.
    size_t RandomLength ( Random &g )
    {
        const uint32_t r = g.Below ( 2000 );
        if ( r < 1200 ) return g.Below ( 24 );
        if ( r < 1800 ) return g.Below ( 200 );
        if ( r < 1996 ) return g.Below ( 5000 );
        return kPoolSize - 600 + g.Below ( 1200 );
    }

    AIVariable Variable ( const Operand &o, char *p0 )
    {
        switch ( o.eSide )
        {
        case Side::kNumber:   return AIVariable ( FloatFromBits ( o.iFloat ) );
        case Side::kOutside:  return AIVariable ( OutsideText ( o.n ) );
        case Side::kPool:     return AIVariable ( static_cast<const char *>( p0 + o.iAt ) );
        case Side::kNullText: return AIVariable ( static_cast<const char *>( nullptr ) );
        case Side::kNoText:   break;
        }
        switch ( o.iNoText % 5 )
        {
        case 0:  return AIVariable ( );
        case 1:  return AIVariable ( true );
        case 2:  return AIVariable ( false );
        case 3:  return AIVariable ( reinterpret_cast<const void *>( 0x1000 ) );
        default: return WithTag ( 0x42, reinterpret_cast<const void *>( 0x2000 ) );
        }
    }

    // An operand's text as the model sees it: none, at a pool offset, or
    // outside the pool (pOutside; null for the library's own "").
    struct TextRef { bool bHas; long iAt; const char *pOutside; };

    // What a join gives: its text, and where it lies: a pool offset, or a
    // pointer outside the pool (null: the library's own "", anywhere outside).
    struct Joined { std::string sText; long iAt; const char *pOutside; };

    struct Interval { long a, b; };  // [a, b)
    bool Meet ( Interval x, Interval y ) { return std::max ( x.a, y.a ) < std::min ( x.b, y.b ); }
    bool Inside ( Interval x, Interval y ) { return x.a >= y.a && x.b <= y.b; }

    // How often each layout came up.
    struct JoinCounts
    {
        unsigned nCases = 0, nNoText = 0, nOneText = 0, nTooLong = 0, nWrapped = 0, nExactFit = 0, nOverlapping = 0;
        unsigned nCrossed = 0, nSelf = 0, nSwapped = 0, nSwappedEven = 0, nRefused = 0, nRightEndsAtEnd = 0;
    };

    TextRef ModelText ( const Operand &o, Model::Pool &pool, std::vector<Interval> &aTouched )
    {
        switch ( o.eSide )
        {
        case Side::kNumber:
        {
            const long iAt = pool.Request ( 32 );
            pool.Write ( static_cast<size_t>( iAt ), Model::NumberText ( o.iFloat ) );
            aTouched.push_back ( { iAt, iAt + 32 } );
            return TextRef { true, iAt, nullptr };
        }
        case Side::kOutside:  return TextRef { true, -1, OutsideText ( o.n ) };
        case Side::kPool:     return TextRef { true, static_cast<long>( o.iAt ), nullptr };
        case Side::kNullText: return TextRef { true, -1, nullptr };
        case Side::kNoText:   break;
        }
        return TextRef { false, -1, nullptr };
    }

    std::string Read ( const TextRef &t, const Model::Pool &pool )
    {
        if ( t.iAt >= 0 ) return pool.TextAt ( static_cast<size_t>( t.iAt ) );
        return t.pOutside ? t.pOutside : "";
    }

    // The join of two operands: their texts (left first), then, when both
    // have one, a piece of |L| + |R| + 1 bytes holding L, R and a NUL. When
    // each text lies under where the other goes, no order of copying works:
    // the join is still made for one text joined to itself, and for two
    // separate texts both inside the piece with the right one first; any
    // other such layout gives the library's "" and writes nothing.
    Joined ModelJoin ( const Operand &l, const Operand &r, Model::Pool &pool, std::vector<Interval> &aTouched, JoinCounts &k )
    {
        ++k.nCases;
        const TextRef L = ModelText ( l, pool, aTouched );
        const TextRef R = ModelText ( r, pool, aTouched );
        const auto Alone = [&] ( const TextRef &t ) { return Joined { Read ( t, pool ), t.iAt, t.pOutside }; };
        if ( !L.bHas && !R.bHas ) { ++k.nNoText; return Joined { "", -1, nullptr }; }
        if ( !L.bHas ) { ++k.nOneText; return Alone ( R ); }
        if ( !R.bHas ) { ++k.nOneText; return Alone ( L ); }
        const std::string sL = Read ( L, pool ), sR = Read ( R, pool );
        const uint64_t n = sL.size ( ) + sR.size ( ) + 1;
        const uint64_t iCursor = pool.iCursor;
        const long s = pool.Request ( n );
        if ( s < 0 ) { ++k.nTooLong; return Joined { "", -1, nullptr }; }
        k.nWrapped  += s == 0 && iCursor != 0;
        k.nExactFit += iCursor + n == kPoolSize;
        aTouched.push_back ( { s, s + static_cast<long>( n ) } );
        const long nL = static_cast<long>( sL.size ( ) ), nR = static_cast<long>( sR.size ( ) );
        const Interval piece { s, s + static_cast<long>( n ) };
        const Interval leftSource  = L.iAt >= 0 ? Interval { L.iAt, L.iAt + nL }     : Interval { 0, 0 };
        const Interval rightSource = R.iAt >= 0 ? Interval { R.iAt, R.iAt + nR + 1 } : Interval { 0, 0 };
        const Interval leftGoes { s, s + nL }, rightGoes { s + nL, piece.b };
        k.nOverlapping += Meet ( leftSource, piece ) || Meet ( rightSource, piece );
        k.nRightEndsAtEnd += rightSource.b == piece.b && Meet ( rightSource, piece );
        if ( Meet ( leftSource, rightGoes ) && Meet ( rightSource, leftGoes ) )
        {
            ++k.nCrossed;
            if ( L.iAt == R.iAt ) ++k.nSelf;
            else if ( Inside ( leftSource, piece ) && Inside ( rightSource, piece ) && rightSource.b <= leftSource.a )
            {
                ++k.nSwapped;
                k.nSwappedEven += ( leftSource.a - rightSource.a ) % 2 == 0 || nL % 2 == 0;
            }
            else { ++k.nRefused; return Joined { "", -1, nullptr }; }
        }
        pool.Write ( static_cast<size_t>( s ), sL + sR );
        return Joined { sL + sR, s, nullptr };
    }

    Operand RandomOperand ( Random &g )
    {
        Operand o { Side::kPool, 0, 0, 0, 0 };
        const uint32_t r = g.Below ( 20 );
        if ( r < 9 ) o.eSide = Side::kPool;
        else if ( r < 12 ) o.eSide = Side::kOutside;
        else if ( r < 16 ) o.eSide = Side::kNumber;
        else if ( r < 19 ) o.eSide = Side::kNoText;
        else o.eSide = Side::kNullText;
        o.iFloat  = FiniteFloat ( g );
        o.n       = std::min<size_t> ( RandomLength ( g ), kPoolSize - 1 );
        o.iNoText = g.Below ( 5 );
        return o;
    }

    size_t Clamp ( long iAt, size_t n )
    {
        const long iLast = static_cast<long>( kPoolSize - n - 1 );
        return static_cast<size_t>( iAt < 0 ? 0 : iAt > iLast ? iLast : iAt );
    }

    // Sets up a join: the cursor, stale bytes where the piece will go, and
    // the pool texts laid in one of the layouts around that piece.
    unsigned LayJoin ( Random &g, Operand &l, Operand &r, PoolPair &pool, std::vector<Interval> &aTouched )
    {
        const auto TextLength = [] ( const Operand &o ) -> long
        {
            if ( o.eSide == Side::kNumber ) return static_cast<long>( Model::NumberText ( o.iFloat ).size ( ) );
            if ( o.eSide == Side::kPool || o.eSide == Side::kOutside ) return static_cast<long>( o.n );
            return 0;
        };
        const bool bBoth = l.eSide != Side::kNoText && r.eSide != Side::kNoText;
        const long nL = TextLength ( l ), nR = TextLength ( r ), n = nL + nR + 1;
        const long nNumbers = 32 * ( ( l.eSide == Side::kNumber ) + ( r.eSide == Side::kNumber ) );
        long c;
        switch ( g.Below ( 8 ) )
        {
        case 0: case 1: case 2: c = 1 + g.Below ( kPoolSize ); break;
        case 3: c = static_cast<long>( kPoolSize ) - g.Below ( static_cast<uint32_t>( 2 * n + nNumbers + 64 ) ); break;  // about to wrap
        case 4: c = static_cast<long>( kPoolSize ) - n - nNumbers + g.Between ( -1, 1 ); break;                       // the join just fits, or not
        case 5: c = 1 + g.Below ( 256 ); break;
        default: c = 1 + g.Below ( static_cast<uint32_t>( 4 * n + 256 ) ); break;
        }
        const unsigned iCursor = static_cast<unsigned>( std::max<long> ( 1, std::min<long> ( c, kPoolSize ) ) );

        // Where the numbers' texts and the piece will go.
        uint64_t iPeek = iCursor;
        const auto Request = [&] ( uint64_t m ) -> long
        {
            if ( m > kPoolSize ) return -1;
            const uint64_t iStart = iPeek + m <= kPoolSize ? iPeek : 0;
            iPeek = iStart + m;
            return static_cast<long>( iStart );
        };
        if ( l.eSide == Side::kNumber ) Request ( 32 );
        if ( r.eSide == Side::kNumber ) Request ( 32 );
        long s = bBoth ? Request ( static_cast<uint64_t>( n ) ) : -1;
        if ( s < 0 ) s = iCursor;
        if ( n <= 8192 ) { pool.Fill ( Clamp ( s - 8, 0 ), static_cast<size_t>( n + 16 ), g ); aTouched.push_back ( { s - 8, s + n + 8 } ); }

        long pl = 0, pr = 0;
        if ( l.eSide == Side::kPool )
        {
            switch ( g.Below ( 7 ) )
            {
            case 0:  pl = g.Below ( kPoolSize ); break;
            case 1:  pl = s; break;                                                      // already in place
            case 2:  pl = static_cast<long>( kPoolSize ) - nL - 1 - g.Below ( 48 ); break;  // at the pool's end
            case 3:  pl = g.Below ( 64 ); break;                                          // at its front
            default: pl = s - nL - 3 + g.Below ( static_cast<uint32_t>( n + nL + 8 ) ); break;  // about the piece
            }
            l.iAt = pl = static_cast<long>( Clamp ( pl, l.n ) );
        }
        if ( r.eSide == Side::kPool )
        {
            bool bSame = false;
            switch ( g.Below ( 11 ) )
            {
            case 0:  pr = g.Below ( kPoolSize ); break;
            case 1:  pr = s + nL; break;                                                  // already in place: ends with the piece
            case 2:  pr = s - nR - 1; break;                                              // ends where the piece begins
            case 3:  pr = s; if ( l.eSide == Side::kPool ) l.iAt = pl = static_cast<long>( Clamp ( s + nR + 1, l.n ) ); break;  // swapped
            case 4:  if ( l.eSide == Side::kPool ) { pr = pl; bSame = true; } else pr = s; break;                               // the same text
            case 5:  pr = pl + g.Below ( static_cast<uint32_t>( nL + 1 ) ); break;       // inside the left text, or its tail
            case 6:  pr = pl + nL - nR; break;                                            // the left text is its tail
            case 7:  pr = s + n - nR - 1 + g.Between ( -2, 2 ); break;                    // ends about where the piece ends
            default: pr = s - nR - 3 + g.Below ( static_cast<uint32_t>( n + nR + 8 ) ); break;  // about the piece
            }
            if ( bSame ) r.n = l.n;
            r.iAt = pr = static_cast<long>( Clamp ( pr, r.n ) );
            if ( bSame && r.iAt != l.iAt ) r.iAt = pr = pl;
        }
        if ( l.eSide == Side::kPool ) { pool.Write ( l.iAt, Letters ( g, l.n ) ); aTouched.push_back ( { pl, pl + nL + 1 } ); }
        if ( r.eSide == Side::kPool && !( l.eSide == Side::kPool && r.iAt == l.iAt && r.n == l.n ) )
        {
            pool.Write ( r.iAt, Letters ( g, r.n ) );
            aTouched.push_back ( { pr, pr + nR + 1 } );
        }
        return iCursor;
    }

    // The right operand of <<: a variable or one of the seven scalars, and
    // the number it stands for in the model.
    struct ShiftOperand { int iType; int64_t iValue; uint32_t iFloat; };

    ShiftOperand RandomScalar ( Random &g )
    {
        ShiftOperand o { static_cast<int>( g.Below ( 7 ) ), 0, 0 };
        const uint32_t b = g.Bits32 ( );
        switch ( o.iType )
        {
        case 0: o.iValue = static_cast<signed char>( b ); break;
        case 1: o.iValue = static_cast<unsigned char>( b ); break;
        case 2: o.iValue = static_cast<short>( b ); break;
        case 3: o.iValue = static_cast<unsigned short>( b ); break;
        case 4: o.iValue = static_cast<int>( b ); break;
        case 5: o.iValue = b; break;
        default: o.iFloat = FiniteFloat ( g ); return o;
        }
        o.iFloat = Model::IntegerToFloat ( o.iValue );
        return o;
    }

    AIVariable ShiftBy ( const AIVariable &a, const ShiftOperand &o )
    {
        switch ( o.iType )
        {
        case 0:  return a << static_cast<signed char>( o.iValue );
        case 1:  return a << static_cast<unsigned char>( o.iValue );
        case 2:  return a << static_cast<short>( o.iValue );
        case 3:  return a << static_cast<unsigned short>( o.iValue );
        case 4:  return a << static_cast<int>( o.iValue );
        case 5:  return a << static_cast<unsigned int>( o.iValue );
        default: return a << FloatFromBits ( o.iFloat );
        }
    }

    // kCases joins: bConcat through Concat of two variables, otherwise
    // through << with a variable or a scalar on the right.
    void RunJoins ( uint64_t iSeed, bool bConcat )
    {
        Random g ( iSeed );
        PoolPair pool;
        pool.Start ( );
        JoinCounts k;
        unsigned nFailed = 0;
        std::vector<Interval> aTouched;
        for ( unsigned i = 0; i < kCases && nFailed < kReported; ++i )
        {
            aTouched.clear ( );
            Operand l = RandomOperand ( g ), r = RandomOperand ( g );
            const bool bScalar = !bConcat && g.OneIn ( 2 );
            const ShiftOperand oScalar = RandomScalar ( g );
            if ( bScalar ) { r.eSide = Side::kNumber; r.iFloat = oScalar.iFloat; }
            const unsigned iCursor = LayJoin ( g, l, r, pool, aTouched );
            pool.CursorTo ( iCursor );

            const AIVariable a = Variable ( l, pool.p0 ), b = Variable ( r, pool.p0 );
            const Joined e = ModelJoin ( l, r, pool.oModel, aTouched, k );
            const AIVariable v = bConcat ? AIVariable::Concat ( a, b ) : bScalar ? ShiftBy ( a, oScalar ) : a << b;

            std::ostringstream oWrong;
            const char *p = v.pStringValue;
            const bool bInPool = p >= pool.p0 && p < pool.p0 + kPoolSize;
            if ( !v.IsString ( ) || !p ) oWrong << "not a string with a text; ";
            else
            {
                if ( e.iAt >= 0 ? p != pool.p0 + e.iAt : e.pOutside ? p != e.pOutside : bInPool )
                    oWrong << "the text lies at " << ( bInPool ? "pool offset " + std::to_string ( p - pool.p0 ) : std::string ( "a place outside the pool" ) )
                           << ", the model says " << ( e.iAt >= 0 ? "pool offset " + std::to_string ( e.iAt ) : e.pOutside ? "the operand's own text" : "the library's \"\"" ) << "; ";
                if ( std::string ( p ) != e.sText )
                    oWrong << "the text is " << Shown ( std::string ( p ).substr ( 0, 80 ) ) << " (" << std::strlen ( p ) << " bytes), the model's "
                           << Shown ( e.sText.substr ( 0, 80 ) ) << " (" << e.sText.size ( ) << " bytes); ";
            }
            if ( pool.Cursor ( ) != pool.oModel.iCursor ) oWrong << "the cursor is " << pool.Cursor ( ) << ", the model's " << pool.oModel.iCursor << "; ";
            for ( const Interval &t : aTouched )
            {
                const long iDiff = pool.FirstDifference ( t.a - 16, t.b + 16 );
                if ( iDiff >= 0 ) { oWrong << "pool byte " << iDiff << " differs from the model's; "; break; }
            }
            if ( ( i % 1024 == 1023 || i + 1 == kCases ) && oWrong.str ( ).empty ( ) )
            {
                const long iDiff = pool.FirstDifference ( 0, kPoolSize );
                if ( iDiff >= 0 ) oWrong << "pool byte " << iDiff << " differs from the model's (whole pool compared); ";
            }
            if ( !oWrong.str ( ).empty ( ) )
            {
                const auto Describe = [&] ( const Operand &o )
                {
                    std::ostringstream s;
                    switch ( o.eSide )
                    {
                    case Side::kNoText:   s << "a value without text (" << o.iNoText << ")"; break;
                    case Side::kNumber:   s << "the number " << Hex ( o.iFloat ) << " " << Shown ( Model::NumberText ( o.iFloat ) ); break;
                    case Side::kOutside:  s << "a text of " << o.n << " bytes outside the pool"; break;
                    case Side::kPool:     s << "the pool text at offset " << o.iAt << " (" << o.n << " bytes laid)"; break;
                    case Side::kNullText: s << "a null text"; break;
                    }
                    return s.str ( );
                };
                ADD_FAILURE ( ) << "case " << i << ( bConcat ? " (Concat)" : bScalar ? " (<< a scalar)" : " (<< a variable)" ) << ": cursor "
                                << iCursor << ", left " << Describe ( l ) << ", right " << Describe ( r ) << ": " << oWrong.str ( );
                ++nFailed;
                pool.Resync ( );
            }
        }
        std::printf ( "joins: %u cases: %u without text, %u with one text, %u too long for the pool, %u wrapped to the front, %u ending exactly at the pool's end, "
                      "%u over their own texts, %u with each text under the other's place (%u one text joined to itself, %u swapped in place, %u of them with a block of even length, %u refused), "
                      "%u with the right text ending where the piece ends\n",
                      k.nCases, k.nNoText, k.nOneText, k.nTooLong, k.nWrapped, k.nExactFit, k.nOverlapping, k.nCrossed, k.nSelf, k.nSwapped, k.nSwappedEven, k.nRefused, k.nRightEndsAtEnd );
        // Each layout the join treats apart came up.
        for ( unsigned JoinCounts::*p : { &JoinCounts::nNoText, &JoinCounts::nOneText, &JoinCounts::nTooLong, &JoinCounts::nWrapped, &JoinCounts::nExactFit,
                                          &JoinCounts::nSelf, &JoinCounts::nSwappedEven, &JoinCounts::nRefused, &JoinCounts::nRightEndsAtEnd } )
            EXPECT_GT ( k.*p, 0u ) << "a layout of the joins never came up";
    }
}

// Concat of two variables against the model of the pool: texts, pointers,
// cursor and every pool byte, over every layout of the two texts around the
// new piece.
TEST ( ValueModel, ConcatJoins ) { RunJoins ( 0x636f6e6361747331ull, true ); }

// << with a variable or each of the seven scalars on the right.
TEST ( ValueModel, ShiftJoins ) { RunJoins ( 0x7368696674733121ull, false ); }
