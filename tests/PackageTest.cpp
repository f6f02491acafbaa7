// The package contract and the three packages: count rule, rows, callbacks
// and the direct-call object, checked against the package lists themselves
// and the naming rules that every script-visible name follows.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "LerpworkPackage.h"
#include "instPackage.h"
#include "instantPackage.h"

using S3DX::AIVariable;

namespace
{
    struct FunctionRow { const char *pName, *pInputs, *pOutputs; bool bNilResult; const char *pHelp; };
    // Filled by including the function list with LERPWORK_FUNCTION turned into a brace row. The
    // result argument is pasted onto LERPWORK_IS_NIL_, so Nil gives true and None gives false. Any
    // other tag names an undefined macro and the file does not compile.
    const FunctionRow aExpectedFunctions [ ] =
    {
#define LERPWORK_FUNCTION( name, inputs, outputs, result, help ) { #name, inputs, outputs, LERPWORK_IS_NIL_##result, help },
#define LERPWORK_IS_NIL_Nil  true
#define LERPWORK_IS_NIL_None false
#include "LerpworkFunctions.inc"
#undef LERPWORK_FUNCTION
    };
    struct ConstantRow { const char *pName; int iValue; const char *pHelp; };
    // Filled from the constants list the same way, so its order is the list's order and the
    // package's rows are compared index by index.
    const ConstantRow aExpectedConstants [ ] =
    {
#define LERPWORK_CONSTANT( name, value, help ) { #name, value, help },
#include "LerpworkConstants.inc"
#undef LERPWORK_CONSTANT
    };
    // The tests below take their counts from the lists themselves, so adding a row changes both
    // sides at once; only PublishedFigures pins numbers.
    constexpr unsigned int kFunctions = std::size ( aExpectedFunctions );
    constexpr unsigned int kConstants = std::size ( aExpectedConstants );

    // The package's rows found by name, wherever the lists put them.
    const S3DX::AIFunctionRecord *FunctionNamed ( const S3DX::AIPackage &p, const char *pName )
    {
        // A linear search by string comparison, returning the first match.
        for ( unsigned int i = 0; i < p.GetFunctionCount ( ); ++i )
            if ( std::string ( p.GetFunctionAt ( i )->pName ) == pName ) return p.GetFunctionAt ( i );
        // ADD_FAILURE marks the test failed but lets it go on, so every caller checks for nullptr
        // before reading the row.
        ADD_FAILURE ( ) << "no function " << pName;
        return nullptr;
    }
    const S3DX::AIConstantRecord *ConstantNamed ( const S3DX::AIPackage &p, const char *pName )
    {
        for ( unsigned int i = 0; i < p.GetConstantCount ( ); ++i )
            if ( std::string ( p.GetConstantAt ( i )->pName ) == pName ) return p.GetConstantAt ( i );
        ADD_FAILURE ( ) << "no constant " << pName;
        return nullptr;
    }

    // A package of the shared pattern whose tables the test controls.
    S3DX::AIFunctionRecord aMyFunctions [ 4 ] = { };
    // Zero-initialised globals, so every name starts null. The count test changes them in place,
    // which makes the order of its steps matter.
    S3DX::AIConstantRecord aMyConstants [ 3 ] = { };
    class FixturePackage : public S3DX::AIPackage
    {
    public:
        S3DX_AIPACKAGE_DECLARE_OPERATIONS
    };
    // The define macro binds the operations to aMyFunctions and aMyConstants, as the pointer
    // checks in the count test show.
    S3DX_AIPACKAGE_DEFINE_OPERATIONS ( FixturePackage, "fixture" )

    // Result arrays start as this marker, so any write shows.
    AIVariable Marker ( ) { return AIVariable ( "marker" ); }

