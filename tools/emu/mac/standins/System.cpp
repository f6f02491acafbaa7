// Stand-in for libSystem.B.dylib in the emulated Mac: the C library, the
// loader's programming interface and its lazy-binding helper, reduced to what
// the probe and the plug-ins built here call, plus the entry points of the
// emulator's traps (Traps.inc). Single-threaded, like everything in the
// emulated process. What is declared here and not really implemented (the
// conversions of snprintf that Numbers.h does not do, among them) ends the
// call with a fault that names it, never with a made-up value.

#include <stddef.h>
#include <sys/mman.h>

#include "Emulated.h"
#include "Math.h"
#include "Numbers.h"
#include "Texts.h"
#include "Traps.h"

// ---------------------------------------------------------------------------
// Trap entry points: the number in eax, then the trap vector; the arguments
// stay where the caller put them.

#define EMULATED_TRAP( number, name ) \
    ".globl _emulated_trap_" #name "\n" \
    ".p2align 4\n" \
    "_emulated_trap_" #name ":\n" \
    "  movl $" #number ", %eax\n" \
    "  int $" STANDIN_STRING ( EMULATED_TRAP_VECTOR ) "\n" \
    "  ret\n"
#define STANDIN_STRING( x ) STANDIN_STRING2 ( x )
#define STANDIN_STRING2( x ) #x

__asm__ ( ".text\n"
#include "Traps.inc"
);
#undef EMULATED_TRAP

// dyld_stub_binder: a lazy stub's helper has pushed the offset of the
// symbol's lazy-bind information and then the address of the image's
// __dyld_private word. The trap binds the lazy pointer and writes the target
// over the offset; dropping the word and returning then jumps to the target
// with the stack and every register as the original call left them.
#if defined ( __x86_64__ )
__asm__ ( ".text\n.globl dyld_stub_binder\n.p2align 4\ndyld_stub_binder:\n"
          "  int $" STANDIN_STRING ( EMULATED_LAZY_BIND_VECTOR ) "\n  addq $8, %rsp\n  ret\n" );
#else
__asm__ ( ".text\n.globl dyld_stub_binder\n.p2align 4\ndyld_stub_binder:\n"
          "  int $" STANDIN_STRING ( EMULATED_LAZY_BIND_VECTOR ) "\n  addl $4, %esp\n  ret\n" );
#endif

typedef __builtin_va_list va_list;
struct __sFILE;
struct Dl_info;

