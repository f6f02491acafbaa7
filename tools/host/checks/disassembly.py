"""A reader of the text llvm-objdump -d --no-show-raw-insn writes of x86
code in AT&T syntax (a Mach-O slice's, here): the lines of each function,
the calls a function makes, and the globals a function stores to.

Contract: the text is read once, on first use, into the lines of each
function (what follows each "LABEL:" line up to the next label; a label
that appears twice has both parts); every question after that reads those
lines. A function the text does not name has no lines, so no calls and no
stores. Nothing here runs a tool or knows which functions matter."""

import functools
import re
from typing import NamedTuple

LABEL = re.compile(r"^(\S+):$")
# A call, with the symbol llvm-objdump names in its comment ("## NAME") when
# it can tell one.
CALL = re.compile(r"^\s*[0-9a-f]+:\s+call[lq]\s+(\S+)(?:\s+## (.*))?$")
# An instruction: its address, mnemonic and operands (without the comment).
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t(\S+)\t?([^#]*)")
# A RIP-relative operand: a displacement (from the next instruction) or a
# symbol with an optional offset.
RIP_RELATIVE = re.compile(r"(-?0x[0-9a-f]+|[\w.$]+(?:[+-]0x[0-9a-f]+)?)\(%rip\)")
DISPLACEMENT = re.compile(r"-?0x[0-9a-f]+")
SYMBOL_OFFSET = re.compile(r"([\w.$]+)(?:([+-])(0x[0-9a-f]+))?")


class Instruction(NamedTuple):
    address: int
    mnemonic: str
    operands: str


class Disassembly:
    """The disassembly text of one slice, read by function."""

    def __init__(self, text: str) -> None:
        self.text = text

    @functools.cached_property
    def lines(self) -> dict[str, list[str]]:
        """{function label: its lines, in text order}."""
        functions: dict[str, list[str]] = {}
        current: list[str] | None = None
        for line in self.text.splitlines():
            label = LABEL.match(line)
            if label:
                current = functions.setdefault(label.group(1), [])
            elif current is not None:
                current.append(line)
        return functions

    def calls(self, function: str | None) -> list[str]:
        """What the function calls, in order: the symbol the comment names,
        else the operand as written."""
        found = []
        for line in self.lines.get(function, []) if function is not None else []:
            m = CALL.match(line)
            if m:
                found.append(m.group(2) or m.group(1))
        return found

    def instructions(self, function: str) -> list[Instruction]:
        found = []
        for line in self.lines.get(function, []):
            m = INSTRUCTION.match(line)
            if m:
                found.append(Instruction(int(m.group(1), 16), m.group(2), m.group(3).strip()))
        return found

    def global_stores(self, function: str, address_of: dict[str, int]) -> list[int]:
        """The address each of the function's moves to a RIP-relative
        destination writes, in order. On x86_64 every store to a global is
        RIP-relative, so these are the function's stores to globals (i386
        code has none of this form). A destination named by a symbol is
        found in address_of (with its offset, either sign), one it lacks
        counting from -1."""
        insns = self.instructions(function)
        targets = []
        for i, (at, mnemonic, operands) in enumerate(insns):
            destination = operands.rsplit(",", 1)[-1].strip()
            m = RIP_RELATIVE.fullmatch(destination)
            if not mnemonic.startswith("mov") or "," not in operands or not m:
                continue
            base = m.group(1)
            if DISPLACEMENT.fullmatch(base):
                following = insns[i + 1].address if i + 1 < len(insns) else at
                targets.append(following + int(base, 16))
            else:
                symbol = SYMBOL_OFFSET.match(base)
                assert symbol is not None    # RIP_RELATIVE matched it
                sym, sign, offset = symbol.group(1, 2, 3)
                targets.append(address_of.get(sym, -1) + (int(sign + offset, 16) if offset else 0))
        return targets
