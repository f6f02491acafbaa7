#pragma once
// One conversion of the emulated Mac's C library (the stand-in libSystem's
// number code, tools/emu/mac/standins/Numbers.h, compiled natively)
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
// - "%#g": glibc (2.36) drops the zeros that '#' keeps when the rounding
//   carries the value to the next power of ten and so into the e style
//   ("%#.2g" of 99.64 prints "1.e+02"; the standard's text, and the
//   platform's, is "1.0e+02"). The expectation of "%#g" is glibc's "%#e" or
//   "%#f" with the style and precision the standard's rule for "%g" gives.
// - the hexadecimal form: glibc's strtod (2.36) misrounds some texts whose
//   value is subnormal (0xE190C0000FA60Cp-1078 is 0xE190C0000FA60.C times
//   the least subnormal, and gives ...fa60 where rounding gives ...fa61).
//   Its expected value is instead the hardware's rounding to double of the
//   long double that holds it: glibc's strtold of the text with its first 15
//   significant digits and, for all after them, a 1 when any is not zero
//   (at most 64 bits: the long double is exact, and the digit stands in for
//   everything below the double's last bit and the one after it). glibc's
//   strtod still gives the end.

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

    // The text with the digits of its hexadecimal form cut to 15 significant
    // ones and a sticky one, or empty when it has no hexadecimal form.
    inline std::string ReducedHex ( const char *pText )
    {
        const char *p = pText;
        while ( *p == ' ' || ( *p >= '\t' && *p <= '\r' ) ) ++p;
        if ( *p == '+' || *p == '-' ) ++p;
        if ( p[0] != '0' || ( p[1] != 'x' && p[1] != 'X' ) ) return "";
        p += 2;
        if ( !std::isxdigit ( static_cast<unsigned char>( p[*p == '.' ? 1 : 0] ) ) ) return "";
        std::string reduced ( pText, p );
        int iSignificant = 0;
        size_t iStickyAt = 0;
        bool bPoint = false, bSticky = false;
        for ( ; std::isxdigit ( static_cast<unsigned char>( *p ) ) || ( *p == '.' && !bPoint ); ++p )
        {
            if ( *p == '.' ) { bPoint = true; reduced += '.'; continue; }
            if ( iSignificant || *p != '0' ) ++iSignificant;
            if ( iSignificant <= 15 ) { reduced += *p; continue; }
            bSticky = bSticky || *p != '0';
            if ( iSignificant == 16 ) iStickyAt = reduced.size ( );
            if ( iSignificant == 16 || !bPoint ) reduced += '0';      // the sticky digit's place; the places before the point
        }
        if ( iStickyAt && bSticky ) reduced[iStickyAt] = '1';
        return reduced + p;
    }

    // strtod on pText by both; the same double (a NaN: a NaN of the same sign) and the same end.
    inline std::string CompareParse ( const char *pText )
    {
        char *pMine = nullptr, *pTheirs = nullptr;
        const double mine = standin_numbers::Strtod ( pText, &pMine );
        double theirs = std::strtod ( pText, &pTheirs );
        const std::string hex = ReducedHex ( pText );
        if ( !hex.empty ( ) ) theirs = static_cast<double>( std::strtold ( hex.c_str ( ), nullptr ) );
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

    // Calls a printf-like f with the conversion's '*' arguments and the value.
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
        FloatSpec t = s;
        if ( ( s.cConversion == 'g' || s.cConversion == 'G' ) && s.flags.find ( '#' ) != std::string::npos && std::isfinite ( v ) )
        {
            // The standard's rule: P significant digits, X the exponent of the e style after rounding.
            const int P = s.iPrecision < 0 ? ( s.iPrecision == -1 && !s.bStarPrecision ? 1 : 6 ) : s.iPrecision ? s.iPrecision : 1;
            char aExponent [ 2048 ];
            std::snprintf ( aExponent, sizeof aExponent, "%.*e", P - 1, v );
            const int X = std::atoi ( std::strchr ( aExponent, 'e' ) + 1 );
            const bool bFixed = P > X && X >= -4;
            t.cConversion = static_cast<char>( ( bFixed ? 'f' : 'e' ) - ( s.cConversion == 'G' ? 'a' - 'A' : 0 ) );
            t.bStarPrecision = false;
            t.iPrecision = bFixed ? P - 1 - X : P - 1;
        }
        const std::string expected = FormatOf ( t, bNaN );
        std::string reason;
        const int iMine = Call ( [&] ( const char *f, auto... a ) { return Mine ( aMine, iSize, &reason, f, a... ); }, s, format.c_str ( ), v );
        const int iTheirs = Call ( [&] ( const char *f, auto... a ) { return std::snprintf ( aTheirs, iSize, f, a... ); }, t,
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