// Everything below that is not in an unnamed namespace is this library's
// interface, under its C names.
extern "C"
{
    void  *memcpy ( void *, const void *, size_t );
    void  *memmove ( void *, const void *, size_t );
    void  *memset ( void *, int, size_t );
    void   bzero ( void *, size_t );
    void   __bzero ( void *, size_t );
    int    memcmp ( const void *, const void *, size_t );
    void  *memchr ( const void *, int, size_t );
    size_t strlen ( const char * );
    char  *strcpy ( char *, const char * );
    int    strcmp ( const char *, const char * );
    int    strncmp ( const char *, const char *, size_t );
    char  *strncpy ( char *, const char *, size_t );
    char  *strcat ( char *, const char * );
    char  *strncat ( char *, const char *, size_t );
    char  *strchr ( const char *, int );
    char  *strrchr ( const char *, int );
    char  *strstr ( const char *, const char * );
    size_t strspn ( const char *, const char * );
    size_t strcspn ( const char *, const char * );
    long   strtol ( const char *, char **, int );
    unsigned long strtoul ( const char *, char **, int );
    int    atoi ( const char * );
    double atof ( const char * );
    int    abs ( int );
    long   labs ( long );
    void   qsort ( void *, size_t, size_t, int ( * ) ( const void *, const void * ) );
    void  *bsearch ( const void *, const void *, size_t, size_t, int ( * ) ( const void *, const void * ) );
    int    isalpha ( int );
    int    isdigit ( int );
    int    isalnum ( int );
    int    isspace ( int );
    int    isupper ( int );
    int    islower ( int );
    int    isxdigit ( int );
    int    ispunct ( int );
    int    isprint ( int );
    int    toupper ( int );
    int    tolower ( int );
    int    puts ( const char * );
    int    putchar ( int );
    void  *malloc ( size_t );
    void   free ( void * );
    int    vsnprintf ( char *, size_t, const char *, va_list );
    int    snprintf ( char *, size_t, const char *, ... );
    double strtod ( const char *, char ** );
    extern __sFILE *__stdoutp, *__stderrp;
    int    fflush ( __sFILE * );
    int    fputs ( const char *, __sFILE * );
    int    fputc ( int, __sFILE * );
    size_t fwrite ( const void *, size_t, size_t, __sFILE * );
    __sFILE *fopen ( const char *, const char * );
    int    setvbuf ( __sFILE *, char *, int, size_t );
    size_t fread ( void *, size_t, size_t, __sFILE * );
    int    fclose ( __sFILE * );
    [[noreturn]] void abort ( );
    [[noreturn]] void exit ( int );
    [[noreturn]] void _Exit ( int );
    [[noreturn]] void __stack_chk_fail ( );
    extern unsigned long __stack_chk_guard;
    int    __cxa_atexit ( void ( * ) ( void * ), void *, const void * );
    void   __cxa_finalize ( const void * );
    void  *dlopen ( const char *, int );
    void  *dlsym ( void *, const char * );
    int    dlclose ( void * );
    char  *dlerror ( );
    int    dladdr ( const void *, Dl_info * );
    void  *mmap ( void *, size_t, int, int, int, long long );
    int    mprotect ( void *, size_t, int );
    int    getpagesize ( );
}

// ---------------------------------------------------------------------------
// Guards: emulated_guard_enter saves what a setjmp does, then continues in
// emulated_guard_push with its argument where the caller put it.

#if defined ( __x86_64__ )
__asm__ ( ".text\n.globl _emulated_guard_enter\n.p2align 4\n_emulated_guard_enter:\n"
          "  movq %rbx, 0(%rdi)\n  movq %rbp, 8(%rdi)\n  movq %r12, 16(%rdi)\n  movq %r13, 24(%rdi)\n"
          "  movq %r14, 32(%rdi)\n  movq %r15, 40(%rdi)\n  leaq 8(%rsp), %rax\n  movq %rax, 48(%rdi)\n"
          "  movq (%rsp), %rax\n  movq %rax, 56(%rdi)\n  jmp _emulated_guard_push\n" );
#else
__asm__ ( ".text\n.globl _emulated_guard_enter\n.p2align 4\n_emulated_guard_enter:\n"
          "  movl 4(%esp), %eax\n  movl %ebx, 0(%eax)\n  movl %ebp, 4(%eax)\n  movl %esi, 8(%eax)\n"
          "  movl %edi, 12(%eax)\n  leal 4(%esp), %ecx\n  movl %ecx, 16(%eax)\n  movl (%esp), %ecx\n"
          "  movl %ecx, 20(%eax)\n  jmp _emulated_guard_push\n" );
#endif

EmulatedGuard *emulated_guard_current;

extern "C" __attribute__((visibility("hidden"), used)) int emulated_guard_push ( EmulatedGuard *pGuard )
{
    pGuard->pOuter = emulated_guard_current;
    emulated_guard_current = pGuard;
    return 0;
}

void emulated_guard_leave ( EmulatedGuard *pGuard )
{
    if ( emulated_guard_current != pGuard ) emulated_trap_fault ( "emulated_guard_leave of a guard that is not the innermost" );
    emulated_guard_current = pGuard->pOuter;
}

// ---------------------------------------------------------------------------
// Memory and texts. Written as plain loops; the build keeps the compiler from
// turning them back into calls of themselves (-ffreestanding).

