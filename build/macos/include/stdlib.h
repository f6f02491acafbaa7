#pragma once
// The functions of <stdlib.h> the macOS cross build declares (the heap, the
// number parsers, sorting and searching, the process ends); libSystem
// provides them at run time. long is 32 bits wide in the i386 slice and 64
// in the x86_64 slice.

#include <stddef.h>

extern "C"
{
    double strtod  ( const char *pText, char **pEnd );
    long   strtol  ( const char *pText, char **pEnd, int iBase );
    unsigned long strtoul ( const char *pText, char **pEnd, int iBase );
    int    atoi    ( const char *pText );
    double atof    ( const char *pText );
    int    abs     ( int i );
    long   labs    ( long i );
    void   qsort   ( void *pItems, size_t nItems, size_t nSize, int ( *pCompare ) ( const void *, const void * ) );
    void  *bsearch ( const void *pKey, const void *pItems, size_t nItems, size_t nSize,
                     int ( *pCompare ) ( const void *, const void * ) );
    void  *malloc  ( size_t n );
    void   free    ( void *p );
    [[noreturn]] void abort ( );
    [[noreturn]] void exit  ( int iStatus );
    [[noreturn]] void _Exit ( int iStatus );
}
