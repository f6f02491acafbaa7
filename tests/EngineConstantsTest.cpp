// The engine package objects: every member's tag and bits against the
// constants list, their layout at this width, and the rows worth naming.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace
{
    // One row of the constants list. A nil row carries no value; otherwise fValue holds the listed
    // number.
    struct Member { bool bNil; float fValue; };
    // A package object as the list names it: its name, address and compiled size, the member count
    // the list gives, and the rows that follow it.
    struct Package { const char *pObject; const void *pAddress; size_t iSize; size_t iCount; std::vector<Member> aMembers; };

    std::vector<Package> ListedPackages ( )
    {
        std::vector<Package> a;
// Each macro turns a row of the constants list into a push, so the expected values come from the
// same list that builds the objects. A number or nil row appends to the package opened last.
#define S3DX_ENGINE_PACKAGE_BEGIN( Type, object, count ) a.push_back ( { #object, &S3DX::object, sizeof ( S3DX::object ), count, { } } );
#define S3DX_ENGINE_NUMBER( Type, position, value )      a.back ( ).aMembers.push_back ( { false, value } );
#define S3DX_ENGINE_NIL( Type, position )                a.back ( ).aMembers.push_back ( { true, 0.0f } );
#define S3DX_ENGINE_EMPTY_PACKAGE( Type, object )        a.push_back ( { #object, &S3DX::object, sizeof ( S3DX::object ), 0, { } } );
#include "S3DXAIEngineConstants.inc"
        return a;
    }

    // Reads a package object as an array of values. This holds only because the size check below
    // finds nothing but those values in the object.
    const S3DX::AIVariable *MembersOf ( const void *p ) { return static_cast<const S3DX::AIVariable *>( p ); }
}

TEST ( EngineConstants, EveryMemberHoldsItsListedValueBitForBit )
{
    const std::vector<Package> aPackages = ListedPackages ( );
    // An empty expansion would let every check below pass without testing anything.
    ASSERT_FALSE ( aPackages.empty ( ) );
    for ( const Package &p : aPackages )
    {
        EXPECT_EQ ( p.aMembers.size ( ), p.iCount ) << p.pObject << ": the members listed and the count the list gives";
        if ( p.aMembers.empty ( ) )
        {
            // An object with no members still has the nonzero size C++ gives an empty class, and
            // the test requires exactly one byte.
            EXPECT_EQ ( p.iSize, 1u ) << p.pObject << " is an empty object";
            continue;
        }
        EXPECT_EQ ( p.iSize, p.aMembers.size ( ) * sizeof ( S3DX::AIVariable ) ) << p.pObject;
        for ( size_t i = 0; i < p.aMembers.size ( ); ++i )
        {
            const S3DX::AIVariable &v = MembersOf ( p.pAddress )[i];
            const std::string where = std::string ( p.pObject ) + "[" + std::to_string ( i ) + "]";
            if ( p.aMembers[i].bNil )
            {
                EXPECT_TRUE ( v.IsNil ( ) ) << where;
                EXPECT_EQ ( v.pHandleValue, nullptr ) << where;
                continue;
            }
            EXPECT_EQ ( v.iType, S3DX::AIVariable::TypeNumber ) << where;
            // Bits are compared rather than floats, so each row must match exactly, down to its
            // sign and its NaN bits.
            EXPECT_EQ ( FloatBits ( v.fNumberValue ), FloatBits ( p.aMembers[i].fValue ) ) << where;
            const std::vector<unsigned char> b = PayloadBytes ( v );
            // Bytes past the float's four must be zero, so a constant laid down as data looks like
            // a number the operators make.
            for ( size_t k = 4; k < b.size ( ); ++k ) EXPECT_EQ ( b[k], 0 ) << where << " payload byte " << k;
        }
    }
}

TEST ( EngineConstants, RowsWorthNaming )
{
    // The object's size doubles with pointer width: 80 bytes on 32-bit builds, 160 on 64-bit.
    EXPECT_EQ ( sizeof ( S3DX::animation ), sizeof ( void * ) == 4 ? 80u : 160u );
    EXPECT_EQ ( S3DX::hud.k0.GetNumberValue ( ), 1.0f );
    EXPECT_TRUE ( S3DX::hud.k155.IsNil ( ) );
    // A nil member reads as the number zero.
    EXPECT_EQ ( S3DX::hud.k155.GetNumberValue ( ), 0.0f );
    EXPECT_EQ ( S3DX::hud.k154.GetNumberValue ( ), 5.0f );
    EXPECT_EQ ( S3DX::hud.k156.GetNumberValue ( ), 66.0f );
    EXPECT_EQ ( FloatBits ( S3DX::math.k0.fNumberValue ), 0x7F7FFFFFu );
    EXPECT_EQ ( FloatBits ( S3DX::math.k1.fNumberValue ), 0x358637BDu ) << "1e-06 as a float, not the double";
    EXPECT_EQ ( FloatBits ( S3DX::math.k2.fNumberValue ), 0x40490FDBu );
    EXPECT_EQ ( FloatBits ( S3DX::network.k4.fNumberValue ), 0x45A75000u );
    EXPECT_TRUE ( S3DX::math.k0 == 3.4028235e+38f );
    const float aUser [ ] = { 3, 2, 0, 1, 0, 1, -1, 0, 1, -2, -3, -4, -5, -6, -7, 2, -8, -9 };
    const S3DX::AIVariable *pUser = MembersOf ( &S3DX::user );
    // The first eighteen members of user, compared one by one as numbers.
    for ( size_t i = 0; i < std::size ( aUser ); ++i ) EXPECT_EQ ( pUser[i].GetNumberValue ( ), aUser[i] ) << "user[" << i << "]";
    // Neighbouring empty objects must not share an address.
    EXPECT_NE ( static_cast<const void *>( &S3DX::collider ), static_cast<const void *>( &S3DX::group ) ) << "empty objects have addresses of their own";
}
