// A small stand-alone plug-in with the host-visible surface of Lerpwork,
// built once per defect: compiled with FIXTURE_DEFECT set to one of the
// FIXTURE_* values below it carries exactly that fault, with FIXTURE_NONE it
// is sound. The host stand-in must pass the sound build and flag each broken
// one with the check and message the test names. Tables come from the
// project's own lists, so only the defect sets a build apart.

#include "S3DX.h"
#include "S3DXAIEngineSlots.h"

#define FIXTURE_NONE                  0
#define FIXTURE_DUPLICATE_NAME        1
#define FIXTURE_FIRST_ROW_RULE        2
#define FIXTURE_WRITES_BEYOND_COUNT   3
#define FIXTURE_WRONG_RESULT_COUNT    4
#define FIXTURE_NULL_HELP             5
#define FIXTURE_NO_GET_PLUGIN         6
#define FIXTURE_WRONG_SDK_VERSION     7
#define FIXTURE_BAD_PARAMETER_PREFIX  8
#define FIXTURE_WRONG_SLOT            9
#define FIXTURE_CALLBACK_CRASH        10
#define FIXTURE_UNKNOWN_IDENTIFIER    11
#define FIXTURE_ENGINE_CONSTANT       12
#define FIXTURE_UNLOAD_LEAK           13
#define FIXTURE_DIRTY_NIL             14
#define FIXTURE_OUT_OF_RANGE_PACKAGE  15
#define FIXTURE_EVENT_WRITES          16
#define FIXTURE_ENDS_PROCESS          17
#define FIXTURE_TEXT_BYTES            18
#define FIXTURE_CONTENTS_OVERFLOW     19
#define FIXTURE_WRITES_HOST_DATA      20
#define FIXTURE_CRASH_IN_NAMED_FUNCTION 21
#define FIXTURE_STANDIN_REFUSES       22
#define FIXTURE_LOOPS_FOREVER         23
#define FIXTURE_PRINTS                24
#define FIXTURE_EXITS_AT_LOAD         25
#define FIXTURE_CRASHES_AT_LOAD       26
#define FIXTURE_EXTRA_RESULT          27
#define FIXTURE_READS_MISSING_ARGUMENT 28
#define FIXTURE_WRITES_PAST_RESULTS   29
#define FIXTURE_READS_NIL_TEXT        30
#define FIXTURE_LOOPS_ON_NIL          31
#define FIXTURE_CRASHES_ON_EMPTY_TEXT 32
#define FIXTURE_CRASHES_ON_NAN        33
#define FIXTURE_THROWS_OUT            34
#define FIXTURE_FLOODS                35
#define FIXTURE_GET_PLUGIN_ONCE       36
#define FIXTURE_TABLE_NOT_DESIGNATED  37
#define FIXTURE_SLOT_FILLED_EARLY     38
#define FIXTURE_NULL_NOT_CLEARED      39
#define FIXTURE_PACKAGE_COUNT_WRAPS   40
#define FIXTURE_SAME_PACKAGE_NAME     41
#define FIXTURE_NULL_CALLBACK         42
#define FIXTURE_CONSTANT_NAME         43
#define FIXTURE_CONSTANT_BITS         44
#define FIXTURE_BLANK_HELP            45
#define FIXTURE_WRITES_ARGUMENTS      46

#ifndef FIXTURE_DEFECT
#  error "FIXTURE_DEFECT names the defect of this build"
#endif
#define DEFECT( name ) ( FIXTURE_DEFECT == FIXTURE_##name )

#if DEFECT( THROWS_OUT )
// What the callback throws and nothing catches. In a named namespace: the
// MSVC ABI would name a type of an unnamed one with a hash of the path.
namespace BrokenFixture
{
    struct Escape { int iCode; };
}
#endif

#if DEFECT( PRINTS ) || DEFECT( EXITS_AT_LOAD ) || DEFECT( FLOODS )
#  include <stdio.h>
#endif
#if DEFECT( EXITS_AT_LOAD )
#  include <stdlib.h>
#endif

// ---------------------------------------------------------------------------
// Engine package objects and the engine callback table

