#pragma once
// The few functions of <stdio.h> the macOS cross build calls (formatted
// printing into a buffer; the host probe's writes to its records file and
// standard output; the value-type driver's reading of its input files), with
// libSystem's names for the standard streams; libSystem provides them at run
// time.

#include <stddef.h>

extern "C"
{
    typedef struct __sFILE FILE;
    extern FILE *__stdoutp;
    extern FILE *__stderrp;

    int snprintf ( char *pOut, size_t n, const char *pFormat, ... );
    int fputs    ( const char *pText, FILE *pFile );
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
