#pragma once
// The emulator's own calls, for the stand-in libraries and the probe's macOS
// layer: the trap entry points of System.cpp (see Traps.h) and the release
// observer of the stand-in heap. None of this exists on a Mac.

#include <stddef.h>

extern "C"
{
    size_t      emulated_trap_write       ( int iFile, const void *p, size_t n );
    [[noreturn]] void emulated_trap_exit  ( int iStatus );
    // Ends the current guarded call, or the process, with pReason.
    [[noreturn]] void emulated_trap_fault ( const char *pReason );
    void       *emulated_trap_load        ( const char *pPath, char *pError, size_t nError );
    void       *emulated_trap_initialiser ( const void *pHeader, unsigned int iIndex );
    void       *emulated_trap_terminator  ( const void *pHeader, unsigned int iIndex );
    void       *emulated_trap_symbol      ( const void *pHeader, const char *pName );
    int         emulated_trap_unload      ( const void *pHeader );
    const void *emulated_trap_image_of    ( const void *pAddress );
    int         emulated_trap_open        ( const char *pPath );
    long        emulated_trap_read        ( int iDescriptor, void *p, size_t n );
    int         emulated_trap_close       ( int iDescriptor );
    size_t      emulated_trap_last_fault  ( int iWhich, char *pText, size_t nText );
    int         emulated_trap_create      ( const char *pPath );
    void       *emulated_trap_map         ( size_t n, int iProtection );
    int         emulated_trap_protect     ( void *pAddress, size_t n, int iProtection );
    // A guard: the registers a call must find again (x86-64: rbx, rbp,
    // r12 to r15; i386: ebx, ebp, esi, edi), the stack pointer and the
    // return address of emulated_guard_enter, then the next outer guard.
    // The emulator reads this layout (emu/mac/process.py).
    struct EmulatedGuard { void *aSaved [ 8 ]; EmulatedGuard *pOuter; };
    // The innermost guard, or null.
    extern EmulatedGuard *emulated_guard_current;
    // Saves the registers into *pGuard, makes it the innermost guard and
    // returns 0; returns again with 1 when a fault ends the code that runs
    // until the matching emulated_guard_leave. *pGuard must live until then.
    __attribute__((returns_twice)) int emulated_guard_enter ( EmulatedGuard *pGuard );
    void emulated_guard_leave ( EmulatedGuard *pGuard );

    // Every release of the stand-in heap (free, and operator delete before
    // it frees) goes to the observer, if one is set: the block, its size
    // when the caller gave it, and the caller's return address, or null
    // when the release comes from operator delete.
    typedef void ( *EmulatedFreeObserver ) ( const void *pBlock, size_t iSize, bool bSizeKnown, const void *pCaller );
    void emulated_observe_frees ( EmulatedFreeObserver pObserver );
    void emulated_note_free     ( const void *pBlock, size_t iSize, bool bSizeKnown, const void *pCaller );
}
