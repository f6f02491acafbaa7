// The host probe: loads a plug-in library, takes the host's part against it
// and writes every observation as one JSON line, flushed at once, so that a
// probe that dies still shows how far it got: into the file --records names
// (apart from whatever the plug-in prints), else on stdout. It judges nothing:
// tools/lerpwork-host checks and renders the records (tools/host/README.md
// gives their format). Portable: C headers and the SDK only, no exceptions,
// no run-time type information; the operating system is reached through
// HostProbe.h.

#define S3DX_HOST_SIDE 1

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "S3DX.h"
#include "HostProbe.h"

namespace
{
    // -----------------------------------------------------------------------
    // The lists the probe needs, compiled in from the SDK's own files.

    const unsigned int aIdentifiers [ ] =
    {
#define S3DX_ENGINE_FUNCTION( identifier, slot ) identifier,
#include "S3DXAIEngineIdentifiers.inc"
#undef S3DX_ENGINE_FUNCTION
    };
    const unsigned int kIdentifierCount = sizeof ( aIdentifiers ) / sizeof ( aIdentifiers[0] );
    const unsigned int kSlotCount       = S3DX::AIEngineAPI::kCallbackCount;

    struct EngineObject { const char *pType; const char *pObject; unsigned int iCount; };
    const EngineObject aEngineObjects [ ] =
    {
#define S3DX_ENGINE_PACKAGE_BEGIN( Type, object, count ) { #Type "Package", #object, count },
#define S3DX_ENGINE_EMPTY_PACKAGE( Type, object )        { #Type "Package", #object, 0 },
#include "S3DXAIEngineConstants.inc"
    };

    // The probe's own inputs, from ProbeInputs.inc; its limits come through HostProbe.h.

    const unsigned int aUnknownIdentifiers [ ] =
    {
#define PROBE_UNKNOWN_IDENTIFIER( identifier ) identifier,
#include "ProbeInputs.inc"
    };
    const unsigned int kUnknownCount = sizeof ( aUnknownIdentifiers ) / sizeof ( aUnknownIdentifiers[0] );

    // The registrations that follow the unknown identifiers, all of the
    // identifier at test position 0: iSentinel is a test position's sentinel,
    // or one of these.
    const int kAgainFresh = -1, kAgainNull = -2;
    struct Again { const char *pCase; int iSentinel; };
    constexpr Again aAgain [ ] =
    {
#define PROBE_REGISTER_FRESH( name )           { name, kAgainFresh },
#define PROBE_REGISTER_NULL( name )            { name, kAgainNull },
#define PROBE_REGISTER_SENTINEL( name, index ) { name, index },
#include "ProbeInputs.inc"
    };
    constexpr unsigned int FreshCount ( )
    {
        unsigned int n = 0;
        for ( const Again &a : aAgain ) if ( a.iSentinel == kAgainFresh ) ++n;
        return n;
    }
    constexpr bool AgainWithinIdentifiers ( )
    {
        for ( const Again &a : aAgain ) if ( a.iSentinel >= static_cast<int>( kIdentifierCount ) ) return false;
        return true;
    }
    static_assert ( AgainWithinIdentifiers ( ), "a PROBE_REGISTER_SENTINEL row names a test position outside the list" );
    const unsigned int kSentinelCount = kIdentifierCount + kUnknownCount + FreshCount ( );

    // Paths for SetContentsDirectory: a text, a made text of iLength, or null.
    struct PathCase { const char *pName; const char *pText; int iLength; };
    const int kPathNull = -1;
    constexpr PathCase aPathCases [ ] =
    {
#define PROBE_PATH_TEXT( name, text )   { name, text, 0 },
#define PROBE_PATH_MADE( name, length ) { name, nullptr, length },
#define PROBE_PATH_NULL( name )         { name, nullptr, kPathNull },
#include "ProbeInputs.inc"
    };
    constexpr int MaxMadePath ( )
    {
        int n = 0;
        for ( const PathCase &c : aPathCases ) if ( !c.pText && c.iLength > n ) n = c.iLength;
        return n;
    }

    constexpr unsigned int aCallArgumentCounts [ ] =
    {
#define PROBE_CALL( count ) count,
#include "ProbeInputs.inc"
    };
    constexpr unsigned int kCallArgumentCount = 0
#define PROBE_CALL_ARGUMENT( value ) + 1
#include "ProbeInputs.inc"
        ;
    constexpr bool CallsWithinArguments ( )
    {
        for ( unsigned int n : aCallArgumentCounts ) if ( n > kCallArgumentCount ) return false;
        return true;
    }
    static_assert ( CallsWithinArguments ( ), "a PROBE_CALL row asks for more arguments than the list gives" );

    struct HandOver { const char *pName; void ( S3DX::Plugin::*pOperation ) ( void * ); };
    const HandOver aHandOvers [ ] =
    {
#define PROBE_HAND_OVER( Operation ) { #Operation, &S3DX::Plugin::Operation },
#include "ProbeInputs.inc"
    };

    struct EngineEvent { unsigned int iEvent, iArgument; };
    const EngineEvent aEngineEvents [ ] =
    {
#define PROBE_ENGINE_EVENT( event, argument ) { event, argument },
#include "ProbeInputs.inc"
    };

    const unsigned int aAudioBackendIndexes [ ] =
    {
#define PROBE_AUDIO_BACKEND_INDEX( index ) index,
#include "ProbeInputs.inc"
    };

    const unsigned int aOutsidePackageIndexes [ ] =
    {
#define PROBE_OUTSIDE_PACKAGE_INDEX( index ) index,
#include "ProbeInputs.inc"
    };
    const unsigned int kOutsideCount = sizeof ( aOutsidePackageIndexes ) / sizeof ( aOutsidePackageIndexes[0] );

    // Sentinel addresses: distinct, owned by the probe, never called.
    unsigned char aSentinels [ kSentinelCount ];

    S3DX::AIScriptCallback Sentinel ( unsigned int i )
    {
        return reinterpret_cast<S3DX::AIScriptCallback>( static_cast<void *>( &aSentinels[i] ) );
    }

    // -----------------------------------------------------------------------
    // Record writer: one JSON object per line.

    bool bFirstMember;
    FILE *pRecords;
    // The line number of the record being written (or next to be); with a
    // records file, the last one marked on standard output and error.
    unsigned int iRecord, iMarked = ~0u;
    bool bMarkOutput;
    // The run's token (--mark), inside every mark: the plug-in does not
    // know it, so what it prints cannot pass for a mark.
    const char *pMarkToken = "";

    void Put ( const char *p ) { fputs ( p, pRecords ); }

    void Key ( const char *pName )
    {
        if ( !bFirstMember ) Put ( ", " );
        bFirstMember = false;
        Put ( "\"" ); Put ( pName ); Put ( "\": " );
    }

    void Begin ( const char *pKind )
    {
        Put ( "{\"record\": \"" ); Put ( pKind ); Put ( "\"" );
        bFirstMember = false;
    }

