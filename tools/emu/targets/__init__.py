"""The targets the emulator runs (emu.target), one module per family:

- x86: i386 and x86_64.

TARGETS is the one list: the emulated Mac runs a slice of each, by name."""

from ..target import Target
from .x86 import I386, X86_64

TARGETS: tuple[Target, ...] = (X86_64, I386)
NAMES = tuple(t.name for t in TARGETS)


def by_name(name: str) -> Target | None:
    return next((t for t in TARGETS if t.name == name), None)
