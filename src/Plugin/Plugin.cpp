// The SDK's out-of-line support (the temporary string pool and the engine
// package objects), the engine callback table and the plug-in object.
// Definition order is initialisation order: the engine package objects are
// complete before the plug-in object is built.

#include "LerpworkPlugin.h"
#include "instantPackage.h"
#include "instPackage.h"
#include "LerpworkPackage.h"
#include "S3DXAIEngineSlots.h"

// ---------------------------------------------------------------------------
// Temporary string pool

S3DX_AIVARIABLE_DEFINE_STRING_POOL ( S3DX::kStringPoolSize )

// ---------------------------------------------------------------------------
// Engine package objects

// Objects of at most LERPWORK_ENGINE_DATA_MAX_COUNT constants are laid down
// as initialised data (where the constructors are constant expressions); the
// others are zero storage that this unit's load-time initialiser fills, one
// object after the other in list order, before the plug-in object is built.
// The Windows build keeps the host compiler's split (objects of up to five
// constants as data); by default every object is filled at load.
#ifndef LERPWORK_ENGINE_DATA_MAX_COUNT
#  define LERPWORK_ENGINE_DATA_MAX_COUNT 0
#endif

namespace
{
    template < class Package, bool bAtLoad > struct EngineObject;
    template < class Package > struct EngineObject<Package, false>
    {
        static constexpr Package Build ( ) { return Package ( ); }
    };
    template < class Package > struct EngineObject<Package, true>
    {
        // Not a constant expression: the object is built by the initialiser.
        static Package Build ( ) { return Package ( ); }
    };
}

#define S3DX_ENGINE_PACKAGE_BEGIN( Type, object, count )                                                     \
    S3DX::AIEngineAPI::Type##Package S3DX::object =                                                         \
        EngineObject<S3DX::AIEngineAPI::Type##Package, ( count > LERPWORK_ENGINE_DATA_MAX_COUNT )>::Build ( );
#define S3DX_ENGINE_EMPTY_PACKAGE( Type, object )        S3DX::AIEngineAPI::Type##Package S3DX::object;
#include "S3DXAIEngineConstants.inc"

// ---------------------------------------------------------------------------
// Engine callback table

S3DX::AIEngineAPI *GUID_Lerpwork::__pS3DXEAPIMI = nullptr;

Lerpwork::__AIEngineAPI::__AIEngineAPI ( )
{
    GUID_Lerpwork::__pS3DXEAPIMI = this;
}

void Lerpwork::__AIEngineAPI::RegisterCallback ( unsigned int iIdentifier, S3DX::AIScriptCallback pCallback )
{
    const unsigned int iSlot = S3DX::AIEngineSlotOf ( iIdentifier );
    if ( iSlot < kCallbackCount ) aCallbacks[iSlot] = pCallback;
}

// ---------------------------------------------------------------------------
// Plug-in object

Lerpwork::Lerpwork ( )
{
    aContentsDirectory[0] = 0;
    aAIPackages[0] = new instantPackage;
    aAIPackages[1] = new instPackage;
    aAIPackages[2] = new LerpworkPackage;
}

Lerpwork::~Lerpwork ( )
{
    for ( S3DX::AIPackage *&pPackage : aAIPackages )
    {
        if ( pPackage )
        {
            delete pPackage;
            pPackage = nullptr;
        }
    }
}

unsigned int Lerpwork::GetSDKVersion ( ) const
{
    return S3DX::kSDKVersion;
}

void Lerpwork::SetContentsDirectory ( const char *pDirectory )
{
    // A longer path is cut rather than allowed to run past the member.
    unsigned int n = 0;
    if ( pDirectory )
        for ( ; n < kContentsDirectorySize - 1 && pDirectory[n]; ++n ) aContentsDirectory[n] = pDirectory[n];
    aContentsDirectory[n] = 0;
}

S3DX::AIEngineAPI *Lerpwork::GetAIEngineAPI ( )
{
    return &oAIEngineAPI;
}

unsigned int Lerpwork::GetAIPackageCount ( ) const
{
    return kPackageCount;
}

S3DX::AIPackage *Lerpwork::GetAIPackageAt ( unsigned int iIndex ) const
{
    return iIndex < kPackageCount ? aAIPackages[iIndex] : nullptr;
}

class Lerpwork Lerpwork::__oInstance;

S3DX::Plugin *S3DX_CDECL GetPlugin ( )
{
    return &Lerpwork::__oInstance;
}