    // Splits a parameter list on ", ". For example, "sName, nSpeed" gives {"sName", "nSpeed"}. A
    // trailing ", " leaves an empty last item, which the naming regex then rejects.
    std::vector<std::string> SplitList ( const std::string &s )
    {
        std::vector<std::string> v;
        // An empty list gives no items at all, not one empty item, so a function without inputs
        // passes the naming check.
        if ( s.empty ( ) ) return v;
        size_t i = 0;
        for ( ;; )
        {
            const size_t j = s.find ( ", ", i );
            // On the last item j is npos, and j - i becomes a huge count that substr clamps to the
            // rest of the text.
            v.push_back ( s.substr ( i, j - i ) );
            if ( j == std::string::npos ) return v;
            i = j + 2;
        }
    }
}

// The count is the array's full size once row 0 has a name, and 0 while row 0's name is null,
// whatever the later rows hold.
TEST ( PackageContract, CountRuleLooksAtTheFirstRowOnly )
{
    FixturePackage p;
    EXPECT_EQ ( p.GetFunctionCount ( ), 0u ) << "null first name";
    EXPECT_EQ ( p.GetConstantCount ( ), 0u );
    aMyFunctions[2].pName = "third";
    aMyConstants[1].pName = "second";
    // Rows 2 and 1 now have names, but row 0 is still null, so both counts stay 0.
    EXPECT_EQ ( p.GetFunctionCount ( ), 0u ) << "later rows are never inspected";
    EXPECT_EQ ( p.GetConstantCount ( ), 0u );
    aMyFunctions[0].pName = "first";
    aMyConstants[0].pName = "first";
    // Rows 1 to 3 are partly empty, yet all four count, since only row 0 decides.
    EXPECT_EQ ( p.GetFunctionCount ( ), 4u ) << "the whole array, filled or not";
    EXPECT_EQ ( p.GetConstantCount ( ), 3u );
    EXPECT_EQ ( p.GetFunctionAt ( 3 ), &aMyFunctions[3] );
    EXPECT_EQ ( p.GetConstantAt ( 2 ), &aMyConstants[2] );
    EXPECT_STREQ ( p.GetName ( ), "fixture" );
}

TEST ( LerpworkPackage, RowsAreTheFunctionList )
{
    LerpworkPackage p;
    EXPECT_STREQ ( p.GetName ( ), "Lerpwork" );
    // Pointer equality: GetName gives the same string object on every call, not a fresh copy.
    EXPECT_EQ ( p.GetName ( ), p.GetName ( ) );
    ASSERT_EQ ( p.GetFunctionCount ( ), kFunctions );
    for ( unsigned int i = 0; i < kFunctions; ++i )
    {
        const S3DX::AIFunctionRecord *r = p.GetFunctionAt ( i );
        const FunctionRow &e = aExpectedFunctions[i];
        ASSERT_NE ( r->pName, nullptr );
        ASSERT_NE ( r->pInputs, nullptr );
        ASSERT_NE ( r->pOutputs, nullptr );
        ASSERT_NE ( r->pHelp, nullptr ) << e.pName;
        EXPECT_STREQ ( r->pName, e.pName );
        EXPECT_STREQ ( r->pInputs, e.pInputs ) << e.pName;
        EXPECT_STREQ ( r->pOutputs, e.pOutputs ) << e.pName;
        EXPECT_STREQ ( r->pHelp, e.pHelp ) << e.pName;
        EXPECT_EQ ( r->iFlags, 0u ) << e.pName;
        EXPECT_NE ( r->pCallback, nullptr ) << e.pName;
        EXPECT_EQ ( r, p.GetFunctionAt ( i ) ) << "same row pointer on every call";
        // Each row sits exactly one record after the one before, so the rows form a single
        // contiguous array.
        if ( i ) EXPECT_EQ ( r, p.GetFunctionAt ( i - 1 ) + 1 ) << "rows form one array";
    }
    // Rows the package's own reference describes.
    for ( const char *pName : { "getAnimationDuration", "getAnimationLoopMode", "getAnimationTime", "getAnimationTimeFactor" } )
        if ( const S3DX::AIFunctionRecord *r = FunctionNamed ( p, pName ) ) EXPECT_STREQ ( r->pHelp, "" ) << pName;
    if ( const S3DX::AIFunctionRecord *r = FunctionNamed ( p, "leaveAnimationMode" ) ) EXPECT_STREQ ( r->pOutputs, "nTotalDuration" );
}

