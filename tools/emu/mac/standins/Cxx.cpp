// Stand-in for libstdc++.6.dylib in the emulated Mac: operator new and
// delete on the stand-in heap of System.cpp, and the C++ ABI's run time as a
// Mac's libstdc++ (libc++abi on later systems) provides it: the type records
// of the ABI's type-information classes and of the fundamental types,
// dynamic_cast, the guards of function-local statics, and exceptions
// (allocation, throw, catch, rethrow and the personality routine that reads
// each function's call-site table, on the unwinder of Gcc.cpp).
//
// Single-threaded, like the emulated process. What it does not model ends
// the call with a fault naming it; see the emulated Mac's README for the
// list. An exception that nothing catches ends the call with a fault that
// names its type, where a Mac's std::terminate would end the process.

#include <stddef.h>

#include "DwarfRead.h"
#include "Emulated.h"
#include "Unwind.h"

using DwarfRead::Byte;

extern "C"
{
    void *malloc   ( size_t n );
    void  free     ( void *p );
    void *memset   ( void *p, int c, size_t n );
    int   strcmp   ( const char *a, const char *b );
    int   snprintf ( char *p, size_t n, const char *pFormat, ... );
}

namespace
{
    // A throwing operator new has no exception to throw here: running out of
    // the emulated heap is the emulator's failure, not the caller's.
    void *Allocate ( size_t n )
    {
        void *p = malloc ( n ? n : 1 );
        if ( !p ) emulated_trap_fault ( "operator new: the emulated heap is exhausted" );
        return p;
    }

    // Not a tail call: free must see this library as its caller, or the
    // release would count twice, once as the caller's own.
    __attribute__((disable_tail_calls, noinline)) void Release ( void *p, size_t n, bool bSizeKnown )
    {
        emulated_note_free ( p, n, bSizeKnown, nullptr );
        free ( p );
    }
}

void *operator new   ( size_t n )                                  { return Allocate ( n ); }
void *operator new[] ( size_t n )                                  { return Allocate ( n ); }

void operator delete   ( void *p ) noexcept                         { Release ( p, 0, false ); }
void operator delete[] ( void *p ) noexcept                         { Release ( p, 0, false ); }
void operator delete   ( void *p, size_t n ) noexcept               { Release ( p, n, true ); }
void operator delete[] ( void *p, size_t n ) noexcept               { Release ( p, n, true ); }

// ---------------------------------------------------------------------------
// Type records. A record's first word points two words into the table of
// its kind; the kind is told by that address, as the tables' slots (the
// type-information classes' virtual functions) are never called here.

namespace
{
    struct TypeInfo        { const void *pTable; const char *pName; };
    struct SiTypeInfo      : TypeInfo { const TypeInfo *pBase; };
    struct BaseInfo        { const TypeInfo *pType; long iOffsetFlags; };
    struct VmiTypeInfo     : TypeInfo { unsigned int iFlags, iBaseCount; BaseInfo aBases [ 1 ]; };
    struct PointerTypeInfo : TypeInfo { unsigned int iFlags; const TypeInfo *pPointee; };

    enum { kBaseVirtual = 1, kBasePublic = 2, kBaseOffsetShift = 8 };
}

#define CXX_TYPE_TABLES( X ) \
    X ( class_table,       "__ZTVN10__cxxabiv117__class_type_infoE" ) \
    X ( si_class_table,    "__ZTVN10__cxxabiv120__si_class_type_infoE" ) \
    X ( vmi_class_table,   "__ZTVN10__cxxabiv121__vmi_class_type_infoE" ) \
    X ( fundamental_table, "__ZTVN10__cxxabiv123__fundamental_type_infoE" ) \
    X ( pointer_table,     "__ZTVN10__cxxabiv119__pointer_type_infoE" )

#define CXX_DECLARE_TABLE( name, symbol ) \
    extern "C" const void *const name [ 16 ] __asm__ ( symbol ); \
    const void *const name [ 16 ] = { };
CXX_TYPE_TABLES ( CXX_DECLARE_TABLE )

