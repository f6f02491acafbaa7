// The run-time side of thread-safe function-local statics in the MSVC C++
// ABI, which MSVC's static run-time library would link into the module: the
// compiler guards each static whose initialiser runs at its first use with
// an int (0 before, -1 while one thread initialises it, then the epoch of
// its completion) and enters _Init_thread_header only when that int exceeds
// this thread's copy of _Init_thread_epoch.
//
// The contract of the three calls, which the compiler's code relies on:
//   _Init_thread_header ( pGuard ): on return, *pGuard is -1 when the caller
//     must run the initialiser (it was 0: this thread claimed it), else the
//     object is complete; a thread that finds it being initialised by
//     another waits for the end.
//   _Init_thread_footer ( pGuard ): the initialiser completed; the guard gets
//     the next epoch, and so does this thread's copy, so that this thread's
//     later uses take the fast path; waiting threads wake.
//   _Init_thread_abort ( pGuard ): the initialiser left by an exception; the
//     guard is 0 again, for the next use to retry; waiting threads wake.
//
// One lock and one condition variable of the system (Windows Vista and
// later) serve every static of the module. A thread that waits for an
// initialiser that reaches its own static again waits for ever, as with
// MSVC's run time.

extern "C"
{
    struct SlimLock { void *p; };
    void __stdcall AcquireSRWLockExclusive  ( SlimLock *pLock );
    void __stdcall ReleaseSRWLockExclusive  ( SlimLock *pLock );
    int  __stdcall SleepConditionVariableSRW ( SlimLock *pCondition, SlimLock *pLock, unsigned int iMilliseconds, unsigned int iFlags );
    void __stdcall WakeAllConditionVariable ( SlimLock *pCondition );

    // Below every epoch a guard can hold, so that the first use of each
    // static on each thread takes the slow path.
    __declspec ( thread ) int _Init_thread_epoch = -2147483647 - 1;

    void __cdecl _Init_thread_header ( int *pGuard );
    void __cdecl _Init_thread_footer ( int *pGuard );
    void __cdecl _Init_thread_abort  ( int *pGuard );
}

enum { kUninitialised = 0, kBeingInitialised = -1 };
static const unsigned int kInfinite = 0xffffffffu;

// File-local rather than in an unnamed namespace, whose decorated name
// would carry a hash of the source file's path.
static SlimLock oLock, oCompleted;
static int      iGlobalEpoch = -2147483647 - 1;

void __cdecl _Init_thread_header ( int *pGuard )
{
    AcquireSRWLockExclusive ( &oLock );
    while ( *pGuard == kBeingInitialised )
        SleepConditionVariableSRW ( &oCompleted, &oLock, kInfinite, 0 );
    if ( *pGuard == kUninitialised )
        *pGuard = kBeingInitialised;
    else
        _Init_thread_epoch = iGlobalEpoch;
    ReleaseSRWLockExclusive ( &oLock );
}

void __cdecl _Init_thread_footer ( int *pGuard )
{
    AcquireSRWLockExclusive ( &oLock );
    *pGuard = ++iGlobalEpoch;
    _Init_thread_epoch = iGlobalEpoch;
    ReleaseSRWLockExclusive ( &oLock );
    WakeAllConditionVariable ( &oCompleted );
}

void __cdecl _Init_thread_abort ( int *pGuard )
{
    AcquireSRWLockExclusive ( &oLock );
    *pGuard = kUninitialised;
    ReleaseSRWLockExclusive ( &oLock );
    WakeAllConditionVariable ( &oCompleted );
}
