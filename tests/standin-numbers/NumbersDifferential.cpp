// The differential test of the emulated Mac's number conversions: strtod and
// the floating conversions of snprintf of the stand-in libSystem, compiled
// here natively, against glibc's (NumbersCompare.h says where the expected
// text is not glibc's own), over fixed-seed cases of every kind the rounding
// and the grammar can go wrong on. Stops at the first difference.
//
//   standin-numbers-differential [--expect-difference CONVERSION] [--seed N]
//
// (--seed: other cases than the test's, to look further by hand.)
// With --expect-difference (a build with a planted fault) only the cases of
// that conversion ("strtod", "%e", "%f", "%g") run, and they must stop at a
// difference.
// Exit status 0 when the outcome is the expected one, 1 otherwise.

#include <chrono>
#include <cinttypes>
#include <functional>
#include <string>
#include <vector>

#include "FixedRandom.h"
#include "NumbersCompare.h"

using namespace numbers_compare;

namespace
{
    // Derives the fixed sequence and adds the two draws the case makers use; main may overwrite
    // the state s to draw other cases.
    struct Random : FixedRandom
    {
        // The same seed on every run, so a difference found once can be found again.
        Random ( ) : FixedRandom ( 0x1d2c3b4a59687766ull ) { }
        // Inclusive at both ends: Between ( -3, 25 ) takes Below ( 29 ), 0 to 28, and adds -3,
        // giving -3 to 25.
        int Between ( int a, int b ) { return a + static_cast<int>( Below ( static_cast<uint64_t>( b - a + 1 ) ) ); }
        // Below ( 100 ) is 0 to 99, so Chance ( 15 ) is true for 15 of the 100 values.
        bool Chance ( int iPercent ) { return Below ( 100 ) < static_cast<uint64_t>( iPercent ); }
    };

    // The format attribute lets the compiler check each call's arguments against its format.
    std::string Printed ( const char *pFormat, ... ) __attribute__ ( ( format ( printf, 1, 2 ) ) );
    std::string Printed ( const char *pFormat, ... )
    {
        // One buffer reused by every call; the text is copied into the returned string, and
        // anything past 8191 characters is cut.
        static char a [ 8192 ];
        va_list args;
        va_start ( args, pFormat );
        std::vsnprintf ( a, sizeof a, pFormat, args );
        va_end ( args );
        return a;
    }

    // The next double toward +infinity; for the largest finite double this is infinity, which the
    // tie cases avoid before calling Midpoint.
    double NextUp ( double d ) { return std::nextafter ( d, HUGE_VAL ); }

    // Doubles of every kind the printing can go wrong on.
    double AnyDouble ( Random &r )
    {
        // Four draws in ten give raw bits; each other kind gets one in ten.
        switch ( r.Below ( 10 ) )
        {
            case 0: case 1: case 2: case 3: return FromBits ( r.Next ( ) );                       // any bits, NaNs and infinities included
            case 4: return FromBits ( r.Below ( 1ull << 52 ) | ( r.Next ( ) & ( 1ull << 63 ) ) );  // subnormal
            // An odd integer times 2^-k, e.g. 3 * 2^-2 = 0.75, whose exact decimal form ends in 5.
            case 5: return std::ldexp ( static_cast<double>( r.Below ( 1ull << 20 ) | 1 ), -r.Between ( 0, 30 ) );  // ends in 5 at a place: a tie there
            // Below 2^49 times 10 plus 5 stays below 2^53, so the integer is exact in a double.
            case 6: return static_cast<double>( r.Below ( 1ull << 49 ) * 10 + 5 );              // an integer ending in 5: a tie at some precision
            // The exponent runs past the double's range at both ends: 10^-330 underflows to zero
            // and 10^310 overflows to infinity.
            case 7: return std::pow ( 10.0, r.Between ( -330, 310 ) ) * ( r.Chance ( 50 ) ? 1 : -1 );
            // Exponents 1024 and -1075 also yield infinity and zero, on top of the extremes of the
            // finite range.
            case 8: return std::ldexp ( r.Chance ( 10 ) ? 1.0 : 2.0 - std::ldexp ( 1.0, -52 ), r.Between ( -1075, 1024 ) );   // powers of two, largest mantissas
            default:
            {
                // around the largest and smallest exponents, and short decimals
                const uint64_t exponent = r.Chance ( 50 ) ? r.Below ( 4 ) : 2046 - r.Below ( 4 );
                // The exponent was already drawn, so the sequence advances the same way on both
                // branches; e.g. 12345 over 10^3 gives 12.345.
                if ( r.Chance ( 30 ) ) return static_cast<double>( r.Between ( -99999, 99999 ) ) / std::pow ( 10.0, r.Between ( 0, 8 ) );
                // The biased exponent is 0 to 3 (0 gives subnormals) or 2043 to 2046, never 2047,
                // so the value is always finite.
                return FromBits ( ( exponent << 52 ) | r.Below ( 1ull << 52 ) | ( r.Next ( ) & ( 1ull << 63 ) ) );
            }
        }
    }