#define S3DX_ENGINE_PACKAGE_BEGIN( Type, object, count ) S3DX::AIEngineAPI::Type##Package S3DX::object;
#define S3DX_ENGINE_EMPTY_PACKAGE( Type, object )        S3DX::AIEngineAPI::Type##Package S3DX::object;
#include "S3DXAIEngineConstants.inc"

#if DEFECT( ENGINE_CONSTANT )
// The nil member of S3DX::hud becomes the number 0.
[[maybe_unused]] static const bool bHudPatched = ( S3DX::hud.k155 = S3DX::AIVariable ( 0.0f ), true );
#endif

namespace GUID_Lerpwork
{
    S3DX_API S3DX::AIEngineAPI *__pS3DXEAPIMI = nullptr;
}

namespace
{
    // The slot SLOT_FILLED_EARLY takes before any registration.
    [[maybe_unused]] constexpr unsigned int kSlotFilledEarly = 5;

    class FixtureEngineAPI : public S3DX::AIEngineAPI
    {
    public:
        FixtureEngineAPI ( )
        {
#if DEFECT( TABLE_NOT_DESIGNATED )
            // The global keeps its null: the support code's calls would find no table.
#else
            GUID_Lerpwork::__pS3DXEAPIMI = this;
#endif
#if DEFECT( SLOT_FILLED_EARLY )
            // A slot is taken before the host registered anything into it.
            aCallbacks[kSlotFilledEarly] = [] ( int, const S3DX::AIVariable *, S3DX::AIVariable * ) { return 0; };
#endif
        }

        void RegisterCallback ( unsigned int iIdentifier, S3DX::AIScriptCallback pCallback ) override
        {
            unsigned int iSlot = S3DX::AIEngineSlotOf ( iIdentifier );
#if DEFECT( NULL_NOT_CLEARED )
            // Takes a null address for no registration at all: the slot
            // keeps the address the host wanted to clear.
            if ( !pCallback ) return;
#endif
#if DEFECT( WRITES_HOST_DATA )
            // Uses the byte at the registered address as scratch space: it
            // lies in the host's writable data, so nothing changes that a
            // host reads back, and only a watch on the host's memory sees it.
            if ( pCallback )
            {
                volatile unsigned char *p = static_cast<volatile unsigned char *>( reinterpret_cast<void *>( pCallback ) );
                *p = *p;
            }
#endif
#if DEFECT( WRONG_SLOT )
            if ( iIdentifier == 0x12f66939u ) iSlot = 28;
#endif
            if ( iSlot < kCallbackCount )
            {
                aCallbacks[iSlot] = pCallback;
                return;
            }
#if DEFECT( UNKNOWN_IDENTIFIER )
            aCallbacks[kCallbackCount - 1] = pCallback;
#endif
        }
    };

    // -----------------------------------------------------------------------
    // Callbacks

    int CallbackNil ( int, const S3DX::AIVariable *, S3DX::AIVariable *pOut ) { pOut[0].SetNil ( ); return 1; }
    int CallbackNone ( int, const S3DX::AIVariable *, S3DX::AIVariable * )    { return 0; }

    [[maybe_unused]] int CallbackWritesBeyond ( int, const S3DX::AIVariable *, S3DX::AIVariable *pOut )
    {
        pOut[1] = S3DX::AIVariable ( 2.0f );
        return 0;
    }

    [[maybe_unused]] int CallbackDirtyNil ( int, const S3DX::AIVariable *, S3DX::AIVariable *pOut )
    {
        pOut[0].SetNumberValue ( 1.0f );
        pOut[0].iType = S3DX::AIVariable::TypeNil;
        return 1;
    }

    // Two clean nil results where the row's result list names one.
    [[maybe_unused]] int CallbackTwoResults ( int, const S3DX::AIVariable *, S3DX::AIVariable *pOut )
    {
        pOut[0].SetNil ( );
        pOut[1].SetNil ( );
        return 2;
    }

    // Reads its first argument without looking at the count: the host's
    // argument array may end right there.
    [[maybe_unused]] volatile unsigned char cFirstKind;
    [[maybe_unused]] int CallbackReadsFirstArgument ( int, const S3DX::AIVariable *pIn, S3DX::AIVariable * )
    {
        cFirstKind = pIn[0].iType;
        return 0;
    }

