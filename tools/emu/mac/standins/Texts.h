#pragma once
// The text, number-text, sorting and character-class functions of the
// stand-in libSystem (System.cpp), written to compute as a Mac's C library
// does in the "C" locale. Free-standing: no header but <stddef.h>, so that the
// stand-in builds it for each slice and tests/standin-texts builds it natively
// to compare it with glibc; in an unnamed namespace, so that System.cpp
// exports none of it. long is the target's (32 bits in i386, 64 in
// x86_64), as it is for the Mac's own functions. errno is not set: the
// stand-in has none.

#include <stddef.h>

// STANDIN_TEXTS_PLANTED plants a fault for the test that must catch it
// (tests/standin-texts): 1, an integer text past the type's limit wraps
// instead of giving the limit; 2, '\v' is no blank.
#ifndef STANDIN_TEXTS_PLANTED
#define STANDIN_TEXTS_PLANTED 0
#endif

namespace
{
namespace standin_texts
{
    // ---------------------------------------------------------------------
    // Character classes of the "C" locale: ASCII only; EOF and every value
    // outside 0..127 belong to no class and have no other case.

    enum : unsigned char { kAlpha = 1, kDigit = 2, kSpace = 4, kUpper = 8, kLower = 16, kHex = 32, kPunct = 64, kPrint = 128 };

    inline unsigned Classes ( int c )
    {
        if ( c < 0 || c > 127 ) return 0;
        unsigned i = 0;
        if ( c >= 'A' && c <= 'Z' ) i |= kAlpha | kUpper;
        if ( c >= 'a' && c <= 'z' ) i |= kAlpha | kLower;
        if ( c >= '0' && c <= '9' ) i |= kDigit | kHex;
        if ( ( c >= 'A' && c <= 'F' ) || ( c >= 'a' && c <= 'f' ) ) i |= kHex;
        if ( c == ' ' || ( c >= '\t' && c <= '\r' && !( STANDIN_TEXTS_PLANTED == 2 && c == '\v' ) ) ) i |= kSpace;
        if ( c >= 0x20 && c <= 0x7e ) i |= kPrint;
        if ( c > 0x20 && c <= 0x7e && !( i & ( kAlpha | kDigit ) ) ) i |= kPunct;
        return i;
    }

    inline int Is ( int c, unsigned iClass ) { return ( Classes ( c ) & iClass ) != 0; }
    inline int ToUpper ( int c ) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
    inline int ToLower ( int c ) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

    // ---------------------------------------------------------------------
    // Texts.

    inline int Strncmp ( const char *a, const char *b, size_t n )
    {
        for ( size_t i = 0; i < n; ++i )
        {
            const unsigned char x = static_cast<unsigned char>( a[i] ), y = static_cast<unsigned char>( b[i] );
            if ( x != y ) return x < y ? -1 : 1;
            if ( !x ) break;
        }
        return 0;
    }

    // Copies at most n bytes and pads the rest of the n with NULs; the copy
    // ends in no NUL when pFrom is n bytes or longer.
    inline char *Strncpy ( char *pTo, const char *pFrom, size_t n )
    {
        size_t i = 0;
        for ( ; i < n && pFrom[i]; ++i ) pTo[i] = pFrom[i];
        for ( ; i < n; ++i ) pTo[i] = 0;
        return pTo;
    }

    inline char *Strncat ( char *pTo, const char *pFrom, size_t n )
    {
        char *p = pTo;
        while ( *p ) ++p;
        for ( size_t i = 0; i < n && pFrom[i]; ++i ) *p++ = pFrom[i];
        *p = 0;
        return pTo;
    }

    inline char *Strcat ( char *pTo, const char *pFrom ) { return Strncat ( pTo, pFrom, static_cast<size_t>( -1 ) ); }

    // The terminating NUL is part of the text: a search for 0 finds it.
    inline char *Strchr ( const char *p, int iByte )
    {
        const char c = static_cast<char>( iByte );
        for ( ;; ++p )
        {
            if ( *p == c ) return const_cast<char *>( p );
            if ( !*p ) return nullptr;
        }
    }

    inline char *Strrchr ( const char *p, int iByte )
    {
        const char c = static_cast<char>( iByte );
        const char *pFound = nullptr;
        for ( ;; ++p )
        {
            if ( *p == c ) pFound = p;
            if ( !*p ) return const_cast<char *>( pFound );
        }
    }

    inline char *Strstr ( const char *pText, const char *pPart )
    {
        for ( ;; ++pText )
        {
            size_t i = 0;
            while ( pPart[i] && pText[i] == pPart[i] ) ++i;
            if ( !pPart[i] ) return const_cast<char *>( pText );
            if ( !*pText ) return nullptr;
        }
    }

    // The length of the longest start of pText whose bytes all are (bIn) or
    // all are not (!bIn) bytes of pSet.
    inline size_t Span ( const char *pText, const char *pSet, bool bIn )
    {
        size_t n = 0;
        for ( ; pText[n]; ++n )
        {
            const char *s = pSet;
            while ( *s && *s != pText[n] ) ++s;
            if ( ( *s != 0 ) != bIn ) break;
        }
        return n;
    }

    // ---------------------------------------------------------------------
    // Integers in text: blanks, a sign, then digits of the base (0: decimal,
    // 0 for octal, 0x for hexadecimal; 16 takes 0x too). On overflow the
    // result is the limit of the type (strtoul: ULONG_MAX), and a minus sign
    // negates an unsigned result. With nothing parsed, or a base outside 0
    // and 2..36, the result is 0 and *pEnd the text itself.

    inline int DigitValue ( char c )
    {
        if ( c >= '0' && c <= '9' ) return c - '0';
        if ( c >= 'a' && c <= 'z' ) return c - 'a' + 10;
        if ( c >= 'A' && c <= 'Z' ) return c - 'A' + 10;
        return 99;
    }