void *memcpy ( void *pTo, const void *pFrom, size_t n )
{
    unsigned char *d = static_cast<unsigned char *>( pTo );
    const unsigned char *s = static_cast<const unsigned char *>( pFrom );
    for ( size_t i = 0; i < n; ++i ) d[i] = s[i];
    return pTo;
}

void *memmove ( void *pTo, const void *pFrom, size_t n )
{
    unsigned char *d = static_cast<unsigned char *>( pTo );
    const unsigned char *s = static_cast<const unsigned char *>( pFrom );
    if ( d < s ) for ( size_t i = 0; i < n; ++i ) d[i] = s[i];
    else         for ( size_t i = n; i > 0; --i ) d[i - 1] = s[i - 1];
    return pTo;
}

void *memset ( void *pTo, int iByte, size_t n )
{
    unsigned char *d = static_cast<unsigned char *>( pTo );
    for ( size_t i = 0; i < n; ++i ) d[i] = static_cast<unsigned char>( iByte );
    return pTo;
}

void bzero ( void *pTo, size_t n ) { memset ( pTo, 0, n ); }
void __bzero ( void *pTo, size_t n ) { memset ( pTo, 0, n ); }

int memcmp ( const void *pA, const void *pB, size_t n )
{
    const unsigned char *a = static_cast<const unsigned char *>( pA ), *b = static_cast<const unsigned char *>( pB );
    for ( size_t i = 0; i < n; ++i ) if ( a[i] != b[i] ) return a[i] < b[i] ? -1 : 1;
    return 0;
}

void *memchr ( const void *p, int iByte, size_t n )
{
    const unsigned char *q = static_cast<const unsigned char *>( p );
    for ( size_t i = 0; i < n; ++i ) if ( q[i] == static_cast<unsigned char>( iByte ) ) return const_cast<unsigned char *>( q + i );
    return nullptr;
}

size_t strlen ( const char *p )
{
    size_t n = 0;
    while ( p[n] ) ++n;
    return n;
}

char *strcpy ( char *pTo, const char *pFrom )
{
    size_t i = 0;
    do pTo[i] = pFrom[i]; while ( pFrom[i++] );
    return pTo;
}

int strcmp ( const char *a, const char *b )
{
    while ( *a && *a == *b ) { ++a; ++b; }
    return static_cast<unsigned char>( *a ) - static_cast<unsigned char>( *b );
}

// The rest of the text, number-text, sorting and character-class functions,
// as Texts.h computes them.

