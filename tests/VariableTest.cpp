// The script value type: construction, coercions, the strict parse, number
// texts and the layout the host shares. The rows are the value type's case
// tables (tests/value-type/VariableCases.inc), which the value-type driver
// runs in every build as well.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "TestSupport.h"
#include "VariableCases.h"

using S3DX::AIVariable;

namespace
{
    bool AllZero ( const std::vector<unsigned char> &b )
    {
        for ( unsigned char c : b ) if ( c ) return false;
        return true;
    }

    // The payload bytes a construction row expects.
    std::vector<unsigned char> ExpectedPayload ( const Cases::ConstructionCase &c )
    {
        AIVariable v;
        if ( c.oArgument.eKind == Cases::kText )        v.pStringValue = c.oArgument.pText;
        else if ( c.oArgument.eKind == Cases::kHandle ) v.pHandleValue = Cases::Address ( c.oArgument.iValue );
        else std::memcpy ( &v.fNumberValue, &c.iBits, sizeof c.iBits );
        return PayloadBytes ( v );
    }
}

TEST ( Variable, LayoutMatchesTheHost )
{
    EXPECT_EQ ( sizeof ( AIVariable ), sizeof ( void * ) == 4 ? 8u : 16u );
    AIVariable v ( 1.5f );
    const unsigned char *p = reinterpret_cast<const unsigned char *>( &v );
    EXPECT_EQ ( p[0], 0x01 );
    uint32_t bits;
    std::memcpy ( &bits, p + sizeof ( void * ), 4 );
    EXPECT_EQ ( bits, FloatBits ( 1.5f ) );
    if ( sizeof ( void * ) == 8 )
        for ( int i = 12; i < 16; ++i ) EXPECT_EQ ( p[i], 0 ) << "payload byte " << i;

    AIVariable b ( true );
    EXPECT_EQ ( reinterpret_cast<const unsigned char *>( &b )[sizeof ( void * )], 1 );
}

TEST ( Variable, DefaultIsNil )
{
    AIVariable v;
    EXPECT_TRUE ( v.IsNil ( ) );
    EXPECT_FALSE ( v.GetBooleanValue ( ) );
    EXPECT_EQ ( v.GetNumberValue ( ), 0.0f );
    EXPECT_EQ ( v.GetStringValue ( ), nullptr );
    EXPECT_FALSE ( v.CanConvertToString ( ) );
    EXPECT_FALSE ( v.CanConvertToNumber ( ) );
    EXPECT_TRUE ( AllZero ( PayloadBytes ( v ) ) );
    EXPECT_TRUE ( S3DX::nil.IsNil ( ) );
    EXPECT_TRUE ( AllZero ( PayloadBytes ( S3DX::nil ) ) );
}

// Constructors and assignments from every argument type: the tag, and a
// payload of the argument itself (texts, handles) or of the value's bits in
// its first bytes with every other byte zero.
TEST ( Variable, ConstructorsAndAssignmentsFromEveryType )
{
    for ( const Cases::ConstructionCase &c : Cases::aConstructionCases )
    {
        const AIVariable v = Cases::Make ( c.oArgument );
        EXPECT_EQ ( v.iType, c.iTag ) << c.pWhat;
        EXPECT_EQ ( PayloadBytes ( v ), ExpectedPayload ( c ) ) << c.pWhat;

        // Over a text, whose pointer fills the whole payload.
        AIVariable w ( "previous" );
        EXPECT_EQ ( &Cases::Assign ( w, c.oArgument ), &w ) << c.pWhat;
        EXPECT_EQ ( w.iType, c.iTag ) << c.pWhat << ", assigned";
        EXPECT_EQ ( PayloadBytes ( w ), ExpectedPayload ( c ) ) << c.pWhat << ", assigned";
    }
}

