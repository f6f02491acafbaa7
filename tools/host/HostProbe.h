#pragma once
// The host probe's platform layer: everything the portable probe
// (HostProbe.cpp) needs of the operating system. One implementation per
// platform (ProbeLinux.cpp, ProbeWindows.cpp, ProbeMacos.cpp; the Itanium
// decorated names of the first and the last in ProbeItanium.cpp, their
// guarded memory in ProbePosix.cpp). The probe is single-threaded;
// none of these functions needs to be reentrant.

#include <stddef.h>

// The probe's limits and fixed sizes, kProbe<Name> for each PROBE_LIMIT row
// of ProbeInputs.inc (kProbeMaxFrees, kProbeResultCount, ...).
#define PROBE_LIMIT( Name, value ) const unsigned int kProbe##Name = value;
#include "ProbeInputs.inc"

// A loaded library, owned by the platform layer until ProbeUnload.
struct ProbeLibrary;

// A label for the probe record, for example "linux".
const char   *ProbePlatformName ( );

// Loads the library at pPath and runs its initialisers. Returns null on
// failure, with a one-line reason (no newline) in pError.
ProbeLibrary *ProbeLoad ( const char *pPath, char *pError, size_t nError );

// Returns the address of the exported symbol pName (a decorated name as the
// platform's toolchain writes it, without any platform prefix such as a
// leading underscore), or null when it is not exported.
void         *ProbeSymbol ( ProbeLibrary *pLibrary, const char *pName );

// The decorated name of the engine package object S3DX::<pObject>, whose
// type is S3DX::AIEngineAPI::<pType>, written into pOut.
void          ProbeEngineObjectName ( char *pOut, size_t nOut, const char *pType, const char *pObject );

// The decorated name of the plug-in's global GUID_<pPlugin>::__pS3DXEAPIMI,
// written into pOut.
void          ProbeGlobalTableName ( char *pOut, size_t nOut, const char *pPlugin );

// Unloads the library, which runs its exit handling, and frees pLibrary.
// Returns false with a one-line reason in pError when the loader fails.
bool          ProbeUnload ( ProbeLibrary *pLibrary, char *pError, size_t nError );

// Maps at least nBytes of read-write memory directly followed by a page that
// faults on any access, and returns the address of that page: whatever is
// placed to end there is followed by nothing readable. Null when the
// platform refuses. The memory stays mapped for the probe's life.
void         *ProbeGuardPage ( size_t nBytes );

// Runs pCall ( pContext ) and returns true; returns false when the call
// faulted (an access violation, an illegal instruction, an abort) and the
// layer got control back. A layer that cannot catch faults just calls.
bool          ProbeGuard ( void ( *pCall ) ( void * ), void *pContext );

// Where the last fault that made ProbeGuard return false happened, as far as
// the layer can tell (an empty text for what it cannot): the function, by
// the name its image's symbol table gives the code at the faulting address
// (decorated, as the toolchain wrote it; no platform prefix such as a
// leading underscore), the image's file name without its directory, and the
// fault's reason (a signal or exception, or the message of a run-time
// stand-in that refused the call). Besides, when the layer can tell: the
// faulting instruction's distance from the start of its image (bOffset), by
// which a reader of the image's own symbol map names the function; and
// whether aFunction is only the nearest export at or below the address
// (bNearestExport), for an image that carries no other symbols. The probe
// hands the layer a cleared ProbeFault.
struct ProbeFault
{
    char aFunction [ 512 ];
    char aImage    [ 256 ];
    char aReason   [ 256 ];
    unsigned long long iOffset;
    bool bOffset;
    bool bNearestExport;
};
void          ProbeLastFault ( ProbeFault *pFault );

// One heap block released by the library.
struct ProbeFree
{
    const void *pBlock;
    size_t      iSize;      // valid when bSizeKnown
    bool        bSizeKnown;
};

// Starts (bOn true) or stops recording the blocks that code of pLibrary
// releases (operator delete in all its forms, free). Starting clears the log.
void          ProbeRecordFrees ( ProbeLibrary *pLibrary, bool bOn );
// Copies up to nMax recorded frees into aOut and returns how many were
// recorded. *pOrdered is set to true when they are in the order they happened.
unsigned int  ProbeRecordedFrees ( ProbeFree *aOut, unsigned int nMax, bool *pOrdered );