int strncmp ( const char *a, const char *b, size_t n ) { return standin_texts::Strncmp ( a, b, n ); }
char *strncpy ( char *pTo, const char *pFrom, size_t n ) { return standin_texts::Strncpy ( pTo, pFrom, n ); }
char *strcat ( char *pTo, const char *pFrom ) { return standin_texts::Strcat ( pTo, pFrom ); }
char *strncat ( char *pTo, const char *pFrom, size_t n ) { return standin_texts::Strncat ( pTo, pFrom, n ); }
char *strchr ( const char *p, int c ) { return standin_texts::Strchr ( p, c ); }
char *strrchr ( const char *p, int c ) { return standin_texts::Strrchr ( p, c ); }
char *strstr ( const char *p, const char *pPart ) { return standin_texts::Strstr ( p, pPart ); }
size_t strspn ( const char *p, const char *pSet ) { return standin_texts::Span ( p, pSet, true ); }
size_t strcspn ( const char *p, const char *pSet ) { return standin_texts::Span ( p, pSet, false ); }
long strtol ( const char *p, char **pEnd, int iBase ) { return standin_texts::Strtol ( p, pEnd, iBase ); }
unsigned long strtoul ( const char *p, char **pEnd, int iBase ) { return standin_texts::Strtoul ( p, pEnd, iBase ); }
int atoi ( const char *p ) { return standin_texts::Atoi ( p ); }
double atof ( const char *p ) { return standin_numbers::Strtod ( p, nullptr ); }
int abs ( int i ) { return i < 0 ? -i : i; }
long labs ( long i ) { return i < 0 ? -i : i; }
void qsort ( void *p, size_t n, size_t nSize, int ( *pCompare ) ( const void *, const void * ) )
{
    standin_texts::Qsort ( p, n, nSize, pCompare );
}
void *bsearch ( const void *pKey, const void *p, size_t n, size_t nSize, int ( *pCompare ) ( const void *, const void * ) )
{
    return standin_texts::Bsearch ( pKey, p, n, nSize, pCompare );
}
int isalpha ( int c ) { return standin_texts::Is ( c, standin_texts::kAlpha ); }
int isdigit ( int c ) { return standin_texts::Is ( c, standin_texts::kDigit ); }
int isalnum ( int c ) { return standin_texts::Is ( c, standin_texts::kAlpha | standin_texts::kDigit ); }
int isspace ( int c ) { return standin_texts::Is ( c, standin_texts::kSpace ); }
int isupper ( int c ) { return standin_texts::Is ( c, standin_texts::kUpper ); }
int islower ( int c ) { return standin_texts::Is ( c, standin_texts::kLower ); }
int isxdigit ( int c ) { return standin_texts::Is ( c, standin_texts::kHex ); }
int ispunct ( int c ) { return standin_texts::Is ( c, standin_texts::kPunct ); }
int isprint ( int c ) { return standin_texts::Is ( c, standin_texts::kPrint ); }
int toupper ( int c ) { return standin_texts::ToUpper ( c ); }
int tolower ( int c ) { return standin_texts::ToLower ( c ); }

// ---------------------------------------------------------------------------
// The heap: blocks carved from the emulator's zero-fill heap area (Traps.h)
// and never reused, each behind a header that says whether it is live, so
// that a release of anything else, or a second release, is a fault and not
// a corrupted heap.
// Fresh blocks are filled with 0xcd, so that a missed store shows.

namespace
{
    const size_t   kHeapSize  = EMULATED_HEAP_SIZE;
    const unsigned kLive      = 0x4c495645u;    // "LIVE"
    const unsigned kReleased  = 0x46524545u;    // "FREE"
    struct alignas ( 16 ) Block { unsigned iState; size_t iSize; };
#ifdef __LP64__
    unsigned char *const aHeap = reinterpret_cast<unsigned char *>( EMULATED_HEAP_64 );
#else
    unsigned char *const aHeap = reinterpret_cast<unsigned char *>( EMULATED_HEAP_32 );
#endif
    size_t iHeapUsed;
    EmulatedFreeObserver pFreeObserver;
}

void *malloc ( size_t n )
{
    const size_t iNeed = sizeof ( Block ) + ( ( n + 15 ) & ~static_cast<size_t>( 15 ) );
    if ( iNeed > kHeapSize - iHeapUsed ) return nullptr;
    Block *b = reinterpret_cast<Block *>( aHeap + iHeapUsed );
    iHeapUsed += iNeed;
    b->iState = kLive;
    b->iSize = n;
    memset ( b + 1, 0xcd, n );
    return b + 1;
}

void emulated_observe_frees ( EmulatedFreeObserver pObserver ) { pFreeObserver = pObserver; }

void emulated_note_free ( const void *pBlock, size_t iSize, bool bSizeKnown, const void *pCaller )
{
    if ( pFreeObserver && pBlock ) pFreeObserver ( pBlock, iSize, bSizeKnown, pCaller );
}