// The fundamental types' records, as the run time defines them: mangled
// name, record symbol, the type's name in C++.
#define CXX_FUNDAMENTAL_TYPES( X ) \
    X ( int_type,       "i", "__ZTIi", "int" ) \
    X ( unsigned_type,  "j", "__ZTIj", "unsigned int" ) \
    X ( long_type,      "l", "__ZTIl", "long" ) \
    X ( ulong_type,     "m", "__ZTIm", "unsigned long" ) \
    X ( llong_type,     "x", "__ZTIx", "long long" ) \
    X ( ullong_type,    "y", "__ZTIy", "unsigned long long" ) \
    X ( float_type,     "f", "__ZTIf", "float" ) \
    X ( double_type,    "d", "__ZTId", "double" ) \
    X ( bool_type,      "b", "__ZTIb", "bool" ) \
    X ( char_type,      "c", "__ZTIc", "char" )

#define CXX_DECLARE_FUNDAMENTAL( name, mangled, symbol, text ) \
    extern "C" const TypeInfo name __asm__ ( symbol ); \
    const TypeInfo name = { fundamental_table + 2, mangled };
CXX_FUNDAMENTAL_TYPES ( CXX_DECLARE_FUNDAMENTAL )

// Text thrown as a literal: const char * and char *.
extern "C" const PointerTypeInfo const_char_pointer_type __asm__ ( "__ZTIPKc" );
extern "C" const PointerTypeInfo char_pointer_type __asm__ ( "__ZTIPc" );
const PointerTypeInfo const_char_pointer_type = { { pointer_table + 2, "PKc" }, 1, &char_type };
const PointerTypeInfo char_pointer_type       = { { pointer_table + 2, "Pc" }, 0, &char_type };

namespace
{
    enum TypeKind { kOtherType, kClass, kSingleBase, kManyBases, kPointer };

    TypeKind KindOf ( const TypeInfo *t )
    {
        if ( t->pTable == class_table + 2 )     return kClass;
        if ( t->pTable == si_class_table + 2 )  return kSingleBase;
        if ( t->pTable == vmi_class_table + 2 ) return kManyBases;
        if ( t->pTable == pointer_table + 2 )   return kPointer;
        return kOtherType;
    }

    bool IsClass ( const TypeInfo *t ) { const TypeKind k = KindOf ( t ); return k == kClass || k == kSingleBase || k == kManyBases; }

    // Two records of one type: the same record, or records of two images
    // with the same name.
    bool SameType ( const TypeInfo *a, const TypeInfo *b )
    {
        return a == b || strcmp ( a->pName, b->pName ) == 0;
    }

    // Calls f ( type, address, reached publicly ) for the object of type t
    // at p and for each of its base-class subobjects, depth first.
    template <typename F> void VisitSubobjects ( const TypeInfo *t, const char *p, bool bPublic, F &f )
    {
        f ( t, p, bPublic );
        const TypeKind k = KindOf ( t );
        if ( k == kSingleBase )
            VisitSubobjects ( static_cast<const SiTypeInfo *>( t )->pBase, p, bPublic, f );
        else if ( k == kManyBases )
        {
            const VmiTypeInfo *v = static_cast<const VmiTypeInfo *>( t );
            for ( unsigned int i = 0; i < v->iBaseCount; ++i )
            {
                const long iFlags = v->aBases[i].iOffsetFlags & 0xff;
                const long iOffset = v->aBases[i].iOffsetFlags >> kBaseOffsetShift;
                // A virtual base's offset is in the table of the object
                // that holds it, at iOffset.
                const char *q = ( iFlags & kBaseVirtual )
                    ? p + *reinterpret_cast<const long *>( *reinterpret_cast<const char *const *>( p ) + iOffset )
                    : p + iOffset;
                VisitSubobjects ( v->aBases[i].pType, q, bPublic && ( iFlags & kBasePublic ), f );
            }
        }
    }

    // The subobjects of one type in an object: how many distinct ones, the
    // first, and whether it is reached by a public path.
    struct Found
    {
        const TypeInfo *pWanted;
        const char     *pFirst;
        unsigned int    iDistinct;
        bool            bPublic;
        void operator() ( const TypeInfo *t, const char *p, bool bPublic )
        {
            if ( !SameType ( t, pWanted ) ) return;
            if ( iDistinct == 0 || p != pFirst ) { if ( iDistinct == 0 ) pFirst = p; ++iDistinct; }
            if ( p == pFirst && bPublic ) this->bPublic = true;
        }
    };

    Found FindSubobjects ( const TypeInfo *t, const char *p, const TypeInfo *pWanted )
    {
        Found f = { pWanted, nullptr, 0, false };
        VisitSubobjects ( t, p, true, f );
        return f;
    }