    void End ( )
    {
        Put ( "}\n" );
        fflush ( pRecords );
        ++iRecord;
    }

    // Before a call into the library or its loader: the stream goes out as
    // far as it is written, the record of the call cut short, so that a
    // runner that stops a probe hung or dead in the call can name it; and,
    // once per record, standard output and error get the mark of that record
    // (OutputMark), so that what the call prints is told apart.
    void Pending ( )
    {
        fflush ( pRecords );
        if ( !bMarkOutput || iMarked == iRecord ) return;
        iMarked = iRecord;
        char s[96];
        snprintf ( s, sizeof s, "%c%.64s:%u%c", static_cast<char>( kProbeOutputMark ), pMarkToken, iRecord,
                   static_cast<char>( kProbeOutputMark ) );
        fputs ( s, stdout );
        fputs ( s, stderr );
        fflush ( stdout );
        fflush ( stderr );
    }

    void PutUInt ( unsigned long long i ) { char s[32]; snprintf ( s, sizeof s, "%llu", i ); Put ( s ); }
    void PutInt  ( long long i )          { char s[32]; snprintf ( s, sizeof s, "%lld", i ); Put ( s ); }
    void PutBool ( bool b )               { Put ( b ? "true" : "false" ); }

    void UInt ( const char *pName, unsigned long long i ) { Key ( pName ); PutUInt ( i ); }
    void Int  ( const char *pName, long long i )          { Key ( pName ); PutInt ( i ); }
    void Bool ( const char *pName, bool b )               { Key ( pName ); PutBool ( b ); }
    void Str  ( const char *pName, const char *p )        { Key ( pName ); Put ( "\"" ); Put ( p ); Put ( "\"" ); }

    // A text as a JSON string, one character per byte (README: Texts).
    void PutText ( const unsigned char *p, size_t n )
    {
        Put ( "\"" );
        for ( size_t i = 0; i < n; ++i )
        {
            char s[8];
            const unsigned char c = p[i];
            if      ( c == '"' )  Put ( "\\\"" );
            else if ( c == '\\' ) Put ( "\\\\" );
            else if ( c < 0x20 || c >= 0x7f ) { snprintf ( s, sizeof s, "\\u%04x", c ); Put ( s ); }
            else { s[0] = static_cast<char>( c ); s[1] = 0; Put ( s ); }
        }
        Put ( "\"" );
    }

    void PutHex ( const void *p, size_t n )
    {
        Put ( "\"" );
        for ( size_t i = 0; i < n; ++i )
        {
            char s[4];
            snprintf ( s, sizeof s, "%02x", static_cast<const unsigned char *>( p )[i] );
            Put ( s );
        }
        Put ( "\"" );
    }

    void Hex ( const char *pName, const void *p, size_t n ) { Key ( pName ); PutHex ( p, n ); }

    // A call that crashed: "crashed", and "fault", where it happened
    // (README: Crashes), when the platform layer can tell anything.
    void Crashed ( )
    {
        Bool ( "crashed", true );
        ProbeFault o = { };
        ProbeLastFault ( &o );
        if ( !o.aFunction[0] && !o.aImage[0] && !o.aReason[0] ) return;
        Key ( "fault" );
        Put ( "{" );
        const char *aNames [ ] = { "function", "image", "reason" };
        const char *aTexts [ ] = { o.aFunction, o.aImage, o.aReason };
        for ( int i = 0; i < 3; ++i )
        {
            if ( i ) Put ( ", " );
            Put ( "\"" ); Put ( aNames[i] ); Put ( "\": " );
            if ( aTexts[i][0] ) PutText ( reinterpret_cast<const unsigned char *>( aTexts[i] ), strlen ( aTexts[i] ) );
            else Put ( "null" );
        }
        if ( o.bOffset ) { Put ( ", \"offset\": " ); PutUInt ( o.iOffset ); }
        if ( o.bNearestExport ) Put ( ", \"nearest_export\": true" );
        Put ( "}" );
    }

    // -----------------------------------------------------------------------
    // Guarded calls into the library.

    template < class F > bool Guarded ( F &&f )
    {
        Pending ( );
        return ProbeGuard ( [] ( void *p ) { ( *static_cast<F *>( p ) ) ( ); }, &f );
    }

    // A text copied out of the library under the guard.
    struct Text
    {
        bool          bNull;
        bool          bTruncated;
        size_t        n;
        unsigned char a [ kProbeMaxText ];
    };

    // Copies pText into t; may fault on a bad pointer, so runs under a guard.
    void CopyText ( Text &t, const char *pText )
    {
        t.bNull = pText == nullptr;
        t.bTruncated = false;
        t.n = 0;
        if ( !pText ) return;
        while ( pText[t.n] )
        {
            if ( t.n == kProbeMaxText ) { t.bTruncated = true; return; }
            t.a[t.n] = static_cast<unsigned char>( pText[t.n] );
            ++t.n;
        }
    }

    bool bTextTruncated;

    void TextMember ( const char *pName, const Text &t )
    {
        Key ( pName );
        if ( t.bNull ) Put ( "null" ); else PutText ( t.a, t.n );
        if ( t.bTruncated ) bTextTruncated = true;
    }

    const unsigned char *PayloadOf ( const S3DX::AIVariable &v )
    {
        return reinterpret_cast<const unsigned char *>( &v ) + sizeof ( void * );
    }

    void Step ( const char *pName ) { Begin ( "step" ); Str ( "name", pName ); End ( ); }

    // -----------------------------------------------------------------------
    // The probe's state across phases.

    ProbeLibrary        *pLibrary;
    // The plug-in's name, as in GUID_<name>::__pS3DXEAPIMI, or null when not given.
    const char          *pPluginName;
    S3DX::Plugin        *pPlugin;
    S3DX::AIEngineAPI   *pEngineAPI;
    unsigned int         iPackageCount;
    S3DX::AIPackage     *aPackages [ kProbeMaxPackages ];

    // Slot values as the records write them: -1 null, -2 foreign, else a sentinel index.
    const int kSlotNull = -1, kSlotForeign = -2;
    int aSlots [ kSlotCount ], aSlotsBefore [ kSlotCount ];

    int SlotValue ( S3DX::AIScriptCallback p )
    {
        if ( !p ) return kSlotNull;
        // The sentinels are the consecutive bytes of one array: the offset
        // into it is the index, without a search per slot (the emulated
        // probe reads the whole table after every registration).
        const size_t i = reinterpret_cast<size_t>( reinterpret_cast<void *>( p ) ) - reinterpret_cast<size_t>( aSentinels );
        return i < kSentinelCount ? static_cast<int>( i ) : kSlotForeign;
    }

    void PutSlotValue ( int i )
    {
        if      ( i == kSlotNull )    Put ( "null" );
        else if ( i == kSlotForeign ) Put ( "\"foreign\"" );
        else                          PutInt ( i );
    }