void free ( void *p )
{
    if ( !p ) return;
    emulated_note_free ( p, 0, false, __builtin_return_address ( 0 ) );
    unsigned char *q = static_cast<unsigned char *>( p );
    Block *b = reinterpret_cast<Block *>( q ) - 1;
    if ( q < aHeap + sizeof ( Block ) || q >= aHeap + iHeapUsed || ( b->iState != kLive && b->iState != kReleased ) )
        emulated_trap_fault ( "free of a block that malloc did not return" );
    if ( b->iState == kReleased ) emulated_trap_fault ( "free of a block a second time" );
    b->iState = kReleased;
}

// ---------------------------------------------------------------------------
// Formatted printing and the number parse: Numbers.h, which the differential
// test compiles natively too. What it does not do ends the call with a fault
// that names it.

int vsnprintf ( char *pOut, size_t n, const char *pFormat, va_list args )
{
    static char aReason [ 96 ];
    const int i = standin_numbers::Format ( pOut, n, pFormat, args, aReason );
    if ( i < 0 ) emulated_trap_fault ( aReason );
    return i;
}

int snprintf ( char *pOut, size_t n, const char *pFormat, ... )
{
    va_list args;
    __builtin_va_start ( args, pFormat );
    const int i = vsnprintf ( pOut, n, pFormat, args );
    __builtin_va_end ( args );
    return i;
}

double strtod ( const char *pText, char **pEnd ) { return standin_numbers::Strtod ( pText, pEnd ); }

// ---------------------------------------------------------------------------
// Standard output and error, and the files the program opens for writing
// (fopen): a buffer each, written out by fflush, when
// full, at exit (standard output and error only), and after every write for a
// stream that setvbuf made unbuffered. What changes as the program prints (the buffer and its count)
// comes from the heap on first use, as a Mac's buffers do: printing is then
// no write into libSystem's own data. Files of the build machine open for
// reading only (fopen "r" or "rb"), unbuffered: fread reads through the
// emulator; writing to such a stream fails, as to a file opened read-only.

namespace
{
    const size_t kBufferSize = 4096;
    struct Buffered { size_t iUsed; unsigned char aBytes [ kBufferSize ]; };
}

struct __sFILE
{
    int       iFile;
    Buffered *pBuffered;
    bool      bReading;
    bool      bUnbuffered;
};

namespace
{
    __sFILE oStdout { 1, nullptr, false, false }, oStderr { 2, nullptr, false, false };
}

// Reading ("r" or "rb") or writing ("w" or "wb"): any other mode is a
// fault that names it, never a file emptied that the caller meant to read or
// append to.
__sFILE *fopen ( const char *pPath, const char *pMode )
{
    const bool bRead = strcmp ( pMode, "r" ) == 0 || strcmp ( pMode, "rb" ) == 0;
    if ( !bRead && strcmp ( pMode, "w" ) != 0 && strcmp ( pMode, "wb" ) != 0 )
        emulated_trap_fault ( "fopen: the stand-in opens files for reading (mode \"r\" or \"rb\") or writing (\"w\" or \"wb\") only" );
    const int iFile = bRead ? emulated_trap_open ( pPath ) : emulated_trap_create ( pPath );
    if ( iFile < 0 ) return nullptr;
    __sFILE *f = static_cast<__sFILE *>( malloc ( sizeof ( __sFILE ) ) );
    if ( !f ) { emulated_trap_close ( iFile ); return nullptr; }
    *f = __sFILE { iFile, nullptr, bRead, false };
    return f;
}

size_t fread ( void *p, size_t iSize, size_t n, __sFILE *f )
{
    if ( !f->bReading || !iSize ) return 0;
    unsigned char *q = static_cast<unsigned char *>( p );
    size_t iWanted = iSize * n, iGot = 0;
    while ( iGot < iWanted )
    {
        const long iRead = emulated_trap_read ( f->iFile, q + iGot, iWanted - iGot );
        if ( iRead <= 0 ) break;
        iGot += static_cast<size_t>( iRead );
    }
    return iGot / iSize;
}

int fclose ( __sFILE *f )
{
    if ( !f->bReading ) { fflush ( f ); return 0; }
    const int iStatus = emulated_trap_close ( f->iFile );
    free ( f );
    return iStatus == 0 ? 0 : -1;
}

