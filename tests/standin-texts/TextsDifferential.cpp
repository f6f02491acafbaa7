// The differential test of the emulated Mac's text, number-text, sorting and
// character-class functions (tools/emu/mac/standins/Texts.h), compiled
// here natively, against glibc's in the "C" locale, on fixed tables and
// fixed-seed random cases. long is the native one, as the stand-in's is the
// slice's: linux-x64 compares the x86_64 slice's code, linux-x86 the i386's.
// Stops at the first difference.
//
//   standin-texts-differential [--expect-difference]
//
// With --expect-difference (a build with a planted fault) a difference must
// be found. Exit status 0 when the outcome is the expected one, 1 otherwise.
//
// Where the C libraries part, the stand-in computes as a Mac does and the
// comparison says so: with a base outside 0 and 2..36 glibc leaves *end
// unwritten, a Mac sets it to the text.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FixedRandom.h"
#include "Texts.h"

namespace
{
    struct Random : FixedRandom
    {
        Random ( ) : FixedRandom ( 0x5eed7e575eed7e57ull ) { }
        size_t Below ( size_t n ) { return static_cast<size_t>( FixedRandom::Below ( n ) ); }
        // A text of up to nMax bytes of pAlphabet.
        std::string Text ( const char *pAlphabet, size_t nMax )
        {
            std::string s ( Below ( nMax + 1 ), ' ' );
            for ( char &c : s ) c = pAlphabet[Below ( std::strlen ( pAlphabet ) )];
            return s;
        }
    };

    std::string sFirstDifference;
    long iCompared = 0;

    // Records the first case where the stand-in and glibc part.
    bool Same ( bool bSame, const std::string &sCase )
    {
        ++iCompared;
        if ( !bSame && sFirstDifference.empty ( ) ) sFirstDifference = sCase;
        return bSame;
    }

    int Sign ( long i ) { return ( i > 0 ) - ( i < 0 ); }

    std::string Quoted ( const std::string &s ) { return "\"" + s + "\""; }

    void CompareClasses ( )
    {
        struct Row { const char *pName; int ( *pGlibc ) ( int ); int ( *pStandin ) ( int ); };
        static const Row aRows[] = {
            { "isalpha", isalpha, [] ( int c ) { return standin_texts::Is ( c, standin_texts::kAlpha ); } },
            { "isdigit", isdigit, [] ( int c ) { return standin_texts::Is ( c, standin_texts::kDigit ); } },
            { "isalnum", isalnum, [] ( int c ) { return standin_texts::Is ( c, standin_texts::kAlpha | standin_texts::kDigit ); } },
            { "isspace", isspace, [] ( int c ) { return standin_texts::Is ( c, standin_texts::kSpace ); } },
            { "isupper", isupper, [] ( int c ) { return standin_texts::Is ( c, standin_texts::kUpper ); } },
            { "islower", islower, [] ( int c ) { return standin_texts::Is ( c, standin_texts::kLower ); } },
            { "isxdigit", isxdigit, [] ( int c ) { return standin_texts::Is ( c, standin_texts::kHex ); } },
            { "ispunct", ispunct, [] ( int c ) { return standin_texts::Is ( c, standin_texts::kPunct ); } },
            { "isprint", isprint, [] ( int c ) { return standin_texts::Is ( c, standin_texts::kPrint ); } },
        };
        // EOF and every value of unsigned char.
        for ( int c = EOF; c <= 255; ++c )
        {
            for ( const Row &r : aRows )
                Same ( ( r.pGlibc ( c ) != 0 ) == ( r.pStandin ( c ) != 0 ), std::string ( r.pName ) + "(" + std::to_string ( c ) + ")" );
            Same ( toupper ( c ) == standin_texts::ToUpper ( c ), "toupper(" + std::to_string ( c ) + ")" );
            Same ( tolower ( c ) == standin_texts::ToLower ( c ), "tolower(" + std::to_string ( c ) + ")" );
        }
    }