    // The unique, public base of type pWanted of the object of type t at p,
    // or null.
    const char *PublicBase ( const TypeInfo *t, const char *p, const TypeInfo *pWanted )
    {
        const Found f = FindSubobjects ( t, p, pWanted );
        return f.iDistinct == 1 && f.bPublic ? f.pFirst : nullptr;
    }

    // Whether the object of type t at p has the subobject (pType, pAt),
    // reached publicly.
    bool HasPublicSubobject ( const TypeInfo *t, const char *p, const TypeInfo *pType, const char *pAt )
    {
        struct Match
        {
            const TypeInfo *pType; const char *pAt; bool bFound;
            void operator() ( const TypeInfo *u, const char *q, bool bPublic ) { if ( q == pAt && bPublic && SameType ( u, pType ) ) bFound = true; }
        } m = { pType, pAt, false };
        VisitSubobjects ( t, p, true, m );
        return m.bFound;
    }
}

// dynamic_cast of the subobject pSub of static type pSource to pTarget (the
// compiler's hint, iHint, is not needed by a full search): a downcast to the
// one pTarget object that holds pSub as a public base, else a cross-cast to
// the unique public pTarget base of the whole object when pSub is a public
// base of it; null otherwise.
extern "C" void *__dynamic_cast ( const void *pSub, const TypeInfo *pSource, const TypeInfo *pTarget, long )
{
    const char *const *pTable = *static_cast<const char *const *const *>( pSub );
    const long iToTop = reinterpret_cast<const long *>( pTable )[-2];
    const TypeInfo *pWholeType = reinterpret_cast<const TypeInfo *const *>( pTable )[-1];
    const char *pWhole = static_cast<const char *>( pSub ) + iToTop;

    struct Downcast
    {
        const TypeInfo *pTarget, *pSource; const char *pSub, *pResult; unsigned int iCount;
        void operator() ( const TypeInfo *t, const char *p, bool bPublic )
        {
            if ( !bPublic || !SameType ( t, pTarget ) || p == pResult ) return;
            if ( HasPublicSubobject ( t, p, pSource, pSub ) ) { pResult = p; ++iCount; }
        }
    } d = { pTarget, pSource, static_cast<const char *>( pSub ), nullptr, 0 };
    VisitSubobjects ( pWholeType, pWhole, true, d );
    if ( d.iCount == 1 ) return const_cast<char *>( d.pResult );
    if ( d.iCount > 1 ) return nullptr;
    if ( !HasPublicSubobject ( pWholeType, pWhole, pSource, static_cast<const char *>( pSub ) ) ) return nullptr;
    return const_cast<char *>( PublicBase ( pWholeType, pWhole, pTarget ) );
}

// A failed dynamic_cast of a reference and typeid of a null pointer throw
// std::bad_cast and std::bad_typeid on a Mac; the stand-in has no standard
// library classes to throw, so it ends the call naming what happened.
extern "C" [[noreturn]] void __cxa_bad_cast ( )
{
    emulated_trap_fault ( "__cxa_bad_cast: a dynamic_cast of a reference failed (std::bad_cast, which the stand-in does not throw)" );
}

extern "C" [[noreturn]] void __cxa_bad_typeid ( )
{
    emulated_trap_fault ( "__cxa_bad_typeid: typeid of a null pointer (std::bad_typeid, which the stand-in does not throw)" );
}

// ---------------------------------------------------------------------------
// Guards of function-local statics: the first byte is set once the object is
// made, the second while its initialiser runs. With one thread, finding the
// second set means the initialiser reached its own object again, which on a
// Mac waits for itself for ever (or is refused with an exception).

extern "C" int __cxa_guard_acquire ( unsigned long long *pGuard )
{
    Byte *b = reinterpret_cast<Byte *>( pGuard );
    if ( b[0] ) return 0;
    if ( b[1] ) emulated_trap_fault ( "__cxa_guard_acquire: a function-local static's initialiser reached the same static again" );
    b[1] = 1;
    return 1;
}

extern "C" void __cxa_guard_release ( unsigned long long *pGuard )
{
    Byte *b = reinterpret_cast<Byte *>( pGuard );
    b[0] = 1;
    b[1] = 0;
}

extern "C" void __cxa_guard_abort ( unsigned long long *pGuard )
{
    reinterpret_cast<Byte *>( pGuard )[1] = 0;
}

extern "C" void __cxa_pure_virtual ( )
{
    emulated_trap_fault ( "a pure virtual operation was called" );
}

