"""The emulated Mac: a Mach-O loader stand-in over the unicorn CPU emulator
(process.py), and the stand-in libraries of the run time that the programs
it runs link against (standins/)."""
