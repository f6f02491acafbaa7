"""x86 in its two widths: i386 (cdecl: every argument on the stack, which
stdcall shares but for who removes them) and x86-64 (System V: the first six
integer arguments in registers). A trap is `mov eax, number; int vector`;
the result comes back in eax/rax. Windows finds a 32-bit thread's block
through fs."""

import struct
from collections.abc import Sequence

import unicorn
from unicorn import x86_const as X

from ..target import Target

HLT = b"\xf4"
MOV_EAX, INT, RET, RET_POPPING = b"\xb8", b"\xcd", b"\xc3", b"\xc2"
# Where a Windows thread block's descriptor table goes: a page of the
# address space that nothing else of the emulator uses.
GDT, GDT_SIZE = 0x6E000000, 0x1000
# The segment registers that load the flat data segment (selector 8) and
# the thread block's (selector 16).
FLAT, BLOCK = 8, 16


class X86(Target):
    def __init__(self, name: str, width: int, uc_mode: int, pc: int, sp: int, result: int,
                 callee_saved: Sequence[int], argument_registers: Sequence[int], systems: Sequence[str]):
        """argument_registers: those that carry the first integer
        arguments, in order (none: all on the stack); systems: the
        operating systems whose thread block the target sets up."""
        super().__init__(name, width, unicorn.UC_ARCH_X86, uc_mode, pc, sp, result, callee_saved, HLT)
        self.argument_registers = tuple(argument_registers)
        self.systems = tuple(systems)

    def enter(self, uc: unicorn.Uc, sp: int, args: Sequence[int], return_address: int) -> int:
        word = (1 << (8 * self.width)) - 1
        if len(args) > len(self.argument_registers) and self.argument_registers:
            raise ValueError("more arguments than registers")
        if self.argument_registers:
            for r, a in zip(self.argument_registers, args):
                uc.reg_write(r, a & word)
            uc.reg_write(X.UC_X86_REG_RAX, 0)      # no vector registers for a variadic callee
        else:
            # On the stack, the first lowest, 16-byte aligned at the call.
            sp = (sp - self.width * len(args)) & ~0xF
            for i, a in enumerate(args):
                uc.mem_write(sp + self.width * i, self._pack(a & word))
        sp -= self.width
        uc.mem_write(sp, self._pack(return_address))
        return sp

    def argument(self, uc: unicorn.Uc, i: int) -> int:
        if self.argument_registers:
            return uc.reg_read(self.argument_registers[i])
        at = uc.reg_read(self.sp) + self.width * (i + 1)
        return int.from_bytes(bytes(uc.mem_read(at, self.width)), "little")

    def trap_stub(self, number: int, vector: int, popped: int) -> bytes:
        ret = RET_POPPING + struct.pack("<H", popped) if popped else RET
        return MOV_EAX + struct.pack("<I", number) + INT + bytes((vector,)) + ret

    def trap_number(self, uc: unicorn.Uc) -> int:
        return uc.reg_read(X.UC_X86_REG_EAX) & 0xFFFFFFFF

    def thread_block(self, uc: unicorn.Uc, system: str, address: int) -> None:
        """Windows: fs addresses the page at address (fs:[0] reads the
        exception chain) so that page 0 stays unmapped: a descriptor table
        of a flat data segment, which the stack and data registers load
        again, and the block's."""
        if system not in self.systems:
            super().thread_block(uc, system, address)

        def segment(base: int, limit: int, granularity: int) -> bytes:
            # Present, ring 0, data, read-write; 32-bit; the limit in pages when granular.
            return struct.pack("<HHBBBB", limit & 0xFFFF, base & 0xFFFF, (base >> 16) & 0xFF, 0x92,
                               0x40 | granularity << 7 | (limit >> 16) & 0xF, base >> 24)
        uc.mem_map(GDT, GDT_SIZE)
        uc.mem_write(GDT, bytes(8) + segment(0, 0xFFFFF, 1) + segment(address, 0x1000 - 1, 0))
        uc.reg_write(X.UC_X86_REG_GDTR, (0, GDT, 3 * 8 - 1, 0))
        for register in (X.UC_X86_REG_SS, X.UC_X86_REG_DS, X.UC_X86_REG_ES):
            uc.reg_write(register, FLAT)
        uc.reg_write(X.UC_X86_REG_FS, BLOCK)

    def _pack(self, value: int) -> bytes:
        return value.to_bytes(self.width, "little")


I386 = X86("i386", 4, unicorn.UC_MODE_32, X.UC_X86_REG_EIP, X.UC_X86_REG_ESP, X.UC_X86_REG_EAX,
           (X.UC_X86_REG_EBX, X.UC_X86_REG_EBP, X.UC_X86_REG_ESI, X.UC_X86_REG_EDI, X.UC_X86_REG_ESP),
           argument_registers=(), systems=("windows",))
X86_64 = X86("x86_64", 8, unicorn.UC_MODE_64, X.UC_X86_REG_RIP, X.UC_X86_REG_RSP, X.UC_X86_REG_RAX,
             (X.UC_X86_REG_RBX, X.UC_X86_REG_RBP, X.UC_X86_REG_R12, X.UC_X86_REG_R13, X.UC_X86_REG_R14,
              X.UC_X86_REG_R15, X.UC_X86_REG_RSP),
             argument_registers=(X.UC_X86_REG_RDI, X.UC_X86_REG_RSI, X.UC_X86_REG_RDX, X.UC_X86_REG_RCX,
                                 X.UC_X86_REG_R8, X.UC_X86_REG_R9),
             systems=())
