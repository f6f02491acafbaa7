// The value-type driver: runs the value type's case tables
// (VariableCases.inc) and replays inputs of the value-type fuzz target as
// operation sequences (VariableSequence.h), and prints what every operation
// gives as a transcript that is the same in every build of the value type.
// The Linux builds compile the value type from the SDK headers; the Windows
// build imports it from Lerpwork.dll, so that every call runs the DLL's
// exported code; the macOS build, in each slice, imports the pool from
// Lerpwork.dylib (compare-value-type.py here compares them all).
//
//   lerpwork-value-driver [INPUT...]      the tables, then each input file
//
// One line per operation: its label (table.row or input#operation), what it
// did and what it gave. A variable shows as its tag and payload bits
// ("t01 p3fc00000"), a string as where its text lies ("pool+64": that offset
// into the pool; "=a", "=b": the left or right operand's own text; "text":
// any other text; "null") and the text's bytes (\xHH for bytes other than
// printable ASCII, \[HH*n] for a run of n equal bytes). Results of text
// making operations end with the pool's cursor.
//
// The "%g" texts of infinities and NaN are the run time's own. Where one is
// made, the line holds "<rt:bits>" in its place when the text is the run
// time's "%g" text of that number, and "~" for what depends on its length
// (the offset and cursor of a join) or its bytes (equality with a text); the
// build's own value follows a tab and "rt" at the end of the line (a tab
// stands nowhere else). The texts themselves are listed at the end
// ("runtime-text bits", then the text after the tab). After
// such an operation in a sequence, every text the sequence holds in the pool
// is replaced by a copy of what it held before (the new text by its
// standard form: inf, -inf, nan, -nan), and the cursor is moved to the
// pool's end ("resync"), so that every build goes on from the same state.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VariableCases.h"
#include "VariableSequence.h"

using S3DX::AIVariable;

namespace
{
    constexpr unsigned int kPoolSize = Cases::kPoolSize;

    // The pool's first byte: where a request of the whole pool lands.
    const char *pPool;

    // ---- Output: the line being written and its build's own part.

    struct Buffer
    {
        char  *p         = nullptr;
        size_t n         = 0;
        size_t nCapacity = 0;

        void Add ( const char *q, size_t k )
        {
            if ( n + k + 1 > nCapacity )
            {
                size_t nNew = nCapacity ? nCapacity : 4096;
                while ( n + k + 1 > nNew ) nNew *= 2;
                char *pNew = static_cast<char *>( malloc ( nNew ) );
                if ( !pNew ) abort ( );
                if ( n ) memcpy ( pNew, p, n );
                free ( p );
                p         = pNew;
                nCapacity = nNew;
            }
            memcpy ( p + n, q, k );
            n += k;
        }
    };

    Buffer  oLine, oNote;
    Buffer *pTo = &oLine;

    void Put ( const char *p, size_t n ) { pTo->Add ( p, n ); }
    void Put ( const char *p ) { Put ( p, strlen ( p ) ); }
    void PutChar ( char c ) { Put ( &c, 1 ); }
    void PutBool ( bool b ) { PutChar ( b ? '1' : '0' ); }

    void PutHex ( uint64_t v, int nDigits )
    {
        char a [ 16 ];
        int  n = 0;
        do { a[n++] = "0123456789abcdef"[v & 15]; v >>= 4; } while ( v || n < nDigits );
        while ( n ) PutChar ( a[--n] );
    }

    void PutUnsigned ( unsigned int v )
    {
        char a [ 10 ];
        int  n = 0;
        do { a[n++] = static_cast<char>( '0' + v % 10 ); v /= 10; } while ( v );
        while ( n ) PutChar ( a[--n] );
    }

    void PutInt ( int v )
    {
        if ( v < 0 ) PutChar ( '-' );
        PutUnsigned ( v < 0 ? 0u - static_cast<unsigned int>( v ) : static_cast<unsigned int>( v ) );
    }

    // Writes what follows into the line's build-specific part.
    struct ToNote
    {
        ToNote  ( ) { pTo = &oNote; PutChar ( ' ' ); }
        ~ToNote ( ) { pTo = &oLine; }
    };

    void EndLine ( )
    {
        if ( oNote.n )
        {
            oLine.Add ( "\trt", 3 );
            oLine.Add ( oNote.p, oNote.n );
            oNote.n = 0;
        }
        oLine.Add ( "\n", 2 );
        fputs ( oLine.p, stdout );
        oLine.n = 0;
    }

    // ---- Values

    unsigned int Bits ( float f )
    {
        unsigned int i;
        memcpy ( &i, &f, sizeof ( i ) );
        return i;
    }

