#pragma once
// The few functions of <stdlib.h> the macOS cross build calls (the number
// parser; the host probe's heap and process end; the fixtures' abrupt end); libSystem provides them at
// run time.

#include <stddef.h>

extern "C"
{
    double strtod ( const char *pText, char **pEnd );
    void  *malloc ( size_t n );
    void   free   ( void *p );
    [[noreturn]] void abort ( );
    [[noreturn]] void exit  ( int iStatus );
    [[noreturn]] void _Exit ( int iStatus );
}
