#pragma once
// The value type's cases as data (VariableCases.inc): how each row's
// variables and operands are made, how a row's operator family is applied to
// them, and the row tables. The GoogleTest suites check each row's
// expectations; the value-type driver runs the same rows in every build and
// prints what they give. Plain C++ over the SDK header and the C library, so
// that the Windows build of the driver, which has no C++ library, compiles it.

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "S3DXAIVariable.h"

namespace Cases
{
    using S3DX::AIVariable;

    constexpr unsigned int kPoolSize = S3DX::kStringPoolSize;

    // What an argument is: the constructor (or scalar) it stands for, or one
    // of the values only rows make.
    enum Kind : unsigned char
    {
        kNil,           // the default constructor
        kSignedChar, kUnsignedChar, kShort, kUnsignedShort, kInt, kUnsignedInt, kFloat,
        kText,          // pointer to constant characters; pText, null for the null text
        kHandle,        // pointer to constant data: the address iValue
        kBool,
        kTagged,        // tag iBits and payload iValue as a host may hand them over
        kLongText,      // iValue copies of the character iBits
        kPoolText,      // a text the row lays in the pool: number iValue, iBits bytes in
        kSelf,          // the variable the operator works on
    };

    // A row's argument. As a right operand it stands for the scalar, text or
    // bool itself, unless bVariable says a variable made from it (Var).
    struct Arg
    {
        Kind         eKind;
        bool         bVariable;
        long long    iValue;
        unsigned int iBits;
        const char  *pText;
    };

    constexpr unsigned int Bits ( float f ) { return __builtin_bit_cast ( unsigned int, f ); }

    // The argument's float, through memory: a float returned from a call
    // passes the x87 stack in the 32-bit builds, which quiets a signaling
    // NaN, and the rows' floats must reach the value type as their bits say.
    inline void FloatOf ( const Arg &a, float &f ) { memcpy ( &f, &a.iBits, sizeof ( f ) ); }

    constexpr Arg Nil           ( )                           { return Arg { kNil,           false, 0, 0, nullptr }; }
    constexpr Arg SignedChar    ( signed char v )             { return Arg { kSignedChar,    false, v, 0, nullptr }; }
    constexpr Arg UnsignedChar  ( unsigned char v )           { return Arg { kUnsignedChar,  false, v, 0, nullptr }; }
    constexpr Arg Short         ( short v )                   { return Arg { kShort,         false, v, 0, nullptr }; }
    constexpr Arg UnsignedShort ( unsigned short v )          { return Arg { kUnsignedShort, false, v, 0, nullptr }; }
    constexpr Arg Int           ( int v )                     { return Arg { kInt,           false, v, 0, nullptr }; }
    constexpr Arg UnsignedInt   ( unsigned int v )            { return Arg { kUnsignedInt,   false, v, 0, nullptr }; }
    constexpr Arg Float         ( float v )                   { return Arg { kFloat,         false, 0, Bits ( v ), nullptr }; }
    constexpr Arg FloatWithBits ( unsigned int iBits )        { return Arg { kFloat,         false, 0, iBits, nullptr }; }
    constexpr Arg Text          ( const char *p )             { return Arg { kText,          false, 0, 0, p }; }
    constexpr Arg NullText      ( )                           { return Arg { kText,          false, 0, 0, nullptr }; }
    constexpr Arg Handle        ( unsigned int iAddress )     { return Arg { kHandle,        false, iAddress, 0, nullptr }; }
    constexpr Arg Bool          ( bool b )                    { return Arg { kBool,          false, b, 0, nullptr }; }
    constexpr Arg Tagged        ( unsigned char iTag, unsigned int iPayload ) { return Arg { kTagged, false, iPayload, iTag, nullptr }; }
    constexpr Arg LongText      ( unsigned int n, char c )    { return Arg { kLongText,      false, n, static_cast<unsigned char>( c ), nullptr }; }
    constexpr Arg PoolText      ( int i, unsigned int iAt = 0 ) { return Arg { kPoolText,    false, i, iAt, nullptr }; }
    constexpr Arg Self          ( )                           { return Arg { kSelf,          false, 0, 0, nullptr }; }
    constexpr Arg Var           ( Arg a )                     { a.bVariable = true; return a; }

    inline const void *Address ( long long i ) { return reinterpret_cast<const void *>( static_cast<__UINTPTR_TYPE__>( i ) ) ; }

