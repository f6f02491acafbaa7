// The host probe's platform layer for Linux: dlopen/dlsym/dlclose, signal
// handlers that turn a fault in the library into a failed guard, and
// allocation hooks. The hooks live in the executable, which exports them
// (ENABLE_EXPORTS), so the library's operator delete and free bind to them.
// While the probe records, every operator delete counts as the library's:
// only the library's exit handling runs then, and a destructor that ends in
// a tail call leaves no return address of the library to go by. A free counts
// when its caller lies in the library's mapped segments, since the loader
// itself frees while it unloads.

#include "HostProbe.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>

#include <cxxabi.h>
#include <exception>
#include <new>

extern "C" void __libc_free ( void * );

struct ProbeLibrary
{
    void *pHandle;
};

namespace
{
    // The library's mapped address range, kept past dlclose for the hooks.
    const char *pLow, *pHigh;

    bool         bRecording;
    ProbeFree    aFrees [ kProbeMaxFrees ];
    unsigned int iFrees;

    void Record ( const void *pCaller, const void *pBlock, size_t iSize, bool bSizeKnown )
    {
        if ( !bRecording || !pBlock ) return;
        const char *p = static_cast<const char *>( pCaller );
        if ( pCaller && ( p < pLow || p >= pHigh ) ) return;
        if ( iFrees < sizeof aFrees / sizeof aFrees[0] ) aFrees[iFrees] = ProbeFree { pBlock, iSize, bSizeKnown };
        ++iFrees;
    }

    struct Range { const char *pBase; const char *pLow; const char *pHigh; };

    int FindRange ( struct dl_phdr_info *pInfo, size_t, void *pContext )
    {
        Range &r = *static_cast<Range *>( pContext );
        if ( reinterpret_cast<const char *>( pInfo->dlpi_addr ) != r.pBase ) return 0;
        for ( int i = 0; i < pInfo->dlpi_phnum; ++i )
        {
            const ElfW(Phdr) &h = pInfo->dlpi_phdr[i];
            if ( h.p_type != PT_LOAD ) continue;
            const char *pStart = r.pBase + h.p_vaddr, *pEnd = pStart + h.p_memsz;
            if ( !r.pLow || pStart < r.pLow ) r.pLow = pStart;
            if ( pEnd > r.pHigh ) r.pHigh = pEnd;
        }
        return 1;
    }

    void OneLine ( char *pOut, size_t nOut, const char *pText )
    {
        snprintf ( pOut, nOut, "%s", pText ? pText : "unknown error" );
        for ( char *p = pOut; *p; ++p ) if ( *p == '\n' || *p == '\r' ) *p = ' ';
    }

    sigjmp_buf *pActiveGuard;

    // The last fault a guard caught: its signal and the faulting instruction.
    int         iFaultSignal;
    const void *pFaultAddress;

    void OnFault ( int iSignal, siginfo_t *, void *pContext )
    {
        if ( pActiveGuard )
        {
            const ucontext_t *u = static_cast<const ucontext_t *>( pContext );
#if defined ( __x86_64__ )
            pFaultAddress = reinterpret_cast<const void *>( u->uc_mcontext.gregs[REG_RIP] );
#else
            pFaultAddress = reinterpret_cast<const void *>( u->uc_mcontext.gregs[REG_EIP] );
#endif
            iFaultSignal = iSignal;
            siglongjmp ( *pActiveGuard, iSignal );
        }
        signal ( iSignal, SIG_DFL );
        raise ( iSignal );
    }

