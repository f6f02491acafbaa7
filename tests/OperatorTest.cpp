// The value type's operators: concatenation, equality, ordering, arithmetic,
// unary operators and compound assignment, over every right-operand type.
// The rows are the value type's case tables
// (tests/value-type/VariableCases.inc), which the value-type driver runs in
// every build as well.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"
#include "VariableCases.h"

using S3DX::AIVariable;

namespace
{
    std::string TextOf ( const AIVariable &v )
    {
        EXPECT_TRUE ( v.IsString ( ) );
        const char *p = v.pStringValue;
        return p ? p : "(null)";
    }

    // The text an operand shows to a join, read before the join: a number's
    // "%g" text (the run time's own for infinities and NaN), a string's text,
    // nothing for the other tags.
    std::string TextBefore ( const Cases::Arg &a )
    {
        const AIVariable v = Cases::Make ( a );
        if ( v.IsString ( ) ) return v.pStringValue ? v.pStringValue : "";
        if ( !v.IsNumber ( ) ) return "";
        char aText [ 64 ];
        std::snprintf ( aText, sizeof aText, "%g", static_cast<double>( v.fNumberValue ) );
        return aText;
    }

    // A number made by the operators: the float's bits, every other payload byte zero.
    void ExpectNumber ( const AIVariable &v, uint32_t iBits, const char *pWhat )
    {
        EXPECT_TRUE ( v.IsNumber ( ) ) << pWhat;
        EXPECT_EQ ( FloatBits ( v.fNumberValue ), iBits ) << pWhat;
        const std::vector<unsigned char> b = PayloadBytes ( v );
        for ( size_t i = 4; i < b.size ( ); ++i ) EXPECT_EQ ( b[i], 0 ) << pWhat << ": payload byte " << i;
    }
}

// Each row joins at its cursor: the text, where it lies, and what the pool
// gave for it; a variable operand both through Concat and through <<.
TEST ( Concatenation, JoinsTextsAndSkipsValuesWithoutText )
{
    for ( const Cases::ConcatCase &c : Cases::aConcatCases )
    {
        const AIVariable a = Cases::Make ( c.oLeft );
        const AIVariable b = c.oRight.bVariable ? Cases::Make ( c.oRight ) : AIVariable ( );
        for ( int bConcat = c.oRight.bVariable; bConcat >= 0; --bConcat )
        {
            const char *const pHow = bConcat ? "Concat" : "<<";
            char *p0 = Cases::CursorTo ( c.iCursor );
            const AIVariable r = bConcat ? AIVariable::Concat ( a, b ) : Cases::Shift ( a, c.oRight );
            const std::string t = TextOf ( r );
            if ( c.pText ) EXPECT_EQ ( t, c.pText ) << c.pWhat << ", " << pHow;
            else EXPECT_TRUE ( t == TextBefore ( c.oLeft ) + TextBefore ( c.oRight ) ) << c.pWhat << ", " << pHow << ": " << t.size ( ) << " bytes";
            switch ( c.iAt )
            {
            case Cases::kAtLeft:  EXPECT_EQ ( r.pStringValue, a.pStringValue ) << c.pWhat << ", " << pHow; break;
            case Cases::kAtRight: EXPECT_EQ ( r.pStringValue, b.pStringValue ) << c.pWhat << ", " << pHow; break;
            case Cases::kAtEmpty:
                EXPECT_FALSE ( r.pStringValue >= p0 && r.pStringValue < p0 + Cases::kPoolSize ) << c.pWhat << ", " << pHow;
                EXPECT_FALSE ( r.pStringValue == a.pStringValue || r.pStringValue == b.pStringValue ) << c.pWhat << ", " << pHow;
                break;
            default:              EXPECT_EQ ( r.pStringValue, p0 + c.iAt ) << c.pWhat << ", " << pHow; break;
            }
            EXPECT_EQ ( Cases::Cursor ( p0 ), c.iCursorAfter ) << c.pWhat << ", " << pHow;
        }
    }
}

// A number's text is the run time's own "%g" text for infinities and NaN:
// joined as it is.
TEST ( Concatenation, JoinsTheRunTimesTexts )
{
    for ( const Cases::RunTimeJoinCase &c : Cases::aRunTimeJoinCases )
        EXPECT_EQ ( TextOf ( Cases::Shift ( Cases::Make ( c.oLeft ), c.oRight ) ), TextBefore ( c.oLeft ) + TextBefore ( c.oRight ) ) << c.pWhat;
}