// The figures the package's reference publishes: how many functions and
// constants, and the rows it names by their place. Pinned on purpose: this is
// the one test that fails when a row is added to or moved in a list; every
// other test reads the lists themselves.
TEST ( LerpworkPackage, PublishedFigures )
{
    LerpworkPackage p;
    // The two counts are pinned here on purpose.
    EXPECT_EQ ( p.GetFunctionCount ( ), 45u );
    EXPECT_EQ ( p.GetConstantCount ( ), 8u );
    // Stops the test before the indexed reads below if fewer than 45 rows exist, so
    // GetFunctionAt(44) never reads past the rows.
    ASSERT_GE ( p.GetFunctionCount ( ), 45u );
    EXPECT_STREQ ( p.GetFunctionAt ( 0 )->pName, "isInAnimationMode" );
    EXPECT_STREQ ( p.GetFunctionAt ( 11 )->pName, "getAnimationTime" );
    EXPECT_STREQ ( p.GetFunctionAt ( 28 )->pName, "enterAnimationMode" );
    EXPECT_STREQ ( p.GetFunctionAt ( 44 )->pName, "sendValueToUser" );
    size_t iObjects = 0, iMembers = 0;
// Expanding the engine list with these macros counts each BEGIN entry as one object plus its
// declared member count. Each empty package adds one object with no members.
#define S3DX_ENGINE_PACKAGE_BEGIN( Type, object, count ) ++iObjects; iMembers += count;
#define S3DX_ENGINE_EMPTY_PACKAGE( Type, object )        ++iObjects;
#include "S3DXAIEngineConstants.inc"
    EXPECT_EQ ( iObjects, 35u ) << "engine package objects";
    EXPECT_EQ ( iMembers, 611u ) << "engine package constants";
}

TEST ( LerpworkPackage, ConstantsAreNumbers )
{
    LerpworkPackage p;
    ASSERT_EQ ( p.GetConstantCount ( ), kConstants );
    for ( unsigned int i = 0; i < kConstants; ++i )
    {
        const S3DX::AIConstantRecord *r = p.GetConstantAt ( i );
        EXPECT_STREQ ( r->pName, aExpectedConstants[i].pName );
        EXPECT_STREQ ( r->pHelp, aExpectedConstants[i].pHelp );
        EXPECT_TRUE ( r->vValue.IsNumber ( ) ) << r->pName;
        // Bit patterns are compared rather than floats, so a sign or NaN difference also fails.
        // The list's integer is converted to float first.
        EXPECT_EQ ( FloatBits ( r->vValue.fNumberValue ), FloatBits ( static_cast<float>( aExpectedConstants[i].iValue ) ) ) << r->pName;
        EXPECT_EQ ( r->iFlags, 0u );
    }
    const S3DX::AIConstantRecord *pPingPong = ConstantNamed ( p, "kLoopModePingPong" );
    const S3DX::AIConstantRecord *pOnce = ConstantNamed ( p, "kLoopModeOnce" );
    const S3DX::AIConstantRecord *pStart = ConstantNamed ( p, "kLookAtModeStartPosition" );
    ASSERT_TRUE ( pPingPong && pOnce && pStart );
    EXPECT_EQ ( pPingPong->vValue.GetNumberValue ( ), 4.0f );
    // Relies on AIVariable equality comparing the values: two distinct constants of one number
    // compare equal.
    EXPECT_EQ ( pStart->vValue, pOnce->vValue ) << "two constants of one value are equal variables";
}

