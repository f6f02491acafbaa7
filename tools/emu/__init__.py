"""The emulator: code of another platform run on the build machine
(unicorn), split by concern as an operating system's loader and run time
would be, so that each platform's stand-in is only its own layer on top:

- target: what the emulator asks of an architecture (registers, calling
  convention, trap instruction, thread blocks); targets: the targets, one
  module per family (x86: i386 and x86_64);
- cpu: a machine of one target, its memory and stack, calling a function
  and reading its result by the target's convention, and the fault guard
  (where a fault of the CPU or of a trap goes);
- traps: host functions that emulated code reaches by an interrupt;
- watch: the write watch (stores into chosen ranges, by whose instruction);
- loader: what the loaders share (LoadError, a file loaded once);
- macho_loader: maps and binds Mach-O images by the rules of the macOS
  loader (the emulated Mac, emu/mac, is built on it);
- pe_loader: maps and binds a PE image by the Windows loader's rules
  (tests/windows/check-load-order.py runs the DLL's start-up on it);
- mac: the emulated Mac, the macOS layer (python3 -m emu.mac).

A platform layer adds what the platform's run time does: its traps, where
its libraries come from, how a program starts.
"""
