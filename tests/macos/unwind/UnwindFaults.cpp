// A program of the emulated Mac that runs one case of the C++ run time's
// stand-ins (libstdc++ and libgcc_s) by name, its first argument: a throw
// caught through frames whose call-frame information is written by hand,
// and one planted fault for each rule the unwinder, the personality routine
// and the guards of statics enforce. check-unwind-faults.py holds what each
// case must print or end with.

#include <stdio.h>
#include <string.h>

#define EXPORTED __attribute__ ( ( visibility ( "default" ) ) )

struct Oops { int iCode; };

__attribute__ ( ( noinline ) ) void Throw ( int iCode )
{
    throw Oops { iCode };
}

extern "C"
{
    // Each calls pFunction ( iArgument ) from a frame of its own whose rules
    // the assembly below states: plainly, with the canonical frame address
    // as a DWARF expression, with another return-address column.
    void CallPlainly          ( void ( *pFunction ) ( int ), int iArgument );
    void CallThroughExpression( void ( *pFunction ) ( int ), int iArgument );
    void CallWithOtherColumn  ( void ( *pFunction ) ( int ), int iArgument );
    // Jumps to Throw, although declared as never throwing: its call gets no
    // entry in the caller's call-site table.
    void ThrowsAnyway ( int iCode ) __attribute__ ( ( nothrow ) );
}

#if defined ( __x86_64__ )
#define CALLING_FRAME( name, rule ) \
    ".globl _" name "\n_" name ":\n.cfi_startproc\n" \
    "  pushq %rbp\n.cfi_def_cfa_offset 16\n.cfi_offset %rbp, -16\n  movq %rsp, %rbp\n" rule \
    "  movq %rdi, %rax\n  movl %esi, %edi\n  callq *%rax\n  popq %rbp\n  retq\n.cfi_endproc\n"
#define FRAME_REGISTER ".cfi_def_cfa_register %rbp\n"
// DW_CFA_def_cfa_expression { DW_OP_breg6 (rbp) 16 }
#define CFA_EXPRESSION ".cfi_escape 0x0f, 0x02, 0x76, 0x10\n"
#else
#define CALLING_FRAME( name, rule ) \
    ".globl _" name "\n_" name ":\n.cfi_startproc\n" \
    "  pushl %ebp\n.cfi_def_cfa_offset 8\n.cfi_offset %ebp, -8\n  movl %esp, %ebp\n" rule \
    "  subl $24, %esp\n  movl 12(%ebp), %eax\n  movl %eax, (%esp)\n  calll *8(%ebp)\n" \
    "  addl $24, %esp\n  popl %ebp\n  retl\n.cfi_endproc\n"
#define FRAME_REGISTER ".cfi_def_cfa_register %ebp\n"
// DW_CFA_def_cfa_expression { DW_OP_breg4 (ebp in Darwin's numbering) 8 }
#define CFA_EXPRESSION ".cfi_escape 0x0f, 0x02, 0x74, 0x08\n"
#endif

__asm__ ( ".text\n"
          CALLING_FRAME ( "CallPlainly", FRAME_REGISTER )
          CALLING_FRAME ( "CallThroughExpression", CFA_EXPRESSION )
          CALLING_FRAME ( "CallWithOtherColumn", FRAME_REGISTER ".cfi_return_column 3\n" )
          ".globl _ThrowsAnyway\n_ThrowsAnyway:\n  jmp __Z5Throwi\n" );

namespace
{
    void Print ( const char *pLabel, int i )
    {
        char aLine [ 64 ];
        snprintf ( aLine, sizeof aLine, "%s %d\n", pLabel, i );
        fputs ( aLine, stdout );
    }

    int Caught ( void ( *pCall ) ( void ( * ) ( int ), int ), int iCode )
    {
        try
        {
            pCall ( Throw, iCode );
        }
        catch ( const Oops &o )
        {
            return o.iCode;
        }
        return -1;
    }

    int iDepth = 0;

    int Recurse ( )
    {
        static const int i = ++iDepth < 3 ? Recurse ( ) + 1 : 0;
        return i;
    }

    // Not inlined: a caller's other calls that may throw would give the
    // call of ThrowsAnyway a call-site entry without a landing pad.
    __attribute__ ( ( noinline ) ) int Unlisted ( )
    {
        try
        {
            ThrowsAnyway ( 5 );
            Throw ( 6 );
        }
        catch ( const Oops &o )
        {
            return o.iCode;
        }
        return -1;
    }
}

extern "C" EXPORTED int main ( int iCount, char **pArguments )
{
    const char *pCase = iCount > 1 ? pArguments[1] : "";
    if ( strcmp ( pCase, "catches" ) == 0 )               Print ( "caught", Caught ( CallPlainly, 3 ) );
    else if ( strcmp ( pCase, "cfa-expression" ) == 0 )   Print ( "caught", Caught ( CallThroughExpression, 4 ) );
    else if ( strcmp ( pCase, "return-column" ) == 0 )    Print ( "caught", Caught ( CallWithOtherColumn, 5 ) );
    else if ( strcmp ( pCase, "unlisted-call" ) == 0 )    Print ( "caught", Unlisted ( ) );
    else if ( strcmp ( pCase, "uncaught" ) == 0 )         Throw ( 7 );
    else if ( strcmp ( pCase, "rethrow-outside" ) == 0 )  throw;
    else if ( strcmp ( pCase, "reentered-static" ) == 0 ) Print ( "static", Recurse ( ) );
    else
    {
        fputs ( "no such case\n", stdout );
        return 2;
    }
    fflush ( stdout );
    return 0;
}