TEST ( Variable, StringsAreBorrowedNotCopied )
{
    char aText [ ] = "12";
    AIVariable v ( static_cast<const char *>( aText ) );
    AIVariable w = v;
    EXPECT_EQ ( v.GetStringValue ( ), aText );
    EXPECT_EQ ( w.GetStringValue ( ), aText );
    aText[0] = '3';
    EXPECT_EQ ( w.GetNumberValue ( ), 32.0f ) << "parsed anew on every read";

    AIVariable n ( static_cast<const char *>( nullptr ) );
    EXPECT_TRUE ( n.IsString ( ) );
    EXPECT_TRUE ( n.CanConvertToString ( ) );
    EXPECT_FALSE ( n.CanConvertToNumber ( ) );
    EXPECT_STREQ ( n.GetStringValue ( ), "" );
    EXPECT_EQ ( n.GetNumberValue ( ), 0.0f );
    EXPECT_TRUE ( n.GetBooleanValue ( ) );
}

// The numeric value of a text, and whether it counts as convertible.
TEST ( Variable, StrictParseOfTexts )
{
    for ( const Cases::ParseCase &c : Cases::aParseCases )
    {
        AIVariable v ( c.pText );
        EXPECT_EQ ( v.CanConvertToNumber ( ), c.bConvertible ) << '"' << c.pText << '"';
        EXPECT_EQ ( FloatBits ( v.GetNumberValue ( ) ), c.iBits ) << '"' << c.pText << '"';
        EXPECT_EQ ( FloatBits ( static_cast<float>( v ) ), c.iBits ) << '"' << c.pText << '"';
    }
}

// The bytes of a NaN's "(n-char-sequence)" the parse takes whatever the run
// time took: this run time takes every well-formed one itself, so the parse
// rows alone never reach the helper's refusals and ranges.
TEST ( Variable, NaNSequenceIsTakenWhole )
{
    for ( const Cases::NaNSequenceCase &c : Cases::aNaNSequenceCases )
        EXPECT_EQ ( S3DX::Detail::PastNaNSequence ( c.pText ) - c.pText, static_cast<std::ptrdiff_t>( c.nPast ) ) << '"' << c.pText << '"';
}

namespace
{
    // True when d lies exactly halfway between two six-digit texts. This run
    // time prints a double's exact decimal expansion, so the digits after the
    // sixth significant one are a 5 and nothing but zeros.
    bool IsSixDigitTie ( double d )
    {
        char aDigits [ 128 ];
        std::snprintf ( aDigits, sizeof aDigits, "%.90e", d < 0 ? -d : d );
        const std::string s ( aDigits );
        const std::string sFraction = s.substr ( 2, s.find ( 'e' ) - 2 );   // after "d."
        return sFraction[5] == '5' && sFraction.find_first_not_of ( '0', 6 ) == std::string::npos;
    }
}

// "%g" texts; where the row leaves the text to the run time, the run time's own.
// A row's text is the one every run time prints: the value formatted is never
// a tie, which run times round differently (this one to even, others away
// from zero).
TEST ( Variable, NumberTextsUseShortestG )
{
    for ( const Cases::NumberTextCase &c : Cases::aNumberTextCases )
    {
        const float f = FloatFromBits ( c.iBits );
        char aOwn [ 64 ];
        std::snprintf ( aOwn, sizeof aOwn, "%g", static_cast<double>( f ) );
        AIVariable v ( f );
        EXPECT_STREQ ( v.GetStringValue ( ), c.pText ? c.pText : aOwn ) << std::hex << c.iBits;
        EXPECT_TRUE ( v.CanConvertToString ( ) );
        if ( c.pText ) EXPECT_FALSE ( IsSixDigitTie ( S3DX::Detail::TiesToEven ( f ) ) ) << c.pText << " is formatted from a tie";
    }
    EXPECT_TRUE ( IsSixDigitTie ( 1234565.0 ) && IsSixDigitTie ( 0.0009765625 ) && !IsSixDigitTie ( 1234567.0 ) ) << "the tie test itself";
    AIVariable v ( 3.0f );
    EXPECT_NE ( v.GetStringValue ( ), v.GetStringValue ( ) ) << "each number text is a fresh piece";
}