    bool ReadSlots ( int *aOut )
    {
        // Stores only what changed: aOut mostly holds the table already, and
        // a store costs the emulated Mac's CPU many times a load.
        return Guarded ( [&] {
            for ( unsigned int i = 0; i < kSlotCount; ++i )
            {
                const int iValue = SlotValue ( pEngineAPI->aCallbacks[i] );
                if ( aOut[i] != iValue ) aOut[i] = iValue;
            }
        } );
    }

    void SlotsRecord ( const char *pStage )
    {
        Begin ( "engine-slots" );
        Str ( "stage", pStage );
        if ( !ReadSlots ( aSlots ) ) { Crashed ( ); End ( ); return; }
        Key ( "slots" );
        Put ( "[" );
        for ( unsigned int i = 0; i < kSlotCount; ++i ) { if ( i ) Put ( ", " ); PutSlotValue ( aSlots[i] ); }
        Put ( "]" );
        End ( );
    }

    // What a host can observe of the plug-in object, for "changes nothing".
    struct Observable
    {
        unsigned int        iVersion;
        unsigned int        iCount;
        S3DX::AIPackage    *aPackages [ kProbeMaxPackages ];
        const char         *aNames [ kProbeMaxPackages ];
        S3DX::AIEngineAPI  *pEngineAPI;
        int                 aSlots [ kSlotCount ];
        unsigned int        iEngineObjectsHash;
        bool                bCrashed;
    };

    // What the probe hands the plug-in lives on its stack or heap, never in
    // its image: the emulated Mac counts a store by the plug-in's code into
    // the probe's image as foreign. The snapshots live on the heap too, as
    // every store into the image costs the emulated Mac a look. Allocated
    // once at start; too big for a frame (Windows would want stack probes).
    struct Scratch
    {
        char       aPath [ MaxMadePath ( ) + 1 ];
        Observable oBefore, oAfter;
    };
    Scratch *pScratch;

    void Observe ( Observable &o )
    {
        memset ( static_cast<void *>( &o ), 0, sizeof o );
        o.bCrashed = !Guarded ( [&] {
            o.iVersion = pPlugin->GetSDKVersion ( );
            o.iCount   = pPlugin->GetAIPackageCount ( );
            for ( unsigned int i = 0; i < o.iCount && i < kProbeMaxPackages; ++i )
            {
                o.aPackages[i] = pPlugin->GetAIPackageAt ( i );
                o.aNames[i]    = o.aPackages[i] ? o.aPackages[i]->GetName ( ) : nullptr;
            }
            o.pEngineAPI = pPlugin->GetAIEngineAPI ( );
        } );
        if ( !o.bCrashed && o.pEngineAPI == pEngineAPI && pEngineAPI ) o.bCrashed = !ReadSlots ( o.aSlots );
        // The engine package objects' bytes, as an FNV-1a hash: a write past
        // the end of some other object of the library shows up here.
        o.iEngineObjectsHash = 2166136261u;
        for ( const EngineObject &e : aEngineObjects )
        {
            char aName [ 256 ];
            ProbeEngineObjectName ( aName, sizeof aName, e.pType, e.pObject );
            const unsigned char *p = static_cast<const unsigned char *>( ProbeSymbol ( pLibrary, aName ) );
            if ( !p ) continue;
            if ( !Guarded ( [&] { for ( size_t i = 0; i < e.iCount * sizeof ( S3DX::AIVariable ); ++i ) o.iEngineObjectsHash = ( o.iEngineObjectsHash ^ p[i] ) * 16777619u; } ) )
                o.bCrashed = true;
        }
    }

    bool SameObservable ( const Observable &a, const Observable &b )
    {
        return !a.bCrashed && !b.bCrashed && memcmp ( &a, &b, sizeof a ) == 0;
    }

    // -----------------------------------------------------------------------
    // Phases.

    bool PluginPhase ( )
    {
        Step ( "plugin" );
        S3DX::Plugin *(*pGetPlugin) ( ) = nullptr;
        void *pEntry = ProbeSymbol ( pLibrary, "GetPlugin" );
        memcpy ( &pGetPlugin, &pEntry, sizeof pGetPlugin );

        Begin ( "get-plugin" );
        S3DX::Plugin *pSecond = nullptr;
        if ( !Guarded ( [&] { pPlugin = pGetPlugin ( ); pSecond = pGetPlugin ( ); } ) )
        {
            Crashed ( ); End ( );
            return false;
        }
        Bool ( "null", pPlugin == nullptr );
        Bool ( "same", pPlugin == pSecond );
        End ( );
        if ( !pPlugin ) return false;

        Begin ( "sdk-version" );
        unsigned int iVersion = 0;
        if ( Guarded ( [&] { iVersion = pPlugin->GetSDKVersion ( ); } ) ) UInt ( "value", iVersion );
        else Crashed ( );
        End ( );

        char *aPath = pScratch->aPath;
        Observable &oBefore = pScratch->oBefore, &oAfter = pScratch->oAfter;
        for ( const PathCase &c : aPathCases )
        {
            const char *pArgument = aPath;
            if ( c.pText ) pArgument = c.pText;
            else if ( c.iLength == kPathNull ) pArgument = nullptr;
            else
            {
                for ( int i = 0; i < c.iLength; ++i ) aPath[i] = i == 0 ? '/' : static_cast<char>( 'a' + i % 26 );
                aPath[c.iLength] = 0;
            }
            Begin ( "contents-directory" );
            Str ( "case", c.pName );
            Key ( "length" );
            if ( pArgument ) PutUInt ( strlen ( pArgument ) ); else Put ( "null" );
            Observe ( oBefore );
            if ( !Guarded ( [&] { pPlugin->SetContentsDirectory ( pArgument ); } ) ) Crashed ( );
            else
            {
                Observe ( oAfter );
                Bool ( "changed", !SameObservable ( oBefore, oAfter ) );
            }
            End ( );
        }
        return true;
    }

    void RegisterRecord ( const char *pCase, int iPosition, unsigned int iIdentifier, int iSentinel )
    {
        Begin ( "register" );
        Str ( "case", pCase );
        Key ( "position" );   if ( iPosition < 0 ) Put ( "null" ); else PutInt ( iPosition );
        UInt ( "identifier", iIdentifier );
        Key ( "sentinel" );   if ( iSentinel < 0 ) Put ( "null" ); else PutInt ( iSentinel );
        S3DX::AIScriptCallback pAddress = iSentinel < 0 ? nullptr : Sentinel ( static_cast<unsigned int>( iSentinel ) );
        if ( !Guarded ( [&] { pEngineAPI->RegisterCallback ( iIdentifier, pAddress ); } ) || !ReadSlots ( aSlots ) )
        {
            Crashed ( ); End ( );
            ReadSlots ( aSlotsBefore );
            return;
        }
        Key ( "changed" );
        Put ( "[" );
        bool bFirst = true;
        for ( unsigned int i = 0; i < kSlotCount; ++i )
        {
            if ( aSlots[i] == aSlotsBefore[i] ) continue;
            if ( !bFirst ) Put ( ", " );
            bFirst = false;
            Put ( "{\"slot\": " ); PutUInt ( i );
            Put ( ", \"from\": " ); PutSlotValue ( aSlotsBefore[i] );
            Put ( ", \"to\": " );   PutSlotValue ( aSlots[i] );
            Put ( "}" );
            aSlotsBefore[i] = aSlots[i];
        }
        Put ( "]" );
        End ( );
    }

