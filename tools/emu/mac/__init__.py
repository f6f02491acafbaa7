"""The emulated Mac: the macOS layer (process.py) over the emulator's Mach-O
loader and CPU (tools/emu), and the stand-in libraries of the run time that
the programs it runs link against (standins/)."""