TEST ( Variable, TypesWithoutTextGiveNull )
{
    for ( const Cases::NoTextCase &c : Cases::aNoTextCases )
    {
        const AIVariable v = Cases::Make ( c.oValue );
        EXPECT_EQ ( v.GetStringValue ( ), nullptr ) << c.pWhat;
        EXPECT_FALSE ( v.CanConvertToString ( ) ) << c.pWhat;
        EXPECT_FALSE ( v.CanConvertToNumber ( ) ) << c.pWhat;
        EXPECT_EQ ( v.GetNumberValue ( ), 0.0f ) << c.pWhat;
    }
}

TEST ( Variable, BooleanValueOfEveryTag )
{
    for ( const Cases::TruthCase &c : Cases::aTruthCases )
    {
        const AIVariable v = Cases::Make ( c.oValue );
        EXPECT_EQ ( v.GetBooleanValue ( ), c.bValue ) << c.pWhat;
        EXPECT_EQ ( static_cast<bool>( v ), c.bValue ) << c.pWhat;
    }
}

TEST ( Variable, UnknownTagIsNothingInParticular )
{
    int iObject = 0;
    const AIVariable v = WithTag ( 0x04, &iObject );
    EXPECT_FALSE ( v.IsNil ( ) || v.IsNumber ( ) || v.IsString ( ) || v.IsBoolean ( ) || v.IsHandle ( ) );
    EXPECT_EQ ( v.GetHandleValue ( ), nullptr );
    EXPECT_EQ ( v.GetType ( ), static_cast<AIVariable::Type>( 4 ) );
    EXPECT_TRUE ( v.CheckType ( static_cast<AIVariable::Type>( 4 ) ) );
    EXPECT_TRUE ( AIVariable ( static_cast<const void *>( &iObject ) ).CheckType ( AIVariable::TypeHandle ) );
    EXPECT_EQ ( AIVariable ( static_cast<const void *>( &iObject ) ).GetType ( ), 0x80 ) << "the handle tag is 0x80, zero-extended";
}

// Integer conversions truncate toward zero with the x86 out-of-range rules.
TEST ( Variable, IntegerConversions )
{
    for ( const Cases::IntegersCase &c : Cases::aIntegersCases )
    {
        const AIVariable v = Cases::Make ( c.oValue );
        const float      f = v.GetNumberValue ( );
        EXPECT_EQ ( static_cast<int>( v ), c.i ) << f;
        EXPECT_EQ ( static_cast<signed char>( v ), c.sc ) << f;
        EXPECT_EQ ( static_cast<unsigned char>( v ), c.uc ) << f;
        EXPECT_EQ ( static_cast<short>( v ), c.s ) << f;
        EXPECT_EQ ( static_cast<unsigned short>( v ), c.us ) << f;
        EXPECT_EQ ( static_cast<unsigned int>( v ), c.u ) << f;
    }
}

// Each setter replaces tag and payload with what the constructor from its
// argument makes, whatever the previous value left there.
TEST ( Variable, SettersClearThePayload )
{
    for ( const Cases::SetterCase &c : Cases::aSetterCases )
    {
        AIVariable v = Cases::Make ( c.oStart );
        Cases::Set ( v, c.oArgument );
        const AIVariable w = Cases::Make ( c.oArgument );
        EXPECT_EQ ( v.iType, w.iType ) << c.pWhat;
        EXPECT_EQ ( PayloadBytes ( v ), PayloadBytes ( w ) ) << c.pWhat;
    }
}

namespace
{
    int iHandleObject = 0;

    // Every test and getter of the value type on one value of a kind: what
    // each must give. pText is the text GetStringValue gives (null: none).
    struct KindCase
    {
        const char *pWhat;
        AIVariable ( *pMake ) ( );
        AIVariable::Type eType;
        bool bNil, bNumber, bString, bIsBoolean, bHandle;
        bool bToNumber, bToString;
        float fNumber;
        const char *pText;
        bool bBoolean;
        const void *pHandle;
    };

    const AIVariable::Type kUnknownType = static_cast<AIVariable::Type>( 4 );

