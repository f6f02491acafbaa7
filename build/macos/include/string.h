#pragma once
// The memory and text functions of <string.h> the macOS cross build
// declares; libSystem provides them at run time under their C names.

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
    int    strncmp ( const char *pA, const char *pB, size_t n );
    char  *strcpy  ( char *pTo, const char *pFrom );
    char  *strncpy ( char *pTo, const char *pFrom, size_t n );
    char  *strcat  ( char *pTo, const char *pFrom );
    char  *strncat ( char *pTo, const char *pFrom, size_t n );
    char  *strchr  ( const char *pText, int iByte );
    char  *strrchr ( const char *pText, int iByte );
    char  *strstr  ( const char *pText, const char *pPart );
    size_t strspn  ( const char *pText, const char *pSet );
    size_t strcspn ( const char *pText, const char *pSet );
}
