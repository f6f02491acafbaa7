// Stand-in for libgcc_s.1.dylib in the emulated Mac: the unwinder, which
// only an exception leaving a function reaches; the stand-in ends the call
// with a fault instead.

#include "Emulated.h"

extern "C" void _Unwind_Resume ( void * )
{
    emulated_trap_fault ( "an exception left a function (_Unwind_Resume)" );
}