    const KindCase aKindCases[] = {
        // what               make                                                       type                      nil    num    str    bool   handle toNum  toStr  number  text    boolean handle
        { "nil",              [] { return AIVariable ( ); },                             AIVariable::TypeNil,      true,  false, false, false, false, false, false, 0.0f,   nullptr, false, nullptr },
        { "number 2.5",       [] { return AIVariable ( 2.5f ); },                        AIVariable::TypeNumber,   false, true,  false, false, false, true,  true,  2.5f,   "2.5",   true,  nullptr },
        { "number 0",         [] { return AIVariable ( 0.0f ); },                        AIVariable::TypeNumber,   false, true,  false, false, false, true,  true,  0.0f,   "0",     true,  nullptr },
        { "number -1e+30",    [] { return AIVariable ( -1e30f ); },                      AIVariable::TypeNumber,   false, true,  false, false, false, true,  true,  -1e30f, "-1e+30", true, nullptr },
        { "numeric text",     [] { return AIVariable ( "-12.5" ); },                     AIVariable::TypeString,   false, false, true,  false, false, true,  true,  -12.5f, "-12.5", true,  nullptr },
        { "other text",       [] { return AIVariable ( "12 apples" ); },                 AIVariable::TypeString,   false, false, true,  false, false, false, true,  0.0f,   "12 apples", true, nullptr },
        { "empty text",       [] { return AIVariable ( "" ); },                          AIVariable::TypeString,   false, false, true,  false, false, false, true,  0.0f,   "",      true,  nullptr },
        { "null text",        [] { return AIVariable ( static_cast<const char *>( nullptr ) ); }, AIVariable::TypeString, false, false, true, false, false, false, true, 0.0f, "", true, nullptr },
        { "boolean true",     [] { return AIVariable ( true ); },                        AIVariable::TypeBoolean,  false, false, false, true,  false, false, false, 0.0f,   nullptr, true,  nullptr },
        { "boolean false",    [] { return AIVariable ( false ); },                       AIVariable::TypeBoolean,  false, false, false, true,  false, false, false, 0.0f,   nullptr, false, nullptr },
        { "handle",           [] { return AIVariable ( static_cast<const void *>( &iHandleObject ) ); }, AIVariable::TypeHandle, false, false, false, false, true, false, false, 0.0f, nullptr, true, &iHandleObject },
        { "null handle",      [] { return AIVariable ( static_cast<const void *>( nullptr ) ); }, AIVariable::TypeHandle, false, false, false, false, true, false, false, 0.0f, nullptr, true, nullptr },
        { "unknown tag 4",    [] { return WithTag ( 0x04, &iHandleObject ); },           kUnknownType,             false, false, false, false, false, false, false, 0.0f,   nullptr, true,  nullptr },
    };
}

// Each test (Is*, CanConvertTo*) and getter (Get*Value, GetType) against every
// kind, so that a test or getter that answers wrongly for one kind fails here.
TEST ( Variable, EveryTestAndGetterOfEveryKind )
{
    for ( const KindCase &c : aKindCases )
    {
        const AIVariable v = c.pMake ( );
        EXPECT_EQ ( v.GetType ( ), c.eType ) << c.pWhat;
        EXPECT_EQ ( v.IsNil ( ), c.bNil ) << c.pWhat;
        EXPECT_EQ ( v.IsNumber ( ), c.bNumber ) << c.pWhat;
        EXPECT_EQ ( v.IsString ( ), c.bString ) << c.pWhat;
        EXPECT_EQ ( v.IsBoolean ( ), c.bIsBoolean ) << c.pWhat;
        EXPECT_EQ ( v.IsHandle ( ), c.bHandle ) << c.pWhat;
        EXPECT_EQ ( v.CanConvertToNumber ( ), c.bToNumber ) << c.pWhat;
        EXPECT_EQ ( v.CanConvertToString ( ), c.bToString ) << c.pWhat;
        EXPECT_EQ ( FloatBits ( v.GetNumberValue ( ) ), FloatBits ( c.fNumber ) ) << c.pWhat;
        if ( c.pText ) EXPECT_STREQ ( v.GetStringValue ( ), c.pText ) << c.pWhat;
        else           EXPECT_EQ ( v.GetStringValue ( ), nullptr ) << c.pWhat;
        EXPECT_EQ ( v.GetBooleanValue ( ), c.bBoolean ) << c.pWhat;
        EXPECT_EQ ( v.GetHandleValue ( ), c.pHandle ) << c.pWhat;
    }
}
