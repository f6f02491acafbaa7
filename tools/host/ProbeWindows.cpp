// The host probe's platform layer for 32-bit Windows (run under Wine by
// tools/host/backends/pe.py): LoadLibraryW/GetProcAddress/FreeLibrary,
// structured exception handling for the guard and the MSVC decorated names.
// The process's start-up is build/windows/startup/ProgramStartup.cpp.
//
// Releases at unload are seen through the library's own import of the run
// time's free: while recording, its import slot points at a hook of the
// probe, so a release counts as the library's when the library's code asks
// for it (operator delete and free of the library both end there), in the
// order asked. Blocks that the run time frees on its own behalf, such as the
// storage of the library's exit list, do not count, as on the other
// platforms.

#include "HostProbe.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C"
{
    // KERNEL32.dll
    void        *__stdcall LoadLibraryW   ( const wchar_t *pPath );
    int          __stdcall MultiByteToWideChar ( unsigned int iCodePage, unsigned int iFlags, const char *pText, int nText,
                                                 wchar_t *pOut, int nOut );
    void        *__stdcall GetProcAddress ( void *hModule, const char *pName );
    int          __stdcall FreeLibrary    ( void *hModule );
    unsigned int __stdcall GetLastError   ( void );

    void        *__stdcall VirtualAlloc   ( void *pAddress, size_t n, unsigned int iType, unsigned int iProtection );
    int          __stdcall VirtualProtect ( void *pAddress, size_t n, unsigned int iProtection, unsigned int *pOld );
    int          __stdcall GetModuleHandleExA ( unsigned int iFlags, const void *pAddress, void **phModule );
    unsigned int __stdcall GetModuleFileNameA ( void *hModule, char *pName, unsigned int nName );

    // api-ms-win-crt-heap
    void __cdecl free ( void *p );

    // api-ms-win-crt-runtime
    int       __cdecl _configure_wide_argv ( int iMode );
    int      *__cdecl __p___argc ( void );
    char   ***__cdecl __p___argv ( void );
    wchar_t ***__cdecl __p___wargv ( void );
}

namespace
{
    enum { kPageNoAccess = 0x01, kPageReadWrite = 0x04, kMemCommit = 0x1000, kMemReserve = 0x2000 };
    // The page size of x86 Windows.
    const size_t kPageSize = 0x1000;

    bool         bRecording;
    ProbeFree    aFrees [ kProbeMaxFrees ];
    unsigned int iFrees;

    typedef void ( __cdecl *FreeFunction ) ( void * );

    void __cdecl FreeHook ( void *p )
    {
        if ( bRecording && p )
        {
            if ( iFrees < sizeof aFrees / sizeof aFrees[0] ) aFrees[iFrees] = ProbeFree { p, 0, false };
            ++iFrees;
        }
        free ( p );
    }

    template < class T > const T *At ( const unsigned char *pBase, unsigned int iOffset )
    {
        return reinterpret_cast<const T *>( pBase + iOffset );
    }

    // Points every import slot of the module that binds the name "free" at
    // pHook. The module's headers are read as the loader laid them out.
    unsigned int HookFree ( void *hModule, FreeFunction pHook )
    {
        const unsigned char *pBase     = static_cast<const unsigned char *>( hModule );
        const unsigned int   iHeaders  = *At<unsigned int>( pBase, 0x3c );
        // The import directory: entry 1 of the data directories, which begin
        // 96 bytes into the 32-bit optional header, after the 4-byte
        // signature and the 20-byte file header.
        const unsigned int   iImports  = *At<unsigned int>( pBase, iHeaders + 4 + 20 + 96 + 8 );
        if ( !iImports ) return 0;
        unsigned int nHooked = 0;
        // Import descriptors: lookup table, time stamp, forwarder chain, name, address table.
        for ( const unsigned int *d = At<unsigned int>( pBase, iImports ); d[3]; d += 5 )
        {
            const unsigned int *pNames = At<unsigned int>( pBase, d[0] ? d[0] : d[4] );
            FreeFunction       *pSlots = reinterpret_cast<FreeFunction *>( const_cast<unsigned char *>( pBase ) + d[4] );
            for ( unsigned int i = 0; pNames[i]; ++i )
            {
                if ( pNames[i] & 0x80000000u ) continue;                  // by ordinal
                const char *pName = At<char>( pBase, pNames[i] + 2 );     // after the hint
                if ( strcmp ( pName, "free" ) != 0 ) continue;
                unsigned int iOld = 0;
                if ( !VirtualProtect ( &pSlots[i], sizeof pSlots[i], kPageReadWrite, &iOld ) ) continue;
                pSlots[i] = pHook;
                VirtualProtect ( &pSlots[i], sizeof pSlots[i], iOld, &iOld );
                ++nHooked;
            }
        }
        return nHooked;
    }
}

