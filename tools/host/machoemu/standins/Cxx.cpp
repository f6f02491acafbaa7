// Stand-in for libstdc++.6.dylib in the emulated Mac: operator new and
// delete on the stand-in heap of System.cpp, the type-information tables the
// compiler's type records point into, and the functions that only exception
// handling or a broken object reaches, which end the call with a fault.

#include <stddef.h>

#include "Emulated.h"

extern "C"
{
    void *malloc ( size_t n );
    void  free   ( void *p );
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

extern "C"
{
    // Type records of classes point two words into these; nothing here reads them.
    extern const void *class_type_info_vtable [ 16 ] __asm__ ( "__ZTVN10__cxxabiv117__class_type_infoE" );
    extern const void *si_class_type_info_vtable [ 16 ] __asm__ ( "__ZTVN10__cxxabiv120__si_class_type_infoE" );
    extern const void *vmi_class_type_info_vtable [ 16 ] __asm__ ( "__ZTVN10__cxxabiv121__vmi_class_type_infoE" );
    const void *class_type_info_vtable     [ 16 ] = { };
    const void *si_class_type_info_vtable  [ 16 ] = { };
    const void *vmi_class_type_info_vtable [ 16 ] = { };

    int __gxx_personality_v0 ( )
    {
        emulated_trap_fault ( "__gxx_personality_v0 was called: an exception is being unwound" );
    }

    void __cxa_pure_virtual ( )
    {
        emulated_trap_fault ( "a pure virtual operation was called" );
    }
}
