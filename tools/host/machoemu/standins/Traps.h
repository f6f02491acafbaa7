#pragma once
// The calls from the stand-in libraries into the emulator, one line each:
// number and name. The emulator (tools/host/machoemu/process.py) reads this
// list; a stand-in reaches a trap through the entry points of System.cpp,
// which carry the names below with the prefix emulated_trap_ (exported, so
// that the other stand-ins and the probe reach them too). The number goes in eax and
// the arguments where the platform's calling convention puts them; the result
// comes back in eax/rax.
//
//   write         ( fd, bytes, count )             -> count
//   exit          ( status )                       does not return
//   fault         ( text )                         a fault: the innermost guard takes over, else the process dies
//
// A fault, trapped or of the CPU, goes back to the innermost guard of the
// chain that emulated_guard_current heads (Emulated.h), as a signal handler
// that long-jumps would: the emulator loads the registers the guard saved,
// unlinks it and resumes at its return address with 1 in eax.
//   load          ( path, error, error size )      -> image header, or 0 with a one-line reason in error
//   initialiser   ( header, index )                -> the index-th __mod_init_func pointer, or 0 after the last
//   terminator    ( header, index )                -> the index-th __mod_term_func pointer, or 0 after the last
//   symbol        ( header, name )                 -> the address of the exported _name, or 0
//   unload        ( header )                       -> 1 when the image was unmapped
//   image_of      ( address )                      -> the header of the image holding address, or 0
//   open          ( path )                         -> a descriptor of the build machine's file path, opened
//                                                     for reading, or -1 when it cannot be read
//   read          ( descriptor, bytes, count )     -> how many bytes were read (0 at the end), or -1
//   close         ( descriptor )                   -> 0, or -1 for a descriptor that is not open
//   last_fault    ( which, text, text size )       -> the length of one part of what the emulator knows of the
//                                                     last fault a guard took (which: 0 the function the fault
//                                                     happened in, 1 its image, 2 the reason), written into text
//   create        ( path )                         -> a descriptor for writing of the build machine's file path
//                                                     (made, or emptied), or -1
//   map           ( size, protection )             -> the address of size bytes (whole pages) of fresh zero-filled
//                                                     memory in the mapping area, with protection (the bits of
//                                                     PROT_READ, PROT_WRITE, PROT_EXEC), or 0 when the area is full
//   protect       ( address, size, protection )    -> 0 when the whole pages from address (page-aligned) on,
//                                                     size bytes, were mapped by map and now have protection; else -1
#define EMULATED_TRAPS( X ) \
    X (  1, write ) \
    X (  2, exit ) \
    X (  3, fault ) \
    X (  4, load ) \
    X (  5, initialiser ) \
    X (  6, terminator ) \
    X (  7, symbol ) \
    X (  8, unload ) \
    X (  9, image_of ) \
    X ( 10, open ) \
    X ( 11, read ) \
    X ( 12, close ) \
    X ( 13, last_fault ) \
    X ( 14, create ) \
    X ( 15, map ) \
    X ( 16, protect )

// The lazy-binding helper traps with its own vector, leaving every register
// as the stub found it: see dyld_stub_binder in System.cpp.
#define EMULATED_TRAP_VECTOR      0x80
#define EMULATED_LAZY_BIND_VECTOR 0x81

// The heap of the stand-in libSystem is an area the emulator maps outside
// every image, as a Mac's heap lies outside every image: memory the program
// hands out from it is nobody's image data (what the emulator watches for
// writes from an opened library's code, machoemu/process.py). Above 4 GiB in
// the 64-bit process, so that a heap pointer cut to 32 bits faults.
#define EMULATED_HEAP_32   0x58000000
#define EMULATED_HEAP_64   0x780000000
#define EMULATED_HEAP_SIZE 0x800000

// The area where the stand-in mmap's memory lies, also outside every image,
// each mapping after the last. Above 4 GiB in the 64-bit process, as the heap.
#define EMULATED_MAP_32    0x5c000000
#define EMULATED_MAP_64    0x7c0000000
#define EMULATED_MAP_SIZE  0x400000
