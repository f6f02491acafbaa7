// A plug-in of its own built on sdk/ alone, as a developer's next plug-in
// would be: one package "sample" (three functions, one constant), its engine
// callback table, the SDK's engine package objects, and its entry point. The
// host stand-in must pass every contract check on it and skip the checks that
// compare with this project's lists. Built with SAMPLE_BROKEN, its callback
// "add" writes a second result it does not report.

#include "S3DX.h"
#include "S3DXAIEngineSlots.h"

// ---------------------------------------------------------------------------
// The value type's temporary string pool

S3DX_AIVARIABLE_DEFINE_STRING_POOL ( 4096 )

// ---------------------------------------------------------------------------
// The SDK's engine package objects

#define S3DX_ENGINE_PACKAGE_BEGIN( Type, object, count ) S3DX::AIEngineAPI::Type##Package S3DX::object;
#define S3DX_ENGINE_EMPTY_PACKAGE( Type, object )        S3DX::AIEngineAPI::Type##Package S3DX::object;
#include "S3DXAIEngineConstants.inc"

// ---------------------------------------------------------------------------
// The engine callback table

namespace GUID_sample
{
    S3DX_API S3DX::AIEngineAPI *__pS3DXEAPIMI = nullptr;
}

namespace
{
    class SampleEngineAPI : public S3DX::AIEngineAPI
    {
    public:
        SampleEngineAPI ( ) { GUID_sample::__pS3DXEAPIMI = this; }

        void RegisterCallback ( unsigned int iIdentifier, S3DX::AIScriptCallback pCallback ) override
        {
            const unsigned int iSlot = S3DX::AIEngineSlotOf ( iIdentifier );
            if ( iSlot < kCallbackCount ) aCallbacks[iSlot] = pCallback;
        }
    };
}

// ---------------------------------------------------------------------------
// The package "sample"

namespace
{
    float NumberOf ( int iCount, const S3DX::AIVariable *pIn, int i )
    {
        return i < iCount && pIn[i].IsNumber ( ) ? pIn[i].GetNumberValue ( ) : 0.0f;
    }
}

int S3DX_CDECL Callback_sample_add ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    pOut[0].SetNumberValue ( NumberOf ( iInCount, pIn, 0 ) + NumberOf ( iInCount, pIn, 1 ) );
#ifdef SAMPLE_BROKEN
    pOut[1].SetNumberValue ( 0.0f );
#endif
    return 1;
}

int S3DX_CDECL Callback_sample_reset ( int, const S3DX::AIVariable *, S3DX::AIVariable * )
{
    return 0;
}

// The text lives in the value type's string pool until later texts cover it.
int S3DX_CDECL Callback_sample_greet ( int iInCount, const S3DX::AIVariable *pIn, S3DX::AIVariable *pOut )
{
    const S3DX::AIVariable vName = iInCount > 0 && pIn[0].IsString ( ) ? pIn[0] : S3DX::AIVariable ( "" );
    pOut[0] = S3DX::AIVariable::Concat ( S3DX::AIVariable::Concat ( "Hello, ", vName ), "!" );
    return 1;
}

static const S3DX::AIFunctionRecord aMyFunctions [ ] =
{
#define SAMPLE_FUNCTION( name, inputs, outputs, result, help ) { #name, Callback_sample_##name, outputs, inputs, help, 0 },
#include "sampleFunctions.inc"
#undef SAMPLE_FUNCTION
};

static const S3DX::AIConstantRecord aMyConstants [ ] =
{
#define SAMPLE_CONSTANT( name, value, help ) { #name, S3DX::AIVariable ( static_cast<float>( value ) ), help, 0 },
#include "sampleConstants.inc"
#undef SAMPLE_CONSTANT
};

class samplePackage : public S3DX::AIPackage
{
public:
    S3DX_AIPACKAGE_DECLARE_OPERATIONS
};

S3DX_AIPACKAGE_DEFINE_OPERATIONS ( samplePackage, "sample" )

// ---------------------------------------------------------------------------
// The plug-in object and the entry point

namespace
{
    class SamplePlugin : public S3DX::Plugin
    {
    public:
        SamplePlugin ( ) { aAIPackages [ 0 ] = new samplePackage; }
        ~SamplePlugin ( ) override
        {
            delete aAIPackages[0];
            aAIPackages[0] = nullptr;
        }

        unsigned int GetSDKVersion ( ) const override { return S3DX::kSDKVersion; }
        void SetContentsDirectory ( const char *pDirectory ) override
        {
            unsigned int n = 0;
            for ( ; pDirectory && n < sizeof aContentsDirectory - 1 && pDirectory[n]; ++n ) aContentsDirectory[n] = pDirectory[n];
            aContentsDirectory[n] = 0;
        }
        S3DX::AIEngineAPI *GetAIEngineAPI ( ) override { return &oAIEngineAPI; }
        unsigned int GetAIPackageCount ( ) const override { return 1; }
        S3DX::AIPackage *GetAIPackageAt ( unsigned int iIndex ) const override
        {
            return iIndex < 1 ? aAIPackages[iIndex] : nullptr;
        }

    private:
        SampleEngineAPI   oAIEngineAPI;
        S3DX::AIPackage  *aAIPackages [ 1 ];
        char              aContentsDirectory [ 1024 ] = "";
    };

    SamplePlugin oInstance;
}

S3DX::Plugin *S3DX_CDECL GetPlugin ( )
{
    return &oInstance;
}