    bool InPool ( const char *p )
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>( p ), b = reinterpret_cast<uintptr_t>( pPool );
        return p && a >= b && a - b < kPoolSize;
    }

    unsigned int Offset ( const char *p ) { return static_cast<unsigned int>( p - pPool ); }
    unsigned int Cursor ( ) { return Offset ( AIVariable::GetStringPoolBuffer ( 0 ) ); }

    // A text's length; one in the pool ends at the pool's end at the latest.
    size_t TextLength ( const char *p, bool *pTerminated )
    {
        *pTerminated = true;
        if ( !InPool ( p ) ) return strlen ( p );
        const size_t nRoom = kPoolSize - Offset ( p );
        const void  *pEnd  = memchr ( p, 0, nRoom );
        if ( pEnd ) return static_cast<size_t>( static_cast<const char *>( pEnd ) - p );
        *pTerminated = false;
        return nRoom;
    }

    // A text's bytes in quotes: printable ASCII as it is but \" and \\, any
    // other byte as \xHH, a run of 8 or more equal bytes as \[HH*n].
    void PutBytes ( const char *p, size_t n )
    {
        PutChar ( '"' );
        for ( size_t i = 0; i < n; )
        {
            size_t j = i + 1;
            while ( j < n && p[j] == p[i] ) ++j;
            const unsigned char c = static_cast<unsigned char>( p[i] );
            if ( j - i >= 8 )
            {
                Put ( "\\[" );
                PutHex ( c, 2 );
                PutChar ( '*' );
                PutUnsigned ( static_cast<unsigned int>( j - i ) );
                PutChar ( ']' );
                i = j;
                continue;
            }
            if ( c == '"' || c == '\\' ) { PutChar ( '\\' ); PutChar ( static_cast<char>( c ) ); }
            else if ( c >= 0x20 && c < 0x7f ) PutChar ( static_cast<char>( c ) );
            else { Put ( "\\x" ); PutHex ( c, 2 ); }
            ++i;
        }
        PutChar ( '"' );
    }

    // The operands' own texts, for "=a" and "=b".
    struct Operands { const char *pA; const char *pB; };
    constexpr Operands kNoOperands = { nullptr, nullptr };

    const char *OwnText ( const AIVariable &v ) { return v.iType == AIVariable::TypeString ? v.pStringValue : nullptr; }

    void PutWhere ( const char *p, const Operands &o )
    {
        if ( !p ) Put ( "null" );
        else if ( p == o.pA ) Put ( "=a" );
        else if ( p == o.pB ) Put ( "=b" );
        else if ( InPool ( p ) ) { Put ( "pool+" ); PutUnsigned ( Offset ( p ) ); }
        else Put ( "text" );
    }

    void PutText ( const char *p, const Operands &o )
    {
        PutWhere ( p, o );
        if ( !p ) return;
        bool bTerminated;
        const size_t n = TextLength ( p, &bTerminated );
        PutChar ( ' ' );
        PutBytes ( p, n );
        if ( !bTerminated ) Put ( " unterminated" );
    }

    uint64_t PayloadBits ( const AIVariable &v )
    {
        uint64_t i = 0;
        memcpy ( &i, reinterpret_cast<const char *>( &v ) + sizeof ( void * ), sizeof ( void * ) );
        return i;
    }

    void PutVariable ( const AIVariable &v, const Operands &o )
    {
        PutChar ( 't' );
        PutHex ( v.iType, 2 );
        PutChar ( ' ' );
        if ( v.iType == AIVariable::TypeString ) PutText ( v.pStringValue, o );
        else { PutChar ( 'p' ); PutHex ( PayloadBits ( v ), 8 ); }
    }

    void PutPointer ( const void *p )
    {
        if ( p ) PutHex ( reinterpret_cast<uintptr_t>( p ), 8 );
        else Put ( "null" );
    }

    void PutCursor ( ) { Put ( " cursor " ); PutUnsigned ( Cursor ( ) ); }

    void PutScalar ( signed char v )    { Put ( "sc " ); PutInt ( v ); }
    void PutScalar ( unsigned char v )  { Put ( "uc " ); PutUnsigned ( v ); }
    void PutScalar ( short v )          { Put ( "s " );  PutInt ( v ); }
    void PutScalar ( unsigned short v ) { Put ( "us " ); PutUnsigned ( v ); }
    void PutScalar ( int v )            { Put ( "i " );  PutInt ( v ); }
    void PutScalar ( unsigned int v )   { Put ( "u " );  PutUnsigned ( v ); }
    void PutScalar ( float v )          { Put ( "f " );  PutHex ( Bits ( v ), 8 ); }

    // ---- Texts the run time defines

    // Infinities and NaN: their "%g" text is the run time's own.
    bool IsRunTime ( float f ) { return ( Bits ( f ) & 0x7f800000u ) == 0x7f800000u; }
    bool MakesRunTimeText ( const AIVariable &v ) { return v.iType == AIVariable::TypeNumber && IsRunTime ( v.fNumberValue ); }

    // A number's text as the value type makes it: the run time's "%g" of the
    // value, a six-digit tie taking the even text.
    size_t NumberText ( float f, char ( &aText ) [ 64 ] )
    {
        return static_cast<size_t>( snprintf ( aText, sizeof aText, "%g", S3DX::Detail::TiesToEven ( f ) ) );
    }

    // The standard form of a run-time text, which replaces it in a sequence.
    const char *StandardForm ( float f )
    {
        const bool bNegative = Bits ( f ) >> 31;
        if ( Bits ( f ) & 0x007fffffu ) return bNegative ? "-nan" : "nan";
        return bNegative ? "-inf" : "inf";
    }

    // The run-time texts met, by the number's bits, listed at the end.
    struct RunTimeText { unsigned int iBits; char aText [ 64 ]; };
    RunTimeText  aRunTimeTexts [ 4096 ];
    unsigned int nRunTimeTexts;
    bool         bRunTimeTextsLeftOut;

    void PutRunTimeToken ( float f )
    {
        Put ( "<rt:" );
        PutHex ( Bits ( f ), 8 );
        PutChar ( '>' );
        for ( unsigned int i = 0; i < nRunTimeTexts; ++i ) if ( aRunTimeTexts[i].iBits == Bits ( f ) ) return;
        if ( nRunTimeTexts == sizeof aRunTimeTexts / sizeof aRunTimeTexts[0] ) { bRunTimeTextsLeftOut = true; return; }
        aRunTimeTexts[nRunTimeTexts].iBits = Bits ( f );
        NumberText ( f, aRunTimeTexts[nRunTimeTexts].aText );
        ++nRunTimeTexts;
    }

    // Called before an operation makes a run-time text (the replay saves the
    // texts it holds); and the text the operation made, in its standard form.
    void ( *pBeforeRunTimeText ) ( ) = nullptr;
    void ( *pRunTimeTextMade ) ( const char *p, const char *pStandard, size_t n ) = nullptr;

    void BeforeRunTimeText ( ) { if ( pBeforeRunTimeText ) pBeforeRunTimeText ( ); }
    void RunTimeTextMade ( const char *p, const char *pStandard, size_t n ) { if ( pRunTimeTextMade ) pRunTimeTextMade ( p, pStandard, n ); }

    // ---- Operations shown

    // Everything that reads a variable without the pool.
    void ShowReads ( const AIVariable &v )
    {
        const Operands o = { OwnText ( v ), nullptr };
        PutChar ( ' ' );
        PutVariable ( v, kNoOperands );
        Put ( " is " );
        PutBool ( v.IsNil ( ) ); PutBool ( v.IsNumber ( ) ); PutBool ( v.IsString ( ) ); PutBool ( v.IsBoolean ( ) ); PutBool ( v.IsHandle ( ) );
        Put ( " type " );
        PutHex ( static_cast<unsigned int>( v.GetType ( ) ), 2 );
        Put ( " check " );
        static const AIVariable::Type aTypes [ ] =
        {
            AIVariable::TypeNil, AIVariable::TypeNumber, AIVariable::TypeString, AIVariable::TypeBoolean, AIVariable::TypeHandle
        };
        for ( AIVariable::Type e : aTypes ) PutBool ( v.CheckType ( e ) );
        PutBool ( v.CheckType ( static_cast<AIVariable::Type>( v.iType ) ) );
        Put ( " number " );
        PutHex ( Bits ( v.GetNumberValue ( ) ), 8 );
        Put ( " float " );
        PutHex ( Bits ( static_cast<float>( v ) ), 8 );
        Put ( " convertible " );
        PutBool ( v.CanConvertToNumber ( ) ); PutBool ( v.CanConvertToString ( ) );
        Put ( " boolean " );
        PutBool ( v.GetBooleanValue ( ) ); PutBool ( static_cast<bool>( v ) ); PutBool ( !v );
        Put ( " handle " );
        PutPointer ( v.GetHandleValue ( ) );
        if ( !v.IsNumber ( ) )
        {
            Put ( " text " );
            PutText ( v.GetStringValue ( ), o );
        }
        Put ( " int " );
        PutInt ( static_cast<int>( v ) );
        PutChar ( ' ' ); PutInt ( static_cast<signed char>( v ) );
        PutChar ( ' ' ); PutUnsigned ( static_cast<unsigned char>( v ) );
        PutChar ( ' ' ); PutInt ( static_cast<short>( v ) );
        PutChar ( ' ' ); PutUnsigned ( static_cast<unsigned short>( v ) );
        PutChar ( ' ' ); PutUnsigned ( static_cast<unsigned int>( v ) );
        Put ( " minus " );
        PutVariable ( -v, kNoOperands );
        Put ( " plus " );
        PutVariable ( +v, o );
    }

    // Every arithmetic and compound operator with the right operand v.
    template < class T > void PutArithmetic ( const AIVariable &a, const T &v )
    {
        Put ( " + " ); PutVariable ( a + v, kNoOperands );
        Put ( " - " ); PutVariable ( a - v, kNoOperands );
        Put ( " * " ); PutVariable ( a * v, kNoOperands );
        Put ( " / " ); PutVariable ( a / v, kNoOperands );
        AIVariable c = a;
        Put ( " += " ); PutVariable ( c += v, kNoOperands );
        c = a;
        Put ( " -= " ); PutVariable ( c -= v, kNoOperands );
        c = a;
        Put ( " *= " ); PutVariable ( c *= v, kNoOperands );
        c = a;
        Put ( " /= " ); PutVariable ( c /= v, kNoOperands );
    }

    // A number's text (GetStringValue); returns it.
    const char *ShowNumberText ( const AIVariable &v )
    {
        const bool bRunTime = MakesRunTimeText ( v );
        if ( bRunTime ) BeforeRunTimeText ( );
        const char *p = v.GetStringValue ( );
        PutChar ( ' ' );
        char aOwn [ 64 ];
        const size_t nOwn = NumberText ( v.fNumberValue, aOwn );
        if ( bRunTime && p && strcmp ( p, aOwn ) == 0 )
        {
            PutWhere ( p, kNoOperands );
            PutChar ( ' ' );
            PutRunTimeToken ( v.fNumberValue );
            const char *pStandard = StandardForm ( v.fNumberValue );
            RunTimeTextMade ( p, pStandard, strlen ( pStandard ) );
        }
        else
        {
            PutText ( p, kNoOperands );
            if ( bRunTime ) RunTimeTextMade ( p, aOwn, nOwn );
        }
        PutCursor ( );
        return p;
    }

    // The text one side shows to a join, read before the join (which may
    // cover it): a number's text as the value type makes it, a string's text.
    struct Side
    {
        bool   bHas     = false;
        bool   bRunTime = false;
        float  f        = 0.0f;
        long   iPiece   = -1;       // a number's 32 bytes, where the pool gives them
        char  *p        = nullptr;  // the text's bytes
        size_t n        = 0;

        Side ( const Side & ) = delete;
        Side &operator = ( const Side & ) = delete;
        Side ( const AIVariable &v, unsigned int &iCursor )
        {
            if ( v.iType == AIVariable::TypeNumber )
            {
                char aText [ 64 ];
                n        = NumberText ( v.fNumberValue, aText );
                p        = Copy ( aText, n );
                bHas     = true;
                bRunTime = IsRunTime ( v.fNumberValue );
                f        = v.fNumberValue;
                iPiece   = iCursor + 32 <= kPoolSize ? iCursor : 0;
                iCursor  = static_cast<unsigned int>( iPiece ) + 32;
            }
            else if ( v.iType == AIVariable::TypeString )
            {
                const char *q = v.pStringValue ? v.pStringValue : "";
                bool bTerminated;
                n    = TextLength ( q, &bTerminated );
                p    = Copy ( q, n );
                bHas = true;
                pText = v.pStringValue;
            }
        }
        ~Side ( ) { free ( p ); }

        const char *pText = nullptr;   // a string's own text

        static char *Copy ( const char *q, size_t k )
        {
            char *r = static_cast<char *>( malloc ( k + 1 ) );
            if ( !r ) abort ( );
            memcpy ( r, q, k );
            r[k] = 0;
            return r;
        }

        // True when this number's piece lies over the other side's pool text.
        bool Covers ( const Side &o ) const
        {
            if ( iPiece < 0 || !InPool ( o.pText ) ) return false;
            const unsigned long a = static_cast<unsigned long>( iPiece ), b = Offset ( o.pText );
            return a < b + o.n + 1 && b < a + 32;
        }

        void PutPart ( ) const
        {
            if ( bRunTime ) PutRunTimeToken ( f );
            else PutBytes ( p, n );
        }

        const char *Standard ( size_t &k ) const
        {
            if ( !bRunTime ) { k = n; return p; }
            const char *s = StandardForm ( f );
            k = strlen ( s );
            return s;
        }
    };

    // A join (fJoin joins a and b): the result and the cursor after. Where a
    // side is a number whose text the run time defines, the result is shown
    // as the two texts it must join, if it does.
    template < class F > AIVariable ShowJoin ( const AIVariable &a, const AIVariable &b, F fJoin )
    {
        const Operands o = { OwnText ( a ), OwnText ( b ) };
        if ( !MakesRunTimeText ( a ) && !MakesRunTimeText ( b ) )
        {
            const AIVariable r = fJoin ( );
            PutChar ( ' ' );
            PutVariable ( r, o );
            PutCursor ( );
            return r;
        }

        BeforeRunTimeText ( );
        unsigned int iCursor = Cursor ( );
        const Side l ( a, iCursor ), r ( b, iCursor );
        const AIVariable v = fJoin ( );
        bool bTerminated;
        const char  *t  = v.iType == AIVariable::TypeString ? v.pStringValue : nullptr;
        const size_t nt = t ? TextLength ( t, &bTerminated ) : 0;
        PutChar ( ' ' );
        if ( l.bHas != r.bHas )
        {
            // The number's text alone: that very piece.
            const Side &s = l.bHas ? l : r;
            if ( t == pPool + s.iPiece && nt == s.n && memcmp ( t, s.p, nt ) == 0 )
            {
                Put ( "t02 " );
                PutWhere ( t, o );
                PutChar ( ' ' );
                s.PutPart ( );
                size_t k;
                const char *pStandard = s.Standard ( k );
                RunTimeTextMade ( t, pStandard, k );
            }
            else PutVariable ( v, o );
            PutCursor ( );
            return v;
        }
        // Both have a text: a join of a length the run time decides.
        if ( !l.Covers ( r ) && !r.Covers ( l ) && t && nt == l.n + r.n && memcmp ( t, l.p, l.n ) == 0 && memcmp ( t + l.n, r.p, r.n ) == 0 )
        {
            Put ( "t02 pool+~ " );
            l.PutPart ( );
            PutChar ( ' ' );
            r.PutPart ( );
        }
        else Put ( "t02 ~" );
        Put ( " cursor ~" );
        {
            ToNote oNote;
            PutVariable ( v, o );
            PutCursor ( );
        }
        size_t nl, nr;
        const char *pl = l.Standard ( nl ), *pr = r.Standard ( nr );
        Buffer oStandard;
        oStandard.Add ( pl, nl );
        oStandard.Add ( pr, nr );
        RunTimeTextMade ( t, oStandard.p, oStandard.n );
        free ( oStandard.p );
        return v;
    }

    // a == s and a != s.
    void ShowTextEquality ( const AIVariable &a, const char *s )
    {
        const bool bRunTime = MakesRunTimeText ( a );
        if ( bRunTime ) BeforeRunTimeText ( );
        const bool bEqual = a == s, bNotEqual = a != s;
        if ( !bRunTime )
        {
            PutChar ( ' ' );
            PutText ( s, kNoOperands );
            Put ( " == " ); PutBool ( bEqual );
            Put ( " != " ); PutBool ( bNotEqual );
        }
        else
        {
            Put ( " ~ == ~ != ~" );
            ToNote oNote;
            PutText ( s, kNoOperands );
            Put ( " == " ); PutBool ( bEqual );
            Put ( " != " ); PutBool ( bNotEqual );
        }
        PutCursor ( );
    }

    // ---- The case tables

    void Row ( const char *pTable, unsigned int i, const char *pWhat )
    {
        Put ( pTable );
        PutChar ( '.' );
        PutUnsigned ( i );
        if ( pWhat ) { PutChar ( ' ' ); Put ( pWhat ); }
        PutChar ( ':' );
        Cases::CursorTo ( 1000 );
    }

    template < class T, size_t n > unsigned int IndexOf ( const T ( &a ) [ n ], const T &c ) { return static_cast<unsigned int>( &c - a ); }

    void RunTables ( )
    {
        for ( const Cases::ConstructionCase &c : Cases::aConstructionCases )
        {
            Row ( "construction", IndexOf ( Cases::aConstructionCases, c ), c.pWhat );
            const Operands o = { c.oArgument.eKind == Cases::kText ? c.oArgument.pText : nullptr, nullptr };
            Put ( " made " );
            PutVariable ( Cases::Make ( c.oArgument ), o );
            AIVariable w ( "previous" );
            const bool bSame = &Cases::Assign ( w, c.oArgument ) == &w;
            Put ( " assigned " );
            PutVariable ( w, o );
            Put ( " returns itself " );
            PutBool ( bSame );
            EndLine ( );
        }
        for ( const Cases::SetterCase &c : Cases::aSetterCases )
        {
            Row ( "setter", IndexOf ( Cases::aSetterCases, c ), c.pWhat );
            AIVariable v = Cases::Make ( c.oStart );
            Cases::Set ( v, c.oArgument );
            PutChar ( ' ' );
            PutVariable ( v, Operands { c.oArgument.pText, nullptr } );
            EndLine ( );
        }
        for ( const Cases::ParseCase &c : Cases::aParseCases )
        {
            Row ( "parse", IndexOf ( Cases::aParseCases, c ), nullptr );
            ShowReads ( AIVariable ( c.pText ) );
            EndLine ( );
        }
        for ( const Cases::NaNSequenceCase &c : Cases::aNaNSequenceCases )
        {
            Row ( "nan-sequence", IndexOf ( Cases::aNaNSequenceCases, c ), nullptr );
            Put ( " past " );
            PutUnsigned ( static_cast<unsigned int>( S3DX::Detail::PastNaNSequence ( c.pText ) - c.pText ) );
            EndLine ( );
        }
        for ( const Cases::NumberTextCase &c : Cases::aNumberTextCases )
        {
            Row ( "number-text", IndexOf ( Cases::aNumberTextCases, c ), nullptr );
            float f;
            memcpy ( &f, &c.iBits, sizeof ( f ) );
            ShowNumberText ( AIVariable ( f ) );
            EndLine ( );
        }
        for ( const Cases::TruthCase &c : Cases::aTruthCases )
        {
            Row ( "truth", IndexOf ( Cases::aTruthCases, c ), c.pWhat );
            ShowReads ( Cases::Make ( c.oValue ) );
            EndLine ( );
        }
        for ( const Cases::NoTextCase &c : Cases::aNoTextCases )
        {
            Row ( "no-text", IndexOf ( Cases::aNoTextCases, c ), c.pWhat );
            ShowReads ( Cases::Make ( c.oValue ) );
            EndLine ( );
        }
        for ( const Cases::IntegersCase &c : Cases::aIntegersCases )
        {
            Row ( "integers", IndexOf ( Cases::aIntegersCases, c ), nullptr );
            ShowReads ( Cases::Make ( c.oValue ) );
            EndLine ( );
        }
        for ( const Cases::ConcatCase &c : Cases::aConcatCases )
        {
            Row ( "concat", IndexOf ( Cases::aConcatCases, c ), c.pWhat );
            const AIVariable a = Cases::Make ( c.oLeft );
            const AIVariable b = c.oRight.bVariable ? Cases::Make ( c.oRight ) : AIVariable ( );
            if ( c.oRight.bVariable )
            {
                Put ( " Concat" );
                Cases::CursorTo ( c.iCursor );
                ShowJoin ( a, b, [&] { return AIVariable::Concat ( a, b ); } );
            }
            Put ( " <<" );
            Cases::CursorTo ( c.iCursor );
            if ( c.oRight.bVariable ) ShowJoin ( a, b, [&] { return a << b; } );
            else Cases::WithNumeric ( c.oRight, [&] ( auto v ) { return ShowJoin ( a, AIVariable ( v ), [&] { return a << v; } ); } );
            EndLine ( );
        }
        for ( const Cases::RunTimeJoinCase &c : Cases::aRunTimeJoinCases )
        {
            Row ( "runtime-join", IndexOf ( Cases::aRunTimeJoinCases, c ), c.pWhat );
            const AIVariable a = Cases::Make ( c.oLeft );
            Put ( " <<" );
            Cases::WithNumeric ( c.oRight, [&] ( auto v ) { return ShowJoin ( a, AIVariable ( v ), [&] { return a << v; } ); } );
            EndLine ( );
        }
        for ( const Cases::PoolJoinCase &c : Cases::aPoolJoinCases )
        {
            Row ( "pool-join", IndexOf ( Cases::aPoolJoinCases, c ), c.pWhat );
            Cases::Arg oLeft, oRight;
            Cases::LayPoolJoin ( c, oLeft, oRight );
            const AIVariable a = Cases::Make ( oLeft ), b = Cases::Make ( oRight );
            Put ( " <<" );
            ShowJoin ( a, b, [&] { return a << b; } );
            EndLine ( );
        }
        for ( const Cases::EqualityCase &c : Cases::aEqualityCases )
        {
            Row ( "equality", IndexOf ( Cases::aEqualityCases, c ), c.pWhat );
            const AIVariable a = Cases::Make ( c.oValue );
            if ( !c.oOperand.bVariable && c.oOperand.eKind == Cases::kText ) ShowTextEquality ( a, c.oOperand.pText );
            else
            {
                const Cases::Equality e = Cases::Equal ( a, c.oOperand );
                Put ( " == " ); PutBool ( e.bEqual );
                Put ( " != " ); PutBool ( e.bNotEqual );
            }
            EndLine ( );
        }
        for ( const Cases::OrderingCase &c : Cases::aOrderingCases )
        {
            Row ( "ordering", IndexOf ( Cases::aOrderingCases, c ), c.pWhat );
            const Cases::Order e = Cases::Ordering ( Cases::Make ( c.oValue ), c.oOperand );
            Put ( " < " );  PutBool ( e.bLess );
            Put ( " <= " ); PutBool ( e.bLessOrEqual );
            Put ( " > " );  PutBool ( e.bGreater );
            Put ( " >= " ); PutBool ( e.bGreaterOrEqual );
            EndLine ( );
        }
        for ( const Cases::ArithmeticCase &c : Cases::aArithmeticCases )
        {
            Row ( "arithmetic", IndexOf ( Cases::aArithmeticCases, c ), c.pWhat );
            PutChar ( ' ' );
            PutVariable ( Cases::Arithmetic ( c.cOperator, Cases::Make ( c.oValue ), c.oOperand ), kNoOperands );
            EndLine ( );
        }
        for ( const Cases::NegationCase &c : Cases::aNegationCases )
        {
            Row ( "negation", IndexOf ( Cases::aNegationCases, c ), c.pWhat );
            const AIVariable v = Cases::Make ( c.oValue );
            Put ( " minus " );
            PutVariable ( -v, kNoOperands );
            Put ( " plus " );
            PutVariable ( +v, Operands { OwnText ( v ), nullptr } );
            Put ( " not " );
            PutBool ( !v );
            EndLine ( );
        }
        for ( const Cases::CompoundCase &c : Cases::aCompoundCases )
        {
            Row ( "compound", IndexOf ( Cases::aCompoundCases, c ), c.pWhat );
            AIVariable v = Cases::Make ( c.oValue );
            const bool bSame = &Cases::Compound ( c.cOperator, v, c.oOperand ) == &v;
            PutChar ( ' ' );
            PutVariable ( v, kNoOperands );
            Put ( " returns itself " );
            PutBool ( bSame );
            EndLine ( );
        }
        for ( const Cases::PoolRequestCase &c : Cases::aPoolRequestCases )
        {
            Row ( "pool-request", IndexOf ( Cases::aPoolRequestCases, c ), c.pWhat );
            Cases::CursorTo ( c.iCursor );
            const char *p = AIVariable::GetStringPoolBuffer ( c.iRequest );
            Put ( " at " );
            if ( p ) PutUnsigned ( Offset ( p ) );
            else Put ( "null" );
            PutCursor ( );
            EndLine ( );
        }
    }

    // ---- The replay of fuzz inputs

    class Replay;
    typedef Sequence::Machine<Replay> Machine;

    class Replay
    {
    public:
        explicit Replay ( const char *pName ) : pName ( pName ) { pCurrent = this; }
        ~Replay ( ) { pCurrent = nullptr; FreeSaved ( ); }

        Machine *pMachine = nullptr;

        void Reads ( const AIVariable &v )
        {
            Begin ( "reads" );
            ShowReads ( v );
            EndLine ( );
        }

        const char *NumberText ( const AIVariable &v )
        {
            if ( v.iType != AIVariable::TypeNumber ) return nullptr;
            Begin ( "number-text" );
            const char *p = ShowNumberText ( v );
            EndLine ( );
            return p;
        }

        AIVariable Join ( const AIVariable &a, const AIVariable &b, bool bConcat )
        {
            Begin ( bConcat ? "Concat" : "<<" );
            Operands2 ( a, b );
            const AIVariable r = bConcat ? ShowJoin ( a, b, [&] { return AIVariable::Concat ( a, b ); } )
                                         : ShowJoin ( a, b, [&] { return a << b; } );
            EndLine ( );
            return r;
        }

        void Compare ( const AIVariable &a, const AIVariable &b )
        {
            Begin ( "compare" );
            Operands2 ( a, b );
            const AIVariable c = a;
            Put ( " == " ); PutBool ( a == b ); PutBool ( a != b ); PutBool ( b == a ); PutBool ( a == c ); PutBool ( a != c );
            Put ( " bool " ); PutBool ( a == false ); PutBool ( a != false ); PutBool ( a == true ); PutBool ( a != true );
            Put ( " order " ); PutBool ( a < b ); PutBool ( a <= b ); PutBool ( a > b ); PutBool ( a >= b ); PutBool ( b > a ); PutBool ( b >= a );
            EndLine ( );
        }

        void TextEquality ( const AIVariable &a, const char *s )
        {
            Begin ( "text-equality" );
            PutChar ( ' ' );
            PutVariable ( a, kNoOperands );
            ShowTextEquality ( a, s );
            EndLine ( );
        }

        template < class T > void Scalar ( const AIVariable &a, T v )
        {
            Begin ( "scalar" );
            PutChar ( ' ' );
            PutVariable ( a, kNoOperands );
            PutChar ( ' ' );
            PutScalar ( v );
            Put ( " == " ); PutBool ( a == v ); PutBool ( a != v );
            Put ( " order " ); PutBool ( a < v ); PutBool ( a <= v ); PutBool ( a > v ); PutBool ( a >= v );
            PutArithmetic ( a, v );
            EndLine ( );
        }

        template < class T > AIVariable JoinScalar ( const AIVariable &a, T v )
        {
            Begin ( "<<" );
            PutChar ( ' ' );
            PutVariable ( a, kNoOperands );
            PutChar ( ' ' );
            PutScalar ( v );
            const AIVariable r = ShowJoin ( a, AIVariable ( v ), [&] { return a << v; } );
            EndLine ( );
            return r;
        }

        void Arithmetic ( const AIVariable &a, const AIVariable &b )
        {
            Begin ( "arithmetic" );
            Operands2 ( a, b );
            PutArithmetic ( a, b );
            AIVariable c = a;
            Put ( " += itself " ); PutVariable ( c += c, kNoOperands );
            EndLine ( );
        }

        void Compound ( AIVariable &a, const AIVariable &b, int iOperator )
        {
            static const char *const aNames [ ] = { "+=", "-=", "*=", "/=" };
            Begin ( aNames[iOperator] );
            Operands2 ( a, b );
            AIVariable *r;
            switch ( iOperator )
            {
            case 0:  r = &( a += b ); break;
            case 1:  r = &( a -= b ); break;
            case 2:  r = &( a *= b ); break;
            default: r = &( a /= b ); break;
            }
            Put ( " -> " );
            PutVariable ( a, kNoOperands );
            Put ( " returns itself " );
            PutBool ( r == &a );
            EndLine ( );
        }

        void Request ( unsigned int n, bool bFill )
        {
            Begin ( "request" );
            PutChar ( ' ' );
            PutUnsigned ( n );
            char *p = AIVariable::GetStringPoolBuffer ( n );
            Put ( " at " );
            if ( p ) PutUnsigned ( Offset ( p ) );
            else Put ( "null" );
            PutCursor ( );
            EndLine ( );
            // The caller's part: a text, NUL included.
            if ( p && n )
            {
                if ( bFill ) memset ( p, 'q', n - 1 );
                p[n - 1] = 0;
            }
        }

        // Handles and unknown tags get 32-bit payloads, the same in every build.
        const void *Payload ( uint64_t iBits ) { return reinterpret_cast<const void *>( static_cast<uintptr_t>( static_cast<uint32_t>( iBits ) ) ); }

        void Settle ( Machine &m )
        {
            if ( !bRunTime ) return;
            for ( AIVariable &v : m.aRegs )
                if ( v.iType == AIVariable::TypeString && InPool ( v.pStringValue ) ) v.pStringValue = Replacement ( v.pStringValue );
            for ( unsigned int i = 0; i < m.nPoolTexts; ++i )
                if ( InPool ( m.apPoolTexts[i] ) ) m.apPoolTexts[i] = Replacement ( m.apPoolTexts[i] );
            Cases::PoolStart ( );
            Begin ( "resync" );
            PutCursor ( );
            EndLine ( );
            FreeSaved ( );
            bRunTime = false;
        }

        void AfterStep ( ) { }

        static void Before ( ) { if ( pCurrent ) pCurrent->Save ( ); }
        static void Made ( const char *p, const char *pStandard, size_t n ) { if ( pCurrent ) pCurrent->AddMade ( p, pStandard, n ); }

    private:
        static Replay *pCurrent;

        const char  *pName;
        unsigned int iOperation = 0;

        // Since the first run-time text of the current operation: what the
        // held pool texts were before it, and the texts it made.
        bool bRunTime = false;
        struct Text { const char *p; char *pCopy; size_t n; };
        Text         aSaved [ 4 + Machine::kPoolTexts ];
        unsigned int nSaved = 0;
        Text         aMade [ 4 ];
        unsigned int nMade = 0;

        void Begin ( const char *pOperation )
        {
            Put ( pName );
            PutChar ( '#' );
            PutUnsigned ( ++iOperation );
            PutChar ( ' ' );
            Put ( pOperation );
            PutChar ( ':' );
        }

        void Operands2 ( const AIVariable &a, const AIVariable &b )
        {
            PutChar ( ' ' );
            PutVariable ( a, kNoOperands );
            Put ( " , " );
            PutVariable ( b, kNoOperands );
        }

        void SaveText ( const char *p )
        {
            if ( !InPool ( p ) ) return;
            for ( unsigned int i = 0; i < nSaved; ++i ) if ( aSaved[i].p == p ) return;
            bool bTerminated;
            const size_t n = TextLength ( p, &bTerminated );
            aSaved[nSaved++] = Text { p, Side::Copy ( p, n ), n };
        }

        void Save ( )
        {
            if ( bRunTime ) return;
            bRunTime = true;
            for ( const AIVariable &v : pMachine->aRegs ) if ( v.iType == AIVariable::TypeString ) SaveText ( v.pStringValue );
            for ( unsigned int i = 0; i < pMachine->nPoolTexts; ++i ) SaveText ( pMachine->apPoolTexts[i] );
        }

        void AddMade ( const char *p, const char *pStandard, size_t n )
        {
            if ( !InPool ( p ) ) return;
            if ( nMade == sizeof aMade / sizeof aMade[0] ) abort ( );
            aMade[nMade++] = Text { p, Side::Copy ( pStandard, n ), n };
        }

        // The copy that replaces a held pool text: a text made since the
        // first run-time text, else what the text held before it.
        const char *Replacement ( const char *p )
        {
            for ( unsigned int i = nMade; i-- > 0; ) if ( aMade[i].p == p ) return pMachine->oTexts.Copy ( aMade[i].pCopy, aMade[i].n );
            for ( unsigned int i = 0; i < nSaved; ++i ) if ( aSaved[i].p == p ) return pMachine->oTexts.Copy ( aSaved[i].pCopy, aSaved[i].n );
            fputs ( "lerpwork-value-driver: a pool text the replay did not see made\n", stderr );
            abort ( );
        }

        void FreeSaved ( )
        {
            for ( unsigned int i = 0; i < nSaved; ++i ) free ( aSaved[i].pCopy );
            for ( unsigned int i = 0; i < nMade; ++i ) free ( aMade[i].pCopy );
            nSaved = nMade = 0;
        }
    };

    Replay *Replay::pCurrent = nullptr;

    const char *BaseName ( const char *pPath )
    {
        const char *p = pPath;
        for ( const char *q = pPath; *q; ++q ) if ( *q == '/' || *q == '\\' ) p = q + 1;
        return p;
    }

    bool ReplayFile ( const char *pPath )
    {
        FILE *f = fopen ( pPath, "rb" );
        if ( !f )
        {
            fputs ( "lerpwork-value-driver: cannot read ", stderr );
            fputs ( pPath, stderr );
            fputs ( "\n", stderr );
            return false;
        }
        Buffer oData;
        char   aChunk [ 1024 ];
        for ( size_t n; ( n = fread ( aChunk, 1, sizeof aChunk, f ) ) > 0; ) oData.Add ( aChunk, n );
        fclose ( f );

        const char *pName = BaseName ( pPath );
        Put ( "input " );
        Put ( pName );
        PutChar ( ' ' );
        PutUnsigned ( static_cast<unsigned int>( oData.n ) );
        Put ( " bytes" );
        // Every input starts with the cursor at the pool's end.
        Cases::PoolStart ( );
        PutCursor ( );
        EndLine ( );

        Sequence::Bytes in ( reinterpret_cast<const uint8_t *>( oData.p ), oData.n );
        Replay          oReplay ( pName );
        Machine         oMachine ( in, oReplay, pPool );
        oReplay.pMachine = &oMachine;
        oMachine.Run ( );
        free ( oData.p );
        return true;
    }
}