    // Formats of every kind: flags, widths, precisions 0 to 17 most of the
    // time, '*' for either, 'l', small buffers.
    FloatSpec AnySpec ( Random &r, char cConversion )
    {
        // Starts from no flags, no width, no precision, 'g' and a 4096-byte buffer.
        FloatSpec s;
        // One spec in five uses the capital form, e.g. 'E' for 'e'.
        s.cConversion = r.Chance ( 20 ) ? static_cast<char>( cConversion - 'a' + 'A' ) : cConversion;
        // For 'f' the capital form survives only when a second one-in-five draw also hits: 4% of
        // specs.
        if ( cConversion == 'f' && !r.Chance ( 20 ) ) s.cConversion = 'f';
        // Each flag is taken with a 15% chance, independently, in the order "-+ #0".
        for ( char c : std::string ( "-+ #0" ) ) if ( r.Chance ( 15 ) ) s.flags += c;
        // Doubling repeats every flag, e.g. "+0" becomes "+0+0", so repeated flags are read alike.
        if ( r.Chance ( 5 ) ) s.flags += s.flags;
        if ( r.Chance ( 40 ) ) s.iWidth = r.Between ( 0, 40 );
        // 90% of precisions are 0 to 17, 9% are 18 to 60 and 1% are 61 to 1100.
        const int iPrecision = r.Chance ( 90 ) ? r.Between ( 0, 17 ) : r.Chance ( 90 ) ? r.Between ( 18, 60 ) : r.Between ( 61, 1100 );
        // 85% of specs get a precision; of those, 3% get "." alone (-1). The rest keep -2, meaning
        // no precision.
        if ( r.Chance ( 85 ) ) s.iPrecision = r.Chance ( 3 ) ? -1 : iPrecision;
        // A '*' width may be negative, which printf reads as the '-' flag with the width's
        // absolute value.
        if ( r.Chance ( 8 ) ) { s.bStarWidth = true; s.iWidth = r.Between ( -30, 30 ); }
        // A negative '*' precision is read by printf as if none were given.
        if ( r.Chance ( 8 ) ) { s.bStarPrecision = true; s.iPrecision = r.Chance ( 10 ) ? -r.Between ( 1, 5 ) : iPrecision; }
        s.bLong = r.Chance ( 10 );
        // One spec in ten gets a buffer of 0 to 39 bytes, so truncation and the return value are
        // compared too.
        if ( r.Chance ( 10 ) ) s.iSize = r.Below ( 40 );
        return s;
    }

    // Holds the first difference and the case count of each finished stage; main prints both.
    struct Run
    {
        std::string sFailure, sFailedConversion;
        std::vector<std::pair<std::string, long>> counts;

        // A false return stops the calling loop, so only the first difference is ever stored.
        bool Check ( const std::string &sConversion, const std::string &sDifference )
        {
            if ( sDifference.empty ( ) ) return true;
            sFailure = sDifference;
            sFailedConversion = sConversion;
            return false;
        }
    };

    // ----- strtod -----

    const char *const aSpaces [ ] = { "", "", "", " ", "  ", "\t", "\n", "\v\f\r " };
    // The empty sign is listed three times, so three texts in five have no sign.
    const char *const aSigns [ ] = { "", "", "", "-", "+" };
    // Text appended after the number, so that where each parser stops is compared as well.
    const char *const aGarbage [ ] = { "", "", "x", " ", "e", "e+", "e-x", "E5", ".", "..5", "p3", "(", "junk", "0x", ",1", "_", "\x80" };

