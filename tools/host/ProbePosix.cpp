// The guarded memory of the probe's platform layers that have the POSIX
// memory calls (Linux natively, macOS through the stand-in libSystem).

#include "HostProbe.h"

#include <sys/mman.h>
#include <unistd.h>

void *ProbeGuardPage ( size_t nBytes )
{
    const size_t iPage = static_cast<size_t>( getpagesize ( ) );
    const size_t nUsable = ( nBytes + iPage - 1 ) / iPage * iPage;
    void *p = mmap ( nullptr, nUsable + iPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0 );
    if ( p == MAP_FAILED ) return nullptr;
    unsigned char *pGuard = static_cast<unsigned char *>( p ) + nUsable;
    return mprotect ( pGuard, iPage, PROT_NONE ) == 0 ? pGuard : nullptr;
}
