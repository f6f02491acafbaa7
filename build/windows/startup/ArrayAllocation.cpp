// The array forms of operator new and delete, which MSVC's static run-time
// library holds: the same blocks as the single-object forms of the start-up
// (DllStartup.cpp), so that an array is released whichever form is used. In
// the static library of the compiler's helpers: only a module that makes
// arrays links them.

#include <stddef.h>

void *operator new ( size_t n );
void operator delete ( void *p ) noexcept;

void *operator new[] ( size_t n )
{
    return operator new ( n );
}

void operator delete[] ( void *p ) noexcept
{
    operator delete ( p );
}

void operator delete[] ( void *p, size_t ) noexcept
{
    operator delete ( p );
}
