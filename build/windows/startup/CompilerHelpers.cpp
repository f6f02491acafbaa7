// The compiler's helper functions on i386 Windows, which MSVC's static
// run-time library would link into the module; no DLL of the run time
// exports them: 64-bit arithmetic, and the stack probe of a function whose
// frame exceeds a page. A static library: a module links only the ones its
// code calls.
//
// Their calling conventions are the compiler's: the division, remainder and
// multiplication helpers take both operands on the stack, pop them (stdcall)
// and return in edx:eax, under the undecorated names; the shifts take the
// value in edx:eax and the count in cl and return in edx:eax; the stack
// probe takes the frame's size in eax.

#include "../../runtime/Int64Division.h"

#define LERPWORK_HELPER( name ) __asm__ ( name ) __attribute__ ( ( used ) )

extern "C"
{
    long long          __stdcall SignedDivide      ( long long n, long long d )                   LERPWORK_HELPER ( "__alldiv" );
    unsigned long long __stdcall UnsignedDivide    ( unsigned long long n, unsigned long long d ) LERPWORK_HELPER ( "__aulldiv" );
    long long          __stdcall SignedRemainder   ( long long n, long long d )                   LERPWORK_HELPER ( "__allrem" );
    unsigned long long __stdcall UnsignedRemainder ( unsigned long long n, unsigned long long d ) LERPWORK_HELPER ( "__aullrem" );
    long long          __stdcall Multiply          ( long long a, long long b )                   LERPWORK_HELPER ( "__allmul" );
}

long long __stdcall SignedDivide ( long long n, long long d )
{
    long long iRemainder;
    return LerpworkInt64::DivideSigned ( n, d, &iRemainder );
}

unsigned long long __stdcall UnsignedDivide ( unsigned long long n, unsigned long long d )
{
    unsigned long long iRemainder;
    return LerpworkInt64::DivideUnsigned ( n, d, &iRemainder );
}

long long __stdcall SignedRemainder ( long long n, long long d )
{
    long long iRemainder;
    LerpworkInt64::DivideSigned ( n, d, &iRemainder );
    return iRemainder;
}

unsigned long long __stdcall UnsignedRemainder ( unsigned long long n, unsigned long long d )
{
    unsigned long long iRemainder;
    LerpworkInt64::DivideUnsigned ( n, d, &iRemainder );
    return iRemainder;
}

// The compiler multiplies 64-bit values inline; this is for objects that call
// the helper. The low 64 bits of the product are the same signed or unsigned.
long long __stdcall Multiply ( long long a, long long b )
{
    const unsigned long long iA = ( unsigned long long ) a, iB = ( unsigned long long ) b;
    const unsigned int iALow = ( unsigned int ) iA, iBLow = ( unsigned int ) iB;
    const unsigned long long iLow = ( unsigned long long ) iALow * iBLow;
    const unsigned int iHigh = ( unsigned int ) ( iA >> 32 ) * iBLow + iALow * ( unsigned int ) ( iB >> 32 );
    return ( long long ) ( iLow + ( ( unsigned long long ) iHigh << 32 ) );
}

// The shifts: a count of 64 or more gives 0, or the sign for _allshr, as the
// compiler's own helpers do.
__asm__ (
    ".text\n"
    ".globl __allshl\n"
    "__allshl:\n"
    "  cmpb $64, %cl\n"
    "  jae 2f\n"
    "  cmpb $32, %cl\n"
    "  jae 1f\n"
    "  shldl %cl, %eax, %edx\n"
    "  shll %cl, %eax\n"
    "  ret\n"
    "1:\n"
    "  movl %eax, %edx\n"
    "  xorl %eax, %eax\n"
    "  andb $31, %cl\n"
    "  shll %cl, %edx\n"
    "  ret\n"
    "2:\n"
    "  xorl %eax, %eax\n"
    "  xorl %edx, %edx\n"
    "  ret\n"

    ".globl __allshr\n"
    "__allshr:\n"
    "  cmpb $64, %cl\n"
    "  jae 2f\n"
    "  cmpb $32, %cl\n"
    "  jae 1f\n"
    "  shrdl %cl, %edx, %eax\n"
    "  sarl %cl, %edx\n"
    "  ret\n"
    "1:\n"
    "  movl %edx, %eax\n"
    "  sarl $31, %edx\n"
    "  andb $31, %cl\n"
    "  sarl %cl, %eax\n"
    "  ret\n"
    "2:\n"
    "  sarl $31, %edx\n"
    "  movl %edx, %eax\n"
    "  ret\n"

    ".globl __aullshr\n"
    "__aullshr:\n"
    "  cmpb $64, %cl\n"
    "  jae 2f\n"
    "  cmpb $32, %cl\n"
    "  jae 1f\n"
    "  shrdl %cl, %edx, %eax\n"
    "  shrl %cl, %edx\n"
    "  ret\n"
    "1:\n"
    "  movl %edx, %eax\n"
    "  xorl %edx, %edx\n"
    "  andb $31, %cl\n"
    "  shrl %cl, %eax\n"
    "  ret\n"
    "2:\n"
    "  xorl %eax, %eax\n"
    "  xorl %edx, %edx\n"
    "  ret\n"

    // __chkstk: touches every page of the new frame from the top down (the
    // system grows the stack one guard page at a time), then lowers esp by
    // eax and returns to the caller on the new stack top; ecx is kept.
    ".globl __chkstk\n"
    "__chkstk:\n"
    "  pushl %ecx\n"
    "  leal 8(%esp), %ecx\n"
    "  cmpl $0x1000, %eax\n"
    "  jb 2f\n"
    "1:\n"
    "  subl $0x1000, %ecx\n"
    "  testl %eax, (%ecx)\n"
    "  subl $0x1000, %eax\n"
    "  cmpl $0x1000, %eax\n"
    "  jae 1b\n"
    "2:\n"
    "  subl %eax, %ecx\n"
    "  testl %eax, (%ecx)\n"
    "  movl %esp, %eax\n"
    "  movl %ecx, %esp\n"
    "  movl (%eax), %ecx\n"
    "  pushl 4(%eax)\n"
    "  ret\n" );