// Script-visible names follow the host's conventions: lowerCamelCase
// functions, k-constants, kind-prefixed parameters and results.
TEST ( LerpworkPackage, NamesFollowTheConventions )
{
    const std::regex rFunction ( "[a-z][A-Za-z0-9]*" );
    const std::regex rConstant ( "k[A-Z][A-Za-z0-9]*" );
    // Items are a kind letter from s, n, b, k, h, t or v, an optional "Opt", then a capital. For
    // example, "nOptSpeed" matches, but "speed" and "xSpeed" do not.
    const std::regex rItem ( "[snbkhtv](Opt)?[A-Z][A-Za-z0-9]*" );
    std::vector<std::string> aNames;
    for ( const FunctionRow &e : aExpectedFunctions )
    {
        EXPECT_TRUE ( std::regex_match ( e.pName, rFunction ) ) << e.pName;
        for ( const char *pList : { e.pInputs, e.pOutputs } )
        {
            const std::vector<std::string> aItems = SplitList ( pList );
            for ( size_t i = 0; i < aItems.size ( ); ++i )
            {
                // "..." is allowed only as the last item, and only in inputs, never in outputs.
                if ( aItems[i] == "..." && i + 1 == aItems.size ( ) && pList == e.pInputs ) continue;
                EXPECT_TRUE ( std::regex_match ( aItems[i], rItem ) ) << e.pName << ": '" << aItems[i] << "'";
            }
        }
        // Quadratic check against every earlier name, which is enough for lists of this size.
        for ( const std::string &n : aNames ) EXPECT_NE ( n, e.pName ) << "duplicate function";
        aNames.push_back ( e.pName );
    }
    for ( const ConstantRow &c : aExpectedConstants ) EXPECT_TRUE ( std::regex_match ( c.pName, rConstant ) ) << c.pName;
}

// Each callback returns its fixed result whatever it is given, and writes
// nothing beyond it.
TEST ( LerpworkPackage, CallbacksGiveTheirFixedResults )
{
    LerpworkPackage p;
    const AIVariable aArgs [ 3 ] = { AIVariable ( 1.0f ), AIVariable ( "two" ), AIVariable ( true ) };
    for ( unsigned int i = 0; i < kFunctions; ++i )
    {
        const S3DX::AIFunctionRecord *r = p.GetFunctionAt ( i );
        // Each callback runs twice: with no arguments and a null array, and with three arguments
        // of mixed kinds. The result must not depend on either.
        for ( int iArgs : { 0, 3 } )
        {
            // Four markers, so a write to any slot, including ones beyond the declared result,
            // shows up.
            AIVariable aOut [ 4 ] = { Marker ( ), Marker ( ), Marker ( ), Marker ( ) };
            const int n = r->pCallback ( iArgs, iArgs ? aArgs : nullptr, aOut );
            const bool bNil = aExpectedFunctions[i].bNilResult;
            // A row with a Nil result returns one value; a None row returns none.
            EXPECT_EQ ( n, bNil ? 1 : 0 ) << r->pName;
            if ( bNil )
            {
                EXPECT_TRUE ( aOut[0].IsNil ( ) ) << r->pName;
                // A null handle shows the whole payload was cleared, not only the type tag.
                EXPECT_EQ ( aOut[0].pHandleValue, nullptr ) << r->pName << ": payload cleared";
            }
            else
            {
                EXPECT_TRUE ( aOut[0] == Marker ( ) ) << r->pName << " wrote a result it does not return";
            }
            for ( int k = 1; k < 4; ++k ) EXPECT_TRUE ( aOut[k] == Marker ( ) ) << r->pName;
        }
    }
    // Rows that declare a result their callback does not give.
    AIVariable aOut [ 1 ] = { Marker ( ) };
    // Direct calls: isAlive and leaveAnimationMode return nothing, although their rows list
    // outputs, while getAnimationTime returns one value.
    EXPECT_EQ ( Callback_Lerpwork_isAlive ( 0, nullptr, aOut ), 0 );
    EXPECT_EQ ( Callback_Lerpwork_leaveAnimationMode ( 0, nullptr, aOut ), 0 );
    EXPECT_EQ ( Callback_Lerpwork_getAnimationTime ( 0, nullptr, aOut ), 1 );
}