    // Flips the case of each letter with a 50% chance, since XOR with 0x20 swaps ASCII case; e.g.
    // "inf" may become "iNf".
    std::string RandomCase ( Random &r, const std::string &s )
    {
        std::string t = s;
        for ( char &c : t ) if ( std::isalpha ( static_cast<unsigned char>( c ) ) && r.Chance ( 50 ) ) c = static_cast<char>( c ^ 0x20 );
        return t;
    }

    // n uniform decimal digits; the first may be zero.
    std::string Digits ( Random &r, int n )
    {
        std::string s;
        for ( int i = 0; i < n; ++i ) s += static_cast<char>( '0' + r.Below ( 10 ) );
        return s;
    }

    // Texts of the grammar's every part, whole and cut short, garbage behind.
    std::string GrammarText ( Random &r )
    {
        // Leading white space and an optional sign, as the grammar allows before any form.
        std::string t = std::string ( aSpaces[r.Below ( std::size ( aSpaces ) )] ) + aSigns[r.Below ( std::size ( aSigns ) )];
        // Of the eight draws, one gives infinity, one gives NaN, two give hexadecimal and four
        // give decimal.
        switch ( r.Below ( 8 ) )
        {
            // 30% of the words are cut to a shorter prefix, e.g. "infi", where the parse must stop
            // after the accepted part.
            case 0: { const std::string w = r.Chance ( 50 ) ? "infinity" : "inf"; t += RandomCase ( r, w.substr ( 0, r.Chance ( 70 ) ? w.size ( ) : r.Below ( w.size ( ) ) ) ); break; }
            case 1:
            {
                // One "nan" in five is cut short; the parenthesised characters include ')', '-',
                // '.' and space, so a sequence may close early or be malformed.
                t += RandomCase ( r, std::string ( "nan" ).substr ( 0, r.Chance ( 80 ) ? 3 : r.Below ( 3 ) ) );
                if ( r.Chance ( 50 ) )
                {
                    t += '(';
                    const char *pChars = "abcXYZ019_ -.)";
                    for ( int i = r.Between ( 0, 6 ); i > 0; --i ) t += pChars[r.Below ( 14 )];
                    // Without a closing ')' the subject is just "nan", and the parse must end
                    // before the '('.
                    if ( r.Chance ( 70 ) ) t += ')';
                }
                break;
            }
            case 2: case 3:
            {
                // hexadecimal: digits on either side of the point, an exponent, cut anywhere
                t += r.Chance ( 50 ) ? "0x" : "0X";
                // The 22 characters cover both cases of the letters; a plain '0' is also forced
                // one time in five.
                const char *pHex = "0123456789abcdefABCDEF";
                std::string m;
                // A length of zero gives "0x" with no digits, where the parse must take only the
                // "0".
                const int iLength = r.Chance ( 80 ) ? r.Between ( 0, 16 ) : r.Between ( 17, 300 );
                for ( int i = 0; i < iLength; ++i ) m += r.Chance ( 20 ) ? '0' : pHex[r.Below ( 22 )];
                // The point may land at either end or between any two digits.
                if ( r.Chance ( 60 ) ) m.insert ( r.Below ( m.size ( ) + 1 ), "." );
                t += m;
                // Binary exponents up to 1200 pass the double's range at both ends, reaching
                // overflow and underflow.
                if ( r.Chance ( 70 ) ) t += std::string ( r.Chance ( 50 ) ? "p" : "P" ) + aSigns[r.Below ( 5 )] + std::to_string ( r.Chance ( 50 ) ? r.Between ( 0, 1100 ) : r.Between ( 1000, 1200 ) );
                // The cut may land anywhere, even inside "0x" or the exponent.
                if ( r.Chance ( 20 ) ) t.resize ( r.Below ( t.size ( ) + 1 ) );
                break;
            }
            default:
            {
                // Up to 20 digits most of the time, otherwise up to 1000, beyond what a double can
                // hold.
                std::string m = Digits ( r, r.Chance ( 90 ) ? r.Between ( 0, 20 ) : r.Between ( 21, 1000 ) );
                // Leading zeros, which count toward no significant digit.
                if ( r.Chance ( 30 ) ) m = std::string ( r.Between ( 1, 30 ), '0' ) + m;
                if ( r.Chance ( 50 ) ) m.insert ( r.Below ( m.size ( ) + 1 ), "." );
                t += m;
                // Exponents up to 2,000,000,000 test how a huge exponent is accumulated.
                if ( r.Chance ( 60 ) ) t += std::string ( r.Chance ( 50 ) ? "e" : "E" ) + aSigns[r.Below ( 5 )] + std::to_string ( r.Chance ( 80 ) ? r.Between ( 0, 400 ) : r.Between ( 0, 2000000000 ) );
                if ( r.Chance ( 20 ) ) t.resize ( r.Below ( t.size ( ) + 1 ) );
            }
        }
        return t + aGarbage[r.Below ( std::size ( aGarbage ) )];
    }