    // The text of n copies of c, made on first use and kept for the process.
    inline const char *LongTextOf ( unsigned int n, char c )
    {
        struct Made { unsigned int n; char c; char *p; };
        static Made         aMade [ 16 ];
        static unsigned int nMade;
        for ( unsigned int i = 0; i < nMade; ++i )
            if ( aMade[i].n == n && aMade[i].c == c ) return aMade[i].p;
        char *p = static_cast<char *>( malloc ( n + 1 ) );
        if ( !p || nMade == sizeof aMade / sizeof aMade[0] ) abort ( );
        memset ( p, c, n );
        p[n] = 0;
        aMade[nMade++] = Made { n, c, p };
        return p;
    }

    inline bool IsNumeric ( Kind e ) { return e >= kSignedChar && e <= kFloat; }

    // Calls f with a numeric argument as the scalar type it names.
    template < class F > auto WithNumber ( const Arg &a, F f ) -> decltype ( f ( 0 ) )
    {
        switch ( a.eKind )
        {
        case kSignedChar:    return f ( static_cast<signed char>( a.iValue ) );
        case kUnsignedChar:  return f ( static_cast<unsigned char>( a.iValue ) );
        case kShort:         return f ( static_cast<short>( a.iValue ) );
        case kUnsignedShort: return f ( static_cast<unsigned short>( a.iValue ) );
        case kInt:           return f ( static_cast<int>( a.iValue ) );
        case kUnsignedInt:   return f ( static_cast<unsigned int>( a.iValue ) );
        case kFloat:         { float v; FloatOf ( a, v ); return f ( v ); }
        default:             abort ( );  // not a number
        }
    }

    // The variable an argument makes, through the constructor it names.
    inline AIVariable Make ( const Arg &a )
    {
        if ( IsNumeric ( a.eKind ) ) return WithNumber ( a, [] ( auto v ) { return AIVariable ( v ); } );
        switch ( a.eKind )
        {
        case kText:     return AIVariable ( a.pText );
        case kHandle:   return AIVariable ( Address ( a.iValue ) );
        case kBool:     return AIVariable ( a.iValue != 0 );
        case kLongText: return AIVariable ( LongTextOf ( static_cast<unsigned int>( a.iValue ), static_cast<char>( a.iBits ) ) );
        case kTagged:
        {
            AIVariable v;
            v.iType        = static_cast<unsigned char>( a.iBits );
            v.pHandleValue = Address ( a.iValue );
            return v;
        }
        default:        return AIVariable ( );
        }
    }

    // Assigns the argument through the operator= it names (nil and the
    // made-up values by copy assignment, called through its address: being
    // trivial, it would otherwise be done in place, without the member);
    // returns what the operator returned.
    inline AIVariable &Assign ( AIVariable &v, const Arg &a )
    {
        if ( IsNumeric ( a.eKind ) ) return WithNumber ( a, [&] ( auto x ) -> AIVariable & { return v = x; } );
        switch ( a.eKind )
        {
        case kText:   return v = a.pText;
        case kHandle: return v = Address ( a.iValue );
        case kBool:   return v = ( a.iValue != 0 );
        default:
        {
            AIVariable &( AIVariable::*pAssign ) ( const AIVariable & ) = &AIVariable::operator=;
            return ( v.*pAssign ) ( Make ( a ) );
        }
        }
    }

    // The setter for the argument's kind: SetNil, SetNumberValue (float),
    // SetStringValue, SetBooleanValue, SetHandleValue.
    inline void Set ( AIVariable &v, const Arg &a )
    {
        switch ( a.eKind )
        {
        case kFloat:  { float f; FloatOf ( a, f ); v.SetNumberValue ( f ); break; }
        case kText:   v.SetStringValue ( a.pText ); break;
        case kBool:   v.SetBooleanValue ( a.iValue != 0 ); break;
        case kHandle: v.SetHandleValue ( Address ( a.iValue ) ); break;
        case kNil:    v.SetNil ( ); break;
        default:      abort ( );  // no setter takes it
        }
    }

    // Calls f with the right operand of a family that takes a variable or
    // one of the seven numeric scalars, as the type the row names.
    template < class F > auto WithNumeric ( const Arg &o, F f ) -> decltype ( f ( 0 ) )
    {
        if ( o.bVariable ) return f ( Make ( o ) );
        return WithNumber ( o, f );
    }

    // The same for equality, which also takes a text and a bool.
    template < class F > auto WithEqualityOperand ( const Arg &o, F f ) -> decltype ( f ( 0 ) )
    {
        if ( !o.bVariable && o.eKind == kText ) return f ( o.pText );
        if ( !o.bVariable && o.eKind == kBool ) return f ( o.iValue != 0 );
        return WithNumeric ( o, f );
    }

