#pragma once
// The memory and text functions of <string.h> the macOS cross build calls;
// libSystem provides them at run time under their C names.

#include <stddef.h>

extern "C"
{
    void  *memcpy  ( void *pTo, const void *pFrom, size_t n );
    void  *memmove ( void *pTo, const void *pFrom, size_t n );
    void  *memset  ( void *pTo, int iByte, size_t n );
    int    memcmp  ( const void *pA, const void *pB, size_t n );
    void  *memchr  ( const void *p, int iByte, size_t n );
    size_t strlen  ( const char *pText );
    int    strcmp  ( const char *pA, const char *pB );
}