__sFILE *__stdoutp = &oStdout;
__sFILE *__stderrp = &oStderr;

int fflush ( __sFILE *f )
{
    if ( !f ) { fflush ( &oStdout ); fflush ( &oStderr ); return 0; }
    Buffered *b = f->pBuffered;
    if ( b && b->iUsed ) emulated_trap_write ( f->iFile, b->aBytes, b->iUsed );
    if ( b ) b->iUsed = 0;
    return 0;
}

namespace
{
    void Append ( __sFILE *f, const unsigned char *p, size_t n )
    {
        if ( !f->pBuffered )
        {
            Buffered *pNew = static_cast<Buffered *>( malloc ( sizeof ( Buffered ) ) );
            if ( !pNew ) emulated_trap_fault ( "no heap left for an output buffer" );
            pNew->iUsed = 0;
            f->pBuffered = pNew;
        }
        Buffered *b = f->pBuffered;
        for ( size_t i = 0; i < n; ++i )
        {
            if ( b->iUsed == kBufferSize ) fflush ( f );
            b->aBytes[b->iUsed++] = p[i];
        }
        if ( f->bUnbuffered ) fflush ( f );
    }
}

// Only the mode matters: the buffer stays the stream's own.
int setvbuf ( __sFILE *f, char *, int iMode, size_t )
{
    const int kUnbuffered = 2;
    fflush ( f );
    f->bUnbuffered = iMode == kUnbuffered;
    return 0;
}

int fputc ( int c, __sFILE *f )
{
    if ( f->bReading ) return -1;
    const unsigned char b = static_cast<unsigned char>( c );
    Append ( f, &b, 1 );
    return b;
}

int fputs ( const char *p, __sFILE *f )
{
    if ( f->bReading ) return -1;
    Append ( f, reinterpret_cast<const unsigned char *>( p ), strlen ( p ) );
    return 0;
}

size_t fwrite ( const void *p, size_t iSize, size_t n, __sFILE *f )
{
    if ( f->bReading ) return 0;
    Append ( f, static_cast<const unsigned char *>( p ), iSize * n );
    return n;
}

int puts ( const char *p ) { return fputs ( p, __stdoutp ) < 0 || fputc ( '\n', __stdoutp ) < 0 ? -1 : '\n'; }
int putchar ( int c ) { return fputc ( c, __stdoutp ); }

// ---------------------------------------------------------------------------
// Process end and exit handlers.

// The process ends at once: nothing is flushed, no handler runs.
[[noreturn]] void _Exit ( int iStatus ) { emulated_trap_exit ( iStatus ); }

[[noreturn]] void abort ( ) { emulated_trap_fault ( "abort was called" ); }

[[noreturn]] void __stack_chk_fail ( ) { emulated_trap_fault ( "the stack protector tripped" ); }
unsigned long __stack_chk_guard = 0x5a17e1d0u;

// The process ends at once with its status: standard output is flushed, the
// exit handlers do not run.
[[noreturn]] void exit ( int iStatus )
{
    fflush ( nullptr );
    emulated_trap_exit ( iStatus );
}

namespace
{
    struct ExitHandler { void ( *pFunction ) ( void * ); void *pArgument; const void *pOwner; };
    ExitHandler  aExitHandlers [ 256 ];
    unsigned int iExitHandlers;
}

int __cxa_atexit ( void ( *pFunction ) ( void * ), void *pArgument, const void *pOwner )
{
    if ( iExitHandlers == sizeof aExitHandlers / sizeof aExitHandlers[0] ) return -1;
    aExitHandlers[iExitHandlers++] = ExitHandler { pFunction, pArgument, pOwner };
    return 0;
}