TEST ( LerpworkPackage, DirectCallObjectMatchesTheRows )
{
    // The plug-in object built the package at load, which filled Lerpwork.
    const S3DX::AIScriptCallback *pCallbacks = reinterpret_cast<const S3DX::AIScriptCallback *>( &Lerpwork );
    // The object is read as kFunctions callback pointers followed directly by kConstants
    // variables. The static_assert on the next line checks that sizeof leaves no room for any
    // other layout.
    const AIVariable *pConstants = reinterpret_cast<const AIVariable *>( pCallbacks + kFunctions );
    static_assert ( sizeof ( LerpworkDirectCalls ) == kFunctions * sizeof ( void * ) + kConstants * sizeof ( AIVariable ) );
    LerpworkPackage p;
    for ( unsigned int i = 0; i < kFunctions; ++i ) EXPECT_EQ ( pCallbacks[i], p.GetFunctionAt ( i )->pCallback ) << p.GetFunctionAt ( i )->pName;
    // Constants in the direct-call object must equal the package's rows in list order.
    for ( unsigned int i = 0; i < kConstants; ++i ) EXPECT_TRUE ( pConstants[i] == p.GetConstantAt ( i )->vValue ) << p.GetConstantAt ( i )->pName;
    EXPECT_EQ ( Lerpwork.isInAnimationMode, Callback_Lerpwork_isInAnimationMode );
    EXPECT_EQ ( Lerpwork.sendValueToUser, Callback_Lerpwork_sendValueToUser );
    // A named-field check confirms the raw layout reading above lands on real members.
    EXPECT_EQ ( Lerpwork.kLookAtModeUpdatedPositionFullFactor.GetNumberValue ( ), 2.0f );
}

// An empty package reports zero rows, yet GetFunctionAt(0) and GetConstantAt(0) still give an
// all-null filler row, whose value is a number.
TEST ( EmptyPackages, HoldOnlyTheirFillerRows )
{
    instantPackage a;
    instPackage b;
    const S3DX::AIPackage *aPackages [ ] = { &a, &b };
    const char *aNames [ ] = { "instant", "inst" };
    for ( int i = 0; i < 2; ++i )
    {
        const S3DX::AIPackage *p = aPackages[i];
        EXPECT_STREQ ( p->GetName ( ), aNames[i] );
        EXPECT_EQ ( p->GetFunctionCount ( ), 0u );
        EXPECT_EQ ( p->GetConstantCount ( ), 0u );
        const S3DX::AIFunctionRecord *f = p->GetFunctionAt ( 0 );
        EXPECT_EQ ( f->pName, nullptr );
        EXPECT_EQ ( f->pCallback, nullptr );
        EXPECT_EQ ( f->pInputs, nullptr );
        EXPECT_EQ ( f->pOutputs, nullptr );
        EXPECT_EQ ( f->pHelp, nullptr );
        EXPECT_EQ ( f->iFlags, 0u );
        const S3DX::AIConstantRecord *c = p->GetConstantAt ( 0 );
        EXPECT_EQ ( c->pName, nullptr );
        EXPECT_EQ ( c->pHelp, nullptr );
        EXPECT_TRUE ( c->vValue.IsNumber ( ) );
        // The filler's number has all bits zero, so it is +0, not -0.
        EXPECT_EQ ( FloatBits ( c->vValue.fNumberValue ), 0u );
    }
    // Each package's filler rows live at their own addresses, so the two packages share no tables.
    EXPECT_NE ( a.GetFunctionAt ( 0 ), b.GetFunctionAt ( 0 ) ) << "each unit has its own tables";
    // Both direct-call structs are empty, and an empty C++ struct has size 1.
    static_assert ( sizeof ( instantDirectCalls ) == 1 && sizeof ( instDirectCalls ) == 1 );
}