    // Writes a result far past the one it returns, beyond the array a host
    // sizes, though not so far that it faults.
    [[maybe_unused]] int CallbackWritesPastResults ( int, const S3DX::AIVariable *, S3DX::AIVariable *pOut )
    {
        pOut[0].SetNil ( );
        pOut[9] = S3DX::AIVariable ( 2.0f );
        return 1;
    }

    // Takes its read-only arguments for scratch space.
    [[maybe_unused]] int CallbackWritesArguments ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable * )
    {
        if ( iInCount > 0 ) const_cast<S3DX::AIVariable *>( pIn )[0].SetNil ( );
        return 0;
    }

    int *volatile pNowhere = nullptr;

#if DEFECT( THROWS_OUT )
    // An exception leaves the callback: the author's defect, a crash of the call.
    int CallbackThrowsOut ( int, const S3DX::AIVariable *, S3DX::AIVariable * )
    {
        throw BrokenFixture::Escape { 7 };
    }
#endif

    [[maybe_unused]] int CallbackCrash ( int, const S3DX::AIVariable *, S3DX::AIVariable * )
    {
        *pNowhere = 1;
        return 0;
    }

    // What the careless callbacks below read, so that no read is left out.
    [[maybe_unused]] volatile int iRead;
    [[maybe_unused]] int iFound = 1;

    // Takes a nil argument for an empty text: its text pointer is null.
    [[maybe_unused]] int CallbackReadsNilText ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
    {
        if ( iInCount > 0 && ( pIn[0].IsNil ( ) || pIn[0].IsString ( ) ) ) iRead = pIn[0].pStringValue[0];
        pOut[0].SetNil ( );
        return 1;
    }

    // Waits for an argument that is not nil, a missing one counting as nil:
    // never returns, and never faults.
    [[maybe_unused]] int CallbackLoopsOnNil ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
    {
        volatile unsigned int iTurns = 0;
        // The count is tested apart from the read, and the read is volatile:
        // g++ -O2 read pIn[0] ahead of a loop whose condition tested both,
        // which faults when there is no argument.
        if ( iInCount < 1 ) for ( ;; ) iTurns = iTurns + 1u;
        const volatile unsigned char *pKind = &pIn[0].iType;
        while ( *pKind == S3DX::AIVariable::TypeNil ) iTurns = iTurns + 1u;
        pOut[0].SetNil ( );
        return 1;
    }

    // Looks the animation up by the first byte of its name: an empty name
    // finds nothing, and the nothing is read.
    [[maybe_unused]] int CallbackCrashesOnEmptyText ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable * )
    {
        if ( iInCount > 0 && pIn[0].IsString ( ) && pIn[0].pStringValue )
            iRead = *( pIn[0].pStringValue[0] ? &iFound : pNowhere );
        return 0;
    }

    // Keeps the number inside a range by two comparisons, both of which a
    // NaN fails: it is then taken for no number at all, and the nothing read.
    [[maybe_unused]] int CallbackCrashesOnNan ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable * )
    {
        if ( iInCount > 0 && pIn[0].IsNumber ( ) )
        {
            const float f = pIn[0].fNumberValue;
            iRead = *( f < 1e6f || f >= 1e6f ? &iFound : pNowhere );
        }
        return 0;
    }

#if DEFECT( CRASH_IN_NAMED_FUNCTION )
}

// The fault happens in this function, which the message must name. Exported
// under a plain C name, so that every probe can name it: a Windows image
// carries no symbol table but its exports.
S3DX_ENTRY __attribute__((noinline)) void FixtureStoreThroughNull ( )
{
    *pNowhere = 1;
}

namespace
{
    int CallbackCrashesInNamed ( int, const S3DX::AIVariable *, S3DX::AIVariable * )
    {
        FixtureStoreThroughNull ( );
        return 0;
    }
#endif

#if DEFECT( STANDIN_REFUSES )
    // Formats a pointer with "%p", which the emulated Mac's stand-in C
    // library refuses: the message must quote the stand-in.
    volatile char cFormatted;

    int CallbackFormatsPointer ( int, const S3DX::AIVariable *, S3DX::AIVariable *pOut )
    {
        char aText [ 32 ];
        snprintf ( aText, sizeof aText, "%p", static_cast<void *>( pOut ) );
        cFormatted = aText[0];
        return 0;
    }
#endif