// Runs, last registered first, the handlers owned by pOwner (all of them for
// null) and forgets them; handlers registered meanwhile run too.
void __cxa_finalize ( const void *pOwner )
{
    for ( unsigned int i = iExitHandlers; i > 0; --i )
    {
        ExitHandler &h = aExitHandlers[i - 1];
        if ( !h.pFunction || ( pOwner && h.pOwner != pOwner ) ) continue;
        void ( *pFunction ) ( void * ) = h.pFunction;
        h.pFunction = nullptr;
        const unsigned int iBefore = iExitHandlers;
        pFunction ( h.pArgument );
        if ( iExitHandlers > iBefore ) i = iExitHandlers + 1;
    }
    while ( iExitHandlers && !aExitHandlers[iExitHandlers - 1].pFunction ) --iExitHandlers;
}

// ---------------------------------------------------------------------------
// The loader's interface. A handle is the image's header; an image stays
// mapped until dlclose has been called as often as dlopen.

namespace
{
    struct Open { const void *pHeader; unsigned int iCount; };
    Open         aOpen [ 64 ];
    char         aError [ 1024 ];
    bool         bError;

    Open *Find ( const void *pHeader )
    {
        for ( Open &o : aOpen ) if ( o.iCount && o.pHeader == pHeader ) return &o;
        return nullptr;
    }

    void *Fail ( const char *pReason )
    {
        snprintf ( aError, sizeof aError, "%s", pReason );
        bError = true;
        return nullptr;
    }
}

void *dlopen ( const char *pPath, int )
{
    if ( !pPath ) return Fail ( "dlopen of the main program has no stand-in" );
    char aReason [ sizeof aError ];
    const void *pHeader = emulated_trap_load ( pPath, aReason, sizeof aReason );
    if ( !pHeader ) return Fail ( aReason );
    if ( Open *o = Find ( pHeader ) ) { ++o->iCount; return const_cast<void *>( pHeader ); }
    Open *pFree = nullptr;
    for ( Open &o : aOpen ) if ( !o.iCount ) { pFree = &o; break; }
    if ( !pFree ) return Fail ( "too many open images" );
    *pFree = Open { pHeader, 1 };
    for ( unsigned int i = 0; void *f = emulated_trap_initialiser ( pHeader, i ); ++i )
        reinterpret_cast<void ( * ) ( )>( f ) ( );
    return const_cast<void *>( pHeader );
}

void *dlsym ( void *pHandle, const char *pName )
{
    if ( !Find ( pHandle ) ) return Fail ( "dlsym: not a handle of dlopen" );
    void *p = emulated_trap_symbol ( pHandle, pName );
    if ( !p ) return Fail ( "dlsym: symbol not found" );
    return p;
}

int dlclose ( void *pHandle )
{
    Open *o = Find ( pHandle );
    if ( !o ) { Fail ( "dlclose: not a handle of dlopen" ); return -1; }
    if ( --o->iCount ) return 0;
    __cxa_finalize ( pHandle );
    for ( unsigned int i = 0; void *f = emulated_trap_terminator ( pHandle, i ); ++i )
        reinterpret_cast<void ( * ) ( )>( f ) ( );
    if ( !emulated_trap_unload ( pHandle ) ) { Fail ( "dlclose: the image could not be unmapped" ); return -1; }
    return 0;
}

char *dlerror ( )
{
    if ( !bError ) return nullptr;
    bError = false;
    return aError;
}

struct Dl_info { const char *dli_fname; void *dli_fbase; const char *dli_sname; void *dli_saddr; };