// ---------------------------------------------------------------------------
// Exceptions.

namespace
{
    // What precedes each thrown object; the unwinder's header is last.
    struct ExceptionHeader
    {
        const TypeInfo  *pType;
        void           ( *pDestructor ) ( void * );
        ExceptionHeader *pNextCaught;
        int              iHandlers;
        bool             bRethrown;
        // What phase 1 found in the handler's frame, for phase 2.
        long             iSelector;
        unsigned long    iLandingPad;
        void            *pAdjusted;
        UnwindException  oUnwind;
    };

    // "GNUCC++\0": an exception of this run time.
    const UnwindClass kOwnClass = 0x474e5543432b2b00ull;

    // The exceptions being handled, innermost first.
    ExceptionHeader *pCaught = nullptr;

    ExceptionHeader *HeaderOf ( void *pObject )        { return static_cast<ExceptionHeader *>( pObject ) - 1; }
    ExceptionHeader *HeaderOf ( UnwindException *u )
    {
        return reinterpret_cast<ExceptionHeader *>( reinterpret_cast<char *>( u ) - offsetof ( ExceptionHeader, oUnwind ) );
    }
    void *ObjectOf ( ExceptionHeader *h ) { return h + 1; }

    void Destroy ( ExceptionHeader *h )
    {
        if ( h->pDestructor ) h->pDestructor ( ObjectOf ( h ) );
        free ( h );
    }

    void DeleteOwn ( UnwindReasonCode, UnwindException *u ) { Destroy ( HeaderOf ( u ) ); }

    // The C++ name of a type record's type where this can tell it (a class
    // in namespaces, a fundamental type), else its mangled name.
    void TypeName ( const TypeInfo *t, char *pOut, size_t nOut )
    {
#define CXX_NAME_OF_FUNDAMENTAL( name, mangled, symbol, text ) \
        if ( strcmp ( t->pName, mangled ) == 0 ) { snprintf ( pOut, nOut, "%s", text ); return; }
        CXX_FUNDAMENTAL_TYPES ( CXX_NAME_OF_FUNDAMENTAL )
        if ( KindOf ( t ) == kPointer )
        {
            const PointerTypeInfo *q = static_cast<const PointerTypeInfo *>( t );
            char aPointee [ 64 ];
            TypeName ( q->pPointee, aPointee, sizeof aPointee );
            snprintf ( pOut, nOut, "%s%s *", q->iFlags & 1 ? "const " : "", aPointee );
            return;
        }
        const char *p = t->pName;
        const bool bNested = *p == 'N';
        if ( bNested ) ++p;
        size_t n = 0;
        pOut[0] = 0;
        while ( *p >= '1' && *p <= '9' )
        {
            unsigned long iLength = 0;
            while ( *p >= '0' && *p <= '9' ) iLength = iLength * 10 + static_cast<unsigned long>( *p++ - '0' );
            const int iWritten = snprintf ( pOut + n, nOut - n, "%s%.*s", n ? "::" : "", static_cast<int>( iLength ), p );
            n += static_cast<size_t>( iWritten );
            if ( n >= nOut ) return;
            for ( unsigned long i = 0; i < iLength && *p; ++i ) ++p;
        }
        if ( ( bNested ? *p != 'E' || p[1] : *p != 0 ) || n == 0 ) snprintf ( pOut, nOut, "%s", t->pName );
    }

    [[noreturn]] void Terminate ( const char *pWhat, const TypeInfo *t )
    {
        static char aName [ 160 ], aText [ 256 ];
        if ( t ) TypeName ( t, aName, sizeof aName );
        snprintf ( aText, sizeof aText, t ? "%s (an exception of type %s)" : "%s", pWhat, aName );
        emulated_trap_fault ( aText );
    }

    // Whether a handler for pCatch (null: catch (...)) takes an exception of
    // type pThrown at pObject; *ppAdjusted is then what it receives.
    bool Catches ( const TypeInfo *pCatch, const TypeInfo *pThrown, void *pObject, void **ppAdjusted )
    {
        if ( !pCatch || SameType ( pCatch, pThrown ) ) { *ppAdjusted = pObject; return true; }
        if ( IsClass ( pCatch ) && IsClass ( pThrown ) )
        {
            const char *pBase = PublicBase ( pThrown, static_cast<const char *>( pObject ), pCatch );
            *ppAdjusted = const_cast<char *>( pBase );
            return pBase != nullptr;
        }
        return false;
    }
}