    void EngineAPIPhase ( )
    {
        Step ( "engine-api" );
        S3DX::AIEngineAPI *pSecond = nullptr;
        Begin ( "engine-api" );
        if ( !Guarded ( [&] { pEngineAPI = pPlugin->GetAIEngineAPI ( ); pSecond = pPlugin->GetAIEngineAPI ( ); } ) )
        {
            pEngineAPI = nullptr;
            Crashed ( ); End ( );
            return;
        }
        Bool ( "null", pEngineAPI == nullptr );
        Bool ( "same", pEngineAPI == pSecond );
        void *pGlobal = nullptr;
        Key ( "plugin" );
        if ( pPluginName )
        {
            char aName [ 512 ];
            ProbeGlobalTableName ( aName, sizeof aName, pPluginName );
            pGlobal = ProbeSymbol ( pLibrary, aName );
            PutText ( reinterpret_cast<const unsigned char *>( pPluginName ), strlen ( pPluginName ) );
        }
        else
            Put ( "null" );
        Bool ( "global_found", pGlobal != nullptr );
        Key ( "equals_global" );
        if ( pGlobal ) PutBool ( *static_cast<S3DX::AIEngineAPI **>( pGlobal ) == pEngineAPI ); else Put ( "null" );
        End ( );
        if ( !pEngineAPI ) return;

        SlotsRecord ( "before" );
        if ( !ReadSlots ( aSlotsBefore ) ) return;
        for ( unsigned int i = 0; i < kIdentifierCount; ++i )
            RegisterRecord ( "known", static_cast<int>( i ), aIdentifiers[i], static_cast<int>( i ) );
        for ( unsigned int i = 0; i < kUnknownCount; ++i )
            RegisterRecord ( "unknown", -1, aUnknownIdentifiers[i], static_cast<int>( kIdentifierCount + i ) );
        unsigned int iFresh = kIdentifierCount + kUnknownCount;
        for ( const Again &a : aAgain )
        {
            const int iSentinel = a.iSentinel == kAgainFresh ? static_cast<int>( iFresh++ )
                                : a.iSentinel == kAgainNull  ? -1 : a.iSentinel;
            RegisterRecord ( a.pCase, 0, aIdentifiers[0], iSentinel );
        }
        SlotsRecord ( "after" );
    }

    Text oName, oOutputs, oInputs, oHelp;

    void FunctionRecord ( unsigned int iPackage, unsigned int iIndex, bool bFiller )
    {
        const S3DX::AIFunctionRecord *pRow = nullptr, *pAgain = nullptr;
        bool bCallback = false;
        unsigned int iFlags = 0;
        Begin ( "function" );
        UInt ( "package", iPackage );
        UInt ( "index", iIndex );
        Bool ( "filler", bFiller );
        bTextTruncated = false;
        if ( !Guarded ( [&] {
                 pRow   = aPackages[iPackage]->GetFunctionAt ( iIndex );
                 pAgain = aPackages[iPackage]->GetFunctionAt ( iIndex );
                 CopyText ( oName, pRow->pName );
                 CopyText ( oOutputs, pRow->pOutputs );
                 CopyText ( oInputs, pRow->pInputs );
                 CopyText ( oHelp, pRow->pHelp );
                 bCallback = pRow->pCallback != nullptr;
                 iFlags    = pRow->iFlags;
             } ) )
        {
            Crashed ( ); End ( );
            return;
        }
        TextMember ( "name", oName );
        Bool ( "callback", bCallback );
        TextMember ( "outputs", oOutputs );
        TextMember ( "inputs", oInputs );
        TextMember ( "help", oHelp );
        UInt ( "flags", iFlags );
        Bool ( "same", pRow == pAgain );
        if ( bTextTruncated ) Bool ( "truncated", true );
        End ( );
    }

    void ConstantRecord ( unsigned int iPackage, unsigned int iIndex, bool bFiller )
    {
        const S3DX::AIConstantRecord *pRow = nullptr, *pAgain = nullptr;
        S3DX::AIVariable vValue;
        unsigned int iFlags = 0;
        Begin ( "constant" );
        UInt ( "package", iPackage );
        UInt ( "index", iIndex );
        Bool ( "filler", bFiller );
        bTextTruncated = false;
        if ( !Guarded ( [&] {
                 pRow   = aPackages[iPackage]->GetConstantAt ( iIndex );
                 pAgain = aPackages[iPackage]->GetConstantAt ( iIndex );
                 CopyText ( oName, pRow->pName );
                 memcpy ( static_cast<void *>( &vValue ), &pRow->vValue, sizeof vValue );
                 CopyText ( oHelp, pRow->pHelp );
                 iFlags = pRow->iFlags;
             } ) )
        {
            Crashed ( ); End ( );
            return;
        }
        TextMember ( "name", oName );
        UInt ( "tag", vValue.iType );
        Hex ( "payload", PayloadOf ( vValue ), sizeof ( void * ) );
        TextMember ( "help", oHelp );
        UInt ( "flags", iFlags );
        Bool ( "same", pRow == pAgain );
        if ( bTextTruncated ) Bool ( "truncated", true );
        End ( );
    }

    // Function counts as read, for the callback phase.
    unsigned int aFunctionCounts [ kProbeMaxPackages ];

    void PackagesPhase ( )
    {
        Step ( "packages" );
        iPackageCount = 0;
        Begin ( "package-count" );
        if ( Guarded ( [&] { iPackageCount = pPlugin->GetAIPackageCount ( ); } ) ) UInt ( "value", iPackageCount );
        else Crashed ( );
        End ( );

        const unsigned int iListed = iPackageCount < kProbeMaxPackages ? iPackageCount : kProbeMaxPackages;
        // Past the listed ones: the index equal to the count, then the list's.
        for ( unsigned int k = 0; k < iListed + 1 + kOutsideCount; ++k )
        {
            const unsigned int iIndex = k < iListed ? k : k == iListed ? iPackageCount : aOutsidePackageIndexes[k - iListed - 1];
            S3DX::AIPackage *pPackage = nullptr, *pAgain = nullptr;
            unsigned int iFunctions = 0, iConstants = 0;
            Begin ( "package" );
            UInt ( "index", iIndex );
            if ( !Guarded ( [&] {
                     pPackage = pPlugin->GetAIPackageAt ( iIndex );
                     pAgain   = pPlugin->GetAIPackageAt ( iIndex );
                     if ( pPackage )
                     {
                         CopyText ( oName, pPackage->GetName ( ) );
                         iFunctions = pPackage->GetFunctionCount ( );
                         iConstants = pPackage->GetConstantCount ( );
                     }
                 } ) )
            {
                Crashed ( ); End ( );
                continue;
            }
            Bool ( "null", pPackage == nullptr );
            Bool ( "same", pPackage == pAgain );
            if ( pPackage )
            {
                TextMember ( "name", oName );
                UInt ( "function_count", iFunctions );
                UInt ( "constant_count", iConstants );
            }
            End ( );
            if ( k >= iListed ) continue;
            aPackages[k] = pPackage;
            aFunctionCounts[k] = 0;
            if ( !pPackage ) continue;

            aFunctionCounts[k] = iFunctions < kProbeMaxRows ? iFunctions : kProbeMaxRows;
            if ( iFunctions == 0 ) FunctionRecord ( k, 0, true );
            for ( unsigned int i = 0; i < aFunctionCounts[k]; ++i ) FunctionRecord ( k, i, false );
            const unsigned int iRows = iConstants < kProbeMaxRows ? iConstants : kProbeMaxRows;
            if ( iConstants == 0 ) ConstantRecord ( k, 0, true );
            for ( unsigned int i = 0; i < iRows; ++i ) ConstantRecord ( k, i, false );
        }
    }