    // The exact decimal text of the midpoint of d and the next double up (glibc prints exactly).
    std::string Midpoint ( double d )
    {
        // The caller replaces the largest finite double, so up is never infinity here.
        const double up = NextUp ( d );
        // (d + up) / 2 = d + ulp/2: the exact expansion of d with the half
        // ulp added, printed as d's and ulp's digits would need; glibc's "%.*e"
        // is exact, so print the long-double sum, which holds it exactly.
        const long double mid = ( static_cast<long double>( d ) + static_cast<long double>( up ) ) / 2;
        // %.800e prints 801 significant digits; the caller trims the trailing zeros.
        return Printed ( "%.800Le", mid );
    }

    bool ParseCases ( Run &run, Random &r )
    {
        long iCount = 0;
        // Counts every case, the failing one included.
        auto check = [&] ( const std::string &t ) { ++iCount; return run.Check ( "strtod", CompareParse ( t.c_str ( ) ) ); };
        // Powers of ten and of two, written every way.
        for ( int p = -400; p <= 400; ++p )
            for ( const std::string &t : { "1e" + std::to_string ( p ), "0.1e" + std::to_string ( p ), "100000000000000000000e" + std::to_string ( p - 20 ) } )
                if ( !check ( t ) ) return false;
        // Runs from below the least subnormal (2^-1074) to above 2^1023, so zero and infinity
        // appear too.
        for ( int k = -1080; k <= 1030; ++k )
        {
            const double d = std::ldexp ( 1.0, k );
            for ( const std::string &t : { Printed ( "%.800e", d ), Printed ( "%.17g", d ), Printed ( "%a", d ), Printed ( "0x1p%d", k ) } )
                if ( !check ( t ) ) return false;
        }
        // Of 20 draws: five texts of printed doubles, two ties, two long digit strings, one
        // subnormal and ten grammar texts.
        for ( long i = 0; i < 1200000; ++i )
        {
            std::string t;
            switch ( r.Below ( 20 ) )
            {
                case 0: case 1: case 2: case 3: case 4:
                {
                    // any double's text, as "%.*e", "%.17g" or "%.*f" print it, garbage behind
                    double d = AnyDouble ( r );
                    // A NaN is swapped for 1.5 here; GrammarText covers NaN texts.
                    if ( std::isnan ( d ) ) d = 1.5;
                    const int p = r.Between ( 0, 17 );
                    // 40% use %.*e; 60% of the rest (36% of all) use %.17g; the last 24% use %.*f
                    // below 1e30, else %a.
                    t = r.Chance ( 40 ) ? Printed ( "%.*e", p, d ) : r.Chance ( 60 ) ? Printed ( "%.17g", d )
                      : std::fabs ( d ) < 1e30 ? Printed ( "%.*f", p, d ) : Printed ( "%a", d );
                    t = std::string ( aSpaces[r.Below ( std::size ( aSpaces ) )] ) + t + aGarbage[r.Below ( std::size ( aGarbage ) )];
                    break;
                }
                case 5: case 6:
                {
                    // ties: the exact midpoint between two doubles, and a hair to either side,
                    // with digits far beyond what a parse keeps
                    double d = std::fabs ( AnyDouble ( r ) );
                    // fabs of a NaN is not finite either; the largest finite double is replaced
                    // because the double above it is infinity.
                    if ( !std::isfinite ( d ) || d == 1.7976931348623157e308 ) d = 1.0;
                    // Half the time an integer below 2^53 scaled by 2^-80 to 2^30, which is exact.
                    if ( r.Chance ( 50 ) ) d = std::ldexp ( static_cast<double>( r.Below ( 1ull << 53 ) ), r.Between ( -80, 30 ) );
                    std::string m = Midpoint ( d );
                    // Splits, e.g. for d = 1, into
                    // "1.00000000000000011102230246251565404236316680908203125" (1 + 2^-53) and
                    // its exponent, once the zeros are trimmed.
                    const size_t e = m.find ( 'e' );
                    std::string mant = m.substr ( 0, e ), exp = m.substr ( e );
                    while ( mant.back ( ) == '0' ) mant.pop_back ( );
                    switch ( r.Below ( 4 ) )
                    {
                        case 0: t = mant + exp; break;
                        // Zeros and then a 1 after the exact tie give a value just above it, which
                        // must round up.
                        case 1: t = mant + std::string ( r.Between ( 1, 900 ), '0' ) + "1" + exp; break;           // a hair above
                        // Lowers the last nonzero digit, skipping '0' and '.', and appends nines;
                        // for d = 1 the text ends "...08203124999", just below the tie, which must
                        // round down to 1.
                        case 2: { std::string b = mant; size_t i = b.size ( ) - 1; while ( b[i] == '0' || b[i] == '.' ) --i; --b[i]; t = b + std::string ( r.Between ( 0, 900 ), '9' ) + exp; break; }  // a hair below
                        // The exact tie padded with zeros must round to even, however long it
                        // gets.
                        default: t = mant + std::string ( r.Between ( 1, 900 ), '0' ) + exp; break;                // the tie, long
                    }
                    break;
                }
                case 7: case 8:
                {
                    // long digit strings at every scale
                    const int n = r.Between ( 18, 900 );
                    t = Digits ( r, n );
                    // A nonzero first digit makes all n digits significant.
                    t[0] = static_cast<char>( '1' + r.Below ( 9 ) );
                    if ( r.Chance ( 50 ) ) t.insert ( r.Below ( t.size ( ) + 1 ), "." );
                    // With no point the value is about 10^(n-1+exponent), so the exponent range
                    // spans about 10^-331 to 10^329.
                    t += "e" + std::to_string ( r.Between ( -330 - n, 310 - n + 20 ) );
                    break;
                }
                case 9:
                {
                    // subnormals written short and long
                    const double d = FromBits ( r.Below ( 1ull << 52 ) );
                    // Subnormals written both short (few digits) and with up to 26 digits.
                    t = r.Chance ( 50 ) ? Printed ( "%.*e", r.Between ( 0, 25 ), d ) : Printed ( "%.17g", d );
                    break;
                }
                default: t = GrammarText ( r ); break;
            }
            // The first difference ends the stage, and through main's && it ends the whole run.
            if ( !check ( t ) ) return false;
        }
        run.counts.push_back ( { "strtod", iCount } );
        return true;
    }

