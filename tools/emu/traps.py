"""Traps: host functions that emulated code reaches by an interrupt.

A trap is the target's trap instruction through a vector, with its number
where the target's trap_stub puts it (x86: `int vector`, the number in eax),
inside a function just entered, so that the arguments lie where the calling
convention puts them. The handler of the number gets as
many arguments as it has parameters and returns the function's result (None
leaves the result register alone). A handler that raises Died ends the call
as a trapped fault; one that ends the program calls cpu.stop("exit", status).

A platform's run time reaches the traps from code of its own (the emulated
Mac's stand-in libraries); a loader that binds imports to the emulator
makes that code itself (stub)."""

import inspect
from collections.abc import Callable

import unicorn

from .cpu import CPU, Died

Handler = Callable[..., int | None]


class Traps:
    def __init__(self, cpu: CPU, vector: int):
        self.cpu = cpu
        self.vector = vector
        self._handlers: dict[int, tuple[Handler, int]] = {}     # number -> (handler, argument count)
        self._vectors: dict[int, Callable[[], None]] = {}      # other vectors, whose handlers read the CPU themselves
        cpu.uc.hook_add(unicorn.UC_HOOK_INTR, self._on_interrupt)

    def add(self, number: int, handler: Handler) -> None:
        if number in self._handlers:
            raise ValueError("trap %d is taken" % number)
        self._handlers[number] = (handler, len(inspect.signature(handler).parameters))

    def add_vector(self, vector: int, handler: Callable[[], None]) -> None:
        """handler() runs on `int vector`, with every register as the code left it."""
        self._vectors[vector] = handler

    def stub(self, number: int, popped: int = 0) -> bytes:
        """The code of a function that traps with number and returns,
        removing popped bytes of arguments (a stdcall function's) from the
        stack (Target.trap_stub)."""
        return self.cpu.target.trap_stub(number, self.vector, popped)

    def _on_interrupt(self, uc: unicorn.Uc, vector: int, _user: object) -> None:
        cpu = self.cpu
        try:
            if vector == self.vector:
                number = cpu.target.trap_number(uc)
                if number not in self._handlers:
                    raise Died("unknown trap %d" % number)
                handler, count = self._handlers[number]
                result = handler(*(cpu.argument(i) for i in range(count)))
                if result is not None:
                    cpu.result = result
            elif vector in self._vectors:
                self._vectors[vector]()
            else:
                raise Died("interrupt 0x%x" % vector)
        except Died as e:
            cpu.stop("fault", str(e))