    // The function symbol of the ELF file at pPath whose code holds iOffset
    // (an address of the file's own layout), from its full symbol table, or
    // from the dynamic one when the file has none; copied into pOut.
    bool FunctionAt ( const char *pPath, ElfW(Addr) iOffset, char *pOut, size_t nOut )
    {
        FILE *f = fopen ( pPath, "rb" );
        if ( !f ) return false;
        char  *pData = nullptr;
        size_t nData = 0;
        if ( fseek ( f, 0, SEEK_END ) == 0 )
        {
            const long n = ftell ( f );
            if ( n > 0 && fseek ( f, 0, SEEK_SET ) == 0 && ( pData = static_cast<char *>( malloc ( n ) ) ) )
                nData = fread ( pData, 1, n, f ) == static_cast<size_t>( n ) ? static_cast<size_t>( n ) : 0;
        }
        fclose ( f );
        bool bFound = false;
        const ElfW(Ehdr) *h = reinterpret_cast<const ElfW(Ehdr) *>( pData );
        if ( nData >= sizeof *h && memcmp ( h->e_ident, ELFMAG, SELFMAG ) == 0 &&
             h->e_shoff + static_cast<size_t>( h->e_shnum ) * sizeof ( ElfW(Shdr) ) <= nData )
        {
            const ElfW(Shdr) *aSections = reinterpret_cast<const ElfW(Shdr) *>( pData + h->e_shoff );
            const unsigned int aTypes [ ] = { SHT_SYMTAB, SHT_DYNSYM };
            for ( unsigned int iType : aTypes )
            {
                for ( unsigned int i = 0; i < h->e_shnum && !bFound; ++i )
                {
                    const ElfW(Shdr) &t = aSections[i];
                    if ( t.sh_type != iType || t.sh_link >= h->e_shnum || t.sh_offset + t.sh_size > nData ) continue;
                    const ElfW(Shdr) &oNames = aSections[t.sh_link];
                    if ( oNames.sh_offset + oNames.sh_size > nData ) continue;
                    const ElfW(Sym) *aSymbols = reinterpret_cast<const ElfW(Sym) *>( pData + t.sh_offset );
                    for ( size_t k = 0; k < t.sh_size / sizeof ( ElfW(Sym) ); ++k )
                    {
                        const ElfW(Sym) &y = aSymbols[k];
                        if ( ELF64_ST_TYPE ( y.st_info ) != STT_FUNC || y.st_shndx == SHN_UNDEF || y.st_name >= oNames.sh_size ) continue;
                        if ( iOffset < y.st_value || iOffset - y.st_value >= ( y.st_size ? y.st_size : 1 ) ) continue;
                        snprintf ( pOut, nOut, "%.*s", static_cast<int>( oNames.sh_size - y.st_name ), pData + oNames.sh_offset + y.st_name );
                        bFound = true;
                        break;
                    }
                }
                if ( bFound ) break;
            }
        }
        free ( pData );
        return bFound;
    }

    const int aFaults [ ] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP };

    // The type of the exception that ended the last guarded call through
    // std::terminate (an exception no frame of the library caught), or empty.
    char aTerminateType [ 256 ];

    [[noreturn]] void OnTerminate ( )
    {
        if ( const std::type_info *t = abi::__cxa_current_exception_type ( ) )
        {
            int iStatus = 0;
            char *pName = abi::__cxa_demangle ( t->name ( ), nullptr, nullptr, &iStatus );
            snprintf ( aTerminateType, sizeof aTerminateType, "%s", pName ? pName : t->name ( ) );
            free ( pName );
        }
        abort ( );
    }
}

const char *ProbePlatformName ( ) { return "linux"; }

ProbeLibrary *ProbeLoad ( const char *pPath, char *pError, size_t nError )
{
    void *pHandle = dlopen ( pPath, RTLD_NOW | RTLD_LOCAL );
    if ( !pHandle )
    {
        OneLine ( pError, nError, dlerror ( ) );
        return nullptr;
    }
    struct link_map *pMap = nullptr;
    if ( dlinfo ( pHandle, RTLD_DI_LINKMAP, &pMap ) == 0 && pMap )
    {
        Range r { reinterpret_cast<const char *>( pMap->l_addr ), nullptr, nullptr };
        dl_iterate_phdr ( FindRange, &r );
        pLow = r.pLow;
        pHigh = r.pHigh;
    }
    ProbeLibrary *pLibrary = static_cast<ProbeLibrary *>( malloc ( sizeof ( ProbeLibrary ) ) );
    pLibrary->pHandle = pHandle;
    return pLibrary;
}

void *ProbeSymbol ( ProbeLibrary *pLibrary, const char *pName )
{
    return dlsym ( pLibrary->pHandle, pName );
}

bool ProbeUnload ( ProbeLibrary *pLibrary, char *pError, size_t nError )
{
    const bool bOk = dlclose ( pLibrary->pHandle ) == 0;
    if ( !bOk ) OneLine ( pError, nError, dlerror ( ) );
    free ( pLibrary );
    return bOk;
}

bool ProbeGuard ( void ( *pCall ) ( void * ), void *pContext )
{
    static bool bInstalled;
    if ( !bInstalled )
    {
        // Faults from a stack overflow need a stack of their own.
        static char aStack [ 1 << 16 ];
        stack_t oStack { };
        oStack.ss_sp = aStack;
        oStack.ss_size = sizeof aStack;
        sigaltstack ( &oStack, nullptr );
        struct sigaction oAction { };
        oAction.sa_sigaction = OnFault;
        oAction.sa_flags = SA_ONSTACK | SA_NODEFER | SA_SIGINFO;
        sigemptyset ( &oAction.sa_mask );
        for ( int iSignal : aFaults ) sigaction ( iSignal, &oAction, nullptr );
        std::set_terminate ( OnTerminate );
        bInstalled = true;
    }
    aTerminateType[0] = 0;
    sigjmp_buf oGuard;
    sigjmp_buf *pOuter = pActiveGuard;
    if ( sigsetjmp ( oGuard, 1 ) != 0 )
    {
        pActiveGuard = pOuter;
        return false;
    }
    pActiveGuard = &oGuard;
    pCall ( pContext );
    pActiveGuard = pOuter;
    return true;
}

