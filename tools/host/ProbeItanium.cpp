// The decorated names of the probe's platform layers whose toolchains follow
// the Itanium C++ ABI (Linux, macOS), as the loader's symbol look-up takes
// them: without any platform prefix (see ProbeSymbol in HostProbe.h).

#include "HostProbe.h"

#include <stdio.h>
#include <string.h>

// A variable S3DX::<object>: a nested name of two parts.
void ProbeEngineObjectName ( char *pOut, size_t nOut, const char *, const char *pObject )
{
    snprintf ( pOut, nOut, "_ZN4S3DX%zu%sE", strlen ( pObject ), pObject );
}

// The variable GUID_<plug-in>::__pS3DXEAPIMI.
void ProbeGlobalTableName ( char *pOut, size_t nOut, const char *pPlugin )
{
    snprintf ( pOut, nOut, "_ZN%zuGUID_%s13__pS3DXEAPIMIE", strlen ( "GUID_" ) + strlen ( pPlugin ), pPlugin );
}