// The entry stays visible where a build hides every other symbol: the
// macOS driver is a library of the emulated Mac that exports main.
#if !defined ( _WIN32 )
__attribute__(( visibility ( "default" ) ))
#endif
int main ( int argc, char **argv )
{
    // At load the cursor is 0, so the first request, even of the whole
    // pool, lands at its start.
    const char *pFirst = AIVariable::GetStringPoolBuffer ( 0 );
    pPool = AIVariable::GetStringPoolBuffer ( kPoolSize );
    if ( !pPool ) abort ( );
    Put ( "load: the first request lands at the pool's start " );
    PutBool ( pFirst == pPool );
    EndLine ( );

    RunTables ( );

    pBeforeRunTimeText = Replay::Before;
    pRunTimeTextMade   = Replay::Made;
    for ( int i = 1; i < argc; ++i )
        if ( !ReplayFile ( argv[i] ) ) return 2;

    for ( unsigned int i = 0; i < nRunTimeTexts; ++i )
    {
        Put ( "runtime-text " );
        PutHex ( aRunTimeTexts[i].iBits, 8 );
        {
            ToNote oNote;
            PutBytes ( aRunTimeTexts[i].aText, strlen ( aRunTimeTexts[i].aText ) );
        }
        EndLine ( );
    }
    if ( bRunTimeTextsLeftOut ) { Put ( "runtime-text more than listed" ); EndLine ( ); }
    Put ( "end" );
    EndLine ( );
    fflush ( stdout );
    return 0;
}