    void FillMarker ( S3DX::AIVariable *a, unsigned int n )
    {
        memset ( static_cast<void *>( a ), kProbeMarkerByte, n * sizeof ( S3DX::AIVariable ) );
        for ( unsigned int i = 0; i < n; ++i ) a[i].iType = kProbeMarkerTag;
    }

    bool IsMarker ( const S3DX::AIVariable &v )
    {
        if ( v.iType != kProbeMarkerTag ) return false;
        for ( size_t i = 0; i < sizeof ( void * ); ++i ) if ( PayloadOf ( v )[i] != kProbeMarkerByte ) return false;
        return true;
    }

    // The member pKey: every result slot from iFrom to iTo not left as the
    // marker, with its tag and payload; with bTexts, a string's text too,
    // read under the guard, the pointer being the library's.
    void ChangedMember ( const char *pKey, const S3DX::AIVariable *aResults, unsigned int iFrom, unsigned int iTo, bool bTexts )
    {
        Key ( pKey );
        Put ( "[" );
        bool bFirst = true;
        for ( unsigned int i = iFrom; i < iTo; ++i )
        {
            if ( IsMarker ( aResults[i] ) ) continue;
            if ( !bFirst ) Put ( ", " );
            bFirst = false;
            Put ( "{\"slot\": " ); PutUInt ( i );
            Put ( ", \"tag\": " ); PutUInt ( aResults[i].iType );
            Put ( ", \"payload\": " ); PutHex ( PayloadOf ( aResults[i] ), sizeof ( void * ) );
            if ( bTexts && aResults[i].iType == S3DX::AIVariable::TypeString )
            {
                if ( !Guarded ( [&] { CopyText ( oName, aResults[i].pStringValue ); } ) ) Put ( ", \"text_crashed\": true" );
                else
                {
                    Put ( ", \"text\": " );
                    if ( oName.bNull ) Put ( "null" ); else PutText ( oName.a, oName.n );
                    if ( oName.bTruncated ) Put ( ", \"truncated\": true" );
                }
            }
            Put ( "}" );
        }
        Put ( "]" );
    }

    // -----------------------------------------------------------------------
    // The memory a callback is handed, the same on every platform. Its
    // arguments end against a guard page, so that a read past the count
    // faults; with no arguments the pointer is the guard page itself. Its
    // result array is the kProbeResultCount slots the host sizes, then
    // kProbeResultGuardSlots slots filled with the marker that the callback
    // must leave alone (a write there is a write past the host's array),
    // then a guard page, so that a write further on faults.

    const unsigned int kResultSlots = kProbeResultCount + kProbeResultGuardSlots;
    const size_t       kArgumentBytes = kProbeMaxCallArguments * sizeof ( S3DX::AIVariable );
    unsigned char     *pArgumentsEnd, *pResultsEnd;

    bool MapCallMemory ( )
    {
        pArgumentsEnd = static_cast<unsigned char *>( ProbeGuardPage ( kArgumentBytes ) );
        pResultsEnd   = static_cast<unsigned char *>( ProbeGuardPage ( kResultSlots * sizeof ( S3DX::AIVariable ) ) );
        return pArgumentsEnd && pResultsEnd;
    }

    S3DX::AIVariable *CallArguments ( unsigned int n ) { return reinterpret_cast<S3DX::AIVariable *>( pArgumentsEnd ) - n; }
    S3DX::AIVariable *CallResults ( )                  { return reinterpret_cast<S3DX::AIVariable *>( pResultsEnd ) - kResultSlots; }

    // Calls pCallback with the first n of aArguments (n at most
    // kProbeMaxCallArguments), placed in the guarded memory, into a result
    // array of markers. False when the call crashed.
    bool CallWithGuards ( S3DX::AIScriptCallback pCallback, const S3DX::AIVariable *aArguments, unsigned int n, int &iReturned )
    {
        S3DX::AIVariable *pIn = CallArguments ( n ), *pOut = CallResults ( );
        memcpy ( static_cast<void *>( pIn ), static_cast<const void *>( aArguments ), n * sizeof ( S3DX::AIVariable ) );
        FillMarker ( pOut, kResultSlots );
        return Guarded ( [&] { iReturned = pCallback ( static_cast<int>( n ), pIn, pOut ); } );
    }

    // The members of a call of CallWithGuards that returned: "returned";
    // "changed", the sized slots it wrote; "past_results", only when it
    // wrote any guard slot, the same for those; "arguments_changed".
    void CallOutcome ( const S3DX::AIVariable *aArguments, unsigned int n, int iReturned, bool bTexts )
    {
        const S3DX::AIVariable *pOut = CallResults ( );
        Int ( "returned", iReturned );
        ChangedMember ( "changed", pOut, 0, kProbeResultCount, bTexts );
        for ( unsigned int i = kProbeResultCount; i < kResultSlots; ++i )
            if ( !IsMarker ( pOut[i] ) ) { ChangedMember ( "past_results", pOut, kProbeResultCount, kResultSlots, false ); break; }
        Bool ( "arguments_changed", memcmp ( static_cast<const void *>( CallArguments ( n ) ), static_cast<const void *>( aArguments ),
                                             n * sizeof ( S3DX::AIVariable ) ) != 0 );
    }

    void CallRecord ( unsigned int iPackage, unsigned int iIndex, S3DX::AIScriptCallback pCallback, const Text &tName, unsigned int iArguments )
    {
        const S3DX::AIVariable aArguments [ ] =
        {
#define PROBE_CALL_ARGUMENT( value ) S3DX::AIVariable ( value ),
#include "ProbeInputs.inc"
        };
        static_assert ( sizeof aArguments / sizeof aArguments[0] == kCallArgumentCount );
        static_assert ( kCallArgumentCount <= kProbeMaxCallArguments, "more call arguments than the guarded memory holds" );

        Begin ( "call" );
        UInt ( "package", iPackage );
        UInt ( "function", iIndex );
        TextMember ( "name", tName );
        Int ( "arguments", iArguments );
        int iReturned = 0;
        if ( !CallWithGuards ( pCallback, aArguments, iArguments, iReturned ) ) { Crashed ( ); End ( ); return; }
        CallOutcome ( aArguments, iArguments, iReturned, false );
        End ( );
    }

