#pragma once
// The heap, the number parsers, sorting and searching, and the process ends
// of <stdlib.h>; the universal run time provides them
// (api-ms-win-crt-heap, api-ms-win-crt-convert, api-ms-win-crt-utility,
// api-ms-win-crt-runtime). long is 32 bits wide here.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void   *__cdecl malloc  ( size_t n );
void    __cdecl free    ( void *p );
double  __cdecl strtod  ( const char *pText, char **ppEnd );
long    __cdecl strtol  ( const char *pText, char **ppEnd, int iBase );
unsigned long __cdecl strtoul ( const char *pText, char **ppEnd, int iBase );
int     __cdecl atoi    ( const char *pText );
double  __cdecl atof    ( const char *pText );
int     __cdecl abs     ( int i );
long    __cdecl labs    ( long i );
void    __cdecl qsort   ( void *pItems, size_t nItems, size_t nSize,
                          int ( __cdecl *pCompare ) ( const void *, const void * ) );
void   *__cdecl bsearch ( const void *pKey, const void *pItems, size_t nItems, size_t nSize,
                          int ( __cdecl *pCompare ) ( const void *, const void * ) );
__declspec ( noreturn ) void __cdecl abort ( void );
__declspec ( noreturn ) void __cdecl _Exit ( int iStatus );

#ifdef __cplusplus
}
#endif
