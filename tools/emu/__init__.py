"""The emulator: x86 code of another platform run on the build machine
(unicorn), split by concern as an operating system's loader and run time
would be, so that each platform's stand-in is only its own layer on top:

- cpu: a machine of one width, its memory and stack, the calling
  conventions by which the emulator calls a function and reads its result,
  and the fault guard (where a fault of the CPU or of a trap goes);
- traps: host functions that emulated code reaches by an interrupt;
- watch: the write watch (stores into chosen ranges, by whose instruction);
- loader: what the loaders share (LoadError, a file loaded once);
- macho_loader: maps and binds Mach-O images by the rules of the macOS
  loader (the emulated Mac, emu/mac, is built on it);
- pe_loader: maps and binds a PE image by the Windows loader's rules
  (tests/windows/check-load-order.py runs the DLL's start-up on it).

A platform layer adds what the platform's run time does: its traps, where
its libraries come from, how a program starts.
"""