    void CompareInteger ( const std::string &s, int iBase )
    {
        const char *p = s.c_str ( );
        const std::string sCase = Quoted ( s ) + ", base " + std::to_string ( iBase );
        const bool bValidBase = iBase == 0 || ( iBase >= 2 && iBase <= 36 );
        char *pGlibc = nullptr, *pStandin = nullptr;
        const long iGlibc = std::strtol ( p, &pGlibc, iBase ), iStandin = standin_texts::Strtol ( p, &pStandin, iBase );
        Same ( iGlibc == iStandin && ( !bValidBase || pGlibc == pStandin ), "strtol(" + sCase + ")" );
        const unsigned long uGlibc = std::strtoul ( p, &pGlibc, iBase ), uStandin = standin_texts::Strtoul ( p, &pStandin, iBase );
        Same ( uGlibc == uStandin && ( !bValidBase || pGlibc == pStandin ), "strtoul(" + sCase + ")" );
        if ( !bValidBase ) Same ( pStandin == p, "strtoul(" + sCase + ") leaves its end at the text" );
        if ( iBase == 10 ) Same ( std::atoi ( p ) == standin_texts::Atoi ( p ), "atoi(" + Quoted ( s ) + ")" );
    }

    void CompareIntegers ( Random &r )
    {
        static const char *const aTexts[] = {
            "", " ", "+", "-", "0", "-0", "+7", "  \t\n\v\f\r42z", "0x", "0X1f", "0xg", "-0x10", "0x0x1", "010", "08", "0b1",
            "z", "Zz", "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296", "-4294967295",
            "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
            "18446744073709551615", "18446744073709551616", "-18446744073709551615", "99999999999999999999999999",
            "7fffffffffffffff", "ffffffffffffffff", "10000000000000000", "-1", "- 1", "--1", "+-1", "1e5", "12345678901234567890123",
        };
        static const int aBases[] = { 0, 2, 8, 10, 16, 36, 1, 37, -1, 3, 7, 35 };
        for ( const char *p : aTexts )
            for ( int iBase : aBases ) CompareInteger ( p, iBase );
        for ( int i = 0; i < 200000; ++i )
        {
            std::string s = r.Text ( " \t+-0123456789", 3 ) + r.Text ( "0123456789abcdefxXzZ", 24 ) + r.Text ( "0179aAfFxX.-", 2 );
            CompareInteger ( s, aBases[r.Below ( sizeof aBases / sizeof aBases[0] )] );
        }
    }

    // Texts of a small alphabet, so that searches and comparisons meet.
    void CompareTexts ( Random &r )
    {
        for ( int i = 0; i < 200000; ++i )
        {
            const std::string a = r.Text ( "abc\xe9", 8 ), b = r.Text ( "abc\xe9", 4 );
            const char *pA = a.c_str ( ), *pB = b.c_str ( );
            const size_t n = r.Below ( 10 );
            const std::string sCase = "(" + Quoted ( a ) + ", " + Quoted ( b ) + ", " + std::to_string ( n ) + ")";
            const int c = static_cast<unsigned char>( "abc\xe9"[r.Below ( 5 )] );
            Same ( Sign ( std::strncmp ( pA, pB, n ) ) == Sign ( standin_texts::Strncmp ( pA, pB, n ) ), "strncmp" + sCase );
            Same ( std::strchr ( pA, c ) == standin_texts::Strchr ( pA, c ), "strchr" + sCase );
            Same ( std::strrchr ( pA, c ) == standin_texts::Strrchr ( pA, c ), "strrchr" + sCase );
            Same ( std::strstr ( pA, pB ) == standin_texts::Strstr ( pA, pB ), "strstr" + sCase );
            Same ( std::strspn ( pA, pB ) == standin_texts::Span ( pA, pB, true ), "strspn" + sCase );
            Same ( std::strcspn ( pA, pB ) == standin_texts::Span ( pA, pB, false ), "strcspn" + sCase );
            // The copies into buffers filled alike, compared whole.
            char aGlibc [ 24 ], aStandin [ 24 ];
            std::memset ( aGlibc, '#', sizeof aGlibc );
            std::memset ( aStandin, '#', sizeof aStandin );
            Same ( std::strncpy ( aGlibc, pA, n ) == aGlibc && standin_texts::Strncpy ( aStandin, pA, n ) == aStandin
                   && !std::memcmp ( aGlibc, aStandin, sizeof aGlibc ), "strncpy" + sCase );
            std::strcpy ( aGlibc, pB );
            std::strcpy ( aStandin, pB );
            Same ( std::strncat ( aGlibc, pA, n ) == aGlibc && standin_texts::Strncat ( aStandin, pA, n ) == aStandin
                   && !std::memcmp ( aGlibc, aStandin, sizeof aGlibc ), "strncat" + sCase );
            Same ( std::strcat ( aGlibc, pB ) == aGlibc && standin_texts::Strcat ( aStandin, pB ) == aStandin
                   && !std::memcmp ( aGlibc, aStandin, sizeof aGlibc ), "strcat" + sCase );
        }
    }

