"""What the emulator asks of an architecture (a target): the engine's mode,
the registers that hold the program counter, the stack pointer and a
function's result, the calling convention by which the emulator enters a
function and reads its arguments, the registers a long jump restores, the
trap instruction, and the thread blocks each operating system gives its
threads. The CPU, the loaders and the platform layers ask the target; none
of them tells architectures apart otherwise. One module per family of
targets (emu/targets) makes the objects; emu.targets lists them.

A target works on the unicorn machine it is given (the CPU's), so that it
needs nothing of the rest of the emulator."""

from collections.abc import Sequence

import unicorn


class Target:
    """One architecture, as the emulator runs it. The fields are the facts;
    the methods, which a family's module overrides, are the conventions."""

    def __init__(self, name: str, width: int, uc_arch: int, uc_mode: int, pc: int, sp: int, result: int,
                 callee_saved: Sequence[int], halt: bytes):
        """name: the architecture's name (Mach-O's, as the emulated Mac's
        command line takes it); width: bytes of a pointer; uc_arch, uc_mode:
        unicorn's machine; pc, sp, result: unicorn's registers of the program
        counter, the stack pointer and a function's (integer) result;
        callee_saved: the registers a called function leaves as it found
        them, the stack pointer last, in the order a long jump reads them
        (the stand-ins' guard keeps them so); halt: an instruction that
        stops the machine, which fills the page a call returns to."""
        self.name, self.width = name, width
        self.uc_arch, self.uc_mode = uc_arch, uc_mode
        self.pc, self.sp, self.result = pc, sp, result
        self.callee_saved = tuple(callee_saved)
        self.halt = halt

    def __repr__(self) -> str:
        return "<target %s>" % self.name

    def enter(self, uc: unicorn.Uc, sp: int, args: Sequence[int], return_address: int) -> int:
        """Places args where the calling convention puts a function's
        arguments and return_address where the function returns to, below
        the stack top sp; returns the stack pointer the function starts with."""
        raise NotImplementedError

    def argument(self, uc: unicorn.Uc, i: int) -> int:
        """Argument i of the function being entered (as enter placed it)."""
        raise NotImplementedError

    def trap_stub(self, number: int, vector: int, popped: int) -> bytes:
        """The code of a function that traps with number through vector and
        returns, removing popped bytes of arguments from the stack."""
        raise NotImplementedError

    def trap_number(self, uc: unicorn.Uc) -> int:
        """The number of the trap the code just took (trap_stub put it)."""
        raise NotImplementedError

    def thread_block(self, uc: unicorn.Uc, system: str, address: int) -> None:
        """Makes the thread block of the operating system `system` (its
        name: "windows", ...) the page at address, as that system's threads
        find theirs. ValueError when the target has none for that system."""
        raise ValueError("%s has no thread block of %s" % (self.name, system))