    // ----- snprintf -----

    bool FormatCases ( Run &run, Random &r, char cConversion )
    {
        long iCount = 0;
        const std::string name = std::string ( "%" ) + cConversion;
        // Counts every case; each difference is filed under this conversion's name.
        auto check = [&] ( const FloatSpec &s, double v ) { ++iCount; return run.Check ( name, CompareFormat ( s, v ) ); };
        // Every precision 0 to 17 of the values whose last digits tie.
        for ( int p = 0; p <= 17; ++p )
            for ( double v : { 0.5, 1.5, 2.5, 0.125, 0.375, 2.675, 1e23, 5e-324, 1.7976931348623157e308, 2.2250738585072014e-308,
                               9.5, 99.5, 999.5, 0.00015, 1234567.5, 8.5e-5, 0.0, -0.0, 1e22, 9007199254740993.0 } )
            {
                // Apart from the conversion and precision, the spec keeps its defaults: no flags,
                // no width, a 4096-byte buffer.
                FloatSpec s;
                s.cConversion = cConversion;
                s.iPrecision = p;
                // Each value and its negation; for 0.0 and -0.0 this gives each zero twice.
                if ( !check ( s, v ) || !check ( s, -v ) ) return false;
            }
        for ( long i = 0; i < 1000000; ++i )
        {
            const double v = AnyDouble ( r );
            FloatSpec s = AnySpec ( r, cConversion );
            // In 15% of cases the precision is replaced by one that ends the text just before a
            // final 5.
            if ( r.Chance ( 15 ) )
            {
                // a precision that cuts exactly at a tie of the value, when it has one
                const std::string exact = Printed ( "%.800e", v );
                // An infinity or NaN prints with no 'e', so npos, and the finiteness check skips
                // it.
                size_t iLast = exact.find ( 'e' );
                if ( iLast != std::string::npos && std::isfinite ( v ) )
                {
                    while ( exact[iLast - 1] == '0' ) --iLast;
                    // A last nonzero digit of 5 means cutting just before it leaves the value
                    // exactly halfway.
                    if ( exact[iLast - 1] == '5' )
                    {
                        // Digit characters before the 'e', leaving out the point and any '-'; for
                        // 0.375 ("3.75" after trimming) this is 3.
                        const int iDigits = static_cast<int>( iLast - ( exact[0] == '-' ? 2 : 1 ) );    // significant digits
                        const int iExponent = std::atoi ( exact.c_str ( ) + exact.find ( 'e' ) + 1 );
                        s.bStarPrecision = false;
                        // For 0.375 (exponent -1) this gives %e precision 1 ("3.8e-01"), %g
                        // precision 2 and %f precision 3-2+1 = 2 ("0.38"); each ends at the 7|5
                        // tie and rounds to even.
                        s.iPrecision = cConversion == 'e' ? iDigits - 2 : cConversion == 'g' ? iDigits - 1 : iDigits - 2 - iExponent;
                        // E.g. %f of 25 ("2.5e+01") gives 2-2-1 = -1, clamped to 0.
                        if ( s.iPrecision < 0 ) s.iPrecision = 0;
                    }
                }
            }
            if ( !check ( s, v ) ) return false;
        }
        run.counts.push_back ( { name, iCount } );
        return true;
    }

