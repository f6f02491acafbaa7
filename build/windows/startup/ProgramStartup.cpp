// Start-up of the Windows test programs (the host probe, the attach-failure
// test, the value-type driver): what the compiler's run-time start-up code
// would do for a console program, written for them alone, since none is
// linked. Runs the program's initialisers in link order, then main with the
// arguments as given, and ends the process with main's result.

extern "C"
{
    // api-ms-win-crt-runtime: the process's arguments and its end.
    int     __cdecl _configure_narrow_argv ( int iMode );
    int    *__cdecl __p___argc ( void );
    char ***__cdecl __p___argv ( void );
    void    __cdecl exit ( int iStatus );
}

// Marks a module that uses floating point; the value is the customary one.
extern "C" int _fltused = 0x9875;

// The linker sorts the sections .CRT$XC* by the text after the $ and the
// compiler puts every unit's initialiser pointer into .CRT$XCU; the two
// pointers here bracket them.
typedef void ( __cdecl *Initialiser ) ( void );
#pragma section ( ".CRT$XCA", long, read )
#pragma section ( ".CRT$XCZ", long, read )
__declspec ( allocate ( ".CRT$XCA" ) ) static const Initialiser aInitialisersBegin[1] = { nullptr };
__declspec ( allocate ( ".CRT$XCZ" ) ) static const Initialiser aInitialisersEnd[1]   = { nullptr };

int main ( int argc, char **argv );

extern "C" int __cdecl ProgramStartup ( void )
{
    for ( const Initialiser *p = aInitialisersBegin + 1; p < aInitialisersEnd; ++p )
        if ( *p ) ( *p ) ( );
    // 1: the arguments as given, without wildcard expansion.
    _configure_narrow_argv ( 1 );
    exit ( main ( *__p___argc ( ), *__p___argv ( ) ) );
    return 0;
}
