// The temporary string pool's hand-out and wrap rules. The first case needs
// the pool as the library loads it, so this file is a process of its own and
// its cases run in order.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VariableCases.h"

using S3DX::AIVariable;

using Cases::Cursor;
using Cases::CursorTo;
using Cases::kPoolSize;
using Cases::PoolStart;

TEST ( StringPool, FirstRequestAfterLoadIsTheStart )
{
    char *pFirst = AIVariable::GetStringPoolBuffer ( 0 );
    // At load the cursor is 0, so even the whole pool fits without a wrap.
    char *pWhole = AIVariable::GetStringPoolBuffer ( kPoolSize );
    ASSERT_NE ( pFirst, nullptr );
    EXPECT_EQ ( pFirst, pWhole );
    EXPECT_EQ ( AIVariable::GetStringPoolBuffer ( 0 ), pFirst + kPoolSize );
}

TEST ( StringPool, RequestsFollowEachOther )
{
    char *p0 = PoolStart ( );
    CursorTo ( 100 );
    EXPECT_EQ ( Cursor ( p0 ), 100u );
    char *a = AIVariable::GetStringPoolBuffer ( 32 );
    char *b = AIVariable::GetStringPoolBuffer ( 7 );
    EXPECT_EQ ( a, p0 + 100 );
    EXPECT_EQ ( b, p0 + 132 );
    EXPECT_EQ ( Cursor ( p0 ), 139u );
}

// Each row puts the cursor somewhere, makes one request and checks where the
// piece lands and where the cursor ends.
TEST ( StringPool, WrapRules )
{
    for ( const Cases::PoolRequestCase &c : Cases::aPoolRequestCases )
    {
        char *p0 = PoolStart ( );
        CursorTo ( c.iCursor );
        ASSERT_EQ ( Cursor ( p0 ), c.iCursor ) << c.pWhat;
        char *p = AIVariable::GetStringPoolBuffer ( c.iRequest );
        if ( c.iAt == Cases::kAtNull ) EXPECT_EQ ( p, nullptr ) << c.pWhat;
        else EXPECT_EQ ( p, p0 + c.iAt ) << c.pWhat;
        EXPECT_EQ ( Cursor ( p0 ), c.iCursorAfter ) << c.pWhat;
    }
}

TEST ( StringPool, WrapLeavesTheSkippedTailAlone )
{
    char *p0 = PoolStart ( );
    CursorTo ( kPoolSize - 16 );
    char *pTail = AIVariable::GetStringPoolBuffer ( 10 );
    ASSERT_EQ ( pTail, p0 + kPoolSize - 16 );
    memcpy ( pTail, "tail text", 10 );
    char *pWrapped = AIVariable::GetStringPoolBuffer ( 7 );
    EXPECT_EQ ( pWrapped, p0 );
    EXPECT_STREQ ( pTail, "tail text" );
}

TEST ( StringPool, NumberTextsCost32Bytes )
{
    char *p0 = PoolStart ( );
    CursorTo ( 64 );
    AIVariable v ( 1.0f );
    const char *a = v.GetStringValue ( );
    const char *b = v.GetStringValue ( );
    EXPECT_EQ ( a, p0 + 64 );
    EXPECT_EQ ( b, p0 + 96 );
    EXPECT_EQ ( Cursor ( p0 ), 128u );
    EXPECT_STREQ ( a, "1" );
}

TEST ( StringPool, TextsLastUntilAWrapCoversThem )
{
    char *p0 = PoolStart ( );
    CursorTo ( 1 );
    const char *pText = AIVariable ( 0.25f ).GetStringValue ( );
    ASSERT_EQ ( pText, p0 + 1 );
    // Small requests go on behind the cursor and leave the text alone ...
    for ( int i = 0; i < 1000; ++i ) AIVariable ( 7.0f ).GetStringValue ( );
    EXPECT_STREQ ( pText, "0.25" );
    // ... a request larger than what is left wraps at once and covers it.
    char *pBig = AIVariable::GetStringPoolBuffer ( kPoolSize - 1000 );
    ASSERT_EQ ( pBig, p0 );
    memset ( pBig, 'x', 64 );
    EXPECT_NE ( std::string ( pText, 4 ), "0.25" );
}
