// The Windows build's compiler helpers (build/windows/startup/CompilerHelpers.cpp)
// are plain i386 code under their own calling conventions: the 32-bit Linux
// build calls them the way clang's Windows code does and compares each result
// with the compiler's own arithmetic, over a fixed-seed spread of operands.

#include <cstdio>
#include <random>

extern "C"
{
    long long          __attribute__ ( ( stdcall ) ) SignedDivide      ( long long, long long )                   __asm__ ( "__alldiv" );
    unsigned long long __attribute__ ( ( stdcall ) ) UnsignedDivide    ( unsigned long long, unsigned long long ) __asm__ ( "__aulldiv" );
    long long          __attribute__ ( ( stdcall ) ) SignedRemainder   ( long long, long long )                   __asm__ ( "__allrem" );
    unsigned long long __attribute__ ( ( stdcall ) ) UnsignedRemainder ( unsigned long long, unsigned long long ) __asm__ ( "__aullrem" );
    long long          __attribute__ ( ( stdcall ) ) Multiply          ( long long, long long )                   __asm__ ( "__allmul" );
}

namespace
{
    // The shifts take the value in edx:eax and the count in cl.
    unsigned long long Shift ( char cKind, unsigned long long v, unsigned char iCount )
    {
        unsigned int iLow = ( unsigned int ) v, iHigh = ( unsigned int ) ( v >> 32 );
        if ( cKind == 'l' )
            __asm__ volatile ( "call __allshl" : "+a" ( iLow ), "+d" ( iHigh ) : "c" ( iCount ) : "cc" );
        else if ( cKind == 's' )
            __asm__ volatile ( "call __allshr" : "+a" ( iLow ), "+d" ( iHigh ) : "c" ( iCount ) : "cc" );
        else
            __asm__ volatile ( "call __aullshr" : "+a" ( iLow ), "+d" ( iHigh ) : "c" ( iCount ) : "cc" );
        return ( ( unsigned long long ) iHigh << 32 ) | iLow;
    }
}

int main ( )
{
    std::mt19937_64 oRandom ( 7 );
    int iFailed = 0;
    auto fail = [&] ( const char *pWhat, unsigned long long a, unsigned long long b )
    {
        if ( ++iFailed <= 10 )
            std::printf ( "%s wrong for 0x%llx, 0x%llx\n", pWhat, a, b );
    };
    const int kCases = 100000;
    for ( int i = 0; i < kCases; ++i )
    {
        // Operands of every width, so that both the 32-bit and the long
        // division paths run, and divisors above 2^63.
        const unsigned long long a = oRandom ( ) >> ( oRandom ( ) % 64 );
        unsigned long long b = oRandom ( ) >> ( oRandom ( ) % 64 );
        if ( b == 0 )
            b = 1;
        const long long iA = ( long long ) a, iB = ( long long ) b;
        if ( UnsignedDivide ( a, b ) != a / b || UnsignedRemainder ( a, b ) != a % b )
            fail ( "unsigned division", a, b );
        if ( !( iB == -1 && iA == ( long long ) ( 1ULL << 63 ) ) &&
             ( SignedDivide ( iA, iB ) != iA / iB || SignedRemainder ( iA, iB ) != iA % iB ) )
            fail ( "signed division", a, b );
        if ( ( unsigned long long ) Multiply ( iA, iB ) != a * b )
            fail ( "multiplication", a, b );
        // Counts of 64 and more give 0, or the sign for the signed shift.
        const unsigned char iCount = oRandom ( ) % 80;
        if ( Shift ( 'l', a, iCount ) != ( iCount >= 64 ? 0 : a << iCount ) )
            fail ( "shift left", a, iCount );
        if ( Shift ( 'u', a, iCount ) != ( iCount >= 64 ? 0 : a >> iCount ) )
            fail ( "unsigned shift right", a, iCount );
        if ( ( long long ) Shift ( 's', a, iCount ) != ( iCount >= 64 ? ( iA < 0 ? -1 : 0 ) : iA >> iCount ) )
            fail ( "signed shift right", a, iCount );
    }
    // The stack probe lowers esp by eax, whatever the number of pages.
    for ( unsigned int iSize : { 16u, 4095u, 4096u, 20000u } )
    {
        unsigned int iBefore, iAfter;
        __asm__ volatile ( "movl %%esp, %0\n\tmovl %2, %%eax\n\tcall __chkstk\n\tmovl %%esp, %1\n\taddl %2, %%esp"
                           : "=&r" ( iBefore ), "=&r" ( iAfter ) : "r" ( iSize ) : "eax", "memory" );
        if ( iBefore - iAfter != iSize )
            fail ( "stack probe", iSize, iBefore - iAfter );
    }
    std::printf ( "%d operand pairs, %d wrong results\n", kCases, iFailed );
    return iFailed ? 1 : 0;
}
