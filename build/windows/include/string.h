#pragma once
// The memory and text functions of <string.h>. The memory functions and the
// searches strchr, strrchr and strstr come from the compiler's run time
// (VCRUNTIME140.dll); the rest from the universal run time
// (api-ms-win-crt-string), as Windows exports them.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *__cdecl memchr  ( const void *p, int iByte, size_t n );
void *__cdecl memcpy  ( void *pDestination, const void *pSource, size_t n );
void *__cdecl memmove ( void *pDestination, const void *pSource, size_t n );
void *__cdecl memset  ( void *pDestination, int iByte, size_t n );
int   __cdecl memcmp  ( const void *a, const void *b, size_t n );
size_t __cdecl strlen  ( const char *pText );
int    __cdecl strcmp  ( const char *a, const char *b );
int    __cdecl strncmp ( const char *a, const char *b, size_t n );
char  *__cdecl strcpy  ( char *pDestination, const char *pSource );
char  *__cdecl strncpy ( char *pDestination, const char *pSource, size_t n );
char  *__cdecl strcat  ( char *pDestination, const char *pSource );
char  *__cdecl strncat ( char *pDestination, const char *pSource, size_t n );
size_t __cdecl strspn  ( const char *pText, const char *pSet );
size_t __cdecl strcspn ( const char *pText, const char *pSet );

char  *__cdecl strchr  ( const char *pText, int iByte );
char  *__cdecl strrchr ( const char *pText, int iByte );
char  *__cdecl strstr  ( const char *pText, const char *pPart );

#ifdef __cplusplus
}
#endif