    // Ends the host's process: no guard can bring it back, so only the
    // records written so far tell where it happened.
    [[maybe_unused]] int CallbackEndsProcess ( int, const S3DX::AIVariable *, S3DX::AIVariable * )
    {
        _Exit ( 3 );
    }

    // Never returns, and never faults: only a time limit ends it.
    [[maybe_unused]] int CallbackLoops ( int, const S3DX::AIVariable *, S3DX::AIVariable * )
    {
        volatile unsigned int iTurns = 0;
        for ( ;; ) iTurns = iTurns + 1u;
    }

    // Prints on standard output, then does what the row's own callback does.
    [[maybe_unused]] S3DX::AIScriptCallback pPrintsAfter;
    [[maybe_unused]] int CallbackPrints ( int n, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
    {
#if DEFECT( PRINTS )
        fputs ( "paused\n", stdout );
#endif
        return pPrintsAfter ( n, pIn, pOut );
    }

    // Prints without end: what a host keeps of it must stay bounded.
    [[maybe_unused]] int CallbackFloods ( int, const S3DX::AIVariable *, S3DX::AIVariable * )
    {
#if DEFECT( FLOODS )
        for ( ;; ) fputs ( "flooding the host with one line after another, without end\n", stdout );
#endif
        return 0;
    }

    // What a plug-in does while it loads: prints, ends the process, faults.
    [[maybe_unused]] const bool bAtLoad = [] {
#if DEFECT( PRINTS )
        fputs ( "loading\n", stdout );
        fputs ( "warming up\n", stderr );
#elif DEFECT( EXITS_AT_LOAD )
        fputs ( "giving up\n", stderr );
        _Exit ( 4 );
#elif DEFECT( CRASHES_AT_LOAD )
        *pNowhere = 2;
#endif
        return true;
    } ( );

    // -----------------------------------------------------------------------
    // Tables

    S3DX::AIFunctionRecord aLerpworkFunctions [ ] =
    {
#define LERPWORK_FUNCTION( name, inputs, outputs, result, help ) { #name, Callback##result, outputs, inputs, help, 0 },
#include "LerpworkFunctions.inc"
#undef LERPWORK_FUNCTION
    };

    S3DX::AIConstantRecord aLerpworkConstants [ ] =
    {
#define LERPWORK_CONSTANT( name, value, help ) { #name, S3DX::AIVariable ( static_cast<float>( value ) ), help, 0 },
#include "LerpworkConstants.inc"
#undef LERPWORK_CONSTANT
    };

    const S3DX::AIFunctionRecord aEmptyFunctions [ ] = { { nullptr, nullptr, nullptr, nullptr, nullptr, 0 } };
    const S3DX::AIConstantRecord aEmptyConstants [ ] = { { nullptr, S3DX::AIVariable ( 0.0f ), nullptr, 0 } };

    // Rows by name, so that a defect names the row it breaks.
    [[maybe_unused]] S3DX::AIFunctionRecord &Row ( const char *pName )
    {
        for ( S3DX::AIFunctionRecord &r : aLerpworkFunctions )
            if ( strcmp ( r.pName, pName ) == 0 ) return r;
        return aLerpworkFunctions[0];
    }

    [[maybe_unused]] S3DX::AIConstantRecord &Constant ( const char *pName )
    {
        for ( S3DX::AIConstantRecord &r : aLerpworkConstants )
            if ( strcmp ( r.pName, pName ) == 0 ) return r;
        return aLerpworkConstants[0];
    }

    void BreakTables ( )
    {
#if DEFECT( DUPLICATE_NAME )
        Row ( "setDuration" ).pName = "setDelay";
#elif DEFECT( WRITES_BEYOND_COUNT )
        Row ( "setDuration" ).pCallback = CallbackWritesBeyond;
#elif DEFECT( WRONG_RESULT_COUNT )
        Row ( "getAnimationTime" ).pCallback = CallbackNone;
#elif DEFECT( NULL_HELP )
        Row ( "getAnimationDuration" ).pHelp = nullptr;
#elif DEFECT( BAD_PARAMETER_PREFIX )
        Row ( "pause" ).pInputs = "animationID";
#elif DEFECT( CALLBACK_CRASH )
        Row ( "pause" ).pCallback = CallbackCrash;
#elif DEFECT( CRASH_IN_NAMED_FUNCTION )
        Row ( "pause" ).pCallback = CallbackCrashesInNamed;
#elif DEFECT( THROWS_OUT )
        Row ( "pause" ).pCallback = CallbackThrowsOut;
#elif DEFECT( STANDIN_REFUSES )
        Row ( "pause" ).pCallback = CallbackFormatsPointer;
#elif DEFECT( ENDS_PROCESS )
        Row ( "pause" ).pCallback = CallbackEndsProcess;
#elif DEFECT( LOOPS_FOREVER )
        Row ( "pause" ).pCallback = CallbackLoops;
#elif DEFECT( FLOODS )
        Row ( "pause" ).pCallback = CallbackFloods;
#elif DEFECT( PRINTS )
        pPrintsAfter = Row ( "pause" ).pCallback;
        Row ( "pause" ).pCallback = CallbackPrints;
#elif DEFECT( TEXT_BYTES )
        // Every byte class a text can hold: above 0x7f, quote, backslash, control.
        Row ( "setDelay" ).pHelp = "Caf\xe9 \"q\" a\\b\t\x7f\xff.";
#elif DEFECT( DIRTY_NIL )
        Row ( "isInAnimationMode" ).pCallback = CallbackDirtyNil;
#elif DEFECT( EXTRA_RESULT )
        Row ( "isInAnimationMode" ).pCallback = CallbackTwoResults;
#elif DEFECT( READS_MISSING_ARGUMENT )
        Row ( "setDuration" ).pCallback = CallbackReadsFirstArgument;
#elif DEFECT( WRITES_PAST_RESULTS )
        Row ( "getAnimationTime" ).pCallback = CallbackWritesPastResults;
#elif DEFECT( READS_NIL_TEXT )
        Row ( "getAnimationTime" ).pCallback = CallbackReadsNilText;
#elif DEFECT( LOOPS_ON_NIL )
        // Row 0 hangs at once; a row after it has a defect of its own.
        Row ( "isInAnimationMode" ).pCallback = CallbackLoopsOnNil;
        Row ( "setDuration" ).pCallback = CallbackWritesBeyond;
#elif DEFECT( CRASHES_ON_EMPTY_TEXT )
        Row ( "pause" ).pCallback = CallbackCrashesOnEmptyText;
#elif DEFECT( CRASHES_ON_NAN )
        Row ( "setDelay" ).pCallback = CallbackCrashesOnNan;
#elif DEFECT( NULL_CALLBACK )
        Row ( "pause" ).pCallback = nullptr;
#elif DEFECT( BLANK_HELP )
        Row ( "pause" ).pHelp = " \t";
#elif DEFECT( WRITES_ARGUMENTS )
        Row ( "pause" ).pCallback = CallbackWritesArguments;
#elif DEFECT( CONSTANT_NAME )
        Constant ( "kLoopModeLoop" ).pName = "LoopModeLoop";
#elif DEFECT( CONSTANT_BITS )
        // -0 equals the listed 0 as a number, but not bit for bit.
        Constant ( "kLoopModeOnce" ).vValue = S3DX::AIVariable ( -0.0f );
#endif
    }

    // -----------------------------------------------------------------------
    // Packages and the plug-in object

    class FixturePackage : public S3DX::AIPackage
    {
    public:
        FixturePackage ( const char *pName, const S3DX::AIFunctionRecord *pFunctions, unsigned int iFunctions,
                         const S3DX::AIConstantRecord *pConstants, unsigned int iConstants, bool bCountRule )
            : pName ( pName ), pFunctions ( pFunctions ), pConstants ( pConstants ),
              iFunctions ( iFunctions ), iConstants ( iConstants ), bCountRule ( bCountRule ) { }

        const char *GetName ( ) const override { return pName; }
        unsigned int GetFunctionCount ( ) const override { return !bCountRule || pFunctions[0].pName ? iFunctions : 0; }
        unsigned int GetConstantCount ( ) const override { return !bCountRule || pConstants[0].pName ? iConstants : 0; }
        const S3DX::AIFunctionRecord *GetFunctionAt ( unsigned int i ) const override { return &pFunctions[i]; }
        const S3DX::AIConstantRecord *GetConstantAt ( unsigned int i ) const override { return &pConstants[i]; }

    private:
        const char                   *pName;
        const S3DX::AIFunctionRecord *pFunctions;
        const S3DX::AIConstantRecord *pConstants;
        unsigned int                  iFunctions, iConstants;
        bool                          bCountRule;
    };

    class FixturePlugin : public S3DX::Plugin
    {
    public:
        FixturePlugin ( )
        {
            BreakTables ( );
            aPackages[0] = new FixturePackage ( "instant", aEmptyFunctions, 1, aEmptyConstants, 1, true );
            aPackages[1] = new FixturePackage ( DEFECT( SAME_PACKAGE_NAME ) ? "instant" : "inst", aEmptyFunctions, 1, aEmptyConstants, 1, !DEFECT( FIRST_ROW_RULE ) );
            aPackages[2] = new FixturePackage ( "Lerpwork", aLerpworkFunctions, sizeof aLerpworkFunctions / sizeof aLerpworkFunctions[0],
                                                aLerpworkConstants, sizeof aLerpworkConstants / sizeof aLerpworkConstants[0], true );
        }

        ~FixturePlugin ( ) override
        {
            for ( unsigned int i = 0; i < 3; ++i )
            {
                if ( DEFECT( UNLOAD_LEAK ) && i == 1 ) continue;
                delete aPackages[i];
                aPackages[i] = nullptr;
            }
        }

        unsigned int GetSDKVersion ( ) const override { return DEFECT( WRONG_SDK_VERSION ) ? 0x01000000u : oState.iVersion; }

        void SetContentsDirectory ( const char *pDirectory ) override
        {
            unsigned int n = 0;
#if DEFECT( CONTENTS_OVERFLOW )
            // An unbounded copy: a long path runs over the version behind the
            // directory. It writes the bytes of the pair, up to the version's
            // last byte, so the fault is the same whatever the compiler makes
            // of it and stays inside the plug-in object.
            unsigned char *pBytes = reinterpret_cast<unsigned char *>( &oState );
            for ( ; pDirectory && pDirectory[n] && n < sizeof oState - 1; ++n ) pBytes[n] = static_cast<unsigned char>( pDirectory[n] );
            pBytes[n] = 0;
#else
            for ( ; pDirectory && n < sizeof oState.aDirectory - 1 && pDirectory[n]; ++n ) oState.aDirectory[n] = pDirectory[n];
            oState.aDirectory[n] = 0;
#endif
        }

        S3DX::AIEngineAPI *GetAIEngineAPI ( ) override { return &oEngineAPI; }
        // PACKAGE_COUNT_WRAPS counts from the last index, as if 0 packages were 1 - 1.
        unsigned int GetAIPackageCount ( ) const override { return DEFECT( PACKAGE_COUNT_WRAPS ) ? 0u - 1u : 3; }

        S3DX::AIPackage *GetAIPackageAt ( unsigned int i ) const override
        {
            if ( DEFECT( OUT_OF_RANGE_PACKAGE ) && i == 3 ) return aPackages[0];
            return i < 3 ? aPackages[i] : nullptr;
        }

#if DEFECT( EVENT_WRITES )
        void OnEngineEvent ( unsigned int, unsigned int, S3DX::AIVariable *pValues ) override { pValues[2].SetNil ( ); }
#endif

    private:
        FixtureEngineAPI  oEngineAPI;
        S3DX::AIPackage  *aPackages [ 3 ];
        struct
        {
            char          aDirectory [ 1024 ];
            unsigned int  iVersion = S3DX::kSDKVersion;
        }                 oState;
        static_assert ( sizeof oState == 1024 + sizeof ( unsigned int ), "the version directly behind the directory" );
    };

    FixturePlugin oInstance;
}

#if DEFECT( GET_PLUGIN_ONCE )
// Hands its object over once, as if the first caller took it: a host that
// asks again gets null.
S3DX::Plugin *S3DX_CDECL GetPlugin ( )
{
    static bool bGiven = false;
    if ( bGiven ) return nullptr;
    bGiven = true;
    return &oInstance;
}
#elif !DEFECT( NO_GET_PLUGIN )
S3DX::Plugin *S3DX_CDECL GetPlugin ( )
{
    return &oInstance;
}
#endif