    struct Item { int iKey, iTag; };
    int ByKey ( const void *a, const void *b )
    {
        const int x = static_cast<const Item *>( a )->iKey, y = static_cast<const Item *>( b )->iKey;
        return ( x > y ) - ( x < y );
    }

    // The sort's result in key order; with equal keys only the keys are
    // compared, since neither sort is stable. Every sorted array is then
    // searched for each key and for keys between them.
    void CompareSorting ( Random &r )
    {
        for ( int i = 0; i < 20000; ++i )
        {
            const size_t n = r.Below ( 40 );
            const int iRange = r.Below ( 2 ) ? 8 : 1000000;
            // One item more than the n compared, so that an empty array has
            // an address: glibc's qsort and bsearch take none that is null.
            std::vector<Item> aGlibc ( n + 1 );
            for ( size_t k = 0; k < n; ++k ) aGlibc[k] = { static_cast<int>( r.Below ( static_cast<size_t>( iRange ) ) ) * 2, static_cast<int>( k ) };
            std::vector<Item> aStandin = aGlibc;
            std::qsort ( aGlibc.data ( ), n, sizeof ( Item ), ByKey );
            standin_texts::Qsort ( aStandin.data ( ), n, sizeof ( Item ), ByKey );
            bool bSame = true;
            for ( size_t k = 0; k < n; ++k ) bSame = bSame && aGlibc[k].iKey == aStandin[k].iKey;
            Same ( bSame, "qsort of " + std::to_string ( n ) + " items, case " + std::to_string ( i ) );
            for ( int iKey = -1; iKey <= ( n ? aGlibc[n - 1].iKey + 1 : 0 ); iKey += iRange == 8 ? 1 : 99991 )
            {
                const Item key = { iKey, 0 };
                const Item *pGlibc = static_cast<const Item *>( std::bsearch ( &key, aStandin.data ( ), n, sizeof ( Item ), ByKey ) );
                const Item *pStandin = static_cast<const Item *>( standin_texts::Bsearch ( &key, aStandin.data ( ), n, sizeof ( Item ), ByKey ) );
                Same ( ( pGlibc == nullptr ) == ( pStandin == nullptr ) && ( !pStandin || pStandin->iKey == iKey ),
                       "bsearch of " + std::to_string ( iKey ) + " in " + std::to_string ( n ) + " items, case " + std::to_string ( i ) );
            }
        }
    }
}

int main ( int argc, char **argv )
{
    const bool bExpectDifference = argc == 2 && std::string ( argv[1] ) == "--expect-difference";
    if ( argc > 2 || ( argc == 2 && !bExpectDifference ) )
    {
        std::fputs ( "usage: standin-texts-differential [--expect-difference]\n", stderr );
        return 2;
    }
    Random r;
    CompareClasses ( );
    CompareIntegers ( r );
    CompareTexts ( r );
    CompareSorting ( r );
    if ( sFirstDifference.empty ( ) )
        std::printf ( "%ld cases compared with glibc, no difference (long of %d bits)\n", iCompared, static_cast<int>( 8 * sizeof ( long ) ) );
    else
        std::printf ( "first difference from glibc, of %ld cases: %s\n", iCompared, sFirstDifference.c_str ( ) );
    return sFirstDifference.empty ( ) == !bExpectDifference ? 0 : 1;
}
