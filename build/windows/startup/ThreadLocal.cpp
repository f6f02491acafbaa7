// The module's thread-local storage, as MSVC's static run-time library
// supplies it: the TLS directory of the PE format (which the linker points
// the image's data directory at, by its name _tls_used), the template of
// every thread's copy of the module's __declspec(thread) variables, and the
// index the loader assigns the module and the compiler's code reads.
//
// The linker sorts the sections .tls$<suffix> by suffix after .tls: the
// template runs from _tls_start, in .tls, to _tls_end, in .tls$ZZZ, and the
// compiler puts the variables in .tls$ between them. A module that has no
// thread-local variable does not refer to _tls_index and links none of this.

extern "C"
{
    // Written by the loader when it maps the module.
    unsigned int _tls_index = 0;

    // What a thread-local storage callback would be; the module has none.
    typedef void ( __stdcall *TlsCallback ) ( void *hModule, unsigned int iReason, void *pReserved );

    struct TlsDirectory
    {
        const void        *pStart;
        const void        *pEnd;
        unsigned int      *pIndex;
        const TlsCallback *pCallbacks;
        unsigned int       iZeroFill;
        unsigned int       iCharacteristics;
    };
    static_assert ( sizeof ( TlsDirectory ) == 24, "the 32-bit TLS directory" );

    extern const TlsDirectory _tls_used;
}

// The offset in the thread's environment block (at fs:0) of its array of
// thread-local storage blocks, by module index: an absolute symbol the
// compiler's code adds to fs.
__asm__ ( ".globl __tls_array\n.set __tls_array, 0x2c\n" );

#pragma section ( ".tls", read, write )
#pragma section ( ".tls$ZZZ", read, write )
__declspec ( allocate ( ".tls" ) ) static char aTemplateStart[1] = { 0 };
__declspec ( allocate ( ".tls$ZZZ" ) ) static char aTemplateEnd[1] = { 0 };

// A null-terminated list of callbacks: empty.
static const TlsCallback aNoCallbacks[1] = { nullptr };

extern "C" const TlsDirectory _tls_used = { aTemplateStart, aTemplateEnd, &_tls_index, aNoCallbacks, 0, 0 };