    void CallbacksPhase ( )
    {
        Step ( "callbacks" );
        const unsigned int iListed = iPackageCount < kProbeMaxPackages ? iPackageCount : kProbeMaxPackages;
        for ( unsigned int k = 0; k < iListed; ++k )
        {
            if ( !aPackages[k] ) continue;
            for ( unsigned int i = 0; i < aFunctionCounts[k]; ++i )
            {
                S3DX::AIScriptCallback pCallback = nullptr;
                if ( !Guarded ( [&] {
                         const S3DX::AIFunctionRecord *pRow = aPackages[k]->GetFunctionAt ( i );
                         pCallback = pRow->pCallback;
                         CopyText ( oName, pRow->pName );
                     } ) || !pCallback )
                    continue;
                for ( unsigned int n : aCallArgumentCounts ) CallRecord ( k, i, pCallback, oName, n );
            }
        }
    }

    void InheritedPhase ( )
    {
        Step ( "inherited" );
        unsigned char aHandOver [ kProbeHandOverSize ] = { };
        Observable &oBefore = pScratch->oBefore, &oAfter = pScratch->oAfter;
        for ( const HandOver &s : aHandOvers )
        {
            Begin ( "inherited" );
            Str ( "operation", s.pName );
            Observe ( oBefore );
            if ( !Guarded ( [&] { ( pPlugin->*s.pOperation ) ( aHandOver ); } ) ) { Crashed ( ); End ( ); continue; }
            Observe ( oAfter );
            Bool ( "changed", !SameObservable ( oBefore, oAfter ) );
            End ( );
        }

        for ( const EngineEvent &e : aEngineEvents )
        {
            S3DX::AIVariable aValues [ kProbeEventValues ];
            FillMarker ( aValues, kProbeEventValues );
            Begin ( "inherited" );
            Str ( "operation", "OnEngineEvent" );
            Observe ( oBefore );
            if ( !Guarded ( [&] { pPlugin->OnEngineEvent ( e.iEvent, e.iArgument, aValues ); } ) ) Crashed ( );
            else
            {
                Observe ( oAfter );
                Bool ( "changed", !SameObservable ( oBefore, oAfter ) );
                Key ( "touched" );
                Put ( "[" );
                bool bFirst = true;
                for ( unsigned int i = 0; i < kProbeEventValues; ++i )
                {
                    if ( IsMarker ( aValues[i] ) ) continue;
                    if ( !bFirst ) Put ( ", " );
                    bFirst = false;
                    PutUInt ( i );
                }
                Put ( "]" );
            }
            End ( );
        }

        Begin ( "inherited" );
        Str ( "operation", "GetAudioBackendCount" );
        unsigned int iCount = 0;
        if ( Guarded ( [&] { iCount = pPlugin->GetAudioBackendCount ( ); } ) ) UInt ( "value", iCount );
        else Crashed ( );
        End ( );

        for ( unsigned int iIndex : aAudioBackendIndexes )
        {
            S3DX::AudioBackend *pBackend = nullptr;
            Begin ( "inherited" );
            Str ( "operation", "GetAudioBackendAt" );
            UInt ( "index", iIndex );
            if ( Guarded ( [&] { pBackend = pPlugin->GetAudioBackendAt ( iIndex ); } ) ) Bool ( "null", pBackend == nullptr );
            else Crashed ( );
            End ( );
        }
    }

    void EngineObjectsPhase ( )
    {
        Step ( "engine-objects" );
        for ( const EngineObject &o : aEngineObjects )
        {
            char aName [ 256 ];
            ProbeEngineObjectName ( aName, sizeof aName, o.pType, o.pObject );
            Begin ( "engine-object" );
            Str ( "object", o.pObject );
            Str ( "type", o.pType );
            Pending ( );
            const unsigned char *pObject = static_cast<const unsigned char *>( ProbeSymbol ( pLibrary, aName ) );
            Bool ( "found", pObject != nullptr );
            if ( pObject )
            {
                static S3DX::AIVariable aMembers [ kProbeMaxEngineObjectMembers ];
                const unsigned int n = o.iCount < kProbeMaxEngineObjectMembers ? o.iCount : kProbeMaxEngineObjectMembers;
                if ( !Guarded ( [&] { memcpy ( static_cast<void *>( aMembers ), pObject, n * sizeof ( S3DX::AIVariable ) ); } ) )
                    Crashed ( );
                else
                {
                    Key ( "members" );
                    Put ( "[" );
                    for ( unsigned int i = 0; i < n; ++i )
                    {
                        if ( i ) Put ( ", " );
                        Put ( "{\"tag\": " ); PutUInt ( aMembers[i].iType );
                        Put ( ", \"payload\": " ); PutHex ( PayloadOf ( aMembers[i] ), sizeof ( void * ) );
                        Put ( "}" );
                    }
                    Put ( "]" );
                }
            }
            End ( );
        }
    }

    void UnloadPhase ( )
    {
        Step ( "unload" );
        char aError [ 512 ] = "";
        Begin ( "unload" );
        ProbeRecordFrees ( pLibrary, true );
        bool bOk = false;
        const bool bReturned = Guarded ( [&] { bOk = ProbeUnload ( pLibrary, aError, sizeof aError ); } );
        ProbeRecordFrees ( pLibrary, false );
        pLibrary = nullptr;

        if ( !bReturned ) { Crashed ( ); End ( ); return; }
        Bool ( "ok", bOk );
        if ( !bOk ) { Key ( "error" ); PutText ( reinterpret_cast<const unsigned char *>( aError ), strlen ( aError ) ); }
        static ProbeFree aFrees [ kProbeMaxFrees ];
        bool bOrdered = true;
        const unsigned int n = ProbeRecordedFrees ( aFrees, kProbeMaxFrees, &bOrdered );
        Bool ( "ordered", bOrdered );
        Key ( "frees" );
        Put ( "[" );
        for ( unsigned int i = 0; i < n && i < kProbeMaxFrees; ++i )
        {
            if ( i ) Put ( ", " );
            int iPackage = -1;
            for ( unsigned int k = 0; k < iPackageCount && k < kProbeMaxPackages; ++k )
                if ( aPackages[k] && static_cast<const void *>( aPackages[k] ) == aFrees[i].pBlock ) { iPackage = static_cast<int>( k ); break; }
            if ( iPackage >= 0 ) { Put ( "{\"package\": " ); PutInt ( iPackage ); Put ( "}" ); }
            else
            {
                Put ( "{\"package\": null, \"size\": " );
                if ( aFrees[i].bSizeKnown ) PutUInt ( aFrees[i].iSize ); else Put ( "null" );
                Put ( "}" );
            }
        }
        Put ( "]" );
        End ( );
    }

