#pragma once
// One conversion of the emulated Mac's C library (the stand-in libSystem's
// number code, tools/host/machoemu/standins/Numbers.h, compiled natively)
// against the same conversion of the host's C library (glibc), for the
// differential test and the fuzz target. Each check returns an empty text
// when both agree, else a report of the difference.
//
// Where the platform's texts differ from glibc's by design, the expectation
// is glibc's text of what the platform prints:
// - a NaN prints without a sign on the platform (macOS's library descends
//   from BSD's), whatever its sign bit and the '+' and ' ' flags; glibc
//   prints "-nan" for a NaN whose sign bit is set and "+nan"/" nan" under
//   those flags. The expectation is glibc's text of the NaN with its sign
//   bit clear and without those two flags.
// - a parsed NaN: both must give a NaN of the text's sign; the payload of
//   "nan(n-char-sequence)" is not compared (the stand-in gives the default
//   quiet NaN).

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Numbers.h"

namespace numbers_compare
{
    inline uint64_t Bits ( double d ) { uint64_t u; std::memcpy ( &u, &d, sizeof u ); return u; }
    inline double FromBits ( uint64_t u ) { double d; std::memcpy ( &d, &u, sizeof d ); return d; }

    inline std::string Hex ( uint64_t u ) { char a [ 24 ]; std::snprintf ( a, sizeof a, "%016llx", static_cast<unsigned long long>( u ) ); return a; }

    // A text as a C literal, shortened in the middle when long.
    inline std::string Quoted ( const char *p, size_t n )
    {
        std::string s = "\"";
        for ( size_t i = 0; i < n; ++i )
        {
            if ( n > 200 && i == 90 ) { s += "...(" + std::to_string ( n - 180 ) + " more)..."; i = n - 90; }
            const unsigned char c = static_cast<unsigned char>( p[i] );
            if ( c == '"' || c == '\\' ) { s += '\\'; s += static_cast<char>( c ); }
            else if ( c >= 32 && c < 127 ) s += static_cast<char>( c );
            else { char a [ 8 ]; std::snprintf ( a, sizeof a, "\\x%02x", c ); s += a; }
        }
        return s + "\"";
    }

    // strtod on pText by both; the same double (a NaN: a NaN of the same sign) and the same end.
    inline std::string CompareParse ( const char *pText )
    {
        char *pMine = nullptr, *pTheirs = nullptr;
        const double mine = standin_numbers::Strtod ( pText, &pMine );
        const double theirs = std::strtod ( pText, &pTheirs );
        const bool bSame = std::isnan ( theirs ) ? std::isnan ( mine ) && std::signbit ( mine ) == std::signbit ( theirs )
                                                 : Bits ( mine ) == Bits ( theirs );
        if ( bSame && pMine == pTheirs ) return "";
        return "strtod " + Quoted ( pText, std::strlen ( pText ) ) + ": stand-in " + Hex ( Bits ( mine ) ) + " end +"
             + std::to_string ( pMine - pText ) + ", glibc " + Hex ( Bits ( theirs ) ) + " end +" + std::to_string ( pTheirs - pText );
    }

    // One floating conversion: %[flags][width][.precision][l]conversion,
    // width and precision given as '*' arguments when asked.
    struct FloatSpec
    {
        std::string flags;      // of "-+ #0"
        int  iWidth = -1;       // -1: none
        bool bStarWidth = false;
        int  iPrecision = -2;   // -2: none, -1: "." alone
        bool bStarPrecision = false;
        bool bLong = false;     // 'l', which a floating conversion ignores
        char cConversion = 'g';
        size_t iSize = 4096;    // the buffer size passed
    };

    inline std::string FormatOf ( const FloatSpec &s, bool bNoSign )
    {
        std::string f = "%";
        for ( char c : s.flags ) if ( !bNoSign || ( c != '+' && c != ' ' ) ) f += c;
        if ( s.bStarWidth ) f += '*';
        else if ( s.iWidth >= 0 ) f += std::to_string ( s.iWidth );
        if ( s.iPrecision != -2 || s.bStarPrecision )
        {
            f += '.';
            if ( s.bStarPrecision ) f += '*';
            else if ( s.iPrecision >= 0 ) f += std::to_string ( s.iPrecision );
        }
        if ( s.bLong ) f += 'l';
        return f + s.cConversion;
    }

    inline int Mine ( char *p, size_t n, std::string *pReason, const char *pFormat, ... )
    {
        va_list args;
        va_start ( args, pFormat );
        char aReason [ 96 ] = "";
        const int i = standin_numbers::Format ( p, n, pFormat, args, aReason );
        va_end ( args );
        if ( i < 0 ) *pReason = aReason;
        return i;
    }

    // Calls a printf-like f with the spec's '*' arguments and the value.
    template <typename F>
    int Call ( F f, const FloatSpec &s, const char *pFormat, double v )
    {
        if ( s.bStarWidth && s.bStarPrecision ) return f ( pFormat, s.iWidth, s.iPrecision, v );
        if ( s.bStarWidth ) return f ( pFormat, s.iWidth, v );
        if ( s.bStarPrecision ) return f ( pFormat, s.iPrecision, v );
        return f ( pFormat, v );
    }

    // The conversion of v by both into buffers of s.iSize bytes (filled
    // alike beforehand): the same return value and the same bytes, those
    // after the text included.
    inline std::string CompareFormat ( const FloatSpec &s, double v )
    {
        static char aMine [ 8192 ], aTheirs [ 8192 ];
        const size_t iSize = s.iSize < sizeof aMine - 16 ? s.iSize : sizeof aMine - 16;
        std::memset ( aMine, 0x5a, iSize + 16 );
        std::memset ( aTheirs, 0x5a, iSize + 16 );
        const std::string format = FormatOf ( s, false );
        const bool bNaN = std::isnan ( v );
        const std::string expected = FormatOf ( s, bNaN );
        std::string reason;
        const int iMine = Call ( [&] ( const char *f, auto... a ) { return Mine ( aMine, iSize, &reason, f, a... ); }, s, format.c_str ( ), v );
        const int iTheirs = Call ( [&] ( const char *f, auto... a ) { return std::snprintf ( aTheirs, iSize, f, a... ); }, s,
                                   expected.c_str ( ), bNaN ? std::fabs ( v ) : v );
        if ( iMine == iTheirs && !std::memcmp ( aMine, aTheirs, iSize + 16 ) ) return "";
        std::string args;
        if ( s.bStarWidth ) args += std::to_string ( s.iWidth ) + ", ";
        if ( s.bStarPrecision ) args += std::to_string ( s.iPrecision ) + ", ";
        char aValue [ 64 ];
        std::snprintf ( aValue, sizeof aValue, "%.17g (%s)", v, Hex ( Bits ( v ) ).c_str ( ) );
        std::string report = "snprintf(" + std::to_string ( iSize ) + ", \"" + format + "\", " + args + aValue + "): stand-in ";
        if ( iMine < 0 ) report += "refused: " + reason;
        else report += std::to_string ( iMine ) + " " + Quoted ( aMine, iSize ? std::strlen ( aMine ) : 0 );
        report += ", glibc";
        if ( expected != format ) report += " (\"" + expected + "\")";
        report += " " + std::to_string ( iTheirs ) + " " + Quoted ( aTheirs, iSize ? std::strlen ( aTheirs ) : 0 );
        if ( iSize && !std::memcmp ( aMine, aTheirs, iSize ) ) report += " (the bytes after the buffer differ)";
        return report;
    }
}