struct ProbeLibrary
{
    void *hModule;
};

namespace
{
    enum { kCodePageAnsi = 0, kMaxPath = 32768 };

    // The path in UTF-16. A narrow argument holds the command line in the
    // ANSI code page, which loses every character outside it; so a path that
    // is one of the program's arguments is taken from the wide ones, as the
    // command line gave it. Any other converts from the ANSI code page.
    const wchar_t *WidePath ( const char *pPath )
    {
        static wchar_t aConverted [ kMaxPath ];
        char **aNarrow = *__p___argv ( );
        if ( _configure_wide_argv ( 1 ) == 0 && *__p___wargv ( ) )
            for ( int i = 0; i < *__p___argc ( ); ++i )
                if ( aNarrow[i] == pPath ) return ( *__p___wargv ( ) )[i];
        if ( !MultiByteToWideChar ( kCodePageAnsi, 0, pPath, -1, aConverted, kMaxPath ) ) return nullptr;
        return aConverted;
    }
}

const char *ProbePlatformName ( ) { return "windows"; }

ProbeLibrary *ProbeLoad ( const char *pPath, char *pError, size_t nError )
{
    static ProbeLibrary oLibrary;
    const wchar_t *pWide = WidePath ( pPath );
    if ( !pWide )
    {
        snprintf ( pError, nError, "the path does not convert to UTF-16 (error %u)", GetLastError ( ) );
        return nullptr;
    }
    void *hModule = LoadLibraryW ( pWide );
    if ( !hModule )
    {
        // The loader catches a fault of the library's initialisation and
        // fails with ERROR_NOACCESS: say so, as the other platforms name the signal.
        const unsigned int iError = GetLastError ( ), kNoAccess = 998;
        snprintf ( pError, nError, "LoadLibraryW failed with error %u%s", iError,
                   iError == kNoAccess ? " (an invalid memory access, as when the library's initialisation faults)" : "" );
        return nullptr;
    }
    oLibrary.hModule = hModule;
    return &oLibrary;
}

void *ProbeGuardPage ( size_t nBytes )
{
    const size_t nUsable = ( nBytes + kPageSize - 1 ) / kPageSize * kPageSize;
    unsigned char *p = static_cast<unsigned char *>( VirtualAlloc ( nullptr, nUsable + kPageSize, kMemCommit | kMemReserve, kPageReadWrite ) );
    unsigned int iOld = 0;
    if ( !p || !VirtualProtect ( p + nUsable, kPageSize, kPageNoAccess, &iOld ) ) return nullptr;
    return p + nUsable;
}

void *ProbeSymbol ( ProbeLibrary *pLibrary, const char *pName )
{
    return GetProcAddress ( pLibrary->hModule, pName );
}

// A global variable of class type in namespace S3DX: "?" name "@S3DX@@3U"
// type "@AIEngineAPI@1@A", where 1 refers back to the second name, S3DX.
void ProbeEngineObjectName ( char *pOut, size_t nOut, const char *pType, const char *pObject )
{
    snprintf ( pOut, nOut, "?%s@S3DX@@3U%s@AIEngineAPI@1@A", pObject, pType );
}

// A global pointer to a class of namespace S3DX in namespace GUID_<plug-in>.
void ProbeGlobalTableName ( char *pOut, size_t nOut, const char *pPlugin )
{
    snprintf ( pOut, nOut, "?__pS3DXEAPIMI@GUID_%s@@3PAVAIEngineAPI@S3DX@@A", pPlugin );
}

