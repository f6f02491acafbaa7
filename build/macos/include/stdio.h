#pragma once
// The functions of <stdio.h> the macOS cross build declares (formatted
// printing into a buffer; writes to a stream, among them those the compilers
// substitute for a fputs of a constant text; reading and writing files), with
// libSystem's names for the standard streams; libSystem provides them at run
// time.

#include <stddef.h>

extern "C"
{
    typedef struct __sFILE FILE;
    extern FILE *__stdoutp;
    extern FILE *__stderrp;

    typedef __builtin_va_list va_list;

    int snprintf  ( char *pOut, size_t n, const char *pFormat, ... );
    int vsnprintf ( char *pOut, size_t n, const char *pFormat, va_list aArguments );
    int fputs    ( const char *pText, FILE *pFile );
    int fputc    ( int c, FILE *pFile );
    size_t fwrite ( const void *p, size_t iSize, size_t n, FILE *pFile );
    // What the compilers put for a printf whose format folds away.
    int puts     ( const char *pText );
    int putchar  ( int c );
    int fflush   ( FILE *pFile );
    FILE  *fopen   ( const char *pPath, const char *pMode );
    size_t fread   ( void *p, size_t iSize, size_t n, FILE *pFile );
    int    fclose  ( FILE *pFile );
    int    setvbuf ( FILE *pFile, char *pBuffer, int iMode, size_t nSize );
}

// setvbuf's mode for a stream written through at once.
#define _IONBF 2

#define stdout __stdoutp
#define stderr __stderrp
