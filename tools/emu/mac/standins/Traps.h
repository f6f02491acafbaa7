#pragma once
// The interrupt vector of the calls from the stand-in libraries into the
// emulator (the traps, listed in Traps.inc with their arguments and results).
// The lazy-binding helper traps with its own vector, leaving every register
// as the stub found it: see dyld_stub_binder in System.cpp.
#define EMULATED_TRAP_VECTOR      0x80
#define EMULATED_LAZY_BIND_VECTOR 0x81

// The heap of the stand-in libSystem is an area the emulator maps outside
// every image, as a Mac's heap lies outside every image: memory the program
// hands out from it is nobody's image data (what the emulator watches for
// writes from an opened library's code, emu/mac/process.py). Above 4 GiB in
// the 64-bit process, so that a heap pointer cut to 32 bits faults.
#define EMULATED_HEAP_32   0x58000000
#define EMULATED_HEAP_64   0x780000000
#define EMULATED_HEAP_SIZE 0x800000

// The area where the stand-in mmap's memory lies, also outside every image,
// each mapping after the last. Above 4 GiB in the 64-bit process, as the heap.
#define EMULATED_MAP_32    0x5c000000
#define EMULATED_MAP_64    0x7c0000000
#define EMULATED_MAP_SIZE  0x400000