void ProbeLastFault ( ProbeFault *pFault )
{
    pFault->aFunction[0] = pFault->aImage[0] = pFault->aReason[0] = 0;
    if ( !iFaultSignal ) return;
    const char *pSignal = sigabbrev_np ( iFaultSignal );
    if ( iFaultSignal == SIGABRT && aTerminateType[0] )
        snprintf ( pFault->aReason, sizeof pFault->aReason, "SIGABRT: std::terminate, an exception of type %.180s left the call", aTerminateType );
    else
        snprintf ( pFault->aReason, sizeof pFault->aReason, "SIG%s", pSignal ? pSignal : "?" );
    Dl_info oInfo;
    struct link_map *pMap = nullptr;
    if ( !dladdr1 ( pFaultAddress, &oInfo, reinterpret_cast<void **>( &pMap ), RTLD_DL_LINKMAP ) || !oInfo.dli_fname ) return;
    const char *pName = strrchr ( oInfo.dli_fname, '/' );
    snprintf ( pFault->aImage, sizeof pFault->aImage, "%s", pName ? pName + 1 : oInfo.dli_fname );
    const ElfW(Addr) iOffset = reinterpret_cast<ElfW(Addr)>( pFaultAddress ) - ( pMap ? pMap->l_addr : 0 );
    if ( !FunctionAt ( pMap && pMap->l_name && *pMap->l_name ? pMap->l_name : oInfo.dli_fname, iOffset, pFault->aFunction, sizeof pFault->aFunction ) &&
         oInfo.dli_sname )
        snprintf ( pFault->aFunction, sizeof pFault->aFunction, "%s", oInfo.dli_sname );
}

void ProbeRecordFrees ( ProbeLibrary *, bool bOn )
{
    if ( bOn ) iFrees = 0;
    bRecording = bOn;
}

unsigned int ProbeRecordedFrees ( ProbeFree *aOut, unsigned int nMax, bool *pOrdered )
{
    const unsigned int iKept = iFrees < sizeof aFrees / sizeof aFrees[0] ? iFrees : sizeof aFrees / sizeof aFrees[0];
    for ( unsigned int i = 0; i < iKept && i < nMax; ++i ) aOut[i] = aFrees[i];
    *pOrdered = true;
    return iFrees;
}

// ---------------------------------------------------------------------------
// Allocation hooks, exported from the executable. New goes to malloc, delete
// to free, as the run time's own operators do.

#define PROBE_CALLER __builtin_return_address ( 0 )
#define PROBE_ANY    nullptr

void *operator new   ( size_t n )                         { void *p = malloc ( n ? n : 1 ); if ( !p ) abort ( ); return p; }
void *operator new[] ( size_t n )                         { void *p = malloc ( n ? n : 1 ); if ( !p ) abort ( ); return p; }
void *operator new   ( size_t n, const std::nothrow_t & ) noexcept { return malloc ( n ? n : 1 ); }
void *operator new[] ( size_t n, const std::nothrow_t & ) noexcept { return malloc ( n ? n : 1 ); }

void operator delete   ( void *p ) noexcept                          { Record ( PROBE_ANY, p, 0, false );    __libc_free ( p ); }
void operator delete[] ( void *p ) noexcept                          { Record ( PROBE_ANY, p, 0, false );    __libc_free ( p ); }
void operator delete   ( void *p, size_t n ) noexcept                { Record ( PROBE_ANY, p, n, true );    __libc_free ( p ); }
void operator delete[] ( void *p, size_t n ) noexcept                { Record ( PROBE_ANY, p, n, true );    __libc_free ( p ); }
void operator delete   ( void *p, const std::nothrow_t & ) noexcept  { Record ( PROBE_ANY, p, 0, false );    __libc_free ( p ); }
void operator delete[] ( void *p, const std::nothrow_t & ) noexcept  { Record ( PROBE_ANY, p, 0, false );    __libc_free ( p ); }

extern "C" void free ( void *p )
{
    Record ( PROBE_CALLER, p, 0, false );
    __libc_free ( p );
}