// ---- Throwing --------------------------------------------------------------

extern "C" void *__cxa_allocate_exception ( size_t n )
{
    ExceptionHeader *h = static_cast<ExceptionHeader *>( malloc ( sizeof ( ExceptionHeader ) + n ) );
    if ( !h ) emulated_trap_fault ( "__cxa_allocate_exception: the emulated heap is exhausted" );
    memset ( h, 0, sizeof ( ExceptionHeader ) );
    return ObjectOf ( h );
}

extern "C" void __cxa_free_exception ( void *pObject )
{
    free ( HeaderOf ( pObject ) );
}

extern "C" [[noreturn]] void __cxa_throw ( void *pObject, const TypeInfo *pType, void ( *pDestructor ) ( void * ) )
{
    ExceptionHeader *h = HeaderOf ( pObject );
    h->pType = pType;
    h->pDestructor = pDestructor;
    h->oUnwind.iClass = kOwnClass;
    h->oUnwind.pCleanup = DeleteOwn;
    _Unwind_RaiseException ( &h->oUnwind );
    Terminate ( "std::terminate: nothing caught a thrown exception", pType );
}

// throw; inside a handler: the innermost exception being handled goes on.
extern "C" [[noreturn]] void __cxa_rethrow ( )
{
    ExceptionHeader *h = pCaught;
    if ( !h ) Terminate ( "std::terminate: throw; with no exception being handled", nullptr );
    h->bRethrown = true;
    _Unwind_RaiseException ( &h->oUnwind );
    Terminate ( "std::terminate: nothing caught a rethrown exception", h->pType );
}

namespace std
{
    [[noreturn]] void terminate ( ) noexcept;
}

// Reached when an exception leaves a function that must not let one pass
// (a noexcept function, a destructor), and by the routines above.
void std::terminate ( ) noexcept
{
    Terminate ( "std::terminate was called", pCaught ? pCaught->pType : nullptr );
}

// ---- Catching --------------------------------------------------------------

extern "C" void *__cxa_get_exception_ptr ( UnwindException *u )
{
    return HeaderOf ( u )->pAdjusted;
}

extern "C" void *__cxa_begin_catch ( UnwindException *u )
{
    ExceptionHeader *h = HeaderOf ( u );
    h->bRethrown = false;
    if ( h->iHandlers++ == 0 )
    {
        h->pNextCaught = pCaught;
        pCaught = h;
    }
    return h->pAdjusted;
}

// The end of a handler: the exception is destroyed with its last handler,
// unless it was rethrown and so goes on to the next.
extern "C" void __cxa_end_catch ( )
{
    ExceptionHeader *h = pCaught;
    if ( !h || --h->iHandlers > 0 ) return;
    pCaught = h->pNextCaught;
    if ( !h->bRethrown ) Destroy ( h );
}

// ---- The personality routine -------------------------------------------------

namespace
{
    // What the language-specific data of a frame says of an exception at
    // the frame's call.
    struct Decision
    {
        bool          bHandler, bCleanup;
        long          iSelector;
        unsigned long iLandingPad;
        void         *pAdjusted;
    };

    const TypeInfo *CatchType ( const Byte *pTypes, Byte iEncoding, long iIndex )
    {
        const Byte *p = pTypes - iIndex * static_cast<long>( DwarfRead::FixedSize ( iEncoding ) );
        return reinterpret_cast<const TypeInfo *>( DwarfRead::Pointer ( &p, iEncoding ) );
    }

    // Walks the action chain that starts at pAction for the exception h
    // (null: one of another run time, which only catch (...) takes).
    void Actions ( const Byte *pAction, const Byte *pTypes, Byte iEncoding, ExceptionHeader *h, Decision &d )
    {
        for ( ;; )
        {
            const long iFilter = DwarfRead::SLEB128 ( &pAction );
            const Byte *pNextField = pAction;
            const long iNext = DwarfRead::SLEB128 ( &pAction );
            if ( iFilter > 0 )
            {
                const TypeInfo *pCatch = CatchType ( pTypes, iEncoding, iFilter );
                void *pAdjusted = nullptr;
                if ( h ? Catches ( pCatch, h->pType, ObjectOf ( h ), &pAdjusted ) : !pCatch )
                {
                    d = { true, d.bCleanup, iFilter, d.iLandingPad, pAdjusted };
                    return;
                }
            }
            else if ( iFilter < 0 )
            {
                // A throw() list of a function: a handler unless the type is in the list.
                const Byte *p = pTypes - iFilter - 1;
                bool bListed = false;
                for ( unsigned long i; ( i = DwarfRead::ULEB128 ( &p ) ) != 0; )
                {
                    void *pIgnored;
                    if ( h && Catches ( CatchType ( pTypes, iEncoding, static_cast<long>( i ) ), h->pType, ObjectOf ( h ), &pIgnored ) ) bListed = true;
                }
                if ( !bListed ) { d = { true, d.bCleanup, iFilter, d.iLandingPad, h ? ObjectOf ( h ) : nullptr }; return; }
            }
            else d.bCleanup = true;
            if ( iNext == 0 ) return;
            pAction = pNextField + iNext;
        }
    }