// After a wrap the joined text may cover its own sources, one or both, in
// either order, or begin right behind one: it is whole where the row says,
// or, for the one layout that cannot be joined in place, the empty text
// rather than a corrupted one.
TEST ( Concatenation, JoinOverOrNextToItsOwnSources )
{
    for ( const Cases::PoolJoinCase &c : Cases::aPoolJoinCases )
    {
        Cases::Arg oLeft, oRight;
        Cases::LayPoolJoin ( c, oLeft, oRight );
        const std::string l = TextBefore ( oLeft ), r = TextBefore ( oRight );
        const AIVariable v = Cases::Shift ( Cases::Make ( oLeft ), oRight );
        char *p0 = Cases::PoolStart ( );
        const std::string t = TextOf ( v );
        if ( c.iAt != Cases::kAtEmpty )
        {
            EXPECT_EQ ( v.pStringValue, p0 + c.iAt ) << c.pWhat;
            EXPECT_TRUE ( t == l + r ) << c.pWhat << ": " << t.size ( ) << " bytes instead of " << l.size ( ) + r.size ( );
        }
        else EXPECT_EQ ( t, "" ) << c.pWhat;
    }
}

TEST ( Concatenation, OneTextAloneIsThatVeryPointer )
{
    const char *pX = "x";
    const AIVariable x ( pX );
    EXPECT_EQ ( ( x << S3DX::nil ).pStringValue, pX );
    EXPECT_EQ ( ( S3DX::nil << x ).pStringValue, pX );
}

// == and != (always its negation) with every right operand.
TEST ( Equality, WithVariablesScalarsTextsAndBools )
{
    for ( const Cases::EqualityCase &c : Cases::aEqualityCases )
    {
        const Cases::Equality e = Cases::Equal ( Cases::Make ( c.oValue ), c.oOperand );
        EXPECT_EQ ( e.bEqual, c.bEqual ) << c.pWhat;
        EXPECT_EQ ( e.bNotEqual, !c.bEqual ) << c.pWhat;
    }
}

TEST ( Ordering, WorksOnNumericValues )
{
    for ( const Cases::OrderingCase &c : Cases::aOrderingCases )
    {
        const Cases::Order o = Cases::Ordering ( Cases::Make ( c.oValue ), c.oOperand );
        EXPECT_EQ ( o.bLess, c.bLess ) << c.pWhat << ": <";
        EXPECT_EQ ( o.bLessOrEqual, c.bLessOrEqual ) << c.pWhat << ": <=";
        EXPECT_EQ ( o.bGreater, c.bGreater ) << c.pWhat << ": >";
        EXPECT_EQ ( o.bGreaterOrEqual, c.bGreaterOrEqual ) << c.pWhat << ": >=";
    }
}

TEST ( Arithmetic, OnNumericValuesInSinglePrecision )
{
    for ( const Cases::ArithmeticCase &c : Cases::aArithmeticCases )
        ExpectNumber ( Cases::Arithmetic ( c.cOperator, Cases::Make ( c.oValue ), c.oOperand ), c.iBits, c.pWhat );
}

// Unary minus negates the numeric value; unary plus copies tag and payload;
// ! is the negation of the boolean value.
TEST ( UnaryOperators, MinusNegatesPlusCopiesNotNegatesTruth )
{
    for ( const Cases::NegationCase &c : Cases::aNegationCases )
        ExpectNumber ( -Cases::Make ( c.oValue ), c.iBits, c.pWhat );
    for ( const Cases::TruthCase &c : Cases::aTruthCases )
    {
        const AIVariable v = Cases::Make ( c.oValue );
        const AIVariable plus = +v;
        EXPECT_EQ ( plus.iType, v.iType ) << c.pWhat;
        EXPECT_EQ ( PayloadBytes ( plus ), PayloadBytes ( v ) ) << c.pWhat;
        EXPECT_EQ ( !v, !c.bValue ) << c.pWhat;
    }
}

// The variable ends as a number whatever it held, and the operator returns it.
TEST ( CompoundAssignment, AlwaysEndsAsANumber )
{
    for ( const Cases::CompoundCase &c : Cases::aCompoundCases )
    {
        AIVariable v = Cases::Make ( c.oValue );
        EXPECT_EQ ( &Cases::Compound ( c.cOperator, v, c.oOperand ), &v ) << c.pWhat;
        ExpectNumber ( v, c.iBits, c.pWhat );
    }
}