    // ----- the integer, character and string conversions, which share the format's reading -----

    template <typename T> std::string Shown ( T v ) { return std::to_string ( v ); }
    // Strings appear quoted in the report; numbers appear as plain digits.
    std::string Shown ( const char *p ) { return Quoted ( p, std::strlen ( p ) ); }

    // iStars is the number of '*' arguments passed before v, in the order iStar0, iStar1.
    template <typename T>
    std::string CompareOther ( const std::string &format, int iStars, int iStar0, int iStar1, T v, size_t iSize )
    {
        static char aMine [ 512 ], aTheirs [ 512 ];
        // Both buffers are filled with the same byte, so comparing all 512 bytes also catches
        // writes past the terminator or past iSize.
        std::memset ( aMine, 0x5a, sizeof aMine );
        std::memset ( aTheirs, 0x5a, sizeof aTheirs );
        std::string reason;
        const char *f = format.c_str ( );
        int iMine, iTheirs;
        // The same argument list, in the same types, goes to both, since a variadic call reads
        // each argument by the type the format names.
        if ( iStars == 2 ) { iMine = Mine ( aMine, iSize, &reason, f, iStar0, iStar1, v ); iTheirs = std::snprintf ( aTheirs, iSize, f, iStar0, iStar1, v ); }
        else if ( iStars == 1 ) { iMine = Mine ( aMine, iSize, &reason, f, iStar0, v ); iTheirs = std::snprintf ( aTheirs, iSize, f, iStar0, v ); }
        else { iMine = Mine ( aMine, iSize, &reason, f, v ); iTheirs = std::snprintf ( aTheirs, iSize, f, v ); }
        if ( iMine == iTheirs && !std::memcmp ( aMine, aTheirs, sizeof aMine ) ) return "";
        // Both star values are listed even when the format uses fewer.
        return "snprintf(" + std::to_string ( iSize ) + ", \"" + format + "\", " + std::to_string ( iStar0 ) + ", " + std::to_string ( iStar1 )
             + ", " + Shown ( v ) + "): stand-in " + ( iMine < 0 ? "refused: " + reason : std::to_string ( iMine ) + " "
             + Quoted ( aMine, iSize ? std::strlen ( aMine ) : 0 ) ) + ", glibc " + std::to_string ( iTheirs ) + " " + Quoted ( aTheirs, iSize ? std::strlen ( aTheirs ) : 0 );
    }