    Decision Decide ( const Byte *p, UnwindContext *c, ExceptionHeader *h )
    {
        Decision d = { false, false, 0, 0, nullptr };
        if ( !p ) return d;
        const unsigned long iFunction = _Unwind_GetRegionStart ( c );
        const unsigned long iCall = _Unwind_GetIP ( c ) - 1 - iFunction;
        const Byte iStartEncoding = *p++;
        const unsigned long iPadBase = iStartEncoding == DwarfRead::kOmit ? iFunction : DwarfRead::Pointer ( &p, iStartEncoding );
        const Byte iTypeEncoding = *p++;
        const Byte *pTypes = nullptr;
        if ( iTypeEncoding != DwarfRead::kOmit )
        {
            const unsigned long iOffset = DwarfRead::ULEB128 ( &p );
            pTypes = p + iOffset;
        }
        const Byte iSiteEncoding = *p++;
        const unsigned long iSitesLength = DwarfRead::ULEB128 ( &p );
        const Byte *pActions = p + iSitesLength;
        while ( p < pActions )
        {
            const unsigned long iStart  = DwarfRead::Pointer ( &p, iSiteEncoding );
            const unsigned long iLength = DwarfRead::Pointer ( &p, iSiteEncoding );
            const unsigned long iPad    = DwarfRead::Pointer ( &p, iSiteEncoding );
            const unsigned long iAction = DwarfRead::ULEB128 ( &p );
            if ( iCall < iStart || iCall >= iStart + iLength ) continue;
            if ( iPad == 0 ) return d;
            d.iLandingPad = iPadBase + iPad;
            if ( iAction == 0 ) d.bCleanup = true;
            else Actions ( pActions + iAction - 1, pTypes, iTypeEncoding, h, d );
            return d;
        }
        Terminate ( "std::terminate: an exception reached a call that its function's call-site table does not list",
                    h ? h->pType : nullptr );
    }

    UnwindReasonCode Land ( UnwindContext *c, UnwindException *u, long iSelector, unsigned long iLandingPad )
    {
        _Unwind_SetGR ( c, kUnwindExceptionRegister, reinterpret_cast<UnwindWord>( u ) );
        _Unwind_SetGR ( c, kUnwindSelectorRegister, static_cast<UnwindWord>( iSelector ) );
        _Unwind_SetIP ( c, iLandingPad );
        return kUnwindInstallContext;
    }
}

extern "C" UnwindReasonCode __gxx_personality_v0 ( int iVersion, int iActions, UnwindClass iClass,
                                                   UnwindException *u, UnwindContext *c )
{
    if ( iVersion != 1 || !u || !c ) return kUnwindFatalPhase1Error;
    ExceptionHeader *h = iClass == kOwnClass ? HeaderOf ( u ) : nullptr;
    if ( ( iActions & kUnwindHandlerFrame ) && h ) return Land ( c, u, h->iSelector, h->iLandingPad );
    const Decision d = Decide ( static_cast<const Byte *>( _Unwind_GetLanguageSpecificData ( c ) ), c, h );
    if ( iActions & kUnwindSearchPhase )
    {
        if ( !d.bHandler ) return kUnwindContinueUnwind;
        if ( h )
        {
            h->iSelector = d.iSelector;
            h->iLandingPad = d.iLandingPad;
            h->pAdjusted = d.pAdjusted;
        }
        return kUnwindHandlerFound;
    }
    if ( iActions & kUnwindHandlerFrame ) return Land ( c, u, d.iSelector, d.iLandingPad );
    if ( d.bCleanup ) return Land ( c, u, 0, d.iLandingPad );
    return kUnwindContinueUnwind;
}