// Only the image is found: dli_fbase, the header of the image holding
// pAddress. The names and the nearest symbol are left null.
int dladdr ( const void *pAddress, Dl_info *pInfo )
{
    const void *pHeader = emulated_trap_image_of ( pAddress );
    pInfo->dli_fname = nullptr;
    pInfo->dli_fbase = const_cast<void *>( pHeader );
    pInfo->dli_sname = nullptr;
    pInfo->dli_saddr = nullptr;
    return pHeader ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Memory mappings: anonymous private memory at an address the emulator
// chooses in its mapping area (Traps.h), and its protection. What a Mac maps
// and the stand-in does not (a file, shared memory, an address the caller
// asks for) ends the call with a fault that names it. What a Mac refuses
// fails as there, with MAP_FAILED or -1, but sets no errno: the stand-in has
// none. The page size is the one of x86 Macs.

namespace
{
    const size_t kPage        = 4096;
    const int    kProtections = PROT_READ | PROT_WRITE | PROT_EXEC;

    size_t WholePages ( size_t n ) { return ( n + kPage - 1 ) / kPage * kPage; }
}

int getpagesize ( ) { return static_cast<int>( kPage ); }

void *mmap ( void *pAddress, size_t n, int iProtection, int iFlags, int iDescriptor, long long iOffset )
{
    if ( pAddress || iFlags != ( MAP_PRIVATE | MAP_ANON ) || iDescriptor != -1 )
        emulated_trap_fault ( "mmap: the stand-in maps only anonymous private memory at an address of its choice" );
    if ( n == 0 || n > ~static_cast<size_t>( 0 ) - kPage || iOffset != 0 || ( iProtection & ~kProtections ) ) return MAP_FAILED;
    void *p = emulated_trap_map ( WholePages ( n ), iProtection );
    return p ? p : MAP_FAILED;
}

int mprotect ( void *pAddress, size_t n, int iProtection )
{
    if ( reinterpret_cast<size_t>( pAddress ) % kPage || n > ~static_cast<size_t>( 0 ) - kPage || ( iProtection & ~kProtections ) ) return -1;
    return emulated_trap_protect ( pAddress, WholePages ( n ), iProtection );
}

// ---------------------------------------------------------------------------
// The math functions: Math.h, which the differential test compiles natively
// too, exported under the C names of its table (MathFunctions.inc).

#define STANDIN_MATH_D1( name, impl ) double name ( double x ) { return standin_math::impl ( x ); }
#define STANDIN_MATH_D2( name, impl ) double name ( double x, double y ) { return standin_math::impl ( x, y ); }
#define STANDIN_MATH_F1( name, impl ) float name ( float x ) { return standin_math::impl ( x ); }
#define STANDIN_MATH_F2( name, impl ) float name ( float x, float y ) { return standin_math::impl ( x, y ); }
#define STANDIN_MATH( name, impl, form, bound, family ) STANDIN_MATH_##form ( name, impl )
extern "C"
{
#include "MathFunctions.inc"
}
#undef STANDIN_MATH

// ---------------------------------------------------------------------------
// The compiler's helpers for dividing 64-bit integers, which clang calls on
// i386 (libSystem exports them on both architectures).

#include "../../../../build/runtime/Int64Division.h"

extern "C"
{
    long long          __divdi3  ( long long n, long long d );
    long long          __moddi3  ( long long n, long long d );
    unsigned long long __udivdi3 ( unsigned long long n, unsigned long long d );
    unsigned long long __umoddi3 ( unsigned long long n, unsigned long long d );
}

long long __divdi3 ( long long n, long long d )
{
    long long iRemainder;
    return LerpworkInt64::DivideSigned ( n, d, &iRemainder );
}

long long __moddi3 ( long long n, long long d )
{
    long long iRemainder;
    LerpworkInt64::DivideSigned ( n, d, &iRemainder );
    return iRemainder;
}

unsigned long long __udivdi3 ( unsigned long long n, unsigned long long d )
{
    unsigned long long iRemainder;
    return LerpworkInt64::DivideUnsigned ( n, d, &iRemainder );
}

unsigned long long __umoddi3 ( unsigned long long n, unsigned long long d )
{
    unsigned long long iRemainder;
    LerpworkInt64::DivideUnsigned ( n, d, &iRemainder );
    return iRemainder;
}
