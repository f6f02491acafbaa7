#pragma once
// 64-bit division written with 32-bit operations only: the body of the
// compiler's helper functions for dividing 64-bit integers on i386, which
// the Windows start-up library (build/windows/startup/CompilerHelpers.cpp) and
// the emulated Mac's libSystem (tools/emu/mac/standins/System.cpp)
// provide. Nothing here may divide a 64-bit value with `/` or `%`: on i386
// that is a call of the very helper being written. Division by zero is the
// caller's fault (undefined in C and C++); it gives the all-ones quotient.

namespace LerpworkInt64
{
    // Returns the quotient of n by d and stores the remainder in *pRemainder.
    inline unsigned long long DivideUnsigned ( unsigned long long n, unsigned long long d,
                                               unsigned long long *pRemainder )
    {
        if ( ( n >> 32 ) == 0 && ( d >> 32 ) == 0 && d != 0 )
        {
            // Both fit in 32 bits: one 32-bit division.
            const unsigned int iN = ( unsigned int ) n, iD = ( unsigned int ) d;
            *pRemainder = iN % iD;
            return iN / iD;
        }
        // Shift and subtract, one quotient bit a step, from the highest bit
        // of n down.
        unsigned long long iQuotient = 0, iRemainder = 0;
        for ( int iBit = 63; iBit >= 0; --iBit )
        {
            // A remainder of 2^63 or more (a divisor above 2^63) carries out.
            const bool bCarry = ( iRemainder >> 63 ) != 0;
            iRemainder = ( iRemainder << 1 ) | ( ( n >> iBit ) & 1 );
            if ( bCarry || iRemainder >= d )
            {
                iRemainder -= d;
                iQuotient  |= 1ULL << iBit;
            }
        }
        *pRemainder = iRemainder;
        return iQuotient;
    }

    // C's rules for signed operands: the quotient rounds towards zero and the
    // remainder takes the sign of the dividend.
    inline long long DivideSigned ( long long n, long long d, long long *pRemainder )
    {
        const unsigned long long iN = n < 0 ? 0 - ( unsigned long long ) n : ( unsigned long long ) n;
        const unsigned long long iD = d < 0 ? 0 - ( unsigned long long ) d : ( unsigned long long ) d;
        unsigned long long iRemainder;
        const unsigned long long iQuotient = DivideUnsigned ( iN, iD, &iRemainder );
        *pRemainder = ( long long ) ( n < 0 ? 0 - iRemainder : iRemainder );
        return ( long long ) ( ( n < 0 ) != ( d < 0 ) ? 0 - iQuotient : iQuotient );
    }
}