    // -----------------------------------------------------------------------
    // Calls on request (lerpwork-probe --call LIBRARY CALL...): each CALL is
    // one function called by name with the arguments it gives, written as
    //   package.function[/ARGUMENT]...
    // where an ARGUMENT is n<8 hex digits> (a number: the float's bits, most
    // significant first), s<hex digits> (a string: its bytes, two digits
    // each), r<8 hex digits><hex digits> (a string: the bytes that follow,
    // repeated as many times as the 8 digits say), h<8 hex digits> (a
    // handle: its payload), b0 or b1 (a boolean) or z (nil).
    // tools/host/calls.py writes them from the literals a person types; the
    // probe only decodes. A CALL of the function the CALL before it names may
    // leave out package.function and begin with its first '/'.

    // The first c in p, or null; the cross builds' C libraries have no strchr.
    const char *Find ( const char *p, char c )
    {
        for ( ; *p; ++p ) if ( *p == c ) return p;
        return nullptr;
    }

    int HexDigit ( char c )
    {
        if ( c >= '0' && c <= '9' ) return c - '0';
        if ( c >= 'a' && c <= 'f' ) return c - 'a' + 10;
        return -1;
    }

    // The 8 hex digits at p as an integer; false when one is not a digit.
    bool Hex32 ( const char *p, unsigned int &iOut )
    {
        iOut = 0;
        for ( size_t i = 0; i < 8; ++i )
        {
            const int d = HexDigit ( p[i] );
            if ( d < 0 ) return false;
            iOut = iOut << 4 | static_cast<unsigned int>( d );
        }
        return true;
    }

    // The text of nUnit hex digit pairs at pUnit repeated iTimes, on the heap
    // (pStorage owns it), no longer than the probe reads of a text. False
    // when malformed or holding a zero byte.
    bool DecodeText ( const char *pUnit, size_t nUnit, unsigned int iTimes, S3DX::AIVariable &v, char *&pStorage )
    {
        if ( iTimes == 0 || nUnit > kProbeMaxText / iTimes ) return false;
        pStorage = static_cast<char *>( malloc ( nUnit * iTimes + 1 ) );
        if ( !pStorage ) return false;
        for ( size_t i = 0; i < nUnit; ++i )
        {
            const int a = HexDigit ( pUnit[2 * i] ), b = HexDigit ( pUnit[2 * i + 1] );
            if ( a < 0 || b < 0 || ( a == 0 && b == 0 ) ) return false;
            pStorage[i] = static_cast<char>( a << 4 | b );
        }
        for ( size_t i = nUnit; i < nUnit * iTimes; ++i ) pStorage[i] = pStorage[i - nUnit];
        pStorage[nUnit * iTimes] = 0;
        v = S3DX::AIVariable ( static_cast<const char *>( pStorage ) );
        return true;
    }

    // Decodes one ARGUMENT of pText (up to '/' or the end) into v; a string's
    // bytes go to a heap block that pStorage then owns. False when malformed.
    bool DecodeArgument ( const char *pText, size_t n, S3DX::AIVariable &v, char *&pStorage )
    {
        unsigned int iBits = 0;
        if ( n == 1 && pText[0] == 'z' ) { v = S3DX::AIVariable ( ); return true; }
        if ( n == 2 && pText[0] == 'b' && ( pText[1] == '0' || pText[1] == '1' ) ) { v = S3DX::AIVariable ( pText[1] == '1' ); return true; }
        if ( n == 9 && pText[0] == 'n' && Hex32 ( pText + 1, iBits ) )
        {
            float f;
            memcpy ( &f, &iBits, sizeof f );
            v = S3DX::AIVariable ( f );
            return true;
        }
        if ( n == 9 && pText[0] == 'h' && Hex32 ( pText + 1, iBits ) )
        {
            v = S3DX::AIVariable ( reinterpret_cast<const void *>( static_cast<size_t>( iBits ) ) );
            return true;
        }
        if ( n >= 1 && pText[0] == 's' && n % 2 == 1 ) return DecodeText ( pText + 1, n / 2, 1, v, pStorage );
        if ( n >= 9 && pText[0] == 'r' && n % 2 == 1 && Hex32 ( pText + 1, iBits ) )
            return DecodeText ( pText + 9, ( n - 9 ) / 2, iBits, v, pStorage );
        return false;
    }

    // The published function pPackage.pFunction of the plug-in; pMissing
    // names what was not found ("package", "function"). Runs under a guard.
    S3DX::AIScriptCallback FindFunction ( const char *pPackage, size_t nPackage, const char *pFunction, const char **pMissing )
    {
        *pMissing = "package";
        const unsigned int iCount = pPlugin->GetAIPackageCount ( );
        for ( unsigned int k = 0; k < iCount && k < kProbeMaxPackages; ++k )
        {
            S3DX::AIPackage *p = pPlugin->GetAIPackageAt ( k );
            const char *pName = p ? p->GetName ( ) : nullptr;
            if ( !pName || strlen ( pName ) != nPackage || memcmp ( pName, pPackage, nPackage ) != 0 ) continue;
            *pMissing = "function";
            const unsigned int iRows = p->GetFunctionCount ( );
            for ( unsigned int i = 0; i < iRows && i < kProbeMaxRows; ++i )
            {
                const S3DX::AIFunctionRecord *pRow = p->GetFunctionAt ( i );
                if ( pRow && pRow->pName && strcmp ( pRow->pName, pFunction ) == 0 )
                {
                    if ( !pRow->pCallback ) *pMissing = "callback";
                    else *pMissing = nullptr;
                    return pRow->pCallback;
                }
            }
            return nullptr;
        }
        return nullptr;
    }