    // a << operand.
    inline AIVariable Shift ( const AIVariable &a, const Arg &o )
    {
        return WithNumeric ( o, [&] ( auto v ) { return a << v; } );
    }

    struct Equality { bool bEqual, bNotEqual; };

    // a == operand, then a != operand.
    inline Equality Equal ( const AIVariable &a, const Arg &o )
    {
        return WithEqualityOperand ( o, [&] ( auto v ) { return Equality { a == v, a != v }; } );
    }

    struct Order { bool bLess, bLessOrEqual, bGreater, bGreaterOrEqual; };

    inline Order Ordering ( const AIVariable &a, const Arg &o )
    {
        return WithNumeric ( o, [&] ( auto v ) { return Order { a < v, a <= v, a > v, a >= v }; } );
    }

    // a op operand, op one of + - * /.
    inline AIVariable Arithmetic ( char cOperator, const AIVariable &a, const Arg &o )
    {
        return WithNumeric ( o, [&] ( auto v ) -> AIVariable
        {
            switch ( cOperator )
            {
            case '+': return a + v;
            case '-': return a - v;
            case '*': return a * v;
            default:  return a / v;
            }
        } );
    }

    // a op= operand (the variable itself for Self); returns what the operator returned.
    inline AIVariable &Compound ( char cOperator, AIVariable &a, const Arg &o )
    {
        const auto Apply = [&] ( auto &&v ) -> AIVariable *
        {
            switch ( cOperator )
            {
            case '+': return &( a += v );
            case '-': return &( a -= v );
            case '*': return &( a *= v );
            default:  return &( a /= v );
            }
        };
        if ( o.eKind == kSelf ) return *Apply ( a );
        return *WithNumeric ( o, Apply );
    }

    // The pool's first byte: a request of the whole pool always lands there
    // (and leaves the cursor at the end).
    inline char *PoolStart ( ) { return AIVariable::GetStringPoolBuffer ( kPoolSize ); }

    // Moves the cursor to iOffset (1 to the pool's size) and returns the
    // pool's start. After load the cursor never stands at 0 again.
    inline char *CursorTo ( unsigned int iOffset )
    {
        char *p = PoolStart ( );
        if ( iOffset < kPoolSize ) AIVariable::GetStringPoolBuffer ( iOffset );
        return p;
    }

    inline unsigned int Cursor ( const char *pStart )
    {
        return static_cast<unsigned int>( AIVariable::GetStringPoolBuffer ( 0 ) - pStart );
    }

    // ---- The row tables (VariableCases.inc says what each column holds).

    // Where a joined text is: an offset into the pool, or one of these.
    enum { kAtLeft = -1, kAtRight = -2, kAtEmpty = -3 };
    // A pool request that yields nothing.
    enum { kAtNull = -1 };

