#pragma once
// The unwinder's interface of the Itanium C++ ABI (its "Base ABI" level),
// shared by the stand-in unwinder (Gcc.cpp, libgcc_s) and the stand-in C++
// run time whose personality routine and throw functions call it (Cxx.cpp,
// libstdc++). Single-threaded, like the emulated process.

#include <stddef.h>

typedef unsigned long      UnwindWord;
typedef unsigned long long UnwindClass;

enum UnwindReasonCode
{
    kUnwindNoReason              = 0,
    kUnwindForeignException      = 1,
    kUnwindFatalPhase2Error      = 2,
    kUnwindFatalPhase1Error      = 3,
    kUnwindNormalStop            = 4,
    kUnwindEndOfStack            = 5,
    kUnwindHandlerFound          = 6,
    kUnwindInstallContext        = 7,
    kUnwindContinueUnwind        = 8,
};

enum UnwindAction
{
    kUnwindSearchPhase  = 1,
    kUnwindCleanupPhase = 2,
    kUnwindHandlerFrame = 4,
    kUnwindForceUnwind  = 8,
};

struct UnwindException;
typedef void ( *UnwindCleanup ) ( UnwindReasonCode, UnwindException * );

// The header of every exception the unwinder carries. pPrivate1 and
// pPrivate2 are the unwinder's: the second holds the canonical frame
// address of the frame phase 1 chose, which phase 2 must stop in.
struct alignas ( 16 ) UnwindException
{
    UnwindClass   iClass;
    UnwindCleanup pCleanup;
    UnwindWord    pPrivate1;
    UnwindWord    pPrivate2;
};

// A frame as the personality routine sees it; only the unwinder looks inside.
struct UnwindContext;

typedef UnwindReasonCode ( *UnwindPersonality ) ( int iVersion, int iActions, UnwindClass iClass,
                                                   UnwindException *pException, UnwindContext *pContext );

// The general registers that hold the exception and the selector at a
// landing pad (__builtin_eh_return_data_regno): rax and rdx on x86_64, eax
// and edx (DWARF 2) on i386.
#if defined ( __x86_64__ )
enum { kUnwindExceptionRegister = 0, kUnwindSelectorRegister = 1 };
#else
enum { kUnwindExceptionRegister = 0, kUnwindSelectorRegister = 2 };
#endif

extern "C"
{
    UnwindReasonCode _Unwind_RaiseException ( UnwindException *pException );
    [[noreturn]] void _Unwind_Resume ( UnwindException *pException );
    void       _Unwind_DeleteException ( UnwindException *pException );
    UnwindWord _Unwind_GetGR ( UnwindContext *pContext, int iIndex );
    void       _Unwind_SetGR ( UnwindContext *pContext, int iIndex, UnwindWord iValue );
    UnwindWord _Unwind_GetIP ( UnwindContext *pContext );
    UnwindWord _Unwind_GetIPInfo ( UnwindContext *pContext, int *pBeforeInstruction );
    void       _Unwind_SetIP ( UnwindContext *pContext, UnwindWord iValue );
    UnwindWord _Unwind_GetCFA ( UnwindContext *pContext );
    UnwindWord _Unwind_GetRegionStart ( UnwindContext *pContext );
    void      *_Unwind_GetLanguageSpecificData ( UnwindContext *pContext );
}