    bool OtherCases ( Run &run, Random &r )
    {
        long iCount = 0;
        for ( long i = 0; i < 300000; ++i )
        {
            // Seven conversions, each equally likely; 'c' gets no precision and no length
            // modifier.
            const char cConversion = "diuxXoc"[r.Below ( 7 )];
            const bool bNumber = cConversion != 'c';
            std::string format = r.Chance ( 30 ) ? "<" : "";
            format += '%';
            for ( char c : std::string ( "-+ #0" ) )
                if ( r.Chance ( 15 ) && ( c != '#' || std::strchr ( "xXo", cConversion ) ) && ( bNumber || c == '-' ) ) format += c;
            int iStars = 0, aStar [ 2 ] = { 0, 0 };
            // A negative '*' width is read as left justification.
            if ( r.Chance ( 10 ) ) { format += '*'; aStar[iStars++] = r.Between ( -25, 25 ); }
            else if ( r.Chance ( 40 ) ) format += std::to_string ( r.Between ( 0, 25 ) );
            if ( bNumber && r.Chance ( 40 ) )
            {
                format += '.';
                // A '*' precision as low as -3; a negative one is read as absent.
                if ( r.Chance ( 20 ) ) { format += '*'; aStar[iStars++] = r.Between ( -3, 25 ); }
                else if ( r.Chance ( 90 ) ) format += std::to_string ( r.Between ( 0, 25 ) );
            }
            const int iLength = bNumber ? static_cast<int>( r.Below ( 8 ) ) : 0;
            // Picks the length modifier by index from an array literal; index 0 adds nothing.
            format += std::string ( ( const char *[] ) { "", "hh", "h", "l", "ll", "z", "j", "t" }[iLength] ) + cConversion;
            if ( r.Chance ( 30 ) ) format += ">";
            // Shifting by 0 to 63 bits gives every magnitude; e.g. a shift of 60 leaves 0 to 15.
            const uint64_t v = r.Next ( ) >> r.Below ( 64 );
            // One case in ten uses a buffer of 0 to 19 bytes, to test truncation and the return
            // value.
            const size_t iSize = r.Chance ( 10 ) ? r.Below ( 20 ) : 512;
            std::string d;
            switch ( iLength )
            {
                // Each value is converted to the type its length modifier reads; hh, h and no
                // modifier take the default int.
                case 3: d = CompareOther ( format, iStars, aStar[0], aStar[1], static_cast<long>( v ), iSize ); break;
                case 4: case 6: d = CompareOther ( format, iStars, aStar[0], aStar[1], static_cast<long long>( v ), iSize ); break;
                case 5: d = CompareOther ( format, iStars, aStar[0], aStar[1], static_cast<size_t>( v ), iSize ); break;
                case 7: d = CompareOther ( format, iStars, aStar[0], aStar[1], static_cast<ptrdiff_t>( v ), iSize ); break;
                default: d = CompareOther ( format, iStars, aStar[0], aStar[1], static_cast<int>( v ), iSize ); break;
            }
            ++iCount;
            // Differences in these conversions are all filed under "%d".
            if ( !run.Check ( "%d", d ) ) return false;
        }
        for ( const char *f : { "%s", "%10s", "%-10s|", "%.3s", "%*.*s", "%%%s%%", "%5.0s|" } )
            for ( const char *t : { "", "a", "number", "a longer text than the width" } )
            {
                ++iCount;
                // The star strings get width 7 and precision 4: "%*.*s" of "number" prints "
                // numb".
                if ( !run.Check ( "%d", CompareOther ( f, std::strchr ( f, '*' ) ? 2 : 0, 7, 4, t, 512 ) ) ) return false;
            }
        run.counts.push_back ( { "%d %i %u %x %X %o %c %s", iCount } );
        return true;
    }

