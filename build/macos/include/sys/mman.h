#pragma once
// The memory mapping calls of <sys/mman.h> with macOS's values, for the
// macOS cross build's host probe; libSystem provides them at run time.

#include <stddef.h>

#define PROT_NONE   0x00
#define PROT_READ   0x01
#define PROT_WRITE  0x02
#define PROT_EXEC   0x04

#define MAP_SHARED  0x0001
#define MAP_PRIVATE 0x0002
#define MAP_FIXED   0x0010
#define MAP_ANON    0x1000

#define MAP_FAILED  ( ( void * ) -1 )

extern "C"
{
    void *mmap     ( void *pAddress, size_t n, int iProtection, int iFlags, int iDescriptor, long long iOffset );
    int   mprotect ( void *pAddress, size_t n, int iProtection );
}
