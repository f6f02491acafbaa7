// The host probe's platform layer for macOS, as the emulated Mac runs it
// (tools/emu/mac): dlopen/dlsym/dlclose of the stand-in libSystem, the
// emulator's guard for faults, and the stand-in heap's release observer.
//
// dlsym takes a C name and looks up the Mach-O name, with its leading
// underscore, as on a Mac; so ProbeSymbol passes the decorated names as the
// toolchain writes them (Itanium, as on Linux).
//
// While the probe records, every operator delete counts as the library's:
// only the library's exit handling runs then, and a destructor that ends in
// a tail call leaves no return address of the library to go by. A free
// counts when its caller lies in the library's image, since the stand-ins
// release memory of their own too.

#include "HostProbe.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "Emulated.h"

struct ProbeLibrary
{
    void       *pHandle;
    const void *pHeader;
};

namespace
{
    ProbeLibrary oLibrary;

    // The library's header, kept past dlclose for the observer.
    const void  *pRecordedImage;
    bool         bRecording;
    ProbeFree    aFrees [ kProbeMaxFrees ];
    unsigned int iFrees;

    void OnFree ( const void *pBlock, size_t iSize, bool bSizeKnown, const void *pCaller )
    {
        if ( !bRecording || !pBlock ) return;
        if ( pCaller && emulated_trap_image_of ( pCaller ) != pRecordedImage ) return;
        if ( iFrees < sizeof aFrees / sizeof aFrees[0] ) aFrees[iFrees] = ProbeFree { pBlock, iSize, bSizeKnown };
        ++iFrees;
    }

    void OneLine ( char *pOut, size_t nOut, const char *pText )
    {
        snprintf ( pOut, nOut, "%s", pText ? pText : "unknown error" );
        for ( char *p = pOut; *p; ++p ) if ( *p == '\n' || *p == '\r' ) *p = ' ';
    }
}

const char *ProbePlatformName ( ) { return "macos-emulated"; }

ProbeLibrary *ProbeLoad ( const char *pPath, char *pError, size_t nError )
{
    void *pHandle = dlopen ( pPath, RTLD_NOW | RTLD_LOCAL );
    if ( !pHandle )
    {
        OneLine ( pError, nError, dlerror ( ) );
        return nullptr;
    }
    oLibrary.pHandle = pHandle;
    oLibrary.pHeader = pHandle;
    return &oLibrary;
}

void *ProbeSymbol ( ProbeLibrary *pLibrary, const char *pName )
{
    void *p = dlsym ( pLibrary->pHandle, pName );
    if ( !p ) dlerror ( );
    return p;
}

bool ProbeUnload ( ProbeLibrary *pLibrary, char *pError, size_t nError )
{
    const bool bOk = dlclose ( pLibrary->pHandle ) == 0;
    if ( !bOk ) OneLine ( pError, nError, dlerror ( ) );
    pLibrary->pHandle = nullptr;
    return bOk;
}

bool ProbeGuard ( void ( *pCall ) ( void * ), void *pContext )
{
    EmulatedGuard oGuard;
    if ( emulated_guard_enter ( &oGuard ) != 0 ) return false;
    pCall ( pContext );
    emulated_guard_leave ( &oGuard );
    return true;
}

// The emulator knows the faulting address and the image it lies in, and
// the reason a stand-in gave when it refused a call.
void ProbeLastFault ( ProbeFault *pFault )
{
    emulated_trap_last_fault ( 0, pFault->aFunction, sizeof pFault->aFunction );
    emulated_trap_last_fault ( 1, pFault->aImage, sizeof pFault->aImage );
    emulated_trap_last_fault ( 2, pFault->aReason, sizeof pFault->aReason );
}

void ProbeRecordFrees ( ProbeLibrary *pLibrary, bool bOn )
{
    if ( bOn )
    {
        iFrees = 0;
        pRecordedImage = pLibrary ? pLibrary->pHeader : nullptr;
        emulated_observe_frees ( OnFree );
    }
    bRecording = bOn;
}

unsigned int ProbeRecordedFrees ( ProbeFree *aOut, unsigned int nMax, bool *pOrdered )
{
    const unsigned int iKept = iFrees < sizeof aFrees / sizeof aFrees[0] ? iFrees : sizeof aFrees / sizeof aFrees[0];
    for ( unsigned int i = 0; i < iKept && i < nMax; ++i ) aOut[i] = aFrees[i];
    *pOrdered = true;
    return iFrees;
}