    // What the stand-in does not do is refused, naming it, never printed some other way.
    bool RefusalCases ( Run &run )
    {
        // Each format must be refused with exactly this reason text.
        const struct { const char *pFormat, *pReason; } aCases [ ] = {
            { "%a", "snprintf: the stand-in has no conversion %a" },
            { "x%-8.3A", "snprintf: the stand-in has no conversion %-8.3A" },
            { "%p", "snprintf: the stand-in has no conversion %p" },
            { "%n", "snprintf: the stand-in has no conversion %n" },
            { "%ls", "snprintf: the stand-in has no conversion %ls" },
            { "%lc", "snprintf: the stand-in has no conversion %lc" },
            { "%Lg", "snprintf: the stand-in has no long double (%L)" },
            { "50%", "snprintf: the stand-in has no conversion %" },
        };
        for ( const auto &c : aCases )
        {
            char a [ 64 ];
            std::string reason;
            const int i = Mine ( a, sizeof a, &reason, c.pFormat, 0, 0 );
            // Check with a non-empty text records the mismatch and returns false.
            if ( i >= 0 || reason != c.pReason )
                return run.Check ( "refusals", std::string ( "snprintf \"" ) + c.pFormat + "\": stand-in " + ( i >= 0 ? "printed " + Quoted ( a, std::strlen ( a ) ) : "refused: " + reason )
                                   + ", expected the refusal \"" + c.pReason + "\"" );
        }
        run.counts.push_back ( { "refusals", static_cast<long>( std::size ( aCases ) ) } );
        return true;
    }
}

int main ( int argc, char **argv )
{
    std::string expect;
    // Built before the options are read, so --seed can overwrite its state.
    Random r;
    // Options come in pairs, so a missing value or an unknown option gives usage and status 2.
    for ( int i = 1; i < argc; i += 2 )
    {
        const std::string option = argv[i];
        // strtoull with base 0 also accepts a 0x or 0 prefix for the seed.
        if ( i + 1 < argc && option == "--expect-difference" ) expect = argv[i + 1];
        else if ( i + 1 < argc && option == "--seed" ) r.s = std::strtoull ( argv[i + 1], nullptr, 0 );
        else { std::fprintf ( stderr, "usage: %s [--expect-difference strtod|%%e|%%f|%%g] [--seed N]\n", argv[0] ); return 2; }
    }

    const auto t0 = std::chrono::steady_clock::now ( );
    Run run;
    // With a planted fault only the conversion that must catch it runs.
    auto wanted = [&] ( const char *p ) { return expect.empty ( ) || expect == p; };
    // The && chain stops at the first failing stage. All stages draw from the one r, so with
    // --expect-difference the selected stage draws other cases than in a full run. The other
    // conversions and the refusals run only without it.
    const bool bAll = ( !wanted ( "strtod" ) || ParseCases ( run, r ) ) && ( !wanted ( "%e" ) || FormatCases ( run, r, 'e' ) )
                   && ( !wanted ( "%f" ) || FormatCases ( run, r, 'f' ) ) && ( !wanted ( "%g" ) || FormatCases ( run, r, 'g' ) ) && ( !expect.empty ( ) || ( OtherCases ( run, r ) && RefusalCases ( run ) ) );
    const double seconds = std::chrono::duration<double> ( std::chrono::steady_clock::now ( ) - t0 ).count ( );
    // Only stages that finished have counts.
    for ( const auto &[name, count] : run.counts ) std::printf ( "%-24s %8ld cases %s\n", name.c_str ( ), count, name == "refusals" ? "refused as they must be" : "agree with glibc" );
    std::printf ( "%.1f s\n", seconds );
    if ( !bAll ) std::printf ( "FAILED: %s: %s\n", run.sFailedConversion.c_str ( ), run.sFailure.c_str ( ) );
    // With no expectation, status is 0 only when every stage agreed.
    if ( expect.empty ( ) ) return bAll ? 0 : 1;
    // Passes only when the run stopped in the named conversion; a name that matches no stage runs
    // nothing and so fails.
    if ( !bAll && run.sFailedConversion == expect )
    {
        std::printf ( "as expected: a difference in %s\n", expect.c_str ( ) );
        return 0;
    }
    std::printf ( "FAILED: expected a difference in %s\n", expect.c_str ( ) );
    return 1;
}