    struct ConstructionCase  { const char *pWhat; Arg oArgument; unsigned char iTag; unsigned int iBits; };
    struct SetterCase        { const char *pWhat; Arg oStart; Arg oArgument; };
    struct ParseCase         { const char *pText; bool bConvertible; unsigned int iBits; };
    struct NumberTextCase    { unsigned int iBits; const char *pText; };
    struct TruthCase         { const char *pWhat; Arg oValue; bool bValue; };
    struct NoTextCase        { const char *pWhat; Arg oValue; };
    struct IntegersCase      { Arg oValue; int i; signed char sc; unsigned char uc; short s; unsigned short us; unsigned int u; };
    struct ConcatCase        { const char *pWhat; unsigned int iCursor; Arg oLeft, oRight; const char *pText; int iAt; unsigned int iCursorAfter; };
    struct RunTimeJoinCase   { const char *pWhat; Arg oLeft, oRight; };
    struct PoolJoinCase      { const char *pWhat; unsigned int iFirstRequest; unsigned int nA; char cA; unsigned int nB; char cB;
                               unsigned int iSecondRequest; Arg oLeft, oRight; int iAt; };
    struct NaNSequenceCase   { const char *pText; unsigned int nPast; };
    struct EqualityCase      { const char *pWhat; Arg oValue, oOperand; bool bEqual; };
    struct OrderingCase      { const char *pWhat; Arg oValue, oOperand; bool bLess, bLessOrEqual, bGreater, bGreaterOrEqual; };
    struct ArithmeticCase    { const char *pWhat; Arg oValue; char cOperator; Arg oOperand; unsigned int iBits; };
    struct NegationCase      { const char *pWhat; Arg oValue; unsigned int iBits; };
    struct CompoundCase      { const char *pWhat; Arg oValue; char cOperator; Arg oOperand; unsigned int iBits; };
    struct PoolRequestCase   { const char *pWhat; unsigned int iCursor; unsigned int iRequest; long iAt; unsigned int iCursorAfter; };

#define VARIABLE_CONSTRUCTION( what, argument, tag, bits ) ConstructionCase { what, argument, tag, bits },
    inline constexpr ConstructionCase aConstructionCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_SETTER( what, start, argument ) SetterCase { what, start, argument },
    inline constexpr SetterCase aSetterCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_PARSE( text, convertible, bits ) ParseCase { text, convertible, bits },
    inline constexpr ParseCase aParseCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_NAN_SEQUENCE( text, past ) NaNSequenceCase { text, past },
    inline constexpr NaNSequenceCase aNaNSequenceCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_NUMBER_TEXT( bits, text ) NumberTextCase { bits, text },
    inline constexpr NumberTextCase aNumberTextCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_TRUTH( what, value, boolean ) TruthCase { what, value, boolean },
    inline constexpr TruthCase aTruthCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_NO_TEXT( what, value ) NoTextCase { what, value },
    inline constexpr NoTextCase aNoTextCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_INTEGERS( value, i, sc, uc, s, us, u ) IntegersCase { value, i, sc, uc, s, us, u },
    inline constexpr IntegersCase aIntegersCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_CONCAT( what, cursor, left, right, text, at, after ) ConcatCase { what, cursor, left, right, text, at, after },
    inline constexpr ConcatCase aConcatCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_RUNTIME_JOIN( what, left, right ) RunTimeJoinCase { what, left, right },
    inline constexpr RunTimeJoinCase aRunTimeJoinCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_POOL_JOIN( what, first, nA, cA, nB, cB, second, left, right, at ) \
    PoolJoinCase { what, first, nA, cA, nB, cB, second, left, right, at },
    inline constexpr PoolJoinCase aPoolJoinCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_EQUALITY( what, value, operand, equal ) EqualityCase { what, value, operand, equal },
    inline constexpr EqualityCase aEqualityCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_ORDERING( what, value, operand, lt, le, gt, ge ) OrderingCase { what, value, operand, lt, le, gt, ge },
    inline constexpr OrderingCase aOrderingCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_ARITHMETIC( what, value, op, operand, bits ) ArithmeticCase { what, value, op, operand, bits },
    inline constexpr ArithmeticCase aArithmeticCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_NEGATION( what, value, bits ) NegationCase { what, value, bits },
    inline constexpr NegationCase aNegationCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_COMPOUND( what, value, op, operand, bits ) CompoundCase { what, value, op, operand, bits },
    inline constexpr CompoundCase aCompoundCases [ ] = {
#include "VariableCases.inc"
    };
#define VARIABLE_POOL_REQUEST( what, cursor, request, at, after ) PoolRequestCase { what, cursor, request, at, after },
    inline constexpr PoolRequestCase aPoolRequestCases [ ] = {
#include "VariableCases.inc"
    };

    // The texts a pool-join row lays: the cursor to the end, the first
    // request (which wraps to the front), texts A and B one behind the other,
    // each nA (nB) copies of its character, then the second request. Gives
    // the row's operands with PoolText resolved to those texts.
    inline void LayPoolJoin ( const PoolJoinCase &c, Arg &oLeft, Arg &oRight )
    {
        CursorTo ( kPoolSize );
        AIVariable::GetStringPoolBuffer ( c.iFirstRequest );
        const char *apTexts [ 2 ] = { nullptr, nullptr };
        const unsigned int an [ 2 ] = { c.nA, c.nB };
        const char         ac [ 2 ] = { c.cA, c.cB };
        for ( int i = 0; i < 2; ++i )
        {
            if ( !an[i] ) continue;
            char *p = AIVariable::GetStringPoolBuffer ( an[i] + 1 );
            memset ( p, ac[i], an[i] );
            p[an[i]] = 0;
            apTexts[i] = p;
        }
        AIVariable::GetStringPoolBuffer ( c.iSecondRequest );
        const auto Resolve = [&] ( const Arg &a )
        {
            return a.eKind == kPoolText ? Var ( Text ( apTexts[a.iValue] + a.iBits ) ) : a;
        };
        oLeft  = Resolve ( c.oLeft );
        oRight = Resolve ( c.oRight );
    }
}