    struct Parsed { unsigned long iMagnitude; bool bNegative, bOverflow; const char *pEnd; };

    // The magnitude, saturated past iLimit; pEnd is pText when nothing parsed.
    inline Parsed ParseInteger ( const char *pText, int iBase, unsigned long iLimit )
    {
        Parsed r = { 0, false, false, pText };
        if ( iBase < 0 || iBase == 1 || iBase > 36 ) return r;
        const char *p = pText;
        while ( Is ( static_cast<unsigned char>( *p ), kSpace ) ) ++p;
        if ( *p == '+' || *p == '-' ) r.bNegative = *p++ == '-';
        if ( ( iBase == 0 || iBase == 16 ) && p[0] == '0' && ( p[1] == 'x' || p[1] == 'X' ) && DigitValue ( p[2] ) < 16 )
        {
            p += 2;
            iBase = 16;
        }
        else if ( iBase == 0 ) iBase = p[0] == '0' ? 8 : 10;
        const char *pDigits = p;
        for ( ; DigitValue ( *p ) < iBase; ++p )
        {
            const unsigned long d = static_cast<unsigned long>( DigitValue ( *p ) );
            if ( STANDIN_TEXTS_PLANTED == 1 ) r.iMagnitude = r.iMagnitude * static_cast<unsigned long>( iBase ) + d;
            else if ( r.bOverflow || r.iMagnitude > ( iLimit - d ) / static_cast<unsigned long>( iBase ) ) r.bOverflow = true;
            else r.iMagnitude = r.iMagnitude * static_cast<unsigned long>( iBase ) + d;
        }
        if ( p != pDigits ) r.pEnd = p;
        return r;
    }

    inline long Strtol ( const char *pText, char **pEnd, int iBase )
    {
        const unsigned long iMax = static_cast<unsigned long>( -1 ) / 2;
        // The magnitude may reach iMax + 1 only as a negative number.
        Parsed r = ParseInteger ( pText, iBase, iMax + 1 );
        if ( pEnd ) *pEnd = const_cast<char *>( r.pEnd );
        if ( !r.bNegative && r.iMagnitude > iMax ) r.bOverflow = true;
        if ( r.bOverflow ) return r.bNegative ? -static_cast<long>( iMax ) - 1 : static_cast<long>( iMax );
        return r.bNegative ? static_cast<long>( 0 - r.iMagnitude ) : static_cast<long>( r.iMagnitude );
    }

    inline unsigned long Strtoul ( const char *pText, char **pEnd, int iBase )
    {
        Parsed r = ParseInteger ( pText, iBase, static_cast<unsigned long>( -1 ) );
        if ( pEnd ) *pEnd = const_cast<char *>( r.pEnd );
        if ( r.bOverflow ) return static_cast<unsigned long>( -1 );
        return r.bNegative ? 0 - r.iMagnitude : r.iMagnitude;
    }

    // As the Mac's: strtol's value in base 10, cut to int.
    inline int Atoi ( const char *pText ) { return static_cast<int>( Strtol ( pText, nullptr, 10 ) ); }

    // ---------------------------------------------------------------------
    // Sorting and searching.

    typedef int ( *Compare ) ( const void *, const void * );

    inline void Swap ( unsigned char *a, unsigned char *b, size_t nSize )
    {
        for ( size_t i = 0; i < nSize; ++i ) { const unsigned char t = a[i]; a[i] = b[i]; b[i] = t; }
    }

    // Moves item i down the heap of the first n items until no child is
    // greater.
    inline void SiftDown ( unsigned char *pItems, size_t i, size_t n, size_t nSize, Compare pCompare )
    {
        for ( ;; )
        {
            size_t iLargest = i;
            const size_t iLeft = 2 * i + 1, iRight = 2 * i + 2;
            if ( iLeft < n && pCompare ( pItems + iLeft * nSize, pItems + iLargest * nSize ) > 0 ) iLargest = iLeft;
            if ( iRight < n && pCompare ( pItems + iRight * nSize, pItems + iLargest * nSize ) > 0 ) iLargest = iRight;
            if ( iLargest == i ) return;
            Swap ( pItems + i * nSize, pItems + iLargest * nSize, nSize );
            i = iLargest;
        }
    }

    // A heap sort: in place, no recursion, n log n compares. Like the Mac's,
    // it is not stable: equal items may end in any order.
    inline void Qsort ( void *pBase, size_t nItems, size_t nSize, Compare pCompare )
    {
        unsigned char *pItems = static_cast<unsigned char *>( pBase );
        if ( nItems < 2 || nSize == 0 ) return;
        for ( size_t i = nItems / 2; i > 0; --i ) SiftDown ( pItems, i - 1, nItems, nSize, pCompare );
        for ( size_t n = nItems - 1; n > 0; --n )
        {
            Swap ( pItems, pItems + n * nSize, nSize );
            SiftDown ( pItems, 0, n, nSize, pCompare );
        }
    }

    // Halves the range each step; of several equal items it returns the one
    // it meets first.
    inline void *Bsearch ( const void *pKey, const void *pBase, size_t nItems, size_t nSize, Compare pCompare )
    {
        const unsigned char *pLow = static_cast<const unsigned char *>( pBase );
        for ( size_t n = nItems; n != 0; n >>= 1 )
        {
            const unsigned char *p = pLow + ( n >> 1 ) * nSize;
            const int i = pCompare ( pKey, p );
            if ( i == 0 ) return const_cast<unsigned char *>( p );
            if ( i > 0 ) { pLow = p + nSize; --n; }
        }
        return nullptr;
    }
}
}