bool ProbeUnload ( ProbeLibrary *pLibrary, char *pError, size_t nError )
{
    const bool bOk = FreeLibrary ( pLibrary->hModule ) != 0;
    if ( !bOk ) snprintf ( pError, nError, "FreeLibrary failed with error %u", GetLastError ( ) );
    pLibrary->hModule = nullptr;
    return bOk;
}

namespace
{
    // An EXCEPTION_RECORD and the EXCEPTION_POINTERS a filter gets.
    struct ExceptionRecord
    {
        unsigned int     iCode;
        unsigned int     iFlags;
        ExceptionRecord *pNested;
        const void      *pAddress;
        unsigned int     nParameters;
        unsigned int     aParameters [ 15 ];
    };
    struct ExceptionPointers { const ExceptionRecord *pRecord; const void *pContext; };

    // A C++ exception of the MSVC run time (_CxxThrowException): its
    // parameters are a magic number, the thrown object and its throw
    // information, which leads to the thrown type's descriptor: the throw
    // information's catchable-type array (at 12), its first entry (at 4),
    // that entry's type descriptor (at 4), whose decorated name is at 8.
    enum : unsigned int { kCxxException = 0xe06d7363u, kCxxMagic = 0x19930520u };

    // The last exception a guard caught: its code and the faulting
    // instruction, and for a C++ exception the thrown type's name.
    unsigned int iFaultCode;
    const void  *pFaultAddress;
    char         aThrownType [ 256 ];

    // The C++ name of a decorated type name ".?AVName@Space@@" (a class,
    // struct, union or enum in namespaces), else the decorated name.
    void Undecorate ( const char *pDecorated, char *pOut, size_t nOut )
    {
        snprintf ( pOut, nOut, "%s", pDecorated );
        if ( pDecorated[0] != '.' || pDecorated[1] != '?' || pDecorated[2] != 'A' || !pDecorated[3] ) return;
        const char *pNames = pDecorated + ( pDecorated[3] == 'W' ? 5 : 4 );
        const char *pEnd = pNames;
        while ( *pEnd && !( pEnd[0] == '@' && pEnd[1] == '@' ) ) ++pEnd;
        if ( !*pEnd ) return;
        size_t n = 0;
        pOut[0] = 0;
        for ( const char *pPart = pEnd; pPart > pNames && n < nOut; )
        {
            const char *pStart = pPart;
            while ( pStart > pNames && pStart[-1] != '@' ) --pStart;
            n += snprintf ( pOut + n, nOut - n, "%s%.*s", n ? "::" : "", static_cast<int>( pPart - pStart ), pStart );
            pPart = pStart > pNames ? pStart - 1 : pNames;
        }
    }

    void NoteThrownType ( const ExceptionRecord *r )
    {
        aThrownType[0] = 0;
        if ( r->iCode != kCxxException || r->nParameters < 3 || r->aParameters[0] != kCxxMagic || !r->aParameters[2] ) return;
        const char *pThrowInfo = reinterpret_cast<const char *>( r->aParameters[2] );
        const char *pTypes     = *reinterpret_cast<const char *const *>( pThrowInfo + 12 );
        const char *pFirst     = *reinterpret_cast<const char *const *>( pTypes + 4 );
        const char *pType      = *reinterpret_cast<const char *const *>( pFirst + 4 );
        Undecorate ( pType + 8, aThrownType, sizeof aThrownType );
    }

    int NoteFault ( const void *pPointers )
    {
        const ExceptionRecord *r = static_cast<const ExceptionPointers *>( pPointers )->pRecord;
        iFaultCode    = r->iCode;
        pFaultAddress = r->pAddress;
        NoteThrownType ( r );
        return 1;
    }