    // One literal-call record: the call of pCall, its results as the "call"
    // records give them plus the text of each string result.
    void LiteralCall ( unsigned int iIndex, const char *pCall )
    {
        Begin ( "literal-call" );
        UInt ( "index", iIndex );
        const char *pDot = Find ( pCall, '.' );
        const char *pSlash = Find ( pCall, '/' );
        const char *pEnd = pSlash ? pSlash : pCall + strlen ( pCall );
        if ( !pDot || pDot > pEnd || pDot == pCall || pDot + 1 == pEnd )
        {
            Str ( "error", "malformed call" ); End ( );
            return;
        }
        // The function's name, terminated, on the heap with the arguments.
        const size_t nFunction = static_cast<size_t>( pEnd - pDot - 1 );
        char *pFunction = static_cast<char *>( malloc ( nFunction + 1 ) );
        if ( !pFunction ) { Str ( "error", "out of memory" ); End ( ); return; }
        memcpy ( pFunction, pDot + 1, nFunction );
        pFunction[nFunction] = 0;
        Key ( "package" );  PutText ( reinterpret_cast<const unsigned char *>( pCall ), static_cast<size_t>( pDot - pCall ) );
        Key ( "function" ); PutText ( reinterpret_cast<const unsigned char *>( pFunction ), nFunction );

        S3DX::AIVariable aArguments [ kProbeMaxCallArguments ];
        char *aStorage [ kProbeMaxCallArguments ] = { };
        unsigned int nArguments = 0;
        bool bMalformed = false;
        for ( const char *p = pEnd; *p == '/' && !bMalformed; )
        {
            const char *pNext = Find ( p + 1, '/' );
            const size_t n = pNext ? static_cast<size_t>( pNext - p - 1 ) : strlen ( p + 1 );
            if ( nArguments == kProbeMaxCallArguments || !DecodeArgument ( p + 1, n, aArguments[nArguments], aStorage[nArguments] ) ) bMalformed = true;
            else ++nArguments;
            p += 1 + n;
        }
        if ( bMalformed ) Str ( "error", "malformed argument" );
        else
        {
            S3DX::AIScriptCallback pCallback = nullptr;
            const char *pMissing = nullptr;
            UInt ( "arguments", nArguments );
            Pending ( );
            if ( !Guarded ( [&] { pCallback = FindFunction ( pCall, static_cast<size_t>( pDot - pCall ), pFunction, &pMissing ); } ) )
            {
                Crashed ( );
                Str ( "stage", "lookup" );
            }
            else if ( pMissing ) Str ( "missing", pMissing );
            else
            {
                int iReturned = 0;
                if ( !CallWithGuards ( pCallback, aArguments, nArguments, iReturned ) )
                {
                    Crashed ( );
                    Str ( "stage", "call" );
                }
                else CallOutcome ( aArguments, nArguments, iReturned, true );
            }
        }
        End ( );
        for ( unsigned int i = 0; i < kProbeMaxCallArguments; ++i ) free ( aStorage[i] );
        free ( pFunction );
    }

    // The probe's mode for calls on request: loads the library, gets the
    // plug-in object and makes each call in order. Records: probe, load,
    // entry, get-plugin, a literal-call per call, end.
    void CallMode ( int nCalls, char **aCalls )
    {
        S3DX::Plugin *(*pGetPlugin) ( ) = nullptr;
        void *pEntry = ProbeSymbol ( pLibrary, "GetPlugin" );
        memcpy ( &pGetPlugin, &pEntry, sizeof pGetPlugin );
        Begin ( "get-plugin" );
        Pending ( );
        if ( !Guarded ( [&] { pPlugin = pGetPlugin ( ); } ) ) { Crashed ( ); End ( ); return; }
        Bool ( "null", pPlugin == nullptr );
        End ( );
        if ( !pPlugin ) return;
        // A CALL that begins with '/' calls the function of the CALL before it
        // with its own arguments: a batch of calls of one function passes
        // its name once.
        const char *pName = nullptr;
        size_t nName = 0;
        for ( int i = 0; i < nCalls; ++i )
        {
            const char *pCall = aCalls[i];
            char *pJoined = nullptr;
            if ( pCall[0] == '/' && pName )
            {
                const size_t n = strlen ( pCall );
                pJoined = static_cast<char *>( malloc ( nName + n + 1 ) );
                if ( pJoined )
                {
                    memcpy ( pJoined, pName, nName );
                    memcpy ( pJoined + nName, pCall, n + 1 );
                    pCall = pJoined;
                }
            }
            else if ( pCall[0] != '/' )
            {
                const char *pSlash = Find ( pCall, '/' );
                pName = pCall;
                nName = pSlash ? static_cast<size_t>( pSlash - pCall ) : strlen ( pCall );
            }
            LiteralCall ( static_cast<unsigned int>( i ), pCall );
            free ( pJoined );
        }
    }
}

int main ( int argc, char **argv )
{
    // --records FILE: the records go there, and standard output and error
    // are the plug-in's alone, unbuffered so that a probe that dies loses
    // nothing the plug-in printed.
    const char *pRecordsPath = nullptr;
    if ( argc > 2 && strcmp ( argv[1], "--records" ) == 0 )
    {
        pRecordsPath = argv[2];
        argv += 2;
        argc -= 2;
    }
    // --mark TOKEN: the token of the output marks (Pending).
    if ( pRecordsPath && argc > 2 && strcmp ( argv[1], "--mark" ) == 0 )
    {
        pMarkToken = argv[2];
        argv += 2;
        argc -= 2;
    }
    // --call LIBRARY CALL...: calls on request (CallMode).
    const bool bCallMode = argc >= 3 && strcmp ( argv[1], "--call" ) == 0;
    if ( bCallMode )
    {
        --argc;
        ++argv;
    }
    if ( !bCallMode && argc != 2 && argc != 3 )
    {
        fputs ( "usage: lerpwork-probe [--records FILE [--mark TOKEN]] LIBRARY [PLUGIN]\n"
                "       lerpwork-probe [--records FILE [--mark TOKEN]] --call LIBRARY CALL...\n", stderr );
        return 2;
    }
    pRecords = pRecordsPath ? fopen ( pRecordsPath, "wb" ) : stdout;
    if ( !pRecords )
    {
        fputs ( "lerpwork-probe: cannot write the records file\n", stderr );
        return 2;
    }
    bMarkOutput = pRecordsPath != nullptr;
    if ( bMarkOutput )
    {
        setvbuf ( stdout, nullptr, _IONBF, 0 );
        setvbuf ( stderr, nullptr, _IONBF, 0 );
    }
    pPluginName = !bCallMode && argc == 3 ? argv[2] : nullptr;
    pScratch = static_cast<Scratch *>( malloc ( sizeof ( Scratch ) ) );
    if ( !pScratch )
    {
        fputs ( "lerpwork-probe: out of memory\n", stderr );
        return 2;
    }

    if ( !MapCallMemory ( ) )
    {
        fputs ( "lerpwork-probe: cannot map the guarded memory of the calls\n", stderr );
        return 2;
    }

    Begin ( "probe" );
    UInt ( "format", 1 );
    Str ( "platform", ProbePlatformName ( ) );
    UInt ( "pointer_size", sizeof ( void * ) );
    UInt ( "variable_size", sizeof ( S3DX::AIVariable ) );
    End ( );

    char aError [ 512 ] = "";
    Begin ( "load" );
    Pending ( );
    pLibrary = ProbeLoad ( argv[1], aError, sizeof aError );
    Bool ( "ok", pLibrary != nullptr );
    if ( !pLibrary ) { Key ( "error" ); PutText ( reinterpret_cast<const unsigned char *>( aError ), strlen ( aError ) ); }
    End ( );
    if ( !pLibrary ) { Begin ( "end" ); End ( ); return 0; }

    Begin ( "entry" );
    Str ( "name", "GetPlugin" );
    Pending ( );
    const bool bEntry = ProbeSymbol ( pLibrary, "GetPlugin" ) != nullptr;
    Bool ( "found", bEntry );
    End ( );

    if ( bEntry && bCallMode ) CallMode ( argc - 2, argv + 2 );
    else if ( bEntry && PluginPhase ( ) )
    {
        EngineAPIPhase ( );
        PackagesPhase ( );
        CallbacksPhase ( );
        InheritedPhase ( );
        EngineObjectsPhase ( );
        UnloadPhase ( );
    }
    Begin ( "end" );
    End ( );
    return 0;
}