    // The export of the module nearest at or below pAddress, written as its
    // name and the distance past it ("name+0x1c"): a module's image carries
    // no symbol table, so code that is not exported counts as the export
    // before it. False when there is none.
    bool NearestExport ( const void *hModule, const void *pAddress, char *pOut, size_t nOut )
    {
        const unsigned char *pBase    = static_cast<const unsigned char *>( hModule );
        const unsigned int   iHeaders = *At<unsigned int>( pBase, 0x3c );
        const unsigned int   iExports = *At<unsigned int>( pBase, iHeaders + 4 + 20 + 96 );
        const unsigned int   nExports = *At<unsigned int>( pBase, iHeaders + 4 + 20 + 96 + 4 );
        if ( !iExports ) return false;
        // Export directory: names count at 24, functions, names, ordinals at 28, 32, 36.
        const unsigned int    nNames     = *At<unsigned int>( pBase, iExports + 24 );
        const unsigned int   *pFunctions = At<unsigned int>( pBase, *At<unsigned int>( pBase, iExports + 28 ) );
        const unsigned int   *pNames     = At<unsigned int>( pBase, *At<unsigned int>( pBase, iExports + 32 ) );
        const unsigned short *pOrdinals  = At<unsigned short>( pBase, *At<unsigned int>( pBase, iExports + 36 ) );
        const unsigned int    iTarget    = static_cast<unsigned int>( static_cast<const unsigned char *>( pAddress ) - pBase );
        const char  *pBest = nullptr;
        unsigned int iBest = 0;
        for ( unsigned int i = 0; i < nNames; ++i )
        {
            const unsigned int iAt = pFunctions[pOrdinals[i]];
            if ( iAt >= iExports && iAt < iExports + nExports ) continue;        // forwarded
            if ( iAt <= iTarget && ( !pBest || iAt > iBest ) ) { pBest = At<char>( pBase, pNames[i] ); iBest = iAt; }
        }
        if ( pBest ) snprintf ( pOut, nOut, iTarget == iBest ? "%s" : "%s+0x%x", pBest, iTarget - iBest );
        return pBest != nullptr;
    }
}

bool ProbeGuard ( void ( *pCall ) ( void * ), void *pContext )
{
    __try
    {
        pCall ( pContext );
    }
    __except ( NoteFault ( _exception_info ( ) ) )
    {
        return false;
    }
    return true;
}

void ProbeLastFault ( ProbeFault *pFault )
{
    pFault->aFunction[0] = pFault->aImage[0] = pFault->aReason[0] = 0;
    if ( !iFaultCode ) return;
    if ( iFaultCode == 0xc0000005u ) snprintf ( pFault->aReason, sizeof pFault->aReason, "access violation (exception 0x%08x)", iFaultCode );
    else if ( aThrownType[0] )
        snprintf ( pFault->aReason, sizeof pFault->aReason, "an exception of type %.180s left the call (exception 0x%08x)", aThrownType, iFaultCode );
    else snprintf ( pFault->aReason, sizeof pFault->aReason, "exception 0x%08x", iFaultCode );
    void *hModule = nullptr;
    // GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT
    if ( !GetModuleHandleExA ( 0x4 | 0x2, pFaultAddress, &hModule ) || !hModule ) return;
    char aPath [ 512 ];
    const unsigned int n = GetModuleFileNameA ( hModule, aPath, sizeof aPath );
    if ( n && n < sizeof aPath )
    {
        const char *pName = aPath;
        for ( const char *p = aPath; *p; ++p ) if ( *p == '\\' || *p == '/' ) pName = p + 1;
        snprintf ( pFault->aImage, sizeof pFault->aImage, "%s", pName );
    }
    pFault->iOffset = static_cast<unsigned long long>( static_cast<const unsigned char *>( pFaultAddress ) - static_cast<const unsigned char *>( hModule ) );
    pFault->bOffset = true;
    pFault->bNearestExport = NearestExport ( hModule, pFaultAddress, pFault->aFunction, sizeof pFault->aFunction );
}

void ProbeRecordFrees ( ProbeLibrary *pLibrary, bool bOn )
{
    // The hook stays in place: the library's image is gone once it has
    // unloaded, and with it the slot.
    if ( bOn )
    {
        iFrees = 0;
        if ( pLibrary && pLibrary->hModule ) HookFree ( pLibrary->hModule, FreeHook );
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
